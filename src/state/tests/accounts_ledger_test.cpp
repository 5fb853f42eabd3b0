/*
 * Checks how accounts are grouped, filtered, sorted, totalled and converted, and how their
 * balances follow the document. The first tests feed hand-built rows to plain functions and need
 * no database. The next ones open a document in a temporary directory and reach it through its
 * database thread, so they wait for answers with await() or spinUntil(). The last group watches a
 * ledger that is patched after each write and compares it with one read whole from the same data.
 */
#include "tl_document/document_database_calls.h"
#include "tl_state/account_lists.h"
#include "tl_state/accounts_ledger.h"
#include "tl_state/investment_data.h"
#include "tl_state/ledger_reader.h"

#include "tl_core/enums.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sql/watched_query.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/database_thread.h"
#include "tl_store/investment_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/purge_steps.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

using test_support::await;
using test_support::spinUntil;

// Section names come from these texts, so the names expected below are the English ones.
const AppLocalizationsEn kTexts;

// Builds an account with only an id, a name and perhaps a group; tests set the bank, currency,
// balance or closed mark afterwards where they matter.
LedgerAccount acc(std::int64_t id, QString name, std::optional<std::int64_t> group = std::nullopt)
{
    return {.id = id, .name = std::move(name), .groupId = group};
}

// Gives the keys in section order, so one comparison checks both which sections exist and how they
// are sorted.
QStringList keysOf(const QList<AccountSection> &sections)
{
    QStringList keys;
    for (const AccountSection &s : sections)
        keys << s.key;
    return keys;
}

QList<std::int64_t> idsOf(const QList<LedgerAccount> &accounts)
{
    QList<std::int64_t> ids;
    for (const LedgerAccount &a : accounts)
        ids << a.id;
    return ids;
}

// Passes no base currency and no rates, so a ledger built here converts nothing; tests of
// conversion call accountsLedgerFrom() themselves.
AccountsLedger ledgerOf(QList<LedgerAccount> accounts, QList<LedgerGroup> groups = {},
    QList<LedgerBank> banks = {}, QList<LedgerCurrency> currencies = {},
    QHash<std::int64_t, Decimal> nets = {})
{
    return accountsLedgerFrom({.accounts = std::move(accounts),
        .groups = std::move(groups),
        .banks = std::move(banks),
        .currencies = std::move(currencies),
        .nets = std::move(nets)});
}

TEST(AccountsLedger, DefaultGroupingTurnsToGroupsFromTwoUsedGroups)
{
    const QList<LedgerGroup> groups {
        {.id = 1, .name = QStringLiteral("A")}, {.id = 2, .name = QStringLiteral("B")}};
    struct Case {
        const char *what;
        QList<LedgerAccount> accounts;
        AccountGroupBy expected;
    };
    // Both groups exist in each case, so the answer depends on how many of them the accounts use.
    // In the last case id 9 matches no group, which leaves one used group and the grouping by
    // type.
    const Case cases[] = {
        {"no accounts", {}, AccountGroupBy::accountType},
        {"one group", {acc(1, "a", 1), acc(2, "b", 1)}, AccountGroupBy::accountType},
        {"two groups", {acc(1, "a", 1), acc(2, "b", 2)}, AccountGroupBy::group},
        {"a deleted group does not count", {acc(1, "a", 1), acc(2, "b", 9)}, AccountGroupBy::accountType},
    };
    for (const Case &c : cases)
        EXPECT_EQ(defaultGroupBy(c.accounts, groups), c.expected) << c.what;
}

TEST(AccountsLedger, GroupSectionsKeepEmptyGroupsUntilASearch)
{
    const AccountsLedger ledger
        = ledgerOf({acc(1, QStringLiteral("Everyday"), 1), acc(2, QStringLiteral("Lost"), 9)},
            {{.id = 1, .uid = QStringLiteral("g1"), .name = QStringLiteral("Daily")},
                {.id = 2, .name = QStringLiteral("Empty")}});
    const auto sections = ledger.sections(AccountGroupBy::group, {}, kTexts);
    // A group's key is built from its uid where it has one and from its row id otherwise, hence
    // "group:g1" beside "group:2". The second group has no accounts and still gets a section.
    EXPECT_EQ(keysOf(sections), (QStringList {"group:g1", "group:2", "other"}));
    EXPECT_EQ(idsOf(sections[2].accounts), (QList<std::int64_t> {2})); // its group is gone
    EXPECT_EQ(sections[2].name, QStringLiteral("Other accounts"));

    // The spaces around the query are ignored and its case does not matter, so it finds
    // "Everyday". Once a query is given, the empty group and the section of other accounts, where
    // nothing matches, drop out.
    const auto searching
        = ledger.sections(AccountGroupBy::group, {.query = QStringLiteral(" every ")}, kTexts);
    EXPECT_EQ(keysOf(searching), (QStringList {"group:g1"}));
}

TEST(AccountsLedger, TypeBankAndCurrencySections)
{
    // Each account is given a different gap: the third has an unknown type and a bank without a
    // row, the fourth no bank and a currency without a row, and the third no currency at all.
    QList<LedgerAccount> accounts {acc(1, "chk"), acc(2, "sav"), acc(3, "odd"), acc(4, "card")};
    accounts[0].typeCode = code(AccountType::checking);
    accounts[1].typeCode = code(AccountType::savings);
    accounts[2].typeCode = 77; // names no type
    accounts[3].typeCode = code(AccountType::credit);
    accounts[0].bankId = 10;
    accounts[1].bankId = 11;
    accounts[2].bankId = 99; // row missing
    accounts[0].currencyId = 2;
    accounts[1].currencyId = 3; // a second EUR row
    accounts[3].currencyId = 42; // not in the document
    const AccountsLedger ledger = ledgerOf(accounts, {},
        {{.id = 10, .name = QStringLiteral("zeta")},
            {.id = 11, .uid = QStringLiteral("b11"), .name = QStringLiteral("Alpha")}},
        {{.id = 1, .code = QStringLiteral("USD")}, {.id = 2, .code = QStringLiteral("EUR")},
            {.id = 3, .code = QStringLiteral("EUR")}});

    const auto types = ledger.sections(AccountGroupBy::accountType, {}, kTexts);
    // Checking and savings share the bank section, credit has its own, and the code that names no
    // type goes to "other".
    EXPECT_EQ(keysOf(types), (QStringList {"type:bank", "type:credit", "other"}));
    EXPECT_EQ(idsOf(types[0].accounts), (QList<std::int64_t> {1, 2}));
    EXPECT_EQ(idsOf(types[2].accounts), (QList<std::int64_t> {3}));

    const auto banks = ledger.sections(AccountGroupBy::bank, {}, kTexts);
    // The banks are passed with zeta first but come out by name, Alpha before zeta. The third
    // account, whose bank row is missing, and the fourth, which has no bank, both fall under
    // "other".
    EXPECT_EQ(keysOf(banks), (QStringList {"bank:b11", "bank:10", "other"}));

    // Without a currency an account counts in USD; two EUR rows share a section.
    const auto currencies = ledger.sections(AccountGroupBy::currency, {}, kTexts);
    EXPECT_EQ(keysOf(currencies), (QStringList {"currency:EUR", "currency:USD", "other"}));
    EXPECT_EQ(idsOf(currencies[0].accounts), (QList<std::int64_t> {1, 2}));
    EXPECT_EQ(idsOf(currencies[1].accounts), (QList<std::int64_t> {3}));
    // A currency id without a row is not treated like a missing currency: this account goes to
    // "other" and not to USD.
    EXPECT_EQ(idsOf(currencies[2].accounts), (QList<std::int64_t> {4}));
}

TEST(AccountsLedger, TheAllSectionStaysWhenNothingMatches)
{
    const AccountsLedger ledger = ledgerOf({acc(1, "a")});
    const auto sections = ledger.sections(AccountGroupBy::none, {.query = QStringLiteral("zzz")}, kTexts);
    // Without grouping there is one section, and it stays with no rows to show, while a group's
    // section disappears when a search matches nothing in it.
    ASSERT_EQ(keysOf(sections), (QStringList {"all"}));
    EXPECT_TRUE(sections[0].shown.isEmpty());
    EXPECT_EQ(sections[0].name, QString());
}

TEST(AccountsLedger, FiltersHideRowsButTotalsCountEveryAccount)
{
    // One account for each filter: a plain one with a bank, a closed one, one whose net is zero,
    // and a closed one alone in its group.
    QList<LedgerAccount> accounts {acc(1, QStringLiteral("Everyday"), 1), acc(2, QStringLiteral("Old"), 1),
        acc(3, QStringLiteral("Zero"), 1), acc(4, QStringLiteral("Closed only"), 2)};
    accounts[0].bankId = 5;
    accounts[0].initialBalance = Decimal(100);
    accounts[1].isClosed = true;
    accounts[1].initialBalance = Decimal(7);
    accounts[3].isClosed = true;
    const AccountsLedger ledger = ledgerOf(accounts,
        {{.id = 1, .name = QStringLiteral("G1")}, {.id = 2, .name = QStringLiteral("G2")}},
        {{.id = 5, .name = QStringLiteral("VISA Card Bank")}}, {}, {{3, Decimal(0)}});

    const auto shown = ledger.sections(AccountGroupBy::group, {.hideZero = true}, kTexts);
    // Closed accounts are hidden unless asked for, which removes 2, and hideZero removes 3, so
    // only 1 is shown.
    EXPECT_EQ(idsOf(shown[0].shown), (QList<std::int64_t> {1}));
    // The total is 100 + 7 + 0, taken over the section's accounts and not over the rows shown.
    EXPECT_EQ(shown[0].total, Decimal(107)); // closed and zero accounts included
    // A section whose only account is closed keeps its header while not searching.
    EXPECT_EQ(shown[1].key, QStringLiteral("group:2"));
    EXPECT_TRUE(shown[1].shown.isEmpty());

    const auto closed = ledger.sections(AccountGroupBy::group, {.showClosed = true}, kTexts);
    // hideZero is off in this call, so the zero account is back along with the closed one.
    EXPECT_EQ(idsOf(closed[0].shown), (QList<std::int64_t> {1, 2, 3}));

    // The search reaches the bank's name, trimmed and in any case.
    const auto visa = ledger.sections(AccountGroupBy::group, {.query = QStringLiteral("  visa ")}, kTexts);
    // Only the first account has the matching bank, so the second group loses its section now that
    // a search is on.
    ASSERT_EQ(keysOf(visa), (QStringList {"group:1"}));
    EXPECT_EQ(idsOf(visa[0].shown), (QList<std::int64_t> {1}));
}

TEST(AccountsLedger, NameOrderComparesLowerCaseThenId)
{
    const QList<LedgerAccount> accounts {acc(5, "beta"), acc(3, "Alpha"), acc(1, "alpha")};
    // "alpha" and "Alpha" are equal in lower case, so their ids decide: 1 comes before 3, and
    // "beta" follows.
    EXPECT_EQ(
        idsOf(accountsInDisplayOrder(accounts, AccountSortBy::nameOrder)), (QList<std::int64_t> {1, 3, 5}));
    // The user's own order is the order of the list passed in, left as it is: 5, 3, 1.
    EXPECT_EQ(
        idsOf(accountsInDisplayOrder(accounts, AccountSortBy::myOrder)), (QList<std::int64_t> {5, 3, 1}));
}

TEST(AccountsLedger, AvailableBalanceAndMixedSections)
{
    // A limit of zero means none is set, so there is no available balance. Otherwise the second
    // amount is subtracted from the first: 100 - (-500) gives 600 and 100 - 40 gives 60.
    EXPECT_EQ(availableBalance(Decimal(100), Decimal(0)), std::nullopt);
    EXPECT_EQ(availableBalance(Decimal(100), Decimal(-500)), Decimal(600));
    EXPECT_EQ(availableBalance(Decimal(100), Decimal(40)), Decimal(60));

    // No base currency: nothing converts, two currencies make the section mixed.
    QList<LedgerAccount> accounts {acc(1, "usd"), acc(2, "eur")};
    // The first account keeps no currency and so counts in USD, which makes two currencies in the
    // single section.
    accounts[1].currencyId = 2;
    const AccountsLedger ledger = ledgerOf(accounts, {}, {},
        {{.id = 1, .code = QStringLiteral("USD")}, {.id = 2, .code = QStringLiteral("EUR")}});
    EXPECT_FALSE(ledger.summary.converted);
    // Amounts in two currencies cannot be added without conversion, so the summary has no total
    // and the section below no currency.
    EXPECT_EQ(ledger.summary.total, std::nullopt);
    const auto all = ledger.sections(AccountGroupBy::none, {}, kTexts);
    EXPECT_TRUE(all[0].mixed);
    EXPECT_EQ(all[0].currencyId, std::nullopt);
}

TEST(AccountsLedger, AmountsAreWrittenInTheDocumentsStyles)
{
    QList<LedgerAccount> accounts {acc(1, "aud"), acc(2, "nzd"), acc(3, "none")};
    accounts[0].currencyId = 1;
    accounts[1].currencyId = 2;
    const AccountsLedger ledger = accountsLedgerFrom({.accounts = accounts,
        .currencies = {{.id = 1, .code = QStringLiteral("AUD")},
            {.id = 2, .code = QStringLiteral("NZD"), .symbol = QStringLiteral("$")}},
        .baseCurrencyId = 1,
        .marks = {.decimal = QStringLiteral(","), .group = QStringLiteral(".")}});
    // The marks swap the usual roles, a comma for decimals and a point for groups, and 1234.5 is
    // filled up to two decimal places. The base currency's row has no symbol of its own and is
    // still written with "$".
    EXPECT_EQ(ledger.styleOf(accounts[0]).format(Decimal::parse("1234.5")), QStringLiteral("$1.234,50"));
    // The row's symbol is a bare "$", the same as the base currency's, yet the amount is written
    // with "NZ$" so the two can be told apart.
    EXPECT_EQ(ledger.styleOf(accounts[1]).format(Decimal::parse("1234.5")), QStringLiteral("NZ$1.234,50"));
    // Without a US dollar row an account without a currency counts in the base.
    EXPECT_EQ(ledger.currencyIdOf(accounts[2]), 1);
}

TEST(AccountsLedger, ConversionMarksAccountsWithoutARate)
{
    QList<LedgerAccount> accounts {acc(1, "usd"), acc(2, "eur"), acc(3, "gbp")};
    accounts[0].currencyId = 1;
    accounts[1].currencyId = 2;
    accounts[2].currencyId = 3;
    accounts[1].initialBalance = Decimal(10);
    accounts[2].initialBalance = Decimal(-4);
    const AccountsLedger ledger = accountsLedgerFrom({.accounts = accounts,
        .currencies = {{.id = 1, .code = QStringLiteral("USD")}, {.id = 2, .code = QStringLiteral("EUR")},
            {.id = 3, .code = QStringLiteral("GBP")}},
        .rates
        = {{.fromCurrencyId = 2, .toCurrencyId = 1, .rate = Decimal::parse("2"), .date = QDate(2026, 6, 1)}},
        .baseCurrencyId = 1});
    EXPECT_TRUE(ledger.summary.converted);
    // 10 EUR at a rate of 2 are worth 20 in the base currency.
    EXPECT_EQ(ledger.summary.valueByAccount.value(2), Decimal(20));
    EXPECT_EQ(ledger.summary.valueByAccount.value(3), Decimal(-4)); // one to one
    EXPECT_EQ(ledger.summary.currenciesWithoutRate, (QSet<std::int64_t> {3}));
    // 20 for EUR and -4 for GBP give 16, and USD adds nothing. The amount without a rate is
    // counted in the total, and its currency is listed so that a reader can be told.
    EXPECT_EQ(ledger.summary.total, Decimal(16));
    EXPECT_EQ(ledger.summary.assets, Decimal(20));
    EXPECT_EQ(ledger.summary.liabilities, Decimal(-4));
    EXPECT_TRUE(ledger.showsEquivalent(accounts[1]));
    // An account already in the base currency has no equivalent worth showing.
    EXPECT_FALSE(ledger.showsEquivalent(accounts[0]));
}

TEST(AccountsViewPrefs, SortIdsAreFixedBecauseDocumentsStoreThem)
{
    // A changed id would no longer match the text in saved documents, and an unknown sort id reads
    // as the default order.
    EXPECT_EQ(accountSortById(AccountSortBy::myOrder), QStringLiteral("my"));
    EXPECT_EQ(accountSortById(AccountSortBy::nameOrder), QStringLiteral("name"));
}

TEST(AccountsViewPrefs, ReadsTolerantlyAndWritesInAFixedOrder)
{
    AccountsViewPrefs custom;
    custom.collapsed = {QStringLiteral("group:x")};
    custom.showClosed = true;
    struct Case {
        const char *text;
        AccountsViewPrefs expected;
    };
    // Equal to custom, whose grouping is unset: this is what remains when the grouping's name is
    // unknown but the other fields can be read.
    AccountsViewPrefs noGrouping = custom;
    // The cases differ in how much is lost. A grouping that is not text discards the whole object,
    // showClosed included, while an unknown grouping name costs only the grouping. A list entry
    // that is not text, the 4, is skipped, and an unknown sort falls back to the default.
    const Case cases[] = {
        {"", {}},
        {"not json", {}},
        {"[1,2]", {}},
        {R"({"groupBy":3,"showClosed":true})", {}},
        {R"({"groupBy":"nonsense","collapsed":["group:x",4],"showClosed":true})", noGrouping},
        {R"({"showClosed":"true","sortBy":"unknown"})", {}},
        {R"({"sortBy":"name"})", {.sortBy = AccountSortBy::nameOrder}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AccountsViewPrefs::fromJson(QString::fromUtf8(c.text)), c.expected) << c.text;

    AccountsViewPrefs written;
    written.groupBy = AccountGroupBy::bank;
    // Put in with "other" first, but written sorted, so equal preferences give equal text.
    written.collapsed = {QStringLiteral("other"), QStringLiteral("group:b")};
    written.hideZero = true;
    EXPECT_EQ(written.toJson(),
        QStringLiteral(
            R"({"groupBy":"bank","collapsed":["group:b","other"],"homeCollapsed":[],"showClosed":false,)"
            R"("hideZero":true,"sortBy":"my","showAvailable":false})"));
    EXPECT_EQ(AccountsViewPrefs::fromJson(written.toJson()), written);
    // An unset grouping is left out of the text, so reading it back leaves the choice to the
    // default.
    EXPECT_FALSE(AccountsViewPrefs().toJson().contains(QStringLiteral("groupBy")));
}

// ---- over a real document ------------------------------------------------------

class AccountListsOnDocument : public ::testing::Test {
protected:
    // The members are built in the order they are declared, each from the one before: directory,
    // clock, thread, database, then the cell that holds the open document. They are destroyed in
    // reverse, so the directory goes last.
    AccountListsOnDocument()
        : thread(db::AppDatabase::forFile(dir.filePath(QStringLiteral("a.tldb")), clock))
        , database(thread)
        , open(&database)
    {
    }
    // Runs f as a job on the document's database and waits for its result, so setup and checks are
    // finished before the next line.
    template<class F> auto onDb(F f) { return await(database.run(std::move(f))); }

    QTemporaryDir dir;
    ManualClock clock;
    db::DatabaseThread thread;
    ThreadDocumentDatabase database;
    // Tests set this to nullptr and back to play closing and opening the document.
    SettableCell<DocumentDatabase *> open;
};

TEST_F(AccountListsOnDocument, BalancesCountTransfersAndTransferLines)
{
    // A withdrawal is given as a positive amount and a transfer as a signed one, with the amount
    // the target receives beside it.
    const auto [a, b] = onDb([](db::AppDatabase &d) {
        db::AccountStore store(d);
        const std::int64_t a = store.addAccount(Decimal(100), QStringLiteral("A"));
        const std::int64_t b = store.addAccount(Decimal(0), QStringLiteral("B"));
        db::TransactionStore t(d);
        (void)t.addTransaction({.accountId = a,
            .date = QDate(2026, 1, 2),
            .type = TransactionType::withdrawal,
            .amount = Decimal(30)});
        (void)t.addTransaction({.accountId = a,
            .date = QDate(2026, 1, 3),
            .type = TransactionType::transfer,
            .amount = Decimal(-20),
            .transferAccountId = b,
            .transferAmount = Decimal(20)});
        (void)t.addTransaction({.accountId = b,
            .date = QDate(2026, 1, 4),
            .type = TransactionType::deposit,
            .amount = Decimal(5),
            .state = TransactionState::imported});
        return std::pair {a, b};
    });
    AccountLists lists(open);
    const auto ledger = lists.ledger({});
    ASSERT_TRUE(spinUntil([&] { return ledger->item().has_value(); }));
    const std::optional<AccountsLedger> seen = ledger->item();
    // A holds 100 - 30 - 20 = 50, and B holds 0 + 20 + 5 = 25: a transfer is one row that counts
    // in both accounts.
    EXPECT_EQ(seen->balances.value(a), Decimal(50));
    EXPECT_EQ(seen->balances.value(b), Decimal(25));
    EXPECT_EQ(seen->importedCounts.value(b), 1);
}

TEST_F(AccountListsOnDocument, AReadIsOneCellPerKeyAndFollowsTheOpenDocument)
{
    onDb([](db::AppDatabase &d) { (void)db::AccountStore(d).addAccount(Decimal(1), QStringLiteral("A")); });
    AccountLists lists(open);
    const auto all = lists.ledger({});
    const auto again = lists.ledger({});
    const auto otherMarks
        = lists.ledger({.marks = {.decimal = QStringLiteral(","), .group = QStringLiteral(".")}});
    // Equal arguments give the same cell, so two views share one read. The number marks belong to
    // the key because they change how the amounts are written.
    EXPECT_EQ(all.cell, again.cell);
    EXPECT_NE(all.cell, otherMarks.cell);
    ASSERT_TRUE(spinUntil([&] { return all->item().has_value(); }));
    // Closing the document takes the value back to loading at once, so no amounts of a closed
    // document stay on view; setting it again starts a new read.
    open.set(nullptr);
    EXPECT_TRUE(all->value().isLoading()) << "no document, nothing to read";
    open.set(&database);
    ASSERT_TRUE(spinUntil([&] { return all->item().has_value(); }));
    EXPECT_EQ(all->item()->accounts.size(), 1);
}

TEST_F(AccountListsOnDocument, ASaveIntoADeletedGroupWritesNothing)
{
    // The group is made and deleted first, so the save holds an id that was valid once, as a form
    // left open would.
    const std::int64_t group = onDb([](db::AppDatabase &d) {
        db::AccountGroupStore groups(d);
        const std::int64_t id = groups.addAccountGroup(QStringLiteral("Gone"));
        groups.deleteAccountGroup(id);
        return id;
    });
    AccountLists lists(open);
    const AccountSaveAnswer answer = await(lists.saveAccount({.name = QStringLiteral("New"),
        .groupId = group,
        .currencyCode = QStringLiteral("CHF"),
        .bank = AccountBankChoice {.name = QStringLiteral("Fresh Bank")}}));
    ASSERT_TRUE(std::holds_alternative<AccountSaveRefusal>(answer));
    EXPECT_EQ(std::get<AccountSaveRefusal>(answer), AccountSaveRefusal::groupGone);
    // Neither the bank nor the currency the save would have made is left.
    const auto [accounts, currencies] = onDb([](db::AppDatabase &d) {
        // Counted after the refused save. If that save had left CHF behind, it would already be in
        // this number and the check for one more currency further down would fail.
        return std::pair {db::AccountStore(d).accounts().size(), db::CurrencyStore(d).currencies().size()};
    });
    EXPECT_EQ(accounts, 0);
    const std::int64_t live
        = onDb([](db::AppDatabase &d) { return db::AccountGroupStore(d).addAccountGroup("Live"); });
    const AccountSaveAnswer saved = await(lists.saveAccount({.name = QStringLiteral("New"),
        .groupId = live,
        .currencyCode = QStringLiteral("CHF"),
        .bank = AccountBankChoice {.name = QStringLiteral("Fresh Bank")}}));
    // A successful save answers with the other alternative of the variant, an optional rename.
    EXPECT_TRUE(std::holds_alternative<std::optional<AccountRename>>(saved));
    EXPECT_EQ(
        onDb([](db::AppDatabase &d) { return db::CurrencyStore(d).currencies().size(); }), currencies + 1);
    const AccountSaveAnswer again = await(lists.saveAccount(
        {.name = QStringLiteral("New"), .groupId = live, .currencyCode = QStringLiteral("CHF")}));
    // The name alone is enough for the refusal: this save has the same name and group but gives no
    // bank.
    EXPECT_EQ(std::get<AccountSaveRefusal>(again), AccountSaveRefusal::nameExists);
}

TEST_F(AccountListsOnDocument, AChangeBeforeTheFirstReadWinsOverIt)
{
    onDb([](db::AppDatabase &d) {
        d.setSetting(kAccountsViewSetting, QStringLiteral(R"({"hideZero":true})"));
    });
    AccountsViewPrefsController controller(open);
    controller.setShowClosed(true); // before the read comes back
    // An empty job queued behind the controller's read, followed by a turn of the event loop,
    // gives the stored row time to arrive and do its damage if it could.
    await(database.run([](db::AppDatabase &) {}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.prefs().value().showClosed);
    // The stored hideZero is not merged in: the change was made on the defaults, and the late row
    // is dropped as a whole.
    EXPECT_FALSE(controller.prefs().value().hideZero);
    // The save runs in the background, so the stored text is polled until it equals what the
    // controller shows. The second controller below relies on this row.
    ASSERT_TRUE(spinUntil([&] {
        return onDb([](db::AppDatabase &d) { return d.getSetting(kAccountsViewSetting); })
            == controller.prefs().value().toJson();
    }));

    // Without a change the stored row is read.
    AccountsViewPrefsController reader(open);
    ASSERT_TRUE(spinUntil([&] { return reader.prefs().value().showClosed; }));
}

// ---- the patched ledger --------------------------------------------------------

class PatchedLedger : public AccountListsOnDocument {
protected:
    // Ids of the three accounts and three transactions the constructor writes, for tests to change
    // later.
    struct Ids {
        std::int64_t a = 0, b = 0, c = 0, withdrawal = 0, transfer = 0, split = 0;
    };

    PatchedLedger()
    {
        ids = onDb([](db::AppDatabase &d) {
            Ids out;
            db::AccountStore accounts(d);
            // The starting balances come to A 100 - 30 - 20 = 50, B 25 - 50 = -25 and C 10 + 20 =
            // 30. The transfer's two amounts differ, so a sum that used the wrong side would show.
            out.a = accounts.addAccount(Decimal(100), QStringLiteral("A"));
            out.b = accounts.addAccount(Decimal(0), QStringLiteral("B"));
            out.c = accounts.addAccount(Decimal(10), QStringLiteral("C"));
            db::TransactionStore t(d);
            out.withdrawal = t.addTransaction({.accountId = out.a,
                .date = QDate(2026, 1, 2),
                .type = TransactionType::withdrawal,
                .amount = Decimal(30),
                .state = TransactionState::imported});
            out.transfer = t.addTransaction({.accountId = out.a,
                .date = QDate(2026, 1, 3),
                .type = TransactionType::transfer,
                .amount = Decimal(-20),
                .transferAccountId = out.b,
                .transferAmount = Decimal(25)});
            out.split = t.addTransaction({.accountId = out.b,
                .date = QDate(2026, 1, 4),
                .type = TransactionType::withdrawal,
                .amount = Decimal(50)});
            // The first line sends 20 of the split on to C and the second is an ordinary line; the
            // full 50 leaves B either way.
            t.replaceSplits(
                out.split, {{.transferAccountId = out.c, .amount = Decimal(20)}, {.amount = Decimal(30)}});
            return out;
        });
        // The watch reads through the shared reader, which keeps its sums between calls and
        // patches them from the pending changes. The lambda holds its own shared_ptr, so the
        // reader lives as long as the watch may call it.
        watch = database.watchChanges<AccountsLedger>(
            LedgerReader::tables(),
            [r = reader](
                db::AppDatabase &d, const db::PendingChanges &pending) { return r->read(d, pending); },
            [this](AsyncValue<AccountsLedger> v) {
                // Only values with data count as deliveries; loading and failed states leave
                // latest as it was.
                if (const AccountsLedger *ledger = v.dataOrNull())
                    latest = *ledger, ++deliveries;
            });
        // Waits for the first whole read, so that the next write has sums to patch and a later
        // delivery can only come from that write.
        EXPECT_TRUE(spinUntil([&] { return deliveries == 1; }));
    }

    // Writes in one transaction, waits for the watch, and compares it with a whole read.
    void expectAfter(const std::function<void(db::AppDatabase &)> &write, bool patched = true)
    {
        const int before = deliveries;
        // The counter is read in a database job because that is where the reader changes it.
        const int patches = onDb([r = reader](db::AppDatabase &) { return r->patches(); });
        // One transaction makes the writes arrive as one set of changes, so the patch count can
        // rise by exactly one.
        onDb([write](db::AppDatabase &d) { d.transaction([&] { write(d); }); });
        ASSERT_TRUE(spinUntil([&] { return deliveries > before; }));
        // Read with the same base currency and number marks as the fixture's reader, otherwise the
        // two ledgers would differ for that reason alone.
        const AccountsLedger whole
            = onDb([](db::AppDatabase &d) { return readAccountsLedger(d, std::nullopt, {}); });
        EXPECT_EQ(latest, whole);
        // Equal ledgers do not show how they were made, so the counter tells a patch from a whole
        // read; pass false where a whole read is expected.
        EXPECT_EQ(
            onDb([r = reader](db::AppDatabase &) { return r->patches(); }), patches + (patched ? 1 : 0));
    }

    Ids ids;
    std::shared_ptr<LedgerReader> reader = std::make_shared<LedgerReader>(std::nullopt, NumberMarks {});
    // As a member of the derived class it is destroyed before the database and thread of the base
    // class, which it uses.
    std::unique_ptr<Subscription> watch;
    AccountsLedger latest;
    int deliveries = 0;
};

TEST_F(PatchedLedger, EachWriteOfSomeTransactionsGivesWhatAWholeReadGives)
{
    const Ids i = ids;
    EXPECT_EQ(latest.balances.value(i.a), Decimal(50));
    EXPECT_EQ(latest.balances.value(i.b), Decimal(-25));
    EXPECT_EQ(latest.balances.value(i.c), Decimal(30));
    // A new row, then its amount and its account changed.
    std::int64_t added = 0;
    expectAfter([&](db::AppDatabase &d) {
        added = db::TransactionStore(d).addTransaction({.accountId = i.a,
            .date = QDate(2026, 2, 1),
            .type = TransactionType::deposit,
            .amount = Decimal(7)});
    });
    // 50 + 7.
    EXPECT_EQ(latest.balances.value(i.a), Decimal(57));
    expectAfter([&](db::AppDatabase &d) {
        db::TransactionStore(d).updateTransaction(added,
            {.accountId = i.c,
                .date = QDate(2026, 2, 1),
                .type = TransactionType::deposit,
                .amount = Decimal(9)});
    });
    // Moving the deposit must take 7 out of A and put the new 9 into C: A returns to 50 and C goes
    // from 30 to 39.
    EXPECT_EQ(latest.balances.value(i.a), Decimal(50));
    EXPECT_EQ(latest.balances.value(i.c), Decimal(39));
    // The transfer's target and amount, and the imported mark taken off.
    expectAfter([&](db::AppDatabase &d) {
        db::TransactionStore store(d);
        // The transfer now takes 5 from A instead of 20 and gives 6 to C instead of 25 to B, so
        // all three balances change: A 65, B -50, C 45.
        store.updateTransaction(i.transfer,
            {.accountId = i.a,
                .date = QDate(2026, 1, 3),
                .type = TransactionType::transfer,
                .amount = Decimal(-5),
                .transferAccountId = i.c,
                .transferAmount = Decimal(6)});
        store.setTransactionState(i.withdrawal, TransactionState::cleared);
    });
    // The withdrawal was the only imported row of A, so clearing it brings the count from 1 to 0.
    EXPECT_EQ(latest.importedCounts.value(i.a), 0);
    // The split's lines replaced: the transfer line moves from C to A.
    expectAfter([&](db::AppDatabase &d) {
        // C loses the 20 it had from the split and A gains 40, giving A 105 and C 25. B stays at
        // -50 because the split's own amount has not changed.
        db::TransactionStore(d).replaceSplits(
            i.split, {{.transferAccountId = i.a, .amount = Decimal(40)}, {.amount = Decimal(10)}});
    });
    // To the trash and back, then out for good with its lines.
    for (const std::int64_t id : {i.transfer, i.split}) {
        // Each delete and each restore is a write of its own and must be patched. Deleting the
        // split, for example, takes 40 from A through its line and gives 50 back to B, and
        // restoring it reverses both.
        expectAfter([&](db::AppDatabase &d) { db::TransactionStore(d).deleteTransaction(id); });
        expectAfter([&](db::AppDatabase &d) { db::TransactionStore(d).restoreTransaction(id); });
    }
    expectAfter([&](db::AppDatabase &d) { db::PurgeSteps(d).purgeTransactionRow(i.split); });
    // The purged split's line into A went with it.
    EXPECT_EQ(latest.balances.value(i.a), Decimal(65));
    EXPECT_EQ(latest.balances.value(i.b), Decimal(0));
    // A renamed account and a new one: the sums stand, the accounts are read again.
    expectAfter([&](db::AppDatabase &d) {
        // The new account and the change of the withdrawal from 30 to 1 fall in the same
        // transaction, so accounts and sums must both be right after one patch.
        db::AccountStore accounts(d);
        (void)accounts.addAccount(Decimal(3), QStringLiteral("D"));
        db::TransactionStore(d).updateTransaction(i.withdrawal,
            {.accountId = i.a,
                .date = QDate(2026, 1, 2),
                .type = TransactionType::withdrawal,
                .amount = Decimal(1)});
    });
}

// An investment account's balance counts its open holding at the newest
// price (at cost without one), follows a price upsert on a patch, and drops
// it when the document turns the value off.
TEST_F(PatchedLedger, HoldingsCountInTheirAccountsBalance)
{
    const Ids i = ids;
    std::int64_t security = 0;
    expectAfter([&](db::AppDatabase &d) {
        db::InvestmentStore store(d);
        db::InvestmentsCompanion values;
        values.symbol = QStringLiteral("XYZ");
        security = store.addInvestment(values);
        // The cash side of the purchase, 10 units at 5, is an ordinary withdrawal; the trade below
        // refers to it by id.
        const std::int64_t cash = db::TransactionStore(d).addTransaction({.accountId = i.a,
            .date = QDate(2026, 2, 1),
            .type = TransactionType::withdrawal,
            .amount = Decimal(50)});
        db::InvestmentTransactionsCompanion trade;
        trade.investmentId = security;
        trade.accountId = i.a;
        trade.date = QDate(2026, 2, 1);
        trade.type = code(InvestmentTransactionType::buy);
        trade.count = Decimal(10);
        trade.price = Decimal(5);
        // Two levels of optional: the outer one says the column is given at all, the inner one
        // holds a value that may be null.
        trade.linkedTransactionId = std::optional<std::optional<std::int64_t>>(cash);
        store.addInvestmentTransactionRaw(trade);
    });
    // Cash of 50 - 50 = 0 plus a holding of 10 at its cost of 5 gives 50, so the purchase leaves
    // the balance as it was.
    EXPECT_EQ(latest.balances.value(i.a), Decimal(50));
    EXPECT_EQ(latest.cashBalances.value(i.a), Decimal(0));
    const auto lotRuns = [&] { return onDb([r = reader](db::AppDatabase &) { return r->lotRuns(); }); };
    // Taken before the price changes, to show later that the lots were not worked out again.
    const int lots = lotRuns();

    // A price re-values the kept lots; so does an edit that is no trade's cash.
    expectAfter([&](db::AppDatabase &d) {
        db::InvestmentPricesCompanion price;
        price.investmentId = security;
        price.date = QDate(2026, 2, 3);
        price.price = Decimal(7);
        db::InvestmentStore(d).upsertInvestmentPrice(price);
    });
    // 10 units at the new price of 7, with cash still at 0.
    EXPECT_EQ(latest.balances.value(i.a), Decimal(70));
    expectAfter([&](db::AppDatabase &d) {
        db::TransactionStore(d).updateTransaction(i.withdrawal,
            {.accountId = i.a, .date = QDate(2026, 1, 2), .type = TransactionType::withdrawal, .amount = Decimal(31)});
    });
    EXPECT_EQ(lotRuns(), lots);
    // A second buy works the lots out again.
    expectAfter([&](db::AppDatabase &d) {
        db::InvestmentTransactionsCompanion trade;
        trade.investmentId = security;
        trade.accountId = i.a;
        trade.date = QDate(2026, 2, 2);
        trade.type = code(InvestmentTransactionType::buy);
        trade.count = Decimal(1);
        trade.price = Decimal(6);
        db::InvestmentStore(d).addInvestmentTransactionRaw(trade);
    });
    // The trade is written without linked cash, so it adds a unit to the holding but takes no
    // money from the account.
    EXPECT_EQ(lotRuns(), lots + 1);
    // The four amounts taken from 100 are the edited withdrawal, the transfer, the purchase and
    // nothing for the second buy; 77 is 11 units at 7, not at the 6 just paid. The result is 76.
    EXPECT_EQ(latest.balances.value(i.a), Decimal(100 - 31 - 20 - 50 + 77));

    expectAfter([](db::AppDatabase &d) { d.setSetting(kAddInvestmentValueSetting, QStringLiteral("no")); });
    EXPECT_EQ(latest.balances.value(i.a), Decimal(76)); // only "false" turns it off
    expectAfter(
        [](db::AppDatabase &d) { d.setSetting(kAddInvestmentValueSetting, QStringLiteral("false")); });
    // Only the cash is left: 76 - 77 = -1. With no holdings counted there is no separate cash
    // balance to list either.
    EXPECT_EQ(latest.balances.value(i.a), Decimal(-1));
    EXPECT_FALSE(latest.cashBalances.contains(i.a));
}

// Amounts are summed exactly whatever their form: plain decimals of up to
// eight places, finer ones and very large ones alike, on a read and a patch.
TEST_F(PatchedLedger, SumsStayExactForEveryFormOfAmount)
{
    const Ids i = ids;
    // Three times 0.1 is not exactly 0.3 in binary floating point. The next amount has nine
    // decimal places, one more than the plain form allows, then come a very large one and one that
    // uses all eight places.
    const char *amounts[] = {"0.1", "0.1", "0.1", "0.000000001", "12345678901.25", "99999999.99999999"};
    std::int64_t last = 0;
    expectAfter([&](db::AppDatabase &d) {
        for (const char *a : amounts)
            last = db::TransactionStore(d).addTransaction({.accountId = i.c,
                .date = QDate(2026, 3, 1),
                .type = TransactionType::deposit,
                .amount = Decimal::parse(std::string_view(a))});
    });
    // The 30 already in C is included: 30 + 0.3 + 0.000000001 + 12345678901.25 +
    // 99999999.99999999.
    EXPECT_EQ(latest.balances.value(i.c), Decimal::parse(std::string_view("12445678931.549999991")));
    // last holds the id of the final amount, 99999999.99999999, which turns into a withdrawal of
    // 0.00000001. The patch must take out exactly what was added before, down to the last digit.
    expectAfter([&](db::AppDatabase &d) {
        db::TransactionStore(d).updateTransaction(last,
            {.accountId = i.c,
                .date = QDate(2026, 3, 1),
                .type = TransactionType::withdrawal,
                .amount = Decimal::parse(std::string_view("0.00000001"))});
    });
    EXPECT_EQ(latest.balances.value(i.c), Decimal::parse(std::string_view("12345678931.549999991")));
}

TEST_F(PatchedLedger, TooManyRowsAreReadWhole)
{
    const Ids i = ids;
    expectAfter(
        [&](db::AppDatabase &d) {
            db::TransactionStore store(d);
            // Six hundred rows in a single transaction are more than the reader patches, so it
            // falls back to a whole read, and the false below expects the patch count to stand
            // still.
            for (int n = 0; n < 600; ++n)
                (void)store.addTransaction({.accountId = i.c,
                    .date = QDate(2026, 3, 1),
                    .type = TransactionType::deposit,
                    .amount = Decimal(1)});
        },
        false);
    // The 30 from the start plus 600 deposits of 1.
    EXPECT_EQ(latest.balances.value(i.c), Decimal(630));
    // After the whole read a small write is patched again, so the fallback has left the reader
    // with sums it can build on.
    expectAfter([&](db::AppDatabase &d) { db::TransactionStore(d).deleteTransaction(i.withdrawal); });
}

} // namespace
} // namespace tl
