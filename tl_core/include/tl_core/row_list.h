#pragma once

#include <QList>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tl::db {

template<class Row, class Source> class RowListPatch;

// What a chunk carries beside its rows when it carries nothing.
struct NoChunkExtra {};

namespace detail {
// The extras of chunks that carry none: holds nothing, and every change to
// it is a no-op, so such a list pays nothing for them.
struct NoChunkExtras {
    [[nodiscard]] static NoChunkExtra at(qsizetype) noexcept { return {}; }
    void append(NoChunkExtra) noexcept {}
    void append(const NoChunkExtras &) noexcept {}
    void insert(qsizetype, NoChunkExtra) noexcept {}
    void removeAt(qsizetype) noexcept {}
    [[nodiscard]] bool isSharedWith(const NoChunkExtras &) const noexcept { return true; }
    friend NoChunkExtras operator+(const NoChunkExtras &, const NoChunkExtras &) noexcept { return {}; }
};
template<class Extra>
using ChunkExtras = std::conditional_t<std::is_same_v<Extra, NoChunkExtra>, NoChunkExtras, QList<Extra>>;
} // namespace detail

// The member types of a forward walk over rows that are only read.
template<class Row> struct ReadingRows {
    using iterator_category = std::forward_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = const Row *;
    using reference = const Row &;
};

// Walks a chunked list's rows in order. `List` hands out `Self`, which
// derives from the walk and may add reads of its own at the row it stands on.
template<class List, class Row, class Self> class ChunkWalk : public ReadingRows<Row> {
public:
    using typename ReadingRows<Row>::pointer;
    using typename ReadingRows<Row>::reference;

    reference operator*() const { return m_list->chunks().at(m_chunk).at(m_row); }
    pointer operator->() const { return &**this; }
    Self &operator++()
    {
        if (++m_row == m_list->chunks().at(m_chunk).size()) {
            ++m_chunk;
            m_row = 0;
        }
        return static_cast<Self &>(*this);
    }
    Self operator++(int)
    {
        Self before = static_cast<const Self &>(*this);
        ++*this;
        return before;
    }
    friend bool operator==(const ChunkWalk &a, const ChunkWalk &b)
    {
        return a.m_chunk == b.m_chunk && a.m_row == b.m_row;
    }

protected:
    ChunkWalk() = default;
    ChunkWalk(const List *list, qsizetype chunk)
        : m_list(list)
        , m_chunk(chunk)
    {
    }
    [[nodiscard]] const List *list() const noexcept { return m_list; }
    [[nodiscard]] qsizetype chunk() const noexcept { return m_chunk; }
    [[nodiscard]] qsizetype row() const noexcept { return m_row; }

private:
    const List *m_list = nullptr;
    qsizetype m_chunk = 0;
    qsizetype m_row = 0;
};

// A list of rows held in chunks that are implicitly shared with the
// versions it was patched from: a copy costs two reference counts, and the
// next version of a patched list copies only the chunks a change touched,
// so handing a long list on after a one-row edit does not depend on its
// length. Copies may be read on any thread, as QList's are; a change to one
// copy never shows in another.
//
// Each chunk may carry an `Extra` that moves with it: a split chunk's two
// halves both keep it, a new chunk gets `Extra{}`. A list that needs one
// derives from this one and sets the extras through the protected members.
template<class Row, class Extra = NoChunkExtra> class ChunkedList {
    static constexpr bool carriesExtra = !std::is_same_v<Extra, NoChunkExtra>;

public:
    static constexpr qsizetype defaultChunkRows = 256;

    class const_iterator : public ChunkWalk<ChunkedList, Row, const_iterator> {
    public:
        const_iterator() = default;

    private:
        friend class ChunkedList;
        using ChunkWalk<ChunkedList, Row, const_iterator>::ChunkWalk;
    };

    ChunkedList() = default;
    // Takes the rows in their order, `chunkRows` to a chunk. Implicit, so a
    // flat list stands wherever a list of chunks is read.
    ChunkedList(
        QList<Row> rows, qsizetype chunkRows = defaultChunkRows) // NOLINT(google-explicit-constructor)
    {
        if (chunkRows < 1)
            throw std::invalid_argument("chunkRows must be at least 1");
        for (qsizetype from = 0; from < rows.size(); from += chunkRows) {
            QList<Row> chunk;
            const qsizetype to = std::min(rows.size(), from + chunkRows);
            chunk.reserve(to - from);
            std::move(rows.begin() + from, rows.begin() + to, std::back_inserter(chunk));
            m_chunks.append(std::move(chunk));
            m_extras.append(Extra {});
        }
        countRows();
    }
    ChunkedList(std::initializer_list<Row> rows) // NOLINT(google-explicit-constructor)
        : ChunkedList(QList<Row>(rows))
    {
    }

    [[nodiscard]] qsizetype size() const noexcept { return m_ends.isEmpty() ? 0 : m_ends.last(); }
    [[nodiscard]] bool isEmpty() const noexcept { return size() == 0; }
    // The row at `index`, 0 <= index < size(); found among the chunks by
    // binary search.
    [[nodiscard]] const Row &at(qsizetype index) const
    {
        const auto [chunk, offset] = locate(index);
        return m_chunks.at(chunk).at(offset);
    }
    [[nodiscard]] const Row &operator[](qsizetype index) const { return at(index); }
    [[nodiscard]] const Row &first() const { return m_chunks.first().first(); }
    [[nodiscard]] const Row &last() const { return m_chunks.last().last(); }
    // Whether both are copies of one version, unchanged since.
    [[nodiscard]] bool isSharedWith(const ChunkedList &other) const noexcept
    {
        return m_chunks.isSharedWith(other.m_chunks) && m_extras.isSharedWith(other.m_extras);
    }
    // The chunks in order, none empty; a chunk that is shared between two
    // lists holds the same rows in both.
    [[nodiscard]] const QList<QList<Row>> &chunks() const noexcept { return m_chunks; }
    // A list of these chunks in this order; empty ones are dropped.
    [[nodiscard]] static ChunkedList fromChunks(QList<QList<Row>> chunks)
    {
        chunks.removeIf([](const QList<Row> &chunk) { return chunk.isEmpty(); });
        ChunkedList out;
        out.m_chunks = std::move(chunks);
        for (qsizetype i = 0; i < out.m_chunks.size(); ++i)
            out.m_extras.append(Extra {});
        out.countRows();
        return out;
    }

    // Changes: each copies only the chunks it touches, when they are shared.
    void replace(qsizetype index, Row row)
    {
        const auto [chunk, offset] = locate(index);
        m_chunks[chunk][offset] = std::move(row);
    }
    void remove(qsizetype first, qsizetype count)
    {
        while (count > 0) {
            const auto [chunk, offset] = locate(first);
            const qsizetype n = std::min(count, m_chunks.at(chunk).size() - offset);
            if (n == m_chunks.at(chunk).size()) {
                m_chunks.removeAt(chunk);
                m_extras.removeAt(chunk);
            } else {
                m_chunks[chunk].remove(offset, n);
            }
            count -= n;
            countRows();
        }
    }
    void insert(qsizetype index, Row row)
    {
        const auto [chunk, offset] = insertionPlace(index);
        insertAt(chunk, offset, std::move(row));
    }
    void append(Row row) { insert(size(), std::move(row)); }
    // The other list's chunks after these ones, shared.
    void append(const ChunkedList &other)
    {
        m_chunks.append(other.m_chunks);
        m_extras.append(other.m_extras);
        countRows();
    }
    void prepend(const ChunkedList &other)
    {
        m_chunks = other.m_chunks + m_chunks;
        m_extras = other.m_extras + m_extras;
        countRows();
    }
    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, m_chunks.size()); }
    // A flat copy, for code that needs one block.
    [[nodiscard]] QList<Row> toList() const
    {
        QList<Row> out;
        out.reserve(size());
        for (const QList<Row> &chunk : m_chunks)
            out.append(chunk);
        return out;
    }

    // Rows alone; a list whose chunks carry extras says for itself what makes it equal.
    friend bool operator==(const ChunkedList &a, const ChunkedList &b) requires(!carriesExtra)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const ChunkedList &a, const QList<Row> &b) requires(!carriesExtra)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

protected:
    template<class, class> friend class RowListPatch;

    // The chunk of the row at `index` and its place there.
    [[nodiscard]] std::pair<qsizetype, qsizetype> locate(qsizetype index) const
    {
        const qsizetype chunk = std::upper_bound(m_ends.begin(), m_ends.end(), index) - m_ends.begin();
        return {chunk, index - (chunk == 0 ? 0 : m_ends.at(chunk - 1))};
    }
    // Where a row inserted at `index` goes: at the end of a chunk rather than
    // the start of the next, so that appending stays in the last one; (0, 0)
    // in an empty list.
    [[nodiscard]] std::pair<qsizetype, qsizetype> insertionPlace(qsizetype index) const
    {
        return index == size() && !m_chunks.isEmpty() ? std::pair(m_chunks.size() - 1, m_chunks.last().size())
                                                      : locate(index);
    }
    // Puts `row` at a place insertionPlace() gave; a chunk grown past twice
    // the default is split in two.
    void insertAt(qsizetype chunk, qsizetype offset, Row row)
    {
        if (m_chunks.isEmpty()) {
            m_chunks.append(QList<Row> {std::move(row)});
            m_extras.append(Extra {});
            countRows();
            return;
        }
        QList<Row> &rows = m_chunks[chunk];
        rows.insert(offset, std::move(row));
        if (rows.size() > 2 * defaultChunkRows) {
            QList<Row> second = rows.mid(defaultChunkRows);
            rows.erase(rows.begin() + defaultChunkRows, rows.end());
            m_chunks.insert(chunk + 1, std::move(second));
            m_extras.insert(chunk + 1, m_extras.at(chunk));
        }
        countRows();
    }

    void countRows()
    {
        m_ends.resize(m_chunks.size());
        qsizetype total = 0;
        for (qsizetype i = 0; i < m_chunks.size(); ++i)
            m_ends[i] = total += m_chunks.at(i).size();
    }

    // Never empty chunks, each with its extra; m_ends[i] is the number of
    // rows in chunks 0..i.
    QList<QList<Row>> m_chunks;
    [[no_unique_address]] detail::ChunkExtras<Extra> m_extras;
    QList<qsizetype> m_ends;
};

// A list whose chunks carry nothing beside their rows; RowListPatch patches these.
template<class Row> using RowList = ChunkedList<Row>;

} // namespace tl::db
