#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace tl {
class Clock;
}
namespace tl::design {
class ErrorReporter;
class SnackBarHost;
} // namespace tl::design

namespace tl::ui {

class ApplicationSteps;

// The file dialogs of the document commands, so tests can answer them.
class DocumentFileChooser {
public:
    virtual ~DocumentFileChooser() = default;
    // A document file to open; none when the dialog was cancelled.
    [[nodiscard]] virtual std::optional<QString> chooseDocumentToOpen() = 0;
    // Where a document is to be written, exactly as chosen; none when cancelled.
    [[nodiscard]] virtual std::optional<QString> chooseDocumentToSave(const QString &suggestedName) = 0;
};

// Where the document dialogs start: the open document's folder, else the
// newest recent document's, else the user's documents folder. The
// application's own data folder (where the home document lives) is never
// offered.
[[nodiscard]] QString documentDialogFolder(const std::optional<QString> &openPath,
    const QStringList &recentPaths, const QString &documentsFolder, const QString &dataFolder = {});

// The platform's open and save dialogs, filtered to the document type,
// starting in the folder `startFolder` gives.
class QtDocumentFileChooser final : public DocumentFileChooser {
public:
    // `parent` (may be null) outlives this.
    QtDocumentFileChooser(QWidget *parent, std::function<QString()> startFolder)
        : m_parent(parent)
        , m_startFolder(std::move(startFolder))
    {
    }
    [[nodiscard]] std::optional<QString> chooseDocumentToOpen() override;
    [[nodiscard]] std::optional<QString> chooseDocumentToSave(const QString &suggestedName) override;

private:
    QWidget *m_parent;
    std::function<QString()> m_startFolder;
};

// The document commands of the menu bar and the welcome page, through the
// document manager of the current boot attempt. Each reports its outcome
// through the prompt cells (a failure sentence, a path for the password or
// the lock prompt) and never fails. UI thread; both outlive this.
class DocumentMenuCommands {
public:
    // `snacks` is where results are reported.
    DocumentMenuCommands(
        ApplicationSteps &steps, DocumentFileChooser &files, Clock &clock, design::SnackBarHost &snacks);

    QCoro::Task<void> open();
    QCoro::Task<void> openRecent(QString path);
    QCoro::Task<void> newDocument();
    QCoro::Task<void> saveCopy();
    QCoro::Task<void> removeRecent(QString path);
    QCoro::Task<void> close();
    // Opens a document whose lock holder could not be checked, taking the lock over.
    QCoro::Task<void> openAnyway(QString path);
    // "Archive…": asks over `over`, writes the archive, removes what was
    // asked and reports the result. A second run while one is under way
    // does nothing.
    QCoro::Task<void> archive(QWidget *over);
    [[nodiscard]] static bool archiveRunning();

private:
    QCoro::Task<void> openPath(QString path);

    QCoro::Task<void> runArchive(QWidget *over);

    ApplicationSteps &m_steps;
    DocumentFileChooser &m_files;
    Clock &m_clock;
    design::SnackBarHost &m_snacks;
};

} // namespace tl::ui
