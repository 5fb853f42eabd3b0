/*
 * Feeds the accounts list and the account form with data and carries their edits to the open
 * document. The live data comes from three watched sources set up in the constructor: each gets a
 * factory that subscribes to the tables its result is read from and passes values or errors on to
 * a deliver callback. One-off reads and edits are coroutines: they fetch the document through
 * open(), hand a lambda to its run(), build the stores they need inside that lambda and await the
 * result. Where an edit makes several writes that belong together, the lambda wraps them in one
 * transaction. The edits do not touch the watched sources themselves.
 */
#include "tl_state/account_lists.h"

#include "account_lists_common.h"

#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_data_services/catalog_source.h"
#include "tl_data_services/transaction_batch.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_state/ledger_reader.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/store_failure.h"

namespace tl {

Q_LOGGING_CATEGORY(lcAccountLists, "AccountLists")

namespace {

using db::TableRegistry;
using namespace ledger_rows;

} // namespace

// A missing catalogue and a failed search both give an empty list, just as a search without
// matches does. The failure is only logged, so a caller cannot tell these cases apart by the
// result.
QList<AccountBankChoice> searchBankCatalogue(
    const db::CatalogSource *catalogue, const QString &query, int limit)
{
    QList<AccountBankChoice> out;
    if (!catalogue)
        return out;
    try {
        for (const db::CatalogBank &bank : catalogue->searchBanks(query, limit))
            out.push_back({.catalogId = bank.id, .name = bank.name, .country = bank.country});
    } catch (...) {
        logSwallowed(lcAccountLists(), "the bank catalogue could not be read");
    }
    return out;
}

namespace {

// The callback holds its reader through a shared_ptr, so copies of the callback go on using one
// and the same LedgerReader. Each read also gets the pending changes, which lets the reader work
// from what changed as well as from the database.
std::unique_ptr<Subscription> watchLedger(
    DocumentDatabase &db, const LedgerQuery &query, std::function<void(AsyncValue<AccountsLedger>)> deliver)
{
    return db.watchChanges<AccountsLedger>(
        LedgerReader::tables(),
        [reader = std::make_shared<LedgerReader>(query.portfolioId, query.marks)](
            db::AppDatabase &d, const db::PendingChanges &pending) { return reader->read(d, pending); },
        std::move(deliver));
}

std::unique_ptr<Subscription> watchDeletedAccounts(
    DocumentDatabase &db, std::function<void(AsyncValue<QList<DeletedItem>>)> deliver)
{
    return db.watch<QList<DeletedItem>>(
        {&TableRegistry::accounts},
        [](db::AppDatabase &d) {
            QList<DeletedItem> out;
            for (const db::Account &a : db::AccountStore(d).deletedAccounts())
                out.push_back({a.id, a.name});
            return out;
        },
        std::move(deliver));
}

// All three tables are named because the result is built from all three. A table read here but
// left out of this list would not bring new form data when it changes.
std::unique_ptr<Subscription> watchFormData(
    DocumentDatabase &db, std::function<void(AsyncValue<AccountFormData>)> deliver)
{
    return db.watch<AccountFormData>(
        {&TableRegistry::accountGroups, &TableRegistry::banks, &TableRegistry::currencies},
        [](db::AppDatabase &d) {
            return AccountFormData {
                .groups = groupsOf(d), .banks = banksOf(d), .currencies = currenciesOf(d)};
        },
        std::move(deliver));
}

} // namespace

// The ledgers are asked for by a LedgerQuery, which carries the portfolio and the marks. The other
// two sources take no parameters, so std::monostate stands in as their query and the factories
// ignore it.
AccountLists::AccountLists(Cell<DocumentDatabase *> &database)
    : m_database(database)
    , m_ledgers(database,
          [](DocumentDatabase &db, const LedgerQuery &query, auto deliver) {
              return watchLedger(db, query, std::move(deliver));
          })
    , m_deletedAccounts(database,
          [](DocumentDatabase &db, const std::monostate &, auto deliver) {
              return watchDeletedAccounts(db, std::move(deliver));
          })
    , m_formData(database, [](DocumentDatabase &db, const std::monostate &, auto deliver) {
        return watchFormData(db, std::move(deliver));
    })
{
}

AccountLists::~AccountLists() = default;

// Turns the absence of an open document into an exception, so callers can use the reference
// without a check. The callers are coroutines, so the failure reaches whoever awaits their task.
DocumentDatabase &AccountLists::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

QCoro::Task<void> AccountLists::deleteAccount(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::AccountStore(d).deleteAccount(id); });
    co_await task;
}

QCoro::Task<void> AccountLists::restoreAccount(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::AccountStore(d).restoreAccount(id); });
    co_await task;
}

QCoro::Task<void> AccountLists::purgeAccount(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::AccountStore(d).purgeAccount(id); });
    co_await task;
}

QCoro::Task<void> AccountLists::setAccountClosed(std::int64_t id, bool closed)
{
    auto task
        = open().run([id, closed](db::AppDatabase &d) { db::AccountStore(d).setAccountClosed(id, closed); });
    co_await task;
}

QCoro::Task<AcceptImportedDone> AccountLists::acceptImported(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { return db::acceptImportedTransactions(d, id); });
    // The number reported is the size of outcome.done, so a batch that changed nothing reports 0.
    // An undo is offered only if the batch brought one.
    const db::BatchOutcome outcome = co_await task;
    AcceptImportedDone done {.changed = int(outcome.done.size())};
    if (outcome.undo) {
        // The undo keeps a pointer to the cell, not to the database, and looks up the document
        // when it is run. If none is open by then it returns 0 and changes nothing. The cell must
        // outlive the undo. The captures are read only before the co_await, with the batch undo
        // copied into the inner lambda.
        auto *database = &m_database;
        db::BatchUndo undo = outcome.undo;
        done.undo = [database, undo]() -> QCoro::Task<int> {
            DocumentDatabase *d = database->value();
            if (!d)
                co_return 0;
            auto undoing = d->run([undo](db::AppDatabase &a) { return undo(a); });
            co_return co_await undoing;
        };
    }
    co_return done;
}

QCoro::Task<std::int64_t> AccountLists::ensureDefaultGroup()
{
    auto task
        = open().run([](db::AppDatabase &d) { return db::AccountStore(d).ensureDefaultAccountGroup(); });
    co_return co_await task;
}

QCoro::Task<std::optional<QString>> AccountLists::baseCurrencyCode()
{
    // The return type is spelled out because the two returns have different types, which a lambda
    // cannot deduce. A document without a base currency row gives an empty optional.
    auto task = open().run([](db::AppDatabase &d) -> std::optional<QString> {
        if (const auto base = db::CurrencyStore(d).baseCurrencyRow())
            return base->code;
        return std::nullopt;
    });
    co_return co_await task;
}

QCoro::Task<std::int64_t> AccountLists::countAmountsFinerThan(std::int64_t accountId, int places)
{
    auto task = open().run([accountId, places](db::AppDatabase &d) {
        return db::CurrencyStore(d).countAmountsFinerThan(accountId, places);
    });
    co_return co_await task;
}

// A draft without an id adds an account, one with an id updates it. The answer is a refusal, or an
// optional rename that is empty when there is nothing to report. The draft is taken by value, so
// the coroutine owns its copy while it is suspended.
QCoro::Task<AccountSaveAnswer> AccountLists::saveAccount(AccountDraft draft)
{
    auto task = open().run([draft](db::AppDatabase &d) -> AccountSaveAnswer {
        // The checks, any bank or currency created on the way and the account itself share one
        // transaction. Both refusals return before the first write, so a refused draft leaves no
        // new bank or currency behind.
        return d.transaction([&]() -> AccountSaveAnswer {
            db::AccountStore accounts(d);
            // Only a new account is checked for its name here. An edit goes on without it, since
            // its own unchanged name would otherwise count as taken.
            if (!draft.id && accounts.accountNameExists(draft.name))
                return AccountSaveRefusal::nameExists;
            // The group is checked where it is written: one deleted since the
            // form offered it is never written.
            bool groupLive = false;
            for (const db::AccountGroup &g : db::AccountGroupStore(d).accountGroups())
                groupLive = groupLive || (draft.groupId && g.id == *draft.groupId);
            // A draft with no group at all ends here too, because groupLive can only become true
            // through a match with draft.groupId.
            if (!groupLive)
                return AccountSaveRefusal::groupGone;

            std::optional<std::int64_t> bankId = draft.storedBankId;
            // Without a bank choice the stored bank stays. A choice with an id uses that id, one
            // with only a name finds or creates the bank by the trimmed name, and one whose name
            // is blank removes the bank from the account. An empty catalogue id is passed on as no
            // id.
            if (draft.bank) {
                if (draft.bank->bankId)
                    bankId = draft.bank->bankId;
                else if (!draft.bank->name.trimmed().isEmpty())
                    bankId = db::BankStore(d).getOrCreateBank(draft.bank->name.trimmed(),
                        draft.bank->catalogId.isEmpty() ? std::nullopt
                                                        : std::optional<QString>(draft.bank->catalogId),
                        draft.bank->country);
                else
                    bankId = std::nullopt;
            }
            // The code is looked up only for a new account or a changed currency. Otherwise the
            // stored id is kept as it is, even if it is empty, so saving an unrelated edit does
            // not give the account a currency.
            const std::optional<std::int64_t> currencyId = !draft.id || draft.currencyChanged
                ? std::optional<std::int64_t>(db::CurrencyStore(d).findOrCreateCurrency(draft.currencyCode))
                : draft.storedCurrencyId;
            const std::optional<AccountType> type
                = draft.typeCode ? fromCodeOrNull<AccountType>(*draft.typeCode) : std::nullopt;
            if (!draft.id) {
                (void)accounts.addAccount(draft.initialBalance, draft.name,
                    {.accountType = type,
                        .apr = draft.apr,
                        .balanceLimit = draft.balanceLimit,
                        .bankId = bankId,
                        .comment = draft.comment,
                        .currencyId = currencyId,
                        .groupId = draft.groupId,
                        .isClosed = draft.isClosed,
                        .loginUrl = draft.loginUrl,
                        .number = draft.number});
                return std::optional<AccountRename>();
            }
            // The login address and the type are wrapped in a second optional that is always
            // filled here. An empty inner value therefore reaches updateAccount as a value in its
            // own right, distinct from a field that was not given.
            const std::optional<db::AccountRenameFormulas> renamed = accounts.updateAccount({.id = *draft.id,
                .name = draft.name,
                .initialBalance = draft.initialBalance,
                .groupId = draft.groupId,
                .currencyId = currencyId,
                .bankId = bankId,
                .number = draft.number,
                .isClosed = draft.isClosed,
                .comment = draft.comment,
                .balanceLimit = draft.balanceLimit,
                .apr = draft.apr,
                .loginUrl = std::optional<std::optional<QString>>(draft.loginUrl),
                .accountType = std::optional<std::optional<AccountType>>(type)});
            // A rename is reported only if it touched schedules: a scheduleCount of 3 gives an
            // AccountRename with count 3, while 0 gives an empty optional, which still means the
            // account was saved. The full record travels along in data, because undoRename needs
            // it.
            if (!renamed || renamed->scheduleCount <= 0)
                return std::optional<AccountRename>();
            return std::optional<AccountRename>(AccountRename {.oldName = renamed->oldName,
                .newName = renamed->newName,
                .count = renamed->scheduleCount,
                .heldByQuote = renamed->heldByQuote,
                .data = std::make_shared<const db::AccountRenameFormulas>(*renamed)});
        });
    });
    co_return co_await task;
}

QCoro::Task<bool> AccountLists::undoRename(AccountRename rename)
{
    // This check comes before open(), so a rename without its record answers false even when no
    // document is open.
    if (!rename.data)
        co_return false;
    auto task = open().run(
        [data = rename.data](db::AppDatabase &d) { return db::AccountStore(d).undoAccountRename(*data); });
    co_return co_await task;
}

// The name is a value, not a reference: the coroutine may be suspended after the caller's string
// is gone.
QCoro::Task<std::int64_t> AccountLists::addGroup(QString name)
{
    auto task
        = open().run([name](db::AppDatabase &d) { return db::AccountGroupStore(d).addAccountGroup(name); });
    co_return co_await task;
}

// Appends the new group's id to the given order and writes the whole order. With order 4, 2 and a
// new id of 9, the groups are stored as 4, 2, 9. One transaction holds both steps, so the group is
// not added without its place.
QCoro::Task<void> AccountLists::addGroupLast(QString name, QList<std::int64_t> order)
{
    auto task = open().run([name, order](db::AppDatabase &d) {
        d.transaction([&] {
            db::AccountGroupStore groups(d);
            QList<std::int64_t> ids = order;
            ids.push_back(groups.addAccountGroup(name));
            groups.reorderGroups(ids);
        });
    });
    co_await task;
}

QCoro::Task<void> AccountLists::renameGroup(std::int64_t id, QString name)
{
    auto task = open().run(
        [id, name](db::AppDatabase &d) { db::AccountGroupStore(d).renameAccountGroup(id, name); });
    co_await task;
}

QCoro::Task<void> AccountLists::deleteGroup(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::AccountGroupStore(d).deleteAccountGroup(id); });
    co_await task;
}

QCoro::Task<void> AccountLists::reorderGroups(QList<std::int64_t> order)
{
    auto task = open().run([order](db::AppDatabase &d) { db::AccountGroupStore(d).reorderGroups(order); });
    co_await task;
}

// The regroup flag is separate from groupId because an empty groupId is itself a possible target.
// When regroup is false, groupId is ignored and only the order is written. Both writes share one
// transaction, so a move between groups is not stored without its new order.
QCoro::Task<void> AccountLists::moveAccount(
    std::int64_t accountId, bool regroup, std::optional<std::int64_t> groupId, QList<std::int64_t> order)
{
    auto task = open().run([accountId, regroup, groupId, order](db::AppDatabase &d) {
        d.transaction([&] {
            if (regroup)
                db::AccountGroupStore(d).setAccountGroup(accountId, groupId);
            db::AccountStore(d).reorderAccounts(order);
        });
    });
    co_await task;
}

QCoro::Task<std::optional<QString>> AccountLists::readSetting(QString key)
{
    auto task = open().run([key](db::AppDatabase &d) { return d.getSetting(key); });
    co_return co_await task;
}

QCoro::Task<void> AccountLists::writeSetting(QString key, QString value)
{
    auto task = open().run([key, value](db::AppDatabase &d) { d.setSetting(key, value); });
    co_await task;
}

} // namespace tl
