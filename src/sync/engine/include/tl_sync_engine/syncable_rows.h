#pragma once

#include "tl_cloud/sync_record_codec.h"
#include "tl_core/failure.h"
#include "tl_sync_engine/sync_fk_registry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {
class AppDatabase;
class Statement;
struct ApplyOutcome;
} // namespace tl::db

namespace tl::sync {

inline constexpr int kWireVersion = 2;

// One queued change as pending_changes holds it.
struct PendingChange {
    QString recordUid;
    QString recordType;
    std::int64_t updatedAtSeconds = 0;
    bool deleted = false;
    friend bool operator==(const PendingChange &, const PendingChange &) = default;
};

// A record type whose one record has the same uid in every document and is
// read and applied by its own code instead of a table.
struct FixedUidRecord {
    QString recordType;
    QString recordUid;
};
[[nodiscard]] std::optional<FixedUidRecord> fixedUidRecordOf(const QString &recordType);

// A fixed record is due for push but this document has no row for it.
class FixedRecordUnavailable : public Failure {
public:
    explicit FixedRecordUnavailable(const QString &recordType);
};

// A column of the current row as a wire row holds it: integers, reals,
// texts and nulls as stored, a blob as base64 text.
[[nodiscard]] QJsonValue wireValueOf(const db::Statement &row, int column);

// {"uid": uid, "$w": 2}
[[nodiscard]] QJsonObject wireTombstoneRow(const QString &recordUid);

// Queues the record; a record already queued keeps its type and deleted
// flag and takes the larger stamp.
void requeueForPush(db::AppDatabase &db, const QString &recordType, const QString &recordUid,
    std::int64_t updatedAtSeconds, bool deleted = false);

struct ReadRowOptions {
    // Only measured: the day columns keep their local values.
    bool forMeasure = false;
};

// Local rows as their wire rows, for one pass over one open document (a
// push, a document check). Reads the foreign-key registry once, at first
// use. On the database's thread.
class SyncableRows {
public:
    explicit SyncableRows(db::AppDatabase &db)
        : m_db(db)
    {
    }

    // Throws SyncSchemaUnsupported.
    [[nodiscard]] const SyncFkRegistry &registry();

    // None when there is no such record here. Throws WireParentUnavailable.
    [[nodiscard]] std::optional<QJsonObject> readRowForPush(
        const QString &recordType, const QString &recordUid, const ReadRowOptions &options = {});
    // What the push sends for the change: a deleted or vanished row as its
    // tombstone. Throws FixedRecordUnavailable and WireParentUnavailable.
    [[nodiscard]] QJsonObject rowForPush(const PendingChange &change);

private:
    QJsonObject refsOf(const QString &table, QJsonObject &members);

    db::AppDatabase &m_db;
    std::optional<SyncFkRegistry> m_registry;
};

// The fixed record of the key that natural-key uids are made under. Every
// device of a document settles on the smallest key.
class DocumentUidKeyRecord {
public:
    static inline const QString recordType = QStringLiteral("DocumentUidKey");
    static inline const QString recordUid = QStringLiteral("fa5b9a4497c2219b7c7a7c9fb38d5ed0");

    // None when no key is stored for the current document.
    [[nodiscard]] static std::optional<QJsonObject> readRow(db::AppDatabase &db);
    [[nodiscard]] static QJsonObject rowOf(const QByteArray &key);
    // The 32-byte key; none unless v is 1 and k is base64 of 32 bytes.
    [[nodiscard]] static std::optional<QByteArray> parseRow(const QJsonObject &row);
    // Throws db::FixedRecordMalformed naming "k".
    static db::ApplyOutcome apply(db::AppDatabase &db, const QString &documentUid, const QJsonObject &row,
        std::int64_t updatedAtMillis);
    // The record as the enable flow first seals it, under key version 1 of
    // the document key. Throws what the codec throws.
    [[nodiscard]] static cloud::SyncRecordContainer seal(const SecretBytes &documentKeyV1,
        const QString &documentUid, const QByteArray &key, std::int64_t updatedAtMillis,
        const QString &userUid);
};

} // namespace tl::sync
