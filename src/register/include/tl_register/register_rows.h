#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_core/row_list.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>

// The register's rows as every screen reads them: plain values, no store.
namespace tl::reg {

// The colour that stands for "no colour": unknown tags get it, and
// RegisterRow::tagColor() passes over it.
inline constexpr std::uint32_t noTagColor = 0xFF888888u;

struct RegisterTag {
    std::int64_t id = 0;
    QString name; // "?" when no name is known
    std::uint32_t color = noTagColor; // ARGB
    friend bool operator==(const RegisterTag &, const RegisterTag &) = default;
};

// One coming occurrence of a scheduled transaction as it touches the
// register's account; at most one of withdrawal and deposit is non-zero.
struct BillOccurrence {
    std::int64_t scheduleId = 0;
    bool isSplit = false;
    int sequence = 0;
    QDate date;
    Decimal withdrawal;
    Decimal deposit;
    bool isTransfer = false;
    bool isIncomingTransfer = false;
    std::optional<std::int64_t> transferAccountId;
    std::optional<std::int64_t> payeeId;
    std::optional<std::int64_t> categoryId;
    std::optional<QString> comment;
    bool amountUnknown = false;
    friend bool operator==(const BillOccurrence &, const BillOccurrence &) = default;
};

// The id of a bill row: 2^32 and above, so it never meets a transaction id
// (below 2^32) or an incoming split-transfer row (negative).
// Schedule ids must lie below 2^28 (std::out_of_range otherwise): above it
// the packed id would reach into the sequence bits.
inline constexpr std::int64_t maxBillScheduleId = (std::int64_t(1) << 28) - 1;
[[nodiscard]] std::int64_t billRowId(std::int64_t scheduleId, QDate day, int sequence);
[[nodiscard]] constexpr bool isBillRowId(std::int64_t id) noexcept
{
    return id > 0xFFFFFFFFLL;
}
// An incoming split-transfer row stands for the split line whose id it negates.
[[nodiscard]] constexpr std::int64_t incomingRowIdOfSplitLine(std::int64_t splitLineId) noexcept
{
    return -splitLineId;
}
[[nodiscard]] constexpr std::optional<std::int64_t> splitLineIdOfRow(std::int64_t rowId) noexcept
{
    return rowId < 0 ? std::optional<std::int64_t>(-rowId) : std::nullopt;
}

// One line of the register; never changes once built. Ten thousand of them
// stay in memory while a register is open, so the fields are ordered to leave
// no padding, and texts the grid can put together when asked are not held.
struct RegisterRow {
    std::int64_t id = 0;
    QDate date;
    QString number;
    QString payee;
    QString category;
    Decimal withdrawal; // never negative
    Decimal deposit; // never negative
    Decimal balance; // running balance after this row
    std::optional<QString> comment; // absent only on a bill row of a split line without one
    std::optional<QString> transferAccountName; // absent on rows that are no transfer
    std::optional<std::int64_t> payeeId;
    std::optional<std::int64_t> categoryId; // absent on split transactions
    std::optional<std::int64_t> transferAccountId;
    std::optional<QString> splitTooltip; // present exactly when there are split lines
    QSet<std::int64_t> splitCategoryIds;
    QList<std::int64_t> tagIds; // in the order the caller's set gave them
    QList<RegisterTag> tags; // by ascending id
    TransactionState state = TransactionState::uncleared;
    bool isTransfer = false;
    bool isIncomingTransfer = false;
    bool hasAttachment = false;
    bool isBill = false;
    bool amountUnknown = false;

    // The tags' names in the order of tagIds, comma separated.
    [[nodiscard]] QString tagsText() const;
    // The first tag colour that is not the grey of "no colour".
    [[nodiscard]] std::optional<std::uint32_t> tagColor() const;
    friend bool operator==(const RegisterRow &, const RegisterRow &) = default;
};

// balance == reconciled + cleared + imported + uncleared; bill rows and the
// hide-reconciled switch never change it.
struct RegisterSummary {
    Decimal balance;
    Decimal reconciled; // opening balance plus the reconciled rows
    Decimal cleared;
    Decimal imported;
    Decimal uncleared;
    friend bool operator==(const RegisterSummary &, const RegisterSummary &) = default;
};

// Chunked, so that the next version of a long register after an edit
// shares every chunk the edit left alone with the one the screen holds.
using RegisterRows = db::RowList<RegisterRow>;

// The rows a grid shows: a list and, when sorted, an order over it, so that
// a sort hands the grid the rows it already holds and copies none of them.
// Copies are cheap and share the list and the order.
class ShownRows {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RegisterRow;
        using difference_type = std::ptrdiff_t;
        using pointer = const RegisterRow *;
        using reference = const RegisterRow &;
        const_iterator() = default;
        reference operator*() const { return m_inOrder ? *m_base : m_rows->at(m_at); }
        pointer operator->() const { return &**this; }
        const_iterator &operator++()
        {
            ++m_at;
            if (m_inOrder)
                ++m_base;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_at == b.m_at; }

    private:
        friend class ShownRows;
        const_iterator(const ShownRows *rows, qsizetype at, RegisterRows::const_iterator base)
            : m_rows(rows)
            , m_at(at)
            , m_inOrder(rows->m_order.isEmpty())
            , m_base(base)
        {
        }
        const ShownRows *m_rows = nullptr;
        qsizetype m_at = 0;
        // In the list's own order the list's iterator walks along, no search per row.
        bool m_inOrder = false;
        RegisterRows::const_iterator m_base;
    };

    ShownRows() = default;
    // The rows in their own order.
    ShownRows(RegisterRows rows) // NOLINT(google-explicit-constructor)
        : m_rows(std::move(rows))
    {
    }
    ShownRows(QList<RegisterRow> rows) // NOLINT(google-explicit-constructor)
        : m_rows(std::move(rows))
    {
    }
    ShownRows(std::initializer_list<RegisterRow> rows) // NOLINT(google-explicit-constructor)
        : m_rows(QList<RegisterRow>(rows))
    {
    }
    // `order` names each row of `rows` once, by its index there.
    ShownRows(RegisterRows rows, QList<qsizetype> order)
        : m_rows(std::move(rows))
        , m_order(std::move(order))
    {
    }

    [[nodiscard]] qsizetype size() const noexcept { return m_order.isEmpty() ? m_rows.size() : m_order.size(); }
    [[nodiscard]] bool isEmpty() const noexcept { return size() == 0; }
    [[nodiscard]] const RegisterRow &at(qsizetype index) const { return m_rows.at(baseIndex(index)); }
    [[nodiscard]] const RegisterRow &operator[](qsizetype index) const { return at(index); }
    [[nodiscard]] const RegisterRow &first() const { return at(0); }
    [[nodiscard]] const RegisterRow &last() const { return at(size() - 1); }
    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0, m_rows.begin()); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, size(), m_rows.end()); }
    // The list the rows are read from, and where the shown row `index` sits in it.
    [[nodiscard]] const RegisterRows &base() const noexcept { return m_rows; }
    [[nodiscard]] qsizetype baseIndex(qsizetype index) const
    {
        return m_order.isEmpty() ? index : m_order.at(index);
    }
    [[nodiscard]] const QList<qsizetype> &order() const noexcept { return m_order; }
    [[nodiscard]] bool isSharedWith(const ShownRows &other) const noexcept
    {
        return m_rows.isSharedWith(other.m_rows)
            && (m_order.isEmpty() ? other.m_order.isEmpty() : m_order.isSharedWith(other.m_order));
    }
    // The shown rows as a list of their own, in their order.
    [[nodiscard]] RegisterRows toRows() const
    {
        if (m_order.isEmpty())
            return m_rows;
        QList<RegisterRow> out;
        out.reserve(size());
        for (const qsizetype i : m_order)
            out.append(m_rows.at(i));
        return RegisterRows(std::move(out));
    }

    // Changes, in shown places. A sorted list keeps the rows taken out in its
    // list and puts new ones at the list's end.
    void replace(qsizetype index, RegisterRow row) { m_rows.replace(baseIndex(index), std::move(row)); }
    void remove(qsizetype first, qsizetype count)
    {
        if (m_order.isEmpty())
            m_rows.remove(first, count);
        else
            m_order.remove(first, count);
    }
    void insert(qsizetype index, RegisterRow row)
    {
        if (m_order.isEmpty()) {
            m_rows.insert(index, std::move(row));
            return;
        }
        m_rows.append(std::move(row));
        m_order.insert(index, m_rows.size() - 1);
    }

    friend bool operator==(const ShownRows &a, const ShownRows &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    RegisterRows m_rows;
    QList<qsizetype> m_order; // empty: the rows' own order
};

struct RegisterData {
    RegisterRows rows; // register order: by day, then id
    RegisterSummary summary;
    QList<RegisterRow> billRows; // after the last transaction, in occurrence order
};

// A stored tag colour as ARGB: 0 is the grey of no colour, 1 to 0xFFFFFF is
// blue-green-red (red in the lowest byte), anything else ARGB as stored.
[[nodiscard]] std::uint32_t tagColorFromStored(std::int64_t stored);

} // namespace tl::reg
