#pragma once

#include "tl_core/json/json.h"
#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>

namespace tl::cloud {

// One row sealed for the cloud: its canonical JSON padded to a fixed bucket
// and sealed under the document key of keyVersion, with associated data that
// binds it to the user, the document, the record uid, the key version, the
// stamp and the tombstone flag. The stored fields are exactly what the tag
// covers.
struct SyncRecordContainer {
    static constexpr int currentVersion = 3;

    qint64 v = currentVersion;
    QString recordUid;
    std::uint32_t keyVersion = 0;
    qint64 updatedAtMillis = 0;
    bool deletedAt = false; // a tombstone flag, not a time
    int bucketLen = 0;
    QByteArray nonce; // 24 bytes
    QByteArray ct; // bucketLen + 16 bytes when sealed here
    std::optional<qint64> serverUpdatedAtMicros; // filled by the transports on reading

    friend bool operator==(const SyncRecordContainer &, const SyncRecordContainer &) = default;
};

// Padded plaintexts come in these sizes, tried in order; the largest payload
// is the largest bucket less the 4-byte length prefix.
inline constexpr std::array<int, 6> syncRecordBuckets {256, 512, 1024, 2048, 4096, 8192};
inline constexpr int largestSyncRecordPayload = 8192 - 4;
// The bucket a row with children is sent in.
inline constexpr int childrenBucketLen = 2048;

class SyncRecordTooLargeException : public std::length_error {
public:
    explicit SyncRecordTooLargeException(qint64 payloadLength);
    [[nodiscard]] qint64 payloadLength() const noexcept { return m_payloadLength; }

private:
    qint64 m_payloadLength;
};

struct SyncRecordDecoded {
    QString recordType;
    json::Object row;
};
// The reason names what failed, in the fixed prefixes the pull acts on
// ("AEAD verification failed: " marks a record this device cannot read).
struct SyncRecordQuarantined {
    QString reason;
};
using SyncRecordDecodeResult = std::variant<SyncRecordDecoded, SyncRecordQuarantined>;

enum class KeyVersionAvailability { held, needsVersionFetch };

// Whose record it is: the signed-in user and the cloud document.
struct SyncRecordScope {
    QString userUid;
    QString documentUid;
};

// What is sealed: the record and the fields its associated data binds.
struct SyncRecordInput {
    QString recordType;
    QString recordUid;
    json::Object row;
    std::uint32_t keyVersion = 0;
    qint64 updatedAtMillis = 0;
    bool deleted = false;
    int minBucketLen = 0;
};

// UTF-8 of the canonical JSON of {"recordType": type, "row": row}.
[[nodiscard]] QByteArray syncRecordPayload(const QString &recordType, const json::Object &row);
[[nodiscard]] qint64 syncRecordPayloadBytes(const QString &recordType, const json::Object &row);
// True when the payload and its prefix fit the bucket of a row with children.
[[nodiscard]] bool syncRecordFitsBucket(const QString &recordType, const json::Object &row);

[[nodiscard]] QByteArray buildSyncRecordAad(bool deleted, const QString &documentUid,
    std::uint32_t keyVersion, const QString &recordUid, qint64 updatedAtMillis, const QString &userUid,
    qint64 version);
[[nodiscard]] QByteArray buildSharedPartitionRecordAad(bool deleted, const QString &documentUid,
    std::uint32_t keyVersion, const QString &partitionId, const QString &recordUid, qint64 updatedAtMillis,
    const QString &ownerUserUid, qint64 version);

// The bucket a payload of that length is padded to; throws
// SyncRecordTooLargeException when none holds it.
[[nodiscard]] int syncRecordBucketFor(qint64 payloadLength, int minBucketLen = 0);
[[nodiscard]] QByteArray padToBucket(const QByteArray &payload, int bucket);
// The payload, or the description of a format error.
struct UnpadFailure {
    QString description;
};
[[nodiscard]] std::variant<QByteArray, UnpadFailure> unpadFromBucket(std::span<const unsigned char> padded);

// Throws SyncRecordTooLargeException, and std::invalid_argument for a key
// that is not 32 bytes.
[[nodiscard]] SyncRecordContainer encodeRecordWithAad(
    const QByteArray &aad, const SyncRecordInput &record, const SecretBytes &key);
[[nodiscard]] SyncRecordContainer encodeSyncRecord(
    const SyncRecordInput &record, const SyncRecordScope &scope, const SecretBytes &key);

// Never throws for a bad record.
[[nodiscard]] SyncRecordDecodeResult decodeRecordWithAad(
    const QByteArray &aad, const SyncRecordContainer &container, const SecretBytes &key);
[[nodiscard]] SyncRecordDecodeResult decodeSyncRecord(
    const SyncRecordContainer &container, const SyncRecordScope &scope, const SecretBytes &dek);
[[nodiscard]] SyncRecordDecodeResult decodeSharedPartitionRecord(const SyncRecordContainer &container,
    const QString &documentUid, const QString &partitionId, const SecretBytes &spk,
    const QString &ownerUserUid);

// A push batch sealed on a worker thread of its own, off the calling thread.
// The worker holds its own guarded copy of the key and wipes it when done;
// the caller's key may go as soon as this returns. A record too large for
// any bucket fails the whole batch with SyncRecordTooLargeException.
[[nodiscard]] QCoro::Task<QList<SyncRecordContainer>> sealRecords(
    std::span<const SyncRecordInput> records, const SecretBytes &key, const SyncRecordScope &scope);
// The same on the calling thread, for the worker and the measurements.
[[nodiscard]] QList<SyncRecordContainer> sealRecordsNow(
    std::span<const SyncRecordInput> records, const SecretBytes &key, const SyncRecordScope &scope);

// The document keys a device holds, by key version. Shared, never copied in
// the clear: a worker takes a guarded copy of its own.
using HeldSyncKeys = std::map<std::uint32_t, std::shared_ptr<const SecretBytes>>;

// This device lacks the key version the record was sealed under.
struct SyncRecordKeyNeeded {
    std::uint32_t keyVersion = 0;
};
// One container of a pulled page as the worker opened it.
struct SyncRecordOpened {
    QString recordUid;
    std::variant<SyncRecordDecoded, SyncRecordQuarantined, SyncRecordKeyNeeded> outcome;
};

// A pulled page opened on a worker thread of its own, the mirror of
// sealRecords: the worker takes copies of the containers and guarded copies
// of the held keys, which it wipes when done, also when it fails. One result
// per container, in order.
[[nodiscard]] QCoro::Task<QList<SyncRecordOpened>> openRecords(
    QList<SyncRecordContainer> containers, const HeldSyncKeys &heldKeys, SyncRecordScope scope);
[[nodiscard]] QList<SyncRecordOpened> openRecordsNow(std::span<const SyncRecordContainer> containers,
    const HeldSyncKeys &heldKeys, const SyncRecordScope &scope);

// Key copies that seal and open workers hold right now, in this process:
// none outlives its batch.
[[nodiscard]] int workerKeyCopiesHeld() noexcept;

[[nodiscard]] KeyVersionAvailability classifyKeyVersionAvailability(
    std::uint32_t keyVersion, const QSet<std::uint32_t> &heldVersions);

} // namespace tl::cloud
