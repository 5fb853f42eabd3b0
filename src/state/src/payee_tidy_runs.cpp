/*
 * Plans, applies and undoes payee tidy-ups as jobs on the open document. Every job builds its own
 * PayeeTidyService from a copy of the stored planning, so no service is kept from one call to the
 * next. load() gathers a plan together with what is needed to show it, and apply() takes such a
 * plan back to carry it out.
 */
#include "tl_state/payee_tidy_runs.h"

#include "tl_core/message_ids.h"
#include "tl_data_services/payee_tidy_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_failure.h"

namespace tl {

PayeeTidyRuns::PayeeTidyRuns(Cell<DocumentDatabase *> &database, PayeeTidyPlanning planning)
    : m_database(database)
    , m_planning(std::move(planning))
{
}

DocumentDatabase &PayeeTidyRuns::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

QCoro::Task<PayeeTidyLoad> PayeeTidyRuns::load(QSet<QString> ticked)
{
    auto task = open().run([planning = m_planning, ticked](db::AppDatabase &d) {
        db::PayeeTidyService service(d, planning.planner, planning.rules);
        PayeeTidyLoad out;
        out.plan = service.plan();
        // The suggestions always come from the plan without approvals.
        if (planning.suggest)
            out.suggestions = planning.suggest(out.plan);
        // With entries ticked the plan is made a second time with them as approvals; with none the
        // first plan stands.
        if (!ticked.isEmpty())
            out.plan = service.plan(ticked);
        db::PayeeStore store(d);
        for (const db::Payee &p : store.payees())
            out.names.insert(p.id, p.name);
        // Deleted payees are added too, so that an id whose payee is gone from the live list still
        // has a name.
        for (const db::Payee &p : store.deletedPayees())
            out.names.insert(p.id, p.name);
        out.last = service.lastTidy();
        return out;
    });
    co_return co_await task;
}

QCoro::Task<PayeeTidyOutcome> PayeeTidyRuns::apply(PayeeTidyPlan plan)
{
    auto task = open().run([planning = m_planning, plan = std::move(plan)](db::AppDatabase &d) {
        return db::PayeeTidyService(d, planning.planner, planning.rules).apply(plan);
    });
    co_return co_await task;
}

QCoro::Task<int> PayeeTidyRuns::undoLast()
{
    auto task = open().run([planning = m_planning](db::AppDatabase &d) {
        return db::PayeeTidyService(d, planning.planner, planning.rules).undoLast();
    });
    co_return co_await task;
}

} // namespace tl
