/*
 * Translates manifests and beacons to and from the field maps stored in the cloud, and builds the
 * checked paths they are stored under. Writing fills the maps directly; reading goes through small
 * typed accessors that throw std::invalid_argument at the first member that is missing or of
 * another type. A decode therefore yields a complete value or none at all. The registry transport
 * catches that exception for beacons and manifests and treats them as unverifiable.
 */
#include "registry_wire_helpers.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_sync_transport/registry_transport.h"

#include <algorithm>

namespace tl::sync {

namespace {

const QString kManifestVersion = QStringLiteral("manifestVersion");

// Puts the member's name first, as in "counter: not an integer", which is the text that ends up in
// the transport's decode warnings. It never returns, so the accessors can use the value right
// after their check.
[[noreturn]] void refuse(const QString &member, const char *why)
{
    throw std::invalid_argument((member + QLatin1String(": ") + QLatin1String(why)).toStdString());
}

// Accepts only a 64-bit integer variant; a text "3" or a double 3.0 is refused, not converted. A
// missing member gives an invalid variant and is refused as well. The other accessors work the
// same way.
qint64 integer(const QVariantMap &map, const QString &member)
{
    const QVariant value = map.value(member);
    if (value.typeId() != QMetaType::LongLong)
        refuse(member, "not an integer");
    return value.toLongLong();
}

QString text(const QVariantMap &map, const QString &member)
{
    const QVariant value = map.value(member);
    if (value.typeId() != QMetaType::QString)
        refuse(member, "not a text");
    return value.toString();
}

QByteArray base64(const QVariantMap &map, const QString &member)
{
    const std::optional<QByteArray> bytes = fromEitherBase64(text(map, member));
    if (!bytes)
        refuse(member, "not Base64");
    return *bytes;
}

// Takes the value itself instead of looking it up, so it also serves for list elements, which have
// no name; the member given is then the list's.
QVariantMap mapOf(const QVariant &value, const QString &member)
{
    if (value.typeId() != QMetaType::QVariantMap)
        refuse(member, "not a map");
    return value.toMap();
}

QVariantList listOf(const QVariantMap &map, const QString &member)
{
    const QVariant value = map.value(member);
    if (value.typeId() != QMetaType::QVariantList)
        refuse(member, "not a list");
    return value.toList();
}

} // namespace

QString userFolder(const QString &userUid)
{
    if (!cloud::isPathSegment(userUid))
        throw std::invalid_argument("userFolder: a uid that is not a path segment");
    return QStringLiteral("sync_docs/") + userUid;
}

// Each part is checked before it is joined, since an id containing a separator would otherwise
// point at a different document. For uid u1 with the segments manifest and 7 the result is
// sync_docs/u1/manifest/7.
QString pathUnderUser(const QString &userUid, std::initializer_list<QString> segments)
{
    QString path = userFolder(userUid);
    for (const QString &segment : segments) {
        if (!cloud::isPathSegment(segment))
            throw std::invalid_argument("an id that is not a path segment");
        path += QLatin1Char('/') + segment;
    }
    return path;
}

std::optional<QByteArray> fromEitherBase64(const QString &text)
{
    const QByteArray latin = text.toLatin1();
    // The standard alphabet is tried first, and text with "-" or "_" fails there and succeeds on
    // the second pass. Aborting on errors matters: by default Qt skips invalid characters and
    // would return altered bytes instead of failing.
    for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        auto decoded
            = QByteArray::fromBase64Encoding(latin, alphabet | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return std::move(decoded.decoded);
    }
    return std::nullopt;
}

QString toBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Entries and revoked devices are stored as lists, so their order survives the round trip through
// documentManifestFromMap.
QVariantMap documentManifestToMap(const cloud::DocumentManifest &manifest)
{
    QVariantList entries;
    for (const cloud::ManifestEntry &e : manifest.entries)
        entries.append(QVariantMap {
            {QStringLiteral("documentUid"), e.documentUid}, {QStringLiteral("dekVersion"), e.dekVersion}});
    QVariantList revoked;
    for (const cloud::RevokedDevice &d : manifest.revokedDevices)
        revoked.append(QVariantMap {{QStringLiteral("deviceId"), d.deviceId},
            {QStringLiteral("signKeyFingerprint"), d.signKeyFingerprint},
            {QStringLiteral("revokedAtManifestVersion"), d.revokedAtManifestVersion}});
    return {{kManifestVersion, manifest.manifestVersion},
        {QStringLiteral("reAnchorEpoch"), manifest.reAnchorEpoch}, {QStringLiteral("entries"), entries},
        {QStringLiteral("signerDeviceId"), manifest.signerDeviceId},
        {QStringLiteral("sig"), toBase64(manifest.sig)}, {QStringLiteral("revokedDevices"), revoked}};
}

QVariantMap anchorBeaconToMap(const cloud::AnchorBeacon &beacon)
{
    // The seed's entries become a map from document uid to key version: entries (b, 2) and (a, 1)
    // are stored as a: 1, b: 2. The list order is lost, and of two entries with the same uid the
    // later one wins.
    QVariantMap deks;
    for (const cloud::ManifestEntry &e : beacon.floorSeed.entries)
        deks.insert(e.documentUid, e.dekVersion);
    return {{QStringLiteral("epoch"), beacon.epoch}, {QStringLiteral("keyVersion"), beacon.keyVersion},
        {QStringLiteral("counter"), beacon.counter},
        {QStringLiteral("floorSeed"),
            QVariantMap {
                {kManifestVersion, beacon.floorSeed.manifestVersion}, {QStringLiteral("deks"), deks}}},
        {QStringLiteral("mac"), toBase64(beacon.mac)},
        {QStringLiteral("revokedDigest"), toBase64(beacon.revokedDigest)}};
}

// Inverse of documentManifestToMap. It checks shape and types only; whether the signature fits the
// content is not examined here.
cloud::DocumentManifest documentManifestFromMap(const QVariantMap &map)
{
    cloud::DocumentManifest manifest;
    manifest.manifestVersion = integer(map, kManifestVersion);
    manifest.reAnchorEpoch = integer(map, QStringLiteral("reAnchorEpoch"));
    for (const QVariant &element : listOf(map, QStringLiteral("entries"))) {
        const QVariantMap entry = mapOf(element, QStringLiteral("entries"));
        manifest.entries.append(
            {text(entry, QStringLiteral("documentUid")), integer(entry, QStringLiteral("dekVersion"))});
    }
    manifest.signerDeviceId = text(map, QStringLiteral("signerDeviceId"));
    manifest.sig = base64(map, QStringLiteral("sig"));
    for (const QVariant &element : listOf(map, QStringLiteral("revokedDevices"))) {
        const QVariantMap device = mapOf(element, QStringLiteral("revokedDevices"));
        manifest.revokedDevices.append(
            {text(device, QStringLiteral("deviceId")), text(device, QStringLiteral("signKeyFingerprint")),
                integer(device, QStringLiteral("revokedAtManifestVersion"))});
    }
    return manifest;
}

// Inverse of anchorBeaconToMap, except that the seed's entries come back ordered by uid, whatever
// order they were written in. Map keys are unique, so the sort has no ties to settle. The MAC is
// decoded but not verified here.
cloud::AnchorBeacon anchorBeaconFromMap(const QVariantMap &map)
{
    cloud::AnchorBeacon beacon;
    const QVariantMap seed = mapOf(map.value(QStringLiteral("floorSeed")), QStringLiteral("floorSeed"));
    const QVariantMap deks = mapOf(seed.value(QStringLiteral("deks")), QStringLiteral("deks"));
    for (auto it = deks.begin(); it != deks.end(); ++it) {
        // These keys are document uids, not fixed member names, so the check is made here and the
        // error names deks as a whole.
        if (it.value().typeId() != QMetaType::LongLong)
            refuse(QStringLiteral("deks"), "a version that is not an integer");
        beacon.floorSeed.entries.append({it.key(), it.value().toLongLong()});
    }
    // QString's order is by UTF-16 code units, the order the MAC covers.
    std::sort(beacon.floorSeed.entries.begin(), beacon.floorSeed.entries.end(),
        [](const cloud::ManifestEntry &a, const cloud::ManifestEntry &b) {
            return a.documentUid < b.documentUid;
        });
    beacon.floorSeed.manifestVersion = integer(seed, kManifestVersion);
    beacon.epoch = integer(map, QStringLiteral("epoch"));
    beacon.keyVersion = integer(map, QStringLiteral("keyVersion"));
    beacon.counter = integer(map, QStringLiteral("counter"));
    beacon.mac = base64(map, QStringLiteral("mac"));
    beacon.revokedDigest = base64(map, QStringLiteral("revokedDigest"));
    return beacon;
}

} // namespace tl::sync
