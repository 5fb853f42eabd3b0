/*
 * Checks the register's row containers, sorting, text and filter queries, list syncing, stored
 * preferences, compact value types and future bills, with GoogleTest. Small rows are built by
 * shared helpers in unnamed namespaces and passed through the code under test; results are then
 * reduced to lists of row ids or balances, so that one comparison covers both content and order.
 * Several tests work against a plain reference: a flat list changed in step, a stable sort written
 * out in full, a fresh sort, or a plan made from ids alone. Copies taken before a change are
 * compared again afterwards, because rows and chunks are shared between lists. Tests keep their
 * data local and share only constants and helpers, so they can run in any order.
 */
#include "tl_register/register_bills.h"
#include "tl_register/register_query.h"
#include "tl_register/register_sort.h"
#include "tl_register/register_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace tl;
using namespace tl::reg;

namespace {

// Amounts are written as text so that their scale survives: "12.50" and "12.5" are equal in value
// but reach the code under test as different inputs, which a double could not express.
Decimal decimal(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Builds a row from the fields that the sort and filter tests depend on; the rest keep their
// defaults until a test sets them. Withdrawal defaults to "0", so row(1, day, "5") is a pure
// deposit of 5.
RegisterRow row(std::int64_t id, QDate date, const char *deposit, const char *withdrawal = "0")
{
    RegisterRow r;
    r.id = id;
    r.date = date;
    r.deposit = decimal(deposit);
    r.withdrawal = decimal(withdrawal);
    // A null QString still counts as a comment that is present and empty, which differs from
    // std::nullopt. Rows from this helper therefore never start with an absent comment.
    r.comment = QString();
    return r;
}

// Works on whatever iterates as RegisterRow, so QList, RegisterRows and ShownRows are all reduced
// to the same id list and can be compared with each other directly.
template<class Rows> QList<std::int64_t> idsOf(const Rows &rows)
{
    QList<std::int64_t> ids;
    for (const RegisterRow &r : rows)
        ids.append(r.id);
    return ids;
}

// Common base date. Tests write other dates as offsets from it, so what matters in them is which
// row is earlier, not the calendar day itself.
const QDate day(2025, 3, 1);

} // namespace

// The check number column sorts in three groups: empty, then numbers by value, then other text. By
// value 99 comes before 101, though as text "101" would be first; "10-4" is not a number, so it
// lands in the text group ahead of "A7".
TEST(RegisterSortTest, CheckNumbersSortEmptyThenNumbersThenText)
{
    QList<RegisterRow> rows;
    const char *numbers[] = {"101", "99", "A7", "10-4", ""};
    for (int i = 0; i < 5; ++i) {
        rows.append(row(i + 1, day, "1"));
        // Set on the row already in the list, since the helper has no parameter for the check
        // number.
        rows.last().setNumber(QString::fromLatin1(numbers[i]));
    }
    QStringList order;
    for (const RegisterRow &r : sortRegisterRows(rows, {QStringLiteral("num"), true}))
        order.append(r.number());
    EXPECT_EQ(order, (QStringList {"", "99", "101", "10-4", "A7"}));

    // Sixteen digits is text; 5 and 5.0 are equal numbers, so date then id decide.
    rows = {row(1, day.addDays(1), "1"), row(2, day, "1"), row(3, day, "1")};
    rows[0].setNumber(QStringLiteral("5"));
    rows[1].setNumber(QStringLiteral("5.0"));
    rows[2].setNumber(QStringLiteral("1234567890123456"));
    // Row 2 precedes row 1 because "5.0" equals "5" and row 2 is a day earlier; an order by id
    // alone would give 1, 2. Row 3 has the earliest date too, yet comes last, because the text
    // group follows the numbers.
    EXPECT_EQ(idsOf(sortRegisterRows(rows, {QStringLiteral("num"), true})), (QList<std::int64_t> {2, 1, 3}));
}

TEST(RegisterSortTest, KeysTiesAndDescending)
{
    // The ids run against the list order and row 2 is a day earlier than the others, so an
    // implementation that merely kept the input order on ties would fail the expectations below.
    QList<RegisterRow> rows {row(3, day, "10"), row(1, day, "0", "10"), row(2, day.addDays(-1), "10")};
    rows[0].payee = QStringLiteral("beta");
    rows[1].payee = QStringLiteral("Alpha");
    rows[2].payee = QStringLiteral("Beta");
    rows[0].state = TransactionState::uncleared;
    rows[1].state = TransactionState::reconciled;
    rows[2].state = TransactionState::imported;
    // Lower-cased payees tie for beta: the earlier date first; descending reverses ties too.
    EXPECT_EQ(idsOf(sortRegisterRows(rows, {QStringLiteral("payee"), true})), (QList<std::int64_t> {1, 2, 3}));
    // Exactly the ascending result reversed, ties included: beta on the later day (3) now precedes
    // Beta on the earlier one (2). A descending sort that kept ties in date order would give 2, 3,
    // 1.
    EXPECT_EQ(idsOf(sortRegisterRows(rows, {QStringLiteral("payee"), false})), (QList<std::int64_t> {3, 2, 1}));
    // Fixes the order of the states in this column: reconciled, then imported, then uncleared.
    EXPECT_EQ(idsOf(sortRegisterRows(rows, {QStringLiteral("s"), true})), (QList<std::int64_t> {1, 2, 3}));
    // Row 1 has its 10 as a withdrawal, so its deposit is zero and it comes first. Rows 2 and 3
    // tie at 10 and fall back to the date.
    EXPECT_EQ(idsOf(sortRegisterRows(rows, {QStringLiteral("deposit"), true})), (QList<std::int64_t> {1, 2, 3}));
    // Ascending would be 2, 1, 3: the earlier day, then ids 1 and 3 on the shared day. Descending
    // reverses the id tie-break along with the dates.
    EXPECT_EQ(idsOf(sortRegisterRows(rows, {QStringLiteral("date"), false})), (QList<std::int64_t> {3, 1, 2}));
}

// A sorted list read in place shows its rows in its order and takes changes
// at shown places, as the list's own order does, each row keeping its
// register-order balance; the list it reads from stays as it was.
TEST(RegisterShownRowsTest, ReadsAndChangesRowsAtTheirShownPlaces)
{
    // Four rows in chunks of two, so that removing places 1 and 2 in register order crosses a
    // chunk border. Balances are ten times the id, which makes a row that has lost its own balance
    // easy to spot.
    const RegisterRows base(QList<RegisterRow> {row(1, day, "1"), row(2, day, "2"), row(3, day, "3"), row(4, day, "4")},
        {Decimal(10), Decimal(20), Decimal(30), Decimal(40)}, 2);
    // Reads each balance twice, through the iterator and by place, and requires both to agree.
    // out.size() is the place of the current row because one value is appended per step. A
    // RegisterRows can be passed as well; it converts to a ShownRows in its own order.
    const auto balancesOf = [](const ShownRows &rows) {
        QList<int> out;
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            EXPECT_EQ(it.balance(), rows.balanceAt(out.size()));
            out.append(int(it.balance().toDouble()));
        }
        return out;
    };
    // One shown order and what must be read from it before and after the same three changes. An
    // empty order means the register order; otherwise entry k is the register place of the row
    // shown at k, so {3, 1, 0, 2} shows ids 4, 2, 1, 3.
    struct Case {
        RowPlaces order;
        QList<std::int64_t> shown;
        QList<int> balances;
        QList<std::int64_t> changed; // after remove(1, 2), insert(1, 9), replace(0, 7)
        QList<int> changedBalances;
    };
    const Case cases[] = {
        {{}, {1, 2, 3, 4}, {10, 20, 30, 40}, {7, 9, 4}, {70, 90, 40}},
        {{3, 1, 0, 2}, {4, 2, 1, 3}, {40, 20, 10, 30}, {7, 9, 3}, {70, 90, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order.size());
        ShownRows shown(base, c.order);
        EXPECT_EQ(idsOf(shown), c.shown);
        EXPECT_EQ(balancesOf(shown), c.balances);
        EXPECT_EQ(idsOf(shown.toRows()), c.shown);
        EXPECT_EQ(balancesOf(shown.toRows()), c.balances);
        EXPECT_EQ(shown.at(1).id, c.shown.at(1));
        EXPECT_EQ(shown.last().id, c.shown.last());
        const ShownRows copy = shown;
        EXPECT_TRUE(copy.isSharedWith(shown));
        // The places given here are shown places. For the second case, 4, 2, 1, 3 becomes 4, 3
        // after the removal, 4, 9, 3 after the insertion and 7, 9, 3 after the replacement.
        // Changing the order of these calls would change the expected lists.
        shown.remove(1, 2);
        shown.insert(1, row(9, day, "9"), Decimal(90));
        shown.replace(0, row(7, day, "7"), Decimal(70));
        EXPECT_EQ(idsOf(shown), c.changed);
        EXPECT_EQ(balancesOf(shown), c.changedBalances);
        EXPECT_EQ(shown.size(), 3);
        // The copy shared its data with the list until the first change, so these two checks prove
        // that changing the list separates the two first.
        EXPECT_EQ(idsOf(copy), c.shown);
        EXPECT_EQ(balancesOf(copy), c.balances);
        EXPECT_EQ(idsOf(base), (QList<std::int64_t> {1, 2, 3, 4}));
    }
}

// Each change gives the rows and balances the same change of a flat list
// gives, however far the chunks' bases lie from zero, through splits of a
// grown chunk and chunks that go or come from another list; a copy taken
// before it never sees it.
TEST(RegisterRowsTest, ChangesKeepEveryBalanceAsOnTheFlatList)
{
    QList<RegisterRow> flat;
    QList<Decimal> balances;
    for (int i = 0; i < 600; ++i) {
        flat.append(row(i, day, "1"));
        balances.append(Decimal(i));
    }
    // Every chunk shared with a base of its own.
    const RegisterRows seed(flat, balances, 100);
    RegisterRows::Builder builder;
    // Shares the chunk's rows and shifts its balances by an amount of its own. Row 250 lies in
    // chunk 2, so its balance becomes 250 + 3000 = 3250, the same figure that the loop below
    // computes for the flat list.
    for (qsizetype c = 0; c < seed.chunks().size(); ++c)
        builder.share(seed, c, Decimal(1000 * (c + 1)));
    RegisterRows rows = builder.take();
    for (qsizetype i = 0; i < balances.size(); ++i)
        balances[i] += Decimal(1000 * (i / 100 + 1));

    // A fixed seed makes a failing step reproducible with the same standard library; the step
    // number in the failure messages then leads back to the change.
    std::mt19937 random(11);
    // New ids start above the 600 already used, so each row in the lists stays identifiable and a
    // misplaced one shows up in the id comparison.
    int next = 1000;
    // Yields a row with an unused id and a balance derived from it. The balances bear no relation
    // to those of neighbouring rows, so one recomputed from a neighbour instead of stored would
    // not match.
    const auto fresh = [&] {
        const int id = next++;
        return std::pair(row(id, day, "2"), Decimal(id * 7));
    };
    // Applies one insertion to the chunked list and both flat lists. The three must change
    // together, or the comparison at the end of the step would fail for a reason that lies in the
    // test.
    const auto insertOne = [&](qsizetype i) {
        auto [r, b] = fresh();
        rows.insert(i, r, b);
        flat.insert(i, r);
        balances.insert(i, b);
    };
    const auto appendOne = [&] {
        auto [r, b] = fresh();
        rows.append(r, b);
        flat.append(r);
        balances.append(b);
    };
    for (int step = 0; step < 400; ++step) {
        // The copy is taken before the change and shares chunks with rows; the flat snapshots
        // beside it record what it must still hold once the change is done.
        const RegisterRows copy = rows;
        const QList<std::int64_t> idsBefore = idsOf(flat);
        const QList<Decimal> balancesBefore = balances;
        // Picks a random place. With extra 0 it names an existing row, with extra 1 it may also be
        // the end, which is a valid place to insert. The list must not be empty when extra is 0,
        // because the range would then end below its start.
        const auto at = [&](qsizetype extra) {
            return qsizetype(std::uniform_int_distribution<qsizetype>(0, flat.size() - 1 + extra)(random));
        };
        // Steps 49, 99 and so on up to 399 force the bulk insertion, eight times in all; the other
        // steps draw one of the five small changes. Left to chance, single insertions would seldom
        // grow a chunk far enough to split.
        switch (step % 50 == 49 ? 5 : random() % 5) {
        case 0: {
            const qsizetype first = at(0);
            // Up to 149 rows, cut off at the end of the list. That can span several chunks, and a
            // count of zero is possible too, which must change nothing.
            const qsizetype count = std::min<qsizetype>(flat.size() - first, qsizetype(random() % 150));
            rows.remove(first, count);
            flat.remove(first, count);
            balances.remove(first, count);
            break;
        }
        case 1:
            insertOne(at(1));
            break;
        case 2: {
            const qsizetype i = at(0);
            auto [r, b] = fresh();
            rows.replace(i, r, b);
            flat[i] = r;
            balances[i] = b;
            break;
        }
        case 3:
            appendOne();
            break;
        case 4: {
            auto [r, b] = fresh();
            RegisterRows::Builder other;
            // Makes a one-row list whose chunk carries an offset of -5, so the row must arrive
            // with a balance of b - 5. Appending the list must keep that offset instead of taking
            // over one from the receiving list.
            other.share(RegisterRows({r}, {b}), 0, Decimal(-5));
            rows.append(other.take());
            flat.append(r);
            balances.append(b - Decimal(5));
            break;
        }
        default: { // enough rows at one place to split its chunk
            const qsizetype chunks = rows.chunks().size();
            // The place is drawn once and then kept, so all the rows go in at the same spot. There
            // is one more of them than a chunk may hold, so they cannot stay in a single chunk and
            // the number of chunks has to grow.
            for (qsizetype i = at(1), k = 0; k < 2 * RegisterRows::defaultChunkRows + 1; ++k)
                insertOne(i);
            ASSERT_GT(rows.chunks().size(), chunks);
            break;
        }
        }
        // A run of removals could empty the list. Refilling below 50 rows keeps the random place
        // drawn further down, and those of the next step, within a valid range.
        if (flat.size() < 50)
            for (int k = 0; k < 300; ++k)
                appendOne();
        ASSERT_EQ(idsOf(rows), idsOf(flat)) << "step " << step;
        ASSERT_EQ(rows.balances(), balances) << "step " << step;
        // Looks up one balance by place, since that may take another path than reading out the
        // full list just above.
        const qsizetype i = at(0);
        ASSERT_EQ(rows.balanceAt(i), balances.at(i)) << "step " << step;
        ASSERT_EQ(idsOf(copy), idsBefore) << "step " << step;
        ASSERT_EQ(copy.balances(), balancesBefore) << "step " << step;
        // The chunk invariant after each kind of change: no empty chunk is left behind, and none
        // holds more than twice the default number of rows.
        for (const RegisterRows::Chunk &chunk : rows.chunks())
            ASSERT_TRUE(!chunk.isEmpty() && chunk.size() <= 2 * RegisterRows::defaultChunkRows);
    }
}

// Amounts of mixed scales, negative balances and amounts beyond 64-bit
// units sort as the amounts compare, ties by date then id, whichever way the
// keys are made.
TEST(RegisterSortTest, AmountsSortByValueAtEveryScaleAndSize)
{
    // Each case aims at one way of forming sort keys: few decimals, many decimals, a value too
    // large for 64-bit units, and values below zero. The amounts are used as balances, while the
    // rows themselves carry zero amounts.
    const struct {
        const char *name;
        std::vector<const char *> amounts;
    } cases[] = {
        {"cents and whole", {"10", "9.99", "0.5", "10.00", "0", "100"}},
        {"fine scales", {"0.000000000001", "0.00000000001", "0", "1"}},
        {"beyond the integer keys", {"123456789012345678901234567890", "1", "0.0000000000000001", "99"}},
        {"negative balances", {"-5", "3", "-0.01", "0"}},
    };
    for (const auto &c : cases) {
        QList<RegisterRow> list;
        QList<Decimal> balances;
        // Ids fall as the places rise. In the first case "10" and "10.00" are equal; the first has
        // id 6 and the earlier date, the second id 3 and the later one. The order 6, 3 is right
        // only if the date is consulted before the id.
        for (std::size_t i = 0; i < c.amounts.size(); ++i) {
            // Every other row a day later, so ties fall to the date and then the id.
            list.append(row(std::int64_t(c.amounts.size() - i), day.addDays(int(i % 2)), "0"));
            balances.append(decimal(c.amounts[i]));
        }
        const RegisterRows rows(list, balances);
        RowPlaces expected(list.size());
        std::iota(expected.begin(), expected.end(), 0);
        // The reference order compares the Decimal values themselves without deriving any key, so
        // it holds at each scale and size and can judge the faster ways.
        std::stable_sort(expected.begin(), expected.end(), [&](qsizetype x, qsizetype y) {
            const RegisterRow &a = list.at(x);
            const RegisterRow &b = list.at(y);
            if (balances.at(x) != balances.at(y))
                return balances.at(x) < balances.at(y);
            return a.date != b.date ? a.date < b.date : a.id < b.id;
        });
        QList<std::int64_t> ids;
        QList<Decimal> sortedBalances;
        for (const qsizetype i : expected) {
            ids.append(list.at(i).id);
            sortedBalances.append(balances.at(i));
        }
        const RegisterRows up = sortRegisterRows(rows, {QStringLiteral("balance"), true});
        EXPECT_EQ(idsOf(up), ids) << c.name;
        EXPECT_EQ(up.balances(), sortedBalances) << c.name; // each row keeps its own
        // Descending is expected to be the exact mirror of ascending, so the reference needs no
        // second sort.
        std::reverse(ids.begin(), ids.end());
        EXPECT_EQ(idsOf(sortRegisterRows(rows, {QStringLiteral("balance"), false})), ids) << c.name;
    }
}

namespace {

// Rows in register order whose keys tie often: payees differ in case only,
// amounts, states and numbers repeat, so the date and the id decide.
QList<RegisterRow> tyingRows(int count)
{
    const char *payees[] = {"beta", "Alpha", "BETA", "gamma", ""};
    const char *amounts[] = {"0", "12.5", "3", "12.50", "100"};
    const char *numbers[] = {"", "7", "A1", "07", "12"};
    QList<RegisterRow> rows;
    for (int i = 0; i < count; ++i) {
        RegisterRow r = row(i + 1, day.addDays(i / 3), amounts[(i * 3) % 5], amounts[(i * 7) % 5]);
        r.payee = QString::fromLatin1(payees[i % 5]);
        r.category = QString::fromLatin1(payees[(i / 2) % 5]);
        r.comment = i % 4 == 0 ? QString() : QString::fromLatin1(payees[(i + 1) % 5]);
        r.setNumber(QString::fromLatin1(numbers[(i * 2) % 5]));
        r.state = TransactionState((i * 5) % 4);
        // Only every third row gets tags, so a sort by tags also has to place rows without any.
        // The tag's id and name both follow from i % 2, which keeps the name for a given id the
        // same throughout.
        if (i % 3 == 0) {
            r.setTagIds({std::int64_t(i % 2 + 1)});
            r.setTags({RegisterTag {r.tagIds().first(), QString::fromLatin1(payees[i % 2]), noTagColor}});
        }
        rows.append(r);
    }
    return rows;
}

} // namespace

// An order updated from the previous one must be identical to one sorted from scratch, for each
// user column, both directions and two chunk sizes. Any difference would make the view depend on
// how it came about.
TEST(RegisterSortTest, OrderAfterAChangeEqualsAFreshSort)
{
    const QList<RegisterRow> base = tyingRows(40);
    // A named change made to a copy of the base list. Changes that add or move rows insert them
    // where register order wants them, since the update relies on that order.
    struct Case {
        const char *name;
        std::function<void(RegisterRows &)> change;
    };
    const auto balanceOf = [](const RegisterRows &rows, qsizetype at) { return rows.balanceAt(at); };
    const std::vector<Case> cases {
        {"nothing", [](RegisterRows &) {}},
        {"rows removed",
            [](RegisterRows &r) {
                // Places count from the list as it then is. After two rows have gone, place 20
                // holds what was at 22, so ids 4, 5, 23 and finally the last row disappear.
                r.remove(3, 2);
                r.remove(20, 1);
                r.remove(r.size() - 1, 1);
            }},
        {"rows removed on both sides of a whole chunk that goes",
            [](RegisterRows &r) {
                r.remove(7, 6); // chunks of four: the end of one, all of the next, the start of another
                r.remove(15, 1);
            }},
        {"rows added",
            [&](RegisterRows &r) {
                RegisterRow a = base.at(5);
                a.id = 100; // same day and keys as row 6, after it by id
                r.insert(6, a, Decimal());
                RegisterRow b = base.at(0);
                b.id = 101;
                // The base list ends 13 days after the first day, so a row 30 days after it can be
                // appended without breaking register order.
                b.date = day.addDays(30);
                b.withdrawal = decimal("12.5");
                r.append(b, Decimal());
            }},
        {"keys changed in place",
            [&](RegisterRows &r) {
                RegisterRow a = r.at(10);
                a.payee = QStringLiteral("ALPHA");
                a.withdrawal = decimal("99");
                a.deposit = decimal("0.01");
                a.setNumber(QStringLiteral("3"));
                a.comment = std::nullopt;
                a.state = TransactionState::reconciled;
                a.setTagIds({2});
                a.setTags({RegisterTag {2, QStringLiteral("Alpha"), noTagColor}});
                // Puts the row back with its own balance, so that only the keys edited above
                // differ. Date and id stay the same and the row keeps its place in register order.
                r.replace(10, a, balanceOf(r, 10));
                RegisterRow b = r.at(11);
                b.category = QStringLiteral("zeta"); // one key changes, the others stay
                r.replace(11, b, balanceOf(r, 11));
            }},
        {"a row moved to another day",
            [](RegisterRows &r) {
                RegisterRow a = r.at(2);
                r.remove(2, 1);
                a.date = day.addDays(8);
                // Rows of day 8 began at place 24 and have moved to 23 since the row was taken
                // out. With id 3 the moved row precedes ids 25 to 27 of that day, so 23 is its
                // place in register order.
                r.insert(23, a, Decimal()); // first of its new day: its id is the lowest
            }},
        {"every row replaced by others",
            [](RegisterRows &r) {
                QList<RegisterRow> rows = tyingRows(12);
                // The new rows repeat the dates and keys of the old ones under different ids, so
                // rows matched by their content instead of their id would be mistaken for
                // survivors.
                for (RegisterRow &x : rows)
                    x.id += 1000;
                r = RegisterRows(rows);
            }},
        {"all removed", [](RegisterRows &r) { r = RegisterRows(); }},
    };
    // Chunks of four put many borders into 40 rows, while the default size covers the ordinary
    // layout. The order must not depend on where the borders fall.
    for (const qsizetype chunkRows : {qsizetype(4), RegisterRows::defaultChunkRows}) {
        const RegisterRows before(base, chunkRows);
        for (const Case &c : cases) {
            RegisterRows after = before; // chunks the change leaves stay shared
            c.change(after);
            for (const QString &field : userColumnIds())
                for (const bool ascending : {true, false}) {
                    const RegisterSort sort {field, ascending};
                    EXPECT_EQ(registerSortOrderAfter(before, registerSortOrder(before, sort), after, sort),
                        registerSortOrder(after, sort))
                        << c.name << " " << sort.toString().toStdString() << " chunks of " << chunkRows;
                }
        }
    }
    // From nothing, and from a list out of register order, it is a fresh sort.
    QList<RegisterRow> shuffled = base;
    // Reversing breaks register order. The three checks that follow cover an empty starting point,
    // a disordered list before the change, and disorder on both sides; each must still give the
    // fresh sort's order.
    std::reverse(shuffled.begin(), shuffled.end());
    const RegisterSort payee {QStringLiteral("payee"), true};
    EXPECT_EQ(registerSortOrderAfter({}, {}, base, payee), registerSortOrder(base, payee));
    EXPECT_EQ(registerSortOrderAfter(shuffled, registerSortOrder(shuffled, payee), base, payee),
        registerSortOrder(base, payee));
    QList<RegisterRow> shuffledAfter = shuffled;
    shuffledAfter.removeAt(3);
    EXPECT_EQ(registerSortOrderAfter(shuffled, registerSortOrder(shuffled, payee), shuffledAfter, payee),
        registerSortOrder(shuffledAfter, payee));
}

TEST(RegisterSortTest, StoredFormAndItsFallbacks)
{
    EXPECT_EQ((RegisterSort {QStringLiteral("payee"), false}).toJson(),
        QStringLiteral("{\"field\":\"payee\",\"ascending\":false}"));
    EXPECT_EQ(RegisterSort::fromJson(QStringLiteral("{\"field\":\"balance\",\"ascending\":false}")),
        (RegisterSort {QStringLiteral("balance"), false}));
    // Input that cannot be used as a whole gives the default sort, not a partly read one: with
    // "ascending" as the string "true", the valid field "payee" is dropped as well.
    for (const char *bad : {"", "not json", "[]", "{\"field\":\"clip\",\"ascending\":true}",
             "{\"field\":\"payee\",\"ascending\":\"true\"}", "{\"ascending\":false}"})
        EXPECT_EQ(RegisterSort::fromJson(QString::fromLatin1(bad)), RegisterSort {}) << bad;
    EXPECT_EQ(RegisterSort::fromJson(std::nullopt), RegisterSort {});
    EXPECT_EQ((RegisterSort {QStringLiteral("s"), false}).toString(), QStringLiteral("RegisterSort(s, descending)"));
}

TEST(RegisterColumnPrefsTest, StoredFormKeepsOrderAndSkipsWhatItDoesNotKnow)
{
    RegisterColumnPrefs prefs;
    EXPECT_EQ(prefs.toJson(), QStringLiteral("{}"));
    EXPECT_TRUE(prefs.hidden(QStringLiteral("num"), columnHiddenByDefault(QStringLiteral("num"))));
    // The with functions return changed copies, so their results must be assigned. Setting num a
    // second time updates its value but keeps its first position ahead of date, and sel leaves no
    // trace in the stored form.
    prefs = prefs.withShown(QStringLiteral("num"), true).withShown(QStringLiteral("date"), false);
    prefs = prefs.withShown(QStringLiteral("num"), false).withShown(QStringLiteral("sel"), true);
    EXPECT_EQ(prefs.toJson(), QStringLiteral("{\"num\":false,\"date\":false}"));
    // The fit setting is written only when it is on, after the columns; the line before shows the
    // same preferences stored without it.
    EXPECT_EQ(prefs.withFitColumns(true).toJson(), QStringLiteral("{\"num\":false,\"date\":false,\"fitColumnsToWindow\":true}"));

    const RegisterColumnPrefs read = RegisterColumnPrefs::fromJson(
        QStringLiteral("{\"tags\":false,\"id\":true,\"payee\":1,\"num\":true,\"fitColumnsToWindow\":true}"));
    // Only tags and num survive, in the order they were stored. The id entry is skipped, payee is
    // skipped because 1 is not a boolean, and the fit setting goes to its own field instead of the
    // list of columns.
    EXPECT_EQ(read.shown, (QList<std::pair<QString, bool>> {{"tags", false}, {"num", true}}));
    EXPECT_TRUE(read.fitColumnsToWindow);
    // Only a real boolean true turns the setting on. An explicit false, a number, a string, an
    // array or unreadable text all read as the default preferences.
    for (const char *fitOff : {"{\"fitColumnsToWindow\":false}", "{\"fitColumnsToWindow\":1}",
             "{\"fitColumnsToWindow\":\"true\"}", "[true]", "nonsense", ""})
        EXPECT_EQ(RegisterColumnPrefs::fromJson(QString::fromLatin1(fitOff)), RegisterColumnPrefs {}) << fitOff;
}

TEST(RegisterQueryTest, EmptyQueryHandsTheListBack)
{
    const RegisterRows rows {row(1, day, "5"), row(2, day, "0", "2")};
    RegisterQuery query;
    // Text of blanks alone counts as no text, so this query has nothing to filter by.
    query.text = QStringLiteral("   ");
    const RegisterQueryResult result = applyRegisterQuery(rows, query, {});
    EXPECT_TRUE(result.rows.isSharedWith(rows));
    EXPECT_EQ(result.count, 2);
    // The net stays zero without a filter although the rows would give 5 - 2 = 3, so callers must
    // not read it as the total of an unfiltered list.
    EXPECT_EQ(result.net, Decimal());
}

// The four rows differ in what a filter can tell apart: a split withdrawal, a reconciled incoming
// transfer, a row with both amounts zero, and a bill. Each case expects exact ids, so a row
// wrongly kept fails as surely as one left out.
TEST(RegisterQueryTest, MatchingTable)
{
    RegisterRow rent = row(1, day, "0", "1200");
    rent.payee = QStringLiteral("Landlord");
    rent.category = QStringLiteral("Split");
    rent.setSplitTooltip(QStringLiteral("Rent   $1,000.00\nParking   $200.00"));
    rent.setSplitCategoryIds({7, 8});
    rent.payeeId = 3;
    RegisterRow in = row(2, day.addDays(1), "12.50");
    in.isTransfer = true;
    in.isIncomingTransfer = true;
    in.payee = QStringLiteral("Transfer from Savings");
    in.state = TransactionState::reconciled;
    RegisterRow zero = row(3, day.addDays(2), "0");
    zero.categoryId = 7;
    zero.setTagIds({4});
    RegisterRow bill = row(std::int64_t(1) << 33, day.addDays(9), "0", "50");
    bill.isBill = true;

    const QList<RegisterRow> rows {rent, in, zero, bill};
    // Marks default to those of a value-initialised NumberMarks; the comma case sets its own,
    // because the decimal and grouping signs decide how typed text is read as an amount.
    struct Case {
        const char *name;
        RegisterQuery query;
        QList<std::int64_t> ids;
        NumberMarks marks = {};
    };
    auto text = [](const char *t) {
        RegisterQuery q;
        q.text = QString::fromUtf8(t);
        return q;
    };
    // Makes a query with only the edited field set, so that a case tests one filter at a time.
    auto with = [](auto edit) {
        RegisterQuery q;
        edit(q);
        return q;
    };
    const std::int64_t b = bill.id;
    const QList<Case> cases {
        {"a word searches the split lines", text("rent"), {1}},
        {"an amount finds magnitudes, not split lines", text("1,000.00"), {}},
        {"an amount finds 12.50 from 12.5", text("12.5"), {2}},
        {"comma decimals", text("12,50"), {2}, NumberMarks {QStringLiteral(","), QStringLiteral(".")}},
        {"a minus sign changes nothing", text("-1200"), {1}},
        {"zero finds zero rows", text("0"), {3}},
        {"across parts", text("landlord split"), {1}},
        {"deposits leave transfers out", with([](RegisterQuery &q) { q.type = TypeFilter::deposits; }), {}},
        {"withdrawals", with([](RegisterQuery &q) { q.type = TypeFilter::withdrawals; }), {1, b}},
        {"transfers", with([](RegisterQuery &q) { q.type = TypeFilter::transfers; }), {2}},
        {"unreconciled drops bills", with([](RegisterQuery &q) { q.unreconciledOnly = true; }), {1, 3}},
        {"states drop bills",
            with([](RegisterQuery &q) { q.states = {TransactionState::reconciled}; }), {2}},
        {"category through split lines", with([](RegisterQuery &q) { q.categoryIds = {8}; }), {1}},
        {"category of the row", with([](RegisterQuery &q) { q.categoryIds = {7}; }), {1, 3}},
        {"payee never finds rows without one", with([](RegisterQuery &q) { q.payeeIds = {3}; }), {1}},
        {"tags", with([](RegisterQuery &q) { q.tagIds = {4, 9}; }), {3}},
        {"min is inclusive", with([](RegisterQuery &q) { q.amount = AmountRange {decimal("50"), std::nullopt}; }),
            {1, b}},
        {"min above max keeps nothing", with([](RegisterQuery &q) { q.amount = AmountRange {decimal("60"), decimal("50")}; }),
            {}},
        {"one day", with([](RegisterQuery &q) { q.dateRange = DateRange(day.addDays(1), day.addDays(1)); }), {2}},
    };
    for (const Case &c : cases) {
        const RegisterQueryResult result = applyRegisterQuery(rows, c.query, c.marks);
        EXPECT_EQ(idsOf(result.rows), c.ids) << c.name;
        // The count has to describe the filtered rows, not the list passed in.
        EXPECT_EQ(result.count, c.ids.size()) << c.name;
        // The places kept name the same rows in the list filtered.
        const RegisterQueryKept kept = keptByRegisterQuery(rows, c.query, c.marks);
        // The second entry point returns places, not rows, so they are looked up in the original
        // list. Both ways must select the same rows and reach the same net.
        QList<std::int64_t> keptIds;
        for (const qsizetype i : kept.indices)
            keptIds.append(rows.at(i).id);
        EXPECT_EQ(keptIds, c.ids) << c.name;
        EXPECT_EQ(kept.net, result.net) << c.name;
    }
    // Eight filters are assigned here. The amount range has neither bound and is left out of the
    // count, which leaves seven.
    RegisterQuery all;
    all.dateRange = DateRange(day, day);
    all.categoryIds = {1};
    all.payeeIds = {1};
    all.tagIds = {1};
    all.amount = AmountRange {};
    all.states = {TransactionState::cleared};
    all.type = TypeFilter::transfers;
    all.unreconciledOnly = true;
    EXPECT_EQ(all.activeFilterCount(), 7); // an amount range without a bound is no filter
}

TEST(CompactTextTest, KeepsAnAbsentTextApartFromAnEmptyOneAndReadsBackItsCharacters)
{
    const CompactText absent;
    EXPECT_FALSE(absent.has_value());
    EXPECT_TRUE(absent == std::nullopt);
    EXPECT_FALSE(absent == QString());
    EXPECT_EQ(absent.value_or(QStringLiteral("none")), QStringLiteral("none"));
    // Behaves like std::optional: reading an absent text throws instead of returning an empty
    // string, so callers that accept absence need value_or or a check first.
    EXPECT_THROW((void)absent.value(), std::bad_optional_access);
    EXPECT_FALSE(std::optional<QString>(absent).has_value());
    EXPECT_FALSE(CompactText(std::optional<QString>()).has_value());

    // An empty column reads as a null string: the text is there, and empty.
    const CompactText empty(QString {});
    // A null QString and an empty literal are both present and equal to each other, yet neither
    // equals the absent text. Merging these states would lose the difference between an empty and
    // a missing value.
    EXPECT_TRUE(empty.has_value());
    EXPECT_TRUE(empty == QString());
    EXPECT_FALSE(empty == absent);
    EXPECT_EQ(std::optional<QString>(empty), std::optional<QString>(QString()));
    EXPECT_TRUE(CompactText(QStringLiteral("")) == empty);

    // The text has a letter beyond ASCII and a character that takes two UTF-16 units, so storage
    // that counted characters wrongly or kept only narrow ones would not read it back.
    const QString accented = QString::fromUtf8("Caf\u00C9 \U0001F600 noir");
    CompactText text(accented);
    CompactText copy = text;
    EXPECT_TRUE(copy == text);
    EXPECT_EQ(*copy, accented);
    EXPECT_EQ(copy.view(), QStringView(accented));
    EXPECT_FALSE(text == QStringLiteral("Caf"));
    copy = absent; // the other copy keeps the characters
    EXPECT_EQ(text.value(), accented);
    copy = text;
    // Assigning a text to itself must keep its characters. An assignment that released the old
    // value before copying the new one would lose them, which the comparison with moved further
    // down would reveal.
    const CompactText &same = copy;
    copy = same;
    CompactText moved = std::move(text);
    EXPECT_EQ(moved.value_or({}), accented);
    EXPECT_TRUE(copy == moved);
    // Clears only this object; copy holds the same characters and must still read them afterwards.
    moved.reset();
    EXPECT_FALSE(moved.has_value());
    EXPECT_EQ(*copy, accented);
}

TEST(RowIdTest, ReadsBackEveryIdWideOrNarrowAndOneIdAlwaysEqualsItself)
{
    const std::int64_t wide = std::int64_t(1) << 40;
    // The values sit on both sides of the limits where an id may no longer fit a narrow form: the
    // 32-bit maximum and one more, -(2^30) and one less, and the extremes of both integer widths.
    const QList<std::int64_t> ids {0, 1, 7, std::numeric_limits<std::int32_t>::max(),
        std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1, wide, -1, -(std::int64_t(1) << 30),
        -(std::int64_t(1) << 30) - 1, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
    for (const std::int64_t id : ids) {
        const RowId held(id);
        EXPECT_TRUE(held.has_value()) << id;
        EXPECT_EQ(*held, id);
        EXPECT_EQ(held.value_or(42), id);
        EXPECT_EQ(std::optional<std::int64_t>(held), std::optional<std::int64_t>(id));
        // Two separately built holders of one id must be equal, including wide ids, so the
        // comparison has to go by the id's value and not by how or where it is kept.
        EXPECT_TRUE(held == RowId(id)) << id;
        EXPECT_TRUE(held == id) << id;
        EXPECT_FALSE(held == std::nullopt) << id;
    }
    EXPECT_FALSE(RowId(wide) == RowId(wide + 1));
    // The low 32 bits of 2^40 are all zero, so an id cut down to 32 bits would wrongly equal 0
    // here.
    EXPECT_FALSE(RowId(wide) == 0);
    const RowId none;
    EXPECT_FALSE(none.has_value());
    EXPECT_TRUE(none == std::nullopt);
    // An absent id must not be confused with a real one at the edge of the range; the list above
    // also requires this same value to be held as present.
    EXPECT_FALSE(none == std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(none.value_or(5), 5);
    EXPECT_THROW((void)none.value(), std::bad_optional_access);
    // A row keeps a wide id through a copy into a list.
    RegisterRow row;
    row.payeeId = wide;
    row.categoryId = std::nullopt;
    const RegisterRows rows {row};
    EXPECT_EQ(rows.at(0).payeeId, wide);
    EXPECT_FALSE(rows.at(0).categoryId.has_value());
}

// The search ignores case on both sides, treats the fields as one text joined by spaces, and must
// give the same matches whether a field is plain ASCII or holds other letters.
TEST(RegisterQueryTest, TextFindsWhatTheLoweredFieldsHoldWhateverTheirLetters)
{
    RegisterRow upper = row(1, day, "0", "5");
    upper.payee = QStringLiteral("LANDLORD Ltd");
    upper.category = QStringLiteral("Housing");
    RegisterRow kelvin = row(2, day, "0", "6");
    kelvin.payee = QString::fromUtf8("\u212Aey shop"); // the Kelvin sign lowers to an ASCII k
    kelvin.setNumber(QStringLiteral("CHK-77"));
    RegisterRow accented = row(3, day, "0", "7");
    accented.payee = QString::fromUtf8("Caf\u00C9 Noir");
    accented.comment = QStringLiteral("Morning COFFEE");
    RegisterRow split = row(4, day, "0", "8");
    split.payee = QStringLiteral("Market");
    split.setSplitTooltip(QStringLiteral("Groceries   $5.00\nFLOWERS   $3.00"));
    const RegisterRows rows {upper, kelvin, accented, split};
    const QList<std::pair<const char *, QList<std::int64_t>>> cases {
        {"landlord", {1}},
        {"LtD", {1}},
        {"key", {2}},
        {"chk-7", {2}},
        {"caf\u00E9", {3}},
        {"CAF\u00C9 n", {3}},
        {"coffee", {3}},
        {"flowers", {4}},
        {"ltd housing", {1}}, // across two fields
        {"shop chk", {}}, // the empty category and comment stand between them
        {"d h", {1}},
        {"zzz", {}},
        {"ltd", {1}}, // at a field's end, after two starts that fail
        {"housingx", {}}, // longer than the field
        {"caf", {3}}, // before the letter past ASCII
        {"noir", {3}}, // after it
        {"key shop", {2}}, // across fields, through the lowered Kelvin sign
    };
    for (const auto &[needle, ids] : cases) {
        RegisterQuery query;
        // Read as UTF-8 because some of the search words contain letters beyond ASCII.
        query.text = QString::fromUtf8(needle);
        EXPECT_EQ(idsOf(applyRegisterQuery(rows, query, {}).rows), ids) << needle;
    }
}

TEST(RegisterSyncTest, PlansInPlaceOrAFreshList)
{
    auto ids = [](int from, int to) {
        QList<std::int64_t> out;
        for (int i = from; i <= to; ++i)
            out.append(i);
        return out;
    };
    // Equal lists need no change, which callers can tell from sameIds without looking at the
    // individual parts of the plan.
    EXPECT_TRUE(planRowSync(ids(1, 5), ids(1, 5)).sameIds());
    // 3 added to 7, 3 removed from 13: in place; 4 added to 6, 4 removed from 14: fresh.
    EXPECT_FALSE(planRowSync(ids(1, 7), ids(1, 10)).rebuild);
    EXPECT_FALSE(planRowSync(ids(1, 13), ids(1, 10)).rebuild);
    EXPECT_TRUE(planRowSync(ids(1, 6), ids(1, 10)).rebuild);
    EXPECT_TRUE(planRowSync(ids(1, 14), ids(1, 10)).rebuild);
    // One added row is a third of the new list of three and already asks for a fresh list, whereas
    // three of ten above did not. In these cases it is the share of the new list that decides, not
    // the number of changes.
    EXPECT_TRUE(planRowSync(ids(1, 2), ids(1, 3)).rebuild);

    // Removed places refer to the old list and inserted places to the new one: place 9 is the old
    // id 10, place 4 the new id 11. Ids 2 and 3 have swapped, which is reported as a reorder
    // separately from both.
    const RowSyncPlan plan = planRowSync({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 3, 2, 4, 11, 5, 6, 7, 8, 9});
    EXPECT_FALSE(plan.rebuild);
    EXPECT_EQ(plan.removed, (QList<qsizetype> {9}));
    EXPECT_TRUE(plan.reordered);
    EXPECT_EQ(plan.inserted, (QList<qsizetype> {4}));
    // Rows closing up after a removal keep their relative order, so this is not a reorder.
    EXPECT_FALSE(planRowSync({1, 2, 3, 4}, {1, 2, 4}).reordered);
}

// Planning from the two shown orders must find the same removals, insertions and reorder flag as
// comparing the shown ids. The id plan is the reference, as it looks at nothing but the two id
// lists.
TEST(RegisterSyncTest, ShownPlanByIndexMatchesThePlanById)
{
    const QList<RegisterRow> base = tyingRows(30);
    const auto shownIds = [](const ShownRows &rows) { return idsOf(rows); };
    const RegisterSort payee {QStringLiteral("payee"), true};
    // Shows a list by payee, with an order sorted from scratch, so both sides of a comparison hold
    // a correct order of their own list.
    const auto sorted
        = [&](const RegisterRows &rows) { return ShownRows(rows, registerSortOrder(rows, payee)); };
    // Each function receives the list behind the first view and returns the view that follows it.
    // Some change the rows, others only the order in which the rows are shown.
    struct Case {
        const char *name;
        std::function<ShownRows(const RegisterRows &)> after;
    };
    const std::vector<Case> cases {
        {"the same", [&](const RegisterRows &r) { return sorted(r); }},
        {"rows removed and added",
            [&](const RegisterRows &r) {
                RegisterRows next = r;
                next.remove(4, 3);
                RegisterRow added = base.at(10);
                added.id = 500;
                added.date = day.addDays(20);
                next.insert(next.size(), added, Decimal());
                return sorted(next);
            }},
        {"a row moved to another day and renamed",
            [&](const RegisterRows &r) {
                RegisterRows next = r;
                RegisterRow moved = next.at(1);
                next.remove(1, 1);
                moved.date = day.addDays(5);
                moved.payee = QStringLiteral("zz");
                // Day 5 began at place 15, now 14 after the removal, and id 2 is lower than the
                // ids already there. Register order is kept, while the new payee also changes the
                // row's place in the shown order.
                next.insert(14, moved, Decimal()); // first of its new day
                return sorted(next);
            }},
        {"shown in another order",
            [&](const RegisterRows &r) {
                return ShownRows(r, registerSortOrder(r, {QStringLiteral("num"), false}));
            }},
        {"rows taken out of the order only",
            [&](const RegisterRows &r) {
                ShownRows next = sorted(r);
                // Takes rows out of the view only; the list it reads from is untouched. The plan
                // must therefore go by what is shown and not by what the lists contain.
                next.remove(2, 5);
                return next;
            }},
        {"unsorted after sorted", [](const RegisterRows &r) { return ShownRows(r); }},
    };
    for (const qsizetype chunkRows : {qsizetype(4), RegisterRows::defaultChunkRows}) {
        const RegisterRows rows(base, chunkRows);
        const ShownRows before = sorted(rows);
        for (const Case &c : cases) {
            const ShownRows after = c.after(rows);
            // The very large share keeps both planners from asking for a fresh list, so the
            // detailed parts of the plans can be compared even when many rows change.
            const std::optional<RowSyncPlan> byIndex = planShownRowSync(before, after, 1e9);
            ASSERT_TRUE(byIndex.has_value()) << c.name;
            const RowSyncPlan byId = planRowSync(shownIds(before), shownIds(after), 1e9);
            EXPECT_EQ(byIndex->removed, byId.removed) << c.name;
            EXPECT_EQ(byIndex->inserted, byId.inserted) << c.name;
            EXPECT_EQ(byIndex->reordered, byId.reordered) << c.name;
            EXPECT_FALSE(byIndex->rebuild) << c.name;
        }
    }
    // Past the share a fresh list is asked for; a list out of register order proves nothing.
    const RegisterRows rows(base);
    // With the default share, dropping 20 of 30 rows is far too much for the 10 that remain.
    EXPECT_TRUE(planShownRowSync(sorted(rows), sorted(RegisterRows(base.mid(0, 10)))).value().rebuild);
    QList<RegisterRow> reversed = base;
    std::reverse(reversed.begin(), reversed.end());
    // No value means that no plan could be made this way, which is different from a plan asking
    // for a rebuild, so callers have to check before using the result.
    EXPECT_FALSE(planShownRowSync(sorted(rows), sorted(RegisterRows(reversed))).has_value());
}

// Payee and split category ids are not shown in cells, so a change in them alone leaves the
// content equal; a changed amount or tag does not.
TEST(RegisterSyncTest, ContentComparesOnlyWhatCellsShow)
{
    RegisterRow a = row(1, day, "5");
    RegisterRow b = a;
    b.payeeId = 9;
    b.setSplitCategoryIds({3});
    EXPECT_TRUE(rowContentEquals(a, b));
    b.deposit = decimal("1");
    EXPECT_FALSE(rowContentEquals(a, b));
    // Starts again from an equal row so that the tag is the only difference; the deposit changed
    // above would otherwise hide a missing tag comparison.
    b = a;
    b.setTags({{1, QStringLiteral("x"), 0xFF112233u}});
    EXPECT_FALSE(rowContentEquals(a, b));
}

TEST(RegisterRowTest, TransferSplitAndTagFieldsAreValuesOfEachCopy)
{
    const RegisterRow plain = row(1, day, "5");
    RegisterRow emptied = plain;
    emptied.setTagIds({4});
    // Setting a field and emptying it again must compare equal to never having set it; otherwise
    // rows that look the same would count as changed.
    emptied.setTagIds({});
    EXPECT_EQ(emptied, plain) << "a record holding only empty fields is the row without one";

    RegisterRow original = plain;
    original.setTransferAccountName(QStringLiteral("Savings"));
    original.setTagIds({4});
    RegisterRow copy = original;
    copy.setTagIds({5});
    copy.setSplitTooltip(QStringLiteral("Food"));
    EXPECT_EQ(original.tagIds(), QList<std::int64_t> {4}) << "a change to a copy never shows in another";
    EXPECT_FALSE(original.splitTooltip().has_value());
    EXPECT_EQ(copy.transferAccountName(), QStringLiteral("Savings"));
    EXPECT_NE(copy, original);

    // A present empty name is not an absent one.
    RegisterRow named = plain;
    // A null QString sets a name that is present and empty, so the row differs from plain until
    // the name is set to std::nullopt.
    named.setTransferAccountName(QString());
    EXPECT_NE(named, plain);
    named.setTransferAccountName(std::nullopt);
    EXPECT_EQ(named, plain);

    RegisterRow flagged = plain;
    // State and flag are set one after the other and then read back together with isBill, which
    // must stay false: setting one of these fields must not disturb another.
    flagged.state = TransactionState::imported;
    flagged.amountUnknown = true;
    EXPECT_EQ(flagged.state, TransactionState::imported);
    EXPECT_FALSE(flagged.isBill);
    EXPECT_NE(flagged, plain);
}

// A month without the starting day ends the horizon on its last day instead of running into the
// next month: one month after 31 January is 28 February, or the 29th in a leap year.
TEST(RegisterBillsTest, HorizonClampsToTheMonthsLastDay)
{
    EXPECT_EQ(futureBillsHorizon(QDate(2025, 1, 31), 1), QDate(2025, 2, 28));
    EXPECT_EQ(futureBillsHorizon(QDate(2024, 1, 31), 1), QDate(2024, 2, 29));
    EXPECT_EQ(futureBillsHorizon(QDate(2025, 3, 15), 12), QDate(2026, 3, 15));
}

TEST(RegisterBillsTest, OccurrencesOfOwnIncomingAndSplitSchedules)
{
    // Makes a monthly schedule whose next date is also its anchor; transfers, split lines,
    // expressions and payment limits are added by the test afterwards.
    auto schedule = [](std::int64_t id, std::int64_t account, std::int64_t type, const char *amount, QDate next) {
        BillSchedule s;
        s.row.id = id;
        s.row.accountId = account;
        s.row.type = type;
        s.row.amount = decimal(amount);
        s.row.frequencyCode = 4; // monthly
        s.row.anchorDate = next;
        s.row.nextDate = next;
        return s;
    };
    // One month ahead of 31 January ends on 28 February. That puts the rent exactly on the horizon
    // and the late schedule, due on 1 March, one day past it.
    const QDate today(2025, 1, 31);
    BillSchedule rent = schedule(5, 1, 2, "100", QDate(2025, 2, 28));
    BillSchedule late = schedule(6, 1, 2, "1", QDate(2025, 3, 1));
    BillSchedule in = schedule(7, 2, 3, "100", QDate(2025, 2, 1));
    // This schedule belongs to account 2 and pays into account 1, with a different amount on each
    // side: 100 leaves account 2 and 90 arrives in account 1.
    in.row.transferAccountId = 1;
    in.row.transferAmount = decimal("90");
    BillSchedule split = schedule(8, 2, 2, "50", QDate(2025, 2, 1));
    // Only the second line moves money to another account, given by a uid that is resolved through
    // the accountIdByUid map passed in the calls below.
    split.lines = {{QStringLiteral("25"), std::nullopt, std::nullopt},
        {QStringLiteral("-25"), QStringLiteral("uid-a"), QStringLiteral("share")}};
    BillSchedule formula = schedule(9, 1, 2, "0", QDate(2025, 2, 1));
    // The calls pass nullptr as their evaluator argument, so the expression yields no amount and
    // the occurrence must be marked as unknown rather than shown as zero.
    formula.row.amountExpression = QStringLiteral("balance()");
    BillSchedule limited = schedule(10, 1, 1, "3", QDate(2025, 2, 1));
    limited.row.remainingPayments = 2;

    const QList<BillOccurrence> none = billOccurrences(1, 0, {rent}, nullptr, today);
    EXPECT_TRUE(none.isEmpty());

    const QList<BillOccurrence> a
        = billOccurrences(1, 1, {rent, late, in, split, formula}, nullptr, today, {.accountIdByUid = {{"uid-a", 1}}});
    // Each schedule appears once, since the next monthly date after 1 February is 1 March and past
    // the horizon. The three due on 1 February come in order of schedule id, followed by the rent
    // on the 28th.
    ASSERT_EQ(a.size(), 4);
    EXPECT_EQ(a[0].scheduleId, 7); // 1 February: incoming 90
    EXPECT_EQ(a[0].deposit, decimal("90"));
    EXPECT_TRUE(a[0].isIncomingTransfer);
    EXPECT_EQ(a[0].transferAccountId, 2);
    EXPECT_EQ(a[1].scheduleId, 8);
    // The occurrence stems from the second split line, and its sequence of 2 keeps it apart from
    // others of the same schedule on the same day.
    EXPECT_EQ(a[1].sequence, 2);
    EXPECT_EQ(a[1].deposit, decimal("25"));
    EXPECT_EQ(a[2].scheduleId, 9);
    EXPECT_TRUE(a[2].amountUnknown);
    EXPECT_EQ(a[3].scheduleId, 5); // due on the horizon day itself; 1 March is past it
    EXPECT_EQ(a[3].withdrawal, decimal("100"));

    // The same schedules seen from the account that owns them: the transfer is now a withdrawal of
    // its own 100, and the split appears as one split row instead of the single line that account
    // 1 gets.
    const QList<BillOccurrence> b
        = billOccurrences(2, 3, {in, split}, nullptr, today, {.accountIdByUid = {{"uid-a", 1}}});
    ASSERT_FALSE(b.isEmpty());
    EXPECT_EQ(b[0].withdrawal, decimal("100"));
    EXPECT_TRUE(b[1].isSplit);

    // Twelve months would hold twelve monthly dates, from February to January, but only two
    // payments remain.
    EXPECT_EQ(billOccurrences(1, 12, {limited}, nullptr, today).size(), 2);
    // An id of 2^28 is too large to be packed into a bill row id. The list leaves such a schedule
    // out, while asking for the row id directly throws.
    BillSchedule beyond = schedule(std::int64_t(1) << 28, 1, 2, "1", QDate(2025, 2, 1));
    EXPECT_TRUE(billOccurrences(1, 1, {beyond}, nullptr, today).isEmpty());
    EXPECT_THROW((void)billRowId(std::int64_t(1) << 28, today, 0), std::out_of_range);
}
