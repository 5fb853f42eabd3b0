#pragma once

#include "tl_core/failure.h"
#include "tl_models/legacy_import/payee_tidy.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace tl {

// What a payee tidy over a document gives back, as plain values: the
// document's tidy service fills them, the screens show them.

// The planner and the reader of the kept import rules; tests give their own.
using PayeeTidyPlanner = std::function<PayeeTidyPlan(
    const QList<TidyPayee> &, const QList<TidyRule> &, const PayeeTidyOptions &)>;
using TidyRulesReader = std::function<QList<TidyRule>(const QString &payload)>;

struct PayeeTidyOutcome {
    int payeesBefore = 0;
    int payeesAfter = 0;
    int transactionsUpdated = 0;
};

struct PayeeTidyLog {
    QDateTime at; // local time
    int payeesBefore = 0;
    int payeesAfter = 0;
};

// journalUnreadable: the journal is not the shape a tidy writes (a decoding
// failure, reason format; the detail names the first misshapen part).
enum class PayeeTidyUndoProblem { nothingToUndo, payeeDeleted, journalUnreadable };

class PayeeTidyUndoError : public Failure {
public:
    explicit PayeeTidyUndoError(PayeeTidyUndoProblem problem, const QString &detail = {});
    [[nodiscard]] PayeeTidyUndoProblem problem() const noexcept { return m_problem; }

private:
    PayeeTidyUndoProblem m_problem;
};

} // namespace tl
