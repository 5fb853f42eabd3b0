#pragma once

#include "tl_core/failure.h"
#include "tl_models/legacy_import/payee_tidy.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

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

// Merges payees that are one payee written many ways and cleans their names,
// with a one-level undo journal in "payee_tidy_undo_v1". Hidden payees are
// made inactive, never deleted. Each apply and undo is one transaction. On
// the database's thread.
class PayeeTidyService {
public:
    explicit PayeeTidyService(AppDatabase &db, PayeeTidyPlanner planner = planPayeeTidy,
        TidyRulesReader rules = tidyRulesFromPayload)
        : m_db(db)
        , m_planner(std::move(planner))
        , m_rules(std::move(rules))
    {
    }

    [[nodiscard]] PayeeTidyPlan plan(const QSet<QString> &approvedClusters = {});
    // A plan that changes nothing writes nothing and keeps an earlier journal.
    PayeeTidyOutcome apply(const PayeeTidyPlan &plan);
    [[nodiscard]] std::optional<PayeeTidyLog> lastTidy();
    // The number of transactions put back; rows changed since keep the
    // user's change. Throws PayeeTidyUndoError.
    int undoLast();

private:
    AppDatabase &m_db;
    PayeeTidyPlanner m_planner;
    TidyRulesReader m_rules;
};

} // namespace tl::db
