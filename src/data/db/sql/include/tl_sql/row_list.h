#pragma once

#include <QList>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>

namespace tl::db {

template<class Row, class Source> class RowListPatch;

// An immutable list of rows, held in chunks that are implicitly shared with
// the versions it was patched from: a copy costs two reference counts, and
// the next version of a patched list copies only the chunks a change
// touched, so handing a long list on after a one-row edit does not depend
// on its length. Copies may be read on any thread, as QList's are.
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
    // Takes the rows in their order, `chunkRows` to a chunk.
    explicit RowList(QList<Row> rows, qsizetype chunkRows = defaultChunkRows)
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

    [[nodiscard]] qsizetype size() const noexcept { return m_ends.isEmpty() ? 0 : m_ends.last(); }
    [[nodiscard]] bool isEmpty() const noexcept { return size() == 0; }
    // The row at `index`, 0 <= index < size(); found among the chunks by
    // binary search.
    [[nodiscard]] const Row &at(qsizetype index) const
    {
        const auto chunk = std::upper_bound(m_ends.begin(), m_ends.end(), index) - m_ends.begin();
        return m_chunks.at(chunk).at(index - (chunk == 0 ? 0 : m_ends.at(chunk - 1)));
    }
    [[nodiscard]] const Row &operator[](qsizetype index) const { return at(index); }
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
