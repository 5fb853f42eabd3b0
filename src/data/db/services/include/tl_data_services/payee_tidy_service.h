#pragma once

#include "tl_core/failure.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

// What the tidy planner reads and gives back; the planning itself belongs to
// the import side and reads nothing from the document.
struct TidyPayee {
    std::int64_t id = 0;
    QString name;
    int transactionCount = 0;
};
struct TidyTransaction {
    std::int64_t id = 0;
    std::int64_t payeeId = 0;
    QString comment;
};
struct TidyRule {
    QString search;
    QString payeeName;
    QString categoryName;
};
enum class PayeeTidyReason { unchanged, normalized, rule };
struct PayeeTidyGroup {
    QString targetName;
    PayeeTidyReason reason = PayeeTidyReason::unchanged;
    QString ruleCategoryName;
    QList<std::int64_t> payeeIds;
    int transactionCount = 0;
    std::int64_t survivorId = 0;
};
struct TidyTransactionChange {
    std::int64_t transactionId = 0;
    int groupIndex = 0;
    QString newComment;
};
struct PayeeTidyStats {
    int payeesBefore = 0;
    int payeesAfter = 0;
};
struct PayeeTidyPlan {
    QList<PayeeTidyGroup> groups;
    QList<TidyTransactionChange> transactionChanges;
    PayeeTidyStats stats;
};

using PayeeTidyPlanner = std::function<PayeeTidyPlan(const QList<TidyPayee> &, const QList<TidyRule> &,
    const QList<TidyTransaction> &, const QSet<QString> &approvedClusters)>;
// The import rules kept in the stashed import payload; empty when unreadable.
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
    PayeeTidyService(AppDatabase &db, PayeeTidyPlanner planner, TidyRulesReader rules = {})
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
