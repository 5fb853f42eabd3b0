/*
 * Builds the field maps, document paths and invite link of a shared group, as functions without
 * state. Member and expense paths extend the group path, so a change to groupPath moves all three.
 */
#include "tl_split_cloud/split_share_wire.h"

#include "tl_split/split_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace tl::split::SplitShareWire {

QUrl inviteUrl(const QUrl &base, const QString &token)
{
    QUrl url = base;
    // Path and query of the base are both replaced, so only its scheme, host and port matter.
    url.setPath(QStringLiteral("/s"));
    QUrlQuery query;
    // Encoded beforehand because QUrlQuery leaves a "+" as it is, which many readers take for a
    // space: "a+b" goes in as "a%2Bb".
    query.addQueryItem(QStringLiteral("claimToken"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    url.setQuery(query);
    return url;
}

QVariantMap groupDoc(const QString &name, const QString &createdBy, const QString &currency)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("createdBy"), createdBy},
        {QStringLiteral("currency"), currency}};
}

QVariantMap memberDoc(const QString &displayName)
{
    return {{QStringLiteral("displayName"), displayName}, {QStringLiteral("reminderOptIn"), false}};
}

QVariantMap shareSnapshotFields(const MemberMap<Decimal> &snapshot, const QString &currency, int digits)
{
    QVariantMap positions;
    for (const auto &[member, net] : snapshot)
        positions.insert(member, net.toString());
    return {{QStringLiteral("shareSnapshot"), positions}, {QStringLiteral("shareSnapshotCurrency"), currency},
        {QStringLiteral("shareSnapshotMinorUnitDigits"), qint64(digits)}};
}

// Goes through the JSON text so that fetchGroup can turn the stored fields back into an expense
// with expenseFromJson.
QVariantMap expenseFields(const SplitExpense &expense)
{
    return QJsonDocument::fromJson(expenseToJson(expense)).object().toVariantMap();
}

QString groupPath(const QString &groupId)
{
    return QStringLiteral("split_groups/") + groupId;
}

QString memberPath(const QString &groupId, const QString &memberId)
{
    return groupPath(groupId) + QStringLiteral("/members/") + memberId;
}

QString expensePath(const QString &groupId, const QString &expenseUid)
{
    return groupPath(groupId) + QStringLiteral("/expenses/") + expenseUid;
}

} // namespace tl::split::SplitShareWire
