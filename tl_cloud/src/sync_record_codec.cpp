/*
 * Turns sync records into encrypted containers and back. Sealing writes a JSON payload behind a
 * four-byte length, pads it with zeros to a bucket size and encrypts it, with the record's
 * identity, key version, time and deleted flag as associated data. Opening rebuilds that
 * associated data from the container and the caller's scope, so both sides must write the same
 * fields in the same order. A record that cannot be opened yields a refusal or a key request, so
 * the rest of its batch continues. The asynchronous entry points work on copies and wipe their key
 * copies when the job ends.
 */
#include "tl_cloud/sync_record_codec.h"

#include "aead.h"
#include "tl_cloud/canonical_json.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_core/async/worker.h"

#include <QScopeGuard>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace tl::cloud {

namespace {

std::string tooLargeText(qint64 payloadLength)
{
    return "SyncRecordTooLargeException: payload is " + std::to_string(payloadLength)
        + " bytes, exceeds the largest bucket (" + std::to_string(largestSyncRecordPayload)
        + " bytes after the length prefix) \u2014 route through the attachment path instead.";
}

SyncRecordQuarantined recordRefusal(QString reason)
{
    return {std::move(reason)};
}

// These fields close the associated data in both layouts, after the length-prefixed ids. Changing
// their order or width would make records that are already sealed fail to open. A negative time
// keeps its two's complement bits in the cast.
void appendRecordFields(QByteArray &aad, std::uint32_t keyVersion, qint64 updatedAtMillis, bool deleted)
{
    appendU32(aad, keyVersion);
    appendU64(aad, static_cast<std::uint64_t>(updatedAtMillis));
    appendU8(aad, deleted ? 1 : 0);
}

// "recordType" sorts before "row"; written directly, the row is not copied.
void writePayload(QByteArray &out, const QString &recordType, const json::Object &row)
{
    // The payload is appended, not assigned: encodeRecordWithAad has already put four bytes for
    // the length prefix in this buffer.
    out.reserve(out.size() + 512);
    out.append("{\"recordType\":");
    writeCanonicalText(out, recordType);
    out.append(",\"row\":");
    writeCanonicalJson(out, row);
    out.append('}');
}

// Returns a view into the caller's buffer, so the result is valid only while that buffer is alive
// and unchanged.
std::variant<std::span<const unsigned char>, UnpadFailure> unpadView(std::span<const unsigned char> padded)
{
    // Checked before the prefix is read and before 4 is subtracted from an unsigned size, which
    // would wrap.
    if (padded.size() < 4)
        return UnpadFailure {
            QStringLiteral("FormatException: padded plaintext shorter than the length prefix")};
    const std::uint32_t n = readU32(padded);
    const std::size_t available = padded.size() - 4;
    if (n > available)
        return UnpadFailure {QStringLiteral(
            "FormatException: length prefix (%1) exceeds the padded buffer (%2 bytes available)")
                                 .arg(n)
                                 .arg(available)};
    // With a prefix of 10 in a 256-byte buffer, 252 bytes are available and the view covers
    // offsets 4 to 13; the rest is padding.
    return padded.subspan(4, n);
}

} // namespace

SyncRecordTooLargeException::SyncRecordTooLargeException(qint64 payloadLength)
    : std::length_error(tooLargeText(payloadLength))
    , m_payloadLength(payloadLength)
{
}

QByteArray syncRecordPayload(const QString &recordType, const json::Object &row)
{
    QByteArray out;
    writePayload(out, recordType, row);
    return out;
}

qint64 syncRecordPayloadBytes(const QString &recordType, const json::Object &row)
{
    // Measures by serializing the whole row, so a call costs as much as building the payload.
    return syncRecordPayload(recordType, row).size();
}

bool syncRecordFitsBucket(const QString &recordType, const json::Object &row)
{
    // The 4 is the length prefix: a payload of exactly childrenBucketLen - 4 bytes still fits.
    return syncRecordPayloadBytes(recordType, row) + 4 <= childrenBucketLen;
}

namespace {

// The parameters are in alphabetical order, not in the order written: version, user, document,
// record, key version, time, deleted flag. Take care at call sites, as swapped ids of the same
// type still compile and yield data that does not match.
void appendSyncRecordAad(QByteArray &aad, bool deleted, const QString &documentUid, std::uint32_t keyVersion,
    const QString &recordUid, qint64 updatedAtMillis, const QString &userUid, qint64 version)
{
    aad.reserve(aad.size() + 64 + recordUid.size() + userUid.size() + documentUid.size());
    appendU16(aad, static_cast<std::uint16_t>(version));
    // The length prefixes keep neighbouring ids apart: without them "ab" then "c" would give the
    // same bytes as "a" then "bc".
    addLengthPrefixedUtf8(aad, userUid);
    addLengthPrefixedUtf8(aad, documentUid);
    addLengthPrefixedUtf8(aad, recordUid);
    appendRecordFields(aad, keyVersion, updatedAtMillis, deleted);
}

} // namespace

QByteArray buildSyncRecordAad(bool deleted, const QString &documentUid, std::uint32_t keyVersion,
    const QString &recordUid, qint64 updatedAtMillis, const QString &userUid, qint64 version)
{
    QByteArray aad;
    appendSyncRecordAad(aad, deleted, documentUid, keyVersion, recordUid, updatedAtMillis, userUid, version);
    return aad;
}

QByteArray buildSharedPartitionRecordAad(bool deleted, const QString &documentUid, std::uint32_t keyVersion,
    const QString &partitionId, const QString &recordUid, qint64 updatedAtMillis, const QString &ownerUserUid,
    qint64 version)
{
    QByteArray aad;
    appendU16(aad, static_cast<std::uint16_t>(version));
    addLengthPrefixedUtf8(aad, ownerUserUid);
    addLengthPrefixedUtf8(aad, documentUid);
    // The layout is that of buildSyncRecordAad with the owner as the user and the partition id
    // added between document and record.
    addLengthPrefixedUtf8(aad, partitionId);
    addLengthPrefixedUtf8(aad, recordUid);
    appendRecordFields(aad, keyVersion, updatedAtMillis, deleted);
    return aad;
}

int syncRecordBucketFor(qint64 payloadLength, int minBucketLen)
{
    // Takes the first bucket that fits, which is the smallest as long as the list ascends. A
    // payload of 252 bytes needs 256 with its prefix. A minBucketLen above the largest bucket also
    // ends in the exception.
    for (const int bucket : syncRecordBuckets)
        if (bucket >= payloadLength + 4 && bucket >= minBucketLen)
            return bucket;
    throw SyncRecordTooLargeException(payloadLength);
}

// The bucket must be at least payload.size() + 4, as syncRecordBucketFor guarantees; the copies
// below rely on it and do not check.
QByteArray padToBucket(const QByteArray &payload, int bucket)
{
    QByteArray padded(bucket, '\0');
    QByteArray prefix;
    appendU32(prefix, static_cast<std::uint32_t>(payload.size()));
    std::memcpy(padded.data(), prefix.constData(), 4);
    std::memcpy(padded.data() + 4, payload.constData(), static_cast<std::size_t>(payload.size()));
    return padded;
}

// Copies the payload out, so unlike unpadView's result it may outlive the padded buffer.
std::variant<QByteArray, UnpadFailure> unpadFromBucket(std::span<const unsigned char> padded)
{
    auto view = unpadView(padded);
    if (auto *failure = std::get_if<UnpadFailure>(&view))
        return std::move(*failure);
    return toByteArray(std::get<std::span<const unsigned char>>(view));
}

// The associated data must be built from this same record, because a reader rebuilds it from the
// fields copied into the container. Throws SyncRecordTooLargeException when no bucket fits.
SyncRecordContainer encodeRecordWithAad(
    const QByteArray &aad, const SyncRecordInput &record, const SecretBytes &key)
{
    // The payload is written after room for its prefix and padded in place,
    // in one buffer per thread that a batch reuses and each record wipes.
    thread_local QByteArray padded;
    // Runs on each way out, including the throw for an oversized payload, when the plaintext is
    // already in the buffer. Shrinking to zero keeps the reserved capacity for the next record.
    const auto wipe = qScopeGuard([] {
        std::memset(padded.data(), 0, std::size_t(padded.size()));
        padded.resize(0);
    });
    // Room for the largest payload, so the buffer never moves and leaves a copy behind.
    constexpr qsizetype room = largestSyncRecordPayload + 4 + 1024;
    if (padded.capacity() < room)
        padded.reserve(room);
    // Leaves room for the prefix, which is filled in further down because the payload's length is
    // known only once it is written.
    padded.resize(4);
    writePayload(padded, record.recordType, record.row);
    const qint64 n = padded.size() - 4;
    const int bucket = syncRecordBucketFor(n, record.minBucketLen);
    padded.resize(bucket);
    // Growing a QByteArray leaves the new bytes uninitialized, so the padding is zeroed
    // explicitly. For a payload of 100 bytes in a bucket of 256 that is 152 bytes from offset 104.
    // The count cannot be negative, since the bucket has room for the payload and its prefix.
    std::memset(padded.data() + 4 + n, 0, std::size_t(bucket - 4 - n));
    QByteArray prefix;
    appendU32(prefix, static_cast<std::uint32_t>(n));
    std::memcpy(padded.data(), prefix.constData(), 4);
    SyncRecordContainer container;
    container.recordUid = record.recordUid;
    container.keyVersion = record.keyVersion;
    container.updatedAtMillis = record.updatedAtMillis;
    container.deletedAt = record.deleted;
    container.bucketLen = bucket;
    // Drawn anew for each record, because a nonce must not repeat under one key.
    container.nonce = detail::randomBytes(detail::aeadNonceBytes);
    // The ciphertext is as long as the whole bucket plus the tag, so its size tells the bucket and
    // not the payload's real length.
    container.ct.reserve(bucket + int(detail::aeadTagBytes));
    detail::aeadSeal(container.ct, asBytes(padded), asBytes(aad), asBytes(container.nonce), key.bytes());
    return container;
}

SyncRecordContainer encodeSyncRecord(
    const SyncRecordInput &record, const SyncRecordScope &scope, const SecretBytes &key)
{
    const QByteArray aad = buildSyncRecordAad(record.deleted, scope.documentUid, record.keyVersion,
        record.recordUid, record.updatedAtMillis, scope.userUid, SyncRecordContainer::currentVersion);
    return encodeRecordWithAad(aad, record, key);
}

SyncRecordDecodeResult decodeRecordWithAad(
    const QByteArray &aad, const SyncRecordContainer &container, const SecretBytes &key)
{
    // A page's plaintexts reuse one buffer per thread, wiped after each.
    thread_local QByteArray padded;
    const auto failure = detail::aeadOpen(
        padded, asBytes(container.ct), asBytes(aad), asBytes(container.nonce), key.bytes());
    // The payload below is a view into this buffer, and the buffer is zeroed on return, so nothing
    // handed to the caller may point into it.
    const auto wipe = qScopeGuard([] { std::memset(padded.data(), 0, std::size_t(padded.size())); });
    if (failure)
        return recordRefusal(QStringLiteral("AEAD verification failed: ") + failure->description);
    const auto unpadded = unpadView(asBytes(padded));
    if (const auto *unpadFailure = std::get_if<UnpadFailure>(&unpadded))
        return recordRefusal(QStringLiteral("malformed length prefix: ") + unpadFailure->description);
    const auto payload = std::get<std::span<const unsigned char>>(unpadded);
    // The two members are read off the tokens, the row straight into its own form.
    using json::Token;
    // The byte limit is the largest payload that sealing can produce; the depth limit bounds the
    // nesting of what is read.
    json::Reader in(QByteArrayView(reinterpret_cast<const char *>(payload.data()), qsizetype(payload.size())),
        {.maxDepth = 64, .maxBytes = largestSyncRecordPayload});
    std::optional<QString> type;
    std::optional<json::Object> row;
    bool isObject = false;
    Token t = in.next();
    if (t == Token::beginObject) {
        isObject = true;
        for (t = in.next(); t == Token::key; t = in.next()) {
            // Both names are compared before the next token is read, because text() then gives the
            // member's value instead of its key.
            const bool isType = in.text() == QByteArrayView("recordType");
            const bool isRow = in.text() == QByteArrayView("row");
            const Token v = in.next();
            // The last of several recordType members counts. If it is not text it clears an
            // earlier good one, and the record is refused as an unexpected shape.
            if (isType)
                type = v == Token::text ? std::optional<QString>(QString::fromUtf8(in.text())) : std::nullopt;
            if (isRow && v == Token::beginObject) {
                // object() reads through to the end of the row, so the loop goes on without
                // skip(), which would swallow the following tokens.
                row = in.object(v);
                continue;
            }
            // A later row that is not an object clears an earlier one, as with the type.
            if (isRow)
                row.reset();
            // Moves past the value, nested or not, so members with other names are ignored.
            in.skip(v);
        }
    } else {
        in.skip(t);
    }
    // Demands the end of input right after the value, which refuses trailing content as well as
    // syntax errors that ended the loop. Trailing content may leave no recorded failure, hence the
    // default one.
    if (in.next() != Token::end || in.failed()) {
        const json::ReadFailure failure = in.failure().value_or(json::ReadFailure {});
        return recordRefusal(QStringLiteral("malformed JSON payload: FormatException: %1 at offset %2")
                                 .arg(failure.description)
                                 .arg(failure.offset));
    }
    // Reached for well-formed JSON that is not an object, or that lacks a text recordType or an
    // object row.
    if (!isObject || !type || !row)
        return recordRefusal(QStringLiteral("unexpected payload shape"));
    return SyncRecordDecoded {std::move(*type), std::move(*row)};
}

SyncRecordDecodeResult decodeSyncRecord(
    const SyncRecordContainer &container, const SyncRecordScope &scope, const SecretBytes &dek)
{
    // Must come first: the associated data below is written with currentVersion, not with the
    // container's own number.
    if (container.v != SyncRecordContainer::currentVersion)
        return recordRefusal(QStringLiteral("unknown container version: %1").arg(container.v));
    // A page's records reuse one buffer per thread for their associated
    // data, and its head (version, user, document) while the scope stays.
    thread_local QByteArray aad;
    thread_local SyncRecordScope headScope;
    thread_local qsizetype headSize = 0;
    // A headSize of 0 means this thread has not built a head yet; a built one holds at least the
    // version. Both ids are compared, since either one changes the bytes.
    if (headSize == 0 || scope.userUid != headScope.userUid || scope.documentUid != headScope.documentUid) {
        aad.truncate(0);
        appendU16(aad, static_cast<std::uint16_t>(SyncRecordContainer::currentVersion));
        addLengthPrefixedUtf8(aad, scope.userUid);
        addLengthPrefixedUtf8(aad, scope.documentUid);
        headScope = scope;
        headSize = aad.size();
    }
    // Cuts off the previous record's fields and leaves the shared head. Without this the
    // associated data would grow with each record and stop matching.
    aad.truncate(headSize);
    addLengthPrefixedUtf8(aad, container.recordUid);
    appendRecordFields(aad, container.keyVersion, container.updatedAtMillis, container.deletedAt);
    return decodeRecordWithAad(aad, container, dek);
}

SyncRecordDecodeResult decodeSharedPartitionRecord(const SyncRecordContainer &container,
    const QString &documentUid, const QString &partitionId, const SecretBytes &spk,
    const QString &ownerUserUid)
{
    if (container.v != SyncRecordContainer::currentVersion)
        return recordRefusal(QStringLiteral("unknown container version: %1").arg(container.v));
    // Built afresh for each record, with the partition id and owner supplied by the caller, so a
    // record sealed for another partition fails verification.
    const QByteArray aad
        = buildSharedPartitionRecordAad(container.deletedAt, documentUid, container.keyVersion, partitionId,
            container.recordUid, container.updatedAtMillis, ownerUserUid, container.v);
    return decodeRecordWithAad(aad, container, spk);
}

// Results are in the order of the input. One oversized record throws out of the loop, and the
// containers already sealed in this call are lost with it.
QList<SyncRecordContainer> sealRecordsNow(
    std::span<const SyncRecordInput> records, const SecretBytes &key, const SyncRecordScope &scope)
{
    // The associated data opens with the batch's own fields: made once.
    QByteArray scopeFields;
    appendU16(scopeFields, static_cast<std::uint16_t>(SyncRecordContainer::currentVersion));
    addLengthPrefixedUtf8(scopeFields, scope.userUid);
    addLengthPrefixedUtf8(scopeFields, scope.documentUid);
    QByteArray aad = scopeFields;
    aad.reserve(scopeFields.size() + 128);
    QList<SyncRecordContainer> sealed;
    sealed.reserve(static_cast<qsizetype>(records.size()));
    for (const SyncRecordInput &record : records) {
        // Back to the batch's fields before the next record's are added. The bytes must stay equal
        // to what buildSyncRecordAad and decodeSyncRecord write, or the records will not open.
        aad.truncate(scopeFields.size());
        addLengthPrefixedUtf8(aad, record.recordUid);
        appendRecordFields(aad, record.keyVersion, record.updatedAtMillis, record.deleted);
        sealed.append(encodeRecordWithAad(aad, record, key));
    }
    return sealed;
}

namespace {

// Shared by all workers and changed from their threads, hence atomic. It equals the summed sizes
// of the live WorkerKeys maps.
std::atomic<int> g_workerKeyCopies {0};

// The guarded key copies of one worker's batch, counted while they live.
class WorkerKeys {
public:
    WorkerKeys() = default;
    // Not copyable: a copy would hold keys that were never counted, and its wipe would subtract
    // them all the same.
    WorkerKeys(const WorkerKeys &) = delete;
    WorkerKeys &operator=(const WorkerKeys &) = delete;
    ~WorkerKeys() { wipe(); }

    void add(std::uint32_t version, std::span<const unsigned char> bytes)
    {
        // Replacing the key of a version already present does not raise the count, so the count
        // stays in step with the map's size, which wipe() subtracts.
        if (m_keys.insert_or_assign(version, SecretBytes(bytes)).second)
            g_workerKeyCopies.fetch_add(1);
    }
    [[nodiscard]] const SecretBytes *find(std::uint32_t version) const
    {
        const auto it = m_keys.find(version);
        return it == m_keys.end() ? nullptr : &it->second;
    }
    // May run twice, from the job's guard and again from the destructor; the second time the map
    // is empty and subtracts 0. The size must be read before the map is cleared.
    void wipe() noexcept
    {
        g_workerKeyCopies.fetch_sub(int(m_keys.size()));
        m_keys.clear(); // each copy is wiped as it is freed
    }

private:
    std::map<std::uint32_t, SecretBytes> m_keys;
};

// The one worker of sealing and opening: the job runs on a thread of its
// own with nothing but its copies, and the key copies are wiped when it
// ends, whatever its outcome, before the result reaches the caller.
template<class Job> auto onWorkerWithKeys(std::shared_ptr<WorkerKeys> keys, Job job)
{
    // The closure takes over the caller's pointer, so the keys live no longer than the job. It is
    // mutable because wiping changes them.
    return onWorker([keys = std::move(keys), job = std::move(job)]() mutable {
        // Runs after the job's result is built, also when the job throws, so a result must not
        // refer to the key copies.
        const auto wipe = qScopeGuard([&keys] { keys->wipe(); });
        return job(*keys);
    });
}

// Gives one entry per container, in the input's order: the decoded record, the refusal, or the key
// version that is missing. findKey returns null for a version that is not held, and the pointer it
// gives must stay valid through the decoding.
template<class FindKey>
QList<SyncRecordOpened> openEach(
    std::span<const SyncRecordContainer> containers, const FindKey &findKey, const SyncRecordScope &scope)
{
    QList<SyncRecordOpened> opened;
    opened.reserve(qsizetype(containers.size()));
    for (const SyncRecordContainer &container : containers) {
        const SecretBytes *key = findKey(container.keyVersion);
        if (!key) {
            opened.append({container.recordUid, SyncRecordKeyNeeded {container.keyVersion}});
            continue;
        }
        SyncRecordDecodeResult result = decodeSyncRecord(container, scope, *key);
        if (auto *decoded = std::get_if<SyncRecordDecoded>(&result))
            opened.append({container.recordUid, std::move(*decoded)});
        else
            opened.append({container.recordUid, std::get<SyncRecordQuarantined>(std::move(result))});
    }
    return opened;
}

} // namespace

QCoro::Task<QList<SyncRecordContainer>> sealRecords(
    std::span<const SyncRecordInput> records, const SecretBytes &key, const SyncRecordScope &scope)
{
    // Copied before the first wait: the caller's records and key may be gone
    // after it.
    auto batch = std::make_shared<const QList<SyncRecordInput>>(records.begin(), records.end());
    auto keys = std::make_shared<WorkerKeys>();
    // Version 0 is just the slot the job looks up below. The containers still carry each record's
    // own key version, and all records of the batch are sealed with this one key.
    keys->add(0, key.bytes());
    auto sealing = onWorkerWithKeys(std::move(keys), [batch, scope = scope](WorkerKeys &copies) {
        return sealRecordsNow(*batch, *copies.find(0), scope);
    });
    co_return co_await sealing;
}

// Opens on the calling thread with the caller's own keys, so no key copies are made or counted.
QList<SyncRecordOpened> openRecordsNow(std::span<const SyncRecordContainer> containers,
    const HeldSyncKeys &heldKeys, const SyncRecordScope &scope)
{
    return openEach(
        containers,
        [&heldKeys](std::uint32_t version) -> const SecretBytes * {
            const auto it = heldKeys.find(version);
            // A version held with a null pointer is treated like an absent one and ends as
            // SyncRecordKeyNeeded.
            return it == heldKeys.end() ? nullptr : it->second.get();
        },
        scope);
}

QCoro::Task<QList<SyncRecordOpened>> openRecords(
    QList<SyncRecordContainer> containers, const HeldSyncKeys &heldKeys, SyncRecordScope scope)
{
    auto keys = std::make_shared<WorkerKeys>();
    // The copies are made before the first wait, as heldKeys is a reference that may not outlive
    // it. Null entries are left out, so their records report the needed version just as in
    // openRecordsNow.
    for (const auto &[version, key] : heldKeys)
        if (key)
            keys->add(version, key->bytes());
    auto page = std::make_shared<const QList<SyncRecordContainer>>(std::move(containers));
    auto opening = onWorkerWithKeys(std::move(keys), [page, scope = std::move(scope)](WorkerKeys &copies) {
        return openEach(
            *page, [&copies](std::uint32_t version) { return copies.find(version); }, scope);
    });
    co_return co_await opening;
}

int workerKeyCopiesHeld() noexcept
{
    // Reads the count over all batches in progress; it drops back to zero once their key copies
    // are wiped.
    return g_workerKeyCopies.load();
}

KeyVersionAvailability classifyKeyVersionAvailability(
    std::uint32_t keyVersion, const QSet<std::uint32_t> &heldVersions)
{
    return heldVersions.contains(keyVersion) ? KeyVersionAvailability::held
                                             : KeyVersionAvailability::needsVersionFetch;
}

} // namespace tl::cloud
