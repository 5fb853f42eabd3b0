/*
 * Runs the document commands: open, open a recent one, create, save a copy, close, drop a recent
 * entry and archive. A command asks the application steps for the manager or list it needs and
 * ends without effect when there is none. Paths come from the file chooser or the caller, and the
 * work is awaited as a coroutine. Failures to open, create or copy are written to the openError
 * prompt cell, failures to close or drop an entry go to the error reporter, and an archive run
 * ends in a snack bar. A process-wide flag keeps archive runs from overlapping.
 */
#include "tl_app/document_menu_commands.h"

#include "tl_app/application_steps.h"
#include "tl_app/document_channel.h"
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_core/time/clock.h"
#include "tl_design/dialog_end.h"
#include "tl_design/error_boundary.h"
#include "tl_design/feedback.h"
#include "tl_document/archive_flow.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_open.h"
#include "tl_document/launch_document.h"
#include "tl_document/recent_documents.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/app_state.h"
#include "tl_ui_settings/currency_rates.h"
#include "tl_ui_shell/archive_dialogs.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcDocumentCommands, "DocumentMenuCommands")

// One archive run at a time in the whole process.
bool archiveUnderWay = false;

QString documentFilter()
{
    return QStringLiteral("Tillora document (*.tldb)");
}

// Turns the three outcomes of an open that need the user into writes to prompt cells. The
// callbacks hold the cells by reference, so the cells must outlive the open.
document::OpenReactions reactionsOf(document::DocumentPromptCells &prompts)
{
    return {.onError = [&prompts](const Message &error) { prompts.openError.set(error); },
        .onLockUncertain = [&prompts](const QString &path) { prompts.pendingLockUncertainPath.set(path); },
        .onNeedsPassword = [&prompts](const QString &path) { prompts.pendingUnlockPath.set(path); }};
}

// Awaits a dialog's end; it is deleted once read, so its wake-up survives.
QCoro::Task<bool> accepted(QPointer<QDialog> dialog)
{
    // open() returns at once, unlike exec(); the coroutine waits on the next line while the event
    // loop goes on.
    dialog->open();
    const int result = co_await design::dialogEnd(dialog.data());
    // The pointer is null here if the dialog was destroyed during the wait, for instance together
    // with its parent.
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// The archive flow's questions as dialogs over the menu bar's screen, the
// target through the document dialogs; a screen that is gone answers no.
class MenuArchivePrompts final : public document::ArchivePrompts {
public:
    MenuArchivePrompts(QWidget *over, AppState &state, DocumentFileChooser &files, Clock &clock)
        : m_over(over)
        , m_state(state)
        , m_files(files)
        , m_clock(clock)
    {
    }
    QCoro::Task<std::optional<document::ArchiveChoice>> chooseDate() override
    {
        if (!m_over)
            co_return std::nullopt;
        const AtelioDateFormat format = m_state.settings().atelioDateFormat().value();
        const DateTexts dates = dateTextsFor(format, m_state.settings().regionLocale().value());
        // The clock's moment is turned into the user's local day before it reaches the dialog:
        // 23:30 UTC on the 4th is already the 5th at UTC+2.
        QPointer<ArchiveDialog> dialog
            = new ArchiveDialog(format, dates.picker, m_clock.now().toLocalTime().date(), m_over);
        dialog->open();
        const int result = co_await design::dialogEnd(dialog.data());
        // A dialog destroyed during the wait has no choice left to read, so it counts as no
        // answer, like a rejected one.
        if (!dialog)
            co_return std::nullopt;
        // Copied out before the dialog is handed over for deletion.
        const document::ArchiveChoice choice = dialog->choice();
        dialog->deleteLater();
        if (result != QDialog::Accepted)
            co_return std::nullopt;
        co_return choice;
    }
    QCoro::Task<std::optional<QString>> chooseFile(QString suggestedName) override
    {
        if (!m_over)
            co_return std::nullopt;
        co_return m_files.chooseDocumentToSave(suggestedName);
    }
    QCoro::Task<bool> confirmReplace(QString path) override
    {
        if (!m_over)
            co_return false;
        auto asking = accepted(archiveReplaceDialog(path, m_over));
        co_return co_await asking;
    }
    QCoro::Task<bool> confirmRemoval(document::ArchivePlan plan) override
    {
        if (!m_over)
            co_return false;
        auto asking = accepted(archiveRemovalDialog(plan.transactionCount, m_over));
        co_return co_await asking;
    }
    void showProgress(Job<document::ArchiveOutcome> job) override
    {
        // Shown without being awaited, so the flow continues beneath it. A job that has already
        // finished gets no dialog.
        if (m_over && !job.isFinished())
            archiveProgressDialog(std::move(job), m_over)->open();
    }

private:
    // Becomes null when the widget is destroyed, which can happen between two questions; that is
    // why each question checks it again.
    QPointer<QWidget> m_over;
    AppState &m_state;
    DocumentFileChooser &m_files;
    Clock &m_clock;
};

} // namespace

// Picks the folder a file dialog starts in: that of the open document, else that of the first
// usable recent path, else the documents folder. With nothing open and recents /gone/a.tldb and
// /work/b.tldb, where only /work exists, the result is /work.
QString documentDialogFolder(const std::optional<QString> &openPath, const QStringList &recentPaths,
    const QString &documentsFolder, const QString &dataFolder)
{
    // An empty data folder stays empty and so rules out no existing folder.
    const QString data = dataFolder.isEmpty() ? QString() : QFileInfo(dataFolder).absoluteFilePath();
    const auto usable = [&data](const QString &path) {
        const QString folder = QFileInfo(path).absolutePath();
        // Only the folder has to exist, not the file. The data folder itself is refused, but a
        // folder inside it is accepted: with data /d, /d/a.tldb fails while /d/sub/a.tldb passes
        // if /d/sub exists.
        return folder != data && QFileInfo(folder).isDir();
    };
    if (openPath && usable(*openPath))
        return QFileInfo(*openPath).absolutePath();
    for (const QString &path : recentPaths)
        if (usable(path))
            return QFileInfo(path).absolutePath();
    return documentsFolder;
}

std::optional<QString> QtDocumentFileChooser::chooseDocumentToOpen()
{
    const QString path = QFileDialog::getOpenFileName(
        m_parent, QString(), m_startFolder ? m_startFolder() : QString(), documentFilter());
    // A cancelled dialog gives an empty path, which callers see as nullopt.
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

std::optional<QString> QtDocumentFileChooser::chooseDocumentToSave(const QString &suggestedName)
{
    // With a start folder of /work and the name Untitled.tldb the dialog opens on
    // /work/Untitled.tldb; with no folder function it gets the bare name.
    const QString start = m_startFolder ? QDir(m_startFolder()).filePath(suggestedName) : suggestedName;
    const QString path = QFileDialog::getSaveFileName(m_parent, QString(), start, documentFilter());
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

DocumentMenuCommands::DocumentMenuCommands(
    ApplicationSteps &steps, DocumentFileChooser &files, Clock &clock, design::SnackBarHost &snacks)
    : m_steps(steps)
    , m_files(files)
    , m_clock(clock)
    , m_snacks(snacks)
{
}

// Answers for the whole process, so a run started through another instance counts too.
bool DocumentMenuCommands::archiveRunning()
{
    return archiveUnderWay;
}

QCoro::Task<void> DocumentMenuCommands::archive(QWidget *over)
{
    if (archiveUnderWay)
        co_return;
    // Set before the first suspension, so a second call made while this run waits on a dialog
    // returns at the check above.
    archiveUnderWay = true;
    // Clears the flag however the coroutine ends: by return, by exception, or when its frame is
    // destroyed while suspended.
    const auto clear = qScopeGuard([] { archiveUnderWay = false; });
    auto running = runArchive(over);
    co_await running;
}

QCoro::Task<void> DocumentMenuCommands::runArchive(QWidget *overWidget)
{
    document::DocumentManager *manager = m_steps.documents();
    AppState *state = m_steps.state();
    if (!manager || !state || !overWidget)
        co_return;
    // Taken before the first wait, since the widget may be destroyed while the flow runs.
    QPointer<QWidget> over(overWidget);
    // Lives in this coroutine's frame, so it stays valid for as long as the flow awaited below
    // refers to it.
    MenuArchivePrompts prompts(over, *state, m_files, m_clock);
    document::ArchiveFlowResult result;
    try {
        auto flow = document::runArchiveFlow(*manager, prompts);
        result = co_await flow;
    } catch (...) {
        // No refusal of the archive's own: the archive may not exist, so the
        // general sentence, and nothing reaches the error boundary.
        logSwallowed(lcDocumentCommands(), "an archive run");
        // From here an unexpected exception takes the same path to a message as a failure the flow
        // returned itself.
        result.kind = document::ArchiveFlowKind::failed;
    }
    // An outcome without a message leaves the snack bars as they are.
    const std::optional<ArchiveResultMessage> message = archiveResultMessage(l10n(over.data()), result);
    if (!message)
        co_return;
    m_snacks.hideCurrentSnackBarUnlessFailure();
    if (message->failure)
        m_snacks.showFailureSnackBarOnce(message->text);
    else
        m_snacks.show(design::SnackBar::notice(message->text));
}

QCoro::Task<void> DocumentMenuCommands::open()
{
    // The choice is made synchronously; cancelling ends the command before anything is awaited.
    const std::optional<QString> path = m_files.chooseDocumentToOpen();
    if (!path)
        co_return;
    auto opening = openPath(*path);
    co_await opening;
}

// The path is taken by value, so it stays valid in the coroutine's frame even if the caller's list
// changes during the wait. It goes through the same check as a path from the dialog.
QCoro::Task<void> DocumentMenuCommands::openRecent(QString path)
{
    auto opening = openPath(std::move(path));
    co_await opening;
}

QCoro::Task<void> DocumentMenuCommands::openPath(QString path)
{
    document::DocumentManager *manager = m_steps.documents();
    if (!manager)
        co_return;
    // Another program's database is never opened as ours: the open would write
    // to it. The home document is ours whatever its name.
    const bool home = QFileInfo(path).absoluteFilePath() == QFileInfo(manager->homePath()).absoluteFilePath();
    if (!home && !document::isDocumentFileCandidate(path)) {
        m_steps.prompts()->openError.set(msg::documentNotADocument());
        co_return;
    }
    // Errors, an uncertain lock and a needed password come back through the reactions, each to its
    // own cell, which is why there is no catch here as in the other commands.
    auto opening = document::openExistingDocument(*manager, std::move(path), reactionsOf(*m_steps.prompts()));
    co_await opening;
}

QCoro::Task<void> DocumentMenuCommands::newDocument()
{
    document::DocumentManager *manager = m_steps.documents();
    if (!manager)
        co_return;
    const std::optional<QString> path = m_files.chooseDocumentToSave(QStringLiteral("Untitled.tldb"));
    if (!path)
        co_return;
    // Whatever is thrown becomes a message worded for the action that failed, here creating;
    // saveCopy() and openAnyway() do the same with their own action.
    try {
        auto creating = manager->newDocument(*path);
        co_await creating;
    } catch (...) {
        m_steps.prompts()->openError.set(
            document::describeOpenFailureMessage(std::current_exception(), document::OpenAction::create));
    }
}

QCoro::Task<void> DocumentMenuCommands::saveCopy()
{
    document::DocumentManager *manager = m_steps.documents();
    if (!manager)
        co_return;
    const std::optional<QString> path = m_files.chooseDocumentToSave(QStringLiteral("Tillora.tldb"));
    if (!path)
        co_return;
    try {
        // False: the document was closed before the copy could start.
        auto copying = manager->saveAsCopy(*path);
        // The notice depends on a true result, so a copy that never started claims no success.
        if (co_await copying) {
            m_snacks.hideCurrentSnackBarUnlessFailure();
            m_snacks.show(design::SnackBar::notice(l10n(&m_snacks).shellSavedCopy(*path)));
        }
    } catch (...) {
        m_steps.prompts()->openError.set(
            document::describeOpenFailureMessage(std::current_exception(), document::OpenAction::saveCopy));
    }
}

// Opens with forceIfLivenessUnknown set and without openPath()'s candidate check. Failures all
// land in openError, since the lock and password cells of reactionsOf() are not used here.
QCoro::Task<void> DocumentMenuCommands::openAnyway(QString path)
{
    document::DocumentManager *manager = m_steps.documents();
    if (!manager)
        co_return;
    try {
        auto opening = manager->openDocument(path, {.forceIfLivenessUnknown = true});
        co_await opening;
    } catch (...) {
        m_steps.prompts()->openError.set(
            document::describeOpenFailureMessage(std::current_exception(), document::OpenAction::open));
    }
}

QCoro::Task<void> DocumentMenuCommands::removeRecent(QString path)
{
    document::RecentDocuments *recents = m_steps.recents();
    if (!recents)
        co_return;
    try {
        auto removing = recents->remove(std::move(path));
        co_await removing;
    } catch (...) {
        // The list keeps the entry; the file could not be written.
        m_steps.errorReporter().recordError(std::current_exception(), false);
    }
}

QCoro::Task<void> DocumentMenuCommands::close()
{
    document::DocumentManager *manager = m_steps.documents();
    if (!manager)
        co_return;
    try {
        auto closing = manager->closeDocument();
        co_await closing;
    } catch (...) {
        // The document stays open.
        m_steps.errorReporter().recordError(std::current_exception(), false);
    }
}

} // namespace tl::ui
