/*
 * Reads a user's numbered, signed manifests from a registry, checks them against a stored floor,
 * and builds and appends the next version. fetchNewestVerifiable is the common core: it walks down
 * from the head to the first version whose signature verifies and notes what it passed on the way.
 * Pulling, key version lookup and discovery each weigh that result against the floor. Appending
 * runs from fetchAppendBasis through buildNextManifest to appendManifestVersion, which sends a
 * matching beacon with the manifest. Among these methods only enforcePullFloor raises the floor.
 */
#include "tl_sync_engine/manifest_service.h"

#include <algorithm>
#include <stdexcept>

namespace tl::sync {

using cloud::AnchorBeacon;
using cloud::DocumentManifest;
using cloud::ManifestEntry;

namespace {

// No manifest at all counts as below the floor; an equal version does not. With a floor of 7,
// version 6 is below and version 7 is not.
bool below(const std::optional<DocumentManifest> &manifest, const ManifestFloor &floor)
{
    return !manifest || manifest->manifestVersion < floor.manifestVersion;
}

// Every seeded document is listed at its seeded key version or later.
bool floorSeedCoveredByEntries(const cloud::AnchorBeaconFloorSeed &seed, const QList<ManifestEntry> &entries)
{
    // A seed entry at key version 3 is met by a listed version 3 or 4, but not by 2 or by a
    // missing document. A seed without entries is covered by any list.
    return std::all_of(seed.entries.begin(), seed.entries.end(), [&entries](const ManifestEntry &s) {
        return std::any_of(entries.begin(), entries.end(), [&s](const ManifestEntry &e) {
            return e.documentUid == s.documentUid && e.dekVersion >= s.dekVersion;
        });
    });
}

} // namespace

DocumentManifestService::DocumentManifestService(QString deviceId, DocumentRegistryTransport &registry,
    ManifestTrust &trust, DocumentManifestFloorStore &floors, OwnSignKeyReader ownSignKey)
    : m_deviceId(std::move(deviceId))
    , m_registry(registry)
    , m_trust(trust)
    , m_floors(floors)
    , m_ownSignKey(std::move(ownSignKey))
{
}

QCoro::Task<std::optional<QByteArray>> DocumentManifestService::ownKeyIfSigner(
    QString userUid, QString signerDeviceId)
{
    if (!m_ownSignKey || signerDeviceId != m_deviceId)
        co_return std::nullopt;
    // A failed key read becomes "no key", so the walk files the version under untrusted rather
    // than forged and carries on to older versions instead of ending in an exception.
    try {
        co_return co_await m_ownSignKey(std::move(userUid));
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// Stops at the first version that verifies, so the other fields describe only versions above the
// returned manifest. Say 9 has an unknown signer, 8 fails its signature check and 7 verifies: the
// result holds manifest 7, firstUntrustedVersion 9 and forged set.
QCoro::Task<NewestVerifiableResult> DocumentManifestService::fetchNewestVerifiable(QString userUid)
{
    NewestVerifiableResult result;
    const QHash<QString, QByteArray> trusted = co_await m_trust.signingKeys(userUid);
    const std::optional<qint64> head = co_await m_registry.fetchHighestManifestVersionNumber(userUid);
    if (!head)
        co_return result;
    int missingRun = 0;
    for (qint64 v = *head; v >= 1; --v) {
        const ManifestVersionRead read = co_await m_registry.fetchManifestVersion(v, userUid);
        if (!read.exists) {
            // A history with a long hole is not one this device can vouch for.
            if (++missingRun >= kManifestMissingRun) {
                result.forged = true;
                break;
            }
            continue;
        }
        missingRun = 0;
        // The stated number must match the slot that was asked for. A correctly signed manifest 5
        // handed out as version 8 is refused here, before its signature is looked at. No signer is
        // recorded, so forged can be set while forgedSignerDeviceId stays empty.
        if (!read.manifest || read.manifest->manifestVersion != v) {
            result.forged = true;
            continue;
        }
        const DocumentManifest &manifest = *read.manifest;
        std::optional<QByteArray> key;
        // The trust store's key wins; this device's own key is asked for only when the signer is
        // absent there.
        if (const auto found = trusted.constFind(manifest.signerDeviceId); found != trusted.constEnd())
            key = found.value();
        else
            key = co_await ownKeyIfSigner(userUid, manifest.signerDeviceId);
        if (!key) {
            // The walk goes downwards and these are set once, so they keep the highest untrusted
            // version and its signer.
            if (!result.firstUntrustedVersion)
                result.firstUntrustedVersion = v;
            if (!result.untrustedSignerDeviceId)
                result.untrustedSignerDeviceId = manifest.signerDeviceId;
            continue;
        }
        if (cloud::verifyDocumentManifest(manifest, *key, userUid)) {
            result.manifest = manifest;
            co_return result;
        }
        // Here a key was at hand and the signature still failed, which is what separates forged
        // from untrusted.
        if (!result.forgedSignerDeviceId)
            result.forgedSignerDeviceId = manifest.signerDeviceId;
        result.forged = true;
    }
    co_return result;
}

// Decides what a new version may be built on; only ManifestAppendOk means the head itself
// verified. The order of the checks matters, as each relies on the earlier ones having ruled their
// case out.
QCoro::Task<ManifestAppendBasis> DocumentManifestService::fetchAppendBasis(QString userUid)
{
    const std::optional<qint64> head = co_await m_registry.fetchHighestManifestVersionNumber(userUid);
    const std::optional<ManifestFloor> floor = co_await m_floors.read(userUid);
    // Checked before any manifest is read: with a floor of 7, a head of 6 or an empty history
    // means versions this device already accepted are gone.
    if (floor && (!head || *head < floor->manifestVersion))
        co_return ManifestAppendAlarmed {floor->manifestVersion};
    // Genesis needs both an empty history and no floor, since a floor without a head has alarmed
    // above.
    if (!head)
        co_return ManifestAppendGenesis {};
    NewestVerifiableResult newest = co_await fetchNewestVerifiable(userUid);
    if (!newest.manifest) {
        // With nothing verified, an unknown signer is the answer only if no version looked forged;
        // otherwise the history alarms.
        if (!newest.forged && newest.untrustedSignerDeviceId)
            co_return ManifestAppendUnanchored {std::nullopt, *head, newest.untrustedSignerDeviceId};
        co_return ManifestAppendAlarmed {*head};
    }
    // A missing floor counts as epoch 0, so a verified manifest of epoch 1 must first be adopted,
    // even when it is the head. This method only reports that and leaves the floor alone.
    if ((floor ? floor->reAnchorEpoch : 0) < newest.manifest->reAnchorEpoch)
        co_return ManifestAppendNeedsReAnchorAdoption {};
    if (newest.manifest->manifestVersion == *head)
        co_return ManifestAppendOk {*newest.manifest, *head};
    // Forged outranks untrusted when both lie between the verified manifest and the head.
    if (newest.forged)
        co_return ManifestAppendForged {*newest.manifest, *head, newest.forgedSignerDeviceId};
    if (newest.untrustedSignerDeviceId)
        co_return ManifestAppendUnanchored {newest.manifest, *head, newest.untrustedSignerDeviceId};
    // Below the head with nothing forged or untrusted above: versions between
    // went missing. Building on it would write over a history no one can read.
    co_return ManifestAppendAlarmed {*head};
}

// An Ok basis is extended by one version; any other basis starts at version 1 and epoch 0 with no
// prior entries, and the passed reAnchorEpoch is then ignored. signingSecret is a reference used
// after a suspension, so the caller must keep it alive until the task finishes.
QCoro::Task<DocumentManifest> DocumentManifestService::buildNextManifest(ManifestAppendBasisOk basis,
    qint64 reAnchorEpoch, QString signerDeviceId, const SecretBytes &signingSecret, QString userUid,
    std::optional<ManifestEntry> newEntry)
{
    QList<ManifestEntry> entries;
    QList<cloud::RevokedDevice> priorRevoked;
    qint64 version = 1;
    qint64 epoch = 0;
    if (const auto *ok = std::get_if<ManifestAppendOk>(&basis)) {
        entries = ok->manifest.entries;
        priorRevoked = ok->manifest.revokedDevices;
        version = ok->manifestVersion + 1;
        epoch = reAnchorEpoch;
    }
    if (newEntry) {
        // Removing first keeps one entry per document. The new entry replaces the old one without
        // comparing their key versions.
        entries.removeIf(
            [&newEntry](const ManifestEntry &e) { return e.documentUid == newEntry->documentUid; });
        entries.append(*newEntry);
    }
    // The appended entry sits at the end, so sorting makes the signed order depend on the uids and
    // not on when a document was added.
    std::sort(entries.begin(), entries.end(),
        [](const ManifestEntry &a, const ManifestEntry &b) { return a.documentUid < b.documentUid; });
    // Devices revoked by the previous manifest are carried forward and joined with the current
    // tombstones. If the union does not fit, the throw comes before signing, so no shortened list
    // is ever signed.
    const QList<cloud::RevokedDevice> tombstones = co_await m_trust.tombstones(userUid);
    const cloud::RevokedDevicesUnionResult revoked = cloud::unionRevokedDevices(priorRevoked, {}, tombstones);
    if (std::holds_alternative<cloud::RevokedDevicesUnionFull>(revoked))
        throw std::length_error("buildNextManifest: more revoked devices than a manifest can list");
    co_return cloud::signDocumentManifest(entries, version, epoch,
        std::get<cloud::RevokedDevicesUnionOk>(revoked).devices, signerDeviceId, signingSecret, userUid);
}

// The beacon repeats the manifest's version, entries, epoch and revoked digest, and takes the next
// counter: 13 if the highest is 12. corroborateReAnchor later relies on that epoch and seed.
QCoro::Task<AnchorBeacon> DocumentManifestService::mintCouplingBeacon(
    const SecretBytes &anchorKey, qint64 anchorKeyVersion, DocumentManifest manifest, QString userUid)
{
    const qint64 counter = co_await m_registry.fetchHighestBeaconCounter(userUid);
    const cloud::AnchorBeaconFloorSeed seed {manifest.manifestVersion, manifest.entries};
    co_return cloud::mintAnchorBeaconMac(counter + 1, manifest.reAnchorEpoch, seed, anchorKey,
        anchorKeyVersion, cloud::revokedDevicesDigest(manifest.revokedDevices));
}

QCoro::Task<void> DocumentManifestService::appendManifestVersion(
    const SecretBytes &anchorKey, qint64 anchorKeyVersion, DocumentManifest manifest, QString userUid)
{
    // The manifest is passed on as a copy here because it is still needed whole for the append
    // below.
    AnchorBeacon beacon = co_await mintCouplingBeacon(anchorKey, anchorKeyVersion, manifest, userUid);
    co_await m_registry.appendManifestVersion(std::move(beacon), std::move(manifest), std::move(userUid));
}

// Signs the verified head's entries again under this device's key as the next version. If this
// device already signed the head nothing is written, so a repeated call adds no further versions.
QCoro::Task<ApprovalManifestOutcome> DocumentManifestService::publishApprovalManifest(
    const SecretBytes &anchorKey, qint64 anchorKeyVersion, const SecretBytes &signingSecret, QString userUid)
{
    const ManifestAppendBasis basis = co_await fetchAppendBasis(userUid);
    const auto *ok = std::get_if<ManifestAppendOk>(&basis);
    if (!ok)
        co_return ApprovalManifestOutcome::notOnVerifiedHead;
    if (ok->manifest.signerDeviceId == m_deviceId)
        co_return ApprovalManifestOutcome::alreadySignedByThisDevice;
    // An Ok basis means the floor's epoch was not behind the head's when it was checked, so taking
    // the floor's epoch does not step back.
    const std::optional<ManifestFloor> floor = co_await m_floors.read(userUid);
    DocumentManifest next = co_await buildNextManifest(
        *ok, floor ? floor->reAnchorEpoch : 0, m_deviceId, signingSecret, userUid);
    co_await appendManifestVersion(anchorKey, anchorKeyVersion, std::move(next), userUid);
    co_return ApprovalManifestOutcome::published;
}

QCoro::Task<PullFloorResult> DocumentManifestService::enforcePullFloor(
    QString userUid, const SecretBytes *anchorKey)
{
    const NewestVerifiableResult newest = co_await fetchNewestVerifiable(userUid);
    const std::optional<ManifestFloor> floor = co_await m_floors.read(userUid);
    // With a seeded floor of 5, an unknown signer at 6 and only 4 verifiable, the user's device
    // needs verification rather than an alarm. An untrusted version below the floor does not
    // excuse the shortfall.
    if (floor && floor->seeded && newest.firstUntrustedVersion
        && *newest.firstUntrustedVersion >= floor->manifestVersion && below(newest.manifest, *floor))
        co_return PullFloorNeedsVerification {
            newest.untrustedSignerDeviceId.value_or(QString()), *newest.firstUntrustedVersion};
    if (!newest.manifest) {
        if (!floor)
            co_return PullFloorOk {};
        co_return PullFloorAlarmed {floor->manifestVersion, std::nullopt};
    }
    const DocumentManifest &manifest = *newest.manifest;
    std::optional<BeaconCorroboration> corroboration;
    // Corroboration is sought only when the epoch rises. Without it the raise is still attempted,
    // and the floor store decides.
    if ((floor ? floor->reAnchorEpoch : 0) < manifest.reAnchorEpoch)
        corroboration = co_await corroborateReAnchor(manifest, anchorKey, userUid);
    const ManifestFloorResult raised = co_await m_floors.raise(userUid, manifest, corroboration);
    if (const auto *alarmed = std::get_if<ManifestFloorAlarmed>(&raised))
        co_return PullFloorAlarmed {alarmed->priorManifestVersion, alarmed->candidateManifestVersion};
    // Revocations are acted on only after the floor store has accepted the manifest. Pruning
    // precedes the self check, so it also happens when this device is on the list.
    if (!manifest.revokedDevices.isEmpty()) {
        co_await m_trust.pruneRevoked(userUid, m_deviceId, manifest.revokedDevices);
        const bool self = std::any_of(manifest.revokedDevices.begin(), manifest.revokedDevices.end(),
            [this](const cloud::RevokedDevice &d) { return d.deviceId == m_deviceId; });
        if (self)
            co_return PullFloorSelfRevoked {};
    }
    co_return PullFloorOk {std::get<ManifestFloorOk>(raised).floor};
}

QCoro::Task<std::optional<BeaconCorroboration>> DocumentManifestService::corroborateReAnchor(
    DocumentManifest manifest, const SecretBytes *anchorKey, QString userUid)
{
    if (!anchorKey)
        co_return std::nullopt;
    // Searches from the newest beacon down. A missing beacon, another epoch, a failed MAC or an
    // uncovered seed only skips that counter.
    for (qint64 counter = co_await m_registry.fetchHighestBeaconCounter(userUid); counter >= 1; --counter) {
        const std::optional<AnchorBeacon> beacon = co_await m_registry.fetchBeacon(counter, userUid);
        if (beacon && beacon->epoch == manifest.reAnchorEpoch
            && cloud::verifyAnchorBeaconMac(*beacon, *anchorKey)
            && floorSeedCoveredByEntries(beacon->floorSeed, manifest.entries))
            co_return BeaconCorroboration {};
    }
    co_return std::nullopt;
}

QCoro::Task<DekVersionResolution> DocumentManifestService::resolveDekVersion(
    QString documentUid, QString userUid)
{
    const NewestVerifiableResult newest = co_await fetchNewestVerifiable(userUid);
    const std::optional<ManifestFloor> floor = co_await m_floors.read(userUid);
    // An entry in an outdated manifest is not used: with a floor of 7 and version 6 verified, the
    // answer is unverifiable even if the document is listed.
    if (!newest.manifest || (floor && below(newest.manifest, *floor)))
        co_return DekVersionManifestUnverifiable {};
    for (const ManifestEntry &entry : newest.manifest->entries) {
        if (entry.documentUid == documentUid)
            co_return DekVersionResolved {entry.dekVersion};
    }
    co_return DekVersionDocumentNotInManifest {};
}

QCoro::Task<DocumentDiscovery> DocumentManifestService::discoverUnboundDocuments(
    bool obtainedViaRecovery, QSet<QString> bound, QString userUid)
{
    const QHash<QString, QByteArray> trusted = co_await m_trust.signingKeys(userUid);
    // Without any trusted key the history is not read at all, and the own-key fallback is not
    // tried.
    if (trusted.isEmpty()) {
        if (obtainedViaRecovery)
            co_return DiscoveryNoSurvivingAnchor {};
        co_return DiscoveryNeedsAnchor {};
    }
    const NewestVerifiableResult newest = co_await fetchNewestVerifiable(userUid);
    const std::optional<ManifestFloor> floor = co_await m_floors.read(userUid);
    // Past this block the floor is certain to be set, which the dereference below depends on.
    if (!floor || (newest.manifest && !below(newest.manifest, *floor))) {
        if (!newest.manifest) {
            // Tells an empty history, where finding nothing is a valid answer, from one whose
            // versions all failed to verify.
            const std::optional<qint64> head = co_await m_registry.fetchHighestManifestVersionNumber(userUid);
            if (!head)
                co_return DiscoveryFound {};
            co_return DiscoveryNoVerifiedVersion {};
        }
        DiscoveryFound found;
        for (const ManifestEntry &entry : newest.manifest->entries)
            if (!bound.contains(entry.documentUid))
                found.entries.append(entry);
        co_return found;
    }
    // An unknown signer at or above the seeded floor may account for the shortfall; otherwise the
    // history counts as regressed.
    if (floor->seeded && newest.firstUntrustedVersion
        && *newest.firstUntrustedVersion >= floor->manifestVersion)
        co_return DiscoveryNeedsVerification {newest.untrustedSignerDeviceId.value_or(QString())};
    co_return DiscoveryRegressed {};
}

} // namespace tl::sync
