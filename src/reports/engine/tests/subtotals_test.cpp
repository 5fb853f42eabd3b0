/*
 * Checks how report rows are grouped, ordered and given subtotal lines, how those lines become a
 * grid, and how account groups are summed across currencies. The grouping is generic: a test
 * passes functions for group order, row order, group key and visibility, and gets back a flat list
 * in which each line is either a row or a subtotal holding its member rows. Helpers turn that list
 * into short texts that can be compared at once.
 */
#include "tl_reports/subtotals.h"

#include "report_fixtures.h"

#include <gtest/gtest.h>

namespace tl::reports {
namespace {

using namespace testing;

// Equality is needed both by the comparisons and by indexOf in the account test, which finds a
// row's position by its value.
struct Row {
    QString name;
    QString group;
    Decimal amount;
    friend bool operator==(const Row &, const Row &) = default;
};

Row row(const char *name, const char *group, int amount)
{
    return {QString::fromUtf8(name), QString::fromUtf8(group), Decimal(amount)};
}

// Each line as its name, a subtotal as "Σ" and its rows' names.
QStringList linesOf(const QList<SubtotalLine<Row>> &lines)
{
    QStringList out;
    for (const auto &line : lines) {
        if (const auto *r = std::get_if<RowLine<Row>>(&line)) {
            out.push_back(r->row.name);
            continue;
        }
        QStringList names;
        for (const Row &member : std::get<SubtotalOf<Row>>(line).rows)
            names.push_back(member.name);
        out.push_back(QStringLiteral("Σ ") + names.join(QLatin1Char(',')));
    }
    return out;
}

// Groups and rows are ordered by size, a row's name settles ties, and a row of zero is not shown.
QList<SubtotalLine<Row>> grouped(const QList<Row> &rows)
{
    const auto amount = [](const Row &r) { return r.amount; };
    return withSubtotals<Row>(
        rows, groupsBySize<Row>(amount), rowsBySize<Row>(amount, [](const Row &r) { return r.name; }),
        [](const Row &r) { return r.group; }, [](const Row &r) { return !r.amount.isZero(); });
}

TEST(Subtotals, GroupsBySizeWithTheirSubtotals)
{
    const QList<Row> rows {row("small", "Pos", 300), row("lone", "One", 10), row("big", "Neg", -400),
        row("hidden", "Pos", 0), row("more", "Neg", -100), row("gone", "Empty", 0), row("gone2", "Empty", 0)};
    // -500 before 300; a hidden row still in its group's subtotal; a lone row
    // and an all-hidden group get no subtotal line.
    EXPECT_EQ(linesOf(grouped(rows)),
        (QStringList {QStringLiteral("big"), QStringLiteral("more"), QStringLiteral("Σ big,more"),
            QStringLiteral("small"), QStringLiteral("Σ small,hidden"), QStringLiteral("lone")}));
    // Equal sizes and names that differ in case: the upper-case one first.
    EXPECT_EQ(linesOf(grouped({row("x", "food", 5), row("y", "Food", -5)})),
        (QStringList {QStringLiteral("y"), QStringLiteral("x")}));
    // Letter case decides only between names that are otherwise equal: "Apple" comes before
    // "apple", yet "apple" still comes before "Banana".
    EXPECT_LT(compareNames(QStringLiteral("Apple"), QStringLiteral("apple")), 0);
    EXPECT_LT(compareNames(QStringLiteral("apple"), QStringLiteral("Banana")), 0);
    EXPECT_EQ(compareNames(QStringLiteral("a"), QStringLiteral("a")), 0);
}

TEST(Subtotals, GridMarksSubtotalRowsBold)
{
    // H sums to 6 and G to 3, so H comes first: c, d, its subtotal at index 2, then b, a and the
    // subtotal at index 5.
    const auto lines = grouped({row("a", "G", 1), row("b", "G", 2), row("c", "H", 5), row("d", "H", 1)});
    const auto grid = subtotalGrid<Row>(
        lines, [](const Row &r) { return QStringList {r.name}; },
        [](const QList<Row> &members) {
            return QStringList {QStringLiteral("Subtotal %1").arg(members.size())};
        });
    ASSERT_EQ(grid.rows.size(), 6u);
    EXPECT_EQ(grid.boldRows, (std::set<int> {2, 5}));
    EXPECT_EQ(grid.rows[5], QStringList {QStringLiteral("Subtotal 2")});
}

TEST(Subtotals, AccountGroups)
{
    // Ungrouped accounts first, by their position in the balance rows, whatever their names.
    const QList<Row> accounts {
        row("Zed", "", 1), row("Amy", "Banks", 1), row("Bo", "Banks", 1), row("Al", "", 1)};
    // An ungrouped account has its position as part of the key, so Zed and Al form two groups of
    // one. Under a shared key they would get a subtotal together.
    const auto key = [&](const Row &r) {
        const qsizetype at = accounts.indexOf(r);
        return accountGroupKey(r.group.isEmpty() ? std::nullopt : std::optional(r.group), at);
    };
    const auto lines = withSubtotals<Row>(
        accounts, accountGroupOrder<Row>([&](const Row &r) { return accounts.indexOf(r); }),
        [](const Row &a, const Row &b) { return compareNames(a.name, b.name); }, key,
        [](const Row &) { return true; });
    EXPECT_EQ(linesOf(lines),
        (QStringList {QStringLiteral("Zed"), QStringLiteral("Al"), QStringLiteral("Amy"),
            QStringLiteral("Bo"), QStringLiteral("Σ Amy,Bo")}));

    // A euro and a dollar account: the converted sum, marked; two euro accounts: the plain sum.
    BaseConverter c({{1, 1}, {2, 2}, {3, 1}},
        {FxRate {.fromCurrencyId = 2, .toCurrencyId = 1, .rate = dec("0.5")}}, 1, 2, {});
    const WriteAmount write = [](const Decimal &d, std::optional<std::int64_t> currency) {
        return QStringLiteral("%1 in %2").arg(d.toString()).arg(currency.value_or(0));
    };
    EXPECT_EQ(
        accountGroupSubtotal({{1, 1, 10}, {2, 2, 10}}, c, write), QStringLiteral("15 in 1 (converted)"));
    // Accounts 1 and 3 share currency 1, so 10 + 10 needs no rate and the text has no mark.
    EXPECT_EQ(accountGroupSubtotal({{1, 1, 10}, {3, 1, 10}}, c, write), QStringLiteral("20 in 1"));
}

} // namespace
} // namespace tl::reports
