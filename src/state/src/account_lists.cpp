#include "tl_state/account_lists.h"

#include "tl_core/enums.h"
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_data_services/catalog_source.h"
#include "tl_data_services/transaction_batch.h"
#include "tl_document/document_database.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/store_failure.h"

#include <QLoggingCategory>

namespace tl {
namespace {

Q_LOGGING_CATEGORY(lcAccountLists, "AccountLists")

using db::TableRegistry;

LedgerAccount ledgerAccountOf(const db::Account &row)
{
    return {.id = row.id,
        .uid = row.uid,
        .name = row.name,
        .portfolioId = row.portfolioId,
        .groupId = row.groupId,
        .currencyId = row.currencyId,
        .bankId = row.bankId,
        .typeCode = row.accountType ? std::optional<int>(int(*row.accountType)) : std::nullopt,
        .isClosed = row.isClosed,
        .initialBalance = row.initialBalance,
        .balanceLimit = row.balanceLimit,
        .apr = row.apr,
        .number = row.number,
        .comment = row.comment,
        .loginUrl = row.loginUrl,
        .sortOrder = row.sortOrder};
}

QList<LedgerGroup> groupsOf(db::AppDatabase &d)
{
    QList<LedgerGroup> out;
    for (const db::AccountGroup &g : db::AccountGroupStore(d).accountGroups())
        out.push_back({.id = g.id, .uid = g.uid, .name = g.name, .sortOrder = g.sortOrder});
    return out;
}

QList<LedgerBank> banksOf(db::AppDatabase &d)
{
    QList<LedgerBank> out;
    for (const db::Bank &b : db::BankStore(d).banks())
        out.push_back({.id = b.id, .uid = b.uid, .name = b.name, .website = b.website});
    return out;
}

QList<LedgerCurrency> currenciesOf(db::AppDatabase &d)
{
    QList<LedgerCurrency> out;
    for (const db::Currency &c : db::CurrencyStore(d).currencies())
        out.push_back({.id = c.id,
            .code = c.code,
            .name = c.name,
            .symbol = c.symbol,
            .decimalPlaces = int(c.decimalPlaces)});
    return out;
}

std::optional<Decimal> amountAt(const db::Statement &s, int column)
{
    if (s.isNull(column))
        return std::nullopt;
    return Decimal::tryParse(s.columnUtf8(column));
}

// Each account's net of its live transactions, the transfers into it and
// the transfer lines of other accounts' transactions into it, read by one
// pass over narrow columns; an unreadable amount counts nothing. Also the
// imported counts of the same rows.
void readNets(db::AppDatabase &d, LedgerInputs &in)
{
    db::Connection &c = d.connection();
    const int deposit = code(TransactionType::deposit);
    const int transfer = code(TransactionType::transfer);
    const int imported = code(TransactionState::imported);
    {
        db::Statement s
            = c.prepare("SELECT account_id, type, amount, transfer_account_id, transfer_amount, state, "
                        "transfer_state FROM transactions WHERE deleted_at IS NULL");
        while (s.step()) {
            const std::int64_t account = s.columnInt64(0);
            const int type = int(s.columnInt64(1));
            const std::optional<Decimal> amount = amountAt(s, 2);
            const std::optional<std::int64_t> target = s.columnOptionalInt64(3);
            if (amount) {
                const Decimal size = amount->abs();
                Decimal &net = in.nets[account];
                net += type == deposit ? size : -size;
                if (type == transfer && target && *target != account) {
                    const std::optional<Decimal> other = amountAt(s, 4);
                    in.nets[*target] += (other ? *other : *amount).abs();
                }
            }
            if (s.columnInt64(5) == imported)
                ++in.importedCounts[account];
            if (type == transfer && target && *target != account && s.columnOptionalInt64(6) == imported)
                ++in.importedCounts[*target];
        }
    }
    db::Statement lines
        = c.prepare("SELECT s.transfer_account_id, s.amount, t.account_id FROM transaction_splits s "
                    "JOIN transactions t ON t.id = s.transaction_id "
                    "WHERE s.transfer_account_id IS NOT NULL AND t.deleted_at IS NULL");
    while (lines.step()) {
        const std::int64_t target = lines.columnInt64(0);
        if (target == lines.columnInt64(2))
            continue;
        if (const std::optional<Decimal> amount = amountAt(lines, 1))
            in.nets[target] += amount->abs();
    }
}

LedgerInputs readLedgerInputs(
    db::AppDatabase &d, std::optional<std::int64_t> portfolioId, const NumberMarks &marks)
{
    LedgerInputs in;
    in.marks = marks;
    db::AccountStore accounts(d);
    for (const db::Account &a :
        portfolioId ? accounts.accountsInPortfolio(*portfolioId) : accounts.accounts())
        in.accounts.push_back(ledgerAccountOf(a));
    in.groups = groupsOf(d);
    in.banks = banksOf(d);
    in.currencies = currenciesOf(d);
    for (const db::ExchangeRate &r :
        db::selectRows(d.tables().exchangeRates(), QStringLiteral("WHERE deleted_at IS NULL")))
        in.rates.push_back({.fromCurrencyId = r.fromCurrencyId,
            .toCurrencyId = r.toCurrencyId,
            .rate = r.rate,
            .date = r.date});
    if (const auto base = db::CurrencyStore(d).baseCurrencyRow())
        in.baseCurrencyId = base->id;
    readNets(d, in);
    return in;
}

} // namespace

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

AccountLists::AccountLists(Cell<DocumentDatabase *> &database)
    : m_database(database)
{
}

DocumentDatabase &AccountLists::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

std::unique_ptr<Subscription> AccountLists::watchLedger(
    std::optional<std::int64_t> portfolioId, NumberMarks marks, Deliver<AccountsLedger> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    return db->watch<AccountsLedger>(
        {&TableRegistry::accounts, &TableRegistry::accountGroups, &TableRegistry::banks,
            &TableRegistry::currencies, &TableRegistry::exchangeRates, &TableRegistry::transactions,
            &TableRegistry::transactionSplits, &TableRegistry::settings},
        [portfolioId, marks](
            db::AppDatabase &d) { return accountsLedgerFrom(readLedgerInputs(d, portfolioId, marks)); },
        std::move(deliver));
}

std::unique_ptr<Subscription> AccountLists::watchDeletedAccounts(Deliver<QList<DeletedItem>> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    return db->watch<QList<DeletedItem>>(
        {&TableRegistry::accounts},
        [](db::AppDatabase &d) {
            QList<DeletedItem> out;
            for (const db::Account &a : db::AccountStore(d).deletedAccounts())
                out.push_back({a.id, a.name});
            return out;
        },
        std::move(deliver));
}

std::unique_ptr<Subscription> AccountLists::watchFormData(Deliver<AccountFormData> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    return db->watch<AccountFormData>(
        {&TableRegistry::accountGroups, &TableRegistry::banks, &TableRegistry::currencies},
        [](db::AppDatabase &d) {
            return AccountFormData {
                .groups = groupsOf(d), .banks = banksOf(d), .currencies = currenciesOf(d)};
        },
        std::move(deliver));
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
    const db::BatchOutcome outcome = co_await task;
    AcceptImportedDone done {.changed = int(outcome.done.size())};
    if (outcome.undo) {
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

QCoro::Task<AccountSaveAnswer> AccountLists::saveAccount(AccountDraft draft)
{
    auto task = open().run([draft](db::AppDatabase &d) -> AccountSaveAnswer {
        return d.transaction([&]() -> AccountSaveAnswer {
            db::AccountStore accounts(d);
            if (!draft.id && accounts.accountNameExists(draft.name))
                return AccountSaveRefusal::nameExists;
            // The group is checked where it is written: one deleted since the
            // form offered it is never written.
            bool groupLive = false;
            for (const db::AccountGroup &g : db::AccountGroupStore(d).accountGroups())
                groupLive = groupLive || (draft.groupId && g.id == *draft.groupId);
            if (!groupLive)
                return AccountSaveRefusal::groupGone;

            std::optional<std::int64_t> bankId = draft.storedBankId;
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
    if (!rename.data)
        co_return false;
    auto task = open().run(
        [data = rename.data](db::AppDatabase &d) { return db::AccountStore(d).undoAccountRename(*data); });
    co_return co_await task;
}

QCoro::Task<std::int64_t> AccountLists::addGroup(QString name)
{
    auto task
        = open().run([name](db::AppDatabase &d) { return db::AccountGroupStore(d).addAccountGroup(name); });
    co_return co_await task;
}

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

// ---- the view's preferences -----------------------------------------------------

AccountsViewPrefsController::AccountsViewPrefsController(Cell<DocumentDatabase *> &database)
    : m_database(database)
{
    m_watch = m_database.subscribe([this] { rebuild(); });
    rebuild();
}

AccountsViewPrefsController::~AccountsViewPrefsController()
{
    *m_alive = false;
}

void AccountsViewPrefsController::rebuild()
{
    m_touched = false;
    ++m_generation;
    m_prefs.set({});
    m_sortBy.set(AccountSortBy::myOrder);
    if (DocumentDatabase *db = m_database.value())
        (void)load(db, m_generation);
}

QCoro::Task<void> AccountsViewPrefsController::load(DocumentDatabase *database, int generation)
{
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<QString> text;
    try {
        auto reading = database->run([](db::AppDatabase &d) { return d.getSetting(kAccountsViewSetting); });
        text = co_await reading;
    } catch (...) {
        // The defaults stay; a document without a readable row is no failure.
        logSwallowed(lcAccountLists(), "the accounts view preferences could not be read");
        co_return;
    }
    if (!*alive || generation != m_generation || m_touched || m_database.value() != database)
        co_return;
    const AccountsViewPrefs prefs = AccountsViewPrefs::fromJson(text);
    m_prefs.set(prefs);
    m_sortBy.set(prefs.sortBy);
}

void AccountsViewPrefsController::change(AccountsViewPrefs next)
{
    m_touched = true;
    m_prefs.set(next);
    m_sortBy.set(next.sortBy);
    DocumentDatabase *database = m_database.value();
    if (!database)
        return;
    // Not awaited: a failed write keeps the choice in memory.
    [](DocumentDatabase *db, QString json) -> QCoro::Task<void> {
        try {
            auto writing = db->run([json](db::AppDatabase &d) { d.setSetting(kAccountsViewSetting, json); });
            co_await writing;
        } catch (...) {
            logSwallowed(lcAccountLists(), "the accounts view preferences could not be written");
        }
    }(database, next.toJson());
}

void AccountsViewPrefsController::setGroupBy(AccountGroupBy groupBy)
{
    AccountsViewPrefs next = m_prefs.value();
    next.groupBy = groupBy;
    change(next);
}

void AccountsViewPrefsController::setSortBy(AccountSortBy sortBy)
{
    AccountsViewPrefs next = m_prefs.value();
    next.sortBy = sortBy;
    change(next);
}

void AccountsViewPrefsController::setShowClosed(bool on)
{
    AccountsViewPrefs next = m_prefs.value();
    next.showClosed = on;
    change(next);
}

void AccountsViewPrefsController::setHideZero(bool on)
{
    AccountsViewPrefs next = m_prefs.value();
    next.hideZero = on;
    change(next);
}

void AccountsViewPrefsController::setShowAvailable(bool on)
{
    AccountsViewPrefs next = m_prefs.value();
    next.showAvailable = on;
    change(next);
}

void AccountsViewPrefsController::setCollapsed(const QString &key, bool collapsed, bool home)
{
    AccountsViewPrefs next = m_prefs.value();
    std::set<QString> &keys = home ? next.homeCollapsed : next.collapsed;
    if (collapsed)
        keys.insert(key);
    else
        keys.erase(key);
    change(next);
}

} // namespace tl
