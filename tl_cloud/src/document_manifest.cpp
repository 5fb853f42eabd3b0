/*
 * Signs and verifies document manifests, merges lists of revoked devices, and mints and verifies
 * anchor beacon MACs. Both kinds of message are built from a label and length-prefixed fields,
 * with entries written by one shared helper. Entries must be strictly increasing by document uid,
 * so a given set has a single byte form. Signing and minting throw an error naming the bad
 * argument, whereas verification applies the same limits and returns false before any
 * cryptographic check. A beacon carries a digest of the revoked devices instead of the list.
 */
#include "tl_cloud/document_manifest.h"

#include "signature.h"
#include "tl_cloud/labels.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_core/crypto/sodium.h"

#include <QHash>

#include <sodium.h>

#include <algorithm>

namespace tl::cloud {

namespace {

// Document uids compare as the platform's strings do, by UTF-16 code units.
bool strictlyIncreasing(const QList<ManifestEntry> &entries)
{
    // The strict comparison refuses equal neighbours too, so duplicates fail along with wrong
    // order: uids a, b, b stop at i = 2.
    for (qsizetype i = 1; i < entries.size(); ++i)
        if (!(entries[i - 1].documentUid < entries[i].documentUid))
            return false;
    return true;
}

bool validEntries(const QList<ManifestEntry> &entries)
{
    return !entries.isEmpty() && entries.size() <= DocumentManifest::maxEntries
        && strictlyIncreasing(entries);
}

// Gives uid@version pairs for error messages, for example [a@1, b@2].
std::string describe(const QList<ManifestEntry> &entries)
{
    QStringList parts;
    for (const ManifestEntry &entry : entries)
        parts.append(entry.documentUid + u'@' + QString::number(entry.dekVersion));
    return (u'[' + parts.join(u", ") + u']').toStdString();
}

void addEntries(QByteArray &out, const QList<ManifestEntry> &entries)
{
    addLengthPrefixedDecimal(out, entries.size());
    for (const ManifestEntry &entry : entries) {
        addLengthPrefixedUtf8(out, entry.documentUid);
        addLengthPrefixedDecimal(out, entry.dekVersion);
    }
}

// Writes devices in the order given, so the same set in another order yields other bytes and
// another signature or digest. unionRevokedDevices returns them sorted, which is the order to
// keep.
void addRevoked(QByteArray &out, const QList<RevokedDevice> &devices)
{
    addLengthPrefixedDecimal(out, devices.size());
    for (const RevokedDevice &device : devices) {
        addLengthPrefixedUtf8(out, device.deviceId);
        addLengthPrefixedUtf8(out, device.signKeyFingerprint);
        addLengthPrefixedDecimal(out, device.revokedAtManifestVersion);
    }
}

QByteArray genericHash(const QByteArray &bytes)
{
    ensureSodium();
    // The digest is 32 bytes, and the buffer may start uninitialized because the hash fills it
    // entirely.
    QByteArray digest(qsizetype(crypto_generichash_BYTES), Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()), crypto_generichash_BYTES,
        asBytes(bytes).data(), std::size_t(bytes.size()), nullptr, 0);
    return digest;
}

// The verifier's counterpart of the checks in mintAnchorBeaconMac; a limit changed in one place
// must change in the other, or minted beacons will be refused.
bool validBeaconFields(
    qint64 epoch, qint64 keyVersion, qint64 counter, const AnchorBeaconFloorSeed &floorSeed)
{
    return epoch >= 0 && keyVersion >= 0 && counter >= 0 && validEntries(floorSeed.entries);
}

} // namespace

// Signing and verifying both depend on this field order. The count ahead of each list marks where
// it ends, so entries cannot be read as revoked devices.
QByteArray buildManifestMessage(const QList<ManifestEntry> &entries, qint64 manifestVersion,
    qint64 reAnchorEpoch, const QList<RevokedDevice> &revokedDevices, const QString &signerDeviceId,
    const QString &accountUid)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::documentManifest));
    addLengthPrefixedUtf8(message, accountUid);
    addLengthPrefixedDecimal(message, manifestVersion);
    addLengthPrefixedDecimal(message, reAnchorEpoch);
    addEntries(message, entries);
    addLengthPrefixedUtf8(message, signerDeviceId);
    addRevoked(message, revokedDevices);
    return message;
}

DocumentManifest signDocumentManifest(const QList<ManifestEntry> &entries, qint64 manifestVersion,
    qint64 reAnchorEpoch, const QList<RevokedDevice> &revokedDevices, const QString &signerDeviceId,
    const SecretBytes &signerSigningSecretKey, const QString &accountUid)
{
    // Size and order are tested separately, though validEntries covers both, so that the error can
    // say which rule was broken.
    if (entries.isEmpty() || entries.size() > DocumentManifest::maxEntries)
        throw KeyMessageArgumentError(
            "entries.length", "must be 1..5", std::to_string(entries.size()));
    if (!strictlyIncreasing(entries))
        throw KeyMessageArgumentError("entries",
            "must be strictly increasing by documentUid (canonical ordering, not insertion order)",
            describe(entries));
    if (revokedDevices.size() > DocumentManifest::maxRevokedDevices)
        throw KeyMessageArgumentError(
            "revokedDevices.length", "must be 0..32", std::to_string(revokedDevices.size()));
    if (reAnchorEpoch < 0 || reAnchorEpoch > DocumentManifest::maxReAnchorEpoch)
        throw KeyMessageArgumentError("reAnchorEpoch", "must be 0..999999999", std::to_string(reAnchorEpoch));
    const QByteArray message = buildManifestMessage(
        entries, manifestVersion, reAnchorEpoch, revokedDevices, signerDeviceId, accountUid);
    // The manifest keeps every signed value except the account uid, which a verifier has to supply
    // itself.
    return {manifestVersion, entries, signerDeviceId, detail::signDetached(message, signerSigningSecretKey),
        reAnchorEpoch, revokedDevices};
}

// The account uid comes from the caller, so a manifest signed for another account does not verify,
// even with the right signer key.
bool verifyDocumentManifest(
    const DocumentManifest &manifest, const QByteArray &signerSigningPublicKey, const QString &accountUid)
{
    if (!validEntries(manifest.entries)
        || manifest.revokedDevices.size() > DocumentManifest::maxRevokedDevices || manifest.reAnchorEpoch < 0
        || manifest.reAnchorEpoch > DocumentManifest::maxReAnchorEpoch)
        return false;
    const QByteArray message = buildManifestMessage(manifest.entries, manifest.manifestVersion,
        manifest.reAnchorEpoch, manifest.revokedDevices, manifest.signerDeviceId, accountUid);
    return detail::verifyDetached(message, manifest.sig, signerSigningPublicKey);
}

// Merges three lists into one entry per device id and key fingerprint, keeping the earliest
// revocation: 7 in previous and 4 in tombstones gives 4. On equal versions the first one seen
// stays, in the order previous, tombstones, additions. One device id with two fingerprints remains
// two entries.
RevokedDevicesUnionResult unionRevokedDevices(const QList<RevokedDevice> &previous,
    const QList<RevokedDevice> &additions, const QList<RevokedDevice> &tombstones)
{
    QList<RevokedDevice> kept;
    // Maps each pair to its position in kept. Positions stay valid while entries are appended or
    // replaced in place; the sort below invalidates them, so it must come after the merge.
    QHash<std::pair<QString, QString>, qsizetype> index;
    for (const QList<RevokedDevice> *list : {&previous, &tombstones, &additions}) {
        for (const RevokedDevice &device : *list) {
            const auto key = std::pair(device.deviceId, device.signKeyFingerprint);
            const auto found = index.constFind(key);
            if (found == index.cend()) {
                index.insert(key, kept.size());
                kept.append(device);
            } else if (device.revokedAtManifestVersion < kept[*found].revokedAtManifestVersion) {
                kept[*found] = device;
            }
        }
    }
    // Sorting makes the result independent of input order, which matters because the list is
    // signed and hashed as it stands.
    std::sort(kept.begin(), kept.end(), [](const RevokedDevice &a, const RevokedDevice &b) {
        return std::tie(a.deviceId, a.signKeyFingerprint) < std::tie(b.deviceId, b.signKeyFingerprint);
    });
    // Above 32 the full merged list is returned uncut under a different type, so no revocation is
    // dropped silently; signDocumentManifest would refuse it.
    if (kept.size() > DocumentManifest::maxRevokedDevices)
        return RevokedDevicesUnionFull {std::move(kept)};
    return RevokedDevicesUnionOk {std::move(kept)};
}

QString signKeyFingerprintHex(const QByteArray &signingPublicKey)
{
    if (signingPublicKey.size() != qsizetype(crypto_sign_PUBLICKEYBYTES))
        throw std::invalid_argument("signingPublicKey.length: must be exactly 32 bytes, got "
            + std::to_string(signingPublicKey.size()));
    // 32 digest bytes become 64 lowercase hex characters.
    return QString::fromLatin1(genericHash(signingPublicKey).toHex());
}

// The count is hashed as well, so an empty list has a well-defined digest of its own.
QByteArray revokedDevicesDigest(const QList<RevokedDevice> &revokedDevices)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::revokedDevicesDigest));
    addRevoked(message, revokedDevices);
    return genericHash(message);
}

// Epoch, keyVersion and counter are written in that order, which is not the parameter order. They
// share a type with each other, so a swapped call compiles but gives a tag that does not verify.
QByteArray buildAnchorBeaconMacMessage(qint64 counter, qint64 epoch, const AnchorBeaconFloorSeed &floorSeed,
    qint64 keyVersion, const QByteArray &revokedDigest)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::anchorBeacon));
    addLengthPrefixedDecimal(message, epoch);
    addLengthPrefixedDecimal(message, keyVersion);
    addLengthPrefixedDecimal(message, counter);
    addLengthPrefixedDecimal(message, floorSeed.manifestVersion);
    addEntries(message, floorSeed.entries);
    addLengthPrefixedBase64(message, revokedDigest);
    return message;
}

AnchorBeacon mintAnchorBeaconMac(qint64 counter, qint64 epoch, const AnchorBeaconFloorSeed &floorSeed,
    const SecretBytes &anchorKey, qint64 keyVersion, const QByteArray &revokedDigest)
{
    // Pairs each value with its name so that the error points at the first negative one; zero is
    // allowed.
    const std::pair<const char *, qint64> counts[]
        = {{"epoch", epoch}, {"keyVersion", keyVersion}, {"counter", counter}};
    for (const auto &[name, value] : counts)
        if (value < 0)
            throw KeyMessageArgumentError(name, "must be >= 0", std::to_string(value));
    if (!validEntries(floorSeed.entries))
        throw KeyMessageArgumentError("floorSeed.entries",
            "must be 1..5 strictly-increasing-by-documentUid entries",
            describe(floorSeed.entries));
    const QByteArray message
        = buildAnchorBeaconMacMessage(counter, epoch, floorSeed, keyVersion, revokedDigest);
    // Returns the same values that went into the message, because verification rebuilds it from
    // the beacon alone.
    return {epoch, keyVersion, counter, floorSeed, detail::authTag(message, anchorKey, "anchorKey"),
        revokedDigest};
}

// The revoked digest is authenticated as the beacon carries it. Tying it to an actual list takes a
// separate comparison with revokedDevicesDigest by the caller.
bool verifyAnchorBeaconMac(const AnchorBeacon &beacon, const SecretBytes &anchorKey)
{
    if (!validBeaconFields(beacon.epoch, beacon.keyVersion, beacon.counter, beacon.floorSeed))
        return false;
    const QByteArray message = buildAnchorBeaconMacMessage(
        beacon.counter, beacon.epoch, beacon.floorSeed, beacon.keyVersion, beacon.revokedDigest);
    return detail::authVerify(message, beacon.mac, anchorKey);
}

} // namespace tl::cloud
