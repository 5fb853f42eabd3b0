#pragma once

#include "tl_document/document_snapshot.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace tl::db {
class AppDatabase;
}

namespace tl::document {

// One record waiting to be pushed, as the push would send it.
struct PendingPush {
    QString recordType;
    QString recordUid;
    // The row's fields as sent: no id, references as uids, a transaction's
    // lines and tags under "$children".
    QJsonObject row;
};

// The sync engine's reader of the records waiting to be pushed, measured
// without recording anything. On the database thread, inside the caller's
// transaction. Tombstones, rows that are gone and rows whose parent has no
// uid are left out, as the push leaves them.
class PendingPushReader {
public:
    virtual ~PendingPushReader() = default;
    [[nodiscard]] virtual QList<PendingPush> pendingPushes(db::AppDatabase &database) const = 0;
};

// For a build without the sync engine: nothing is ever waiting.
class NoPendingPushes final : public PendingPushReader {
public:
    [[nodiscard]] QList<PendingPush> pendingPushes(db::AppDatabase &) const override { return {}; }
};

// The largest record the cloud store takes.
inline constexpr qsizetype maxSyncRecordPayloadBytes = 8188;
// A record at least this large is pushed without its lines and tags.
inline constexpr qsizetype maxPayloadWithChildrenBytes = 2048;

// The length in UTF-8 of the canonical JSON of the record: an object with
// "recordType" and "row", keys sorted, nothing between the tokens.
[[nodiscard]] qsizetype syncRecordPayloadBytes(const QString &recordType, const QJsonObject &row);

// The waiting records too large to sync, in the reader's order, each with
// its longest text field and, for a transaction, the row it is.
[[nodiscard]] QList<OversizeSyncRecord> findOversizeSyncRecords(
    db::AppDatabase &database, const PendingPushReader &reader);

} // namespace tl::document
