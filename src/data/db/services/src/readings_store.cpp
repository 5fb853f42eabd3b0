/*
 * Stores triples of integers, one for each table, uid and column, as JSON objects spread over
 * several settings by uid. A bucket is loaded on first use and then edited in memory; put and
 * remove note its name and the shift in the total, and flush writes both out. Callers must flush
 * after their edits, since put and remove do not write to the database. The search by time of day
 * flushes first, because it finds buckets through their stored keys.
 */
#include "tl_data_services/readings_store.h"

#include "tl_store/store_access.h"

#include <QJsonDocument>

#include <algorithm>

namespace tl::db {

namespace {

const QString kBucketPrefix = QStringLiteral("dates.readings.");
const QString kCount = QStringLiteral("dates.readingsCount");

std::optional<std::int64_t> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger answers its default for a fraction or a value outside 64
    // bits; two defaults tell those apart from a real integer.
    const qint64 low = value.toInteger(0);
    if (low != value.toInteger(1))
        return std::nullopt;
    return low;
}

// Accepts lower case only, so bucketOf lowers the uid before asking.
bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

std::int64_t readingTimeOfDay(std::int64_t seconds)
{
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again: -1 becomes 86399.
    return ((seconds % 86400) + 86400) % 86400;
}

// An unreadable setting is an empty bucket; members with a key that is not
// text cannot occur in JSON, so only the readings are checked.
QJsonObject loadBucket(const std::optional<QString> &text)
{
    QJsonObject out;
    if (!text)
        return out;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return out;
    const QJsonObject stored = doc.object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // Unreadable entries are dropped and the others cut to three elements, in memory only; the
        // stored text stays as it is until the bucket is next flushed.
        if (const std::optional<Reading> reading = Reading::fromJson(it.value()))
            out.insert(it.key(), reading->toJson());
    }
    return out;
}

} // namespace

QJsonArray Reading::toJson() const
{
    return QJsonArray {qint64(raw), qint64(written), qint64(flags)};
}

std::optional<Reading> Reading::fromJson(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray a = value.toArray();
    if (a.size() < 3)
        return std::nullopt;
    const std::optional<std::int64_t> raw = exactInteger(a.at(0));
    const std::optional<std::int64_t> written = exactInteger(a.at(1));
    const std::optional<std::int64_t> flags = exactInteger(a.at(2));
    if (!raw || !written || !flags)
        return std::nullopt;
    return Reading {*raw, *written, *flags};
}

// The search by time of day splits the key at the bars and skips those without exactly three
// parts.
QString ReadingsStore::keyOf(const QString &table, const QString &uid, const QString &column)
{
    return table + QLatin1Char('|') + uid + QLatin1Char('|') + column;
}

// The result is two lower-case hex digits and must stay stable, or stored readings would no longer
// be found. A uid starting "A7" goes to "a7"; for "zz" the sum runs 122, then 122 * 31 + 122 =
// 3904, which modulo 256 is 64, so "40".
QString ReadingsStore::bucketOf(const QString &uid)
{
    const QString lower = uid.toLower();
    if (lower.size() >= 2 && isHexDigit(lower[0]) && isHexDigit(lower[1]))
        return lower.left(2);
    unsigned h = 0;
    for (const QChar u : uid)
        h = (h * 31 + u.unicode()) % 256;
    return QStringLiteral("%1").arg(h, 2, 16, QLatin1Char('0'));
}

QJsonObject &ReadingsStore::bucket(const QString &name)
{
    auto it = m_buckets.find(name);
    if (it == m_buckets.end())
        it = m_buckets.insert(name, loadBucket(m_db.getSetting(kBucketPrefix + name)));
    return *it;
}

std::int64_t ReadingsStore::storedCount()
{
    // A count that is missing, not a number or negative is taken as 0.
    if (!m_storedCount)
        m_storedCount = std::max<std::int64_t>(0, detail::parseInteger(m_db.getSetting(kCount)).value_or(0));
    return *m_storedCount;
}

std::optional<Reading> ReadingsStore::get(const QString &table, const QString &uid, const QString &column)
{
    const QJsonObject &b = bucket(bucketOf(uid));
    const auto it = b.constFind(keyOf(table, uid, column));
    if (it == b.constEnd())
        return std::nullopt;
    return Reading::fromJson(it.value());
}

bool ReadingsStore::put(
    const QString &table, const QString &uid, const QString &column, const Reading &reading)
{
    const QString name = bucketOf(uid);
    QJsonObject &b = bucket(name);
    const QString key = keyOf(table, uid, column);
    const bool isNew = !b.contains(key);
    // The limit includes changes not yet flushed. Replacing an existing reading is allowed even
    // when the store is full.
    if (isNew && storedCount() + m_change >= capacity)
        return false;
    b.insert(key, reading.toJson());
    if (isNew)
        ++m_change;
    m_changed.insert(name);
    return true;
}

void ReadingsStore::remove(const QString &table, const QString &uid, const QString &column)
{
    const QString name = bucketOf(uid);
    QJsonObject &b = bucket(name);
    const QString key = keyOf(table, uid, column);
    if (!b.contains(key))
        return;
    b.remove(key);
    --m_change;
    m_changed.insert(name);
}

void ReadingsStore::flush()
{
    for (const QString &name : std::as_const(m_changed)) {
        const QJsonObject &b = m_buckets[name];
        // An emptied bucket loses its setting instead of leaving an empty object behind.
        if (b.isEmpty())
            m_db.clearSetting(kBucketPrefix + name);
        else
            m_db.setSetting(
                kBucketPrefix + name, QString::fromUtf8(QJsonDocument(b).toJson(QJsonDocument::Compact)));
    }
    m_changed.clear();
    if (m_change != 0) {
        const std::int64_t count = std::max<std::int64_t>(0, storedCount() + m_change);
        m_db.setSetting(kCount, QString::number(count));
        // The cached count takes in the change and the change goes back to 0 together; otherwise
        // the next put would count it twice.
        m_storedCount = count;
        m_change = 0;
    }
}

QList<StoredReading> ReadingsStore::provisionalOfTimes(const QSet<std::int64_t> &times)
{
    flush();
    QStringList names;
    {
        Statement st = detail::prepare(
            m_db, QStringLiteral("SELECT key, value FROM settings WHERE key LIKE ?"), {kBucketPrefix + u'%'});
        while (st.step()) {
            const QString key = st.columnText(0);
            // LIKE matches a suffix of any length, so the size check keeps just the keys that end
            // in a two-character bucket name.
            if (key.size() == kBucketPrefix.size() + 2)
                names.append(key.mid(kBucketPrefix.size()));
        }
    }
    QList<StoredReading> out;
    for (const QString &name : std::as_const(names)) {
        const QJsonObject &b = bucket(name);
        for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
            const std::optional<Reading> reading = Reading::fromJson(it.value());
            // Keeps readings that have the provisional flag and whose raw value, reduced to
            // seconds within a day, is among the times asked for.
            if (!reading || !(reading->flags & Reading::provisional)
                || !times.contains(readingTimeOfDay(reading->raw)))
                continue;
            const QStringList parts = it.key().split(QLatin1Char('|'));
            if (parts.size() != 3)
                continue;
            out.append({parts[2], *reading, parts[0], parts[1]});
        }
    }
    return out;
}

} // namespace tl::db
