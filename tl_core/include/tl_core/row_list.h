#pragma once

#include <QList>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace tl::db {

template<class Row, class Source> class RowListPatch;

// A list of rows held in chunks that are implicitly shared with the
// versions it was patched from: a copy costs two reference counts, and the
// next version of a patched list copies only the chunks a change touched,
// so handing a long list on after a one-row edit does not depend on its
// length. Copies may be read on any thread, as QList's are; a change to one
// copy never shows in another.
template<class Row> class RowList {
public:
    static constexpr qsizetype defaultChunkRows = 256;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = const Row *;
        using reference = const Row &;

        const_iterator() = default;
        reference operator*() const { return m_list->m_chunks.at(m_chunk).at(m_row); }
        pointer operator->() const { return &**this; }
        const_iterator &operator++()
        {
            if (++m_row == m_list->m_chunks.at(m_chunk).size()) {
                ++m_chunk;
                m_row = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_chunk == b.m_chunk && a.m_row == b.m_row;
        }

    private:
        friend class RowList;
        const_iterator(const RowList *list, qsizetype chunk)
            : m_list(list)
            , m_chunk(chunk)
        {
        }
        const RowList *m_list = nullptr;
        qsizetype m_chunk = 0;
        qsizetype m_row = 0;
    };

    RowList() = default;
    // Takes the rows in their order, `chunkRows` to a chunk. Implicit, so a
    // flat list stands wherever a RowList is read.
    RowList(QList<Row> rows, qsizetype chunkRows = defaultChunkRows) // NOLINT(google-explicit-constructor)
    {
        if (chunkRows < 1)
            throw std::invalid_argument("RowList: chunkRows must be at least 1");
        for (qsizetype from = 0; from < rows.size(); from += chunkRows) {
            QList<Row> chunk;
            const qsizetype to = std::min(rows.size(), from + chunkRows);
            chunk.reserve(to - from);
            std::move(rows.begin() + from, rows.begin() + to, std::back_inserter(chunk));
            m_chunks.append(std::move(chunk));
        }
        countRows();
    }
    RowList(std::initializer_list<Row> rows) // NOLINT(google-explicit-constructor)
        : RowList(QList<Row>(rows))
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
    [[nodiscard]] bool isSharedWith(const RowList &other) const noexcept
    {
        return m_chunks.isSharedWith(other.m_chunks);
    }
    // The chunks in order, none empty; a chunk that is shared between two
    // lists holds the same rows in both.
    [[nodiscard]] const QList<QList<Row>> &chunks() const noexcept { return m_chunks; }
    // A list of these chunks in this order; empty ones are dropped.
    [[nodiscard]] static RowList fromChunks(QList<QList<Row>> chunks)
    {
        chunks.removeIf([](const QList<Row> &chunk) { return chunk.isEmpty(); });
        RowList out;
        out.m_chunks = std::move(chunks);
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
            if (n == m_chunks.at(chunk).size())
                m_chunks.removeAt(chunk);
            else
                m_chunks[chunk].remove(offset, n);
            count -= n;
            countRows();
        }
    }
    void insert(qsizetype index, Row row)
    {
        if (m_chunks.isEmpty()) {
            m_chunks.append(QList<Row> {std::move(row)});
            countRows();
            return;
        }
        // At the end of a chunk rather than the start of the next: appending stays in the last one.
        const auto [chunk, offset]
            = index == size() ? std::pair(m_chunks.size() - 1, m_chunks.last().size()) : locate(index);
        QList<Row> &rows = m_chunks[chunk];
        rows.insert(offset, std::move(row));
        if (rows.size() > 2 * defaultChunkRows) {
            QList<Row> second = rows.mid(defaultChunkRows);
            rows.erase(rows.begin() + defaultChunkRows, rows.end());
            m_chunks.insert(chunk + 1, std::move(second));
        }
        countRows();
    }
    void append(Row row) { insert(size(), std::move(row)); }
    // The other list's chunks after these ones, shared.
    void append(const RowList &other)
    {
        m_chunks.append(other.m_chunks);
        countRows();
    }
    void prepend(const RowList &other)
    {
        m_chunks = other.m_chunks + m_chunks;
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

    friend bool operator==(const RowList &a, const RowList &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const RowList &a, const QList<Row> &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    template<class, class> friend class RowListPatch;

    // The chunk of the row at `index` and its place there.
    [[nodiscard]] std::pair<qsizetype, qsizetype> locate(qsizetype index) const
    {
        const qsizetype chunk = std::upper_bound(m_ends.begin(), m_ends.end(), index) - m_ends.begin();
        return {chunk, index - (chunk == 0 ? 0 : m_ends.at(chunk - 1))};
    }

    void countRows()
    {
        m_ends.resize(m_chunks.size());
        qsizetype total = 0;
        for (qsizetype i = 0; i < m_chunks.size(); ++i)
            m_ends[i] = total += m_chunks.at(i).size();
    }

    // Never empty chunks; m_ends[i] is the number of rows in chunks 0..i.
    QList<QList<Row>> m_chunks;
    QList<qsizetype> m_ends;
};

} // namespace tl::db
