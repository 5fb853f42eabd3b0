// A document key sealed to a device: its own copy, and the enrolment form a
// key lane carries to another device with the approver's signature.
#include "key_fixtures.h"
#include "tl_cloud/wrapped_dek.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::cloud;
using namespace tl::cloud::keys_test;
using namespace Qt::StringLiterals;

namespace {

const QString laneDocument = u"doc-7"_s;
const QString laneDevice = u"device-B"_s;

// The key goes last and has no length prefix, so a wrong key size shows only in how many bytes are
// left over. The version is passed as raw bytes, which lets a test write text that is no number or
// not even UTF-8.
QByteArray enrolmentPlaintext(const QString &account, const QString &doc, const QString &deviceId,
    const QByteArray &versionText, const QByteArray &dek)
{
    return lp(account.toUtf8()) + lp(doc.toUtf8()) + lp(deviceId.toUtf8()) + lp(versionText) + dek;
}

} // namespace

TEST(WrappedDekTest, TheDevicesOwnCopyOpensOnlyInFormatOneWithItsKey)
{
    const AccountKeyPair box = generateAccountKeyPair();
    const AccountKeyPair other = generateAccountKeyPair();
    WrappedDek wrapped = wrapDek(filled(32, 'D').bytes(), box.publicKey);
    EXPECT_EQ(wrapped.v, 1);
    EXPECT_EQ(
        plain(std::get<DekUnwrapped>(unwrapDek(box.privateKey, wrapped)).plaintext), QByteArray(32, 'D'));

    // Only the recipient key changes, so the version check still passes and the refusal has to
    // come from opening the box with the wrong pair.
    WrappedDek foreign = wrapped;
    foreign.recipientPublicKey = other.publicKey;
    EXPECT_TRUE(std::get<DekUnwrapQuarantined>(unwrapDek(other.privateKey, foreign))
                    .reason.startsWith(u"seal open failed: "_s));
    // The right key is used here; changing the format number alone must be enough for a refusal.
    wrapped.v = 2;
    EXPECT_EQ(std::get<DekUnwrapQuarantined>(unwrapDek(box.privateKey, wrapped)).reason,
        u"unknown wrapped-DEK version: 2"_s);
}

TEST(WrappedDekTest, AnEnrolmentLaneOpensOnlyAsWhatItWasMadeFor)
{
    const AccountKeyPair box = generateAccountKeyPair();
    const WrappedDek lane
        = wrapDekForEnrollment(filled(32, 'K'), 3, laneDevice, box.publicKey, laneDocument, uid);
    // Opening with the raw library call pins the exact byte layout, which a round trip through
    // wrap and unwrap alone would not notice changing.
    EXPECT_EQ(openRaw(lane.sealed, box),
        enrolmentPlaintext(uid, laneDocument, laneDevice, "3", QByteArray(32, 'K')));
    const auto dek = unwrapDekForEnrollment(box.privateKey, 3, laneDevice, laneDocument, uid, lane);
    ASSERT_TRUE(dek);
    EXPECT_EQ(plain(*dek), QByteArray(32, 'K'));

    // Each call changes one argument of the successful call above, so each refusal belongs to that
    // one binding.
    EXPECT_FALSE(unwrapDekForEnrollment(box.privateKey, 4, laneDevice, laneDocument, uid, lane));
    EXPECT_FALSE(unwrapDekForEnrollment(box.privateKey, 3, u"device-C"_s, laneDocument, uid, lane));
    EXPECT_FALSE(unwrapDekForEnrollment(box.privateKey, 3, laneDevice, u"doc-8"_s, uid, lane));
    EXPECT_FALSE(unwrapDekForEnrollment(box.privateKey, 3, laneDevice, laneDocument, u"someone"_s, lane));

    // These boxes are validly sealed to the right key. The seal therefore opens and the refusal
    // comes from reading the plaintext. In the fourth case the prefix claims 900 bytes where 40
    // follow.
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    for (const Case &c :
        {Case {"a 31-byte key", enrolmentPlaintext(uid, laneDocument, laneDevice, "3", QByteArray(31, 'K'))},
            Case {
                "a 33-byte key", enrolmentPlaintext(uid, laneDocument, laneDevice, "3", QByteArray(33, 'K'))},
            Case {"a version that is no number",
                enrolmentPlaintext(uid, laneDocument, laneDevice, "three", QByteArray(32, 'K'))},
            Case {"a length past the end", lp(uid.toUtf8()) + u32(900) + QByteArray(40, 'x')},
            Case {"bytes that are not UTF-8",
                enrolmentPlaintext(uid, laneDocument, laneDevice, "\xff", QByteArray(32, 'K'))}}) {
        SCOPED_TRACE(c.name);
        const WrappedDek crafted {1, box.publicKey, sealRaw(c.bytes, box.publicKey)};
        EXPECT_FALSE(unwrapDekForEnrollment(box.privateKey, 3, laneDevice, laneDocument, uid, crafted));
    }
    // A wrong key size throws when wrapping, where the caller supplied it, but gives an empty
    // result when unwrapping, where it arrived in the message.
    EXPECT_THROW((void)wrapDekForEnrollment(filled(31, 'K'), 3, laneDevice, box.publicKey, laneDocument, uid),
        std::invalid_argument);
}

TEST(WrappedDekTest, TheApproversSignatureCoversTheLaneAndWhoItIsFor)
{
    const AccountKeyPair box = generateAccountKeyPair();
    const SigningPair approver = signingPair();
    const WrappedDek lane
        = wrapDekForEnrollment(filled(32, 'K'), 2, laneDevice, box.publicKey, laneDocument, uid);
    const DekProvenanceAttestation attestation
        = signDekProvenance(u"device-A"_s, approver.secretKey, 2, laneDocument, laneDevice, uid, lane);
    EXPECT_EQ(attestation.signature.size(), 64);
    EXPECT_TRUE(verifyDekProvenance(attestation, 2, laneDocument, laneDevice, approver.publicKey, uid, lane));
    // The count is -1 if anything in the message lacks a length prefix, so 8 also shows that no
    // raw bytes trail the fields.
    EXPECT_EQ(
        fieldCount(buildDekProvenanceMessage(uid, laneDocument, laneDevice, u"device-A"_s, 2, lane)), 8);

    // One flipped bit in the sealed bytes is enough: the signature covers the ciphertext itself,
    // not just the names around it.
    WrappedDek swapped = lane;
    swapped.sealed[5] = char(swapped.sealed[5] ^ 1);
    EXPECT_FALSE(
        verifyDekProvenance(attestation, 2, laneDocument, laneDevice, approver.publicKey, uid, swapped));
    EXPECT_FALSE(
        verifyDekProvenance(attestation, 3, laneDocument, laneDevice, approver.publicKey, uid, lane));
    EXPECT_FALSE(
        verifyDekProvenance(attestation, 2, laneDocument, u"device-C"_s, approver.publicKey, uid, lane));
    // The approver's id is part of the signed message, so relabelling the attestation breaks it
    // even though the verifying key is unchanged.
    DekProvenanceAttestation otherApprover = attestation;
    otherApprover.approverDeviceId = u"device-Z"_s;
    EXPECT_FALSE(
        verifyDekProvenance(otherApprover, 2, laneDocument, laneDevice, approver.publicKey, uid, lane));
    // A signature of 63 bytes has to give false, not an exception.
    DekProvenanceAttestation cut = attestation;
    cut.signature.chop(1);
    EXPECT_FALSE(verifyDekProvenance(cut, 2, laneDocument, laneDevice, approver.publicKey, uid, lane));
}
