#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// One remembered day value: the seconds as they arrived (or stood before a
// correction), the seconds written, and flags.
struct Reading {
    static constexpr std::int64_t provisional = 1;
    static constexpr std::int64_t addedToNowKept = 2;

    std::int64_t raw = 0;
    std::int64_t written = 0;
    std::int64_t flags = 0;

    // [raw, written, flags]
    [[nodiscard]] QJsonArray toJson() const;
    // None unless an array of at least three elements whose first three are
    // integers.
    [[nodiscard]] static std::optional<Reading> fromJson(const QJsonValue &value);
    friend bool operator==(const Reading &, const Reading &) = default;
};

struct StoredReading {
    QString column;
    Reading reading;
    QString table;
    QString uid;
    friend bool operator==(const StoredReading &, const StoredReading &) = default;
};

// The readings of one document, addressed by (table, uid, column) and kept
// in the settings table: bucket "dates.readings.xx" holds a JSON object from
// key to reading, "dates.readingsCount" the number stored. An instance
// caches what it loaded and its unwritten changes for its own lifetime (one
// pull, one push conversion, one open-time correction); nothing reaches the
// settings until flush(), so an owner flushes before it drops the store.
// On the database's thread; a failed settings write propagates.
class ReadingsStore {
public:
    static constexpr std::int64_t capacity = 200000;

    explicit ReadingsStore(AppDatabase &db)
        : m_db(db)
    {
    }

    [[nodiscard]] std::optional<Reading> get(const QString &table, const QString &uid, const QString &column);
    // False, storing nothing, when a new key would pass the capacity; a key
    // already stored is always replaced.
    bool put(const QString &table, const QString &uid, const QString &column, const Reading &reading);
    void remove(const QString &table, const QString &uid, const QString &column);
    // Writes every changed bucket (an empty one is deleted) and the count.
    void flush();
    // After a flush: the provisional readings whose raw time of day is one
    // of the times.
    [[nodiscard]] QList<StoredReading> provisionalOfTimes(const QSet<std::int64_t> &times);

    // table + "|" + uid + "|" + column
    [[nodiscard]] static QString keyOf(const QString &table, const QString &uid, const QString &column);
    // Two lower-case hex digits: the uid's first two when they are hex
    // (case aside), else a hash of the uid's UTF-16 code units.
    [[nodiscard]] static QString bucketOf(const QString &uid);

private:
    QJsonObject &bucket(const QString &name);
    std::int64_t storedCount();

    AppDatabase &m_db;
    QHash<QString, QJsonObject> m_buckets;
    QSet<QString> m_changed;
    std::optional<std::int64_t> m_storedCount;
    std::int64_t m_change = 0;
};

} // namespace tl::db
