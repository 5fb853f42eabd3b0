#pragma once

#include <QAbstractListModel>
#include <QSet>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace tl::design {

// Rows kept by a stable key and patched from each new list: rows whose key
// went are removed, new keys inserted where they stand, changed rows
// redrawn, so the current row and the scroll survive an edit. A list whose
// surviving keys changed their order is taken whole.
template<class Row, class Key> class KeyedRows : public QAbstractListModel {
public:
    using KeyOf = std::function<Key(const Row &)>;

    explicit KeyedRows(KeyOf keyOf, QObject *parent = nullptr)
        : QAbstractListModel(parent)
        , m_keyOf(std::move(keyOf))
    {
    }

    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    // A row's data comes from rowData; an index past the rows has none.
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        return rowData(m_rows[std::size_t(index.row())], role);
    }
    // The row of a key; -1 when absent.
    [[nodiscard]] int rowOf(const Key &key) const
    {
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (m_keyOf(m_rows[i]) == key)
                return int(i);
        return -1;
    }

    void setRows(std::vector<Row> next)
    {
        QSet<Key> nextKeys;
        for (const Row &row : next)
            nextKeys.insert(m_keyOf(row));
        for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
            if (nextKeys.contains(m_keyOf(m_rows[std::size_t(i)])))
                continue;
            beginRemoveRows({}, i, i);
            m_rows.erase(m_rows.begin() + i);
            endRemoveRows();
        }
        QSet<Key> kept;
        for (const Row &row : m_rows)
            kept.insert(m_keyOf(row));
        for (std::size_t j = 0; j < next.size(); ++j) {
            const Key key = m_keyOf(next[j]);
            if (j < m_rows.size() && m_keyOf(m_rows[j]) == key) {
                if (!(m_rows[j] == next[j])) {
                    m_rows[j] = next[j];
                    const QModelIndex at = index(int(j));
                    Q_EMIT dataChanged(at, at);
                }
                continue;
            }
            if (kept.contains(key)) {
                // A kept row that moved up: moved, not rebuilt, so it stays
                // selected. Rows before j already match, so it sits after j.
                std::size_t from = j + 1;
                while (m_keyOf(m_rows[from]) != key)
                    ++from;
                beginMoveRows({}, int(from), int(from), {}, int(j));
                std::rotate(m_rows.begin() + std::ptrdiff_t(j), m_rows.begin() + std::ptrdiff_t(from),
                    m_rows.begin() + std::ptrdiff_t(from) + 1);
                endMoveRows();
                if (!(m_rows[j] == next[j])) {
                    m_rows[j] = next[j];
                    const QModelIndex at = index(int(j));
                    Q_EMIT dataChanged(at, at);
                }
                continue;
            }
            beginInsertRows({}, int(j), int(j));
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(j), next[j]);
            endInsertRows();
        }
    }

protected:
    [[nodiscard]] virtual QVariant rowData(const Row &, int) const { return {}; }

private:
    KeyOf m_keyOf;
    std::vector<Row> m_rows;
};

} // namespace tl::design
