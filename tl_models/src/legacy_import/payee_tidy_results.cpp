/*
 * Turns the reason a payee tidy could not be undone into a failure that carries a user message, a
 * general failure category and the specific problem.
 */
#include "tl_models/legacy_import/payee_tidy_results.h"

#include "tl_core/message_ids.h"

namespace tl {
namespace {

Message undoMessage(PayeeTidyUndoProblem problem)
{
    switch (problem) {
    case PayeeTidyUndoProblem::nothingToUndo:
        return msg::payeesTidyNothingToUndo();
    case PayeeTidyUndoProblem::payeeDeleted:
        return msg::payeesTidyUndoPayeeDeleted();
    // Leaves the switch for the shared return, which also covers values outside the enumeration.
    case PayeeTidyUndoProblem::journalUnreadable:
        break;
    }
    return msg::payeesTidyJournalUnreadable();
}

} // namespace

// Only an unreadable journal counts as a format failure.
PayeeTidyUndoError::PayeeTidyUndoError(PayeeTidyUndoProblem problem, const QString &detail)
    : Failure(
        problem == PayeeTidyUndoProblem::journalUnreadable ? FailureReason::format : FailureReason::internal,
        undoMessage(problem), detail)
    , m_problem(problem)
{
}

} // namespace tl
