/*
 * Tests the home page's state: the card layout as text and on an open document, the figures worked
 * out from one HomeInputs value, and the worker that computes them off the asking thread. Small
 * builders make accounts, transactions, split lines and schedules, and a test then sets just the
 * fields it is about. Many of the figures tests compute the same answer in two ways and compare:
 * with a memo and afresh, from changed rows and from all, from parts and from the whole, from the
 * recent feed and the full one. Results that arrive later are awaited with spinUntil.
 */
#include "tl_state/home_dashboard.h"

#include "state_fakes.h"

#include "tl_document/document_database_calls.h"
#include "tl_state/report_feed.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/spin_until.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tl::home {
namespace {

using reports::ReportSplit;
using reports::ReportTransaction;
using test_support::spinUntil;

QList<HomeCard> cards(std::initializer_list<HomeCard> list)
{
    return QList<HomeCard>(list);
}

// ---- the stored layout ------------------------------------------------------

TEST(HomeLayoutText, ReadsWhatItCanAndCompletesTheRest)
{
    using C = HomeCard;
    // Only two cards are given an order. Each of the others goes behind the card before it in the
    // default order, so accounts follows summary, cashFlow follows accounts, and forecast ends the
    // list because upcoming has already been placed in front.
    const HomeLayout partial = HomeLayout::fromJson(
        QStringLiteral(R"({"order":["upcoming","summary"],"hidden":["goals","budget"]})"));
    EXPECT_EQ(partial.order,
        cards({C::upcoming, C::summary, C::accounts, C::cashFlow, C::recent, C::netWorthTrend, C::goals,
            C::budgetGoals, C::forecast}));
    // "budget" names no card and is dropped, while the known name beside it is kept.
    EXPECT_EQ(partial.hidden, cards({C::goals}));

    // The repeat is dropped; summary goes in front, the rest after their earlier cards.
    EXPECT_TRUE(HomeLayout::fromJson(QStringLiteral(R"({"order":["cashFlow","cashFlow"]})")).isDefault());
    // Texts of the wrong shape all give the default layout: an array, text that does not parse,
    // members of the wrong type, and a name in the wrong case, as card names are matched exactly.
    for (const QString &text : {QStringLiteral("[\"summary\"]"), QStringLiteral("not json"), QString(),
             QStringLiteral(R"({"order":"summary","hidden":7})"),
             QStringLiteral(R"({"order":[1,null,"Summary"]})")})
        EXPECT_TRUE(HomeLayout::fromJson(text).isDefault()) << text.toStdString();
    // The answer for a document whose layout setting was never stored.
    EXPECT_TRUE(HomeLayout::fromJson(std::nullopt).isDefault());
}

TEST(HomeLayoutText, WritesOrderThenHiddenInDeclarationOrder)
{
    EXPECT_EQ(HomeLayout().toJson(),
        QStringLiteral(
            R"({"order":["summary","accounts","cashFlow","recent","netWorthTrend","goals","budgetGoals",)"
            R"("forecast","upcoming"],"hidden":[]})"));
    // Hidden in the order upcoming, summary, but written as summary, upcoming: the text does not
    // depend on the order of the user's clicks, so equal layouts give equal texts.
    const HomeLayout hidden
        = HomeLayout().withHidden(HomeCard::upcoming, true).withHidden(HomeCard::summary, true);
    EXPECT_TRUE(hidden.toJson().endsWith(QStringLiteral(R"("hidden":["summary","upcoming"]})")));
    EXPECT_EQ(HomeLayout::fromJson(hidden.toJson()), hidden);
    // Nine cards less the two hidden ones.
    EXPECT_EQ(hidden.visible().size(), 7);
    EXPECT_FALSE(hidden.isDefault());
}

// Two documents in one temporary directory, and the cell that says which of them is open. Members
// are built in the order declared and destroyed in reverse: the directory must come first, since
// both paths are made from it and it has to outlive the databases in it.
class HomeLayoutOnDocument : public ::testing::Test {
protected:
    HomeLayoutOnDocument()
        : database(dir.filePath(QStringLiteral("a.tldb")))
        , other(dir.filePath(QStringLiteral("b.tldb")))
        , open(&database)
    {
    }
    // Reads the setting from the database itself and not through the controller, so an empty
    // result means that nothing was written.
    std::optional<QString> stored(test_support::FakeDocumentDatabase &d)
    {
        return d.db().getSetting(kHomeLayoutSetting);
    }

    QTemporaryDir dir;
    test_support::FakeDocumentDatabase database;
    test_support::FakeDocumentDatabase other;
    SettableCell<DocumentDatabase *> open;
};

TEST_F(HomeLayoutOnDocument, ChangesShowAtOnceAndAreStored)
{
    HomeLayoutController controller(open);
    controller.move(HomeCard::summary, -1); // already first: nothing is written
    // Handles whatever is queued on this thread before the check that nothing was stored.
    QCoreApplication::processEvents();
    EXPECT_FALSE(stored(database).has_value());

    controller.move(HomeCard::summary, 1);
    // The layout holds the change as soon as move returns. The write ends later, which is why the
    // stored text is waited for and the layout is not.
    EXPECT_EQ(controller.layout().value().order.mid(0, 2), cards({HomeCard::accounts, HomeCard::summary}));
    ASSERT_TRUE(spinUntil([&] { return stored(database) == controller.layout().value().toJson(); }));
    // Takes the card at place 1, summary, back to place 0, which undoes the move above and gives
    // the default order again.
    controller.reorder(1, 0);
    EXPECT_TRUE(controller.layout().value().isDefault());
    controller.setVisible(HomeCard::goals, false);
    EXPECT_TRUE(controller.layout().value().isHidden(HomeCard::goals));
    controller.reset();
    EXPECT_TRUE(controller.layout().value().isDefault());
}

TEST_F(HomeLayoutOnDocument, AnotherDocumentShowsTheDefaultThenItsOwn)
{
    // Written straight to the second database before it is opened, so the controller can only
    // learn of it by reading that document.
    other.db().setSetting(kHomeLayoutSetting, QStringLiteral(R"({"order":["upcoming","summary"]})"));
    HomeLayoutController controller(open);
    controller.setVisible(HomeCard::recent, false);
    open.set(&other);
    // The change made on the first document does not hold back the second's read.
    ASSERT_TRUE(spinUntil([&] { return controller.layout().value().order.first() == HomeCard::upcoming; }));
    // recent was hidden on the first document alone; the layout must be replaced on a switch, not
    // merged with the one shown before.
    EXPECT_FALSE(controller.layout().value().isHidden(HomeCard::recent));
    // The first document kept its own.
    EXPECT_TRUE(HomeLayout::fromJson(stored(database)).isHidden(HomeCard::recent));
}

TEST_F(HomeLayoutOnDocument, AFailedWriteIsReportedAndTheChangeStays)
{
    HomeLayoutController controller(open);
    int reported = 0;
    // Set before the change, so the handler is in place when the write fails.
    controller.setWriteFailed([&](std::exception_ptr) { ++reported; });
    database.failRuns = true;
    controller.setVisible(HomeCard::summary, false);
    ASSERT_TRUE(spinUntil([&] { return reported == 1; }));
    // The failed write is not rolled back on the page: the card stays hidden although the database
    // did not take it.
    EXPECT_TRUE(controller.layout().value().isHidden(HomeCard::summary));
}

// ---- the figures --------------------------------------------------------------

LedgerAccount account(std::int64_t id, std::optional<std::int64_t> currency = std::nullopt)
{
    // Without a currency argument the account has none, and tests that are not about conversion
    // leave it so.
    return {.id = id, .name = QStringLiteral("A%1").arg(id), .currencyId = currency};
}

// `type` is the stored code, so a test can store one no type has.
ReportTransaction tx(std::int64_t id, std::int64_t accountId, QDate date, int type, int amount,
    std::optional<std::int64_t> transferTo = std::nullopt)
{
    // No category is set here; a test that needs one assigns categoryId afterwards.
    return {.id = id,
        .accountId = accountId,
        .date = date,
        .type = type,
        .amount = Decimal(amount),
        .transferAccountId = transferTo};
}

ReportTransaction tx(std::int64_t id, std::int64_t accountId, QDate date, TransactionType type, int amount,
    std::optional<std::int64_t> transferTo = std::nullopt)
{
    return tx(id, accountId, date, code(type), amount, transferTo);
}

// A split line in category 4, or a transfer line when it has transferTo.
ReportSplit line(std::int64_t id, std::int64_t transaction, int amount,
    std::optional<std::int64_t> transferTo = std::nullopt)
{
    return {.id = id,
        .transactionId = transaction,
        .categoryId = transferTo ? std::nullopt : std::optional<std::int64_t>(4),
        .transferAccountId = transferTo,
        .amount = Decimal(amount)};
}

// Fills in the clock, the accounts and the transactions alone. Rates, holdings, budgets, split
// lines and the net worth total keep their defaults until a test sets them, so a figure that needs
// one of these must have it assigned after this call.
HomeInputs inputs(QDate today, QList<LedgerAccount> accounts, QList<ReportTransaction> transactions = {})
{
    HomeInputs in;
    in.now = QDateTime(today, QTime(10, 0));
    in.ledger.accounts = std::move(accounts);
    in.feed.transactions = std::move(transactions);
    return in;
}

TEST(HomeFigures, NoAccountsIsTheWelcomeStateWhateverTheTransactions)
{
    // The deposit is on account 9, which the ledger does not list: the empty account list decides,
    // not the feed.
    const HomeFigures f = homeFigures(
        inputs(QDate(2027, 3, 15), {}, {tx(1, 9, QDate(2027, 3, 1), TransactionType::deposit, 10)}));
    EXPECT_TRUE(f.noAccounts);
}

TEST(HomeFigures, ScopesTransfersFromOutsideAndSignsThem)
{
    const QDate day(2027, 3, 10);
    // The portfolio is the list of ledger accounts, here account 1 alone. A transfer is stored
    // once, on the account it leaves and with a negative amount, so a row of account 7 can still
    // belong to the portfolio through its transferAccountId.
    const HomeFigures f = homeFigures(inputs(QDate(2027, 3, 15), {account(1)},
        {tx(1, 7, day, TransactionType::transfer, -50, 1), // into the portfolio from outside
            tx(2, 1, day, TransactionType::transfer, -20, 7), // out of it
            tx(3, 7, day, TransactionType::withdrawal, 5, 8), // between two outside accounts
            tx(4, 1, day.addDays(1), TransactionType::deposit, 30), tx(5, 1, day, 9, 1)}));
    // Five rows less the one between accounts 7 and 8, which touches account 1 on neither side.
    ASSERT_EQ(f.recent.size(), 3 + 1);
    // Newest first, equal days by the higher id.
    EXPECT_EQ(f.recent[0].transaction.id, 4);
    EXPECT_EQ(f.recent[1].transaction.id, 5);
    EXPECT_EQ(f.recent[1].kind, TransactionType::withdrawal); // an unknown code
    EXPECT_EQ(f.recent[2].transaction.id, 2);
    // Account 1 is the source of this transfer, so it goes out; in the next one it is the target,
    // so the same kind of row counts as incoming.
    EXPECT_FALSE(f.recent[2].incoming);
    EXPECT_EQ(f.recent[3].transaction.id, 1);
    EXPECT_TRUE(f.recent[3].incoming);
    EXPECT_TRUE(f.recent[0].incoming);
}

TEST(HomeFigures, TheYearRunsFromTheDayAfterAYearAgo)
{
    struct Case {
        QDate today;
        int points;
        QString first;
    };
    // On 15 March 2027 the year starts on 16 March 2026, so March appears at both ends and there
    // are 13 months. On 31 January 2027 it starts on 1 February 2026, which leaves January 2026
    // out and gives 12.
    for (const Case &c : {Case {QDate(2027, 3, 15), 13, QStringLiteral("2026-03")},
             Case {QDate(2027, 1, 31), 12, QStringLiteral("2026-02")}}) {
        HomeInputs in = inputs(c.today, {account(1)}, {tx(1, 1, c.today, TransactionType::deposit, 100)});
        in.ledger.summary.total = Decimal(400);
        const HomeFigures f = homeFigures(in);
        ASSERT_EQ(f.cashflow.size(), c.points) << c.today.toString().toStdString();
        EXPECT_EQ(f.cashflow.first().label, c.first);
        EXPECT_EQ(f.cashflow.first().label.mid(5), c.first.mid(5));
        // The trend ends at today's net worth, one month's flow above where it began.
        ASSERT_EQ(f.trend.size(), c.points);
        EXPECT_EQ(f.trend.last().running, Decimal(400));
        // 400 today less the 100 deposited today: the earlier months are reached by taking later
        // flows off the current net worth.
        EXPECT_EQ(f.trend.first().running, Decimal(300));
        EXPECT_EQ(f.thisMonth.income, Decimal(100));
    }
}

TEST(HomeFigures, EachPastMonthOfTheTrendHoldsWhatItsTradesHeldThenAtThatDaysPrice)
{
    // A brokerage of 5,000 buys 10 shares at 100 on 10 January; the share
    // is at 110 at January's end, 120 at February's and 150 today.
    HomeInputs in = inputs(
        QDate(2027, 3, 15), {account(1)}, {tx(1, 1, QDate(2027, 1, 10), TransactionType::withdrawal, 1000)});
    // 4,000 in cash plus 10 shares at today's 150 make the balance of 5,500. The cash balance is
    // given apart so that the shares' value can be worked out again for each past month.
    in.ledger.balances.insert(1, Decimal(5500));
    in.ledger.cashBalances.insert(1, Decimal(4000));
    in.ledger.summary.total = Decimal(5500);
    in.holdings.investments = {{.id = 5, .symbol = QStringLiteral("NWGE")}};
    in.holdings.trades = {{.id = 9,
        .investmentId = 5,
        .accountId = 1,
        .date = QDate(2027, 1, 10),
        .typeCode = code(InvestmentTransactionType::buy),
        .count = Decimal(10),
        .price = Decimal(100)}};
    // Ties trade 9 to the 1,000 it cost, 10 shares at 100, the same sum that the withdrawal of
    // that day took from the account.
    in.holdings.cashByTrade.insert(9, Decimal(1000));
    const auto price = [](QDate day, int value) {
        return PriceInfo {.investmentId = 5, .date = day, .price = Decimal(value)};
    };
    // Newest first. Not every month has a price on its last day: February ends on the price of the
    // 27th. The price of December stands before the buy and must give no value to shares not yet
    // held.
    in.holdings.prices = {price(QDate(2027, 3, 14), 150), price(QDate(2027, 2, 27), 120),
        price(QDate(2027, 1, 31), 110), price(QDate(2026, 12, 1), 90)};
    const HomeFigures f = homeFigures(in);
    // March 2026 to March 2027. Places 0 to 9 end with December, before the buy, so the loop stops
    // three short; 10 is January, 11 February and 12 today.
    ASSERT_EQ(f.trend.size(), 13);
    // Before the buy: the cash alone, not today's portfolio on top of it.
    for (qsizetype i = 0; i + 3 < f.trend.size(); ++i)
        EXPECT_EQ(f.trend[i].running, Decimal(5000)) << f.trend[i].label.toStdString();
    // Cash after the buy plus 10 shares at the month's own price: 110 in January, and 120 in
    // February on the next line.
    EXPECT_EQ(f.trend[10].running, Decimal(4000 + 1100));
    EXPECT_EQ(f.trend[11].running, Decimal(4000 + 1200));
    EXPECT_EQ(f.trend.last().running, Decimal(5500));
}

TEST(HomeFigures, NoNetWorthFigureGivesNoTrend)
{
    HomeInputs in = inputs(QDate(2027, 3, 15), {account(1, 1), account(2, 2)});
    in.ledger.summary.total = std::nullopt; // several currencies, no base
    // The trend ends at the net worth total, so without a total there is no point to end it at,
    // and the list stays empty rather than starting from zero.
    EXPECT_TRUE(homeFigures(in).trend.isEmpty());
}

TEST(HomeFigures, FallbackCodesAreThoseConvertedWithoutARate)
{
    // Three currencies and no rates. Account 1 is in the base currency and needs none, so just the
    // rows of accounts 2 and 3 are converted without a rate.
    HomeInputs in = inputs(QDate(2027, 3, 15), {account(1, 1), account(2, 2), account(3, 3)},
        {tx(1, 2, QDate(2027, 3, 2), TransactionType::withdrawal, 10),
            tx(2, 3, QDate(2027, 3, 2), TransactionType::withdrawal, 10)});
    in.baseCurrencyId = 1;
    in.ledger.currencies.insert(1, {.id = 1, .code = QStringLiteral("USD")});
    in.ledger.currencies.insert(2, {.id = 2, .code = QStringLiteral("EUR")});
    // Currency 3 is not in the list: it adds no code.
    const HomeFigures f = homeFigures(in);
    EXPECT_EQ(f.fallbackCodes, QStringList {QStringLiteral("EUR")});
    // Amounts without a rate are not dropped but counted one to one, 10 and 10, also for the
    // currency that has no code to report.
    EXPECT_EQ(f.thisMonth.expense, Decimal(20));
}

// What a page shows of the figures, to tell a memo's answer from a fresh one.
void expectSameFigures(const HomeFigures &a, const HomeFigures &b, const char *step)
{
    // The step goes into each message because a failure is reported at these lines and not at the
    // caller's. Tests that compare through this function see a difference only in the fields
    // listed here, so a new figure has to be added to be covered by them.
    EXPECT_EQ(a.thisMonth, b.thisMonth) << step;
    EXPECT_EQ(a.cashflow, b.cashflow) << step;
    EXPECT_EQ(a.trend, b.trend) << step;
    EXPECT_EQ(a.recent, b.recent) << step;
    EXPECT_EQ(a.fallbackCodes, b.fallbackCodes) << step;
    EXPECT_EQ(a.currentNetWorth, b.currentNetWorth) << step;
    EXPECT_EQ(a.budgetRows, b.budgetRows) << step;
}

TEST(HomeFigures, AMemoGivesWhatAFreshPassGivesAsTheInputsChange)
{
    const QDate today(2027, 3, 15);
    HomeInputs in = inputs(today, {account(1, 1), account(2, 2)},
        {tx(1, 1, QDate(2027, 3, 2), TransactionType::withdrawal, 10),
            tx(2, 2, QDate(2027, 3, 3), TransactionType::withdrawal, 40),
            tx(3, 1, QDate(2027, 1, 9), TransactionType::deposit, 70)});
    in.baseCurrencyId = 1;
    in.ledger.currencies.insert(1, {.id = 1, .code = QStringLiteral("USD")});
    in.ledger.currencies.insert(2, {.id = 2, .code = QStringLiteral("EUR")});
    in.ledger.summary.total = Decimal(1000);
    in.budgets = BudgetInputs {
        .categories = {{.id = 4, .name = QStringLiteral("Food"), .budgetLimit = Decimal(-100)}},
        .accountIds = {1, 2}};
    // One memo lives through the whole test. Each check therefore starts from what the steps
    // before it left behind, and a stale part may show up several steps after the change that
    // caused it.
    HomeFiguresMemo memo;
    // The right answer is never written down: it is the result of the same call without a memo.
    // Both calls read the inputs as they stand at that moment, since they are captured by
    // reference.
    const auto check
        = [&](const char *step) { expectSameFigures(homeFigures(in, &memo), homeFigures(in), step); };
    check("first");
    in.ledger.summary.total = Decimal(990); // the ledger's balances alone
    check("balances");
    // Holdings the past months value at their own trades and prices.
    in.ledger.balances.insert(1, Decimal(600));
    in.ledger.cashBalances.insert(1, Decimal(400));
    in.holdings.investments = {{.id = 5, .symbol = QStringLiteral("NWGE")}};
    const auto trade = [](std::int64_t id, QDate day, InvestmentTransactionType type, int count) {
        return TradeInfo {.id = id,
            .investmentId = 5,
            .accountId = 1,
            .date = day,
            .typeCode = code(type),
            .count = Decimal(count),
            .price = Decimal(20)};
    };
    in.holdings.trades = {trade(9, QDate(2026, 11, 10), InvestmentTransactionType::buy, 10)};
    in.holdings.prices = {{.investmentId = 5, .date = QDate(2027, 1, 1), .price = Decimal(22)}};
    check("holdings");
    // 4 of the 10 shares go on 5 January, so the months up to December still hold 10 and the later
    // ones 6.
    in.holdings.trades.append(trade(10, QDate(2027, 1, 5), InvestmentTransactionType::sell, 4));
    check("a sale");
    // Prices stand newest first in the inputs, so the new one goes in front, while the trades
    // above were appended oldest first.
    in.holdings.prices.prepend({.investmentId = 5, .date = QDate(2027, 2, 1), .price = Decimal(30)});
    check("a price");
    // Older rows of the year, then edits that share every chunk but the one they touch.
    for (int i = 0; i < 12; ++i)
        in.feed.transactions.append(tx(10 + i, 1 + i % 2, QDate(2026, 4 + i % 9, 5 + i),
            i % 3 ? TransactionType::withdrawal : TransactionType::deposit, 5 + i));
    // The twelve rows have ids 10 to 21 and dates from 5 April to 13 December 2026: inside the
    // year shown, older than the three first rows, and more than the recent list has room for.
    check("older rows");
    // Changes a copy of the row and puts it back at the same place, so the order of the feed stays
    // as it was. An id that is not in the feed changes nothing, and the check after it would then
    // pass without testing an edit.
    const auto edit = [&](std::int64_t id, const std::function<void(ReportTransaction &)> &change) {
        for (qsizetype i = 0; i < in.feed.transactions.size(); ++i)
            if (in.feed.transactions.at(i).id == id) {
                ReportTransaction t = in.feed.transactions.at(i);
                change(t);
                in.feed.transactions.replace(i, t);
            }
    };
    // Row 12 is dated 7 June 2026: it counts in the year, but newer rows keep it out of the recent
    // list.
    edit(12, [](ReportTransaction &t) { t.amount = Decimal(333); });
    check("an older amount");
    edit(13, [](ReportTransaction &t) { t.date = QDate(2027, 3, 14); }); // now the newest
    check("an older row moved to this month");
    // The ledger has no account 9 and the row is no transfer, so it must leave every figure it was
    // part of.
    edit(14, [](ReportTransaction &t) { t.accountId = 9; }); // out of the scope
    check("a row moved out of scope");
    in.feed.transactions.append(tx(40, 2, QDate(2027, 3, 1), TransactionType::withdrawal, 7));
    check("a new row");
    // Its place in the recent list has to be filled by a row that was not in the list before,
    // which a memo holding nothing but the newest rows could not supply.
    edit(13, [](ReportTransaction &t) { t.date = QDate(2025, 1, 1); }); // out of the newest and the year
    check("a newest row moved out");
    edit(1, [](ReportTransaction &t) { t.amount = Decimal(11); }); // among the newest
    check("a newest amount");
    edit(1, [](ReportTransaction &t) { t.date = QDate(2025, 2, 1); });
    check("another newest row moved out");
    // A feed read again: the same rows in lists of their own, one amount changed.
    QList<ReportTransaction> rows = in.feed.transactions.toList();
    rows[0].amount = Decimal(25);
    rows[0].categoryId = 4;
    in.feed.transactions = rows;
    check("edited row");
    // From here on the steps change no row, yet they change what rows count for: the rate alters
    // the worth of everything on account 2, so unchanged rows are no reason to keep old sums.
    in.rates = {{.fromCurrencyId = 2, .toCurrencyId = 1, .rate = Decimal(2), .date = QDate(2027, 3, 1)}};
    check("a rate");
    in.ledger.accounts[1].currencyId = 1;
    check("an account's currency");
    in.budgets->categories[0].budgetLimit = Decimal(-50);
    check("a budget");
    // Only the clock moves. This month becomes April, which has no rows here, and the year now
    // starts on 2 April 2026.
    in.now = QDateTime(QDate(2027, 4, 1), QTime(10, 0));
    check("the next month");
    // Takes account 2 out of the portfolio, and with it the rows that were in scope only through
    // that account.
    in.ledger.accounts.removeLast();
    check("an account gone");
}

// A split transaction counts by its lines, its transfer lines not at all,
// in the month and in the year, also after an edit the memo follows.
TEST(HomeFigures, SplitTransactionsCountByTheirLinesInBothWindows)
{
    const QDate today(2027, 3, 15);
    HomeInputs in = inputs(today, {account(1)},
        {tx(1, 1, QDate(2027, 3, 2), TransactionType::withdrawal, 100),
            tx(2, 1, QDate(2027, 1, 9), TransactionType::deposit, 70),
            tx(3, 1, QDate(2027, 6, 1), TransactionType::withdrawal, 30)});
    // Withdrawal 1 splits into 60 spent and 40 moved to account 9, deposit 2 into 50 earned and 20
    // moved. Row 3 is dated after today, so its line of 30 belongs to neither window.
    in.feed.splits = QList<ReportSplit> {
        line(1, 1, 60), line(2, 1, 40, 9), line(3, 2, 50), line(4, 2, 20, 9), line(5, 3, 30)};
    const auto yearNet = [](const HomeFigures &f) {
        Decimal net;
        for (const reports::CashflowPoint &p : f.cashflow)
            net += p.net;
        return net;
    };
    HomeFiguresMemo memo;
    const HomeFigures first = homeFigures(in, &memo);
    // 60 of the withdrawal's 100; the deposit is dated January and adds no income to this month.
    EXPECT_EQ(first.thisMonth.expense, Decimal(60));
    EXPECT_EQ(first.thisMonth.income, Decimal(0));
    EXPECT_EQ(yearNet(first), Decimal(50 - 60));

    // The deposit moved into the month: its lines follow it there.
    ReportTransaction moved = in.feed.transactions.at(1);
    moved.date = QDate(2027, 3, 5);
    in.feed.transactions.replace(1, moved);
    const HomeFigures edited = homeFigures(in, &memo);
    expectSameFigures(edited, homeFigures(in), "the deposit moved");
    EXPECT_EQ(edited.thisMonth.income, Decimal(50));
    // Same sum as before the edit, as the deposit was already within the year: just the month it
    // falls in has changed.
    EXPECT_EQ(yearNet(edited), Decimal(50 - 60));
}

// An edit the memo follows from its changed rows alone gives what a fresh
// pass gives, over transfers, two currencies, split lines (some of a
// trashed transaction), a row ahead of today and categories without a
// budget; what it cannot follow it leaves to a whole pass, its memo as it was.
TEST(HomeFigures, AFollowedEditGivesWhatAFreshPassGives)
{
    const QDate today(2027, 3, 15);
    // Accounts 1 and 2 form the portfolio and 7 is outside it. Row 6 lies beyond today and counts
    // in neither window until an edit brings it in.
    HomeInputs in = inputs(today, {account(1, 1), account(2, 2)},
        {tx(1, 1, QDate(2027, 3, 2), TransactionType::withdrawal, 100),
            tx(2, 2, QDate(2027, 3, 3), TransactionType::withdrawal, 40),
            tx(3, 1, QDate(2026, 11, 9), TransactionType::deposit, 70),
            tx(4, 1, QDate(2027, 3, 4), TransactionType::transfer, -30, 2),
            tx(5, 7, QDate(2027, 2, 6), TransactionType::transfer, -25, 1), // in from outside
            tx(6, 2, QDate(2027, 4, 20), TransactionType::withdrawal, 15), // ahead of today
            tx(7, 1, QDate(2027, 3, 8), TransactionType::withdrawal, 90)});
    // Transaction 9 is in the trash: its line stays among the feed's.
    in.feed.splits = QList<ReportSplit> {line(1, 7, 60), line(2, 7, 30, 2), line(3, 9, 500)};
    in.baseCurrencyId = 1;
    in.ledger.currencies.insert(1, {.id = 1, .code = QStringLiteral("USD")});
    in.ledger.currencies.insert(2, {.id = 2, .code = QStringLiteral("EUR")});
    in.rates = {{.fromCurrencyId = 2, .toCurrencyId = 1, .rate = Decimal(2), .date = QDate(2027, 3, 1)}};
    in.ledger.summary.total = Decimal(1000);
    in.budgets
        = BudgetInputs {.categories = {{.id = 4, .name = QStringLiteral("Food")}}, .accountIds = {1, 2}};

    HomeFiguresMemo memo;
    // An empty memo has nothing to follow from, so the answer is no value rather than figures. The
    // whole pass on the next line fills it.
    EXPECT_FALSE(followedHomeFigures(in, memo, 10).has_value()) << "the first figures need a whole pass";
    (void)homeFigures(in, &memo);
    const auto edit = [&](std::int64_t id, const std::function<void(ReportTransaction &)> &change) {
        for (qsizetype i = 0; i < in.feed.transactions.size(); ++i)
            if (in.feed.transactions.at(i).id == id) {
                ReportTransaction t = in.feed.transactions.at(i);
                change(t);
                in.feed.transactions.replace(i, t);
            }
    };
    // The third argument is the largest number of changed rows that will be followed. A followed
    // edit also brings the memo up to date, so each step needs to change just what is new since
    // the last one. The ASSERT leaves this lambda alone, not the test: later steps still run after
    // a failure.
    const auto follows = [&](const char *step) {
        const std::optional<HomeFigures> followed = followedHomeFigures(in, memo, 10);
        ASSERT_TRUE(followed.has_value()) << step;
        expectSameFigures(*followed, homeFigures(in), step);
    };
    edit(2, [](ReportTransaction &t) { t.amount = Decimal(41); });
    // One euro more is spent and the rate is 2, so the total falls from 1000 to 998.
    in.ledger.summary.total = Decimal(998);
    follows("an amount in the other currency");
    // The transaction counts by its lines, which stay at 60 spent and 30 transferred. The row's
    // own amount is what the recent list shows.
    edit(7, [](ReportTransaction &t) { t.amount = Decimal(95); });
    follows("a split transaction's amount");
    edit(6, [](ReportTransaction &t) { t.date = QDate(2027, 3, 12); });
    follows("a row ahead of today moved into the month");
    // Until now it ran between accounts 1 and 2 and moved nothing in or out; with account 7 as its
    // target the 30 leave the portfolio.
    edit(4, [](ReportTransaction &t) { t.transferAccountId = 7; });
    follows("a transfer now out of the portfolio");
    in.ledger.summary.total = Decimal(990);
    follows("the balances alone");

    // Two rows changed where one is followed: left to a whole pass, the memo
    // still that of before them.
    edit(1, [](ReportTransaction &t) { t.amount = Decimal(101); });
    edit(3, [](ReportTransaction &t) { t.amount = Decimal(71); });
    EXPECT_FALSE(followedHomeFigures(in, memo, 1).has_value());
    // The same inputs with the higher limit. This passes only if the refusal above left the memo
    // untouched: had it taken in one of the two rows, the sums would now be off.
    follows("the same two rows, followed");
    // A budget, a holding or a rate: a pass over more than the rows changed.
    HomeInputs budgeted = in;
    budgeted.budgets->categories[0].budgetLimit = Decimal(-200);
    EXPECT_FALSE(followedHomeFigures(budgeted, memo, 10).has_value()) << "a budget";
    HomeInputs rated = in;
    rated.rates.front().rate = Decimal(3);
    EXPECT_FALSE(followedHomeFigures(rated, memo, 10).has_value()) << "a rate";
    HomeInputs held = in;
    held.ledger.balances.insert(1, Decimal(600));
    held.ledger.cashBalances.insert(1, Decimal(400));
    held.holdings.trades = {{.id = 9,
        .investmentId = 5,
        .accountId = 1,
        .date = QDate(2026, 12, 10),
        .typeCode = code(InvestmentTransactionType::buy),
        .count = Decimal(10),
        .price = Decimal(20)}};
    EXPECT_FALSE(followedHomeFigures(held, memo, 10).has_value()) << "a holding";
    // A row edit on the original inputs is still followed, so the refused budget, rate and holding
    // left no trace in the memo.
    edit(1, [](ReportTransaction &t) { t.amount = Decimal(102); });
    follows("an edit after them");
}

// A long feed is worked out in parts side by side: its figures are the sums
// of those of its rows taken a quarter at a time (each short enough for one
// pass), over transfers, split lines, a rated and an unrated currency.
TEST(HomeFigures, ALongFeedGivesTheSumsOfItsQuarters)
{
    const QDate today(2027, 3, 15);
    // Shared by the whole feed and its quarters, which must differ in their rows alone. EUR has a
    // rate and GBP has none, so GBP is the one code expected among the fallbacks.
    const auto base = [&] {
        HomeInputs in = inputs(today, {account(1, 1), account(2, 2), account(3, 3)});
        in.baseCurrencyId = 1;
        in.ledger.currencies.insert(1, {.id = 1, .code = QStringLiteral("USD")});
        in.ledger.currencies.insert(2, {.id = 2, .code = QStringLiteral("EUR")});
        in.ledger.currencies.insert(3, {.id = 3, .code = QStringLiteral("GBP")});
        in.rates = {{.fromCurrencyId = 2,
            .toCurrencyId = 1,
            .rate = Decimal::parse("1.25"),
            .date = QDate(2027, 3, 1)}};
        return in;
    };
    constexpr int kRows = 24000;
    QList<ReportTransaction> all;
    QList<ReportSplit> lines;
    for (int i = 1; i <= kRows; ++i) {
        // 7 and 480 have no common factor, so every run of 480 rows covers each day from 1 January
        // 2026 to 25 April 2027 once. Neighbouring rows land a week apart, and some fall before
        // the year shown or after today.
        const QDate day = QDate(2026, 1, 1).addDays((i * 7) % 480);
        const int amount = 1 + i % 97;
        switch (i % 5) {
        case 0:
            all.push_back(tx(i, 1, day, TransactionType::deposit, amount));
            break;
        case 1:
            all.push_back(tx(i, 2, day, TransactionType::withdrawal, amount));
            break;
        case 2:
            all.push_back(tx(i, 1, day, TransactionType::transfer, -amount, 2));
            break;
        case 3: // in from outside
            all.push_back(tx(i, 8, day, TransactionType::transfer, -amount, 1));
            break;
        default:
            all.push_back(tx(i, i % 2 ? 3 : 1, day, TransactionType::withdrawal, amount));
            break;
        }
        // Such a row also has i % 5 == 1, so it is a withdrawal on account 2. Its lines, amount -
        // 1 spent and 1 transferred, add up to the amount, and the ids 2i and 2i + 1 never meet
        // those of another row.
        if (i % 50 == 1) {
            lines.push_back(line(2 * i, i, amount - 1));
            lines.push_back(line(2 * i + 1, i, 1, 3));
        }
    }
    HomeInputs whole = base();
    whole.feed.transactions = all;
    whole.feed.splits = lines;
    const HomeFigures f = homeFigures(whole);

    reports::IncomeExpense month;
    QList<reports::CashflowPoint> year;
    QStringList codes;
    QList<ReportTransaction> newest;
    for (int quarter = 0; quarter < 4; ++quarter) {
        HomeInputs in = base();
        QList<ReportTransaction> rows;
        // Quarters are cut by id, not by date, so each holds 6,000 rows spread over the whole
        // period.
        for (const ReportTransaction &t : all)
            if (t.id % 4 == quarter)
                rows.push_back(t);
        in.feed.transactions = rows;
        // Every quarter gets all the lines. Those whose transaction is in another quarter must not
        // count, or the sums would come out too high.
        in.feed.splits = lines;
        const HomeFigures part = homeFigures(in);
        month.income += part.thisMonth.income;
        month.expense += part.thisMonth.expense;
        // The months depend on today alone, so the points of all quarters stand at the same places
        // and can be added one by one, the running totals included.
        if (year.isEmpty())
            year = part.cashflow;
        else
            for (qsizetype i = 0; i < year.size(); ++i) {
                year[i].net += part.cashflow.at(i).net;
                year[i].running += part.cashflow.at(i).running;
            }
        for (const QString &code : part.fallbackCodes)
            if (!codes.contains(code))
                codes.push_back(code);
        // A row among the newest eight of the whole feed is also among the newest eight of its
        // quarter, so these candidates are enough to find the real ones.
        for (const RecentRow &r : part.recent)
            newest.push_back(r.transaction);
    }
    // Sorted so that the order in which the quarters report their codes does not matter.
    codes.sort();
    EXPECT_EQ(f.thisMonth, month);
    // Guards the comparison above: two empty months would be equal as well.
    EXPECT_FALSE(month.income.isZero() || month.expense.isZero());
    EXPECT_EQ(f.cashflow, year);
    EXPECT_EQ(f.fallbackCodes, QStringList {QStringLiteral("GBP")});
    EXPECT_EQ(f.fallbackCodes, codes);
    // The order of the recent list, newest day first and then the higher id. With 50 rows on every
    // day the id decides most places.
    std::sort(newest.begin(), newest.end(), [](const ReportTransaction &a, const ReportTransaction &b) {
        return a.date != b.date ? a.date > b.date : a.id > b.id;
    });
    ASSERT_EQ(f.recent.size(), 8);
    for (qsizetype i = 0; i < f.recent.size(); ++i)
        EXPECT_EQ(f.recent.at(i).transaction.id, newest.at(i).id) << i;
}

HomeSchedule bill(std::int64_t id, QDate next, int amount, TransactionType type = TransactionType::withdrawal,
    std::int64_t accountId = 1)
{
    // The first date and the next one are the same. Unless a test sets more, the schedule repeats
    // monthly without an end, as the forecast's figures further down rely on.
    return {.id = id,
        .type = type,
        .accountId = accountId,
        .anchorDate = next,
        .nextDate = next,
        .amount = Decimal(amount)};
}

// The worker's figures are the inline pass's, handed back on the asking
// thread: the first at once even when inputs changed meanwhile, after that
// only the newest inputs', whatever came while a pass was held up.
TEST(HomeFiguresWorker, HandsBackTheInlineFiguresAndEndsWithTheNewestInputs)
{
    const QDate today(2027, 3, 15);
    HomeInputs in = inputs(today, {account(1)},
        {tx(1, 1, QDate(2027, 3, 2), TransactionType::withdrawal, 10),
            tx(2, 1, QDate(2027, 1, 9), TransactionType::deposit, 70)});
    in.ledger.summary.total = Decimal(1000);
    // Works on a copy, so `in` stays the first input. The amount shows up in the month's expense,
    // which tells one set of figures from another.
    const auto edited = [&in](int amount) {
        HomeInputs out = in;
        ReportTransaction t = out.feed.transactions.at(0);
        t.amount = Decimal(amount);
        out.feed.transactions.replace(0, t);
        out.ledger.summary.total = Decimal(1000 - amount);
        return out;
    };
    std::vector<HomeFigures> handed;
    QThread *const asking = QThread::currentThread();
    // The last argument is the number of changed rows worked out at once on the asking thread.
    // With 0 everything here goes to the worker. `handed` needs no lock, as the callback runs on
    // the thread that reads it.
    HomeFiguresWorker worker(
        [&](HomeFigures f, HomeInputs) {
            EXPECT_EQ(QThread::currentThread(), asking);
            handed.push_back(std::move(f));
        },
        [](std::exception_ptr) { ADD_FAILURE() << "a pass failed"; }, 0);
    // Each pass waits on the worker until the test lets it go.
    std::mutex lock;
    std::condition_variable wake;
    int started = 0;
    int allowed = 0;
    // Runs on the worker before each pass. The pass takes the next number and waits until that
    // number is allowed: after allow(1) pass 1 goes on and pass 2 is held. Both counters are read
    // and written under the lock.
    worker.setBeforeEach([&] {
        std::unique_lock held(lock);
        const int mine = ++started;
        wake.notify_all();
        wake.wait(held, [&] { return allowed >= mine; });
    });
    const auto startedPasses = [&] {
        const std::scoped_lock held(lock);
        return started;
    };
    const auto allow = [&](int passes) {
        const std::scoped_lock held(lock);
        allowed = passes;
        wake.notify_all();
    };
    // Waits for both conditions, since an idle worker alone does not say how many results were
    // handed back.
    const auto settled = [&](std::size_t count) {
        return spinUntil([&] { return !worker.busy() && handed.size() >= count; });
    };
    // A failed step leaves no pass held up on what the test frees.
    struct Release {
        std::function<void()> release;
        ~Release() { release(); }
    } release {[&] {
        allow(1000);
        (void)spinUntil([&] { return !worker.busy(); });
    }};

    // `first` held up on the worker while `next` comes, then both let go.
    const auto overtaken = [&](const HomeInputs &first, const HomeInputs &next, std::size_t handedAfter) {
        // The wait for the started pass makes sure that `first` is really running when `next`
        // arrives. Only then are both numbers allowed, so the outcome does not depend on which
        // thread is quicker.
        const int pass = startedPasses() + 1;
        worker.compute(first);
        if (!spinUntil([&] { return startedPasses() == pass; }))
            return false;
        worker.overtake();
        worker.compute(next);
        allow(pass + 1);
        return settled(handedAfter);
    };

    const HomeInputs second = edited(20);
    // Passes 1 and 2. Nothing has been handed back yet, so the overtaken first figures are still
    // delivered and the newest follow.
    ASSERT_TRUE(overtaken(in, second, 2));
    ASSERT_EQ(handed.size(), 2U) << "the first figures, then the newest";
    expectSameFigures(handed[0], homeFigures(in), "first");
    expectSameFigures(handed[1], homeFigures(second), "second");

    // An edit while a pass runs: that pass is dropped, the edit's figures end it.
    const HomeInputs last = edited(40);
    // Passes 3 and 4. Figures are already there this time, so the pass for 30 is dropped and the
    // count rises by one only.
    ASSERT_TRUE(overtaken(edited(30), last, 3));
    ASSERT_EQ(handed.size(), 3U) << "the overtaken figures were handed back";
    expectSameFigures(handed[2], homeFigures(last), "the edit");
    EXPECT_EQ(handed[2].thisMonth.expense, Decimal(40));

    // A change that brings no new inputs yet drops what runs; the next ones are shown.
    worker.compute(edited(50));
    // Four passes have started so far, two in each call above, so this is the fifth.
    ASSERT_TRUE(spinUntil([&] { return startedPasses() == 5; }));
    worker.overtake();
    allow(5);
    ASSERT_TRUE(spinUntil([&] { return !worker.busy(); }));
    // Still three: the pass ran to its end, but its figures were out of date by then.
    EXPECT_EQ(handed.size(), 3U);
    worker.compute(edited(60));
    allow(6);
    ASSERT_TRUE(settled(4));
    EXPECT_EQ(handed.back().thisMonth.expense, Decimal(60));
}

// Small inputs are worked out at once: handed back before compute returns,
// with the memo the worker's passes use.
TEST(HomeFiguresWorker, WorksSmallInputsOutAtOnce)
{
    const QDate today(2027, 3, 15);
    HomeInputs in
        = inputs(today, {account(1)}, {tx(1, 1, QDate(2027, 3, 2), TransactionType::withdrawal, 10)});
    std::vector<HomeFigures> handed;
    // With a limit of 1 a single new row is still worked out on the calling thread, so no event
    // loop has to turn before the result is there.
    HomeFiguresWorker worker([&](HomeFigures f, HomeInputs) { handed.push_back(std::move(f)); },
        [](std::exception_ptr) { ADD_FAILURE() << "a pass failed"; }, 1);
    // The hook runs only for passes on the worker, so being called at all fails the test. It is
    // cleared further down, before the inputs that do belong there.
    worker.setBeforeEach([] { ADD_FAILURE() << "a pass went to the worker"; });
    worker.compute(in);
    ASSERT_EQ(handed.size(), 1U);
    expectSameFigures(handed[0], homeFigures(in), "at once");
    in.feed.transactions.append(tx(2, 1, QDate(2027, 3, 3), TransactionType::withdrawal, 5));
    in.feed.transactions.append(tx(3, 1, QDate(2027, 3, 4), TransactionType::withdrawal, 6));
    worker.setBeforeEach({});
    worker.compute(in); // three rows, two of them new: over the limit
    // Now the figures arrive later and have to be waited for, unlike the first ones.
    ASSERT_TRUE(spinUntil([&] { return handed.size() == 2 && !worker.busy(); }));
    expectSameFigures(handed[1], homeFigures(in), "on the worker");
}

TEST(HomeFigures, UpcomingBillsReachThirtyDaysAndKeepOverdueFirst)
{
    const QDate today(2027, 3, 15);
    const QList<HomeSchedule> listed = upcomingBills(
        {bill(1, today.addDays(30), 1), bill(2, today.addDays(31), 1), bill(3, today.addDays(-40), 1)},
        today);
    // Day 30 is still listed and day 31 is not, while an overdue bill stays however old it is. The
    // result is sorted by date, not by the order given.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].id, 3);
    EXPECT_EQ(daysUntil(listed[0].nextDate, today), -40);
    EXPECT_EQ(listed[1].id, 1);
    EXPECT_EQ(daysUntil(listed[1].nextDate, today), 30);
}

TEST(HomeFigures, TheForecastCountsFromTodayAndLeavesOutWhatItCannotConvert)
{
    const QDate today(2027, 1, 31);
    // One account without a currency and no base currency, so amounts go through unchanged.
    reports::BaseConverter converter
        = reports::BaseConverter::forAccounts({{.id = 1}}, std::nullopt, std::nullopt, {}, {});
    HomeSchedule twice = bill(1, QDate(2027, 1, 31), 100);
    // One payment on 31 January and one in February; March gets none.
    twice.remainingPayments = 2;
    HomeSchedule overdue = bill(2, QDate(2026, 12, 31), 7); // its overdue occurrences never count
    HomeSchedule formula = bill(3, QDate(2027, 2, 1), 0);
    // A schedule with no fixed amount has nothing to convert and is left out, rather than counted
    // as zero.
    formula.amount = std::nullopt;
    const auto months
        = buildForecast({twice, overdue, formula, bill(4, QDate(2027, 2, 3), 50, TransactionType::transfer),
                            bill(5, QDate(2027, 2, 3), 60, TransactionType::deposit, 99)},
            today, converter, {1});
    // Today is the 31st: a step of 31 days from here would land on 3 March. The labels show that
    // February is not skipped.
    EXPECT_EQ(months[0].label, QStringLiteral("Jan 2027"));
    EXPECT_EQ(months[1].label, QStringLiteral("Feb 2027"));
    EXPECT_EQ(months[2].label, QStringLiteral("Mar 2027"));
    // 100 of the two payments and 7 of the overdue bill's occurrence on 31 January; the one of 31
    // December is past and not added. The transfer of 50 in February counts on neither side.
    EXPECT_EQ(months[0].expense, Decimal(100 + 7));
    EXPECT_EQ(months[1].expense, Decimal(100 + 7));
    EXPECT_EQ(months[2].expense, Decimal(7)); // the two payments are used up
    for (const ForecastMonth &m : months)
        EXPECT_EQ(m.income, Decimal()); // the deposit's account is outside the portfolio
}

TEST(HomeFigures, MonthPeriodCoversTheWholeMonth)
{
    // 2028 is a leap year, so the month must end on the 29th and both ends belong to the period.
    const Period p = monthPeriod(QDate(2028, 2, 14));
    EXPECT_EQ(p.type, PeriodType::customDates);
    EXPECT_EQ(p.start, QDate(2028, 2, 1));
    EXPECT_EQ(p.end, QDate(2028, 2, 29));
}

// The page reads the recent part of the feed: every figure is the one the
// whole feed gives, whichever accounts are in scope and on the days around a
// new year, when the local day and the budgets' year may be the next.
TEST(HomeFigures, TheRecentFeedGivesTheFiguresOfTheWholeOne)
{
    QTemporaryDir dir;
    ManualClock clock {QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::LocalTime)};
    auto d = db::AppDatabase::forFile(dir.filePath(QStringLiteral("h.tldb")), clock);
    db::AccountStore accounts(*d);
    const std::int64_t busy = accounts.addAccount(Decimal(0), QStringLiteral("Busy"));
    const std::int64_t quiet = accounts.addAccount(Decimal(0), QStringLiteral("Quiet"));
    const std::int64_t food = db::CategoryStore(*d).getOrCreateCategory(QStringLiteral("Food"));
    db::TransactionStore store(*d);
    d->transaction([&] {
        // Busy from two years before to two after, Quiet years before, some of its rows transfers.
        for (int i = 0; i < 500; ++i)
            (void)store.addTransaction({.accountId = busy,
                .date = QDate(2024, 12, 1).addDays(i * 3),
                .type = i % 4 ? TransactionType::withdrawal : TransactionType::deposit,
                .amount = Decimal(1 + i % 13),
                .categoryId = food});
        // All twelve rows fall between March and June 2021, and the four with i divisible by 3 are
        // transfers to the busy account, so they are in scope through either account.
        for (int i = 0; i < 12; ++i)
            (void)store.addTransaction({.accountId = quiet,
                .date = QDate(2021, 3, 1).addDays(i * 9),
                .type = i % 3 ? TransactionType::withdrawal : TransactionType::transfer,
                .amount = Decimal(20 + i),
                .categoryId = food,
                .transferAccountId = i % 3 ? std::nullopt : std::optional(busy)});
    });
    const ReportFeedRows whole = report_feed::readAll(*d);
    struct Case {
        const char *scope;
        QList<LedgerAccount> accounts;
    };
    // With the quiet account alone nothing in scope is recent: what the page shows of it has to
    // come from what the recent read says about the rows it left out.
    const Case scopes[] = {{"both", {account(busy), account(quiet)}}, {"the quiet one", {account(quiet)}}};
    // Mid-December, then half an hour before and half an hour after midnight at the new year,
    // where the month and the yearly budget both change.
    for (const QDateTime &now : {QDateTime(QDate(2026, 12, 15), QTime(10, 0)),
             QDateTime(QDate(2026, 12, 31), QTime(23, 30)), QDateTime(QDate(2027, 1, 1), QTime(0, 30))}) {
        const report_feed::RecentFeed recent
            = report_feed::readRecent(*d, report_feed::recentWindow(now.date()));
        ASSERT_TRUE(recent.covers(report_feed::homeDays(now.date())));
        // Fewer rows than the whole feed, otherwise the comparison would set the same data against
        // itself.
        ASSERT_LT(recent.rows.transactions.size(), whole.transactions.size());
        for (const Case &c : scopes) {
            const std::string step = c.scope + now.toString(Qt::ISODate).toStdString();
            HomeInputs in = inputs(now.date(), c.accounts);
            in.now = now;
            in.ledger.summary.total = Decimal(1000);
            // A budget over a year reaches further back than the month, so the window must hold
            // enough rows for it too.
            in.budgets = BudgetInputs {.categories = {{.id = food,
                                           .name = QStringLiteral("Food"),
                                           .budgetLimit = Decimal(-500),
                                           .period = BudgetPeriod::oneYear}},
                .accountIds = {busy, quiet}};
            in.feed = whole;
            const HomeFigures fromWhole = homeFigures(in);
            // The same inputs again with just the feed exchanged, and the summary of the rows
            // outside the window beside it. No memo is passed, so the first result cannot help the
            // second.
            in.feed = recent.rows;
            in.outside = recent.outside;
            const HomeFigures fromRecent = homeFigures(in);
            expectSameFigures(fromRecent, fromWhole, step.c_str());
            // The quiet account has twelve rows, all from 2021, and still fills the list: the
            // newest rows are found even when they lie outside the window.
            EXPECT_EQ(fromRecent.recent.size(), 8) << step;
            // Compared here because expectSameFigures does not look at it.
            EXPECT_EQ(fromRecent.anyScopedTransaction, fromWhole.anyScopedTransaction) << step;
        }
    }
}

} // namespace
} // namespace tl::home
