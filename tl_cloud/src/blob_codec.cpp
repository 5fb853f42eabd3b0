/*
 * Encrypts blob chunks under a per-blob content key and wraps that key under a dek with the same
 * AEAD. Each sealed piece is bound to its context through associated data, which the opening side
 * rebuilds from its own arguments and the stored fields, so a mismatch fails authentication. A
 * writer mints a content key and a base nonce, derives a nonce per chunk index and stores it in
 * the chunk. Unknown versions and failed authentication come back as quarantine results rather
 * than exceptions.
 */
#include "tl_cloud/blob_codec.h"

#include "aead.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_core/crypto/sodium.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace tl::cloud {

namespace {

// Names the key wrap's purpose and version: 25 bytes, fixed for every device.
constexpr QStringView keyWrapLabel = u"tillora-blob-key-wrap-v02";
// Part of the authenticated wrap data: with another value here, keys wrapped earlier would no
// longer open.
constexpr QStringView blobKind = u"ledger";

} // namespace

SecretBytes mintBlobContentKey()
{
    ensureSodium();
    SecretBytes key = SecretBytes::zeroed(detail::aeadKeyBytes);
    randombytes_buf(key.writableData(), key.size());
    return key;
}

QByteArray mintBlobBaseNonce()
{
    return detail::randomBytes(detail::aeadNonceBytes);
}

// Keeps the first 16 bytes of the base and fills the last 8 with the index, 16 + 8 = 24, so
// distinct indexes under one base give distinct nonces. A base and index must not be reused for
// different plaintext under one content key.
QByteArray deriveChunkNonce(const QByteArray &baseNonce, std::uint64_t chunkIndex)
{
    if (baseNonce.size() != qsizetype(detail::aeadNonceBytes))
        throw std::invalid_argument(
            "baseNonce.length: must be 24 bytes, got " + std::to_string(baseNonce.size()));
    QByteArray nonce = baseNonce.first(16);
    appendU64(nonce, chunkIndex);
    return nonce;
}

// The index and the last-chunk flag are authenticated, so a chunk moved to another position, or a
// middle chunk presented as the final one, does not open.
QByteArray buildBlobChunkAad(
    const QString &blobId, std::uint64_t chunkIndex, bool lastChunk, std::uint16_t chunkVersion)
{
    QByteArray aad;
    appendU16(aad, chunkVersion);
    addLengthPrefixedUtf8(aad, blobId);
    appendU64(aad, chunkIndex);
    appendU8(aad, lastChunk ? 1 : 0);
    return aad;
}

// Order, number and width of these fields are the wrap format; wrapping and unwrapping both build
// them here so they cannot drift apart.
QByteArray buildBlobKeyWrapAad(const QString &blobId, std::uint64_t contentLength, const QString &documentUid,
    const QString &accountUid, qint64 wrapVersion)
{
    QByteArray aad;
    // The cast keeps the low 16 bits, so 65537 would be written as 1; unwrapping therefore
    // compares the version before it gets here.
    appendU16(aad, static_cast<std::uint16_t>(wrapVersion));
    addLengthPrefixedUtf8(aad, keyWrapLabel);
    addLengthPrefixedUtf8(aad, blobKind);
    addLengthPrefixedUtf8(aad, accountUid);
    addLengthPrefixedUtf8(aad, documentUid);
    addLengthPrefixedUtf8(aad, {});
    addLengthPrefixedUtf8(aad, blobId);
    appendU64(aad, contentLength);
    return aad;
}

WrappedBlobContentKey wrapBlobContentKey(const SecretBytes &contentKey, const QString &blobId,
    std::uint64_t contentLength, const SecretBytes &dek, const QString &documentUid,
    const QString &accountUid)
{
    if (contentKey.size() != detail::aeadKeyBytes)
        throw std::invalid_argument("contentKey: must be exactly 32 bytes");
    WrappedBlobContentKey wrapped;
    wrapped.blobId = blobId;
    wrapped.contentLength = contentLength;
    wrapped.nonce = detail::randomBytes(detail::aeadNonceBytes);
    const QByteArray aad = buildBlobKeyWrapAad(
        blobId, contentLength, documentUid, accountUid, WrappedBlobContentKey::currentVersion);
    detail::aeadSeal(
        wrapped.ciphertext, contentKey.bytes(), asBytes(aad), asBytes(wrapped.nonce), dek.bytes());
    return wrapped;
}

UnwrapBlobContentKeyResult unwrapBlobContentKey(const SecretBytes &dek, const QString &documentUid,
    const QString &accountUid, const WrappedBlobContentKey &wrapped)
{
    if (wrapped.v != WrappedBlobContentKey::currentVersion)
        return BlobContentKeyQuarantined {QStringLiteral("unknown wrapped-BCK version: %1").arg(wrapped.v)};
    const QByteArray aad
        = buildBlobKeyWrapAad(wrapped.blobId, wrapped.contentLength, documentUid, accountUid, wrapped.v);
    const auto sealed = asBytes(wrapped.ciphertext);
    // The buffer gets its final size from the ciphertext before opening, so the key is decrypted
    // straight into a SecretBytes.
    SecretBytes key = SecretBytes::zeroed(detail::openedSize(sealed));
    if (const auto failure = detail::aeadOpen(key, sealed, asBytes(aad), asBytes(wrapped.nonce), dek.bytes()))
        return BlobContentKeyQuarantined {
            QStringLiteral("AEAD verification failed: ") + failure->description};
    return BlobContentKeyUnwrapped {std::move(key)};
}

BlobChunk encryptBlobChunk(const SecretBytes &contentKey, const QString &blobId, const QByteArray &baseNonce,
    std::uint64_t chunkIndex, bool lastChunk, const QByteArray &plain)
{
    BlobChunk chunk;
    chunk.nonce = deriveChunkNonce(baseNonce, chunkIndex);
    const QByteArray aad = buildBlobChunkAad(blobId, chunkIndex, lastChunk, chunk.version);
    detail::aeadSeal(
        chunk.ciphertext, asBytes(plain), asBytes(aad), asBytes(chunk.nonce), contentKey.bytes());
    return chunk;
}

BlobChunkDecodeResult decryptBlobChunk(const SecretBytes &contentKey, const QString &blobId,
    const BlobChunk &chunk, std::uint64_t chunkIndex, bool lastChunk)
{
    if (chunk.version != BlobChunk::currentVersion)
        return BlobChunkQuarantined {QStringLiteral("unknown chunk version: %1").arg(chunk.version)};
    // The index and flag come from the caller's position in the blob, while the nonce is read from
    // the chunk and not derived again.
    const QByteArray aad = buildBlobChunkAad(blobId, chunkIndex, lastChunk, chunk.version);
    QByteArray plain;
    if (const auto failure = detail::aeadOpen(
            plain, asBytes(chunk.ciphertext), asBytes(aad), asBytes(chunk.nonce), contentKey.bytes()))
        return BlobChunkQuarantined {QStringLiteral("AEAD verification failed: ") + failure->description};
    return BlobChunkDecoded {std::move(plain)};
}

} // namespace tl::cloud
