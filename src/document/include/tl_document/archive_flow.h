#pragma once

#include "tl_core/async/job.h"
#include "tl_document/archive.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>

#include <exception>
#include <optional>

namespace tl::document {

class DocumentManager;

// What the user chose in the archive dialog.
struct ArchiveChoice {
    QDate day;
    bool removeArchived = false;
};

// The four questions of an archive run; the shell's dialogs answer them.
class ArchivePrompts {
public:
    virtual ~ArchivePrompts() = default;
    // None: cancelled.
    virtual QCoro::Task<std::optional<ArchiveChoice>> chooseDate() = 0;
    // A save location, suggested under the name given; none: cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFile(QString suggestedName) = 0;
    virtual QCoro::Task<bool> confirmReplace(QString path) = 0;
    virtual QCoro::Task<bool> confirmRemoval(ArchivePlan plan) = 0;
    // Shows the run until it ends; its outcome is the flow's to report.
    virtual void showProgress(Job<ArchiveOutcome> job) { (void)job; }
};

enum class ArchiveFlowKind {
    cancelled,
    archived,
    archivedAndRemoved,
    failed,
    notRemovedNoBackup,
    notRemovedDocumentChanged,
    notRemovedBalance,
    notRemovedFailed,
};

struct ArchiveFlowResult {
    ArchiveFlowKind kind = ArchiveFlowKind::cancelled;
    // Set when the archive was written.
    std::optional<ArchiveOutcome> outcome;
    // The refusal or failure, for `failed` and `notRemovedBalance`.
    std::exception_ptr error;
};

// Asks, writes the archive and, when chosen, removes what it holds from the
// open document; the outcome kind tells the shell which message to show.
// Failures other than the archive's own refusals pass on.
[[nodiscard]] QCoro::Task<ArchiveFlowResult> runArchiveFlow(
    DocumentManager &manager, ArchivePrompts &prompts);

} // namespace tl::document
