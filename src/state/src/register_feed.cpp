#include "tl_state/register_feed.h"

#include "tl_core/message_ids.h"
#include "tl_core/money/money.h"
#include "tl_core/swallowed.h"
#include "tl_core/time/local_day.h"
#include "tl_l10n/app_localizations.h"
#include "tl_document/document_database.h"
#include "tl_register/register_bills.h"
#include "tl_register/register_model.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/schedule_children.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>

namespace tl {
namespace {

Q_LOGGING_CATEGORY(lcRegisterFeed, "RegisterFeed")

const QString kHidePrefix = QStringLiteral("register.hideReconciled.");

RegisterAccount accountOf(const db::Account &a, const QList<db::Currency> &currencies, const QSet<std::int64_t> &traded)
{
    RegisterAccount out;
    out.id = a.id;
    out.name = a.name;
    out.uid = a.uid;
    out.investment = traded.contains(a.id)
        || fromCodeOrNull<AccountType>(a.accountType ? std::optional<int>(int(*a.accountType)) : std::nullopt)
            == AccountType::investment;
    // Without a currency of its own the document's first currency stands in.
    const db::Currency *currency = nullptr;
    for (const db::Currency &c : currencies)
        if (a.currencyId ? c.id == *a.currencyId : true) {
            currency = &c;
            break;
        }
    if (currency) {
        out.currencySymbol = currency->symbol.isEmpty() ? currency->code : currency->symbol;
        out.decimalPlaces = clampDecimalPlaces(currency->decimalPlaces);
    }
    return out;
}

QSet<std::int64_t> tradedAccountIds(db::AppDatabase &db)
{
    const QList<std::int64_t> ids
        = db::detail::selectInts(db, QStringLiteral("SELECT DISTINCT account_id FROM investment_transactions"));
    return QSet<std::int64_t>(ids.cbegin(), ids.cend());
}

} // namespace

std::int64_t defaultRegisterAccountId(const QList<RegisterAccount> &accounts, const std::optional<QString> &lastAccountUid)
{
    if (lastAccountUid && !lastAccountUid->isEmpty())
        for (const RegisterAccount &a : accounts)
            if (a.uid == lastAccountUid)
                return a.id;
    for (const RegisterAccount &a : accounts)
        if (!a.investment)
            return a.id;
    return accounts.isEmpty() ? 0 : accounts.first().id;
}

namespace register_feed {

QList<RegisterAccount> readAccounts(db::AppDatabase &db, std::int64_t portfolioId)
{
    const QList<db::Currency> currencies = db::CurrencyStore(db).currencies();
    const QSet<std::int64_t> traded = tradedAccountIds(db);
    QList<RegisterAccount> out;
    for (const db::Account &a : db::AccountStore(db).accountsInPortfolio(portfolioId))
        out.append(accountOf(a, currencies, traded));
    return out;
}

RegisterView readView(db::AppDatabase &db, std::int64_t accountId, bool hideReconciled, int billMonths)
{
    const QList<db::Account> accounts = db::AccountStore(db).accounts();
    const db::Account *account = nullptr;
    reg::BuildRegisterOptions options;
    QHash<QString, std::int64_t> accountIdByUid;
    for (const db::Account &a : accounts) {
        options.accountNames.insert(a.id, a.name);
        if (a.uid)
            accountIdByUid.insert(*a.uid, a.id);
        if (a.id == accountId)
            account = &a;
    }
    if (!account)
        throw db::StoreStateFailure(
            msg::storeRowMissing(), QStringLiteral("Account %1 not found").arg(accountId));
    RegisterView view;
    view.account = accountOf(*account, db::CurrencyStore(db).currencies(), {});

    db::TransactionStore store(db);
    QList<db::Transaction> rows = store.transactionsForAccount(accountId);
    for (const db::Payee &p : db::PayeeStore(db).payees())
        options.payeeNames.insert(p.id, p.name);
    for (const db::Category &c : db::CategoryStore(db).categories())
        options.categoryNames.insert(c.id, c.name);

    // Tooltips only for the rows shown: the same texts at a fraction of the work.
    QSet<std::int64_t> shown;
    shown.reserve(rows.size());
    for (const db::Transaction &t : rows)
        shown.insert(t.id);
    QHash<std::int64_t, QList<db::TransactionSplit>> linesOf;
    const QList<db::TransactionSplit> splits = store.splits();
    for (const db::TransactionSplit &line : splits)
        if (shown.contains(line.transactionId))
            linesOf[line.transactionId].append(line);
    const FormatAmountOptions money {.symbol = view.account.currencySymbol, .decimalPlaces = view.account.decimalPlaces};
    const auto format = [&money](const Decimal &d) { return formatAmount(d, money); };
    static const AppLocalizationsEn english;
    for (auto it = linesOf.cbegin(); it != linesOf.cend(); ++it) {
        options.splitTooltips.insert(
            it.key(), reg::splitTooltipText(it.value(), options.accountNames, options.categoryNames, format, english));
        QSet<std::int64_t> categories;
        for (const db::TransactionSplit &line : it.value())
            if (line.categoryId)
                categories.insert(*line.categoryId);
        options.splitCategoryIds.insert(it.key(), categories);
    }
    QHash<std::int64_t, db::Transaction> parents;
    for (const db::Transaction &p : store.incomingTransferParents(accountId))
        parents.insert(p.id, p);
    rows.append(reg::incomingSplitTransfers(splits, parents, accountId));

    for (const db::Tag &tag : db::TagStore(db).tags()) {
        options.tagNameById.insert(tag.id, tag.name);
        options.tagColorById.insert(tag.id, reg::tagColorFromStored(tag.color));
    }
    for (const db::TransactionTag &link : store.transactionTags())
        if (shown.contains(link.transactionId))
            options.tagsByTransaction[link.transactionId].append(link.tagId);
    options.attachmentTransactionIds = store.transactionIdsWithAttachment();
    options.hideReconciled = hideReconciled;

    if (billMonths > 0) {
        QList<reg::BillSchedule> schedules;
        for (const db::ScheduledTransaction &s : db::ScheduleStore(db).scheduledTransactions(account->portfolioId)) {
            reg::BillSchedule schedule {s, {}};
            if (const auto children = db::decodeScheduleChildren(s.children))
                for (const db::WireLine &line : children->lines)
                    schedule.lines.append({line.a, line.x, line.c});
            schedules.append(std::move(schedule));
        }
        // Formula amounts are not worked out here: those bills show as unknown.
        options.bills = reg::billOccurrences(accountId, billMonths, schedules, nullptr, localDay(db.now()),
            {.accountIdByUid = accountIdByUid});
    }
    view.data = reg::buildRegister(account->initialBalance, rows, accountId, options);
    return view;
}

} // namespace register_feed

HideReconciledCell::HideReconciledCell(Cell<DocumentDatabase *> &database, std::int64_t accountId)
    : AsyncCell<bool, DocumentDatabase *>([db = &database] { return db->value(); },
        [accountId](DocumentDatabase *db) -> QCoro::Task<bool> {
            try {
                auto read = db->run([accountId](db::AppDatabase &d) -> std::optional<QString> {
                    for (const db::Account &a : db::AccountStore(d).accounts())
                        if (a.id == accountId && a.uid)
                            return d.getSetting(kHidePrefix + *a.uid);
                    return std::nullopt;
                });
                co_return (co_await read) == QStringLiteral("true");
            } catch (...) {
                logSwallowed(lcRegisterFeed(), "reading the hide-reconciled flag");
            }
            co_return false;
        })
    , m_database(database)
    , m_accountId(accountId)
{
}

void HideReconciledCell::set(bool hide)
{
    DocumentDatabase *db = m_database.value();
    stop(); // a read still running must not undo this choice
    publish(AsyncValue<bool>::data(hide));
    if (!db)
        return;
    [](DocumentDatabase *db, std::int64_t accountId, bool hide) -> QCoro::Task<void> {
        try {
            auto write = db->run([accountId, hide](db::AppDatabase &d) {
                for (const db::Account &a : db::AccountStore(d).accounts())
                    if (a.id == accountId && a.uid) {
                        if (hide)
                            d.setSetting(kHidePrefix + *a.uid, QStringLiteral("true"));
                        else
                            d.clearSetting(kHidePrefix + *a.uid);
                    }
            });
            co_await write;
        } catch (...) {
            logSwallowed(lcRegisterFeed(), "saving the hide-reconciled flag");
        }
    }(db, m_accountId, hide);
}

SettableCell<reg::RegisterQuery> &RegisterQueries::of(std::int64_t accountId)
{
    auto &cell = m_queries[accountId];
    if (!cell)
        cell = std::make_unique<SettableCell<reg::RegisterQuery>>();
    return *cell;
}

void RegisterQueries::reset()
{
    for (auto &[id, cell] : m_queries)
        cell->set({});
}

} // namespace tl
