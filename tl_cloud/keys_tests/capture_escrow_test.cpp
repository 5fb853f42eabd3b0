// Capture key escrow and grants: the device id and every MAC'd or signed
// message against golden bytes, the canonical grantee order, sealing to a
// list of grantees, and the four ways an escrow opens.
#include "key_fixtures.h"
#include "tl_cloud/capture_escrow.h"
#include "tl_cloud/document_manifest.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace tl;
using namespace tl::cloud;
using namespace tl::cloud::keys_test;
using namespace Qt::StringLiterals;

namespace {

const QString doc7 = u"doc-7"_s;
const QString part3 = u"part-3"_s;

// The uids run user-a, user-b and so on, so the list is already in canonical order whatever the
// random keys are. The letter comes from adding the index to 'a', which gives letters up to a
// count of 26.
QList<SpkEscrowGrantee> distinctGrantees(int count)
{
    QList<SpkEscrowGrantee> out;
    for (int i = 0; i < count; ++i)
        out.append({u"user-%1"_s.arg(QChar(u'a' + i)), generateAccountKeyPair().publicKey, {}});
    return out;
}

} // namespace

// Fixed inputs are run through each message builder and then through its MAC or signature, and
// both results are compared with stored bytes. Devices must agree on these bytes, so a change that
// alters one of them makes existing tags and signatures fail to verify.
TEST(CaptureEscrowTest, DeviceIdAndMessagesMatchGoldenBytes)
{
    const QByteArray deviceKey = counting(0x20, 32);
    const QString deviceId = captureDeviceIdFromPubKey(deviceKey);
    EXPECT_EQ(deviceId.toLatin1(), golden(u"capture-device-id"_s));
    // One user may have several capture devices, so a grant's slot is named by uid and device id
    // together, joined by a slash.
    EXPECT_EQ(spkSlotKey(u"user-b"_s, deviceId), u"user-b/"_s + deviceId);

    const SecretBytes anchor(asBytes(counting(0x40, 32)));
    EXPECT_EQ(buildCaptureGrantAnchorMacMessage(2, doc7, deviceKey, u"user-g"_s, uid, part3),
        golden(u"grant-approval-message"_s));
    const QByteArray grantMac
        = mintCaptureGrantAnchorMac(2, doc7, deviceKey, u"user-g"_s, anchor, uid, part3);
    EXPECT_EQ(grantMac, golden(u"grant-approval-mac"_s));
    EXPECT_TRUE(verifyCaptureGrantAnchorMac(2, doc7, deviceKey, u"user-g"_s, anchor, grantMac, uid, part3));
    // The tag binds the anchor key version and the grantee: with 1 in place of 2, or user-h in
    // place of user-g, the same tag is refused.
    EXPECT_FALSE(verifyCaptureGrantAnchorMac(1, doc7, deviceKey, u"user-g"_s, anchor, grantMac, uid, part3));
    EXPECT_FALSE(verifyCaptureGrantAnchorMac(2, doc7, deviceKey, u"user-h"_s, anchor, grantMac, uid, part3));

    // The two version numbers differ on purpose, so that exchanging them would change the golden
    // message.
    const SpkEscrowAnchorFields fields {uid, doc7, part3, 2, 3, counting(0, 80)};
    // The list is already in canonical order, which minting requires. One label is empty and the
    // other holds a check mark, 7 UTF-16 units but 9 UTF-8 bytes, so a wrong length count would
    // show.
    const QList<SpkEscrowGrantee> grantees {
        {u"user-a"_s, QByteArray(32, 0), {}}, {u"user-b"_s, deviceKey, u"Phone ✓"_s}};
    EXPECT_EQ(buildSpkEscrowAnchorMacMessageV3(fields, grantees), golden(u"escrow-anchor-v3-message"_s));
    const QByteArray v3 = mintSpkEscrowAnchorMacV3(fields, grantees, anchor);
    EXPECT_EQ(v3, golden(u"escrow-anchor-v3-mac"_s));
    EXPECT_TRUE(verifySpkEscrowAnchorMacV3(fields, grantees, anchor, v3));
    // The V1 message takes no grantees, so a V1 tag says nothing about who was granted. The last
    // check here makes sure that a V3 tag does not pass as a V1 tag.
    EXPECT_EQ(buildSpkEscrowAnchorMacMessageV1(fields), golden(u"escrow-anchor-v1-message"_s));
    EXPECT_TRUE(verifySpkEscrowAnchorMac(fields, anchor, golden(u"escrow-anchor-v1-mac"_s)));
    EXPECT_FALSE(verifySpkEscrowAnchorMac(fields, anchor, v3));

    // The key pair comes from fixed bytes, because the signature itself is compared with stored
    // bytes below.
    const SigningPair approver = signingPair(counting(0x60, 32));
    const SpkAccountEscrow escrow {uid, doc7, part3, 2, counting(0, 80)};
    EXPECT_EQ(buildSpkEscrowProvenanceMessage(uid, doc7, part3, 2, escrow.sealed, u"device-A"_s),
        golden(u"escrow-provenance-message"_s));
    const auto attestation = signSpkEscrowProvenance(escrow, u"device-A"_s, approver.secretKey);
    EXPECT_EQ(attestation.signerDeviceId, u"device-A"_s);
    EXPECT_EQ(attestation.signature, golden(u"escrow-provenance-signature"_s));
}

// Random keys are used here because the golden test above covers a single id, while the length and
// alphabet must hold for any key.
TEST(CaptureEscrowTest, DeviceIdsAre26CrockfordCharacters)
{
    // The Crockford base-32 alphabet leaves out I, L, O and U. With 5 bits a character, 26
    // characters have room for 130 bits.
    const QString alphabet = u"0123456789ABCDEFGHJKMNPQRSTVWXYZ"_s;
    // Equal ids would collapse in the set, so its final size of 200 shows that no two of the keys
    // shared an id.
    QSet<QString> ids;
    for (int i = 0; i < 200; ++i) {
        const QString id = captureDeviceIdFromPubKey(generateAccountKeyPair().publicKey);
        ASSERT_EQ(id.size(), 26) << id.toStdString();
        for (QChar c : id)
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200);
    EXPECT_THROW((void)captureDeviceIdFromPubKey(QByteArray(31, 'k')), std::invalid_argument);
}

// The MAC covers the grantees in order, so devices must sort them identically. The rules are
// bytewise on the UTF-8 uid and then on the key, with a prefix before anything longer.
TEST(CaptureEscrowTest, GranteesSortByUidBytesThenKeyBytes)
{
    // The explicit length keeps the leading zero byte, at which a plain C string would end. The
    // tails run against the expected order, 'z' in k01 and zero in k02, so only the second byte
    // can put k01 first.
    const QByteArray k01 = QByteArray("\x00\x01", 2) + QByteArray(30, 'z');
    const QByteArray k02 = QByteArray("\x00\x02", 2) + QByteArray(30, '\0');
    const QByteArray kff = QByteArray(32, '\xff');
    // In each row the first grantee must sort before the second, and the other parts are chosen to
    // mislead a wrong rule. As signed chars, ff would be -1 and sort before 00. The 31-byte key
    // lacks only a final zero, so padding it would make the two equal. In UTF-8, U+FF61 starts
    // with ef and the emoji with f0, hence their order.
    const struct {
        const char *name;
        SpkEscrowGrantee first, second;
    } rows[] = {
        {"uid a before uid b, whatever the keys", {u"user-a"_s, kff, {}}, {u"user-b"_s, k01, {}}},
        {"00 01 before 00 02", {u"u"_s, k01, {}}, {u"u"_s, k02, {}}},
        {"unsigned bytes", {u"u"_s, k02, {}}, {u"u"_s, kff, {}}},
        {"a proper prefix first", {u"u"_s, k02.first(31), {}}, {u"u"_s, k02, {}}},
        {"uid prefix first", {u"user"_s, kff, {}}, {u"user-a"_s, k01, {}}},
        // UTF-16 would put the emoji (a surrogate pair) first.
        {"UTF-8 bytes, not UTF-16 units", {u"\uff61"_s, kff, {}}, {u"\U0001f600"_s, k01, {}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_LT(compareSpkEscrowGrantees(row.first, row.second), 0);
        // Checking both directions catches a comparison that answers "less" whichever way it is
        // asked, which would break sorting.
        EXPECT_GT(compareSpkEscrowGrantees(row.second, row.first), 0);
        EXPECT_EQ(canonicalSpkEscrowGrantees({row.second, row.first}), (QList {row.first, row.second}));
        EXPECT_TRUE(spkEscrowGranteesAreCanonical({row.first, row.second}));
        EXPECT_FALSE(spkEscrowGranteesAreCanonical({row.second, row.first}));
    }

    // The label plays no part: two labels of one uid and key are one grantee.
    const SpkEscrowGrantee phone {u"u"_s, k01, u"Phone"_s};
    const SpkEscrowGrantee tablet {u"u"_s, k01, u"Tablet"_s};
    EXPECT_EQ(compareSpkEscrowGrantees(phone, tablet), 0);
    // Duplicates are refused rather than merged, since nothing in the order says which of the two
    // labels should be kept.
    EXPECT_EQ(argumentOf([&] { (void)canonicalSpkEscrowGrantees({phone, tablet}); }), "grantees");
    EXPECT_FALSE(spkEscrowGranteesAreCanonical({phone, tablet}));

    // Sixteen is the largest list accepted. The next checks add one more, and the error then names
    // the length instead of the list.
    const QList<SpkEscrowGrantee> sixteen = distinctGrantees(16);
    EXPECT_EQ(canonicalSpkEscrowGrantees(sixteen).size(), 16);
    QList<SpkEscrowGrantee> seventeen = sixteen;
    seventeen.append({u"user-z"_s, k01, {}});
    EXPECT_EQ(argumentOf([&] { (void)canonicalSpkEscrowGrantees(seventeen); }), "grantees.length");
    // The uid user-z sorts after user-a to user-p and is no duplicate, so the count alone makes
    // this list not canonical.
    EXPECT_FALSE(
        spkEscrowGranteesAreCanonical(canonicalSpkEscrowGrantees(sixteen) + QList {seventeen.last()}));
}

// When the key moves to a new version, a device that keeps its slot keeps the grant's id and
// creation time and receives the new key, while a new device gets a fresh grant.
TEST(CaptureEscrowTest, SealingToGranteesKeepsUnchangedSlots)
{
    const SecretBytes spk1 = filled(32, '1');
    const SecretBytes spk2 = filled(32, '2');
    const AccountKeyPair phone = generateAccountKeyPair();
    const AccountKeyPair tablet = generateAccountKeyPair();
    const AccountKeyPair newPhone = generateAccountKeyPair();
    // Both devices belong to one user, so their slots differ only in the device id.
    const QList<SpkEscrowGrantee> first {
        {u"user-a"_s, phone.publicKey, u"Phone"_s}, {u"user-a"_s, tablet.publicKey, {}}};

    // With no existing grants, both slots are new and take the time passed in, 1000. Results come
    // in the order of the grantees, which the indexing below relies on.
    const auto v1 = sealSpkToGrantees(first, spk1, 1, 1000, {});
    ASSERT_EQ(v1.size(), 2);
    // Keyed by slot, the form in which the second sealing looks up earlier grants.
    QHash<QString, SpkGrant> existing;
    for (const SpkListReissue &reissue : v1) {
        EXPECT_EQ(reissue.captureDeviceId, captureDeviceIdFromPubKey(reissue.grantee.granteeDevicePubKey));
        EXPECT_EQ(reissue.grant.v, 1);
        EXPECT_EQ(reissue.grant.grantType, SpkGrantType::capturer);
        EXPECT_EQ(reissue.grant.createdAtMillis, 1000);
        EXPECT_EQ(reissue.grant.grantId.size(), 32);
        // Sealing to a list leaves the approval fields unset; grantSpk further down is the call
        // that fills them.
        EXPECT_FALSE(
            reissue.grant.approvalMac || reissue.grant.anchorKeyVersion || reissue.grant.revokedAtMillis);
        existing.insert(spkSlotKey(reissue.grantee.granteeUid, reissue.captureDeviceId), reissue.grant);
    }
    EXPECT_EQ(openRaw(v1[0].grant.sealedSpk, phone), plain(spk1));
    EXPECT_NE(v1[0].grant.grantId, v1[1].grant.grantId);

    // Version 2: the tablet is unchanged, the phone was replaced.
    const QList<SpkEscrowGrantee> second {{u"user-a"_s, newPhone.publicKey, u"Phone"_s}, first[1]};
    const auto v2 = sealSpkToGrantees(second, spk2, 2, 2000, existing);
    ASSERT_EQ(v2.size(), 2);
    EXPECT_EQ(v2[0].grant.createdAtMillis, 2000);
    EXPECT_NE(v2[0].grant.grantId, v1[0].grant.grantId);
    // The tablet's slot is found in the existing grants, so its id and the time 1000 carry over
    // although 2000 was passed. Version and sealed key are replaced, and the box now opens to the
    // second SPK.
    EXPECT_EQ(v2[1].grant.grantId, v1[1].grant.grantId);
    EXPECT_EQ(v2[1].grant.createdAtMillis, 1000);
    EXPECT_EQ(v2[1].grant.spkVersion, 2u);
    EXPECT_EQ(openRaw(v2[1].grant.sealedSpk, tablet), plain(spk2));

    // Sealing puts the list under the same limits as the canonical order: no duplicates and at
    // most 16 grantees.
    EXPECT_EQ(argumentOf([&] { (void)sealSpkToGrantees({first[0], first[0]}, spk1, 1, 0, {}); }), "grantees");
    EXPECT_EQ(argumentOf([&] { (void)sealSpkToGrantees(distinctGrantees(17), spk1, 1, 0, {}); }),
        "grantees.length");

    // The approval MAC is stored as given: 32 letters m are no real tag over this grant, and they
    // come back unchanged.
    const SpkGrant single = grantSpk(
        5, u"0123456789abcdef0123456789abcdef"_s, phone.publicKey, spk1, 2, 3, QByteArray(32, 'm'));
    EXPECT_EQ(single.anchorKeyVersion, 3u);
    EXPECT_EQ(single.approvalMac, QByteArray(32, 'm'));
    EXPECT_EQ(openRaw(single.sealedSpk, phone), plain(spk1));
}

// Minting throws for a grantee list that has no single canonical encoding, while verifying the
// same list answers false, so a list read from elsewhere cannot raise an error there.
TEST(CaptureEscrowTest, EscrowAnchorMacRefusesWhatItCannotCanonicallyCover)
{
    const SecretBytes anchor = filled(32, 'A');
    const SpkEscrowAnchorFields fields {uid, doc7, part3, 2, 1, QByteArray(80, 's')};
    const QList<SpkEscrowGrantee> sorted = canonicalSpkEscrowGrantees(distinctGrantees(3));
    const QByteArray mac = mintSpkEscrowAnchorMacV3(fields, sorted, anchor);
    EXPECT_TRUE(verifySpkEscrowAnchorMacV3(fields, sorted, anchor, mac));
    // A partition's first escrow version has no grantees.
    EXPECT_TRUE(verifySpkEscrowAnchorMacV3(fields, {}, anchor, mintSpkEscrowAnchorMacV3(fields, {}, anchor)));

    // A lone surrogate has no UTF-8 form. A converter that puts in a replacement character would
    // give different texts the same bytes, and one tag would then cover both, so such text is
    // refused in the label as well as in the uid.
    QList<SpkEscrowGrantee> loneHigh = sorted;
    loneHigh[1].label = u"Phone "_s + QChar(0xd83d);
    QList<SpkEscrowGrantee> loneLow = sorted;
    loneLow[0].granteeUid = QChar(0xdc00) + loneLow[0].granteeUid;
    QList<SpkEscrowGrantee> relabelled = sorted;
    relabelled[2].label = u"Tablet"_s;
    // The 17th grantee has the uid "z", which sorts after the others, so that row breaks only the
    // limit on the count, and the error names the length.
    const struct {
        const char *name;
        QList<SpkEscrowGrantee> grantees;
        std::string argument; // of minting; verifying is false
    } rows[] = {
        {"reversed", {sorted[2], sorted[1], sorted[0]}, "grantees"},
        {"a duplicate", {sorted[0], sorted[0]}, "grantees"},
        {"a lone high surrogate", loneHigh, "grantees"},
        {"a lone low surrogate", loneLow, "grantees"},
        {"seventeen",
            canonicalSpkEscrowGrantees(distinctGrantees(16))
                + QList {SpkEscrowGrantee {u"z"_s, QByteArray(32, 'z'), {}}},
            "grantees.length"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            argumentOf([&] { (void)mintSpkEscrowAnchorMacV3(fields, row.grantees, anchor); }), row.argument);
        // The tag passed here is genuine for the sorted list, so a false answer is due to the
        // changed list and not to a bad tag.
        EXPECT_FALSE(verifySpkEscrowAnchorMacV3(fields, row.grantees, anchor, mac));
    }
    // The label is covered by the MAC though not by the order.
    EXPECT_FALSE(verifySpkEscrowAnchorMacV3(fields, relabelled, anchor, mac));
    // Only the anchor key version moves, from 1 to 2, with the key itself unchanged, so the
    // refusal shows that the version is part of the message.
    SpkEscrowAnchorFields otherVersion = fields;
    otherVersion.anchorKeyVersion = 2;
    EXPECT_FALSE(verifySpkEscrowAnchorMacV3(otherVersion, sorted, anchor, mac));
}

// Opening has four outcomes: opened with a valid signature, unanchored when no writer key is
// supplied, forged when the signature does not verify, and quarantined when the escrow does not
// fit the expected context.
TEST(CaptureEscrowTest, AnEscrowOpensOnlyWithItsWritersSignature)
{
    const AccountKeyPair account = generateAccountKeyPair();
    const SigningPair writer = signingPair();
    const SecretBytes spk = filled(32, 'S');
    const SpkAccountEscrow escrow = wrapSpkToAccount(doc7, account.publicKey, part3, spk, 2, uid);
    const auto attestation = signSpkEscrowProvenance(escrow, u"device-A"_s, writer.secretKey);
    const SpkEscrowExpectation expected {uid, doc7, part3, 2};
    // The account keys and the escrow stay fixed, so each call below varies only the attestation,
    // the expected context or the writer's key.
    const auto open
        = [&](const SpkEscrowProvenanceAttestation &a, const SpkEscrowExpectation &e, const QByteArray &key) {
              return openSpkEscrow(account.publicKey, account.privateKey, a, escrow, e, key);
          };

    const auto opened = open(attestation, expected, writer.publicKey);
    ASSERT_TRUE(std::holds_alternative<SpkEscrowOpened>(opened));
    EXPECT_EQ(plain(std::get<SpkEscrowOpened>(opened).spk), plain(spk));

    // An empty writer key means there is nothing to check the signature against. The SPK is still
    // returned, under a type of its own with the claimed signer, so a caller cannot mistake it for
    // a verified one.
    const auto unanchored = open(attestation, expected, {});
    ASSERT_TRUE(std::holds_alternative<SpkEscrowUnanchored>(unanchored));
    EXPECT_EQ(std::get<SpkEscrowUnanchored>(unanchored).signerDeviceId, u"device-A"_s);
    EXPECT_EQ(plain(std::get<SpkEscrowUnanchored>(unanchored).spk), plain(spk));

    // The signer's device id is part of the signed message, so attributing a genuine signature to
    // another device makes it invalid.
    SpkEscrowProvenanceAttestation otherSigner = attestation;
    otherSigner.signerDeviceId = u"device-B"_s;
    SpkEscrowProvenanceAttestation shortSignature = attestation;
    // A signature one byte short has to come back as forged rather than raise an error.
    shortSignature.signature.chop(1);
    EXPECT_TRUE(
        std::holds_alternative<SpkEscrowForged>(open(attestation, expected, signingPair().publicKey)));
    EXPECT_TRUE(std::holds_alternative<SpkEscrowForged>(open(otherSigner, expected, writer.publicKey)));
    EXPECT_TRUE(std::holds_alternative<SpkEscrowForged>(open(shortSignature, expected, writer.publicKey)));

    // The writer's key and signature are genuine here, and only the expected partition differs.
    // The result must name that mismatch and not report a forgery.
    const auto elsewhere = open(attestation, {uid, doc7, u"part-4"_s, 2}, writer.publicKey);
    ASSERT_TRUE(std::holds_alternative<SpkEscrowQuarantined>(elsewhere));
    EXPECT_EQ(std::get<SpkEscrowQuarantined>(elsewhere).reason,
        u"partitionId mismatch — context binding failed (F2)"_s);
    EXPECT_TRUE(std::holds_alternative<SpkEscrowQuarantined>(
        open(attestation, {uid, doc7, part3, 1}, writer.publicKey)));
}

// Each malformed entry yields a reason and not an exception, and the checks run from the outside
// in: object, field types, base64, then key length.
TEST(CaptureEscrowTest, GranteesReadBackFromTheCloudAreCheckedNotTrusted)
{
    const QByteArray key = counting(0x20, 32);
    const QString keyText = QString::fromLatin1(key.toBase64());
    const auto read = spkEscrowGranteeFromWireJson(QJsonObject {
        {u"granteeUid"_s, u"user-b"_s}, {u"granteeDevicePubKey"_s, keyText}, {u"label"_s, u"Phone"_s}});
    ASSERT_TRUE(std::holds_alternative<SpkEscrowGrantee>(read));
    EXPECT_EQ(std::get<SpkEscrowGrantee>(read), (SpkEscrowGrantee {u"user-b"_s, key, u"Phone"_s}));
    // A missing label reads as empty, but a label that is present and null is refused in the table
    // below, so the two are not interchangeable.
    const auto unlabelled = spkEscrowGranteeFromWireJson(
        QJsonObject {{u"granteeUid"_s, u"user-b"_s}, {u"granteeDevicePubKey"_s, keyText}});
    ASSERT_TRUE(std::holds_alternative<SpkEscrowGrantee>(unlabelled));
    EXPECT_TRUE(std::get<SpkEscrowGrantee>(unlabelled).label.isEmpty());

    const QString mistyped = u"a grantee entry has a mistyped field"_s;
    // Both base64 texts are 44 characters long: 32 bytes end in one padding sign and 31 bytes in
    // two. The short key can thus be told only after decoding, while chopping one character off
    // the good text removes its padding.
    const struct {
        const char *name;
        QJsonValue value;
        QString reason;
    } rows[] = {
        {"an array", QJsonArray {1}, u"a grantee entry is not an object"_s},
        {"a text", u"user-b"_s, u"a grantee entry is not an object"_s},
        {"no uid", QJsonObject {{u"granteeDevicePubKey"_s, keyText}}, mistyped},
        {"a numeric uid", QJsonObject {{u"granteeUid"_s, 7}, {u"granteeDevicePubKey"_s, keyText}}, mistyped},
        {"a null label",
            QJsonObject {
                {u"granteeUid"_s, u"u"_s}, {u"granteeDevicePubKey"_s, keyText}, {u"label"_s, QJsonValue()}},
            mistyped},
        {"a key that is no base64",
            QJsonObject {{u"granteeUid"_s, u"u"_s}, {u"granteeDevicePubKey"_s, u"@@@@"_s}},
            u"a grantee key is not standard base64"_s},
        {"a key without padding",
            QJsonObject {{u"granteeUid"_s, u"u"_s}, {u"granteeDevicePubKey"_s, keyText.chopped(1)}},
            u"a grantee key is not standard base64"_s},
        {"a short key",
            QJsonObject {{u"granteeUid"_s, u"u"_s},
                {u"granteeDevicePubKey"_s, QString::fromLatin1(key.first(31).toBase64())}},
            u"a grantee key is not 32 bytes"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = spkEscrowGranteeFromWireJson(row.value);
        ASSERT_TRUE(std::holds_alternative<SpkEscrowGranteeFormatError>(result));
        EXPECT_EQ(std::get<SpkEscrowGranteeFormatError>(result).reason, row.reason);
    }
}
