#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace tl::split {

// Member id -> value in insertion order: shares keep the order of the
// participants, and a handful of members makes a linear look-up the fastest.
template<class T> class MemberMap {
public:
    using Entry = std::pair<QString, T>;

    MemberMap() = default;
    MemberMap(std::initializer_list<Entry> entries)
    {
        for (const Entry &e : entries)
            insert(e.first, e.second);
    }

    [[nodiscard]] const T *find(const QString &id) const
    {
        for (const Entry &e : m_entries)
            if (same(e.first, id))
                return &e.second;
        return nullptr;
    }
    [[nodiscard]] T *find(const QString &id)
    {
        for (Entry &e : m_entries)
            if (same(e.first, id))
                return &e.second;
        return nullptr;
    }
    // As find, trying position `hint` first: maps written in the
    // participants' order then find each member at once. Keys are unique, so
    // the entry found is the same.
    [[nodiscard]] const T *findNear(const QString &id, qsizetype hint) const
    {
        if (hint >= 0 && hint < m_entries.size() && same(m_entries[hint].first, id))
            return &m_entries[hint].second;
        return find(id);
    }
    [[nodiscard]] bool contains(const QString &id) const { return find(id) != nullptr; }
    [[nodiscard]] T value(const QString &id, const T &fallback = T()) const
    {
        const T *v = find(id);
        return v ? *v : fallback;
    }
    // Replaces the value in place, or appends the member.
    void insert(const QString &id, T value)
    {
        if (T *v = find(id))
            *v = std::move(value);
        else
            m_entries.append({id, std::move(value)});
    }
    // Appends without looking: for ids the caller knows are not there yet.
    template<class V> void appendNew(const QString &id, V &&value)
    {
        m_entries.emplaceBack(id, std::forward<V>(value));
    }
    // The member's value, appended with T() first when missing.
    T &operator[](const QString &id)
    {
        if (T *v = find(id))
            return *v;
        m_entries.append({id, T()});
        return m_entries.last().second;
    }
    void reserve(qsizetype n) { m_entries.reserve(n); }

    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const { return m_entries.isEmpty(); }
    [[nodiscard]] auto begin() const { return m_entries.begin(); }
    [[nodiscard]] auto end() const { return m_entries.end(); }
    [[nodiscard]] auto begin() { return m_entries.begin(); }
    [[nodiscard]] auto end() { return m_entries.end(); }
    [[nodiscard]] const QList<Entry> &entries() const { return m_entries; }

    friend bool operator==(const MemberMap &, const MemberMap &) = default;

private:
    // Ids copied from one list share their text, so most look-ups end at
    // the pointer.
    static bool same(const QString &a, const QString &b)
    {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    }

    QList<Entry> m_entries;
};

} // namespace tl::split
