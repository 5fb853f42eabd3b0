/*
 * Keeps JSON documents in an SQLite file and answers batched writes and structured queries over
 * them. Each stored document is one row with its fields as compact JSON, plus one row for every
 * top-level field whose value can be turned into a byte key that sorts as the value does. Writes
 * read the current document, take a time from the store's own increasing counter, replace the rows
 * and save the counter, all within one transaction, then nudge a background thread that copies the
 * log back. Queries are translated to SQL over the key rows, and the stored JSON text is copied
 * into the reply. Refusals inside commit and runQuery travel as a thrown Failed and come back as a
 * StoreError.
 */
#include "document_store.h"

#include "tl_core/base64.h"
#include "tl_core/time/utc_micros.h"

#include <QDateTime>
#include <QJsonDocument>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace tl::standin {

namespace {

// The places of the value types in the store's order.
enum Kind : char {
    // Each number is the first byte of a sort key, and the keys are kept in the database, so
    // renumbering would put new rows out of step with rows already stored. The numbers run without
    // gaps from 1: runQuery takes a kind's byte as the lower bound and that byte plus one as the
    // upper, and sortKind returns 0 for no key.
    kNull = 1,
    kBool = 2,
    kNumber = 3,
    kTimestamp = 4,
    kString = 5,
    kBytes = 6,
    kReference = 7,
};

// As the real store does, a long text or byte string is ordered by its
// first 1,500 bytes.
constexpr qsizetype kIndexedBytes = 1500;

// Puts the highest byte first, so that comparing the bytes from the left gives the same order as
// comparing the unsigned numbers. 258 becomes six zero bytes, then 1, then 2.
QByteArray bigEndian(quint64 bits)
{
    QByteArray out(8, '\0');
    for (int i = 7; i >= 0; --i) {
        out[i] = char(bits & 0xff);
        bits >>= 8;
    }
    return out;
}

// Turns a double into nine bytes that sort in numeric order.
QByteArray numberKey(double value)
{
    quint64 bits = std::bit_cast<quint64>(value == 0.0 ? 0.0 : value); // -0 sorts as 0
    // Positive numbers get their sign bit set, which puts them above all negative ones. Negative
    // numbers have every bit flipped, since a larger magnitude must sort lower. So -2.0 (C000...)
    // becomes 3FFF..., -1.0 (BFF0...) becomes 400F... and 1.0 (3FF0...) becomes BFF0..., in rising
    // order.
    bits = (bits & 0x8000000000000000ULL) ? ~bits : bits ^ 0x8000000000000000ULL;
    return QByteArray(1, kNumber) + bigEndian(bits);
}

// Carries a refusal out of nested lambdas and the transaction callback to the catch at the end of
// commit or runQuery.
struct Failed {
    StoreError error;
};

// Never returns, so the code after a call may rely on the condition that was checked, such as an
// optional holding a value.
[[noreturn]] void refuse(int code, const char *status, const QString &message)
{
    throw Failed {{code, QLatin1String(status), message}};
}

struct PathParts {
    QString parent;
    QString collection;
};

// Splits a document path into the path of the document that owns the collection and the
// collection's own name; the document's id is dropped. "users/u1/records/r1" gives "users/u1" and
// "records", while "users/u1" gives an empty parent and "users".
PathParts partsOf(const QString &path)
{
    const qsizetype idSlash = path.lastIndexOf(QLatin1Char('/'));
    const QString collectionPath = path.left(idSlash);
    const qsizetype slash = collectionPath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), collectionPath};
    return {collectionPath.left(slash), collectionPath.mid(slash + 1)};
}

// A field path's segments: dotted, a segment in backticks may hold anything
// with its backslashes and backticks escaped.
std::optional<QStringList> fieldPathSegments(const QString &path)
{
    QStringList segments;
    QString current;
    bool quoted = false;
    // Remembers that the current segment was in backticks after they have closed. It lets a quoted
    // segment be empty, and it makes anything but a dot or the end of the path after the closing
    // backtick an error. "a.`b.c`" gives the segments "a" and "b.c".
    bool wasQuoted = false;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < path.size()) {
                current += path[++i];
            } else if (c == QLatin1Char('`')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('`') && current.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
        } else if (c == QLatin1Char('.')) {
            // An unquoted empty segment, as in ".a" or "a..b", makes the whole path malformed.
            if (current.isEmpty() && !wasQuoted)
                return std::nullopt;
            segments.append(current);
            current.clear();
            wasQuoted = false;
        } else {
            if (wasQuoted)
                return std::nullopt;
            current += c;
        }
    }
    // The last segment has no dot after it, so it is checked and added here. This also refuses an
    // empty path, an open backtick and a trailing dot, so a returned list always has at least one
    // segment, which setAt and valueAt need.
    if (quoted || (current.isEmpty() && !wasQuoted))
        return std::nullopt;
    segments.append(current);
    return segments;
}

// Gives the fields inside a map value. For a missing value or one of another type each step yields
// an empty object, so callers need no check of their own.
QJsonObject mapFields(const QJsonValue &value)
{
    return value.toObject()
        .value(QLatin1String("mapValue"))
        .toObject()
        .value(QLatin1String("fields"))
        .toObject();
}

// Sets (or, without a value, removes) the field at segments.
void setAt(QJsonObject &fields, QStringList segments, const std::optional<QJsonValue> &value)
{
    // Needs at least one segment. The list is passed by value, so taking its head leaves the
    // caller's list whole.
    const QString head = segments.takeFirst();
    if (segments.isEmpty()) {
        if (value)
            fields.insert(head, *value);
        else
            fields.remove(head);
        return;
    }
    // The inner object is a copy, so after the change it has to be wrapped and inserted again at
    // each level on the way out. Setting a.b where a is missing, or is not a map, makes a a map
    // that holds just b.
    QJsonObject inner = mapFields(fields.value(head));
    setAt(inner, segments, value);
    fields.insert(
        head, QJsonObject {{QStringLiteral("mapValue"), QJsonObject {{QStringLiteral("fields"), inner}}}});
}

// Tells an absent field from a present one, even one that holds a null value: commit removes a
// masked field only when this finds nothing.
std::optional<QJsonValue> valueAt(const QJsonObject &fields, QStringList segments)
{
    const QString head = segments.takeFirst();
    if (!fields.contains(head))
        return std::nullopt;
    if (segments.isEmpty())
        return fields.value(head);
    return valueAt(mapFields(fields.value(head)), segments);
}

// An object without members comes out as exactly "{}", the text runQuery looks for when it leaves
// out empty fields.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A JSON string literal of UTF-8 text, appended: the plain runs between
// the characters that need an escape go in whole.
void appendJsonText(QByteArray &out, QByteArrayView utf8)
{
    out += '"';
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would
        // otherwise be negative, count as below 0x20 and be escaped one by one.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c != '"' && c != '\\' && c >= 0x20)
            continue;
        out.append(utf8.sliced(plainFrom, i - plainFrom));
        if (c < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escape, sizeof escape);
        } else {
            out += '\\';
            out += char(c);
        }
        // The next plain run starts after the escaped character. Whatever is left after the last
        // escape, or the whole text if there was none, is appended once the loop ends.
        plainFrom = i + 1;
    }
    out.append(utf8.sliced(plainFrom));
    out += '"';
}

void appendTimeText(QByteArray &out, qint64 micros)
{
    appendJsonText(out, utcMicrosText(micros).toLatin1());
}

} // namespace

QString timeText(qint64 micros)
{
    return utcMicrosText(micros);
}

// Builds a key from the kind's byte and a payload whose byte order is the value's order, so one
// comparison of bytes orders values within a type and across types. Kinds without a branch here,
// such as maps, and values that do not parse give nothing. In store such a field simply gets no
// key row; in a filter or cursor it is refused.
std::optional<QByteArray> sortKey(const QJsonObject &wire, const QString &resourcePrefix)
{
    // A wire value is an object with a single member that names its type.
    if (wire.size() != 1)
        return std::nullopt;
    const QString kind = wire.begin().key();
    const QJsonValue v = wire.begin().value();
    if (kind == QLatin1String("nullValue"))
        return QByteArray(1, kNull);
    if (kind == QLatin1String("booleanValue") && v.isBool())
        return QByteArray(1, kBool) + char(v.toBool() ? 1 : 0);
    // Integers may come as decimal text or as a JSON number. They share the number key with
    // doubles, so the integer 3 and the double 3.0 get equal keys and compare as equal.
    if (kind == QLatin1String("integerValue")) {
        bool ok = v.isDouble();
        const double n = v.isString() ? double(v.toString().toLongLong(&ok)) : v.toDouble();
        return ok ? std::optional(numberKey(n)) : std::nullopt;
    }
    if (kind == QLatin1String("doubleValue") && v.isDouble())
        return numberKey(v.toDouble());
    if (kind == QLatin1String("timestampValue") && v.isString()) {
        const std::optional<qint64> micros = parseUtcMicros(v.toString());
        if (!micros)
            return std::nullopt;
        // Flipping the sign bit moves the signed range onto the unsigned one, so times before
        // 1970, which are negative, sort before later ones.
        return QByteArray(1, kTimestamp) + bigEndian(quint64(*micros) ^ 0x8000000000000000ULL);
    }
    if (kind == QLatin1String("stringValue") && v.isString())
        return QByteArray(1, kString) + v.toString().toUtf8().left(kIndexedBytes);
    if (kind == QLatin1String("bytesValue") && v.isString()) {
        const std::optional<QByteArray> bytes = decodeBase64EitherAlphabet(v.toString().toLatin1());
        return bytes ? std::optional(QByteArray(1, kBytes) + bytes->left(kIndexedBytes)) : std::nullopt;
    }
    if (kind == QLatin1String("referenceValue") && v.isString()) {
        // The key keeps just the path below the prefix, the same form as the path column, which is
        // how __name__ filters and cursors can compare with it. A reference outside this database
        // has no such path and gets no key.
        const QString prefix = resourcePrefix + QLatin1Char('/');
        if (!v.toString().startsWith(prefix))
            return std::nullopt;
        return QByteArray(1, kReference) + v.toString().mid(prefix.size()).toUtf8();
    }
    return std::nullopt;
}

char sortKind(const QByteArray &key)
{
    return key.isEmpty() ? 0 : key[0];
}

// Copies the log into the file on a thread and connection of its own, as a
// server's store does, so a commit never waits for it. A nudge after each
// commit; at most a few a second, since each ends in a sync of the file.
class WalCheckpointer {
public:
    // The lambda takes its own copy of the file name, because the thread goes on after the
    // constructor's argument may be gone.
    explicit WalCheckpointer(const QString &file)
        : m_thread([this, file] { run(file); })
    {
    }
    ~WalCheckpointer()
    {
        {
            // The flag is set under the mutex so that the thread cannot miss it between testing
            // its condition and going to sleep. The join then waits for a checkpoint in progress
            // to end.
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    void nudge()
    {
        {
            const std::lock_guard lock(m_mutex);
            // A flag and not a count: any number of commits during a pause lead to one checkpoint,
            // which covers them all.
            m_pending = true;
        }
        m_wake.notify_one();
    }

private:
    void run(const QString &file)
    {
        std::optional<db::Connection> db;
        try {
            db.emplace(file, db::OpenOptions {.mode = db::OpenMode::readWrite, .cacheSizeKiB = std::nullopt});
        } catch (const std::exception &) {
            return; // the writer's own checkpoints still run
        }
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The condition is tested before sleeping, so a nudge that came before the thread got
            // here is not lost.
            m_wake.wait(lock, [this] { return m_stop || m_pending; });
            if (m_stop)
                return;
            // Cleared before the checkpoint runs. A commit that lands meanwhile sets it again and
            // gets another round; clearing it afterwards would wipe out that nudge.
            m_pending = false;
            // The checkpoint runs without the mutex, so nudge does not wait for the disk. PASSIVE
            // in turn copies what it can without waiting for readers or writers.
            lock.unlock();
            try {
                db->exec("PRAGMA wal_checkpoint(PASSIVE)");
            } catch (const std::exception &) {
                // A checkpoint that did not run leaves the log to the next one.
            }
            lock.lock();
            // The pause that limits the rate to about five checkpoints a second. Its condition
            // looks at m_stop alone, so a nudge does not shorten it but stays pending for the next
            // round, while a shutdown ends it at once.
            m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_stop; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stop = false;
    std::thread m_thread; // last: it starts once the rest is made
};

DocumentStore::DocumentStore(const QString &file, QString resourcePrefix, const Clock &clock)
    : m_db(file)
    , m_prefix(std::move(resourcePrefix))
    , m_clock(clock)
{
    // Documents of a few KiB and their index keys fit a page of this size
    // whole; it only takes on a new file, before the log mode fixes it.
    m_db.exec("PRAGMA page_size=16384");
    m_db.exec("PRAGMA journal_mode=WAL");
    // In WAL mode this syncs the log at checkpoints and not at each commit. A power cut can lose
    // the latest commits but leaves the database consistent.
    m_db.exec("PRAGMA synchronous=NORMAL");
    // The log is copied back in the background; the writer does it only
    // when that falls far behind.
    m_db.exec("PRAGMA wal_autocheckpoint=20000");
    // The primary key of doc_fields is laid out for queries: with parent, collection and field
    // fixed, its rows lie in the order of sort_key and then path, so a range and its order come
    // straight from the index. doc_fields_by_path serves the joins by document and the clearing of
    // a document's keys.
    m_db.exec(R"(
        CREATE TABLE IF NOT EXISTS documents(path TEXT PRIMARY KEY, parent TEXT NOT NULL,
            collection TEXT NOT NULL, fields_json TEXT NOT NULL, create_us INTEGER NOT NULL,
            update_us INTEGER NOT NULL) WITHOUT ROWID;
        CREATE INDEX IF NOT EXISTS documents_by_collection ON documents(parent, collection, path);
        CREATE TABLE IF NOT EXISTS doc_fields(parent TEXT NOT NULL, collection TEXT NOT NULL,
            field TEXT NOT NULL, sort_key BLOB NOT NULL, path TEXT NOT NULL,
            PRIMARY KEY(parent, collection, field, sort_key, path)) WITHOUT ROWID;
        CREATE INDEX IF NOT EXISTS doc_fields_by_path ON doc_fields(path, field);
        CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS earlier_versions(path TEXT PRIMARY KEY, fields_json TEXT NOT NULL)
            WITHOUT ROWID;
    )");
    // Picks up the last time given out before a restart, so that new times stay above the stored
    // ones even if the clock has been set back.
    db::Statement last = m_db.prepare("SELECT value FROM meta WHERE key = 'last_us'");
    if (last.step())
        m_lastUs = last.columnInt64(0);
    // Started last, when the file exists, is in WAL mode and has its tables, since the thread
    // opens a second connection to it.
    m_checkpoints = std::make_unique<WalCheckpointer>(file);
}

// Defined here because destroying the checkpointer needs its full class, which this source holds.
DocumentStore::~DocumentStore() = default;

qint64 DocumentStore::now()
{
    // The clock gives milliseconds while the counter may have run ahead of it, so a plain clock
    // reading could lie before the newest write. This reads the counter without moving it.
    return std::max(m_clock.now().toMSecsSinceEpoch() * 1000, m_lastUs);
}

qint64 DocumentStore::nextTime()
{
    // Each call returns a time above the one before, even within one millisecond or after the
    // clock steps back: with the clock at 5 ms, three calls give 5000, 5001 and 5002. The read set
    // check in commit relies on this, as it knows a changed document by its update time.
    m_lastUs = std::max(m_clock.now().toMSecsSinceEpoch() * 1000, m_lastUs + 1);
    return m_lastUs;
}

// Must run in the same transaction as the writes that took the times, so that the saved counter
// and the stored update times agree.
void DocumentStore::saveLastTime()
{
    m_db.prepare(
            "INSERT INTO meta(key, value) VALUES('last_us', ?1) ON CONFLICT(key) DO UPDATE SET value = ?1")
        .bind(1, m_lastUs)
        .execute();
}

std::optional<StoredDocument> DocumentStore::get(const QString &path)
{
    db::Statement s = m_db.prepare("SELECT fields_json, create_us, update_us FROM documents WHERE path = ?1");
    s.bind(1, path);
    if (!s.step())
        return std::nullopt;
    return StoredDocument {
        path, QJsonDocument::fromJson(s.columnText(0).toUtf8()).object(), s.columnInt64(1), s.columnInt64(2)};
}

QJsonObject DocumentStore::documentJson(const StoredDocument &document) const
{
    QJsonObject json {{QStringLiteral("name"), m_prefix + QLatin1Char('/') + document.path},
        {QStringLiteral("createTime"), timeText(document.createUs)},
        {QStringLiteral("updateTime"), timeText(document.updateUs)}};
    if (!document.fields.isEmpty())
        json.insert(QStringLiteral("fields"), document.fields);
    return json;
}

// Both tables have to be cleared together: a key row left behind would show a later document at
// this path under a value it no longer has. The text kept in earlier_versions stays.
void DocumentStore::remove(const QString &path)
{
    m_db.prepare("DELETE FROM documents WHERE path = ?1").bind(1, path).execute();
    m_db.prepare("DELETE FROM doc_fields WHERE path = ?1").bind(1, path).execute();
}

// Expects to run inside the caller's transaction. The flag must be true whenever a row for the
// path exists, or the plain INSERT fails on the primary key. Old key rows go as well, because a
// changed value has a new sort_key and would not overwrite the old row.
void DocumentStore::store(const StoredDocument &document, bool replaces)
{
    // A new document has nothing to clear: most writes of a push are new.
    if (replaces)
        remove(document.path);
    const PathParts parts = partsOf(document.path);
    m_db.prepare("INSERT INTO documents(path, parent, collection, fields_json, create_us, update_us) "
                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, document.path)
        .bind(2, parts.parent)
        .bind(3, parts.collection)
        .bind(4, QString::fromUtf8(compact(document.fields)))
        .bind(5, document.createUs)
        .bind(6, document.updateUs)
        .execute();
    db::Statement field = m_db.prepare(
        "INSERT INTO doc_fields(parent, collection, field, sort_key, path) VALUES(?1, ?2, ?3, ?4, ?5)");
    // Only top-level fields get keys, which is why runQuery refuses nested paths in orders and
    // filters. A field without a key stays readable in the JSON, but a query that sorts or filters
    // by it does not find the document.
    for (auto it = document.fields.begin(); it != document.fields.end(); ++it) {
        const std::optional<QByteArray> key = sortKey(it.value().toObject(), m_prefix);
        if (!key)
            continue;
        field.reset();
        field.bind(1, parts.parent)
            .bind(2, parts.collection)
            .bind(3, it.key())
            .bind(4, *key)
            .bind(5, document.path);
        field.execute();
    }
}

// Replaces the whole document without preconditions and without keeping the earlier version. The
// creation time carries over from an existing document; a new one gets the same time for both.
void DocumentStore::put(const QString &path, const QJsonObject &fields)
{
    m_db.transaction([&] {
        const std::optional<StoredDocument> current = get(path);
        const qint64 at = nextTime();
        store({path, fields, current ? current->createUs : at, at}, current.has_value());
        saveLastTime();
    });
    // Comes after the transaction, when the log holds something to copy back.
    m_checkpoints->nudge();
}

void DocumentStore::putStamped(const QString &path, QJsonObject fields, const QString &timeField)
{
    m_db.transaction([&] {
        const std::optional<StoredDocument> current = get(path);
        const qint64 at = nextTime();
        // The time is taken first, so the field holds exactly the document's update time. A field
        // of that name in the given fields is replaced.
        fields.insert(timeField, QJsonObject {{QStringLiteral("timestampValue"), timeText(at)}});
        store({path, fields, current ? current->createUs : at, at}, current.has_value());
        saveLastTime();
    });
    m_checkpoints->nudge();
}

std::optional<QJsonObject> DocumentStore::earlierFields(const QString &path)
{
    db::Statement s = m_db.prepare("SELECT fields_json FROM earlier_versions WHERE path = ?1");
    s.bind(1, path);
    if (!s.step())
        return std::nullopt;
    return QJsonDocument::fromJson(s.columnText(0).toUtf8()).object();
}

// Holds one version per path: after writes A, B and C to a record through commit, the table has B.
void DocumentStore::keepEarlier(const StoredDocument &current)
{
    // Only records: a replay of a record is what the control port offers,
    // and every other overwrite stays free.
    if (partsOf(current.path).collection != QLatin1String("records"))
        return;
    m_db.prepare("INSERT INTO earlier_versions(path, fields_json) VALUES(?1, ?2) "
                 "ON CONFLICT(path) DO UPDATE SET fields_json = ?2")
        .bind(1, current.path)
        .bind(2, QString::fromUtf8(compact(current.fields)))
        .execute();
}

// Applies all writes in one transaction, or gives back the first refusal. For each write the order
// is: name, caller's check, precondition, new time, then the change itself. The read set maps a
// path to the update time the caller saw, with 0 for a document that did not exist.
std::variant<QJsonObject, StoreError> DocumentStore::commit(
    const QJsonArray &writes, const WriteCheck &check, const QHash<QString, qint64> &readSet)
{
    // Kept so that a refused commit can put the counter back.
    const qint64 lastBefore = m_lastUs;
    const QString prefix = m_prefix + QLatin1Char('/');
    auto relative = [&prefix](const QJsonValue &name) {
        const QString text = name.toString();
        if (!name.isString() || !text.startsWith(prefix) || text.size() == prefix.size())
            refuse(400, "INVALID_ARGUMENT", QStringLiteral("a document name outside this database"));
        const QString path = text.mid(prefix.size());
        const QStringList segments = path.split(QLatin1Char('/'));
        // Paths alternate collection and document names, so a document's has an even number of
        // segments: "users/u1" passes, "users" does not.
        if (segments.size() % 2 != 0 || std::any_of(segments.begin(), segments.end(), [](const QString &s) {
                return s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..");
            }))
            refuse(400, "INVALID_ARGUMENT", QStringLiteral("a malformed document name"));
        return path;
    };
    try {
        QJsonObject answer = m_db.transaction([&]() -> QJsonObject {
            for (auto it = readSet.begin(); it != readSet.end(); ++it) {
                const std::optional<StoredDocument> now = get(it.key());
                // Compared before any write, so the commit's own changes do not count. If a
                // document was missing when read (0) and has been created since, its time differs
                // from 0 and the commit is aborted.
                if ((now ? now->updateUs : 0) != it.value())
                    refuse(409, "ABORTED", QStringLiteral("a document read in this transaction has changed"));
            }
            QJsonArray results;
            qint64 commitTime = 0;
            for (const QJsonValue &entry : writes) {
                const QJsonObject write = entry.toObject();
                const bool isDelete = write.contains(QLatin1String("delete"));
                if (!isDelete && !write.value(QLatin1String("update")).isObject())
                    refuse(400, "INVALID_ARGUMENT", QStringLiteral("a write with neither update nor delete"));
                const QJsonObject update = write.value(QLatin1String("update")).toObject();
                const QString path = relative(
                    isDelete ? write.value(QLatin1String("delete")) : update.value(QLatin1String("name")));
                // Read afresh for each write, so a second write to the same path sees what the
                // first one stored.
                const std::optional<StoredDocument> current = get(path);
                if (check) {
                    // The check comes before the precondition, so its refusal wins when both would
                    // fail.
                    if (std::optional<StoreError> refused = check(path, isDelete, current, write))
                        throw Failed {*refused};
                }
                const QJsonObject precondition = write.value(QLatin1String("currentDocument")).toObject();
                if (precondition.value(QLatin1String("exists")).isBool()) {
                    const bool mustExist = precondition.value(QLatin1String("exists")).toBool();
                    if (mustExist && !current)
                        refuse(404, "NOT_FOUND", QStringLiteral("no document to update: ") + path);
                    if (!mustExist && current)
                        refuse(409, "ALREADY_EXISTS", QStringLiteral("the document already exists: ") + path);
                }
                // Each write, deletes included, takes its own time, so two writes in one commit
                // have different update times. The commit time is that of the last write.
                const qint64 at = nextTime();
                commitTime = at;
                if (isDelete) {
                    remove(path);
                    // Every write adds exactly one result, an empty one for a delete, so results
                    // line up with the writes by position.
                    results.append(QJsonObject {});
                    continue;
                }
                if (!update.value(QLatin1String("fields")).isUndefined()
                    && !update.value(QLatin1String("fields")).isObject())
                    refuse(400, "INVALID_ARGUMENT", QStringLiteral("fields must be an object"));
                const QJsonObject given = update.value(QLatin1String("fields")).toObject();
                QJsonObject fields = given;
                if (write.contains(QLatin1String("updateMask"))) {
                    // With a mask the stored fields are the base and only the named paths change;
                    // without one the given fields replace them all.
                    fields = current ? current->fields : QJsonObject();
                    for (const QJsonValue &maskPath : write.value(QLatin1String("updateMask"))
                                                          .toObject()
                                                          .value(QLatin1String("fieldPaths"))
                                                          .toArray()) {
                        const std::optional<QStringList> segments = fieldPathSegments(maskPath.toString());
                        if (!segments)
                            refuse(400, "INVALID_ARGUMENT",
                                QStringLiteral("a malformed field path in the mask"));
                        // A path that is in the mask but not in the given fields is removed. With
                        // {a:1, b:2} stored, {a:5} given and a mask of a and b, the result is
                        // {a:5}. A given field outside the mask is ignored.
                        setAt(fields, *segments, valueAt(given, *segments));
                    }
                }
                QJsonArray transformResults;
                for (const QJsonValue &t : write.value(QLatin1String("updateTransforms")).toArray()) {
                    const QJsonObject transform = t.toObject();
                    const std::optional<QStringList> segments
                        = fieldPathSegments(transform.value(QLatin1String("fieldPath")).toString());
                    if (!segments
                        || transform.value(QLatin1String("setToServerValue")).toString()
                            != QLatin1String("REQUEST_TIME"))
                        refuse(400, "INVALID_ARGUMENT",
                            QStringLiteral("only REQUEST_TIME transforms are served"));
                    const QJsonObject stamp {{QStringLiteral("timestampValue"), timeText(at)}};
                    // Transforms run after the mask, so the stamp wins over a value given for the
                    // same field. It equals this write's update time.
                    setAt(fields, *segments, stamp);
                    transformResults.append(stamp);
                }
                if (current)
                    keepEarlier(*current);
                store({path, fields, current ? current->createUs : at, at}, current.has_value());
                QJsonObject result {{QStringLiteral("updateTime"), timeText(at)}};
                if (!transformResults.isEmpty())
                    result.insert(QStringLiteral("transformResults"), transformResults);
                results.append(result);
            }
            // Still inside the transaction, and after the last nextTime. A commit without writes
            // answers with the current time.
            saveLastTime();
            return QJsonObject {{QStringLiteral("writeResults"), results},
                {QStringLiteral("commitTime"), timeText(commitTime ? commitTime : now())}};
        });
        m_checkpoints->nudge();
        return answer;
    } catch (const Failed &failed) {
        // The callback was left before saveLastTime, so the counter in memory goes back to the
        // value it had before the times of this commit were taken.
        m_lastUs = lastBefore;
        return failed.error;
    }
}

// Builds the SQL in parts (driving table, joins, conditions, order, limit), with all values bound,
// and then writes the rows out as one JSON array.
std::variant<QByteArray, StoreError> DocumentStore::runQuery(const QString &parent, const QJsonObject &query)
{
    try {
        const QJsonArray from = query.value(QLatin1String("from")).toArray();
        if (from.size() != 1 || from[0].toObject().value(QLatin1String("allDescendants")).toBool())
            refuse(400, "INVALID_ARGUMENT", QStringLiteral("a query must name exactly one collection"));
        const QString collection = from[0].toObject().value(QLatin1String("collectionId")).toString();
        if (collection.isEmpty() || collection.contains(QLatin1Char('/')))
            refuse(400, "INVALID_ARGUMENT", QStringLiteral("a malformed collection id"));

        // Keys exist for top-level fields alone, so a path of several segments is refused. The
        // name __name__ passes as a single segment too.
        auto topField = [](const QJsonValue &field) {
            const std::optional<QStringList> segments
                = fieldPathSegments(field.toObject().value(QLatin1String("fieldPath")).toString());
            if (!segments || segments->size() != 1)
                refuse(400, "INVALID_ARGUMENT", QStringLiteral("only top-level fields are indexed"));
            return segments->front();
        };
        const QString name = QStringLiteral("__name__");

        // The order: the given fields, then the name.
        struct Order {
            QString field;
            bool descending = false;
        };
        QList<Order> orders;
        for (const QJsonValue &o : query.value(QLatin1String("orderBy")).toArray()) {
            const QString direction = o.toObject().value(QLatin1String("direction")).toString();
            orders.append({topField(o.toObject().value(QLatin1String("field"))),
                direction == QLatin1String("DESCENDING")});
        }
        // The name is the tie-breaker that makes the order total, which cursors need to resume at
        // an exact document. It takes the direction of the last given field: age DESCENDING
        // becomes age DESC, name DESC; with no order given it is ascending.
        if (orders.isEmpty() || orders.back().field != name)
            orders.append({name, !orders.isEmpty() && orders.back().descending});

        QString sql;
        QList<db::Value> binds;
        // Stores a value and returns its numbered placeholder. As the number is tied to the value,
        // neither the place in the SQL text nor the order in which the arguments of one arg() call
        // are evaluated matters.
        auto bind = [&binds](db::Value v) {
            binds.append(std::move(v));
            return QStringLiteral("?%1").arg(binds.size());
        };
        QStringList columns;
        QString joins;
        QString where;
        // Decides the driving table. A first order field starts from its rows in doc_fields,
        // already sorted; an order by name walks documents directly. The joins are inner, so a
        // document without a key for an order field is left out of the result.
        const bool byField = orders.front().field != name;
        if (byField) {
            sql = QStringLiteral("SELECT d.path, d.fields_json, d.create_us, d.update_us FROM doc_fields o0 "
                                 "JOIN documents d ON d.path = o0.path");
            where = QStringLiteral(" WHERE o0.parent = %1 AND o0.collection = %2 AND o0.field = %3")
                        .arg(bind(parent), bind(collection), bind(orders.front().field));
        } else {
            sql = QStringLiteral("SELECT d.path, d.fields_json, d.create_us, d.update_us FROM documents d");
            where = QStringLiteral(" WHERE d.parent = %1 AND d.collection = %2")
                        .arg(bind(parent), bind(collection));
        }
        // Fills columns so that columns[i] is the SQL column for orders[i]; the cursors and the
        // ORDER BY below use the two lists side by side. The first field is already the driving
        // table o0, so only later ones add a join.
        for (qsizetype i = 0; i < orders.size(); ++i) {
            if (orders[i].field == name) {
                // The index's own copy of the path, so the order is the index's.
                columns.append(byField ? QStringLiteral("o0.path") : QStringLiteral("d.path"));
                continue;
            }
            if (i > 0)
                joins += QStringLiteral(" JOIN doc_fields o%1 ON o%1.path = d.path AND o%1.field = %2")
                             .arg(i)
                             .arg(bind(orders[i].field));
            columns.append(QStringLiteral("o%1.sort_key").arg(i));
        }

        // Filters: one field each, compared within its type.
        QJsonArray filters;
        const QJsonObject whereJson = query.value(QLatin1String("where")).toObject();
        if (whereJson.contains(QLatin1String("compositeFilter"))) {
            const QJsonObject composite = whereJson.value(QLatin1String("compositeFilter")).toObject();
            if (composite.value(QLatin1String("op")).toString() != QLatin1String("AND"))
                refuse(400, "INVALID_ARGUMENT", QStringLiteral("only AND of field filters is served"));
            filters = composite.value(QLatin1String("filters")).toArray();
        } else if (!whereJson.isEmpty()) {
            filters.append(whereJson);
        }
        int filterIndex = 0;
        for (const QJsonValue &f : filters) {
            const QJsonObject filter = f.toObject().value(QLatin1String("fieldFilter")).toObject();
            if (filter.isEmpty())
                refuse(400, "INVALID_ARGUMENT", QStringLiteral("only field filters are served"));
            const QString field = topField(filter.value(QLatin1String("field")));
            const QString op = filter.value(QLatin1String("op")).toString();
            // Serves as the list of permitted operators and as their translation: the SQL text
            // takes its operator from here and not from the request.
            static const QHash<QString, QString> ops {{QStringLiteral("EQUAL"), QStringLiteral("=")},
                {QStringLiteral("LESS_THAN"), QStringLiteral("<")},
                {QStringLiteral("LESS_THAN_OR_EQUAL"), QStringLiteral("<=")},
                {QStringLiteral("GREATER_THAN"), QStringLiteral(">")},
                {QStringLiteral("GREATER_THAN_OR_EQUAL"), QStringLiteral(">=")}};
            if (!ops.contains(op))
                refuse(400, "INVALID_ARGUMENT", QStringLiteral("an operator this store does not serve"));
            const std::optional<QByteArray> key
                = sortKey(filter.value(QLatin1String("value")).toObject(), m_prefix);
            if (!key)
                refuse(400, "INVALID_ARGUMENT", QStringLiteral("a filter value that cannot be compared"));
            if (field == name) {
                // The key without its first byte is the relative path, so it compares directly
                // with the path column.
                if (sortKind(*key) != kReference)
                    refuse(400, "INVALID_ARGUMENT", QStringLiteral("__name__ compares with references only"));
                where
                    += QStringLiteral(" AND d.path %1 %2").arg(ops[op], bind(QString::fromUtf8(key->mid(1))));
                continue;
            }
            // Every filter has a join of its own, so two on one field work together: age >= 3 AND
            // age < 5 use w0 and w1.
            const QString alias = QStringLiteral("w%1").arg(filterIndex++);
            // The two extra bounds keep the comparison within the value's type. For age < 5 the
            // key must also lie from byte 3 up to but not including byte 4; without that, nulls
            // and booleans, which sort below numbers, would match as well.
            joins += QStringLiteral(" JOIN doc_fields %1 ON %1.path = d.path AND %1.field = %2")
                         .arg(alias, bind(field));
            where += QStringLiteral(" AND %1.sort_key %2 %3 AND %1.sort_key >= %4 AND %1.sort_key < %5")
                         .arg(alias, ops[op], bind(*key), bind(QByteArray(1, sortKind(*key))),
                             bind(QByteArray(1, char(sortKind(*key) + 1))));
        }

        // Cursors: lexicographic over the order's columns.
        auto cursor = [&](const QJsonObject &at, bool isStart) {
            const QJsonArray values = at.value(QLatin1String("values")).toArray();
            // Fewer values than order columns are allowed and then bound only the leading columns.
            if (values.isEmpty() || values.size() > orders.size())
                refuse(400, "INVALID_ARGUMENT", QStringLiteral("a cursor with more values than the order"));
            const bool before = at.value(QLatin1String("before")).toBool();
            QStringList keys;
            for (qsizetype i = 0; i < values.size(); ++i) {
                const std::optional<QByteArray> key = sortKey(values[i].toObject(), m_prefix);
                if (!key)
                    refuse(400, "INVALID_ARGUMENT", QStringLiteral("a cursor value that cannot be compared"));
                if (orders[i].field == name) {
                    if (sortKind(*key) != kReference)
                        refuse(
                            400, "INVALID_ARGUMENT", QStringLiteral("a __name__ cursor must be a reference"));
                    // Bound as text because the path columns are text, while the other keys are
                    // blobs. SQLite sorts any blob above any text, so mixing them would make the
                    // comparison meaningless.
                    keys.append(bind(QString::fromUtf8(key->mid(1))));
                } else {
                    keys.append(bind(*key));
                }
            }
            // A start that is not "before" begins after the cursor; an end
            // that is "before" stops before it.
            const bool inclusive = isStart ? before : !before;
            QStringList terms;
            // One term for each column: equal on all columns before it and strictly past the
            // cursor on this one. Starting after (5, p) in ascending order gives (c0 > 5) OR (c0 =
            // 5 AND c1 > p). An inclusive bound adds (c0 = 5 AND c1 = p).
            for (qsizetype j = 0; j < keys.size(); ++j) {
                QStringList term;
                for (qsizetype e = 0; e < j; ++e)
                    term.append(QStringLiteral("%1 = %2").arg(columns[e], keys[e]));
                // A start lies upwards in an ascending column and downwards in a descending one;
                // for an end it is the other way round.
                const bool up = isStart != orders[j].descending;
                term.append(QStringLiteral("%1 %2 %3")
                                .arg(columns[j], up ? QStringLiteral(">") : QStringLiteral("<"), keys[j]));
                terms.append(QLatin1Char('(') + term.join(QStringLiteral(" AND ")) + QLatin1Char(')'));
            }
            if (inclusive) {
                QStringList all;
                for (qsizetype e = 0; e < keys.size(); ++e)
                    all.append(QStringLiteral("%1 = %2").arg(columns[e], keys[e]));
                terms.append(QLatin1Char('(') + all.join(QStringLiteral(" AND ")) + QLatin1Char(')'));
            }
            // The bound on the first column alone keeps the query an index range.
            const bool up = isStart != orders[0].descending;
            where += QStringLiteral(" AND %1 %2 %3 AND (%4)")
                         .arg(columns[0], up ? QStringLiteral(">=") : QStringLiteral("<="), keys[0],
                             terms.join(QStringLiteral(" OR ")));
        };
        if (query.value(QLatin1String("startAt")).isObject())
            cursor(query.value(QLatin1String("startAt")).toObject(), true);
        if (query.value(QLatin1String("endAt")).isObject())
            cursor(query.value(QLatin1String("endAt")).toObject(), false);

        QStringList orderTerms;
        for (qsizetype i = 0; i < orders.size(); ++i)
            orderTerms.append(
                columns[i] + (orders[i].descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
        sql += joins + where + QStringLiteral(" ORDER BY ") + orderTerms.join(QStringLiteral(", "));
        const QJsonValue limit = query.value(QLatin1String("limit"));
        if (!limit.isUndefined()) {
            // The limit comes either as a bare number or wrapped as {"value": n}. Anything that is
            // not an integer turns into -1 and is refused, as is a negative number, which SQLite
            // would take as no limit at all. Zero is valid and yields no documents.
            const int n = limit.isObject() ? limit.toObject().value(QLatin1String("value")).toInt(-1)
                                           : limit.toInt(-1);
            if (n < 0)
                refuse(400, "INVALID_ARGUMENT", QStringLiteral("a malformed limit"));
            sql += QStringLiteral(" LIMIT %1").arg(bind(qint64(n)));
        }

        // Held in a variable of its own because the string_view passed to prepare does not own the
        // bytes.
        const QByteArray text = sql.toUtf8();
        db::Statement s = m_db.prepare(std::string_view(text.constData(), size_t(text.size())));
        // SQL parameters count from 1, so binds[0] belongs to ?1.
        for (qsizetype i = 0; i < binds.size(); ++i)
            s.bind(int(i + 1), binds[i]);
        // The stored fields go out as they are kept, without a parse.
        QByteArray readTime;
        // Rendered once, quotes included, so all entries of a reply carry the same read time.
        appendTimeText(readTime, now());
        const QByteArray namePrefix = (m_prefix + QLatin1Char('/')).toUtf8();
        // One buffer, written in order: a page is hundreds of documents.
        QByteArray reply = "[";
        QByteArray fullName;
        while (s.step()) {
            // Views of the current row and not copies, so they are used up before the next step.
            const std::string_view path = s.columnUtf8(0);
            const std::string_view fields = s.columnUtf8(1);
            // Grows to at least double, so a long reply is not copied again for every document.
            // The 512 bytes are room for the name, the times and the JSON around the fields.
            if (reply.capacity() - reply.size() < qsizetype(fields.size() + 512))
                reply.reserve(2 * reply.size() + qsizetype(fields.size()) + 512);
            fullName = namePrefix;
            fullName.append(path.data(), qsizetype(path.size()));
            reply += R"({"document":{"name":)";
            appendJsonText(reply, fullName);
            reply += R"(,"createTime":)";
            appendTimeText(reply, s.columnInt64(2));
            reply += R"(,"updateTime":)";
            appendTimeText(reply, s.columnInt64(3));
            if (fields != "{}") {
                reply += R"(,"fields":)";
                reply.append(fields.data(), qsizetype(fields.size()));
            }
            reply += R"(},"readTime":)";
            reply += readTime;
            // Every entry ends in a comma, and the last one is overwritten with the closing
            // bracket after the loop. That is why an empty result must add an entry too: with only
            // "[" in the buffer, the bracket itself would be overwritten.
            reply += "},";
        }
        if (reply.size() == 1)
            reply += R"({"readTime":)" + readTime + "},";
        reply.back() = ']';
        return reply;
    } catch (const Failed &failed) {
        return failed.error;
    }
}

} // namespace tl::standin
