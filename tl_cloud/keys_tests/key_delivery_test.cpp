// Key deliveries: the four provenance messages and their signatures against
// bytes made by another Ed25519 implementation, the account key delivery's
// decision order, the anchor key delivery's reasons and the rotation check.
#include "key_fixtures.h"
#include "tl_cloud/key_delivery.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::cloud;
using namespace tl::cloud::keys_test;
using namespace Qt::StringLiterals;

namespace {

// A device of the ring: its box pair and its signing pair.
struct Device {
    QString id;
    // Made anew for each Device that is built with just an id, so two devices never share keys
    // unless one is copied. A box pair has the same type as an account's key pair.
    AccountKeyPair box = generateAccountKeyPair();
    SigningPair signing = signingPair();
};

} // namespace

TEST(KeyDeliveryTest, ProvenanceMessagesAndSignaturesMatchGoldenBytes)
{
    const SigningPair approver = signingPair(counting(0x60, 32));
    // Plain filler, not a real sealed box: building, signing and verifying provenance treat these
    // bytes as opaque and never open them, so fixed bytes are enough for golden values.
    const QByteArray sealed = counting(0, 80);
    // The order is account uid, key version, recipient, approver, escrow key, recipient's box key,
    // recipient's signing key and sealed bytes. The three keys start at different values, so
    // swapping two of them would alter the message.
    const AccountPrivkeyProvenance fields {uid, 2, u"device-B"_s, u"device-A"_s, counting(0, 32),
        counting(0x20, 32), counting(0x80, 32), sealed};

    struct Row {
        QString name;
        QByteArray message, signature;
        // Parts expected in the message, one more than the values put in: the cabinet message
        // takes uid, version and sealed bytes and has 4, while the account message takes eight
        // values and has 9.
        int fields;
    };
    const Row rows[] = {
        {u"account-provenance"_s, buildAccountPrivkeyProvenanceMessage(fields),
            signAccountPrivkeyProvenance(fields, approver.secretKey), 9},
        {u"cabinet-provenance"_s, buildCabinetKeyProvenanceMessage(uid, 3, sealed),
            signCabinetKeyProvenance(uid, approver.secretKey, 3, sealed).signature, 4},
        {u"anchor-provenance"_s, buildAnchorKeyProvenanceMessage(uid, 2, sealed),
            signAnchorKeyProvenance(uid, approver.secretKey, 2, sealed).signature, 4},
        {u"rotation"_s, buildRotationAttestationMessage(uid, 2, counting(0, 32), u"device-A"_s),
            signRotationAttestation(uid, 2, counting(0, 32), u"device-A"_s, approver.secretKey).signature, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // The row name forms both golden names, so rotation looks up rotation-message and
        // rotation-signature.
        EXPECT_EQ(row.message, golden(row.name + u"-message"_s));
        EXPECT_EQ(row.signature, golden(row.name + u"-signature"_s));
        EXPECT_EQ(fieldCount(row.message), row.fields);
    }
    // The account signature is verified from base64 text, while the cabinet and anchor ones are
    // passed as raw bytes. The indexes rely on the order of the table above.
    EXPECT_TRUE(verifyAccountPrivkeyProvenance(
        fields, QString::fromLatin1(rows[0].signature.toBase64()), approver.publicKey));
    EXPECT_TRUE(verifyCabinetKeyProvenance(uid, {rows[1].signature}, 3, sealed, approver.publicKey));
    EXPECT_TRUE(verifyAnchorKeyProvenance(uid, {rows[2].signature}, 2, sealed, approver.publicKey));
}

TEST(KeyDeliveryTest, AccountProvenanceFailsForAnyOtherFieldOrSignatureText)
{
    const SigningPair approver = signingPair();
    const AccountPrivkeyProvenance fields {uid, 2, u"device-B"_s, u"device-A"_s, counting(0, 32),
        counting(0x20, 32), counting(0x80, 32), counting(0, 80)};
    const QByteArray signature = signAccountPrivkeyProvenance(fields, approver.secretKey);
    const QString text = QString::fromLatin1(signature.toBase64());
    ASSERT_TRUE(verifyAccountPrivkeyProvenance(fields, text, approver.publicKey));

    // Returns a changed copy, so each row differs from the signed fields in its own change and the
    // original stays intact for the others.
    const auto with = [&](auto change) {
        AccountPrivkeyProvenance changed = fields;
        change(changed);
        return changed;
    };
    struct Row {
        const char *name;
        AccountPrivkeyProvenance fields;
        QString signature;
        // The signer's public key as the verifier is given it; two rows alter this and leave
        // fields and signature alone.
        QByteArray key;
    };
    // The first rows keep the signature and change a field; swapping the devices keeps both ids
    // and moves just their roles. The later rows keep the fields and change the text or the key.
    // 64 bytes encode to 88 characters ending in two padding signs, so chopping 2 removes no data
    // and is still refused. 63 bytes encode to well-formed base64 of the wrong length.
    const Row rows[] = {
        {"devices swapped", with([](auto &f) { std::swap(f.recipientDeviceId, f.approverDeviceId); }), text,
            approver.publicKey},
        {"another account", with([](auto &f) { f.accountUid = u"user-2"_s; }), text, approver.publicKey},
        {"version 1", with([](auto &f) { f.accountKeyVersion = 1; }), text, approver.publicKey},
        {"escrow key", with([](auto &f) { f.escrowPublicKey[0] = 'x'; }), text, approver.publicKey},
        {"box key", with([](auto &f) { f.recipientBoxPublicKey[31] = 'x'; }), text, approver.publicKey},
        {"signing key", with([](auto &f) { f.recipientSigningPublicKey[5] = 'x'; }), text,
            approver.publicKey},
        {"sealed bytes", with([](auto &f) { f.sealed.chop(1); }), text, approver.publicKey},
        {"empty signature", fields, {}, approver.publicKey},
        {"not base64", fields, u"!!not base64!!"_s, approver.publicKey},
        {"unpadded base64", fields, text.chopped(2), approver.publicKey},
        {"63 bytes", fields, QString::fromLatin1(signature.first(63).toBase64()), approver.publicKey},
        {"another signer", fields, text, signingPair().publicKey},
        {"a short signer key", fields, text, approver.publicKey.first(31)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(verifyAccountPrivkeyProvenance(row.fields, row.signature, row.key));
    }
}

TEST(KeyDeliveryTest, AccountKeyDeliveryDecidesInOrder)
{
    const AccountKeyPair account = generateAccountKeyPair();
    // A approves and B receives throughout; C stands for a device that is neither.
    const Device a {u"device-A"_s};
    const Device b {u"device-B"_s};
    const Device stranger {u"device-C"_s};

    // A delivery to B signed by the given signer, whose plaintext says
    // plainVersion while the signature says version.
    const auto deliver = [&](const Device &to, const Device &signer, std::uint32_t version,
                             std::uint32_t plainVersion, const SecretBytes &key) {
        // Sealing comes first because the signature covers the sealed bytes.
        const QByteArray sealed
            = wrapAccountPrivkeyToDevice(plainVersion, key, to.id, to.box.publicKey, uid).sealed;
        // The account's public key fills the escrow field. The recipient's id and both its public
        // keys are signed too, so a delivery made for C does not match what B knows of itself.
        const AccountPrivkeyProvenance fields {uid, version, to.id, signer.id, account.publicKey,
            to.box.publicKey, to.signing.publicKey, sealed};
        return AccountPrivkeyDelivery {signer.id,
            QString::fromLatin1(signAccountPrivkeyProvenance(fields, signer.signing.secretKey).toBase64()),
            sealed};
    };
    const AccountKeyPair otherAccount = generateAccountKeyPair();
    const AccountPrivkeyDelivery good = deliver(b, a, 3, 3, account.privateKey);
    AccountPrivkeyDelivery unsigned_ = good;
    // Valid base64, but it decodes to 3 bytes where a signature has 64.
    unsigned_.provenanceSignature = u"AAAA"_s;
    AccountPrivkeyDelivery namesNobody = good;
    namesNobody.approverDeviceId.clear();
    // Copied from the delivery with the bad signature, so it has two faults. The approver mismatch
    // must be reported, which shows that the name is compared before the signature is checked.
    AccountPrivkeyDelivery namesC = unsigned_;
    namesC.approverDeviceId = stranger.id;

    using Mode = AccountPrivkeyDeliveryMode;
    // The device that the receiver expects as its approver, with the key to check the signature
    // against.
    const DeliveryDevice candidateA {a.id, a.signing.publicKey};
    struct Row {
        const char *name;
        Mode mode;
        DeliveryDevice candidate;
        AccountPrivkeyDelivery delivery;
        QString outcome; // "delivered", "quarantined" or the mismatching approver
    };
    const QString delivered = u"delivered"_s, quarantined = u"quarantined"_s;
    // The version rows fail at different steps. Signed at 2 with 3 expected, the signature does
    // not match; signed at 3 over a plaintext that says 2, the signature holds and the version
    // inside is what fails. A delivery that B signed for itself is quarantined on enrollment but
    // delivered on reclaim, even with no candidate. Reclaiming a delivery that names A reports A,
    // although its signature is bad too.
    const Row rows[] = {
        {"from the approver", Mode::enrollment, candidateA, good, delivered},
        {"no candidate", Mode::enrollment, {}, good, quarantined},
        {"candidate without a key", Mode::enrollment, {a.id, {}}, good, quarantined},
        {"candidate is this device", Mode::enrollment, {b.id, b.signing.publicKey},
            deliver(b, b, 3, 3, account.privateKey), quarantined},
        {"names no approver", Mode::enrollment, candidateA, namesNobody, quarantined},
        {"names another approver, before the signature", Mode::enrollment, candidateA, namesC, stranger.id},
        {"reclaim of another's delivery, before the signature", Mode::reclaim, candidateA, unsigned_, a.id},
        {"reclaim of its own delivery", Mode::reclaim, {}, deliver(b, b, 3, 3, account.privateKey),
            delivered},
        {"bad signature", Mode::enrollment, candidateA, unsigned_, quarantined},
        {"signed at another version", Mode::enrollment, candidateA, deliver(b, a, 2, 3, account.privateKey),
            quarantined},
        {"plaintext at version 2, 3 expected", Mode::enrollment, candidateA,
            deliver(b, a, 3, 2, account.privateKey), quarantined},
        {"sealed to another device", Mode::enrollment, candidateA,
            deliver(stranger, a, 3, 3, account.privateKey), quarantined},
        {"another account's key", Mode::enrollment, candidateA, deliver(b, a, 3, 3, otherAccount.privateKey),
            quarantined},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The request expects version 3 in each row, so the rows vary the delivery, the mode and
        // the candidate.
        const AccountPrivkeyDeliveryRequest request {uid, account.publicKey, 3, row.mode, row.candidate};
        // The receiver is B in each row, including the one whose delivery was made for C.
        const AccountPrivkeyDeliveryReceiver self {
            b.id, b.box.publicKey, b.box.privateKey, b.signing.publicKey};
        const auto result = openAccountPrivkeyDelivery(request, self, row.delivery);
        // Each branch compares its own outcome with the row's, so landing in the wrong one shows
        // up as two differing texts.
        if (const auto *key = std::get_if<AccountPrivkeyDelivered>(&result)) {
            EXPECT_EQ(delivered, row.outcome);
            EXPECT_EQ(plain(key->accountPrivkey), plain(account.privateKey));
            EXPECT_EQ(key->accountKeyVersion, 3u);
        } else if (const auto *mismatch = std::get_if<AccountPrivkeyApproverMismatch>(&result)) {
            EXPECT_EQ(mismatch->approverDeviceId, row.outcome);
        } else {
            EXPECT_EQ(quarantined, row.outcome);
        }
    }
}

TEST(KeyDeliveryTest, AnchorAndCabinetDeliveriesCheckProvenanceThenTheBox)
{
    const Device approver {u"device-A"_s};
    const Device recipient {u"device-B"_s};
    const Device stranger {u"device-C"_s};
    const SecretBytes anchor = filled(32, 'A');

    // Signs whatever sealed bytes it is given, so that a faulty box still has valid provenance and
    // the later checks are reached. Different versions for signing and opening make the provenance
    // itself fail.
    const auto open = [&](const QByteArray &sealed, std::uint32_t signedVersion, std::uint32_t version) {
        const auto attestation
            = signAnchorKeyProvenance(uid, approver.signing.secretKey, signedVersion, sealed);
        return openAnchorKeyDelivery(uid, attestation, recipient.box.publicKey, recipient.box.privateKey,
            version, sealed, approver.signing.publicKey);
    };
    const QByteArray sealed = sealAnchorKeyToDevice(recipient.box.publicKey, anchor);
    const auto opened = open(sealed, 2, 2);
    // On failure the quarantine reason is printed; the assertion also guards the std::get below,
    // which would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<AnchorKeyDelivered>(opened))
        << reasonOf<AnchorKeyDeliveryQuarantined>(opened).toStdString();
    EXPECT_EQ(plain(std::get<AnchorKeyDelivered>(opened).anchorKey), plain(anchor));

    EXPECT_EQ(reasonOf<AnchorKeyDeliveryQuarantined>(open(sealed, 1, 2)),
        u"provenance attestation failed verification"_s);
    // The approver did sign this box, so provenance passes and the failure comes from opening it
    // with B's keys.
    EXPECT_EQ(reasonOf<AnchorKeyDeliveryQuarantined>(
                  open(sealAnchorKeyToDevice(stranger.box.publicKey, anchor), 2, 2)),
        u"seal open failed: the box does not open with this key pair"_s);
    // Here both provenance and box are good and the length of the plaintext decides: 16 bytes
    // where the anchor has 32.
    EXPECT_EQ(reasonOf<AnchorKeyDeliveryQuarantined>(
                  open(sealRaw(QByteArray(16, 'a'), recipient.box.publicKey), 2, 2)),
        u"unexpected K_anchor length: 16"_s);

    // The cabinet key's delivery is only verified, by the approver that wrote it.
    const SecretBytes cabinet = filled(32, 'C');
    // The key comes first and the recipient second, the reverse of sealAnchorKeyToDevice.
    const QByteArray cabinetSealed = sealCabinetKeyToDevice(cabinet, recipient.box.publicKey);
    // The box holds the bare key bytes, with no version or label around them.
    EXPECT_EQ(openRaw(cabinetSealed, recipient.box), plain(cabinet));
    const auto attestation = signCabinetKeyProvenance(uid, approver.signing.secretKey, 2, cabinetSealed);
    EXPECT_TRUE(verifyCabinetKeyProvenance(uid, attestation, 2, cabinetSealed, approver.signing.publicKey));
    // The version is part of what was signed, so version 1 fails for an attestation made at 2.
    EXPECT_FALSE(verifyCabinetKeyProvenance(uid, attestation, 1, cabinetSealed, approver.signing.publicKey));
    EXPECT_FALSE(verifyCabinetKeyProvenance(uid, attestation, 2, cabinetSealed, stranger.signing.publicKey));
    EXPECT_FALSE(verifyCabinetKeyProvenance(
        uid, {attestation.signature.first(63)}, 2, cabinetSealed, approver.signing.publicKey));
    // A cabinet attestation is no anchor attestation: the labels differ.
    EXPECT_FALSE(verifyAnchorKeyProvenance(
        uid, {attestation.signature}, 2, cabinetSealed, approver.signing.publicKey));
}

TEST(KeyDeliveryTest, RotationAttestationRejectsInOrder)
{
    const Device signer {u"device-A"_s};
    const QByteArray newKey = generateAccountKeyPair().publicKey;
    const RotationAttestation good
        = signRotationAttestation(uid, 2, newKey, signer.id, signer.signing.secretKey);
    // Signing keys by device id. The signer named in an attestation is looked up here, and the key
    // found is the one its signature is checked against.
    const QHash<QString, QByteArray> trusted {{signer.id, signer.signing.publicKey}};
    EXPECT_TRUE(
        std::holds_alternative<RotationAttestationVerified>(verifyRotationAttestation(good, uid, trusted)));

    using R = RotationAttestationRejection;
    // Has two faults besides a signature that no longer fits, and must be reported as
    // wrongAccount: the account is compared before the signer is looked up.
    RotationAttestation otherAccountUnknownSigner = good;
    otherAccountUnknownSigner.accountUid = u"user-2"_s;
    otherAccountUnknownSigner.signerDeviceId = u"device-Z"_s;
    // The signature was made over device-A, so it does not fit either, but signerNotTrusted has to
    // be the answer because the lookup comes before the signature check.
    RotationAttestation unknownSigner = good;
    unknownSigner.signerDeviceId = u"device-Z"_s;
    RotationAttestation otherVersion = good;
    otherVersion.accountKeyVersion = 3;
    RotationAttestation otherKey = good;
    otherKey.newAccountPublicKey[0] = char(otherKey.newAccountPublicKey[0] ^ 1);
    // The last row names a known device whose stored key is 31 bytes long. Since the device is
    // found, the reason is badSignature and not signerNotTrusted.
    const struct {
        const char *name;
        RotationAttestation attestation;
        QHash<QString, QByteArray> trusted;
        R reason;
    } rows[] = {
        {"another account, unknown signer", otherAccountUnknownSigner, trusted, R::wrongAccount},
        {"unknown signer", unknownSigner, trusted, R::signerNotTrusted},
        {"another version", otherVersion, trusted, R::badSignature},
        {"another key", otherKey, trusted, R::badSignature},
        {"a short trusted key", good, {{signer.id, signer.signing.publicKey.first(31)}}, R::badSignature},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = verifyRotationAttestation(row.attestation, uid, row.trusted);
        // Stops the test if the attestation was accepted, since the reason exists only in the
        // rejected alternative.
        ASSERT_TRUE(std::holds_alternative<RotationAttestationRejected>(result));
        EXPECT_EQ(std::get<RotationAttestationRejected>(result).reason, row.reason);
    }
}
