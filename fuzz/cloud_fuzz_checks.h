/*
 * Cuts fuzzer input into containers, chunks, escrow blobs, key messages and QR text, and holds the
 * openers of tl_cloud to what they may answer. Where fields are made up, the opener has to refuse
 * them; where the harness seals or MACs the input itself under keys it knows, the bytes get past
 * authentication to the parsing behind it. A leading byte of the input usually picks between these
 * ways, and FieldReader hands out the rest in order, so moving a read changes what an existing
 * corpus file means. The escrow check waits on an event loop and needs a QCoreApplication to exist
 * first.
 */
#pragma once

// What every input of the end-to-end codec harnesses must come to, shared by
// the harnesses and the test that replays their corpus: a value (opened or
// refused with one of the fixed reasons), never an exception or a crash. A
// broken promise throws std::logic_error, which escapes as a fault.

#include "fuzz_checks.h"
#include "tl_cloud/account_escrow.h"
#include "tl_cloud/blob_codec.h"
#include "tl_cloud/capture_escrow.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud/enrollment_qr_codec.h"
#include "tl_cloud/key_delivery.h"
#include "tl_cloud/key_escrow.h"
#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud/wire_bytes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <sodium.h>

#include <cstdint>
#include <stdexcept>

namespace tl::fuzz {

// Reads fixed-width fields off the front of an input; past its end, zeros.
class FieldReader {
public:
    explicit FieldReader(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }
    // Reads big-endian: bytes 01 02 at width 2 give 258, and a lone 01 gives 256 because the
    // missing byte counts as zero. The cast to uint8_t matters where char is signed, since 0xff
    // would otherwise extend its sign over the bytes already read. A width above 8 would shift the
    // first bytes out.
    std::uint64_t number(int width)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | std::uint8_t(m_at < m_bytes.size() ? m_bytes[m_at++] : 0);
        return value;
    }
    // Unlike number(), this does not pad: near the end it returns fewer bytes, then none.
    // Advancing by what was returned keeps m_at from passing the end.
    QByteArray bytes(qsizetype count)
    {
        const QByteArray out = m_bytes.mid(m_at, count);
        m_at += out.size();
        return out;
    }
    // Asks for the full length and relies on mid() to cut that down to what is left.
    QByteArray rest() { return bytes(m_bytes.size()); }

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
};

// The four prefixes are followed by a detail that varies, so only their start is compared; the
// last reason carries none and must match exactly. A new or reworded reason in the decoder has to
// be added here, or checkRecordOpen reports a fault.
inline bool hasRecordReason(const QString &reason)
{
    static const QStringList prefixes {QStringLiteral("unknown container version: "),
        QStringLiteral("AEAD verification failed: "), QStringLiteral("malformed length prefix: "),
        QStringLiteral("malformed JSON payload: ")};
    for (const QString &prefix : prefixes)
        if (reason.startsWith(prefix))
            return true;
    return reason == QLatin1String("unexpected payload shape");
}

// First byte 0: the input is a container's fields, opened under a fixed key.
// Otherwise the rest is a padded plaintext that the harness seals properly,
// so the opener's unpadding and JSON reading see the fuzzer's bytes.
inline void checkRecordOpen(const QByteArray &input)
{
    using namespace cloud;
    FieldReader in(input);
    // An empty input reads as zero and so takes the made-up branch.
    const bool raw = in.number(1) == 0;
    const SecretBytes key = fuzzKey('k');
    const SyncRecordScope scope {QStringLiteral("user"), QStringLiteral("doc")};
    SyncRecordContainer c;
    if (raw) {
        c.v = qint64(in.number(1));
        c.keyVersion = std::uint32_t(in.number(4));
        c.updatedAtMillis = qint64(in.number(8));
        c.deletedAt = in.number(1) & 1;
        c.recordUid = QString::fromUtf8(in.bytes(qsizetype(in.number(1) % 40)));
        // Lengths from 0 to 31 include the 24 bytes XChaCha20 needs as well as shorter and longer
        // nonces.
        c.nonce = in.bytes(qsizetype(in.number(1) % 32));
        c.ct = in.rest();
    } else {
        const QByteArray padded = in.rest();
        c.recordUid = QStringLiteral("r");
        c.nonce = QByteArray(24, 'n');
        // Opening succeeds only under the same associated data as sealing. If these values stopped
        // matching the container and scope, each input would end at the tag and the unpadding and
        // JSON reading would go untested.
        const QByteArray aad
            = buildSyncRecordAad(false, scope.documentUid, 0, c.recordUid, 0, scope.userUid, 3);
        // The ciphertext is the plaintext plus a 16-byte Poly1305 tag, so 10 bytes in give 26 out.
        // The buffer already has its final size, which is why the reported length is not used.
        c.ct.resize(padded.size() + 16);
        unsigned long long length = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(c.ct.data()), &length,
            asBytes(padded).data(), std::size_t(padded.size()), asBytes(aad).data(), std::size_t(aad.size()),
            nullptr, asBytes(c.nonce).data(), key.data());
    }
    const SyncRecordDecodeResult result = decodeSyncRecord(c, scope, key);
    if (const auto *q = std::get_if<SyncRecordQuarantined>(&result)) {
        require(hasRecordReason(q->reason), "a quarantine without one of the fixed reasons");
        return;
    }
    // Opening made-up fields would take a forged tag, so only the branch that sealed its own
    // plaintext may get this far.
    require(!raw, "a container of made-up fields opened");
    // What opened seals again and opens to the same record.
    const auto &opened = std::get<SyncRecordDecoded>(result);
    const SyncRecordInput again {opened.recordType, QStringLiteral("r"), opened.row, 0, 0, false};
    // Only rows within the payload limit are held to the round trip; a larger one ends the check
    // here without a fault.
    if (syncRecordPayloadBytes(again.recordType, again.row) > largestSyncRecordPayload)
        return;
    const auto reopened = decodeSyncRecord(encodeSyncRecord(again, scope, key), scope, key);
    const auto *same = std::get_if<SyncRecordDecoded>(&reopened);
    require(same && same->recordType == opened.recordType && same->row == opened.row,
        "a record did not survive sealing again");
}

// A chunk or a wrapped content key of made-up fields never opens; a chunk
// sealed from the input opens to it at its own place only.
inline void checkBlobOpen(const QByteArray &input)
{
    using namespace cloud;
    FieldReader in(input);
    const SecretBytes key = fuzzKey('b');
    const QString blobId = QStringLiteral("blob");
    // One byte keeps the index between 0 and 255, so index + 1 below cannot wrap round to another
    // valid place.
    const std::uint64_t index = in.number(1);
    const bool last = in.number(1) & 1;
    // The third byte picks the case: input 05 01 02 means index 5, last chunk, and 2 % 3 = 2, the
    // sealed round trip.
    switch (in.number(1) % 3) {
    case 0: {
        BlobChunk chunk;
        chunk.version = std::uint16_t(in.number(2));
        chunk.nonce = in.bytes(qsizetype(in.number(1) % 32));
        chunk.ciphertext = in.rest();
        require(
            std::holds_alternative<BlobChunkQuarantined>(decryptBlobChunk(key, blobId, chunk, index, last)),
            "a chunk of made-up fields opened");
        return;
    }
    case 1: {
        WrappedBlobContentKey wrapped;
        wrapped.v = qint64(in.number(1));
        wrapped.blobId = QString::fromUtf8(in.bytes(qsizetype(in.number(1) % 16)));
        wrapped.contentLength = in.number(8);
        wrapped.nonce = in.bytes(qsizetype(in.number(1) % 32));
        wrapped.ciphertext = in.rest();
        require(std::holds_alternative<BlobContentKeyQuarantined>(
                    unwrapBlobContentKey(key, QStringLiteral("doc"), QStringLiteral("acct"), wrapped)),
            "a wrapped key of made-up fields opened");
        return;
    }
    default: {
        const QByteArray plain = in.rest();
        const QByteArray base(24, 'n');
        const BlobChunk chunk = encryptBlobChunk(key, blobId, base, index, last, plain);
        const auto opened = decryptBlobChunk(key, blobId, chunk, index, last);
        const auto *decoded = std::get_if<BlobChunkDecoded>(&opened);
        require(decoded && decoded->plain == plain, "a sealed chunk did not open to its bytes");
        // Each of these two calls changes one thing from the call that opened: a chunk sealed at
        // index 5 must fail at 6, and must fail at 5 with the last mark flipped. This is what
        // keeps chunks from being reordered or a blob from being cut short unnoticed.
        require(std::holds_alternative<BlobChunkQuarantined>(
                    decryptBlobChunk(key, blobId, chunk, index + 1, last)),
            "a chunk opened at another place");
        require(
            std::holds_alternative<BlobChunkQuarantined>(decryptBlobChunk(key, blobId, chunk, index, !last)),
            "a chunk opened with the other last-chunk mark");
    }
    }
}

inline void checkQrDecode(const QByteArray &input)
{
    using namespace cloud;
    // fromUtf8 puts a replacement character for invalid bytes, so the text is well-formed Unicode
    // and can be expected to survive the URI round trip exactly.
    const QString text = QString::fromUtf8(input);
    require(decodeUriComponent(encodeUriComponent(text)) == text, "URI encoding did not round-trip");
    const EnrollmentQrDecodeResult result = decodeEnrollmentQr(text);
    const auto *decoded = std::get_if<EnrollmentQrDecoded>(&result);
    if (!decoded) {
        require(!std::get<EnrollmentQrMalformed>(result).reason.isEmpty(), "a refusal without a reason");
        return;
    }
    if (const auto *enrolment = std::get_if<DeviceEnrollmentPayload>(&decoded->payload)) {
        require(!enrolment->fp.isEmpty() && (!enrolment->floor || *enrolment->floor >= 0),
            "an enrolment without its fingerprint or with a negative floor");
        // The first argument is a constant, not a decoded value, so the equality below rests on
        // efp, floor and fp. Other payload kinds are not encoded again.
        const auto again = decodeEnrollmentQr(
            encodeDeviceEnrollmentQr(QStringLiteral("d"), enrolment->efp, enrolment->floor, enrolment->fp));
        const auto *same = std::get_if<EnrollmentQrDecoded>(&again);
        require(same && same->payload == decoded->payload, "an enrolment did not survive encoding again");
    }
}

// The harness's own MAC over a blob, as a device holding the code makes it,
// so inputs can reach the steps after the MAC.
inline QByteArray escrowMac(const cloud::KeyEscrowBlob &blob, const SecretBytes &code, QStringView kindWord)
{
    using namespace cloud;
    // The MAC key is a hash of label, salt and kind word, keyed with the code, so it changes with
    // each of them. The length prefixes keep neighbouring fields apart: "ab" with "c" does not
    // hash like "a" with "bc".
    QByteArray input;
    addLengthPrefixedUtf8(input, u"tillora-escrow-mac-1");
    addLengthPrefixedBytes(input, asBytes(blob.salt));
    addLengthPrefixedUtf8(input, kindWord);
    unsigned char macKey[32];
    crypto_generichash(
        macKey, 32, asBytes(input).data(), std::size_t(input.size()), code.data(), code.size());
    // Field order, integer widths and prefixes must equal those the opener uses. If they drift
    // apart, re-MACed blobs are refused at the MAC and the unwrap is no longer reached, without
    // any check failing.
    QByteArray message;
    appendU16(message, std::uint16_t(blob.v));
    appendU16(message, std::uint16_t(blob.kdfParamsVersion));
    appendU32(message, blob.keyVersion);
    addLengthPrefixedUtf8(message, kindWord);
    addLengthPrefixedBytes(message, asBytes(blob.salt));
    addLengthPrefixedBytes(message, asBytes(blob.wrapped));
    QByteArray mac(32, Qt::Uninitialized);
    crypto_auth(reinterpret_cast<unsigned char *>(mac.data()), asBytes(message).data(),
        std::size_t(message.size()), macKey);
    // sodium_memzero is not optimised away, as a plain memset on a dying buffer may be.
    sodium_memzero(macKey, sizeof macKey);
    return mac;
}

// A cheap derivation in place of Argon2id.
inline cloud::EscrowKdf cheapKdf()
{
    // The Argon2id parameters are ignored: a single keyed hash of the salt replaces the
    // deliberately slow derivation, which would leave the fuzzer few runs per second. Equal code
    // and salt still give an equal key.
    return
        [](std::span<const unsigned char> code, std::span<const unsigned char> salt, cloud::Argon2idParams) {
            unsigned char out[32];
            crypto_generichash(out, sizeof out, salt.data(), salt.size(), code.data(), code.size());
            SecretBytes kek(std::span<const unsigned char>(out, sizeof out));
            sodium_memzero(out, sizeof out);
            return kek;
        };
}

// First byte: bit 0 re-MACs the blob with the input's code, so it passes
// the MAC and reaches the unwrap (run on a worker, with a cheap derivation).
inline void checkEscrowOpen(const QByteArray &input)
{
    using namespace cloud;
    FieldReader in(input);
    const bool macked = in.number(1) & 1;
    const SecretBytes code(asBytes(in.bytes(32)));
    KeyEscrowBlob blob;
    // The small ranges, 0 to 2 here and 0 to 3 below, make the fuzzer hit accepted and refused
    // versions often instead of nearly always missing.
    blob.v = qint64(in.number(2) % 3);
    blob.kdfParamsVersion = qint64(in.number(2) % 4);
    blob.keyVersion = std::uint32_t(in.number(4));
    blob.salt = in.bytes(qsizetype(in.number(1) % 20));
    blob.mac = in.bytes(32);
    blob.wrapped = in.rest();
    // A shorter MAC means the input ran out; it stays as it is, to test the length handling. As
    // the code is read before the MAC, a full MAC also implies a full 32-byte code.
    if (macked && blob.mac.size() == 32)
        blob.mac = escrowMac(blob, code, u"cabinet");
    const auto refused = checkEscrowBlob(blob, EscrowKeyKind::cabinetKey, code);
    require(macked || refused, "a blob passed its MAC without the code");
    auto restoring = restoreKeyFromEscrow(blob, EscrowKeyKind::cabinetKey, code, cheapKdf());
    // A refusal must finish the task at once, without suspending. A blob that passed must still be
    // pending here, because its derivation runs on the worker and its result has not been waited
    // for yet.
    require(
        restoring.isReady() == bool(refused), "a refused blob was sent to the derivation, or the reverse");
    // Sleeps until an event arrives instead of spinning, and lets the worker's result be delivered
    // on this thread.
    while (!restoring.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    KeyEscrowRestoreResult result;
    // The task is finished by now, so co_await does not suspend and result is filled when this
    // call returns. Task and result are passed as parameters because captures would live in the
    // temporary lambda, not in the coroutine.
    [](QCoro::Task<KeyEscrowRestoreResult> &task, KeyEscrowRestoreResult &out) -> QCoro::Task<void> {
        out = co_await task;
    }(restoring, result);
    if (const auto *q = std::get_if<KeyEscrowQuarantined>(&result)) {
        require(!q->reason.isEmpty(), "a refusal without a reason");
        return;
    }
    require(false, "a made-up wrapped key opened");
}

// The key messages' openers over a plaintext of the input sealed to this
// device (the box opens, so the parsing is what runs), and their verifiers
// over made-up fields: refusals, never an exception.
inline void checkKeyMessageOpen(const QByteArray &input)
{
    using namespace cloud;
    FieldReader in(input);
    const int kind = int(in.number(1) % 5);
    const QByteArray rest = in.rest();
    QByteArray boxPublic(32, Qt::Uninitialized);
    SecretBytes boxSecret = SecretBytes::zeroed(32);
    const QByteArray seed(32, 'd');
    // The fixed seed gives the same key pair on each run. The sealing below still uses a fresh
    // ephemeral key, so the sealed bytes differ between runs while the plaintext the parser sees
    // does not.
    crypto_box_seed_keypair(
        reinterpret_cast<unsigned char *>(boxPublic.data()), boxSecret.writableData(), asBytes(seed).data());
    // A sealed box is 48 bytes longer than its plaintext, for the ephemeral public key and the
    // tag: 10 bytes become 58.
    QByteArray sealed(rest.size() + qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    crypto_box_seal(reinterpret_cast<unsigned char *>(sealed.data()), asBytes(rest).data(),
        std::size_t(rest.size()), asBytes(boxPublic).data());
    const QString acct = QStringLiteral("acct");
    const QString doc = QStringLiteral("doc");
    switch (kind) {
    case 0: {
        // The trusted escrow key is no key's public half, so nothing opens.
        const auto result = unwrapAccountPrivkeyFromDevice(
            boxPublic, boxSecret, QStringLiteral("dev"), acct, QByteArray(32, '\0'), {acct, sealed});
        require(std::holds_alternative<AccountPrivkeyQuarantined>(result), "a device wrap opened untrusted");
        return;
    }
    case 1: {
        // Opening is allowed here, since the input may happen to be a well-formed plaintext; what
        // opens must then have the key size and the version asked for.
        const auto result = unwrapDekFromAccount(boxPublic, boxSecret, {acct, sealed}, 1, doc, acct);
        if (const auto *dek = std::get_if<AccountDekUnwrapped>(&result))
            require(
                dek->dek.size() == 32 && dek->dekVersion == 1, "a DEK opened of the wrong size or version");
        return;
    }
    case 2: {
        const SpkAccountEscrow escrow {acct, doc, QStringLiteral("part"), 1, sealed};
        // The escrow's own account, document, part and version agree with the arguments, so a
        // refusal comes from the plaintext and not from a mismatch around it.
        const auto result
            = unwrapSpkFromAccount(boxPublic, boxSecret, escrow, doc, QStringLiteral("part"), 1, acct);
        if (const auto *spk = std::get_if<SpkAccountUnwrapped>(&result))
            require(spk->spk.size() == 32, "an SPK opened of the wrong size");
        return;
    }
    case 3: {
        // The harness signs nothing, so whatever 64 bytes the input supplies, the delivery has to
        // be refused although its box would open.
        const auto result = openAnchorKeyDelivery(
            acct, {rest.left(64)}, boxPublic, boxSecret, 1, sealed, QByteArray(32, 'p'));
        require(std::holds_alternative<AnchorKeyDeliveryQuarantined>(result),
            "an unsigned anchor delivery opened");
        return;
    }
    default: {
        // A manifest and a grantee of made-up fields.
        FieldReader fields(rest);
        DocumentManifest manifest;
        manifest.manifestVersion = qint64(fields.number(8));
        manifest.reAnchorEpoch = qint64(fields.number(8));
        // The modulus caps the list at 7 entries, and an exhausted input gives a count of 0.
        // Braced initialisers are evaluated left to right, so the uid is read before the number
        // after it.
        for (std::uint64_t i = fields.number(1) % 8; i > 0; --i)
            manifest.entries.append(
                {QString::fromUtf8(fields.bytes(qsizetype(fields.number(1) % 8))), qint64(fields.number(2))});
        for (std::uint64_t i = fields.number(1) % 40; i > 0; --i)
            manifest.revokedDevices.append(
                {QString::fromUtf8(fields.bytes(4)), QString(), qint64(fields.number(1))});
        manifest.sig = fields.bytes(64);
        // Nothing signed this manifest, so it must not verify. The two calls after it have their
        // results dropped: they only have to return without throwing.
        require(!verifyDocumentManifest(manifest, QByteArray(32, 'p'), acct), "a made-up manifest verified");
        (void)spkEscrowGranteeFromWireJson(QJsonDocument::fromJson(fields.rest()).object());
        (void)verifyAccountPrivkeyProvenance({}, QString::fromUtf8(rest), QByteArray(32, 'p'));
    }
    }
}

} // namespace tl::fuzz
