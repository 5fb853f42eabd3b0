/*
 * Derives device ids from public keys, seals a 32-byte spk to grantee devices, and authenticates
 * grants and escrows. Each MAC or signature covers a message that starts with its own label and
 * continues with length-prefixed fields; minting and verifying share one builder, so both sides
 * see the same bytes. Grantee lists must pass through canonicalSpkEscrowGrantees, or already be in
 * that order, before a V3 anchor MAC can be minted or verified. Opening an escrow unwraps it first
 * and then checks who signed it. Bad arguments to minting and sealing throw, while verification
 * and parsing report failure in their results.
 */
#include "tl_cloud/capture_escrow.h"

#include "sealed_box.h"
#include "signature.h"
#include "tl_cloud/canonical_json.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/labels.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_core/crypto/sodium.h"
#include "tl_core/ids/uid.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tl::cloud {

using namespace Qt::StringLiterals;

namespace {

// 16 bytes are 128 bits, which give 25 full groups of 5 and 3 bits over, hence ids of 26
// characters.
constexpr std::size_t captureDeviceIdHashBytes = 16;
// 32 symbols, one for each 5-bit value; I, L, O and U are absent. Reordering them would change
// every device id and the slot keys built from them.
constexpr char crockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The Part's text form of a grantee, for argument errors.
std::string describe(const SpkEscrowGrantee &grantee)
{
    // The label goes through the JSON writer, so it is quoted and its control characters are
    // escaped in the message.
    return "SpkEscrowGrantee(" + grantee.granteeUid.toStdString() + ", "
        + grantee.granteeDevicePubKey.toBase64().toStdString() + ", "
        + canonicalJson(QJsonValue(grantee.label)).toStdString() + ")";
}

std::string describe(const QList<SpkEscrowGrantee> &grantees)
{
    std::string out = "[";
    for (qsizetype i = 0; i < grantees.size(); ++i)
        out += (i ? ", " : "") + describe(grantees[i]);
    return out + "]";
}

void checkGranteeCount(const QList<SpkEscrowGrantee> &grantees)
{
    if (grantees.size() > SpkEscrowGrantee::maxPerEscrowVersion)
        throw KeyMessageArgumentError(
            "grantees.length", "at most 16 grantees per escrow version", std::to_string(grantees.size()));
}

// Orders by unsigned byte value, and a prefix sorts before the longer array: "ab" comes before
// "abc". Just the sign of the result has meaning.
int compareBytes(const QByteArray &a, const QByteArray &b)
{
    const int common = std::memcmp(a.constData(), b.constData(), std::size_t(std::min(a.size(), b.size())));
    if (common != 0)
        return common;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// UTF-8 cannot represent a lone surrogate, so a text holding one has no exact byte form that a MAC
// could cover.
bool wellFormed(const QList<SpkEscrowGrantee> &grantees)
{
    return std::all_of(grantees.cbegin(), grantees.cend(), [](const SpkEscrowGrantee &grantee) {
        return grantee.granteeUid.isValidUtf16() && grantee.label.isValidUtf16();
    });
}

// Shared start of the V1 and V3 messages. The label comes first, so a tag made for one version
// does not verify as the other; a change to the field order breaks existing tags of both.
void addAnchorFields(QByteArray &out, QLatin1StringView label, const SpkEscrowAnchorFields &fields)
{
    addLengthPrefixedBytes(out, labels::bytesOf(label));
    addLengthPrefixedUtf8(out, fields.accountUid);
    addLengthPrefixedUtf8(out, fields.documentUid);
    addLengthPrefixedUtf8(out, fields.partitionId);
    addLengthPrefixedDecimal(out, fields.spkVersion);
    addLengthPrefixedDecimal(out, fields.anchorKeyVersion);
    addLengthPrefixedBase64(out, fields.sealedEscrow);
}

} // namespace

std::variant<SpkEscrowGrantee, SpkEscrowGranteeFormatError> spkEscrowGranteeFromWireJson(
    const QJsonValue &value)
{
    using E = SpkEscrowGranteeFormatError;
    if (!value.isObject())
        return E {u"a grantee entry is not an object"_s};
    const QJsonObject object = value.toObject();
    const QJsonValue uid = object.value("granteeUid"_L1);
    const QJsonValue key = object.value("granteeDevicePubKey"_L1);
    const QJsonValue label = object.value("label"_L1);
    // A missing label is accepted and becomes an empty string, but an explicit JSON null is
    // neither undefined nor a string and is refused.
    if (!uid.isString() || !key.isString() || !(label.isUndefined() || label.isString()))
        return E {u"a grantee entry has a mistyped field"_s};
    const QByteArray keyText = key.toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(keyText, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the bytes again must reproduce the text, so each key has one accepted spelling:
    // unpadded "QQ" is refused because the byte 0x41 encodes as "QQ==".
    if (!decoded || decoded.decoded.toBase64() != keyText)
        return E {u"a grantee key is not standard base64"_s};
    if (decoded.decoded.size() != qsizetype(crypto_box_PUBLICKEYBYTES))
        return E {u"a grantee key is not 32 bytes"_s};
    return SpkEscrowGrantee {uid.toString(), decoded.decoded, label.toString()};
}

QString captureDeviceIdFromPubKey(const QByteArray &devicePublicKey)
{
    if (devicePublicKey.size() != qsizetype(crypto_box_PUBLICKEYBYTES))
        throw std::invalid_argument("devicePublicKey.length: must be exactly 32 bytes, got "
            + std::to_string(devicePublicKey.size()));
    ensureSodium();
    QByteArray input;
    addLengthPrefixedBytes(input, labels::bytesOf(labels::captureDeviceId));
    // The key needs no length prefix, since the check above fixes it at 32 bytes.
    input.append(devicePublicKey);
    unsigned char hash[captureDeviceIdHashBytes];
    // An unkeyed hash with a 16-byte output. BLAKE2b mixes the output length into its state, so
    // this is not the start of a longer digest of the same input.
    crypto_generichash(hash, sizeof hash, asBytes(input).data(), std::size_t(input.size()), nullptr, 0);
    // 128 bits, most significant first, in 5-bit groups; the last group is
    // 3 bits and 2 zero bits.
    QString id;
    // Older bits are shifted out at the top and the mask by 31 drops used ones, so the buffer is
    // never cleared. For bytes 0xFF, 0x00 the first group is 31, 'Z', leaving three 1 bits; with
    // the next byte 11 bits wait, and the groups 11100 and 00000 give 'W' and '0'.
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char byte : hash) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            id.append(QLatin1Char(crockford[(buffer >> (bits - 5)) & 31]));
            bits -= 5;
        }
    }
    if (bits > 0)
        id.append(QLatin1Char(crockford[(buffer << (5 - bits)) & 31]));
    return id;
}

// The id part is made of letters and digits when it comes from captureDeviceIdFromPubKey, so the
// last slash is the separator even if the uid contains one.
QString spkSlotKey(const QString &granteeUid, const QString &captureDeviceId)
{
    return granteeUid + u'/' + captureDeviceId;
}

// Seals the spk to one device key. The approval MAC and anchor key version are stored as given,
// without being verified here.
SpkGrant grantSpk(qint64 createdAtMillis, const QString &grantId, const QByteArray &granteeDevicePubKey,
    const SecretBytes &spk, std::uint32_t spkVersion, std::optional<std::uint32_t> anchorKeyVersion,
    std::optional<QByteArray> approvalMac)
{
    if (spk.size() != 32)
        throw std::invalid_argument(
            "spk.length: must be exactly 32 bytes, got " + std::to_string(spk.size()));
    SpkGrant grant;
    grant.grantId = grantId;
    grant.granteeDevicePubKey = granteeDevicePubKey;
    grant.sealedSpk = detail::sealToBoxKey(spk.bytes(), granteeDevicePubKey);
    grant.spkVersion = spkVersion;
    grant.createdAtMillis = createdAtMillis;
    grant.approvalMac = std::move(approvalMac);
    grant.anchorKeyVersion = anchorKeyVersion;
    return grant;
}

// Seals the spk anew for each grantee in the list's order. A grantee who already has a grant for
// the same key keeps its id and creation time, so a reissue updates that grant instead of adding
// another. An empty list gives an empty result.
QList<SpkListReissue> sealSpkToGrantees(const QList<SpkEscrowGrantee> &grantees, const SecretBytes &spk,
    std::uint32_t spkVersion, qint64 nowMillis, const QHash<QString, SpkGrant> &existingGrantsBySlotKey)
{
    checkGranteeCount(grantees);
    QList<SpkListReissue> out;
    QSet<QString> seen;
    for (const SpkEscrowGrantee &grantee : grantees) {
        const QString deviceId = captureDeviceIdFromPubKey(grantee.granteeDevicePubKey);
        const QString slot = spkSlotKey(grantee.granteeUid, deviceId);
        // Two entries for one slot would yield two competing grants. Throwing here discards those
        // already sealed in this call.
        if (seen.contains(slot))
            throw KeyMessageArgumentError(
                "grantees", "duplicate grantee (same uid, same key)", describe(grantee));
        seen.insert(slot);
        // The slot holds just a hash of the key and the map is filled by the caller, so the full
        // key is compared before an old grant's identity is reused.
        const auto existing = existingGrantsBySlotKey.constFind(slot);
        const bool keep = existing != existingGrantsBySlotKey.cend()
            && existing->granteeDevicePubKey == grantee.granteeDevicePubKey;
        // The old grant's approval MAC and anchor key version are not passed on; a caller that
        // needs them must set them on the new grant.
        out.append({grantee, deviceId,
            grantSpk(keep ? existing->createdAtMillis : nowMillis, keep ? existing->grantId : newUid(),
                grantee.granteeDevicePubKey, spk, spkVersion)});
    }
    return out;
}

// The message order differs from the parameter order: owner, document, partition, grantee, key,
// version. The uids share one type, so swapped arguments compile and merely yield a tag that does
// not verify. No spkVersion is included, so the tag is not tied to a single spk version.
QByteArray buildCaptureGrantAnchorMacMessage(std::uint32_t anchorKeyVersion, const QString &documentUid,
    const QByteArray &granteeDevicePubKey, const QString &granteeUid, const QString &ownerUid,
    const QString &partitionId)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::captureGrantApproval));
    addLengthPrefixedUtf8(message, ownerUid);
    addLengthPrefixedUtf8(message, documentUid);
    addLengthPrefixedUtf8(message, partitionId);
    addLengthPrefixedUtf8(message, granteeUid);
    addLengthPrefixedBase64(message, granteeDevicePubKey);
    addLengthPrefixedDecimal(message, anchorKeyVersion);
    return message;
}

QByteArray mintCaptureGrantAnchorMac(std::uint32_t anchorKeyVersion, const QString &documentUid,
    const QByteArray &granteeDevicePubKey, const QString &granteeUid, const SecretBytes &anchorKey,
    const QString &ownerUid, const QString &partitionId)
{
    return detail::authTag(buildCaptureGrantAnchorMacMessage(anchorKeyVersion, documentUid,
                               granteeDevicePubKey, granteeUid, ownerUid, partitionId),
        anchorKey, "anchorKey");
}

// Rebuilds the message from the caller's values, so a tag made for another grantee, key, partition
// or anchor key version is refused.
bool verifyCaptureGrantAnchorMac(std::uint32_t anchorKeyVersion, const QString &documentUid,
    const QByteArray &granteeDevicePubKey, const QString &granteeUid, const SecretBytes &anchorKey,
    const QByteArray &mac, const QString &ownerUid, const QString &partitionId)
{
    return detail::authVerify(buildCaptureGrantAnchorMacMessage(anchorKeyVersion, documentUid,
                                  granteeDevicePubKey, granteeUid, ownerUid, partitionId),
        mac, anchorKey);
}

// Uids compare by UTF-8 bytes, unlike QString's own order: U+FF5E sorts before U+10000 here (0xEF
// before 0xF0) but after it by UTF-16 units (0xFF5E after 0xD800). The label takes no part, so
// entries differing just in label count as equal.
int compareSpkEscrowGrantees(const SpkEscrowGrantee &a, const SpkEscrowGrantee &b)
{
    if (const int byUid = compareBytes(a.granteeUid.toUtf8(), b.granteeUid.toUtf8()))
        return byUid;
    return compareBytes(a.granteeDevicePubKey, b.granteeDevicePubKey);
}

bool spkEscrowGranteesAreCanonical(const QList<SpkEscrowGrantee> &grantees)
{
    if (grantees.size() > SpkEscrowGrantee::maxPerEscrowVersion)
        return false;
    // Requiring each neighbour to be strictly smaller rules out duplicates anywhere in the list as
    // well as wrong order. Lists of zero or one entry pass.
    for (qsizetype i = 1; i < grantees.size(); ++i)
        if (compareSpkEscrowGrantees(grantees[i - 1], grantees[i]) >= 0)
            return false;
    return true;
}

QList<SpkEscrowGrantee> canonicalSpkEscrowGrantees(const QList<SpkEscrowGrantee> &grantees)
{
    QList<SpkEscrowGrantee> sorted = grantees;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SpkEscrowGrantee &a, const SpkEscrowGrantee &b) {
        return compareSpkEscrowGrantees(a, b) < 0;
    });
    checkGranteeCount(sorted);
    // Sorting has put equal entries side by side, so comparing neighbours finds every duplicate.
    // The same uid and key with two labels is also refused, as it would be unclear which label
    // holds.
    for (qsizetype i = 1; i < sorted.size(); ++i)
        if (compareSpkEscrowGrantees(sorted[i - 1], sorted[i]) == 0)
            throw KeyMessageArgumentError(
                "grantees", "duplicate grantee (same uid, same key)", describe(sorted[i]));
    return sorted;
}

QByteArray buildSpkEscrowAnchorMacMessageV3(
    const SpkEscrowAnchorFields &fields, const QList<SpkEscrowGrantee> &grantees)
{
    QByteArray message;
    addAnchorFields(message, labels::spkEscrowAnchorV3, fields);
    // The count comes before the entries, so the message states how many grantees it covers, zero
    // included.
    addLengthPrefixedDecimal(message, grantees.size());
    for (const SpkEscrowGrantee &grantee : grantees) {
        addLengthPrefixedUtf8(message, grantee.granteeUid);
        addLengthPrefixedBase64(message, grantee.granteeDevicePubKey);
        addLengthPrefixedUtf8(message, grantee.label);
    }
    return message;
}

QByteArray mintSpkEscrowAnchorMacV3(const SpkEscrowAnchorFields &fields,
    const QList<SpkEscrowGrantee> &grantees, const SecretBytes &anchorKey)
{
    // Checked first because the canonical test also fails on a list that is too long, and would
    // then blame the order instead of the size.
    checkGranteeCount(grantees);
    if (!spkEscrowGranteesAreCanonical(grantees))
        throw KeyMessageArgumentError(
            "grantees", "must be in canonical order with no duplicate", describe(grantees));
    if (!wellFormed(grantees))
        throw KeyMessageArgumentError(
            "grantees", "a uid or label holds a lone surrogate", describe(grantees));
    return detail::authTag(buildSpkEscrowAnchorMacMessageV3(fields, grantees), anchorKey, "anchorKey");
}

bool verifySpkEscrowAnchorMacV3(const SpkEscrowAnchorFields &fields, const QList<SpkEscrowGrantee> &grantees,
    const SecretBytes &anchorKey, const QByteArray &mac)
{
    // Applies the limits that minting enforces by throwing, but answers false, since the list may
    // come from stored or received data.
    if (!spkEscrowGranteesAreCanonical(grantees) || !wellFormed(grantees))
        return false;
    return detail::authVerify(buildSpkEscrowAnchorMacMessageV3(fields, grantees), mac, anchorKey);
}

// The V1 message has no grantees, so a valid V1 tag says nothing about who is on the grantee list.
QByteArray buildSpkEscrowAnchorMacMessageV1(const SpkEscrowAnchorFields &fields)
{
    QByteArray message;
    addAnchorFields(message, labels::spkEscrowAnchorV1, fields);
    return message;
}

bool verifySpkEscrowAnchorMac(
    const SpkEscrowAnchorFields &fields, const SecretBytes &anchorKey, const QByteArray &mac)
{
    return detail::authVerify(buildSpkEscrowAnchorMacMessageV1(fields), mac, anchorKey);
}

// The signer's device id is inside the signed bytes, so a signature cannot be relabelled as coming
// from another device.
QByteArray buildSpkEscrowProvenanceMessage(const QString &accountUid, const QString &documentUid,
    const QString &partitionId, std::uint32_t spkVersion, const QByteArray &sealedEscrow,
    const QString &signerDeviceId)
{
    QByteArray message;
    addLengthPrefixedBytes(message, labels::bytesOf(labels::spkEscrowProvenance));
    addLengthPrefixedUtf8(message, accountUid);
    addLengthPrefixedUtf8(message, documentUid);
    addLengthPrefixedUtf8(message, partitionId);
    addLengthPrefixedDecimal(message, spkVersion);
    addLengthPrefixedBase64(message, sealedEscrow);
    addLengthPrefixedUtf8(message, signerDeviceId);
    return message;
}

// Signs the identifiers carried by the escrow itself; openSpkEscrow checks against the ones it
// expects, so the two must agree for the signature to hold.
SpkEscrowProvenanceAttestation signSpkEscrowProvenance(
    const SpkAccountEscrow &escrow, const QString &signerDeviceId, const SecretBytes &signerSigningSecretKey)
{
    const QByteArray message = buildSpkEscrowProvenanceMessage(escrow.userUid, escrow.documentUid,
        escrow.partitionId, escrow.spkVersion, escrow.sealed, signerDeviceId);
    return {signerDeviceId, detail::signDetached(message, signerSigningSecretKey)};
}

SpkEscrowOpenResult openSpkEscrow(const QByteArray &accountPublicKey, const SecretBytes &accountPrivkey,
    const SpkEscrowProvenanceAttestation &attestation, const SpkAccountEscrow &escrow,
    const SpkEscrowExpectation &expected, const QByteArray &signerSigningPublicKey)
{
    auto unwrapped = unwrapSpkFromAccount(accountPublicKey, accountPrivkey, escrow, expected.documentUid,
        expected.partitionId, expected.spkVersion, expected.accountUid);
    // A failed unwrap ends here with its reason, before the signature is looked at.
    if (auto *refused = std::get_if<SpkAccountQuarantined>(&unwrapped))
        return SpkEscrowQuarantined {std::move(refused->reason)};
    SecretBytes &spk = std::get<SpkAccountUnwrapped>(unwrapped).spk;
    // Without a signer key the signature goes unchecked, yet the spk is still handed out. Callers
    // must treat this result as an unverified origin, not as a success equal to SpkEscrowOpened.
    if (signerSigningPublicKey.isEmpty())
        return SpkEscrowUnanchored {attestation.signerDeviceId, std::move(spk)};
    // Identifiers come from the expectation; the sealed bytes and the signer id are the parts
    // taken from the received data.
    const QByteArray message = buildSpkEscrowProvenanceMessage(expected.accountUid, expected.documentUid,
        expected.partitionId, expected.spkVersion, escrow.sealed, attestation.signerDeviceId);
    // The spk was already unwrapped, but this result leaves it out, so the caller cannot use a key
    // whose signature failed.
    if (!detail::verifyDetached(message, attestation.signature, signerSigningPublicKey))
        return SpkEscrowForged {};
    return SpkEscrowOpened {std::move(spk)};
}

} // namespace tl::cloud
