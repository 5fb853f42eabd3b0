/*
 * Judges writes to the device ring by what else their commit contains, and prints the ring as a
 * text table. The RingCommitRules constructor walks all writes once and notes the status each path
 * is given and whether the founding key is among them. Its check then answers for one path at a
 * time from those notes, so an object is valid only for the commit it was built from. The table is
 * independent of the rules and reads the devices through a store query.
 */
#include "ring_rules.h"

#include "tl_cloud/ring_device_labels.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextStream>

namespace tl::standin {

namespace {

const StoreError kDenied {
    403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions.")};

// Matches exactly four segments, so documents below a device, such as its push token, are not
// taken for devices.
bool isDevice(const QString &path)
{
    static const QRegularExpression device(QStringLiteral("^sync_docs/[^/]+/devices/[^/]+$"));
    return device.match(path).hasMatch();
}

bool isPushToken(const QString &path)
{
    static const QRegularExpression push(QStringLiteral("^sync_docs/[^/]+/devices/[^/]+/push/[^/]+$"));
    return push.match(path).hasMatch();
}

// A wire value as one cell of the table.
QString cell(const QJsonObject &fields, const QString &name)
{
    // A missing field shows as "-" and a value of another type as "?". The constructor stores
    // these marks too, so a device written without a status counts as "-" and not as "pending".
    const QJsonObject value = fields.value(name).toObject();
    if (value.contains(QLatin1String("stringValue")))
        return value.value(QLatin1String("stringValue")).toString();
    if (value.contains(QLatin1String("integerValue")))
        return value.value(QLatin1String("integerValue")).toVariant().toString();
    if (value.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("?");
}

} // namespace

RingCommitRules::RingCommitRules(const QString &uid, const QJsonArray &writes, const QString &resourcePrefix)
{
    const QString prefix = resourcePrefix + QLatin1Char('/');
    const QString founding = QStringLiteral("sync_docs/%1/escrowPublicKey/1").arg(uid);
    for (const QJsonValue &write : writes) {
        const QJsonObject update = write.toObject().value(QLatin1String("update")).toObject();
        const QString name = update.value(QLatin1String("name")).toString();
        // Writes without an update part, such as deletes, have an empty name and drop out here, as
        // do names outside the documents root.
        if (!name.startsWith(prefix))
            continue;
        const QString path = name.mid(prefix.size());
        if (path == founding)
            m_founding = true;
        // When a commit writes the same path twice, the later status replaces the earlier one.
        m_statusOfSet.insert(
            path, cell(update.value(QLatin1String("fields")).toObject(), QStringLiteral("status")));
    }
}

// Nothing means that these rules have no objection.
std::optional<StoreError> RingCommitRules::check(const QString &path, bool isDelete, bool exists) const
{
    if (isPushToken(path) && !isDelete)
        return kDenied;
    // Only creation is restricted: deletes and changes to an existing device pass. A new device
    // with status "active" is refused, unless the commit also writes the founding key. A path the
    // constructor did not note yields an empty status and is refused as well.
    if (isDevice(path) && !isDelete && !exists && !m_founding
        && m_statusOfSet.value(path) != QLatin1String("pending"))
        return kDenied;
    return std::nullopt;
}

QString ringTable(DocumentStore &store, const QString &uid)
{
    const QJsonObject query {{QStringLiteral("from"),
        QJsonArray {QJsonObject {{QStringLiteral("collectionId"), QStringLiteral("devices")}}}}};
    const auto reply = store.runQuery(QStringLiteral("sync_docs/") + uid, query);
    QString text;
    QTextStream out(&text);
    // Negative widths align to the left. The header is written before the reply is looked at, so a
    // failed query still gives a table, with no rows.
    out << QStringLiteral("%1  %2  %3  %4  %5\n")
               .arg(QStringLiteral("id"), -32)
               .arg(QStringLiteral("name"), -24)
               .arg(QStringLiteral("status"), -8)
               .arg(QStringLiteral("app kind"), -16)
               .arg(QStringLiteral("key version"));
    if (const auto *body = std::get_if<QByteArray>(&reply)) {
        for (const QJsonValue &hit : QJsonDocument::fromJson(*body).array()) {
            // A query reply can hold entries without a document, which give no row.
            const QJsonObject document = hit.toObject().value(QLatin1String("document")).toObject();
            if (document.isEmpty())
                continue;
            const QJsonObject fields = document.value(QLatin1String("fields")).toObject();
            // Names come from devices: cleaned of controls and direction
            // marks, so that each stays on its line and in its column.
            const QString name = cloud::cleanRingDeviceName(cell(fields, QStringLiteral("name")));
            // The id is the last segment of the full resource name. The name is cut to 24
            // characters to fit its column, whereas a longer value in another column would push
            // the rest of its row along.
            out << QStringLiteral("%1  %2  %3  %4  %5\n")
                       .arg(document.value(QLatin1String("name")).toString().section(QLatin1Char('/'), -1),
                           -32)
                       .arg(name.left(24), -24)
                       .arg(cell(fields, QStringLiteral("status")), -8)
                       .arg(cell(fields, QStringLiteral("appKind")), -16)
                       .arg(cell(fields, QStringLiteral("accountKeyVersion")));
        }
    }
    return text;
}

} // namespace tl::standin
