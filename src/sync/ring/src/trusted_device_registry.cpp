/*
 * Keeps for each user which signing keys are trusted, in four JSON entries of the secure store:
 * trusted keys, box keys, origins and tombstones of revoked keys. The trusted entry decides. A box
 * key or origin record carries the signing key it was written under and counts only while that
 * equals the trusted one. Changes read an entry, alter it and write it back whole, with no copy
 * held in memory between calls. pruneRevoked writes the tombstones that trust consults before it
 * accepts a key.
 */
#include "tl_sync_ring/trusted_device_registry.h"

#include "entries.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace tl::sync {

using detail::base64Of;
using detail::bytesOfBase64;
using detail::entryKey;

namespace {

// Maps device id to the signing key in base64.
constexpr QLatin1StringView kTrusted {"tl_sync.trusted_devices"};
// Maps device id to an object with "sign" and "origin".
constexpr QLatin1StringView kOrigins {"tl_sync.trusted_devices.origins"};
// Maps device id to an object with "sign" and "box".
constexpr QLatin1StringView kBoxKeys {"tl_sync.trusted_devices.box_keys"};
// Maps the signing key's fingerprint, not the device id, to an object with the device id and the
// manifest version of its revocation.
constexpr QLatin1StringView kTombstones {"tl_sync.trusted_devices.tombstones"};

struct OriginName {
    TrustOrigin origin;
    QLatin1StringView name;
    // Decides in trust whether a recorded origin outlasts a new one.
    int strength;
};

// The names are written to the store, so after a rename readBound would skip the records that hold
// the old name.
constexpr std::array<OriginName, 4> kOriginNames {{
    {TrustOrigin::self, QLatin1StringView("self"), 1},
    {TrustOrigin::approverOfMe, QLatin1StringView("approverOfMe"), 2},
    {TrustOrigin::approvedByMe, QLatin1StringView("approvedByMe"), 1},
    {TrustOrigin::peerVerified, QLatin1StringView("peerVerified"), 0},
}};

// Falls back to the first entry, self, for a value that is not in the table.
const OriginName &named(TrustOrigin origin)
{
    for (const OriginName &entry : kOriginNames) {
        if (entry.origin == origin)
            return entry;
    }
    return kOriginNames[0];
}

std::optional<TrustOrigin> originNamed(const QString &name)
{
    for (const OriginName &entry : kOriginNames) {
        if (name == entry.name)
            return entry.origin;
    }
    return std::nullopt;
}

// A key bound to the signing key it was recorded under.
struct Bound {
    QByteArray sign;
    QByteArray box; // box-key records
    TrustOrigin origin = TrustOrigin::peerVerified; // origin records
};

// None for a missing or empty entry; a text that is no JSON object throws.
QCoro::Task<std::optional<QJsonObject>> readObject(SystemSecureKeyValueStore &store, QString key)
{
    auto reading = store.read(std::move(key));
    const std::optional<QString> text = co_await std::move(reading);
    if (!text || text->isEmpty())
        co_return std::nullopt;
    // A parse error yields a null document, so the test below catches broken text as well as
    // arrays.
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isObject())
        throw detail::storedValueFailure(QStringLiteral("trusted devices"));
    co_return document.object();
}

QCoro::Task<void> writeObject(SystemSecureKeyValueStore &store, QString key, const QJsonObject &object)
{
    auto writing = store.write(
        std::move(key), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    co_await std::move(writing);
}

// One bad value fails the whole read. Were it skipped, the next write would drop that device from
// the entry without notice.
QCoro::Task<QMap<QString, QByteArray>> readTrusted(SystemSecureKeyValueStore &store, QString uid)
{
    auto reading = readObject(store, entryKey(kTrusted, uid));
    const std::optional<QJsonObject> object = co_await std::move(reading);
    QMap<QString, QByteArray> trusted;
    if (!object)
        co_return trusted;
    for (auto it = object->begin(); it != object->end(); ++it) {
        const std::optional<QByteArray> key = bytesOfBase64(it.value().toString());
        // toString gives a null string for a value of another type, so the type is tested on its
        // own.
        if (!it.value().isString() || !key)
            throw detail::storedValueFailure(QStringLiteral("trusted devices"));
        trusted.insert(it.key(), *key);
    }
    co_return trusted;
}

// The guarded entries: an entry that is no JSON object reads as empty, and
// a record that does not read is left out for its device alone.
QCoro::Task<QMap<QString, Bound>> readBound(SystemSecureKeyValueStore &store, QString key, bool origins)
{
    QMap<QString, Bound> records;
    std::optional<QJsonObject> object;
    try {
        auto reading = readObject(store, std::move(key));
        object = co_await std::move(reading);
    } catch (const Failure &) {
        co_return records;
    }
    if (!object)
        co_return records;
    for (auto it = object->begin(); it != object->end(); ++it) {
        const QJsonObject record = it.value().toObject();
        const std::optional<QByteArray> sign = bytesOfBase64(record.value(QLatin1String("sign")).toString());
        if (!it.value().isObject() || !sign)
            continue;
        // The origin is a placeholder here: origin records replace it below, and box-key records
        // do not use it.
        Bound bound {*sign, {}, TrustOrigin::peerVerified};
        if (origins) {
            const std::optional<TrustOrigin> origin
                = originNamed(record.value(QLatin1String("origin")).toString());
            if (!origin)
                continue;
            bound.origin = *origin;
        } else {
            const std::optional<QByteArray> box
                = bytesOfBase64(record.value(QLatin1String("box")).toString());
            if (!box)
                continue;
            bound.box = *box;
        }
        // Only records that read in full get this far. The ones skipped above disappear from the
        // store when the entry is next written.
        records.insert(it.key(), bound);
    }
    co_return records;
}

// The inverse of readBound. The flag must match the entry, since it selects which of "origin" and
// "box" is written.
QJsonObject boundObject(const QMap<QString, Bound> &records, bool origins)
{
    QJsonObject object;
    for (auto it = records.begin(); it != records.end(); ++it) {
        QJsonObject record {{QStringLiteral("sign"), base64Of(it->sign)}};
        if (origins)
            record.insert(QStringLiteral("origin"), QString(named(it->origin).name));
        else
            record.insert(QStringLiteral("box"), base64Of(it->box));
        object.insert(it.key(), record);
    }
    return object;
}

QJsonObject trustedObject(const QMap<QString, QByteArray> &trusted)
{
    QJsonObject object;
    for (auto it = trusted.begin(); it != trusted.end(); ++it)
        object.insert(it.key(), base64Of(*it));
    return object;
}

QCoro::Task<QMap<QString, cloud::RevokedDevice>> readTombstones(SystemSecureKeyValueStore &store, QString uid)
{
    auto reading = readObject(store, entryKey(kTombstones, uid));
    const std::optional<QJsonObject> object = co_await std::move(reading);
    QMap<QString, cloud::RevokedDevice> tombstones;
    if (!object)
        co_return tombstones;
    for (auto it = object->begin(); it != object->end(); ++it) {
        const QJsonObject record = it.value().toObject();
        const QJsonValue deviceId = record.value(QLatin1String("deviceId"));
        const QJsonValue version = record.value(QLatin1String("revokedAtManifestVersion"));
        // toInteger gives 0 for a number that is not whole, so 2.5 is compared with 0 and refused,
        // while 3 equals 3 and passes.
        if (!it.value().isObject() || !deviceId.isString() || !version.isDouble()
            || version.toDouble() != double(version.toInteger()))
            throw detail::storedValueFailure(QStringLiteral("device tombstones"));
        tombstones.insert(it.key(), {deviceId.toString(), it.key(), version.toInteger()});
    }
    co_return tombstones;
}

// Only a key of exactly 32 bytes has a fingerprint.
std::optional<QString> fingerprintOf(const QByteArray &signingKey)
{
    if (signingKey.size() != 32)
        return std::nullopt;
    return cloud::signKeyFingerprintHex(signingKey);
}

} // namespace

// Records the key as trusted unless it is tombstoned, in which case nothing is written. A key
// already held for the device is replaced. The trusted entry is written first: if a later write
// fails after a key change, the old box key and origin no longer match the new signing key and are
// ignored.
QCoro::Task<TrustResult> TrustedDeviceRegistry::trust(QString uid, QString deviceId, QByteArray signingKey,
    TrustOrigin origin, std::optional<QByteArray> boxPublicKey)
{
    auto checking = isTombstoned(uid, signingKey);
    if (co_await std::move(checking))
        co_return TrustResult::refusedTombstoned;

    auto readingTrusted = readTrusted(m_store, uid);
    QMap<QString, QByteArray> trusted = co_await std::move(readingTrusted);
    trusted.insert(deviceId, signingKey);
    auto writingTrusted = writeObject(m_store, entryKey(kTrusted, uid), trustedObject(trusted));
    co_await std::move(writingTrusted);

    auto readingBoxes = readBound(m_store, entryKey(kBoxKeys, uid), false);
    QMap<QString, Bound> boxes = co_await std::move(readingBoxes);
    // With a box key given, remove is not called and the insert overwrites. Without one, an old
    // record is dropped, even if the signing key is unchanged, and the entry is written only if
    // there was one.
    if (boxPublicKey || boxes.remove(deviceId) > 0) {
        if (boxPublicKey)
            boxes.insert(deviceId, Bound {signingKey, *boxPublicKey});
        auto writingBoxes = writeObject(m_store, entryKey(kBoxKeys, uid), boundObject(boxes, false));
        co_await std::move(writingBoxes);
    }

    auto readingOrigins = readBound(m_store, entryKey(kOrigins, uid), true);
    QMap<QString, Bound> origins = co_await std::move(readingOrigins);
    const auto recorded = origins.constFind(deviceId);
    // Under the same signing key an equal or stronger origin stays: a recorded approvedByMe (1)
    // survives peerVerified (0) and self (1), but gives way to approverOfMe (2). Under a different
    // signing key the new origin always wins.
    const bool keepRecorded = recorded != origins.cend() && recorded->sign == signingKey
        && named(recorded->origin).strength >= named(origin).strength;
    if (!keepRecorded) {
        origins.insert(deviceId, Bound {signingKey, {}, origin});
        auto writingOrigins = writeObject(m_store, entryKey(kOrigins, uid), boundObject(origins, true));
        co_await std::move(writingOrigins);
    }
    co_return TrustResult::trusted;
}

// Removes the device from the trusted entry first, so that if a later step fails, the leftover
// records have no trusted key to match. Each entry is written only if it held the device. No
// tombstone is left, so the same key can be trusted again.
QCoro::Task<void> TrustedDeviceRegistry::revoke(QString uid, QString deviceId)
{
    auto readingTrusted = readTrusted(m_store, uid);
    QMap<QString, QByteArray> trusted = co_await std::move(readingTrusted);
    if (trusted.remove(deviceId) > 0) {
        auto writing = writeObject(m_store, entryKey(kTrusted, uid), trustedObject(trusted));
        co_await std::move(writing);
    }
    // False stands for the box keys and true for the origins, as in readBound.
    for (const bool origins : {false, true}) {
        const QString key = entryKey(origins ? kOrigins : kBoxKeys, uid);
        auto reading = readBound(m_store, key, origins);
        QMap<QString, Bound> records = co_await std::move(reading);
        if (records.remove(deviceId) > 0) {
            auto writing = writeObject(m_store, key, boundObject(records, origins));
            co_await std::move(writing);
        }
    }
}

// The stored key must equal the given one, so a known device with a new signing key is not
// trusted. Tombstones are not consulted.
QCoro::Task<bool> TrustedDeviceRegistry::isTrusted(QString uid, QString deviceId, QByteArray signingKey)
{
    auto reading = readTrusted(m_store, std::move(uid));
    const QMap<QString, QByteArray> trusted = co_await std::move(reading);
    const auto found = trusted.constFind(deviceId);
    co_return found != trusted.cend() && *found == signingKey;
}

QCoro::Task<std::optional<QByteArray>> TrustedDeviceRegistry::boxKeyOf(QString uid, QString deviceId)
{
    auto readingTrusted = readTrusted(m_store, uid);
    const QMap<QString, QByteArray> trusted = co_await std::move(readingTrusted);
    const auto sign = trusted.constFind(deviceId);
    if (sign == trusted.cend())
        co_return std::nullopt;
    auto readingBoxes = readBound(m_store, entryKey(kBoxKeys, uid), false);
    const QMap<QString, Bound> boxes = co_await std::move(readingBoxes);
    const auto box = boxes.constFind(deviceId);
    // A box key recorded under an earlier signing key is treated as none.
    if (box == boxes.cend() || box->sign != *sign)
        co_return std::nullopt;
    co_return box->box;
}

// notRecorded also covers a device that is not trusted and a box key bound to another signing key.
// A mismatch therefore means that a record still in force names a different key.
QCoro::Task<BoxKeyCheck> TrustedDeviceRegistry::checkBoxKey(
    QString uid, QString deviceId, QByteArray boxPublicKey)
{
    auto reading = boxKeyOf(std::move(uid), std::move(deviceId));
    const std::optional<QByteArray> recorded = co_await std::move(reading);
    if (!recorded)
        co_return BoxKeyCheck::notRecorded;
    co_return *recorded == boxPublicKey ? BoxKeyCheck::matches : BoxKeyCheck::mismatch;
}

// None when the device is not trusted, has no readable origin record, or has one written under
// another signing key.
QCoro::Task<std::optional<TrustOrigin>> TrustedDeviceRegistry::originOf(QString uid, QString deviceId)
{
    auto readingTrusted = readTrusted(m_store, uid);
    const QMap<QString, QByteArray> trusted = co_await std::move(readingTrusted);
    auto readingOrigins = readBound(m_store, entryKey(kOrigins, uid), true);
    const QMap<QString, Bound> origins = co_await std::move(readingOrigins);
    const auto sign = trusted.constFind(deviceId);
    const auto origin = origins.constFind(deviceId);
    if (sign == trusted.cend() || origin == origins.cend() || origin->sign != *sign)
        co_return std::nullopt;
    co_return origin->origin;
}

QCoro::Task<QMap<QString, QByteArray>> TrustedDeviceRegistry::approversOfMe(QString uid)
{
    auto readingTrusted = readTrusted(m_store, uid);
    const QMap<QString, QByteArray> trusted = co_await std::move(readingTrusted);
    auto readingOrigins = readBound(m_store, entryKey(kOrigins, uid), true);
    const QMap<QString, Bound> origins = co_await std::move(readingOrigins);
    QMap<QString, QByteArray> approvers;
    for (auto it = trusted.begin(); it != trusted.end(); ++it) {
        const auto origin = origins.constFind(it.key());
        // The same binding rule as in originOf, applied over one read of each entry instead of one
        // per device.
        if (origin != origins.cend() && origin->sign == *it && origin->origin == TrustOrigin::approverOfMe)
            approvers.insert(it.key(), *it);
    }
    co_return approvers;
}

// Tombstones are keyed by fingerprint, so a key without one cannot be found and counts as not
// tombstoned.
QCoro::Task<bool> TrustedDeviceRegistry::isTombstoned(QString uid, QByteArray signingKey)
{
    // In this mode the list is not read, and trust does not refuse a key because of it.
    if (m_fingerprints == Fingerprints::unchecked)
        co_return false;
    const std::optional<QString> fingerprint = fingerprintOf(signingKey);
    if (!fingerprint)
        co_return false;
    auto checking = isTombstonedFingerprint(std::move(uid), *fingerprint);
    co_return co_await std::move(checking);
}

QCoro::Task<bool> TrustedDeviceRegistry::isTombstonedFingerprint(QString uid, QString fingerprint)
{
    auto reading = readTombstones(m_store, std::move(uid));
    const QMap<QString, cloud::RevokedDevice> tombstones = co_await std::move(reading);
    co_return tombstones.contains(fingerprint);
}

// A second tombstone for the same fingerprint replaces the first. Two keys of one device have
// different fingerprints and keep one each.
QCoro::Task<void> TrustedDeviceRegistry::tombstone(QString uid, cloud::RevokedDevice device)
{
    auto reading = readTombstones(m_store, uid);
    QMap<QString, cloud::RevokedDevice> tombstones = co_await std::move(reading);
    tombstones.insert(device.signKeyFingerprint, device);
    QJsonObject object;
    for (const cloud::RevokedDevice &held : std::as_const(tombstones))
        object.insert(held.signKeyFingerprint,
            QJsonObject {{QStringLiteral("deviceId"), held.deviceId},
                {QStringLiteral("revokedAtManifestVersion"), held.revokedAtManifestVersion}});
    auto writing = writeObject(m_store, entryKey(kTombstones, uid), object);
    co_await std::move(writing);
}

QCoro::Task<QList<cloud::RevokedDevice>> TrustedDeviceRegistry::allTombstones(QString uid)
{
    auto reading = readTombstones(m_store, std::move(uid));
    const QMap<QString, cloud::RevokedDevice> tombstones = co_await std::move(reading);
    // The map is sorted by key, so the list is ordered by fingerprint.
    co_return tombstones.values();
}

// Applies a list of revoked devices and tells whether this device is on it. Its own entry is only
// reported, with nothing removed or tombstoned, and the rest of the list is still worked through.
QCoro::Task<bool> TrustedDeviceRegistry::pruneRevoked(
    QString uid, QString thisDeviceId, QList<cloud::RevokedDevice> revoked)
{
    bool thisDeviceRevoked = false;
    for (const cloud::RevokedDevice &device : revoked) {
        if (device.deviceId == thisDeviceId) {
            thisDeviceRevoked = true;
            continue;
        }
        // Read again for each device, since the revoke of an earlier one may have changed the
        // entry.
        auto reading = readTrusted(m_store, uid);
        const QMap<QString, QByteArray> trusted = co_await std::move(reading);
        const auto sign = trusted.constFind(device.deviceId);
        // Trust ends only if the trusted key is the revoked one, so a device enrolled again under
        // a new key keeps it. A key without a fingerprint never equals the listed one.
        if (sign != trusted.cend() && fingerprintOf(*sign) == device.signKeyFingerprint) {
            auto revoking = revoke(uid, device.deviceId);
            co_await std::move(revoking);
        }
        // Stored even if the device was not trusted here, so that trust can refuse the key should
        // it turn up later.
        auto storing = tombstone(uid, device);
        co_await std::move(storing);
    }
    co_return thisDeviceRevoked;
}

QCoro::Task<QMap<QString, QByteArray>> TrustedDeviceRegistry::trustedDevices(QString uid)
{
    auto reading = readTrusted(m_store, std::move(uid));
    co_return co_await std::move(reading);
}

} // namespace tl::sync
