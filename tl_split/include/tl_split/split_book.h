#pragma once

#include "tl_split/split_model.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tl::split {

// Someone the user splits with. A linked peer came from a shared group.
struct SplitPerson {
    QString uid;
    QString name; // trimmed; empty when the record had none
    std::optional<QDateTime> deletedAt = std::nullopt;
    std::optional<QString> linkedMemberId = std::nullopt;
    std::optional<QString> sourceGroupId = std::nullopt;

    [[nodiscard]] bool isLinkedPeer() const { return linkedMemberId && !linkedMemberId->isEmpty(); }
    friend bool operator==(const SplitPerson &, const SplitPerson &) = default;
};

// One row of the document's split records as stored.
struct SplitRecord {
    QString uid;
    QString kind; // "person", "expense", "settlement", "group_meta"; others are skipped
    QByteArray payload;
    std::optional<QDateTime> deletedAt = std::nullopt;
};

// Values in insertion order, found by uid; a later value under the same uid
// replaces the earlier one in place.
template<class T> class KeyedList {
public:
    void put(const QString &uid, T value)
    {
        if (const auto it = m_index.constFind(uid); it != m_index.constEnd()) {
            m_values[*it] = std::move(value);
            return;
        }
        m_index.insert(uid, m_values.size());
        m_values.append(std::move(value));
    }
    void remove(const QString &uid)
    {
        const auto it = m_index.constFind(uid);
        if (it == m_index.constEnd())
            return;
        const qsizetype at = *it;
        m_index.erase(it);
        m_values.removeAt(at);
        for (auto &index : m_index)
            if (index > at)
                --index;
    }
    [[nodiscard]] const T *find(const QString &uid) const
    {
        const auto it = m_index.constFind(uid);
        return it == m_index.constEnd() ? nullptr : &m_values[*it];
    }
    [[nodiscard]] const QList<T> &values() const { return m_values; }
    [[nodiscard]] qsizetype size() const { return m_values.size(); }
    friend bool operator==(const KeyedList &, const KeyedList &) = default;

private:
    QHash<QString, qsizetype> m_index;
    QList<T> m_values;
};

// How a member is called on screen: the user, a person by name, a person
// whose record has no name, or an id no live person carries.
struct MemberName {
    enum class Kind { you, person, unnamed, unknown };
    Kind kind = Kind::unknown;
    QString text; // the name, or the id when unknown
    friend bool operator==(const MemberName &, const MemberName &) = default;
};

// Everything a document's split records hold. Deleted records stay; the
// live lists leave them out.
struct SplitBook {
    KeyedList<SplitPerson> people;
    KeyedList<SplitExpense> expenses;
    QList<Settlement> settlements;
    QHash<QString, QString> groupIds; // expense uid -> cloud group id
    friend bool operator==(const SplitBook &, const SplitBook &) = default;

    // By name in lower case.
    [[nodiscard]] QList<SplitPerson> livePeople() const;
    // Newest first; undated ones after every dated one.
    [[nodiscard]] QList<SplitExpense> liveExpenses() const;
    [[nodiscard]] QList<Settlement> liveSettlements() const;
    // "me" is always the user, even when a person has that uid.
    [[nodiscard]] MemberName nameOf(const QString &memberId) const;
};

// The rows in their stored order. A payload that is not a JSON object, or an
// expense or settlement that does not read, fails the whole read with
// FormatFailure: a damaged record is never silently dropped from balances.
[[nodiscard]] SplitBook readSplitRecords(const QList<SplitRecord> &records);

inline const QString kPersonKind = QStringLiteral("person");
inline const QString kExpenseKind = QStringLiteral("expense");
inline const QString kSettlementKind = QStringLiteral("settlement");
inline const QString kGroupMetaKind = QStringLiteral("group_meta");

[[nodiscard]] QByteArray personPayload(const SplitPerson &person);
[[nodiscard]] QByteArray groupMetaPayload(const QString &groupId, const QString &expenseUid);
[[nodiscard]] QString groupMetaRecordUid(const QString &expenseUid);

} // namespace tl::split
