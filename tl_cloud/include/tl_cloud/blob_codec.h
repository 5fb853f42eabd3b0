#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>

namespace tl::cloud {

// An attachment travels as chunks sealed under a random per-blob content
// key; the content key travels sealed under the document key, bound to the
// account, the document, the blob and its length.
struct WrappedBlobContentKey {
    static constexpr int currentVersion = 2;

    qint64 v = currentVersion;
    QString blobId;
    std::uint64_t contentLength = 0;
    QByteArray nonce; // 24 bytes
    QByteArray ciphertext; // 32 + 16 bytes

    friend bool operator==(const WrappedBlobContentKey &, const WrappedBlobContentKey &) = default;
};

struct BlobChunk {
    static constexpr int currentVersion = 1;

    std::uint16_t version = currentVersion;
    QByteArray nonce; // derived from the blob's base nonce, never stored
    QByteArray ciphertext; // plain length + 16 bytes
};

struct BlobChunkDecoded {
    QByteArray plain;
};
struct BlobChunkQuarantined {
    QString reason;
};
using BlobChunkDecodeResult = std::variant<BlobChunkDecoded, BlobChunkQuarantined>;

struct BlobContentKeyUnwrapped {
    SecretBytes key;
};
struct BlobContentKeyQuarantined {
    QString reason;
};
using UnwrapBlobContentKeyResult = std::variant<BlobContentKeyUnwrapped, BlobContentKeyQuarantined>;

// 32 fresh random bytes in guarded memory: a content key, or any fresh key.
[[nodiscard]] SecretBytes mintBlobContentKey();
[[nodiscard]] QByteArray mintBlobBaseNonce();

// The base nonce with its last 8 bytes replaced by the chunk index (u64 big
// endian). Throws std::invalid_argument ("baseNonce.length") unless the base
// nonce is 24 bytes.
[[nodiscard]] QByteArray deriveChunkNonce(const QByteArray &baseNonce, std::uint64_t chunkIndex);
[[nodiscard]] QByteArray buildBlobChunkAad(
    const QString &blobId, std::uint64_t chunkIndex, bool lastChunk, std::uint16_t chunkVersion);
[[nodiscard]] QByteArray buildBlobKeyWrapAad(const QString &blobId, std::uint64_t contentLength,
    const QString &documentUid, const QString &accountUid, qint64 wrapVersion);

[[nodiscard]] WrappedBlobContentKey wrapBlobContentKey(const SecretBytes &contentKey, const QString &blobId,
    std::uint64_t contentLength, const SecretBytes &dek, const QString &documentUid,
    const QString &accountUid);
// Never throws for a bad wrapped key.
[[nodiscard]] UnwrapBlobContentKeyResult unwrapBlobContentKey(const SecretBytes &dek,
    const QString &documentUid, const QString &accountUid, const WrappedBlobContentKey &wrapped);

// Seals one chunk under its derived nonce and associated data.
[[nodiscard]] BlobChunk encryptBlobChunk(const SecretBytes &contentKey, const QString &blobId,
    const QByteArray &baseNonce, std::uint64_t chunkIndex, bool lastChunk, const QByteArray &plain);
// Never throws for a bad chunk.
[[nodiscard]] BlobChunkDecodeResult decryptBlobChunk(const SecretBytes &contentKey, const QString &blobId,
    const BlobChunk &chunk, std::uint64_t chunkIndex, bool lastChunk);

} // namespace tl::cloud
