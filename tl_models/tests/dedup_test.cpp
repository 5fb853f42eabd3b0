/*
 * Checks how an incoming statement line is matched against rows already in the books, and how a
 * line becomes a row to insert. Small builders make rows and lines that agree by default, all
 * dated March 2024, so a case spells out little more than the field it varies. The matching engine
 * keeps state between checks, because a row that has matched once is used up; the order of checks
 * therefore matters. The mapping tests call plain functions and cover signs, splits, status
 * letters and account numbers.
 */
#include "tl_models/bankfeed_import/dedup.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

Decimal money(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

const int kWithdrawal = code(TransactionType::withdrawal);
const int kDeposit = code(TransactionType::deposit);
const int kUncleared = code(TransactionState::uncleared);
const int kCleared = code(TransactionState::cleared);
const int kImported = code(TransactionState::imported);

// An existing row holds its amount without a sign and its direction in the type, while a statement
// line puts the direction in the sign. With the defaults, row(1, 10, "25") and line(10, "-25") are
// duplicates.
ExistingTransaction row(std::int64_t id, int day, const char *amount, int type = kWithdrawal,
    const char *payee = "Acme", const char *number = "", const char *fitid = "", int state = kImported)
{
    return {id, QDate(2024, 3, day), money(amount), type, QLatin1String(number), QLatin1String(fitid),
        QLatin1String(payee), state};
}

TransactionInfo line(
    int day, const char *amount, const char *payee = "Acme", const char *number = "", const char *fitId = "")
{
    return {.date = QDate(2024, 3, day),
        .payee = QLatin1String(payee),
        .checkNumber = QLatin1String(number),
        .amount = money(amount),
        .fitId = QLatin1String(fitId)};
}

TEST(DedupEngine, EachTestOfAMatch)
{
    struct Case {
        const char *what;
        ExistingTransaction existing;
        TransactionInfo line;
        bool duplicate;
    };
    // The date window includes its ends: day 12 matches day 10, day 13 does not. Equal check
    // numbers widen it to 14 days, so day 24 still matches day 10. When both sides have a check
    // number or a fitid, a difference rules the match out, but a value on one side alone does not.
    // Payees match when one contains the other, ignoring case and punctuation, and a payee with
    // nothing left to compare does not block a match.
    const Case cases[] = {
        {"two days later", row(1, 12, "25.00"), line(10, "-25.00"), true},
        {"three days later", row(1, 13, "25.00"), line(10, "-25.00"), false},
        {"two days earlier", row(1, 8, "25"), line(10, "-25.00"), true},
        {"a deposit never matches money out", row(1, 10, "25.00", kDeposit), line(10, "-25.00"), false},
        {"10.5 equals 10.50", row(1, 10, "10.5", kDeposit), line(10, "10.50"), true},
        {"check numbers widen to 14 days", row(1, 24, "25", kWithdrawal, "Acme", "1043"),
            line(10, "-25", "Acme", "1043"), true},
        {"but not 15", row(1, 25, "25", kWithdrawal, "Acme", "1043"), line(10, "-25", "Acme", "1043"), false},
        {"different check numbers", row(1, 10, "25", kWithdrawal, "Acme", "1044"),
            line(10, "-25", "Acme", "1043"), false},
        {"check numbers ignore case", row(1, 10, "25", kWithdrawal, "Acme", "a7"),
            line(10, "-25", "Acme", "A7"), true},
        {"one check number keeps 2 days", row(1, 13, "25", kWithdrawal, "Acme", "1043"), line(10, "-25"),
            false},
        {"fitids differ", row(1, 10, "25", kWithdrawal, "Acme", "", "F1"), line(10, "-25", "Acme", "", "F2"),
            false},
        {"fitids compare with case", row(1, 10, "25", kWithdrawal, "Acme", "", "f1"),
            line(10, "-25", "Acme", "", "F1"), false},
        {"a fitid against none", row(1, 10, "25"), line(10, "-25", "Acme", "", "F2"), true},
        {"payee contained", row(1, 10, "25", kWithdrawal, "ACME Corp."), line(10, "-25", "acme corp #1234"),
            true},
        {"payee with punctuation", row(1, 10, "25", kWithdrawal, "atm-0412 withdrawal"),
            line(10, "-25", "ATM 0412"), true},
        {"other payee", row(1, 10, "25", kWithdrawal, "Chevron"), line(10, "-25", "Shell"), false},
        {"empty payee", row(1, 10, "25", kWithdrawal, "Chevron"), line(10, "-25", ""), true},
        {"payee of punctuation only", row(1, 10, "25", kWithdrawal, "Chevron"), line(10, "-25", "#-!"), true},
    };
    for (const Case &c : cases) {
        // A match claims the row, so a fresh engine per case keeps the cases independent.
        DedupEngine engine({c.existing});
        EXPECT_EQ(engine.check(c.line).isDuplicate, c.duplicate) << c.what;
    }
}

TEST(DedupEngine, ClaimsRowsAndMarksHandTypedOnes)
{
    // Rows 1 and 2 differ in state alone, which makes list order decide between them.
    DedupEngine engine({row(1, 10, "25", kWithdrawal, "Acme", "", "", kUncleared),
        row(2, 10, "25", kWithdrawal, "Acme", "", "", kCleared), row(3, 11, "9", kDeposit)});
    // The first unclaimed row in list order wins, then the next.
    EXPECT_EQ(engine.check(line(10, "-25")), (DedupResult {true, 1, 1}));
    // The third value repeats the matched id when that row is uncleared, as with row 1; cleared
    // row 2 and imported row 3 leave it unset.
    EXPECT_EQ(engine.check(line(10, "-25")), (DedupResult {true, 2, std::nullopt}));
    // Both rows of 25 are claimed by now, so a third identical line counts as new.
    EXPECT_EQ(engine.check(line(10, "-25")), DedupResult {});
    EXPECT_EQ(engine.check(line(11, "9")), (DedupResult {true, 3, std::nullopt}));
    EXPECT_EQ(engine.check(line(11, "9")), DedupResult {});

    // A claimed row in the middle of a bucket is skipped, later ones still match.
    DedupEngine order({row(1, 1, "5"), row(2, 20, "5"), row(3, 2, "5")});
    // Row 1 comes first but lies 19 days away, so row 2 is claimed.
    EXPECT_EQ(order.check(line(20, "-5")).matchedId, 2);
    // Row 3 has the exact date, yet row 1, one day off, wins: list order beats closeness.
    EXPECT_EQ(order.check(line(2, "-5")).matchedId, 1);
    EXPECT_EQ(order.check(line(2, "-5")).matchedId, 3);
}

TEST(StatementMapping, LinesBecomeRows)
{
    TransactionInfo transfer = line(5, "-100.00");
    transfer.isTransfer = true;
    transfer.transferAccount = QStringLiteral("Savings");
    transfer.splits = {{u"Food"_s, money("-60"), u"m"_s, {}}, {{}, money("-40"), {}, u"Cash"_s}};
    // The transfer flag decides the type, so the minus sign is dropped from the amount, the
    // transfer amount and the split lines: -60 and -40 become 60 and 40.
    const TransactionToInsert mapped = infoToTransaction(transfer);
    EXPECT_EQ(mapped.type, TransactionType::transfer);
    EXPECT_EQ(mapped.amount, Decimal(100));
    EXPECT_EQ(mapped.transferAmount, Decimal(100));
    EXPECT_EQ(mapped.transferAccount, u"Savings");
    EXPECT_EQ(mapped.splits,
        (QList<SplitToInsert> {{Decimal(60), u"Food"_s, u"m"_s, {}}, {Decimal(40), {}, {}, u"Cash"_s}}));

    // Zero counts as a deposit; a withdrawal needs a negative amount. Without the transfer flag
    // the transfer amount stays unset.
    const TransactionToInsert zero = infoToTransaction(line(5, "0.00"));
    EXPECT_EQ(zero.type, TransactionType::deposit);
    EXPECT_EQ(zero.transferAmount, std::nullopt);
    EXPECT_EQ(infoToTransaction(line(5, "-3")).type, TransactionType::withdrawal);

    // Letters are read in either case for some codes, but the whole word "cleared" is not
    // recognised and gives 0, as empty text does.
    const std::pair<const char *, int> statuses[]
        = {{"c", kCleared}, {"*", kCleared}, {"R", code(TransactionState::reconciled)},
            {"x", code(TransactionState::reconciled)}, {"i", kImported}, {"cleared", 0}, {"", 0}};
    for (const auto &[status, state] : statuses)
        EXPECT_EQ(statusToStateCode(QLatin1String(status)), state) << status;
}

TEST(StatementMapping, OfxStatementsProposeAccountsByNumber)
{
    const QList<OfxStatement> statements {{.accountId = u"1001"_s}, {.accountId = u"1001"_s},
        {.accountId = QString()}, {.accountId = u" 1002"_s}};
    // Two accounts share number 1001, and account 7 has none.
    const QList<LocalAccountRef> accounts {
        {7, std::nullopt}, {8, u"1001"_s}, {9, u"1001"_s}, {10, u"1002"_s}};
    const QList<OfxAccountMatch> matches = matchOfxAccounts(statements, accounts);
    ASSERT_EQ(matches.size(), 4);
    EXPECT_EQ(matches.at(0).localAccountId, 8);
    // Unlike rows in the engine, an account is not used up: both statements get account 8, the
    // first with that number.
    EXPECT_EQ(matches.at(1).localAccountId, 8);
    // An empty statement number must not pair with account 7, which has no number.
    EXPECT_EQ(matches.at(2).localAccountId, std::nullopt);
    EXPECT_EQ(matches.at(3).localAccountId, std::nullopt); // no trimming
    EXPECT_EQ(matches.at(3).statement.accountId, u" 1002");
}

} // namespace
} // namespace tl
