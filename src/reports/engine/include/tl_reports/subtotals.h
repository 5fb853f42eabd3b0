#pragma once

#include "tl_core/money/decimal.h"
#include "tl_reports/base_converter.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace tl::reports {

// One line of a grouped listing: a row, or the subtotal of one group over
// all its rows in their sorted order, hidden ones included.
template<class Row> struct RowLine {
    Row row;
};
template<class Row> struct SubtotalOf {
    QList<Row> rows;
};
template<class Row> using SubtotalLine = std::variant<RowLine<Row>, SubtotalOf<Row>>;

// Negative when A comes first, positive when B does, zero when equal.
template<class Row>
using GroupOrder
    = std::function<int(const QString &, const QList<Row> &, const QString &, const QList<Row> &)>;
template<class Row> using RowOrder = std::function<int(const Row &, const Row &)>;

// Lower-cased UTF-16 order, then the texts themselves: names that differ
// only in case put the upper-case one first.
[[nodiscard]] int compareNames(const QString &a, const QString &b);

// Groups in the order `groupOrder` gives, each one's shown rows in
// `rowOrder` and then, when it has two rows or more and shows any, its
// subtotal. A group whose rows are all hidden gives no line.
template<class Row>
[[nodiscard]] QList<SubtotalLine<Row>> withSubtotals(const QList<Row> &rows,
    const GroupOrder<Row> &groupOrder, const RowOrder<Row> &rowOrder,
    const std::function<QString(const Row &)> &keyOf, const std::function<bool(const Row &)> &shown)
{
    QStringList keys;
    QHash<QString, QList<Row>> groups;
    for (const Row &row : rows) {
        const QString key = keyOf(row);
        auto found = groups.find(key);
        if (found == groups.end()) {
            keys.push_back(key);
            found = groups.insert(key, {});
        }
        found->push_back(row);
    }
    std::stable_sort(keys.begin(), keys.end(),
        [&](const QString &a, const QString &b) { return groupOrder(a, groups[a], b, groups[b]) < 0; });
    QList<SubtotalLine<Row>> out;
    for (const QString &key : std::as_const(keys)) {
        QList<Row> members = groups.value(key);
        std::stable_sort(
            members.begin(), members.end(), [&](const Row &a, const Row &b) { return rowOrder(a, b) < 0; });
        bool any = false;
        for (const Row &row : std::as_const(members)) {
            if (!shown(row))
                continue;
            any = true;
            out.push_back(RowLine<Row> {row});
        }
        if (any && members.size() >= 2)
            out.push_back(SubtotalOf<Row> {std::move(members)});
    }
    return out;
}

// Groups by the size of their sum, largest first; ties by their keys.
template<class Row> [[nodiscard]] GroupOrder<Row> groupsBySize(std::function<Decimal(const Row &)> amountOf)
{
    return [amountOf = std::move(amountOf)](
               const QString &a, const QList<Row> &rowsA, const QString &b, const QList<Row> &rowsB) {
        const auto size = [&](const QList<Row> &rows) {
            Decimal sum;
            for (const Row &r : rows)
                sum += amountOf(r);
            return sum.abs();
        };
        const Decimal sizeA = size(rowsA);
        const Decimal sizeB = size(rowsB);
        if (sizeA != sizeB)
            return sizeA > sizeB ? -1 : 1;
        return compareNames(a, b);
    };
}

// Rows by the size of their amount, largest first; ties by their names.
template<class Row>
[[nodiscard]] RowOrder<Row> rowsBySize(
    std::function<Decimal(const Row &)> amountOf, std::function<QString(const Row &)> nameOf)
{
    return [amountOf = std::move(amountOf), nameOf = std::move(nameOf)](const Row &a, const Row &b) {
        const Decimal sizeA = amountOf(a).abs();
        const Decimal sizeB = amountOf(b).abs();
        if (sizeA != sizeB)
            return sizeA > sizeB ? -1 : 1;
        return compareNames(nameOf(a), nameOf(b));
    };
}

struct SubtotalGridRows {
    std::vector<QStringList> rows {};
    std::set<int> boldRows {};
};

template<class Row>
[[nodiscard]] SubtotalGridRows subtotalGrid(const QList<SubtotalLine<Row>> &lines,
    const std::function<QStringList(const Row &)> &rowCells,
    const std::function<QStringList(const QList<Row> &)> &subtotalCells)
{
    SubtotalGridRows out;
    for (const SubtotalLine<Row> &line : lines) {
        if (const auto *row = std::get_if<RowLine<Row>>(&line)) {
            out.rows.push_back(rowCells(row->row));
            continue;
        }
        out.boldRows.insert(int(out.rows.size()));
        out.rows.push_back(subtotalCells(std::get<SubtotalOf<Row>>(line).rows));
    }
    return out;
}

// The group key of an account: its group's name, or for an account without
// a named group U+0000 and its id, a group of its own.
[[nodiscard]] QString accountGroupKey(const std::optional<QString> &groupName, std::int64_t accountId);
[[nodiscard]] bool isUngroupedKey(const QString &key);

// Ungrouped accounts first, by the position `positionOf` gives their one
// row; then the named groups by their names.
template<class Row>
[[nodiscard]] GroupOrder<Row> accountGroupOrder(std::function<qsizetype(const Row &)> positionOf)
{
    return [positionOf = std::move(positionOf)](
               const QString &a, const QList<Row> &rowsA, const QString &b, const QList<Row> &rowsB) {
        const bool loneA = isUngroupedKey(a);
        const bool loneB = isUngroupedKey(b);
        if (loneA != loneB)
            return loneA ? -1 : 1;
        if (loneA) {
            const qsizetype at = positionOf(rowsA.first());
            const qsizetype bt = positionOf(rowsB.first());
            return at < bt ? -1 : (at > bt ? 1 : 0);
        }
        return compareNames(a, b);
    };
}

// One account's balance as a group subtotal adds it.
struct GroupBalance {
    std::int64_t accountId = 0;
    std::optional<std::int64_t> currencyId {};
    Decimal balance {};
};

// Written by `write` in the currency's style (none: the fallback style).
using WriteAmount = std::function<QString(const Decimal &, std::optional<std::int64_t> currencyId)>;

// The plain sum when every account shares one currency (none counts as one
// of its own); otherwise the sum in the base currency, " (converted)".
[[nodiscard]] QString accountGroupSubtotal(
    const QList<GroupBalance> &balances, BaseConverter &converter, const WriteAmount &write);

} // namespace tl::reports
