/*
 * Gives an account a new root of trust from a device that got its account key by recovery. prepare
 * only reads: it checks the preconditions, finds a beacon that the local anchor key vouches for
 * and returns it in a token with its revoked devices. affirm takes that token, signs a manifest
 * that continues from the beacon, writes it together with a new beacon, then raises the local
 * floor and marks the account. Apart from these, publishManifestAfterApproval publishes a manifest
 * when this device holds the keys for it.
 */
#include "tl_sync_engine/account_reanchor_ceremony.h"

#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_ring/key_stores.h"
#include "tl_sync_ring/manifest_floor_store.h"
#include "tl_sync_ring/ring_transport.h"
#include "tl_sync_ring/trusted_device_registry.h"

#include <algorithm>

namespace tl::sync {

namespace {

AccountReAnchorPreconditionsNotMet notMet(const char *reason)
{
    return {QString::fromUtf8(reason)};
}

AccountReAnchorRevokedListUnverifiable unverifiable(const char *reason)
{
    return {QString::fromUtf8(reason)};
}

} // namespace

AccountReAnchorCeremony::AccountReAnchorCeremony(AccountReAnchorParts parts)
    : m(parts)
{
}

// The two local key checks come first, so a device that cannot go on is turned away before the
// ring or the beacons are fetched.
QCoro::Task<AccountReAnchorPrepareResult> AccountReAnchorCeremony::prepare(QString deviceId, QString userUid)
{
    auto asking = m.accountKeys.wasObtainedViaRecovery(userUid);
    if (!co_await std::move(asking))
        co_return notMet("this device did not obtain its account key via the recovery ceremony");
    auto reading = m.anchorKeys.read(userUid);
    const std::optional<AnchorKeyRecord> anchor = co_await std::move(reading);
    if (!anchor)
        co_return notMet("this device holds no K_anchor yet — the recovery ceremony that obtained this "
                         "account key predates C1, or K_anchor capture is still pending");
    auto fetchingDevice = m.ring.fetchDevice(deviceId, userUid);
    const std::optional<DeviceEnrollmentRecord> device = co_await std::move(fetchingDevice);
    if (!device || device->status != QLatin1String("active"))
        co_return notMet("this device is not an active ring member");

    auto fetching = m.anchors.fetchAnchorsDescending(kReAnchorBeaconsRead, userUid);
    const QList<cloud::AnchorBeacon> beacons = co_await std::move(fetching);
    // Takes the first beacon in descending order whose MAC passes: if the first fails and the
    // second passes, the second is used and the third is not examined. Only kReAnchorBeaconsRead
    // beacons are read, so an older valid one beyond them is not found.
    const auto vouched = std::find_if(beacons.cbegin(), beacons.cend(),
        [&anchor](const cloud::AnchorBeacon &b) { return cloud::verifyAnchorBeaconMac(b, anchor->key); });
    if (vouched == beacons.cend())
        co_return AccountReAnchorNoValidBeacon {};

    AccountReAnchorNeedsAffirmation prepared;
    prepared.token.beacon = *vouched;
    // The digest of an empty list means nobody was revoked: no manifest is fetched and the token's
    // list stays empty.
    if (vouched->revokedDigest != cloud::revokedDevicesDigest({})) {
        // The beacon's MAC vouches for the digest; the manifest's signature
        // is not needed to trust the list behind it.
        auto readingCoupled = m.registry.fetchManifestVersion(vouched->floorSeed.manifestVersion, userUid);
        const ManifestVersionRead coupled = co_await std::move(readingCoupled);
        if (!coupled.exists)
            co_return unverifiable("the manifest this beacon is coupled to no longer exists");
        if (!coupled.manifest)
            co_return unverifiable("the manifest this beacon is coupled to exists but doesn't decode");
        // Without this match the list could lack a revoked device, and affirm would sign the
        // shorter list into the new manifest.
        if (cloud::revokedDevicesDigest(coupled.manifest->revokedDevices) != vouched->revokedDigest)
            co_return unverifiable("this beacon's revoked-devices digest does not match the manifest it is "
                                   "coupled to");
        prepared.token.revokedDevices = coupled.manifest->revokedDevices;
    }
    co_return prepared;
}

// Failures up to the try block leave as exceptions; those inside it come back as
// AccountReAnchorFailed with the error's text.
QCoro::Task<AccountReAnchorAffirmResult> AccountReAnchorCeremony::affirm(
    AccountReAnchorNeedsAffirmation prepared, QString deviceId, QString userUid)
{
    auto ensuring = m.deviceKeys.ensureSignKeyPair(userUid);
    const DeviceSignKeyPair sign = co_await std::move(ensuring);
    auto trusting = m.trusted.trust(userUid, deviceId, sign.publicKey, TrustOrigin::self);
    (void)co_await std::move(trusting);
    // Read again because the token carries no key, and the key may have gone since prepare ran.
    auto reading = m.anchorKeys.read(userUid);
    const std::optional<AnchorKeyRecord> anchor = co_await std::move(reading);
    if (!anchor)
        co_return notMet("this device no longer holds a K_anchor");

    // Refers into prepared, which the coroutine holds by value, so it stays valid across the
    // awaits.
    const cloud::AnchorBeacon &beacon = prepared.token.beacon;
    try {
        auto highest = m.registry.fetchHighestManifestVersionNumber(userUid);
        const qint64 stored = (co_await std::move(highest)).value_or(0);
        // One above both numbers: stored 7 and beacon 5 give 8, nothing stored and beacon 5 give
        // 6. The new manifest thus never reuses a number or falls behind the beacon.
        const qint64 version = 1 + std::max(stored, beacon.floorSeed.manifestVersion);
        auto tombstones = m.trusted.allTombstones(userUid);
        const QList<cloud::RevokedDevice> removedHere = co_await std::move(tombstones);
        // A full list is still used: signing refuses it, and the ceremony fails.
        const cloud::RevokedDevicesUnionResult revoked
            = cloud::unionRevokedDevices(prepared.token.revokedDevices, {}, removedHere);
        // The explicit reference return type avoids a copy. The list lives inside revoked, which
        // must stay in scope until the manifest is signed.
        const QList<cloud::RevokedDevice> &devices = std::visit(
            [](const auto &u) -> const QList<cloud::RevokedDevice> & { return u.devices; }, revoked);
        cloud::DocumentManifest manifest = cloud::signDocumentManifest(
            beacon.floorSeed.entries, version, beacon.epoch + 1, devices, deviceId, sign.secretKey, userUid);
        // Needs the signed manifest, since the beacon is coupled to it; both then go out in one
        // batch, so neither is stored without the other.
        auto minting = m.manifests.mintCouplingBeacon(anchor->key, anchor->version, manifest, userUid);
        cloud::AnchorBeacon coupling = co_await std::move(minting);
        auto writing = m.registry.writeReAnchorRootBatch(std::move(coupling), manifest, userUid);
        co_await std::move(writing);
        auto corroborating = m.manifests.corroborateReAnchor(manifest, &anchor->key, userUid);
        const std::optional<BeaconCorroboration> corroboration = co_await std::move(corroborating);
        // The floor is raised only after the batch was written, so a failed write does not leave
        // this device demanding a manifest that was never stored.
        auto raising = m.floors.raise(userUid, manifest, corroboration);
        (void)co_await std::move(raising);
        // Comes last, so an exception in an earlier step leaves the account unmarked. The batch
        // may be stored by then; another run would read its version as the highest and go one
        // above it.
        auto marking = m.accountKeys.markReAnchored(userUid);
        co_await std::move(marking);
    } catch (const std::exception &error) {
        co_return AccountReAnchorFailed {QString::fromUtf8(error.what())};
    }
    co_return AccountReAnchorCompleted {};
}

// Returns none, without publishing, when this device lacks the anchor key or its signing key pair.
// The stores are references and must outlive the task.
QCoro::Task<std::optional<ApprovalManifestOutcome>> publishManifestAfterApproval(AnchorKeyStore &anchorKeys,
    DeviceKeyStore &deviceKeys, std::function<DocumentManifestService &()> manifests, QString userUid)
{
    auto readingAnchor = anchorKeys.read(userUid);
    const std::optional<AnchorKeyRecord> anchor = co_await std::move(readingAnchor);
    if (!anchor)
        co_return std::nullopt;
    auto readingSign = deviceKeys.readSignKeyPair(userUid);
    const std::optional<DeviceSignKeyPair> sign = co_await std::move(readingSign);
    if (!sign)
        co_return std::nullopt;
    // The service is asked for only here, once both keys are at hand. userUid can be moved because
    // this is its last use.
    auto publishing = manifests().publishApprovalManifest(
        anchor->key, anchor->version, sign->secretKey, std::move(userUid));
    co_return co_await std::move(publishing);
}

} // namespace tl::sync
