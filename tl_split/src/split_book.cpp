/*
 * Turns stored split records into a SplitBook and answers questions about it. readSplitRecords
 * sorts records by kind into people, expenses, settlements and expense-to-group links; the live
 * lists are then copies without the deleted entries. The payload functions write the JSON text
 * that the person and group branches read back. A damaged payload throws out of the whole read, so
 * no partial book is returned.
 */
#include "tl_split/split_book.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_split/split_json.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tl::split {

namespace {

QJsonObject objectOf(const SplitRecord &record)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(record.payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatFailure(
            msg::splitsRecordDamaged(), QStringLiteral("a %1 payload is not a JSON object").arg(record.kind));
    return doc.object();
}

std::optional<QString> optionalText(const QJsonObject &o, QLatin1String key)
{
    // A value of another type counts as absent here, so a wrong type in a person or group payload
    // raises no failure.
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

} // namespace

SplitBook readSplitRecords(const QList<SplitRecord> &records)
{
    SplitBook book;
    // A record whose kind matches no branch is passed over without a failure.
    for (const SplitRecord &r : records) {
        if (r.kind == kPersonKind) {
            const QJsonObject o = objectOf(r);
            // The uid and the deletion time come from the record, as personPayload writes no
            // deletion time; only the name and the two links are read from the payload.
            book.people.put(r.uid,
                {.uid = r.uid,
                    .name = optionalText(o, QLatin1String("name")).value_or(QString()).trimmed(),
                    .deletedAt = r.deletedAt,
                    .linkedMemberId = optionalText(o, QLatin1String("linkedMemberId")),
                    .sourceGroupId = optionalText(o, QLatin1String("sourceGroupId"))});
        } else if (r.kind == kExpenseKind) {
            book.expenses.put(r.uid, expenseFromJson(r.payload));
        } else if (r.kind == kSettlementKind) {
            // The payload's own deletion time decides, not the row's.
            book.settlements.append(settlementFromJson(r.payload));
        } else if (r.kind == kGroupMetaKind) {
            const QJsonObject o = objectOf(r);
            const QString groupId = optionalText(o, QLatin1String("groupId")).value_or(QString());
            const QString expenseUid = optionalText(o, QLatin1String("expenseUid")).value_or(QString());
            // A link needs both ends: with either one missing or empty, the record is ignored.
            if (!groupId.isEmpty() && !expenseUid.isEmpty())
                book.groupIds.insert(expenseUid, groupId);
        }
    }
    return book;
}

QList<SplitPerson> SplitBook::livePeople() const
{
    QList<SplitPerson> out;
    for (const SplitPerson &p : people.values())
        if (!p.deletedAt)
            out.append(p);
    // Names that differ only in case compare equal, and the stable sort then leaves those people
    // in book order.
    std::stable_sort(out.begin(), out.end(),
        [](const SplitPerson &a, const SplitPerson &b) { return a.name.toLower() < b.name.toLower(); });
    return out;
}

QList<SplitExpense> SplitBook::liveExpenses() const
{
    QList<SplitExpense> out;
    for (const SplitExpense &e : expenses.values())
        if (!e.deletedAt)
            out.append(e);
    std::stable_sort(out.begin(), out.end(), [](const SplitExpense &a, const SplitExpense &b) {
        // Dated expenses come before undated ones, the newest first. Two undated ones compare
        // false both ways, so they count as equal and keep their order.
        if (a.occurredAt.has_value() != b.occurredAt.has_value())
            return a.occurredAt.has_value();
        return a.occurredAt && *a.occurredAt > *b.occurredAt;
    });
    return out;
}

QList<Settlement> SplitBook::liveSettlements() const
{
    QList<Settlement> out;
    for (const Settlement &s : settlements)
        if (!s.deletedAt)
            out.append(s);
    return out;
}

MemberName SplitBook::nameOf(const QString &memberId) const
{
    if (memberId == kMe)
        return {MemberName::Kind::you, {}};
    const SplitPerson *p = people.find(memberId);
    // A deleted person is reported just like an id the book does not hold, with the id itself as
    // the text.
    if (!p || p->deletedAt)
        return {MemberName::Kind::unknown, memberId};
    if (p->name.isEmpty())
        return {MemberName::Kind::unnamed, {}};
    return {MemberName::Kind::person, p->name};
}

QByteArray personPayload(const SplitPerson &person)
{
    QByteArray out = "{\"uid\":" + jsonString(person.uid) + ",\"name\":" + jsonString(person.name);
    if (person.linkedMemberId)
        out += ",\"linkedMemberId\":" + jsonString(*person.linkedMemberId);
    if (person.sourceGroupId)
        out += ",\"sourceGroupId\":" + jsonString(*person.sourceGroupId);
    return out + '}';
}

QByteArray groupMetaPayload(const QString &groupId, const QString &expenseUid)
{
    return "{\"groupId\":" + jsonString(groupId) + ",\"expenseUid\":" + jsonString(expenseUid) + '}';
}

QString groupMetaRecordUid(const QString &expenseUid)
{
    // Built from the expense alone, so an expense has the same record uid whichever group it
    // belongs to.
    return QStringLiteral("group_meta:") + expenseUid;
}

} // namespace tl::split
