/*
 * Tests the amount formula functions Balance and Interest on a small hand-made ledger, without a
 * database or the system clock. Ledger supplies accounts, transactions, one split and money styles
 * around a clock set to 15 March 2025. The tests adjust these inputs where needed, build an
 * AmountFunctionSource from them and then ask through forField, forSchedule or workedOut. Answers
 * are compared whole, so an expected fault must match in kind and in detail.
 */
#include "tl_app_services/amount_functions.h"

#include "tl_core/enums.h"
#include "tl_core/time/clock.h"
#include "tl_core/validation.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using F = AmountExpressionFault;

// Amounts are given as text so that values such as 1000.005 are parsed as exact decimals and never
// pass through a binary double.
db::Account account(std::int64_t id, const QString &name, const char *initial = "0", const char *apr = "0")
{
    db::Account a;
    a.id = id;
    a.name = name;
    a.initialBalance = Decimal::parse(std::string_view(initial));
    a.apr = Decimal::parse(std::string_view(apr));
    return a;
}

// The amount is stored with the sign it is given; nothing here derives a sign from the type.
// transferTo is set only for a transfer between two accounts.
db::Transaction tx(std::int64_t id, std::int64_t accountId, QDate date, TransactionType type,
    const char *amount, std::optional<std::int64_t> transferTo = std::nullopt)
{
    db::Transaction t;
    t.id = id;
    t.accountId = accountId;
    t.date = date;
    t.type = code(type);
    t.amount = Decimal::parse(std::string_view(amount));
    t.transferAccountId = transferTo;
    return t;
}

Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

FunctionAnswer value(const char *text)
{
    return FunctionValue {dec(text)};
}

FunctionAnswer faultOf(F kind, const QString &detail = QString())
{
    return FunctionFault {kind, detail};
}

struct Ledger {
    ManualClock clock {QDateTime(QDate(2025, 3, 15), QTime(12, 0))};
    AmountFunctionSource::Inputs inputs;

    // Accounts 5 and 6 differ only in case, which makes their name ambiguous. Account 3 has
    // another currency and account 7 gets no money style at all, so both give the otherCurrency
    // fault when asked from account 1.
    Ledger()
    {
        inputs.accounts
            = QList<db::Account> {account(1, u"Checking"_s, "100"), account(2, u"Savings"_s, "-1000", "12"),
                account(3, u"Euro"_s), account(4, u"Card"_s, "1000.005", "1"), account(5, u"Twin"_s),
                account(6, u"twin"_s), account(7, u"Loose"_s)};
        inputs.transactions = QList<db::Transaction> {
            tx(1, 1, QDate(2025, 3, 1), TransactionType::deposit, "50"),
            tx(2, 1, QDate(2025, 3, 10), TransactionType::withdrawal, "-20"),
            tx(3, 1, QDate(2025, 3, 20), TransactionType::transfer, "30", 2),
            tx(4, 1, QDate(2026, 1, 1), TransactionType::deposit, "5"), // in the future
        };
        // Part of transaction 2, which belongs to account 1. The -7 leaves that account and
        // arrives at account 4 as +7, so Card stands at 1000.005 + 7 = 1007.005.
        db::TransactionSplit split;
        split.id = 9;
        split.transactionId = 2;
        split.transferAccountId = 4;
        split.amount = dec("-7");
        inputs.splits = QList<db::TransactionSplit> {split};
        inputs.schedules = QList<db::ScheduledTransaction> {};
        for (const std::int64_t id : {1, 2, 4, 5, 6})
            inputs.moneyStyles.insert(id, {u" usd "_s, 2});
        inputs.moneyStyles.insert(3, {u"EUR"_s, 2});
        // Stands in for the user's own date format. An impossible date gives nullopt, not a
        // neighbouring day.
        inputs.userDates = [](const QString &text) -> std::optional<QDate> {
            const QDate d = QDate::fromString(text, u"dd.MM.yyyy"_s);
            return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
        };
    }
};

TEST(AmountFunctions, BalanceFindsTheAccountAndReadsItsDate)
{
    // Checking starts at 100. By 10 March it is 100 + 50 - 20 = 130, with that day's row included.
    // Without a date all rows count: the transfer takes 30 and the later deposit adds 5, giving
    // 105. The same transfer lifts Savings from -1000 to -970. Names match regardless of case but
    // are not trimmed, so "Checking " is unknown.
    Ledger l;
    AmountFunctionSource source(l.inputs, l.clock);
    auto f = source.forField(1);
    const struct {
        QString name;
        std::optional<QString> date;
        std::optional<int> day;
        FunctionAnswer want;
    } cases[] = {
        {u"Checking"_s, std::nullopt, std::nullopt, value("105")}, // future rows count
        {u"CHECKING"_s, u"2025-03-10"_s, std::nullopt, value("130")},
        {u"checking"_s, u"2025-02-28"_s, std::nullopt, value("100")}, // before every row
        {u"Checking"_s, u"10.03.2025"_s, std::nullopt, value("130")}, // the user's format, in a field
        {u"Checking"_s, u"2025-02-30"_s, std::nullopt, faultOf(F::badDate, u"2025-02-30"_s)},
        {u"Checking "_s, std::nullopt, std::nullopt, faultOf(F::unknownAccount, u"Checking "_s)},
        {u"Twin"_s, std::nullopt, std::nullopt, faultOf(F::ambiguousAccountName, u"Twin"_s)},
        {u"Euro"_s, std::nullopt, std::nullopt, faultOf(F::otherCurrency, u"Euro"_s)},
        {u"Loose"_s, std::nullopt, std::nullopt, faultOf(F::otherCurrency, u"Loose"_s)}, // no money style
        {u"Savings"_s, std::nullopt, std::nullopt, value("-970")}, // the incoming transfer
        {u"Card"_s, std::nullopt, std::nullopt, value("1007.005")}, // an incoming split line
        {u"Checking"_s, std::nullopt, 15, value("130")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(f->balance(c.name, c.date, c.day), c.want) << c.name.toStdString();

    // Schedules read ISO dates only.
    auto stored = source.forSchedule(1, QDate(2025, 4, 1));
    EXPECT_EQ(
        stored->balance(u"Checking"_s, u"10.03.2025"_s, std::nullopt), faultOf(F::badDate, u"10.03.2025"_s));
    // A bound account without a money style matches nothing.
    EXPECT_EQ(source.forField(7)->balance(u"Checking"_s, std::nullopt, std::nullopt),
        faultOf(F::otherCurrency, u"Checking"_s));
}

TEST(AmountFunctions, DayOfMonthTakesThisOrThePreviousMonthClampedToItsLength)
{
    // The asked day is compared with today's day before any clamping. On 30 April, day 31 has not
    // been reached, so the answer is 31 March, not 30 April. On 15 March, day 31 falls back to
    // February and is clamped to the 28th. In January the step back crosses into the previous
    // year.
    const struct {
        QDate today;
        int day;
        QDate want;
    } cases[] = {
        {QDate(2025, 3, 15), 31, QDate(2025, 2, 28)},
        {QDate(2025, 3, 31), 31, QDate(2025, 3, 31)},
        {QDate(2025, 4, 30), 31, QDate(2025, 3, 31)},
        {QDate(2025, 3, 15), 15, QDate(2025, 3, 15)},
        {QDate(2025, 3, 14), 15, QDate(2025, 2, 15)},
        {QDate(2025, 1, 5), 10, QDate(2024, 12, 10)},
    };
    for (const auto &c : cases) {
        Ledger l;
        // The clock is replaced before the source is built, so the source works with the case's
        // own date.
        l.clock = ManualClock(QDateTime(c.today, QTime(12, 0)));
        // One deposit on every day from December to April shows which day was read.
        QList<db::Transaction> daily;
        std::int64_t id = 100;
        for (QDate d(2024, 12, 1); d <= QDate(2025, 4, 30); d = d.addDays(1))
            daily.append(tx(id++, 1, d, TransactionType::deposit, "1"));
        l.inputs.transactions = daily;
        AmountFunctionSource source(l.inputs, l.clock);
        const auto got = source.forField(1)->balance(u"Checking"_s, std::nullopt, c.day);
        // Each day adds 1 to the opening 100, so the balance names the day. For 28 February 2025
        // that is 31 + 31 + 28 = 90 days and a balance of 190.
        const int days = int(QDate(2024, 12, 1).daysTo(c.want)) + 1;
        EXPECT_EQ(got, value(QByteArray::number(100 + days).constData())) << c.today.toString().toStdString();
    }
}

TEST(AmountFunctions, InterestIsOneMonthOfTheRateOnTheBalanceRoundedToCents)
{
    Ledger l;
    // Set to empty lists, which count as loaded; a list that has been reset would make the source
    // not ready.
    l.inputs.transactions = QList<db::Transaction> {};
    l.inputs.splits = QList<db::TransactionSplit> {};
    AmountFunctionSource source(l.inputs, l.clock);
    auto f = source.forField(1);
    // 12 % a year is 1 % a month: 1000 * 12 / 1200 = 10.00. The balance is negative, yet the
    // interest comes out positive.
    EXPECT_EQ(f->interest(u"Savings"_s), value("10.00"));
    EXPECT_EQ(f->interest(u"Card"_s), value("0.83")); // 1000.005 / 1200 = 0.8333375
    EXPECT_EQ(f->interest(u"Euro"_s), faultOf(F::otherCurrency, u"Euro"_s));
}

TEST(AmountFunctions, NothingIsCalculableWhileAListIsLoading)
{
    Ledger l;
    // One missing list is enough, even though the question asked below concerns an account that
    // the other lists describe fully.
    l.inputs.splits.reset();
    AmountFunctionSource source(l.inputs, l.clock);
    EXPECT_FALSE(source.ready());
    auto f = source.forField(1);
    EXPECT_EQ(f->balance(u"Checking"_s, std::nullopt, std::nullopt), faultOf(F::notCalculable));
    EXPECT_EQ(f->interest(u"Checking"_s), faultOf(F::notCalculable));
    db::ScheduledTransaction s;
    s.id = 1;
    s.accountId = 1;
    s.amountExpression = u"Balance(\"Checking\")"_s;
    // A schedule with a formula still reports fromFormula when it cannot be worked out, so a
    // caller can tell it from one with a fixed amount.
    const db::ScheduleWorkedOut w = source.workedOut(s, QDate(2025, 4, 1));
    EXPECT_EQ(w.fault, F::notCalculable);
    EXPECT_TRUE(w.fromFormula);
    // A lazy resolver whose callback yields nullptr answers with the same fault as a source that
    // is still loading.
    LazyAmountFunctions none([] { return nullptr; });
    EXPECT_EQ(none.interest(u"Checking"_s), faultOf(F::notCalculable));
}

// The anchor and the next date are the same, so the first occurrence falls on the given day and
// the others follow month by month.
db::ScheduledTransaction monthly(
    std::int64_t id, std::int64_t accountId, TransactionType type, const char *amount, QDate next)
{
    db::ScheduledTransaction s;
    s.id = id;
    s.accountId = accountId;
    s.type = code(type);
    s.amount = dec(amount);
    s.frequencyCode = code(FrequencyType::oneMonth);
    s.anchorDate = next;
    s.nextDate = next;
    return s;
}

TEST(AmountFunctions, InterestCountsTheBillsBeforeItsDayWorkingOutEarlierOccurrencesFirst)
{
    Ledger l;
    l.inputs.transactions = QList<db::Transaction> {};
    l.inputs.splits = QList<db::TransactionSplit> {};
    // Savings: -1000 at 12 %; a deposit of 100 on the 1st of every month from March.
    db::ScheduledTransaction pay = monthly(1, 2, TransactionType::deposit, "100", QDate(2025, 3, 1));
    // The interest schedule charges its own account's interest.
    db::ScheduledTransaction charge = monthly(2, 2, TransactionType::withdrawal, "0", QDate(2025, 3, 20));
    // The formula supplies the amount in place of the fixed "0" above.
    charge.amountExpression = u"Interest(\"Savings\")"_s;
    l.inputs.schedules = QList<db::ScheduledTransaction> {pay, charge};
    AmountFunctionSource source(l.inputs, l.clock);

    // On 10 March: one deposit before the day, -900 * 1 % = 9.00.
    EXPECT_EQ(source.forSchedule(2, QDate(2025, 3, 10))->interest(u"Savings"_s), value("9.00"));
    // On 20 April: deposits of 1 March and 1 April (-800) and the charge of
    // 20 March, worked out first (-900 -> 9.00): -809 -> 8.09.
    const db::ScheduleWorkedOut april = source.workedOut(charge, QDate(2025, 4, 20));
    // The occurrence of 20 April is the one being worked out, so it is not part of its own
    // balance. The earlier 9.00 is a positive amount but lowers the balance, because the schedule
    // is a withdrawal.
    EXPECT_EQ(april.amount, dec("8.09"));
    EXPECT_EQ(source.workedOut(charge, QDate(2025, 3, 20)).amount, dec("9.00")); // memoised on the way
    EXPECT_TRUE(april.fromFormula);
}

TEST(AmountFunctions, ATransferFormulaInOneCurrencyMovesTheSameAmount)
{
    Ledger l;
    db::ScheduledTransaction s = monthly(1, 1, TransactionType::transfer, "0", QDate(2025, 3, 1));
    s.transferAccountId = 2;
    // Neither this 99 nor the 1 from the second formula may appear in the result: both accounts
    // share a currency, so the transfer has a single amount and transferAmount stays empty.
    s.transferAmount = dec("99");
    s.amountExpression = u"Balance(\"Checking\")"_s;
    s.transferAmountExpression = u"1"_s;
    AmountFunctionSource source(l.inputs, l.clock);
    const db::ScheduleWorkedOut w = source.workedOut(s, QDate(2025, 3, 1));
    // Balance without a date counts every row, even for an occurrence on 1 March, hence the full
    // 105.
    EXPECT_EQ(w.amount, dec("105"));
    EXPECT_EQ(w.transferAmount, std::nullopt);
    EXPECT_TRUE(w.fromFormula);
}

} // namespace
} // namespace tl
