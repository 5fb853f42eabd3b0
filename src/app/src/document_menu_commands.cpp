#include "tl_app/document_menu_commands.h"

#include "tl_app/application_steps.h"
#include "tl_app/document_channel.h"
#include "tl_design/error_boundary.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_open.h"
#include "tl_document/launch_document.h"
#include "tl_document/recent_documents.h"
#include "tl_l10n/app_localizations.h"

#include <QFileDialog>

namespace tl::ui {
namespace {

QString documentFilter()
{
    return QStringLiteral("Tillora document (*.tldb)");
}

document::OpenReactions reactionsOf(document::DocumentPromptCells &prompts)
{
    return {.onError = [&prompts](const QString &sentence) { prompts.openError.set(sentence); },
        .onLockUncertain = [&prompts](const QString &path) { prompts.pendingLockUncertainPath.set(path); },
        .onNeedsPassword = [&prompts](const QString &path) { prompts.pendingUnlockPath.set(path); }};
}

} // namespace

std::optional<QString> QtDocumentFileChooser::chooseDocumentToOpen()
{
    const QString path = QFileDialog::getOpenFileName(m_parent, QString(), QString(), documentFilter());
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

std::optional<QString> QtDocumentFileChooser::chooseDocumentToSave(const QString &suggestedName)
{
    const QString path = QFileDialog::getSaveFileName(m_parent, QString(), suggestedName, documentFilter());
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

DocumentMenuCommands::DocumentMenuCommands(ApplicationSteps &steps, DocumentFileChooser &files)
    : m_steps(steps)
    , m_files(files)
{
}

QCoro::Task<void> DocumentMenuCommands::open()
{
    const std::optional<QString> path = m_files.chooseDocumentToOpen();
    if (!path)
        co_return;
    auto opening = openPath(*path);
    co_await opening;
}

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
    // Another program's database is never opened as ours: the open would write to it.
    if (!document::isDocumentFileCandidate(path)) {
        m_steps.prompts()->openError.set(AppLocalizationsEn().documentNotADocument());
        co_return;
    }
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
    try {
        auto creating = manager->newDocument(*path);
        co_await creating;
    } catch (...) {
        m_steps.prompts()->openError.set(
            document::describeOpenFailure(std::current_exception(), document::OpenAction::create));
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
        (void)co_await copying;
    } catch (...) {
        m_steps.prompts()->openError.set(
            document::describeOpenFailure(std::current_exception(), document::OpenAction::saveCopy));
    }
}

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
            document::describeOpenFailure(std::current_exception(), document::OpenAction::open));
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
