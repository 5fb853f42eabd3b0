#pragma once

#include "tl_core/async/cells.h"
#include "tl_models/legacy_import/payee_tidy_results.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl {

class DocumentDatabase;

// What the tidy takes from the import side: the planner, the suggestions
// over a plan and the reader of the kept import rules; tests give their own.
struct PayeeTidyPlanning {
    PayeeTidyPlanner planner = planPayeeTidy;
    std::function<QList<PayeeSuggestion>(const PayeeTidyPlan &)> suggest = suggestPayeeClusters;
    TidyRulesReader rules = tidyRulesFromPayload;
};

// One read of the tidy dialog: the plan (with the ticked suggestions
// approved), the suggestions of the plan without approvals, the name of
// every payee row (deleted ones included) and the last tidy.
struct PayeeTidyLoad {
    PayeeTidyPlan plan;
    QList<PayeeSuggestion> suggestions;
    QHash<std::int64_t, QString> names;
    std::optional<PayeeTidyLog> last;
};

// The payee tidy service over the open document, from the UI thread: each
// call runs on the document's thread; apply and undo are one transaction
// each. With no document open a call fails with the closed-document failure.
class PayeeTidyRuns {
public:
    PayeeTidyRuns(Cell<DocumentDatabase *> &database, PayeeTidyPlanning planning);

    QCoro::Task<PayeeTidyLoad> load(QSet<QString> ticked);
    QCoro::Task<PayeeTidyOutcome> apply(PayeeTidyPlan plan);
    // The number of transactions put back; throws PayeeTidyUndoError.
    QCoro::Task<int> undoLast();

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    PayeeTidyPlanning m_planning;
};

} // namespace tl
