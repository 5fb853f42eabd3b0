// Document manifests and anchor beacons: the signed and MAC'd bytes against
// golden values, a flipped byte anywhere refused, the limits on both sides,
// and the merge of revoked-device lists.
#include "key_fixtures.h"
#include "tl_cloud/document_manifest.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tl;
using namespace tl::cloud;
using namespace tl::cloud::keys_test;
using namespace Qt::StringLiterals;

namespace {

// The uids ascend, as signing demands: the same two in descending order are refused further down.
const QList<ManifestEntry> twoDocuments {{u"doc-a"_s, 1}, {u"doc-b"_s, 2}};

// The numbers are not padded, so the uids ascend as text only up to a count of 10: doc-10 would
// sort before doc-2 and break the order that signing demands.
QList<ManifestEntry> documents(int count)
{
    QList<ManifestEntry> out;
    for (int i = 0; i < count; ++i)
        out.append({u"doc-%1"_s.arg(i), 1});
    return out;
}

// Ids are padded to two digits so that they sort as text, device-00 up to device-31 for a count of
// 32. Two calls give equal entries where their indexes overlap, which the union test relies on.
QList<RevokedDevice> revoked(int count)
{
    QList<RevokedDevice> out;
    for (int i = 0; i < count; ++i)
        out.append({u"device-%1"_s.arg(i, 2, 10, QChar(u'0')), QString(64, u'f'), 3});
    return out;
}

} // namespace

TEST(DocumentManifestTest, SignedAndMacdBytesMatchGoldenValues)
{
    // The pair comes from fixed bytes, not a fresh one: Ed25519 signing is deterministic, so the
    // same key and message give the same 64 bytes to hold against the golden value.
    const SigningPair approver = signingPair(counting(0x60, 32));
    const QString fingerprint = signKeyFingerprintHex(counting(0xa0, 32));
    EXPECT_EQ(fingerprint.toLatin1(), golden(u"revoked-fingerprint"_s));
    const QList<RevokedDevice> list {{u"device-C"_s, fingerprint, 5}};

    // The message is compared before the signature, so a failure shows whether the byte layout or
    // the signing has moved.
    EXPECT_EQ(
        buildManifestMessage(twoDocuments, 7, 2, list, u"device-A"_s, uid), golden(u"manifest-message"_s));
    const DocumentManifest manifest
        = signDocumentManifest(twoDocuments, 7, 2, list, u"device-A"_s, approver.secretKey, uid);
    EXPECT_EQ(manifest.sig, golden(u"manifest-signature"_s));
    EXPECT_EQ(manifest.entries, twoDocuments);
    EXPECT_EQ(manifest.revokedDevices, list);
    EXPECT_TRUE(verifyDocumentManifest(manifest, approver.publicKey, uid));
    // The uid is an argument of both signing and verifying, so a manifest signed for one account
    // does not verify for another, even with the right key.
    EXPECT_FALSE(verifyDocumentManifest(manifest, approver.publicKey, u"user-2"_s));

    const QByteArray digest = revokedDevicesDigest(list);
    EXPECT_EQ(digest, golden(u"revoked-digest"_s));
    // An empty revocation list has a fixed digest of its own, distinct in name from the one above
    // and pinned in the same way.
    EXPECT_EQ(revokedDevicesDigest({}), golden(u"revoked-digest-empty"_s));
    // The seed pairs manifest version 7 with the entries of the manifest signed above.
    const AnchorBeaconFloorSeed seed {7, twoDocuments};
    // The arguments are counter 9, epoch 2, the seed, key version 2 and the digest. Minting takes
    // the same values, with the anchor placed between the seed and the key version.
    EXPECT_EQ(buildAnchorBeaconMacMessage(9, 2, seed, 2, digest), golden(u"beacon-message"_s));
    const SecretBytes anchor(asBytes(counting(0x40, 32)));
    const AnchorBeacon beacon = mintAnchorBeaconMac(9, 2, seed, anchor, 2, digest);
    EXPECT_EQ(beacon.mac, golden(u"beacon-mac"_s));
    EXPECT_TRUE(verifyAnchorBeaconMac(beacon, anchor));
    // A MAC is checked with the same secret that made it, so another anchor of the right length
    // has to fail.
    EXPECT_FALSE(verifyAnchorBeaconMac(beacon, filled(32, 'W')));

    // A fingerprint keeps its leading zero.
    for (int i = 0; i < 256; ++i) {
        // 32 bytes give 64 digits only if each byte prints as two, so 0x07 must become 07 and not
        // 7. Running through 256 different keys brings small bytes into play.
        const QString hex = signKeyFingerprintHex(counting(i, 32));
        EXPECT_EQ(hex.size(), 64);
        EXPECT_EQ(hex, hex.toLower());
    }
}

TEST(DocumentManifestTest, AnyChangedFieldFailsVerification)
{
    const SigningPair signer = signingPair();
    const QList<RevokedDevice> list = revoked(2);
    const DocumentManifest manifest
        = signDocumentManifest(twoDocuments, 4, 1, list, u"device-A"_s, signer.secretKey, uid);
    // Without this baseline the refusals below would prove nothing, since a manifest that never
    // verified would pass them too.
    ASSERT_TRUE(verifyDocumentManifest(manifest, signer.publicKey, uid));

    // Each change is made alone, and the values stay plausible so that the signature is what
    // refuses them. For example, doc-a becomes doc-0, which still sorts before doc-b, and removing
    // the last entry leaves one, which is an allowed count.
    const std::function<void(DocumentManifest &)> changes[] = {
        [](auto &m) { m.manifestVersion = 5; },
        [](auto &m) { m.reAnchorEpoch = 2; },
        [](auto &m) { m.entries[1].dekVersion = 3; },
        [](auto &m) { m.entries[0].documentUid = u"doc-0"_s; },
        [](auto &m) { m.entries.removeLast(); },
        [](auto &m) { m.signerDeviceId = u"device-B"_s; },
        [](auto &m) { m.revokedDevices[1].revokedAtManifestVersion = 2; },
        [](auto &m) { m.revokedDevices[0].signKeyFingerprint[0] = u'e'; },
        [](auto &m) { m.revokedDevices.removeFirst(); },
        [](auto &m) { m.sig.chop(1); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // The changes share one expectation, so the index in the trace is what tells which of them
        // was wrongly accepted.
        SCOPED_TRACE(i);
        DocumentManifest changed = manifest;
        changes[i](changed);
        EXPECT_FALSE(verifyDocumentManifest(changed, signer.publicKey, uid));
    }
    // One flipped bit in each byte of the signature.
    for (qsizetype i = 0; i < manifest.sig.size(); ++i) {
        DocumentManifest changed = manifest;
        // The XOR promotes to int, hence the cast back to char. 0x10 has a single bit set, so
        // exactly one bit of the byte changes.
        changed.sig[i] = char(changed.sig[i] ^ 0x10);
        EXPECT_FALSE(verifyDocumentManifest(changed, signer.publicKey, uid)) << i;
    }
    // A key of 31 bytes is answered with false, not with an exception.
    EXPECT_FALSE(verifyDocumentManifest(manifest, signer.publicKey.first(31), uid));

    // A beacon likewise.
    const SecretBytes anchor = filled(32, 'A');
    // The starting values are counter 3, epoch 1, seed version 4 and key version 2. Each change
    // below moves away from one of these, such as the counter from 3 to 4.
    const AnchorBeacon beacon
        = mintAnchorBeaconMac(3, 1, {4, twoDocuments}, anchor, 2, revokedDevicesDigest(list));
    const std::function<void(AnchorBeacon &)> beaconChanges[] = {
        [](auto &b) { b.epoch = 2; },
        [](auto &b) { b.keyVersion = 1; },
        [](auto &b) { b.counter = 4; },
        [](auto &b) { b.floorSeed.manifestVersion = 5; },
        [](auto &b) { b.floorSeed.entries[0].dekVersion = 2; },
        [](auto &b) { b.revokedDigest[0] = char(b.revokedDigest[0] ^ 1); },
        [](auto &b) { b.mac[31] = char(b.mac[31] ^ 1); },
        [](auto &b) { b.mac.chop(1); },
    };
    for (std::size_t i = 0; i < std::size(beaconChanges); ++i) {
        SCOPED_TRACE(i);
        AnchorBeacon changed = beacon;
        beaconChanges[i](changed);
        EXPECT_FALSE(verifyAnchorBeaconMac(changed, anchor));
    }
}

TEST(DocumentManifestTest, LimitsAreArgumentErrorsWhenSigningAndRefusalsWhenVerifying)
{
    const SigningPair signer = signingPair();
    // Returns a call to be made later, so that the table can hold it and argumentOf can run it and
    // see the error. The lists are copied because these parameters are gone by then; the signer
    // outlives the table and is held by reference.
    const auto sign = [&](QList<ManifestEntry> entries, QList<RevokedDevice> list, qint64 epoch) {
        return [=, &signer] {
            (void)signDocumentManifest(entries, 1, epoch, list, u"device-A"_s, signer.secretKey, uid);
        };
    };
    const QList<ManifestEntry> descending {{u"doc-b"_s, 1}, {u"doc-a"_s, 1}};
    // The versions rise from 1 to 2, yet the pair is refused: the order is on the uid alone and
    // must be strict.
    const QList<ManifestEntry> twice {{u"doc-a"_s, 1}, {u"doc-a"_s, 2}};
    // The row with six entries and epoch -1 breaks two limits and must name entries.length, which
    // fixes the count as the earlier check. The top epoch is 999'999'999, so 1'000'000'000 is the
    // first one refused.
    const struct {
        const char *name;
        std::function<void()> call;
        // Name of the argument the error must carry; empty means that the call must succeed.
        std::string argument;
    } rows[] = {
        {"five entries, 32 revoked, top epoch", sign(documents(5), revoked(32), 999'999'999), ""},
        {"no entries", sign({}, {}, 0), "entries.length"},
        {"six entries before a bad epoch", sign(documents(6), {}, -1), "entries.length"},
        {"descending", sign(descending, {}, 0), "entries"},
        {"one uid twice", sign(twice, {}, 0), "entries"},
        {"33 revoked", sign(documents(1), revoked(33), 0), "revokedDevices.length"},
        {"epoch past the top", sign(documents(1), {}, 1'000'000'000), "reAnchorEpoch"},
        {"negative epoch", sign(documents(1), {}, -1), "reAnchorEpoch"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(argumentOf(row.call), row.argument);
    }
    try {
        sign(documents(6), {}, 0)();
    } catch (const KeyMessageArgumentError &error) {
        // The table compares argument names alone; here the whole text is pinned, with the allowed
        // range and the offending count, and value() gives that count as text.
        EXPECT_STREQ(error.what(), "entries.length: must be 1..5 (got 6)");
        EXPECT_EQ(error.value(), "6");
    }

    // A manifest from outside that breaks a limit is refused, even signed.
    const DocumentManifest good
        = signDocumentManifest(documents(1), 1, 0, {}, u"device-A"_s, signer.secretKey, uid);
    // Signs by hand, because signDocumentManifest throws on these inputs before it makes a
    // signature. The signature matches the message, so a refusal has to come from the limits that
    // verification checks itself. This needs buildManifestMessage to accept lists beyond the
    // limits.
    const auto resigned = [&](QList<ManifestEntry> entries, QList<RevokedDevice> list, qint64 epoch) {
        DocumentManifest m = good;
        m.entries = entries;
        m.revokedDevices = list;
        m.reAnchorEpoch = epoch;
        const QByteArray message = buildManifestMessage(entries, 1, epoch, list, m.signerDeviceId, uid);
        // An Ed25519 signature is 64 bytes and crypto_sign_detached fills them, so the buffer
        // needs no initial value. The null pointer declines the length output.
        m.sig = QByteArray(64, Qt::Uninitialized);
        crypto_sign_detached(reinterpret_cast<unsigned char *>(m.sig.data()), nullptr,
            asBytes(message).data(), std::size_t(message.size()), signer.secretKey.data());
        return m;
    };
    // Shows that a manifest signed by hand does verify at the upper limits; otherwise the refusals
    // after it could be due to a bad signature.
    ASSERT_TRUE(
        verifyDocumentManifest(resigned(documents(5), revoked(32), 999'999'999), signer.publicKey, uid));
    for (const DocumentManifest &m :
        {resigned({}, {}, 0), resigned(documents(6), {}, 0), resigned(descending, {}, 0),
            resigned(documents(1), revoked(33), 0), resigned(documents(1), {}, 1'000'000'000)})
        EXPECT_FALSE(verifyDocumentManifest(m, signer.publicKey, uid));

    // The beacon's limits, in their order.
    const SecretBytes anchor = filled(32, 'A');
    const auto mint = [&](qint64 counter, qint64 epoch, qint64 keyVersion, QList<ManifestEntry> entries) {
        return [=, &anchor] {
            (void)mintAnchorBeaconMac(counter, epoch, {1, entries}, anchor, keyVersion, {});
        };
    };
    // Each call mends one more value, so the next check speaks up: epoch, then key version, then
    // counter, then the seed's entries.
    EXPECT_EQ(argumentOf(mint(-1, -1, -1, {})), "epoch");
    EXPECT_EQ(argumentOf(mint(-1, 0, -1, {})), "keyVersion");
    EXPECT_EQ(argumentOf(mint(-1, 0, 0, {})), "counter");
    EXPECT_EQ(argumentOf(mint(0, 0, 0, {})), "floorSeed.entries");
    // A wrong count is reported as floorSeed.entries, the same name as a wrong order, whereas a
    // manifest reports its count as entries.length.
    EXPECT_EQ(argumentOf(mint(0, 0, 0, documents(6))), "floorSeed.entries");
    EXPECT_EQ(argumentOf(mint(0, 0, 0, descending)), "floorSeed.entries");
    // Zero is accepted for counter, epoch and key version. Five entries fill the limit, so one
    // more breaks it below.
    const AnchorBeacon beacon = mintAnchorBeaconMac(0, 0, {1, documents(5)}, anchor, 0, {});
    EXPECT_TRUE(verifyAnchorBeaconMac(beacon, anchor));
    const std::function<void(AnchorBeacon &)> broken[] = {
        [](auto &b) { b.counter = -1; },
        [](auto &b) { b.floorSeed.entries.clear(); },
        [](auto &b) {
            // doc-9 sorts after doc-4, so the order stays right and the count of six is what
            // breaks the limit.
            b.floorSeed.entries.append({u"doc-9"_s, 1});
        },
    };
    for (const auto &breakIt : broken) {
        AnchorBeacon changed = beacon;
        breakIt(changed);
        EXPECT_FALSE(verifyAnchorBeaconMac(changed, anchor));
    }
}

TEST(DocumentManifestTest, RevokedUnionKeepsTheLowestVersionSortedAndNeverTruncates)
{
    // f1 sorts before f2, which decides the order of two entries for the same device.
    const QString f1(64, u'1'), f2(64, u'2');
    const RevokedDevice d7 {u"device-d"_s, f1, 7};
    const RevokedDevice d5 {u"device-d"_s, f1, 5};
    const RevokedDevice d5other {u"device-d"_s, f2, 5};
    const RevokedDevice a9 {u"device-a"_s, f2, 9};
    const RevokedDevice a9first {u"device-a"_s, f2, 9};

    // An entry is identified by device and fingerprint together, and the lowest version for that
    // pair survives. So d7 and d5 merge into d5, while d7 and d5other both stay, with d7 first
    // although its version is higher.
    const struct {
        const char *name;
        QList<RevokedDevice> previous, additions, tombstones, merged;
    } rows[] = {
        {"a tombstone at a lower version wins", {d7}, {}, {d5}, {d5}},
        {"a later addition at a higher version loses", {d5}, {d7}, {}, {d5}},
        {"another fingerprint is another entry", {d7}, {d5other}, {}, {d7, d5other}},
        {"sorted by device, then fingerprint", {d5other, d7}, {a9}, {}, {a9, d7, d5other}},
        {"equal entries kept once", {a9}, {a9first}, {a9}, {a9}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = unionRevokedDevices(row.previous, row.additions, row.tombstones);
        ASSERT_TRUE(std::holds_alternative<RevokedDevicesUnionOk>(result));
        EXPECT_EQ(std::get<RevokedDevicesUnionOk>(result).devices, row.merged);
    }

    // On a tie the previous manifest's entry stays: the tombstone comes
    // second, the addition third.
    const RevokedDevice tiePrevious {u"device-t"_s, f1, 4};
    QList<RevokedDevice> tieAddition {{u"device-t"_s, f1, 4}};
    const auto tie = unionRevokedDevices({tiePrevious}, tieAddition, {});
    EXPECT_EQ(std::get<RevokedDevicesUnionOk>(tie).devices, QList {tiePrevious});

    // 32 entries and one new device make 33, one over the limit. The result hands back the whole
    // merged list instead of cutting it, and device-zz comes last because letters sort after
    // digits.
    const auto full = unionRevokedDevices(revoked(32), {{u"device-zz"_s, f1, 40}}, {});
    ASSERT_TRUE(std::holds_alternative<RevokedDevicesUnionFull>(full));
    EXPECT_EQ(std::get<RevokedDevicesUnionFull>(full).devices.size(), 33);
    EXPECT_EQ(std::get<RevokedDevicesUnionFull>(full).devices.last().deviceId, u"device-zz"_s);
    // 63 entries go in, but 31 of them occur twice, leaving 32. The limit therefore applies to the
    // merged list, not to the inputs added up.
    EXPECT_TRUE(
        std::holds_alternative<RevokedDevicesUnionOk>(unionRevokedDevices(revoked(31), revoked(32), {})));
}
