#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace tl::design {
class ErrorReporter;
}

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

// The platform's open and save dialogs, filtered to the document type.
class QtDocumentFileChooser final : public DocumentFileChooser {
public:
    // `parent` (may be null) outlives this.
    explicit QtDocumentFileChooser(QWidget *parent)
        : m_parent(parent)
    {
    }
    [[nodiscard]] std::optional<QString> chooseDocumentToOpen() override;
    [[nodiscard]] std::optional<QString> chooseDocumentToSave(const QString &suggestedName) override;

private:
    QWidget *m_parent;
};

// The document commands of the menu bar and the welcome page, through the
// document manager of the current boot attempt. Each reports its outcome
// through the prompt cells (a failure sentence, a path for the password or
// the lock prompt) and never fails. UI thread; both outlive this.
class DocumentMenuCommands {
public:
    DocumentMenuCommands(ApplicationSteps &steps, DocumentFileChooser &files);

    QCoro::Task<void> open();
    QCoro::Task<void> openRecent(QString path);
    QCoro::Task<void> newDocument();
    QCoro::Task<void> saveCopy();
    QCoro::Task<void> removeRecent(QString path);
    QCoro::Task<void> close();
    // Opens a document whose lock holder could not be checked, taking the lock over.
    QCoro::Task<void> openAnyway(QString path);

private:
    QCoro::Task<void> openPath(QString path);

    ApplicationSteps &m_steps;
    DocumentFileChooser &m_files;
};

} // namespace tl::ui
