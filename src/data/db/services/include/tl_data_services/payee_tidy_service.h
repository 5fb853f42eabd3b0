#pragma once

#include "tl_models/legacy_import/payee_tidy_results.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

// The tidy's values are plain ones the screens see too.
using tl::PayeeTidyLog;
using tl::PayeeTidyOutcome;
using tl::PayeeTidyPlanner;
using tl::PayeeTidyUndoError;
using tl::PayeeTidyUndoProblem;
using tl::TidyRulesReader;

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
