/*
 * Turns the field maps of device documents into enrolment records and sets aside those that do not
 * decode. Both single fetches and whole listings pass through splitRingDeviceDocs, which decodes
 * each document and puts it in one of two lists. A document that fails is also tested by
 * ringDocAcceptsRevoke, whose rules differ from the decoder's: stricter on optional fields, looser
 * on key text and status. The app kind table serves both directions, from enum to wire text and
 * back.
 */
#include "tl_sync_ring/ring_documents.h"

#include "entries.h"

#include "tl_cloud_rest/cloud_store_client.h"

#include <array>
#include <cmath>

namespace tl::sync {

namespace {

struct AppKindName {
    RingAppKind kind;
    QLatin1StringView wire;
    QLatin1StringView label;
};

// Entries stand in the order of the enum's values, because ringAppKindWire and ringAppKindLabel
// use the value as an index. A new kind needs its entry at the matching position and a larger
// array size.
constexpr std::array<AppKindName, 4> kAppKinds {{
    {RingAppKind::atelioDesktop, QLatin1StringView("atelio-desktop"), QLatin1StringView("Atelio (desktop)")},
    {RingAppKind::atelioMobile, QLatin1StringView("atelio-mobile"), QLatin1StringView("Atelio (mobile)")},
    {RingAppKind::receiptsMobile, QLatin1StringView("receipts-mobile"),
        QLatin1StringView("Zidovudo (mobile)")},
    {RingAppKind::receiptsWeb, QLatin1StringView("receipts-web"), QLatin1StringView("Zidovudo (web)")},
}};

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isInteger(const QVariant &value)
{
    return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
}

// NaN and the infinities are doubles too, but do not count as numbers here.
bool isNumber(const QVariant &value)
{
    return isInteger(value) || (value.typeId() == QMetaType::Double && std::isfinite(value.toDouble()));
}

// An absent field gives an invalid QVariant, so a missing value and one of another type both end
// as nullopt. An empty string is still text and is returned.
std::optional<QString> textOf(const QVariantMap &fields, QLatin1StringView name)
{
    const QVariant value = fields.value(name);
    if (!isText(value))
        return std::nullopt;
    return value.toString();
}

} // namespace

QString ringAppKindWire(RingAppKind kind)
{
    return QString(kAppKinds[std::size_t(kind)].wire);
}

QString ringAppKindLabel(RingAppKind kind)
{
    return QString(kAppKinds[std::size_t(kind)].label);
}

std::optional<RingAppKind> ringAppKindFromWire(const QVariant &value)
{
    if (!isText(value))
        return std::nullopt;
    const QString text = value.toString();
    for (const AppKindName &entry : kAppKinds) {
        if (text == entry.wire)
            return entry.kind;
    }
    return std::nullopt;
}

// Required fields end the decoding as soon as one is missing or malformed. Fields unknown to the
// decoder are ignored, and any text passes as status.
std::optional<DeviceEnrollmentRecord> decodeRingDevice(const QVariantMap &fields)
{
    DeviceEnrollmentRecord record;
    const std::optional<QString> deviceId = textOf(fields, QLatin1StringView("deviceId"));
    if (!deviceId || !cloud::isUid(*deviceId))
        return std::nullopt;
    record.deviceId = *deviceId;
    const std::optional<QString> pubkey = textOf(fields, QLatin1StringView("pubkey"));
    const std::optional<QByteArray> box = pubkey ? detail::bytesOfBase64(*pubkey) : std::nullopt;
    if (!box)
        return std::nullopt;
    record.pubkey = *box;
    const std::optional<QString> signPubkey = textOf(fields, QLatin1StringView("signPubkey"));
    const std::optional<QByteArray> sign = signPubkey ? detail::bytesOfBase64(*signPubkey) : std::nullopt;
    if (!sign)
        return std::nullopt;
    record.signPubkey = *sign;
    const std::optional<QString> model = textOf(fields, QLatin1StringView("model"));
    const std::optional<QString> os = textOf(fields, QLatin1StringView("os"));
    if (!model || !os)
        return std::nullopt;
    record.model = *model;
    record.os = *os;
    const std::optional<qint64> enrolledAt
        = detail::truncatedNumberOf(fields.value(QStringLiteral("enrolledAt")));
    if (!enrolledAt)
        return std::nullopt;
    record.enrolledAt = *enrolledAt;
    const std::optional<QString> status = textOf(fields, QLatin1StringView("status"));
    if (!status)
        return std::nullopt;
    record.status = *status;
    // These two may stay empty: a missing name or an unknown app kind does not cost the device its
    // record.
    record.name = textOf(fields, QLatin1StringView("name"));
    record.appKind = ringAppKindFromWire(fields.value(QStringLiteral("appKind")));
    return record;
}

RingDeviceList splitRingDeviceDocs(const QList<std::pair<QVariantMap, QString>> &documents)
{
    RingDeviceList list;
    for (const auto &[fields, documentId] : documents) {
        // A document that names another device than its own id would let
        // later writes land on that other device's document.
        std::optional<DeviceEnrollmentRecord> record = decodeRingDevice(fields);
        if (record && record->deviceId == documentId) {
            list.records.append(std::move(*record));
            continue;
        }
        // The id kept here is the document's own, not its deviceId field, which may be absent or
        // name another device.
        list.undecodable.append({documentId, textOf(fields, QLatin1StringView("status")),
            textOf(fields, QLatin1StringView("name")), ringDocAcceptsRevoke(documentId, fields)});
    }
    return list;
}

// No fields gives a fetch with both members empty, so callers can tell an absent document from an
// undecodable one.
RingDeviceFetch ringDeviceFetchFrom(const std::optional<QVariantMap> &fields, const QString &deviceId)
{
    if (!fields)
        return {};
    // One document in means one entry out, so when records is empty, undecodable holds the entry
    // that first() takes.
    RingDeviceList split = splitRingDeviceDocs({{*fields, deviceId}});
    RingDeviceFetch fetch;
    if (!split.records.isEmpty())
        fetch.record = split.records.first();
    else
        fetch.undecodable = split.undecodable.first();
    return fetch;
}

// Tells whether a document that failed decoding can still take the status update of revokeDevice.
// The value of status is not looked at, since that update replaces it; the other fields stay and
// so must pass.
bool ringDocAcceptsRevoke(const QString &documentId, const QVariantMap &fields)
{
    static const QStringList allowed {QStringLiteral("deviceId"), QStringLiteral("pubkey"),
        QStringLiteral("signPubkey"), QStringLiteral("model"), QStringLiteral("os"),
        QStringLiteral("enrolledAt"), QStringLiteral("status"), QStringLiteral("accountKeyVersion"),
        QStringLiteral("name"), QStringLiteral("appKind")};
    // A single field outside the list is enough to refuse the document.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!allowed.contains(it.key()))
            return false;
    }
    // The id becomes a path of the update.
    if (!cloud::isUid(documentId) || textOf(fields, QLatin1StringView("deviceId")) != documentId)
        return false;
    for (const char *name : {"pubkey", "signPubkey", "model", "os"}) {
        const std::optional<QString> text = textOf(fields, QLatin1StringView(name));
        // The text need not be base64 here, so a key that fails decoding can still pass. 128
        // UTF-16 units are accepted, 129 are not.
        if (!text || text->size() > 128)
            return false;
    }
    if (!isNumber(fields.value(QStringLiteral("enrolledAt"))))
        return false;
    if (fields.contains(QStringLiteral("accountKeyVersion"))) {
        const QVariant version = fields.value(QStringLiteral("accountKeyVersion"));
        // Absent is fine, but a present version must be an integer from 1 up; the double 1.0
        // fails.
        if (!isInteger(version) || version.toLongLong() < 1)
            return false;
    }
    if (fields.contains(QStringLiteral("name"))) {
        const std::optional<QString> name = textOf(fields, QLatin1StringView("name"));
        // The decoder tolerates a bad name, this check does not: 1 to 64 units or refusal.
        if (!name || name->isEmpty() || name->size() > 64)
            return false;
    }
    if (fields.contains(QStringLiteral("appKind"))
        && !ringAppKindFromWire(fields.value(QStringLiteral("appKind"))))
        return false;
    return true;
}

} // namespace tl::sync
