#pragma once

#include <QLatin1StringView>

#include <span>

namespace tl::cloud::labels {

// The fixed ASCII labels that open the key messages' MAC and signature
// inputs, so that a tag or signature made for one message never verifies as
// another. Every device must share each byte; the lengths are pinned so a
// slip in an edit fails the build rather than the ring.
inline constexpr QLatin1StringView dekEscrowAnchorMac {"tillora-dek-escrow-anchor-v01"};
static_assert(dekEscrowAnchorMac.size() == 29);
inline constexpr QLatin1StringView accountPrivkeyProvenance {"tillora-account-privkey-provenance-v01"};
static_assert(accountPrivkeyProvenance.size() == 38);
inline constexpr QLatin1StringView cabinetKeyProvenance {"tillora-cabinet-key-provenance-v01"};
static_assert(cabinetKeyProvenance.size() == 34);
inline constexpr QLatin1StringView anchorKeyProvenance {"tillora-anchor-key-provenance-v01"};
static_assert(anchorKeyProvenance.size() == 33);
inline constexpr QLatin1StringView rotationAttestation {"tillora-rotation-attestation-v01"};
static_assert(rotationAttestation.size() == 32);
inline constexpr QLatin1StringView documentManifest {"tillora-document-manifest-v01"};
static_assert(documentManifest.size() == 29);
inline constexpr QLatin1StringView anchorBeacon {"tillora-anchor-beacon-v01"};
static_assert(anchorBeacon.size() == 25);
inline constexpr QLatin1StringView revokedDevicesDigest {"tillora-revoked-devices-digest-v01"};
static_assert(revokedDevicesDigest.size() == 34);
inline constexpr QLatin1StringView captureDeviceId {"tillora-capture-device-id-v01"};
static_assert(captureDeviceId.size() == 29);
inline constexpr QLatin1StringView captureGrantApproval {"tillora-capture-grant-approval-1"};
static_assert(captureGrantApproval.size() == 32);
inline constexpr QLatin1StringView spkEscrowAnchorV3 {"tillora-spk-escrow-anchor-v03"};
static_assert(spkEscrowAnchorV3.size() == 29);
inline constexpr QLatin1StringView spkEscrowAnchorV1 {"tillora-spk-escrow-anchor-v01"};
static_assert(spkEscrowAnchorV1.size() == 29);
inline constexpr QLatin1StringView spkEscrowProvenance {"tillora-spk-escrow-provenance-v01"};
static_assert(spkEscrowProvenance.size() == 33);
inline constexpr QLatin1StringView dekLaneProvenance {"tillora-dek-lane-proof-v01"};
static_assert(dekLaneProvenance.size() == 26);
inline constexpr QLatin1StringView syncIdentityBinding {"tillora-sync-identity-binding-v01"};
static_assert(syncIdentityBinding.size() == 33);

// A label's bytes as they enter a message.
[[nodiscard]] inline std::span<const unsigned char> bytesOf(QLatin1StringView label)
{
    return {reinterpret_cast<const unsigned char *>(label.data()), std::size_t(label.size())};
}

} // namespace tl::cloud::labels
