#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/compact_decimal.h"
#include "tl_core/money/decimal.h"
#include "tl_core/row_list.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QSharedData>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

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

// Equal rows with equal balances, in order, however either list holds them.
template<class Rows> [[nodiscard]] bool sameRowsAndBalances(const Rows &a, const Rows &b)
{
    if (a.size() != b.size())
        return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (!(*x == *y) || x.balance() != y.balance())
            return false;
    return true;
}

class RegisterRows;

// A text that many rows show (a payee's or a category's name), in one word:
// the rows of one build that show the same name hold one copy of it.
class SharedText {
public:
    SharedText() noexcept = default;
    explicit SharedText(QString text)
    {
        if (text.isNull())
            return;
        auto *node = new Node;
        node->text = std::move(text);
        m_node = node;
    }
    SharedText &operator=(QString text) { return *this = SharedText(std::move(text)); }
    [[nodiscard]] const QString &text() const noexcept
    {
        static const QString none;
        return m_node ? m_node->text : none;
    }
    operator const QString &() const noexcept { return text(); } // NOLINT(google-explicit-constructor)
    [[nodiscard]] bool isEmpty() const noexcept { return text().isEmpty(); }
    friend bool operator==(const SharedText &a, const SharedText &b) noexcept
    {
        return a.m_node == b.m_node || a.text() == b.text();
    }
    friend bool operator==(const SharedText &a, const QString &b) noexcept { return a.text() == b; }
    friend bool operator==(const SharedText &a, const char *b) { return a.text() == QString::fromUtf8(b); }

private:
    struct Node : QSharedData {
        QString text;
    };
    QExplicitlySharedDataPointer<Node> m_node;
};

// A text that may be absent, read much as a std::optional<QString> is, in
// one word: its characters sit in one block that every copy shares, so a
// row without one holds no more than the word, and one with one holds no
// second allocation. Reading it whole makes a QString; view() does not.
class CompactText {
public:
    CompactText() noexcept = default;
    CompactText(std::nullopt_t) noexcept { } // NOLINT(google-explicit-constructor)
    CompactText(QStringView text) // NOLINT(google-explicit-constructor)
        : m_block(blockOf(text))
    {
    }
    CompactText(const QString &text) // NOLINT(google-explicit-constructor)
        : CompactText(QStringView(text))
    {
    }
    CompactText(const char *utf8) // NOLINT(google-explicit-constructor)
        : CompactText(QString::fromUtf8(utf8))
    {
    }
    CompactText(const std::optional<QString> &text) // NOLINT(google-explicit-constructor)
        : m_block(text ? blockOf(*text) : nullptr)
    {
    }
    CompactText(const CompactText &other) noexcept
        : m_block(other.m_block)
    {
        hold(m_block);
    }
    CompactText(CompactText &&other) noexcept
        : m_block(std::exchange(other.m_block, nullptr))
    {
    }
    CompactText &operator=(const CompactText &other) noexcept
    {
        hold(other.m_block);
        release(std::exchange(m_block, other.m_block));
        return *this;
    }
    CompactText &operator=(CompactText &&other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~CompactText() { release(m_block); }

    [[nodiscard]] bool has_value() const noexcept { return m_block != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // The characters, empty when absent.
    [[nodiscard]] QStringView view() const noexcept
    {
        return m_block ? QStringView(m_block->chars(), m_block->size) : QStringView();
    }
    [[nodiscard]] QString operator*() const { return view().toString(); }
    [[nodiscard]] QString value() const
    {
        if (!m_block)
            throw std::bad_optional_access();
        return **this;
    }
    [[nodiscard]] QString value_or(const QString &fallback) const { return m_block ? **this : fallback; }
    operator std::optional<QString>() const // NOLINT(google-explicit-constructor)
    {
        return m_block ? std::optional<QString>(**this) : std::nullopt;
    }
    void reset() noexcept { release(std::exchange(m_block, nullptr)); }

    friend bool operator==(const CompactText &a, const CompactText &b) noexcept
    {
        return a.m_block == b.m_block || (a.m_block && b.m_block && a.view() == b.view());
    }
    friend bool operator==(const CompactText &a, QStringView b) noexcept
    {
        return a.m_block && a.view() == b;
    }
    friend bool operator==(const CompactText &a, const QString &b) noexcept { return a == QStringView(b); }
    friend bool operator==(const CompactText &a, const std::optional<QString> &b) noexcept
    {
        return b ? a == *b : !a.m_block;
    }
    friend bool operator==(const CompactText &a, std::nullopt_t) noexcept { return !a.m_block; }
    friend bool operator==(const CompactText &a, const char *b) { return a == QString::fromUtf8(b); }

private:
    struct Block {
        std::atomic<int> refs;
        qsizetype size;
        [[nodiscard]] char16_t *chars() noexcept { return reinterpret_cast<char16_t *>(this + 1); }
    };
    // Present and empty: one block for all, never freed.
    static Block *emptyBlock() noexcept
    {
        static Block empty {{1}, 0};
        return &empty;
    }
    static Block *blockOf(QStringView text)
    {
        if (text.isEmpty())
            return emptyBlock();
        void *memory = ::operator new(sizeof(Block) + std::size_t(text.size()) * sizeof(char16_t));
        auto *block = new (memory) Block {{1}, text.size()};
        std::copy(text.utf16(), text.utf16() + text.size(), block->chars());
        return block;
    }
    static void hold(Block *block) noexcept
    {
        if (block && block != emptyBlock())
            block->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Block *block) noexcept
    {
        if (block && block != emptyBlock() && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block->~Block();
            ::operator delete(block);
        }
    }
    Block *m_block = nullptr;
};

// An id that may be absent, read as a std::optional is, in four bytes: an
// id of 31 bits or fewer sits in the word, and a wider one, which only an
// odd document holds, is kept once in a table of the process that the word
// names a place in. One id always makes the same word.
class RowId {
public:
    constexpr RowId() noexcept = default;
    constexpr RowId(std::nullopt_t) noexcept { } // NOLINT(google-explicit-constructor)
    RowId(std::int64_t id) // NOLINT(google-explicit-constructor)
        : m_word(wordOf(id))
    {
    }
    RowId(const std::optional<std::int64_t> &id) // NOLINT(google-explicit-constructor)
        : m_word(id ? wordOf(*id) : absent)
    {
    }
    operator std::optional<std::int64_t>() const // NOLINT(google-explicit-constructor)
    {
        return has_value() ? std::optional<std::int64_t>(idOf(m_word)) : std::nullopt;
    }
    [[nodiscard]] constexpr bool has_value() const noexcept { return m_word != absent; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    [[nodiscard]] std::int64_t operator*() const { return idOf(m_word); }
    [[nodiscard]] std::int64_t value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return idOf(m_word);
    }
    [[nodiscard]] std::int64_t value_or(std::int64_t fallback) const
    {
        return has_value() ? idOf(m_word) : fallback;
    }
    constexpr void reset() noexcept { m_word = absent; }
    friend constexpr bool operator==(RowId, RowId) noexcept = default;
    friend bool operator==(RowId a, const std::optional<std::int64_t> &b) { return a == RowId(b); }
    friend bool operator==(RowId a, std::int64_t b) { return a == RowId(b); }
    friend constexpr bool operator==(RowId a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    static constexpr std::int32_t absent = std::numeric_limits<std::int32_t>::min();
    // Ids from narrowLow up sit in the word; the words below it, above
    // `absent`, are places in the table of wider ids.
    static constexpr std::int64_t narrowLow = -(std::int64_t(1) << 30);
    [[nodiscard]] static std::int32_t wordOf(std::int64_t id)
    {
        return id >= narrowLow && id <= std::numeric_limits<std::int32_t>::max() ? std::int32_t(id)
                                                                                 : wideWord(id);
    }
    [[nodiscard]] static std::int64_t idOf(std::int32_t word)
    {
        return word >= narrowLow ? std::int64_t(word) : wideId(word);
    }
    [[nodiscard]] static std::int32_t wideWord(std::int64_t id);
    [[nodiscard]] static std::int64_t wideId(std::int32_t word);
    std::int32_t m_word = absent;
};

// What few rows have: a number, transfers, splits and tags. Held once behind
// one pointer and shared by every copy of the row.
struct RegisterRowExtra {
    QString number;
    std::optional<QString> transferAccountName; // absent on rows that are no transfer
    std::optional<std::int64_t> transferAccountId;
    std::optional<QString> splitTooltip; // present exactly when there are split lines
    QSet<std::int64_t> splitCategoryIds;
    QList<std::int64_t> tagIds; // in the order the caller's set gave them
    QList<RegisterTag> tags; // by ascending id
    friend bool operator==(const RegisterRowExtra &, const RegisterRowExtra &) = default;
};

// A row's day in four bytes: the Julian day QDate counts, which the days a
// document holds keep far inside 32 bits; read and compared as a QDate is.
class RowDay {
public:
    constexpr RowDay() noexcept = default;
    RowDay(QDate date) // NOLINT(google-explicit-constructor)
        : m_day(wordOf(date))
    {
    }
    operator QDate() const noexcept // NOLINT(google-explicit-constructor)
    {
        return m_day == null ? QDate() : QDate::fromJulianDay(m_day);
    }
    [[nodiscard]] QDate date() const noexcept { return *this; }
    [[nodiscard]] bool isValid() const noexcept { return m_day != null; }
    [[nodiscard]] bool isNull() const noexcept { return m_day == null; }
    [[nodiscard]] qint64 toJulianDay() const noexcept { return date().toJulianDay(); }
    [[nodiscard]] int year() const { return date().year(); }
    [[nodiscard]] int month() const { return date().month(); }
    [[nodiscard]] int day() const { return date().day(); }
    [[nodiscard]] QDate addDays(qint64 days) const { return date().addDays(days); }
    [[nodiscard]] qint64 daysTo(QDate other) const { return date().daysTo(other); }

    friend constexpr bool operator==(RowDay, RowDay) noexcept = default;
    friend constexpr auto operator<=>(RowDay a, RowDay b) noexcept { return a.m_day <=> b.m_day; }
    friend bool operator==(RowDay a, QDate b) noexcept { return a.date() == b; }
    friend auto operator<=>(RowDay a, QDate b) noexcept
    {
        // A null day comes first, as QDate orders it.
        const qint64 x = a.toJulianDay();
        const qint64 y = b.toJulianDay();
        return x <=> y;
    }

private:
    // QDate's null day, below every day held.
    static constexpr std::int32_t null = std::numeric_limits<std::int32_t>::min();
    static std::int32_t wordOf(QDate date)
    {
        if (!date.isValid())
            return null;
        const qint64 day = date.toJulianDay();
        if (day <= qint64(null) || day > std::numeric_limits<std::int32_t>::max())
            throw std::out_of_range("RowDay: the day lies beyond what a row holds");
        return std::int32_t(day);
    }
    std::int32_t m_day = null;
};

// One line of the register; never changes once built. Ten thousand of them
// stay in memory while a register is open, so the fields are ordered to leave
// no padding, the day and the ids take four bytes each, amounts are held in
// a word each, what few rows have sits in
// one shared record that most rows lack, and texts the grid can put together
// when asked are not held.
struct RegisterRow {
    std::int64_t id = 0;
    SharedText payee;
    SharedText category;
    CompactDecimal withdrawal; // never negative
    CompactDecimal deposit; // never negative
    // With the base of its chunk, the running balance after this row; only
    // the RegisterRows holding the row reads it (RegisterRows::balanceAt).
    class ChunkBalance {
        friend class RegisterRows;
        CompactDecimal m_value;

    public:
        // Not part of the row's value: where a list holds a row is no field of it.
        friend bool operator==(const ChunkBalance &, const ChunkBalance &) noexcept { return true; }
    } inChunk;
    CompactText comment; // absent only on a bill row of a split line without one
    RowDay date;
    RowId payeeId;
    RowId categoryId; // absent on split transactions
    TransactionState state : 3 = TransactionState::uncleared;
    bool isTransfer : 1 = false;
    bool isIncomingTransfer : 1 = false;
    bool hasAttachment : 1 = false;
    bool isBill : 1 = false;
    bool amountUnknown : 1 = false;

    [[nodiscard]] const QString &number() const { return extra().number; }
    [[nodiscard]] const std::optional<QString> &transferAccountName() const
    {
        return extra().transferAccountName;
    }
    [[nodiscard]] const std::optional<std::int64_t> &transferAccountId() const
    {
        return extra().transferAccountId;
    }
    [[nodiscard]] const std::optional<QString> &splitTooltip() const { return extra().splitTooltip; }
    [[nodiscard]] const QSet<std::int64_t> &splitCategoryIds() const { return extra().splitCategoryIds; }
    [[nodiscard]] const QList<std::int64_t> &tagIds() const { return extra().tagIds; }
    [[nodiscard]] const QList<RegisterTag> &tags() const { return extra().tags; }
    void setNumber(QString v) { set(&RegisterRowExtra::number, std::move(v)); }
    void setTransferAccountName(std::optional<QString> v)
    {
        set(&RegisterRowExtra::transferAccountName, std::move(v));
    }
    void setTransferAccountId(std::optional<std::int64_t> v) { set(&RegisterRowExtra::transferAccountId, v); }
    void setSplitTooltip(std::optional<QString> v) { set(&RegisterRowExtra::splitTooltip, std::move(v)); }
    void setSplitCategoryIds(QSet<std::int64_t> v) { set(&RegisterRowExtra::splitCategoryIds, std::move(v)); }
    void setTagIds(QList<std::int64_t> v) { set(&RegisterRowExtra::tagIds, std::move(v)); }
    void setTags(QList<RegisterTag> v) { set(&RegisterRowExtra::tags, std::move(v)); }

    // The tags' names in the order of tagIds, comma separated.
    [[nodiscard]] QString tagsText() const;
    // The first tag colour that is not the grey of "no colour".
    [[nodiscard]] std::optional<std::uint32_t> tagColor() const;
    friend bool operator==(const RegisterRow &a, const RegisterRow &b)
    {
        return a.id == b.id && a.date == b.date && a.payee == b.payee && a.category == b.category
            && a.withdrawal == b.withdrawal && a.deposit == b.deposit && a.comment == b.comment
            && a.payeeId == b.payeeId && a.categoryId == b.categoryId && a.state == b.state
            && a.isTransfer == b.isTransfer && a.isIncomingTransfer == b.isIncomingTransfer
            && a.hasAttachment == b.hasAttachment && a.isBill == b.isBill
            && a.amountUnknown == b.amountUnknown && (a.m_extra == b.m_extra || a.extra() == b.extra());
    }

private:
    struct Shared : QSharedData {
        RegisterRowExtra fields;
    };
    [[nodiscard]] const RegisterRowExtra &extra() const
    {
        static const RegisterRowExtra none;
        return m_extra ? m_extra->fields : none;
    }
    // An empty value on a row without the record makes none.
    template<class T> void set(T RegisterRowExtra::*field, T value)
    {
        if (!m_extra) {
            if (value == T())
                return;
            m_extra = new Shared;
        } else {
            m_extra.detach();
        }
        m_extra->fields.*field = std::move(value);
    }
    QExplicitlySharedDataPointer<Shared> m_extra;
};
static_assert(sizeof(void *) != 8 || sizeof(RegisterRow) == 80, "a register row keeps to 80 bytes");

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

// The rows in register order and each one's running balance. Chunked, so
// that the next version of a long register after an edit shares every chunk
// the edit left alone with the one the screen holds: a row holds its balance
// less its chunk's base, so an edit high up moves the bases of the chunks
// below it and copies none of their rows. Copies are cheap and may be read on
// any thread; a change to one copy never shows in another.
class RegisterRows : private db::ChunkedList<RegisterRow, Decimal> {
    // Each chunk's extra is its base.
    using Base = db::ChunkedList<RegisterRow, Decimal>;

public:
    using Base::defaultChunkRows;
    using Chunk = QList<RegisterRow>;

    class const_iterator : public db::ChunkWalk<RegisterRows, RegisterRow, const_iterator> {
    public:
        const_iterator() = default;
        // The running balance after the row.
        [[nodiscard]] Decimal balance() const { return list()->balanceIn(chunk(), row()); }

    private:
        friend class RegisterRows;
        using ChunkWalk::ChunkWalk;
    };

    // Made chunk by chunk, in order.
    class Builder {
    public:
        explicit Builder(qsizetype rows = 0) { m_chunks.reserve(rows / defaultChunkRows + 1); }
        // To the chunk being built, or a new one once it is full. A row
        // copied in is copied once, straight into its place.
        void append(const RegisterRow &row, const Decimal &balance)
        {
            makeRoom();
            m_building.append(row);
            // A chunk made here has no base: its rows hold their balances whole.
            m_building.last().inChunk.m_value = balance;
        }
        void append(RegisterRow &&row, const Decimal &balance)
        {
            makeRoom();
            row.inChunk.m_value = balance;
            m_building.append(std::move(row));
        }
        // Room for `rows` more in the chunk being built.
        void reserve(qsizetype rows) { m_building.reserve(m_building.size() + rows); }
        // The next row starts a chunk.
        void endChunk()
        {
            if (m_building.isEmpty())
                return;
            m_chunks.append(std::exchange(m_building, {}));
            m_bases.append(Decimal());
        }
        // Chunk `chunk` of `from`, shared, its balances moved by `shift`.
        void share(const RegisterRows &from, qsizetype chunk, const Decimal &shift)
        {
            endChunk();
            m_chunks.append(from.m_chunks.at(chunk));
            m_bases.append(shift.isZero() ? from.m_extras.at(chunk) : from.m_extras.at(chunk) + shift);
        }
        [[nodiscard]] RegisterRows take()
        {
            endChunk();
            RegisterRows out;
            out.m_chunks = std::move(m_chunks);
            out.m_extras = std::move(m_bases);
            out.countRows();
            return out;
        }

    private:
        void makeRoom()
        {
            if (m_building.size() >= defaultChunkRows)
                endChunk();
            if (m_building.isEmpty())
                m_building.reserve(defaultChunkRows);
        }
        QList<Chunk> m_chunks;
        QList<Decimal> m_bases;
        Chunk m_building;
    };

    RegisterRows() = default;
    // The rows in their order with the balances given (zero where none is),
    // `chunkRows` to a chunk. Implicit, so a flat list stands wherever
    // RegisterRows are read.
    RegisterRows(QList<RegisterRow> rows,
        qsizetype chunkRows = defaultChunkRows) // NOLINT(google-explicit-constructor)
        : RegisterRows(std::move(rows), {}, chunkRows)
    {
    }
    RegisterRows(
        QList<RegisterRow> rows, const QList<Decimal> &balances, qsizetype chunkRows = defaultChunkRows)
        : Base(holdingWhole(std::move(rows), balances), chunkRows)
    {
    }
    RegisterRows(std::initializer_list<RegisterRow> rows) // NOLINT(google-explicit-constructor)
        : RegisterRows(QList<RegisterRow>(rows))
    {
    }

    // Read as any chunked list is. A chunk two lists share holds the
    // same rows in both, though their balances may differ by a constant.
    using Base::at;
    using Base::chunks;
    using Base::first;
    using Base::isEmpty;
    using Base::last;
    using Base::operator[];
    using Base::size;
    // The running balance after the row at `index`.
    [[nodiscard]] Decimal balanceAt(qsizetype index) const
    {
        const auto [chunk, offset] = locate(index);
        return balanceIn(chunk, offset);
    }
    // The same for row `row` of chunk `chunk`.
    [[nodiscard]] Decimal balanceIn(qsizetype chunk, qsizetype row) const
    {
        const Decimal &base = m_extras.at(chunk);
        const Decimal held = m_chunks.at(chunk).at(row).inChunk.m_value;
        return base.isZero() ? held : base + held;
    }
    // Every balance in order.
    [[nodiscard]] QList<Decimal> balances() const
    {
        QList<Decimal> out;
        out.reserve(size());
        for (auto it = begin(); it != end(); ++it)
            out.append(it.balance());
        return out;
    }
    // Whether both are copies of one version, unchanged since.
    [[nodiscard]] bool isSharedWith(const RegisterRows &other) const noexcept
    {
        return Base::isSharedWith(other);
    }
    // Whether chunk `chunk` here and chunk `otherChunk` of `other` are one
    // chunk at one base: the same rows with the same balances, none read.
    [[nodiscard]] bool sameChunk(qsizetype chunk, const RegisterRows &other, qsizetype otherChunk) const
    {
        return m_chunks.at(chunk).isSharedWith(other.m_chunks.at(otherChunk))
            && m_extras.at(chunk) == other.m_extras.at(otherChunk);
    }

    // Changes: each copies only the chunks it touches, when they are shared,
    // and leaves the other rows' balances as they were.
    void replace(qsizetype index, RegisterRow row, const Decimal &balance)
    {
        const auto [chunk, offset] = locate(index);
        row.inChunk.m_value = balance - m_extras.at(chunk);
        m_chunks[chunk][offset] = std::move(row);
    }
    using Base::remove;
    void insert(qsizetype index, RegisterRow row, const Decimal &balance)
    {
        const auto [chunk, offset] = insertionPlace(index);
        row.inChunk.m_value = m_chunks.isEmpty() ? balance : balance - m_extras.at(chunk);
        insertAt(chunk, offset, std::move(row));
    }
    void append(RegisterRow row, const Decimal &balance) { insert(size(), std::move(row), balance); }
    // The other list's chunks after these ones, shared, with their balances.
    void append(const RegisterRows &other) { Base::append(other); }
    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, m_chunks.size()); }
    // The rows as one flat list, without their balances.
    using Base::toList;

    // Equal rows with equal balances, however they are chunked.
    friend bool operator==(const RegisterRows &a, const RegisterRows &b)
    {
        return sameRowsAndBalances(a, b);
    }

private:
    // The rows, each holding its balance whole (zero where none is given).
    static QList<RegisterRow> holdingWhole(QList<RegisterRow> rows, const QList<Decimal> &balances)
    {
        for (qsizetype i = 0; i < rows.size(); ++i)
            rows[i].inChunk.m_value = i < balances.size() ? balances.at(i) : Decimal();
        return rows;
    }
};

// Places of rows in a list, 32 bits each: an order over a long register is
// half the size, and no list holds 2^31 rows.
using RowPlaces = QList<std::int32_t>;

// The rows a grid shows: a list and, when sorted, an order over it, so that
// a sort hands the grid the rows it already holds and copies none of them.
// Copies are cheap and share the list and the order.
class ShownRows {
public:
    class const_iterator : public db::ReadingRows<RegisterRow> {
    public:
        const_iterator() = default;
        reference operator*() const { return m_inOrder ? *m_base : m_rows->at(m_at); }
        pointer operator->() const { return &**this; }
        // The row's running balance in register order, however the rows are shown.
        [[nodiscard]] Decimal balance() const { return m_inOrder ? m_base.balance() : m_rows->balanceAt(m_at); }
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
    ShownRows(RegisterRows rows, RowPlaces order)
        : m_rows(std::move(rows))
        , m_order(std::move(order))
    {
    }

    [[nodiscard]] qsizetype size() const noexcept { return m_order.isEmpty() ? m_rows.size() : m_order.size(); }
    [[nodiscard]] bool isEmpty() const noexcept { return size() == 0; }
    [[nodiscard]] const RegisterRow &at(qsizetype index) const { return m_rows.at(baseIndex(index)); }
    [[nodiscard]] const RegisterRow &operator[](qsizetype index) const { return at(index); }
    [[nodiscard]] Decimal balanceAt(qsizetype index) const { return m_rows.balanceAt(baseIndex(index)); }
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
    [[nodiscard]] const RowPlaces &order() const noexcept { return m_order; }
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
        RegisterRows::Builder out(size());
        for (const qsizetype i : m_order)
            out.append(m_rows.at(i), m_rows.balanceAt(i));
        return out.take();
    }

    // Changes, in shown places. A sorted list keeps the rows taken out in its
    // list and puts new ones at the list's end.
    void replace(qsizetype index, RegisterRow row, const Decimal &balance)
    {
        m_rows.replace(baseIndex(index), std::move(row), balance);
    }
    void remove(qsizetype first, qsizetype count)
    {
        if (m_order.isEmpty())
            m_rows.remove(first, count);
        else
            m_order.remove(first, count);
    }
    void insert(qsizetype index, RegisterRow row, const Decimal &balance)
    {
        if (m_order.isEmpty()) {
            m_rows.insert(index, std::move(row), balance);
            return;
        }
        m_rows.append(std::move(row), balance);
        m_order.insert(index, std::int32_t(m_rows.size() - 1));
    }

    friend bool operator==(const ShownRows &a, const ShownRows &b)
    {
        return sameRowsAndBalances(a, b);
    }

private:
    RegisterRows m_rows;
    RowPlaces m_order; // empty: the rows' own order
};

struct RegisterData {
    RegisterRows rows; // register order: by day, then id
    RegisterSummary summary;
    RegisterRows billRows; // after the last transaction, in occurrence order
};

// A stored tag colour as ARGB: 0 is the grey of no colour, 1 to 0xFFFFFF is
// blue-green-red (red in the lowest byte), anything else ARGB as stored.
[[nodiscard]] std::uint32_t tagColorFromStored(std::int64_t stored);

} // namespace tl::reg
