/*
 * Supplies a live directory of accounts, investments and trade comments, and runs investment and
 * trade edits as jobs on the open document. The directory is one value, rebuilt as a whole when
 * one of its three tables changes, so the edits do not update it themselves. Drafts are copied
 * into the job and converted there into what the store or the investment service expects.
 */
#include "tl_state/portfolio_lists.h"

#include "tl_core/enums.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/investment_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/investment_store.h"
#include "tl_store/store_failure.h"

namespace tl {

namespace {

// A trade missing from tradeComments has no comment or is deleted. In SQL a NULL comment fails the
// <> '' test as well, so it is left out just like an empty one.
PortfolioDirectory directoryOf(db::AppDatabase &d)
{
    PortfolioDirectory out;
    // Names are read straight from the table without a filter, while liveAccounts comes from the
    // account store. A name lookup can therefore succeed for an account that is not offered in
    // liveAccounts.
    for (const db::Account &a : db::selectRows(d.tables().accounts(), QString()))
        out.accountNames.insert(a.id, a.name);
    for (const db::Account &a : db::AccountStore(d).accounts())
        out.liveAccounts.push_back({a.id, a.name});
    // Only the trades with a comment: most have none, and a portfolio may hold many.
    for (const db::InvestmentTransaction &t : db::selectRows(d.tables().investmentTransactions(),
             QStringLiteral("WHERE \"deleted_at\" IS NULL AND \"comment\" <> ''")))
        out.tradeComments.insert(t.id, t.comment);
    db::InvestmentStore store(d);
    for (const db::Investment &i : store.investments())
        out.investments.insert(i.id,
            {.id = i.id,
                .values = {.symbol = i.symbol,
                    .name = i.name,
                    .typeCode = int(i.type),
                    .currencyId = i.currencyId,
                    .exchange = i.exchange,
                    .linkSite = i.linkSite,
                    .comment = i.comment,
                    .quoteProvider = i.quoteProvider,
                    .divideBy100 = bool(i.divideBy100),
                    .autoDownload = bool(i.autoDownload)}});
    return out;
}

// Sets each field below from the draft, blank ones included. Adding and updating share it, so an
// update passes the full set and the caller must start from the investment's current values to
// keep them.
db::InvestmentsCompanion valuesOf(const InvestmentDraft &draft)
{
    db::InvestmentsCompanion values;
    values.symbol = draft.symbol;
    values.name = draft.name;
    values.type = draft.typeCode;
    values.currencyId = draft.currencyId;
    values.exchange = draft.exchange;
    values.linkSite = draft.linkSite;
    values.comment = draft.comment;
    values.quoteProvider = draft.quoteProvider;
    values.divideBy100 = draft.divideBy100;
    values.autoDownload = draft.autoDownload;
    return values;
}

} // namespace

PortfolioLists::PortfolioLists(Cell<DocumentDatabase *> &database)
    : m_database(database)
    , m_directory(database, [](DocumentDatabase &db, const std::monostate &, auto deliver) {
        return db.watch<PortfolioDirectory>({&db::TableRegistry::accounts, &db::TableRegistry::investments,
                                                &db::TableRegistry::investmentTransactions},
            &directoryOf, std::move(deliver));
    })
{
}

PortfolioLists::~PortfolioLists() = default;

DocumentDatabase &PortfolioLists::open() const
{
    // Null stands for no open document; throwing here keeps the commands from dereferencing it.
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

QCoro::Task<std::int64_t> PortfolioLists::addInvestment(InvestmentDraft draft)
{
    auto task = open().run([draft](db::AppDatabase &d) {
        db::InvestmentsCompanion values = valuesOf(draft);
        return db::InvestmentStore(d).addInvestment(values);
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> PortfolioLists::updateInvestment(std::int64_t id, InvestmentDraft draft)
{
    auto task = open().run([id, draft](db::AppDatabase &d) { db::InvestmentStore(d).updateInvestment(id, valuesOf(draft)); });
    co_await std::move(task);
}

QCoro::Task<void> PortfolioLists::deleteInvestment(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::InvestmentStore(d).deleteInvestment(id); });
    co_await std::move(task);
}

QCoro::Task<void> PortfolioLists::restoreInvestment(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::InvestmentStore(d).restoreInvestment(id); });
    co_await std::move(task);
}

QCoro::Task<Expected<std::int64_t, Message>> PortfolioLists::addTrade(TradeDraft draft)
{
    // Failure has two routes. A trade the service refuses returns its Message in the Expected,
    // whereas a closed document throws from open() and surfaces when the task is awaited.
    auto task = open().run([draft](db::AppDatabase &d) -> Expected<std::int64_t, Message> {
        const Expected<db::AddedTrade, Message> added = db::InvestmentService(d).addInvestmentTransaction({
            .accountId = draft.accountId,
            .date = draft.date,
            .investmentId = draft.investmentId,
            .symbol = draft.symbol,
            .type = draft.type,
            .count = draft.count,
            .price = draft.price,
            .commission = draft.commission,
            .dividend = draft.dividend,
            .cashAmount = draft.cashAmount,
        });
        // The service's error is passed on unchanged; on success only the trade id is kept from
        // AddedTrade.
        if (!added)
            return unexpected(added.error());
        return added->tradeId;
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> PortfolioLists::deleteTrade(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::InvestmentStore(d).deleteInvestmentTransaction(id); });
    co_await std::move(task);
}

} // namespace tl
