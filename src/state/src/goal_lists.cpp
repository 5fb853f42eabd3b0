/*
 * Gives each portfolio's goals as a watched list and saves or deletes goals in the open document.
 * Reading goes through m_goals, whose query watches the goals table and turns rows into entries
 * with entryOf. Saving and deleting run as jobs on the database and do not touch the lists
 * themselves.
 */
#include "tl_state/goal_lists.h"

#include "tl_core/message_ids.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/budget_store.h"
#include "tl_store/store_failure.h"

namespace tl {

namespace {

GoalEntry entryOf(const db::Goal &goal)
{
    return {.id = goal.id,
        .portfolioId = goal.portfolioId,
        .name = goal.name,
        .typeCode = static_cast<int>(goal.type),
        .linkedAccountId = goal.linkedAccountId,
        .targetAmount = goal.targetAmount,
        .targetDate = goal.targetDate};
}

} // namespace

GoalLists::GoalLists(Cell<DocumentDatabase *> &database)
    : m_database(database)
    , m_goals(database, [](DocumentDatabase &db, const std::int64_t &portfolio, auto deliver) {
        return db.watch<QList<GoalEntry>>(
            {&db::TableRegistry::goals},
            [portfolio](db::AppDatabase &d) {
                // `portfolio` is captured by value, as the query can outlive the call that set it
                // up.
                QList<GoalEntry> out;
                for (const db::Goal &goal : db::GoalStore(d).goals(portfolio))
                    out.push_back(entryOf(goal));
                return out;
            },
            std::move(deliver));
    })
{
}

GoalLists::~GoalLists() = default;

// Throws when no document is open. saveGoal and deleteGoal call it inside a coroutine, so their
// callers meet the failure when they await the task.
DocumentDatabase &GoalLists::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

QCoro::Task<std::int64_t> GoalLists::saveGoal(GoalDraft draft)
{
    auto task = open().run([draft](db::AppDatabase &d) -> std::int64_t {
        db::GoalStore goals(d);
        // A draft without an id is a new goal, and the result is the id from addGoal; otherwise
        // the draft's own id comes back.
        if (!draft.id)
            return goals.addGoal(db::GoalsCompanion::insert({.portfolioId = draft.portfolioId,
                .name = draft.name,
                .type = draft.typeCode,
                .linkedAccountId = draft.linkedAccountId,
                .targetAmount = draft.targetAmount,
                .targetDate = draft.targetDate}));
        // The portfolio is not set here: an edit does not pass on the draft's portfolioId.
        db::GoalsCompanion values;
        values.name = draft.name;
        values.type = draft.typeCode;
        values.linkedAccountId = draft.linkedAccountId;
        values.targetAmount = draft.targetAmount;
        values.targetDate = std::optional<QDate>(draft.targetDate);
        goals.updateGoal(*draft.id, values);
        return *draft.id;
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> GoalLists::deleteGoal(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::GoalStore(d).deleteGoal(id); });
    co_await std::move(task);
}

} // namespace tl
