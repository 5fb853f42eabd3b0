#pragma once

#include "tl_core/time/clock.h"
#include "tl_sql/connection.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl::standin {

// A refusal of a request, answered as {"error":{"code","message","status"}}.
struct StoreError {
    int code = 400;
    QString status;
    QString message;
};

struct StoredDocument {
    QString path; // relative to the documents root
    QJsonObject fields; // the wire form
    qint64 createUs = 0;
    qint64 updateUs = 0;
};

// The key that orders one top-level scalar value as the store does: nulls,
// booleans, numbers (integers and doubles together), timestamps, texts,
// bytes, references. Nothing for a value that is not indexed.
[[nodiscard]] std::optional<QByteArray> sortKey(const QJsonObject &wireValue, const QString &resourcePrefix);
// The first byte of a key: its type's place in the order.
[[nodiscard]] char sortKind(const QByteArray &key);

// "2024-01-02T03:04:05.006789Z".
[[nodiscard]] QString timeText(qint64 micros);

// The stand-in's documents in SQLite (WAL): a document table and an index
// of every top-level scalar field, so an ordered query after a cursor is an
// index range. Server times are microseconds and rise strictly across every
// write ever made, restarts included. One thread.
class WalCheckpointer;

class DocumentStore {
public:
    // Server times follow `clock` (tests move it), never going back.
    DocumentStore(const QString &file, QString resourcePrefix, const Clock &clock = systemClock());
    ~DocumentStore();
    DocumentStore(const DocumentStore &) = delete;
    DocumentStore &operator=(const DocumentStore &) = delete;

    [[nodiscard]] const QString &resourcePrefix() const noexcept { return m_prefix; }
    [[nodiscard]] std::optional<StoredDocument> get(const QString &path);
    // The wire form of a document.
    [[nodiscard]] QJsonObject documentJson(const StoredDocument &document) const;

    // Checks a write (its wire form) before it is applied; a refusal stops the commit.
    using WriteCheck = std::function<std::optional<StoreError>(const QString &path, bool isDelete,
        const std::optional<StoredDocument> &current, const QJsonObject &write)>;
    // The writes of one commit, all or none; the commit's answer or the refusal.
    // readSet: path -> update time read in a transaction (0: absent); a
    // difference aborts.
    [[nodiscard]] std::variant<QJsonObject, StoreError> commit(
        const QJsonArray &writes, const WriteCheck &check, const QHash<QString, qint64> &readSet = {});
    // A structured query under parent (relative, may be empty): the reply's JSON text.
    [[nodiscard]] std::variant<QByteArray, StoreError> runQuery(
        const QString &parent, const QJsonObject &query);
    // Writes a document directly (seeding and the control port).
    void put(const QString &path, const QJsonObject &fields);
    // The same, with the timestamp field `timeField` set to the write's own
    // server time, as a REQUEST_TIME transform would.
    void putStamped(const QString &path, QJsonObject fields, const QString &timeField);
    // The fields a commit last overwrote at a path in a "records" folder;
    // none when no commit overwrote it.
    [[nodiscard]] std::optional<QJsonObject> earlierFields(const QString &path);
    [[nodiscard]] qint64 now();

private:
    [[nodiscard]] qint64 nextTime();
    void saveLastTime();
    // replaces: a document of that path is stored now.
    void store(const StoredDocument &document, bool replaces);
    void remove(const QString &path);
    void keepEarlier(const StoredDocument &current);

    db::Connection m_db;
    QString m_prefix;
    qint64 m_lastUs = 0;
    const Clock &m_clock;
    // Last, so it stops before the connection closes.
    std::unique_ptr<WalCheckpointer> m_checkpoints;
};

} // namespace tl::standin
