#pragma once

// The pieces of the apply that its parts share: the schema's columns as
// the apply may use them, parking and relinking, natural keys, and a
// transaction's children.

#include "tl_sql/value.h"
#include "tl_sync_engine/record_apply.h"
#include "tl_sync_engine/wire_children.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tl::db {
class AppDatabase;
}

namespace tl::sync {

class SyncableRows;

// ^[a-z_][a-z0-9_]*$
[[nodiscard]] bool isSafeIdentifier(QStringView name);
// Of a decoded row's key (UTF-8).
[[nodiscard]] bool isSafeIdentifier(QByteArrayView name);

// Column names as a decoded row holds its keys, looked up without a copy.
using Utf8Names = std::set<std::string, std::less<>>;

// A column's default as the schema states it. Only literals are read, by
// parsing; a default that is an expression is never evaluated.
struct ColumnDefault {
    bool literal = true;
    db::Value value;
};
// None for a default of the clock or the random source (not recorded).
[[nodiscard]] std::optional<ColumnDefault> parseColumnDefault(const QString &text);

struct TableColumns {
    QStringList order;
    QSet<QString> types; // live column names
    Utf8Names live; // the same, as UTF-8
    Utf8Names blobs;
    QHash<QString, ColumnDefault> defaults; // recorded defaults only
    QStringList unreadDefaults; // of the recorded ones, those that are expressions
};
// table must come from the syncable map.
[[nodiscard]] TableColumns readTableColumns(db::AppDatabase &db, const QString &table);

// Parking and relinking.
void parkIncoming(db::AppDatabase &db, const IncomingRecord &record, const QString &reason,
    const std::optional<QString> &detail);
// A tombstone of nothing is parked for the uid.
[[nodiscard]] bool isGone(db::AppDatabase &db, const QString &uid);
void relinkChildrenOf(db::AppDatabase &db, const QString &recordType, const QString &parentUid);
void registerRelinks(db::AppDatabase &db, const QString &childTable, const QString &childUid,
    const QList<std::pair<QString, QString>> &goneRefs);

// Gives a local row of the same natural key the incoming uid.
[[nodiscard]] bool rekeyRowOfSameNaturalKey(
    db::AppDatabase &db, const QString &table, const QString &incomingUid, const json::Object &row);

// A transaction's children.
struct ResolvedLine {
    QString a = {};
    std::optional<std::int64_t> categoryId = std::nullopt;
    QString c = {};
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<std::int64_t> u = std::nullopt;
};
struct ResolvedChildren {
    std::optional<QList<ResolvedLine>> lines;
    std::optional<QList<std::int64_t>> tagIds;
    std::optional<QString> missing; // parent table ":" uid
};
[[nodiscard]] ChildDecisions decideChildrenAtTie(db::AppDatabase &db, std::int64_t localId,
    const QJsonObject &localRow, const json::Object &incoming, const WireChildren &children);
[[nodiscard]] bool holdsChildrenTheRecordLacks(db::AppDatabase &db, std::int64_t localId,
    const QJsonObject &localRow, const json::Object &incoming, const std::optional<WireChildren> &children);
[[nodiscard]] bool childrenFitTheBucket(SyncableRows &rows, const QString &transactionUid);
[[nodiscard]] ResolvedChildren resolveChildren(db::AppDatabase &db, const WireChildren &toWrite);
void writeChildren(db::AppDatabase &db, const QString &transactionUid, std::int64_t incomingSeconds,
    const ResolvedChildren &children);

} // namespace tl::sync
