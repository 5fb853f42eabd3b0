/*
 * Tests how a list of transactions becomes a register: ordered rows with running balances, a
 * summary, and bill rows that continue the last balance. The small builders make transactions and
 * split lines from text amounts, and incomingSplitTransfers turns lines of other accounts' splits
 * into transactions that go into the same build. The later tests hold one full build as the
 * reference: a patched register, a build in parts and a build over pointers must give exactly what
 * it gives. The last one also checks that a patch shares the storage it did not need to touch.
 */
#include "tl_register/register_model.h"

#include "tl_l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace tl;
using namespace tl::reg;
using tl::db::Transaction;
using tl::db::TransactionSplit;

namespace {

// The register is looked at from account A in most tests; B is the other side of transfers.
constexpr std::int64_t A = 1;
constexpr std::int64_t B = 2;

Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// In these tests type 1 is a deposit, 2 a withdrawal and 3 a transfer. The state is left at its
// default, so a test that needs another sets it itself.
Transaction tx(std::int64_t id, QDate date, std::int64_t type, const char *amount, std::int64_t account = A)
{
    Transaction t;
    t.id = id;
    t.accountId = account;
    t.date = date;
    t.type = type;
    t.amount = dec(amount);
    return t;
}

// With no received amount the field stays unset, which is not the same as receiving zero.
Transaction transfer(std::int64_t id, QDate date, const char *amount, std::int64_t from, std::int64_t to,
    std::optional<const char *> received = std::nullopt)
{
    Transaction t = tx(id, date, 3, amount, from);
    t.transferAccountId = to;
    if (received)
        t.transferAmount = dec(*received);
    return t;
}

// A line has either a category or a target account, or neither; its amount keeps its sign, and a
// negative one runs against its parent.
TransactionSplit line(std::int64_t id, std::int64_t parent, const char *amount,
    std::optional<std::int64_t> category, std::optional<std::int64_t> transferTo, QString comment = {})
{
    TransactionSplit s;
    s.id = id;
    s.transactionId = parent;
    s.amount = dec(amount);
    s.categoryId = category;
    s.transferAccountId = transferTo;
    s.comment = std::move(comment);
    return s;
}

const QDate d1(2025, 3, 1);
const QDate d5(2025, 3, 5);

} // namespace

TEST(RegisterModel, EmptyRegisterKeepsTheOpeningBalanceAndStillRunsBills)
{
    BillOccurrence bill;
    bill.scheduleId = 4;
    bill.date = d5;
    bill.withdrawal = dec("30");
    const RegisterData data = buildRegister(dec("100"), {}, A, {.bills = {bill}});
    EXPECT_TRUE(data.rows.isEmpty());
    // The bill does not enter the summary: balance and reconciled both stay at the opening 100,
    // and only the bill's own row goes down to 100 - 30 = 70.
    EXPECT_EQ(data.summary, (RegisterSummary {dec("100"), dec("100"), {}, {}, {}}));
    ASSERT_EQ(data.billRows.size(), 1);
    EXPECT_EQ(data.billRows.balanceAt(0), dec("70"));
    EXPECT_TRUE(data.billRows[0].isBill);
    EXPECT_TRUE(isBillRowId(data.billRows[0].id));
}

TEST(RegisterModel, OrdersByDayThenIdWithIncomingSplitRowsFirst)
{
    const Transaction parent = tx(20, d5, 2, "40", B);
    const QList<Transaction> incoming
        = incomingSplitTransfers({line(12, 20, "15", std::nullopt, A)}, {{20, parent}}, A);
    ASSERT_EQ(incoming.size(), 1);
    QList<Transaction> rows {tx(7, d5, 1, "1"), tx(3, d5, 1, "2"), tx(9, d1, 1, "4")};
    rows += incoming;
    const RegisterData data = buildRegister({}, rows, A, {.accountNames = {{B, QStringLiteral("Savings")}}});
    QList<std::int64_t> order;
    for (const RegisterRow &row : data.rows)
        order.append(row.id);
    EXPECT_EQ(order, (QList<std::int64_t> {9, -12, 3, 7}));
    const RegisterRow &fromSplit = data.rows[1];
    EXPECT_EQ(fromSplit.deposit, dec("15"));
    EXPECT_EQ(fromSplit.payee, QStringLiteral("Transfer from Savings"));
    EXPECT_TRUE(fromSplit.isIncomingTransfer);
    EXPECT_EQ(fromSplit.transferAccountId(), B);
    // 4 + 15 + 2 + 1 = 22, so the split line counts in the running balance like any other deposit.
    EXPECT_EQ(data.rows.balanceAt(data.rows.size() - 1), dec("22"));
}

// Ten thousand rows stay in memory while a register is open: rows that show
// the same name hold one copy of it, and amounts of any size and places read
// back exactly.
TEST(RegisterModel, RowsShareTheirNamesAndKeepTheirAmountsExact)
{
    std::vector<Transaction> rows;
    // One ordinary amount, one with 33 decimal places and one with 30 digits before the point; a
    // floating-point step or a fixed count of places would lose part of them.
    const char *amounts[]
        = {"12.34", "0.000000000000000000000000000000001", "123456789012345678901234567890.5"};
    for (int i = 0; i < 3; ++i) {
        Transaction t = tx(i + 1, d1, 2, amounts[i]);
        t.payeeId = 7;
        t.categoryId = 9;
        rows.push_back(t);
    }
    const RegisterData data = buildRegister({}, QList<Transaction>(rows.begin(), rows.end()), A,
        {.payeeNames = {{7, QStringLiteral("Grocer")}}, .categoryNames = {{9, QStringLiteral("Food")}}});
    ASSERT_EQ(data.rows.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(data.rows[i].payee, QStringLiteral("Grocer"));
        // Compares addresses, not text: equal strings in separate copies would fail here.
        EXPECT_EQ(&data.rows[i].payee.text(), &data.rows[0].payee.text());
        EXPECT_EQ(&data.rows[i].category.text(), &data.rows[0].category.text());
        EXPECT_EQ(Decimal(data.rows[i].withdrawal), dec(amounts[i]));
    }
    EXPECT_EQ(data.rows.balanceAt(2), -(dec(amounts[0]) + dec(amounts[1]) + dec(amounts[2])));
}

// The reconciled deposit is dated after the open row, yet its 50 is in the starting balance: 100 +
// 50 = 150, and the one shown row then gives 130. If nothing were hidden, that row would come
// first and stand at 80.
TEST(RegisterModel, HideReconciledStartsFromTheReconciledBalance)
{
    Transaction reconciled = tx(1, d5, 1, "50");
    reconciled.state = 2;
    const Transaction open = tx(2, d1, 2, "20");
    const RegisterData data = buildRegister(dec("100"), {reconciled, open}, A, {.hideReconciled = true});
    ASSERT_EQ(data.rows.size(), 1);
    EXPECT_EQ(data.rows[0].id, 2);
    EXPECT_EQ(data.rows.balanceAt(0), dec("130"));
    EXPECT_EQ(data.summary.balance, dec("130"));
    EXPECT_EQ(data.summary.reconciled, dec("150"));
    EXPECT_EQ(data.summary.uncleared, dec("-20"));
}

TEST(RegisterModel, RowsSeenFromEachSideAndUnusualInput)
{
    const QHash<std::int64_t, QString> names {
        {A, QStringLiteral("Checking")}, {B, QStringLiteral("Savings")}};
    // One transfer with two amounts and two states: B sent 80 and has it reconciled, A received 75
    // and has it cleared. Each side must show its own pair.
    Transaction moved = transfer(1, d1, "80", B, A, "75");
    moved.transferState = 1;
    moved.state = 2;
    // A type or state code outside the known ones must still give a row: the type counts as a
    // withdrawal and the state as uncleared.
    Transaction unknownType = tx(4, d1, 99, "5");
    unknownType.state = 42;
    struct Case {
        const char *name;
        Transaction row;
        std::int64_t account;
        Decimal withdrawal;
        Decimal deposit;
        QString payee;
        TransactionState state;
        // No value means the row is no transfer; an empty string means a transfer whose other
        // account has no known name.
        std::optional<QString> otherName;
    };
    const Case cases[] = {
        {"receiving side", moved, A, {}, dec("75"), QStringLiteral("Transfer from Savings"),
            TransactionState::cleared, QStringLiteral("Savings")},
        {"sending side", moved, B, dec("80"), {}, QStringLiteral("Transfer to Checking"),
            TransactionState::reconciled, QStringLiteral("Checking")},
        {"other account without a name", transfer(2, d1, "10", A, 77), A, dec("10"), {},
            QStringLiteral("Transfer to"), TransactionState::uncleared, QString()},
        {"deposit stored negative", tx(3, d1, 1, "-12.5"), A, {}, dec("12.5"), QString(),
            TransactionState::uncleared, std::nullopt},
        {"unknown codes", unknownType, A, dec("5"), {}, QString(), TransactionState::uncleared, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same transaction is built for the account of the case, which alone decides the side
        // it is seen from.
        const RegisterData data = buildRegister({}, {c.row}, c.account, {.accountNames = names});
        ASSERT_EQ(data.rows.size(), 1);
        const RegisterRow &row = data.rows[0];
        EXPECT_EQ(row.withdrawal, c.withdrawal);
        EXPECT_EQ(row.deposit, c.deposit);
        EXPECT_EQ(row.payee, c.payee);
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.transferAccountName(), c.otherName);
        // The opening balance is zero, so the one balance is the row's own effect, and the amounts
        // themselves are never shown negative.
        EXPECT_EQ(data.rows.balanceAt(0), c.deposit - c.withdrawal);
    }
}

// Transaction 5 has a category of its own, but its split tooltip wins: the category reads "Split"
// and no single category id is left, so the ids must be taken from splitCategoryIds.
TEST(RegisterModel, SplitTagsAndAttachments)
{
    Transaction t = tx(5, d1, 2, "30");
    t.categoryId = 8;
    const RegisterData data = buildRegister({}, {t}, A,
        {.categoryNames = {{8, QStringLiteral("Food")}},
            .tagNameById = {{9, QStringLiteral("trip")}, {2, QStringLiteral("work")}},
            .splitTooltips = {{5, QStringLiteral("Food   30")}},
            .splitCategoryIds = {{5, {8}}},
            .tagsByTransaction = {{5, {9, 2, 3}}},
            .tagColorById = {{2, noTagColor}, {9, 0xFF00FF00u}},
            .attachmentTransactionIds = {5}});
    const RegisterRow &row = data.rows[0];
    EXPECT_EQ(row.category, QStringLiteral("Split"));
    EXPECT_FALSE(row.categoryId.has_value());
    EXPECT_EQ(row.splitTooltip(), QStringLiteral("Food   30"));
    EXPECT_EQ(row.splitCategoryIds(), (QSet<std::int64_t> {8}));
    // The text keeps the order in which the tags were given, 9, 2, 3, while tags() is sorted by
    // id, 2, 3, 9. Tag 3 has no name and shows as "?" rather than being dropped.
    EXPECT_EQ(row.tagsText(), QStringLiteral("trip, work, ?"));
    ASSERT_EQ(row.tags().size(), 3);
    EXPECT_EQ(row.tags()[0], (RegisterTag {2, QStringLiteral("work"), noTagColor}));
    EXPECT_EQ(row.tags()[1], (RegisterTag {3, QStringLiteral("?"), noTagColor}));
    // Tag 2 is marked as having no colour, so the row takes the colour of tag 9.
    EXPECT_EQ(row.tagColor(), 0xFF00FF00u);
    EXPECT_TRUE(row.hasAttachment);
}

TEST(RegisterModel, IncomingSplitTransfersSkipLinesWithoutAForeignParent)
{
    const Transaction own = tx(1, d1, 2, "10", A);
    const Transaction foreign = tx(2, d1, 2, "10", B);
    const QList<TransactionSplit> lines {
        line(10, 1, "4", std::nullopt, A), // parent is this account's own
        line(11, 3, "4", std::nullopt, A), // parent not given
        line(12, 2, "4", std::nullopt, 5), // into another account
        line(13, 2, "-6", std::nullopt, A, QStringLiteral("share")),
    };
    const QList<Transaction> rows = incomingSplitTransfers(lines, {{1, own}, {2, foreign}}, A);
    ASSERT_EQ(rows.size(), 1);
    // The negated line id keeps the row apart from real transactions. The row reads as a transfer
    // from the parent's account into A, and the line's amount keeps its sign for the build to turn
    // into a side.
    EXPECT_EQ(rows[0].id, -13);
    EXPECT_EQ(rows[0].accountId, B);
    EXPECT_EQ(rows[0].transferAccountId, A);
    EXPECT_EQ(rows[0].transferAmount, dec("-6"));
    EXPECT_EQ(rows[0].comment, QStringLiteral("share"));
    // A line against its withdrawal took its money from A, it did not bring it there.
    EXPECT_EQ(buildRegister({}, rows, A).rows[0].withdrawal, dec("6"));
    EXPECT_EQ(buildRegister({}, rows, A).rows[0].deposit, Decimal());
    // A line of the withdrawal itself brings its money to A; a line of a deposit takes it from A.
    Transaction income = tx(3, d1, 1, "10", B);
    // The same line amount goes either way by the type of its parent: 4 from the withdrawal gives
    // +4 and 4 from the deposit gives -4.
    const QList<Transaction> both
        = incomingSplitTransfers({line(14, 2, "4", std::nullopt, A), line(15, 3, "4", std::nullopt, A)},
            {{2, foreign}, {3, income}}, A);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(buildRegister({}, {both[0]}, A).summary.balance, dec("4"));
    EXPECT_EQ(buildRegister({}, {both[1]}, A).summary.balance, dec("-4"));
}

// One line for each case: a named category with a comment, a category id without a name as "?", a
// transfer by its account name, and a line with neither. Amounts go through the caller's
// formatter, here a plain dollar sign.
TEST(RegisterModel, SplitTooltipLabelsEachLine)
{
    const QString text = splitTooltipText(
        {line(1, 9, "10", 8, std::nullopt, QStringLiteral("lunch")), line(2, 9, "5", 99, std::nullopt),
            line(3, 9, "7", std::nullopt, B), line(4, 9, "1", std::nullopt, std::nullopt)},
        {{B, QStringLiteral("Savings")}}, {{8, QStringLiteral("Food")}},
        [](const Decimal &d) { return QStringLiteral("$") + d.toString(); }, AppLocalizationsEn());
    EXPECT_EQ(
        text, QStringLiteral("Food   $10  — lunch\n?   $5\nTransfer → Savings   $7\n(uncategorized)   $1"));
}

// The id is 2^32 plus the schedule times 2^22 plus the days since the first day of year 1. The
// last day of year 9999 is day 3,652,058, below 2^22 = 4,194,304, so the day does not run into the
// schedule's part.
TEST(RegisterModel, BillRowIds)
{
    const std::int64_t days = QDate(1, 1, 1).daysTo(QDate(2025, 1, 1));
    EXPECT_EQ(
        billRowId(5, QDate(2025, 1, 1), 0), (std::int64_t(1) << 32) + 5 * (std::int64_t(1) << 22) + days);
    // The occurrence number is held to 0 through 63: 70 gives the same id as 63, and -3 the same
    // as 0. Numbers past the range therefore share an id.
    EXPECT_EQ(billRowId(5, QDate(2025, 1, 1), 70), billRowId(5, QDate(2025, 1, 1), 63));
    EXPECT_EQ(billRowId(5, QDate(2025, 1, 1), -3), billRowId(5, QDate(2025, 1, 1), 0));
    // The bound is 2^32 itself: the number just below is an ordinary row.
    EXPECT_FALSE(isBillRowId(4294967295LL));
    EXPECT_TRUE(isBillRowId(4294967296LL));
}

// A row's day reads back as the day it was given, a null one too, and orders
// against days and dates as QDate orders them; one it cannot hold is refused.
TEST(RegisterModel, ARowKeepsItsDayAndOrdersItAsADate)
{
    // The null day is compared with the others too; QDate puts it before any valid one. The rest
    // lie on both sides of 1970 and at the far ends of four-digit years.
    const QDate days[] = {QDate(), QDate(1, 1, 1), QDate(1969, 12, 31), QDate(2025, 3, 1), QDate(9999, 12, 31)};
    for (const QDate &a : days) {
        SCOPED_TRACE(a.toString(Qt::ISODate).toStdString());
        RegisterRow row;
        row.date = a;
        EXPECT_EQ(QDate(row.date), a);
        EXPECT_EQ(row.date.isValid(), a.isValid());
        for (const QDate &b : days) {
            const RowDay other(b);
            EXPECT_EQ(row.date == other, a == b);
            EXPECT_EQ(row.date < other, a < b);
            // Comparing a stored day directly with a QDate must agree with comparing two stored
            // days, in both directions.
            EXPECT_EQ(row.date < b, a < b);
            EXPECT_EQ(b < row.date, b < a);
            EXPECT_EQ(row.date == b, a == b);
        }
    }
    // A Julian day of 2^33 does not fit in 32 bits; it must throw rather than wrap round to
    // another day.
    EXPECT_THROW(RowDay(QDate::fromJulianDay(std::int64_t(1) << 33)), std::out_of_range);
}

TEST(RegisterModel, BillRowIdOfScheduleFiveAndStoredTagColours)
{
    // The formula of the test above with its figures worked out: 4294967296 + 20971520 + 739251. A
    // fixed number also catches a change that alters the formula on both sides.
    EXPECT_EQ(billRowId(5, QDate(2025, 1, 1), 0), 4316678067LL);
    EXPECT_EQ(tagColorFromStored(0), noTagColor);
    EXPECT_EQ(tagColorFromStored(0x0000FF), 0xFFFF0000u); // red in the lowest byte
    // The low byte 56 is red and the high byte 12 blue, so the bytes swap ends and full opacity
    // goes on top. Zero and the grey 0xFF888888 both mean that no colour was set.
    EXPECT_EQ(tagColorFromStored(0x123456), 0xFF563412u);
    EXPECT_EQ(tagColorFromStored(0xFF00FF00LL), 0xFF00FF00u);
    EXPECT_EQ(tagColorFromStored(0xFF888888LL), noTagColor);
}

// Patching a built register gives what building the changed list gives.
// A patching caller keeps what the build counted instead of counting again:
// each row's, hidden reconciled ones too, in the order given, not the order built.
TEST(RegisterModel, TheBuildHandsBackEachRowAsCountedInTheOrderGiven)
{
    Transaction reconciled = tx(2, d1, 2, "50");
    reconciled.state = 2;
    const QList<Transaction> given {tx(9, QDate(2025, 3, 9), 1, "7"), reconciled,
        transfer(5, d5, "30", B, A, "29"), tx(1, d5, 2, "12.5"), tx(3, d1, 1, "4")};
    // These are pointers into the given list, which must stay alive and unchanged while they are
    // used.
    QList<const Transaction *> over;
    for (const Transaction &t : given)
        over.append(&t);
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "reconciled hidden" : "all shown");
        const BuildRegisterOptions options {.hideReconciled = hide};
        QList<CountedRow> counted;
        const RegisterData built = buildRegisterOver(dec("100"), over, A, options, &counted);
        // The size is that of the given list even when the reconciled row is hidden, so a caller
        // can match the two by place.
        ASSERT_EQ(counted.size(), given.size());
        for (qsizetype i = 0; i < given.size(); ++i)
            EXPECT_EQ(counted.at(i), countedRowOf(given.at(i), A)) << "row " << i;
        EXPECT_EQ(built.rows, buildRegister(dec("100"), given, A, options).rows);
    }
}

// With nothing hidden the start list runs 100 + 10 - 50 + 7 + 5 + 29 - 1 = 100, and the bill
// stands at 97. Raising row 3 from 7 to 70 must move the later balances, the summary and the bill
// by 63.
TEST(RegisterModel, PatchingEqualsBuildingTheChangedList)
{
    Transaction reconciled = tx(2, d1, 2, "50");
    reconciled.state = 2;
    Transaction cleared = tx(4, d5, 1, "5");
    cleared.state = 1;
    const QList<Transaction> start {tx(1, d1, 1, "10"), reconciled, tx(3, QDate(2025, 3, 3), 1, "7"), cleared,
        transfer(5, d5, "30", B, A, "29"), tx(6, QDate(2025, 3, 9), 2, "1")};
    Transaction edited = start[2];
    edited.amount = dec("70");
    Transaction moved = start[0];
    moved.date = QDate(2025, 3, 7);
    Transaction unreconciled = reconciled;
    unreconciled.state = 0;
    struct Case {
        const char *name;
        QList<Transaction> removed;
        QList<Transaction> added;
    };
    // With reconciled rows hidden, the reopened row must appear in the list, and the starting
    // balance must go back from 50 to 100. The last case puts a row before the first one, so each
    // balance after it changes.
    const QList<Case> cases {
        {"an amount", {start[2]}, {edited}},
        {"a day later", {start[0]}, {moved}},
        {"a reconciled row reopened", {reconciled}, {unreconciled}},
        {"the first row gone", {start[0]}, {}},
        {"an earlier row and a transfer gone", {start[4]}, {tx(7, QDate(2025, 2, 1), 2, "4")}},
    };
    BillOccurrence bill;
    bill.scheduleId = 4;
    bill.date = QDate(2025, 4, 1);
    bill.withdrawal = dec("3");
    for (const bool hide : {false, true}) {
        const BuildRegisterOptions options {
            .accountNames = {{B, QStringLiteral("Savings")}}, .hideReconciled = hide, .bills = {bill}};
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (hide ? ", reconciled hidden" : ""));
            QList<Transaction> changed = start;
            // Removed rows are found by id, and the added ones go to the end out of order, so the
            // reference build has to sort them itself.
            changed.removeIf([&](const Transaction &t) {
                return std::any_of(c.removed.cbegin(), c.removed.cend(), [&](const Transaction &r) { return r.id == t.id; });
            });
            changed += c.added;
            const RegisterData built = buildRegister(dec("100"), changed, A, options);
            RegisterData patched = buildRegister(dec("100"), start, A, options);
            // The patch starts from the old register and is told the removed rows as they were,
            // since their old amounts, days and states have to be taken back out.
            patchRegister(patched, dec("100"), c.removed, c.added, A, options);
            EXPECT_EQ(patched.rows, built.rows);
            EXPECT_EQ(patched.summary, built.summary);
            EXPECT_EQ(patched.billRows, built.billRows);
        }
    }
}

// A long register built in parts side by side is the one a single build
// makes: the same rows, balances, totals, bills and counted rows, whatever
// order the rows come in and whether reconciled ones are hidden; and a
// patch over it still gives what a build of the changed list gives.
TEST(RegisterModel, ABuildInPartsIsTheSingleBuild)
{
    QList<Transaction> given;
    for (std::int64_t id = 1; id <= 9'001; ++id) {
        // Days mostly rising with the id, some written late for an earlier day.
        const QDate day = QDate(2020, 1, 1).addDays(id % 97 == 0 ? id / 40 : id / 7);
        // For id 1234 this gives "234.25": varied amounts with two places, so that a balance
        // carried wrongly from one part to the next shows up.
        const QByteArray cents
            = QByteArray::number(qlonglong(id % 1'000)) + '.' + QByteArray::number(qlonglong(id % 7)) + '5';
        // Each eleventh row is a transfer, by turns from B and from A, so both directions occur
        // throughout the list.
        Transaction t = id % 11 == 0
            ? transfer(id, day, cents.constData(), id % 22 == 0 ? B : A, id % 22 == 0 ? A : B)
            : tx(id, day, id % 3 == 0 ? 2 : 1, cents.constData());
        // Reconciled rows are spread over the whole list, so hiding them changes the starting
        // balance from many places at once.
        t.state = static_cast<int>(id % 4);
        t.payeeId = id % 13;
        t.categoryId = id % 17;
        given.append(t);
    }
    // Given out of order: the build puts them in the register's.
    std::reverse(given.begin(), given.begin() + 3'000);
    // The pointers are taken only after the last append and the reversal, because an append may
    // move the elements.
    QList<const Transaction *> over;
    for (const Transaction &t : given)
        over.append(&t);
    BillOccurrence bill;
    bill.scheduleId = 4;
    bill.date = QDate(2030, 1, 1);
    bill.withdrawal = dec("3");
    BuildRegisterOptions options {.accountNames = {{B, QStringLiteral("Savings")}}, .bills = {bill}};
    for (std::int64_t id = 0; id < 17; ++id) {
        options.payeeNames.insert(id, QStringLiteral("Payee %1").arg(id));
        options.categoryNames.insert(id, QStringLiteral("Category %1").arg(id));
    }
    // Single rows far apart carry a split, tags and an attachment, so these details must reach the
    // right row whichever part builds it.
    options.splitTooltips.insert(500, QStringLiteral("lines"));
    options.tagsByTransaction.insert(4'000, {3, 1});
    options.attachmentTransactionIds.insert(8'999);
    for (const bool hide : {false, true}) {
        options.hideReconciled = hide;
        QList<CountedRow> alone;
        const RegisterData single = buildRegisterOver(dec("100.10"), over, A, options, &alone);
        // Small numbers of parts and a larger one, each held against the one build made above with
        // the same options.
        for (const int parts : {2, 3, 4, 16}) {
            SCOPED_TRACE(testing::Message() << parts << " parts" << (hide ? ", reconciled hidden" : ""));
            QList<CountedRow> counted;
            RegisterData built = buildRegisterOver(dec("100.10"), over, A, options, &counted, parts);
            EXPECT_EQ(built.rows, single.rows);
            EXPECT_EQ(built.summary, single.summary);
            EXPECT_EQ(built.billRows, single.billRows);
            EXPECT_EQ(counted, alone);

            const Transaction removed = given.at(5'000);
            Transaction added = removed;
            added.id = 9'500;
            added.date = QDate(2020, 6, 1);
            added.state = 0;
            patchRegister(built, dec("100.10"), {removed}, {added}, A, options);
            QList<Transaction> changed = given;
            // Writing to the copy detaches it, so the given list keeps its own storage and the
            // pointers in over stay good for the next round.
            changed[5'000] = added;
            const RegisterData expected = buildRegister(dec("100.10"), changed, A, options);
            EXPECT_EQ(built.rows, expected.rows);
            EXPECT_EQ(built.summary, expected.summary);
            EXPECT_EQ(built.billRows, expected.billRows);
        }
    }
}

// A long register is patched chunk by chunk: what a change leaves alone is
// shared with the list before, and the result is still what a build gives.
TEST(RegisterModel, APatchSharesEveryChunkTheChangeLeftAlone)
{
    QList<Transaction> start;
    for (int n = 1; n <= 1000; ++n)
        start << tx(n, QDate(2025, 1, 1).addDays(n / 10), n % 4 == 0 ? 1 : 2, "3");
    // The number of chunks is asked of a list of the same length instead of being written down, so
    // the test holds whatever the chunk size is.
    const qsizetype chunks = RegisterRows(QList<RegisterRow>(1000)).chunks().size();
    Transaction commented = start[500];
    commented.comment = QStringLiteral("noted");
    Transaction dearer = start[500];
    dearer.amount = dec("30");
    struct Case {
        const char *name;
        QList<Transaction> removed;
        QList<Transaction> added;
        qsizetype shared; // chunks of the list before still in the new one
    };
    // A change costs the chunks it touches, and a removal does not shift rows across later chunks.
    // A new last row leaves even the last old chunk shared, so it goes into a chunk of its own.
    const QList<Case> cases {
        {"a memo", {start[500]}, {commented}, chunks - 1},
        // The balances of every later row move, their rows stay.
        {"an amount", {start[500]}, {dearer}, chunks - 1},
        {"a row high up gone", {start[3]}, {}, chunks - 1},
        {"rows in two chunks gone", {start[3], start[700]}, {}, chunks - 2},
        {"a new last row", {}, {tx(2000, QDate(2026, 1, 1), 2, "1")}, chunks},
        {"the last row gone", {start.last()}, {}, chunks - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Transaction> changed = start;
        changed.removeIf([&](const Transaction &t) {
            return std::any_of(c.removed.cbegin(), c.removed.cend(), [&](const Transaction &r) { return r.id == t.id; });
        });
        changed += c.added;
        const RegisterData before = buildRegister(dec("100"), start, A, {});
        // The copy shares its chunks with the list before, which is what the count below starts
        // from.
        RegisterData patched = before;
        patchRegister(patched, dec("100"), c.removed, c.added, A, {});
        EXPECT_EQ(patched.rows, buildRegister(dec("100"), changed, A, {}).rows);
        qsizetype shared = 0;
        // Counts chunks with the same storage, not with equal content; a chunk rebuilt with the
        // same rows would not count.
        for (const RegisterRows::Chunk &chunk : patched.rows.chunks())
            for (const RegisterRows::Chunk &old : before.rows.chunks())
                shared += chunk.isSharedWith(old) ? 1 : 0;
        EXPECT_EQ(shared, c.shared);
        // Writing into a shared chunk without first detaching it would change the old list as
        // well, so it is held against a fresh build.
        EXPECT_EQ(before.rows, buildRegister(dec("100"), start, A, {}).rows); // the list before is untouched
    }
}
