#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace tl::split {

// Member id -> value in insertion order: shares keep the order of the
// participants, and a handful of members makes a linear look-up the fastest.
// Ids and values are kept apart, so a map built over a list of members
// shares that list (one reference, not one per member) and its values are
// one plain block.
template<class T> class MemberMap {
    template<bool isConst> class Iterator;

public:
    using Entry = std::pair<QString, T>;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    MemberMap() = default;
    MemberMap(std::initializer_list<Entry> entries)
    {
        for (const Entry &e : entries)
            insert(e.first, e.second);
    }
    // The members of `ids` (no two equal) with values in the same order.
    MemberMap(QStringList ids, QList<T> values)
        : m_ids(std::move(ids))
        , m_values(std::move(values))
    {
    }

    [[nodiscard]] const T *find(const QString &id) const
    {
        const qsizetype at = indexOf(id);
        return at < 0 ? nullptr : &m_values.at(at);
    }
    [[nodiscard]] T *find(const QString &id)
    {
        const qsizetype at = indexOf(id);
        return at < 0 ? nullptr : &m_values[at];
    }
    // As find, trying position `hint` first: maps written in the
    // participants' order then find each member at once. Keys are unique, so
    // the entry found is the same.
    [[nodiscard]] const T *findNear(const QString &id, qsizetype hint) const
    {
        if (hint >= 0 && hint < m_ids.size() && same(m_ids.at(hint), id))
            return &m_values.at(hint);
        return find(id);
    }
    [[nodiscard]] bool contains(const QString &id) const { return indexOf(id) >= 0; }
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
            appendNew(id, std::move(value));
    }
    // Appends without looking: for ids the caller knows are not there yet.
    template<class V> void appendNew(const QString &id, V &&value)
    {
        m_ids.append(id);
        m_values.emplaceBack(std::forward<V>(value));
    }
    // The member's value, appended with T() first when missing.
    T &operator[](const QString &id)
    {
        if (T *v = find(id))
            return *v;
        appendNew(id, T());
        return m_values.last();
    }
    void reserve(qsizetype n)
    {
        m_ids.reserve(n);
        m_values.reserve(n);
    }

    [[nodiscard]] qsizetype size() const { return m_ids.size(); }
    [[nodiscard]] bool isEmpty() const { return m_ids.isEmpty(); }
    [[nodiscard]] const_iterator begin() const { return {m_ids.constData(), m_values.constData()}; }
    [[nodiscard]] const_iterator end() const
    {
        return {m_ids.constData() + m_ids.size(), m_values.constData() + m_values.size()};
    }
    [[nodiscard]] iterator begin() { return {m_ids.constData(), m_values.data()}; }
    [[nodiscard]] iterator end()
    {
        return {m_ids.constData() + m_ids.size(), m_values.data() + m_values.size()};
    }
    [[nodiscard]] const QStringList &ids() const { return m_ids; }
    [[nodiscard]] const QList<T> &values() const { return m_values; }

    friend bool operator==(const MemberMap &, const MemberMap &) = default;

private:
    // Ids copied from one list share their text, so most look-ups end at
    // the pointer.
    static bool same(const QString &a, const QString &b)
    {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    }
    [[nodiscard]] qsizetype indexOf(const QString &id) const
    {
        for (qsizetype i = 0; i < m_ids.size(); ++i)
            if (same(m_ids.at(i), id))
                return i;
        return -1;
    }

    // An entry read through an iterator is a pair of references into the
    // two lists, so `const auto &[id, value]` reads them where they are; a
    // copy of the entry still names them, so a value to keep is copied itself.
    template<bool isConst> class Iterator {
        using Value = std::conditional_t<isConst, const T, T>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = Entry;
        using reference = std::pair<const QString &, Value &>;
        struct Arrow {
            reference entry;
            const reference *operator->() const { return &entry; }
        };
        using pointer = Arrow;

        Iterator() = default;
        Iterator(const QString *id, Value *value)
            : m_id(id)
            , m_value(value)
        {
        }

        reference operator*() const { return {*m_id, *m_value}; }
        Arrow operator->() const { return {**this}; }
        Iterator &operator++()
        {
            ++m_id;
            ++m_value;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const Iterator &a, const Iterator &b) { return a.m_id == b.m_id; }

    private:
        const QString *m_id = nullptr;
        Value *m_value = nullptr;
    };

    QStringList m_ids;
    QList<T> m_values;
};

} // namespace tl::split
