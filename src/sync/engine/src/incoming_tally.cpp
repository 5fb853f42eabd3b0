/*
 * Collects evidence about times of day: for each time a capped set of hashed column keys, plus a
 * count of values off the quarter hour. The state is loaded from one JSON setting, changed in
 * memory and written back by save(), so changes are lost unless save() is called.
 */
#include "tl_sync_engine/incoming_tally.h"

#include "tl_store/app_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace tl::sync {

namespace {
const QString kTally = QStringLiteral("dates.tally");
}

// A 32-bit FNV-1a over UTF-16 units, relying on unsigned wraparound. Hashes are stored, so
// changing this would make saved witnesses unrecognisable. Padding keeps eight digits: 0x1a2b
// becomes 00001a2b.
QString IncomingTally::hashOf(const QString &key)
{
    std::uint32_t hash = 2166136261u;
    for (const QChar unit : key) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

IncomingTally IncomingTally::load(db::AppDatabase &db)
{
    IncomingTally tally;
    const std::optional<QString> text = db.getSetting(kTally);
    if (!text)
        return tally;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isObject())
        return tally;
    const QJsonObject object = document.object();
    const QJsonValue n = object.value(QStringLiteral("n"));
    // Accepts whole, non-negative numbers: 12 is taken, while 12.5 and -1 leave the initial count.
    if (n.isDouble() && n.toDouble() >= 0 && n.toDouble() == static_cast<double>(n.toInteger()))
        tally.m_offQuarter = n.toInteger();
    const QJsonObject times = object.value(QStringLiteral("t")).toObject();
    for (auto it = times.begin(); it != times.end(); ++it) {
        bool ok = false;
        const qint64 time = it.key().toLongLong(&ok);
        // A damaged entry is skipped by itself and the remaining times still load.
        if (!ok || !it.value().isArray())
            continue;
        QSet<QString> hashes;
        for (const QJsonValue &hash : it.value().toArray()) {
            if (hash.isString())
                hashes.insert(hash.toString());
        }
        tally.m_times[time] = std::move(hashes);
    }
    return tally;
}

void IncomingTally::save(db::AppDatabase &db) const
{
    // An empty tally removes the setting instead of storing an empty object.
    if (m_offQuarter == 0 && m_times.empty()) {
        db.clearSetting(kTally);
        return;
    }
    QJsonObject times;
    for (const auto &[time, hashes] : m_times) {
        // A QSet has no fixed order; sorting gives equal tallies the same text.
        QStringList sorted(hashes.cbegin(), hashes.cend());
        sorted.sort();
        times.insert(QString::number(time), QJsonArray::fromStringList(sorted));
    }
    const QJsonObject object {
        {QStringLiteral("n"), static_cast<qint64>(m_offQuarter)}, {QStringLiteral("t"), times}};
    db.setSetting(kTally, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// Returns true only for a newly added hash. Once the set is full, further keys are refused, which
// bounds the setting's size.
bool IncomingTally::witness(std::int64_t timeOfDaySeconds, const QString &key)
{
    QSet<QString> &hashes = m_times[timeOfDaySeconds];
    const QString hash = hashOf(key);
    if (hashes.contains(hash))
        return false;
    if (hashes.size() >= maxHashesPerTime)
        return false;
    hashes.insert(hash);
    return true;
}

void IncomingTally::unwitness(std::int64_t timeOfDaySeconds, const QString &key)
{
    const auto found = m_times.find(timeOfDaySeconds);
    if (found == m_times.end())
        return;
    found->second.remove(hashOf(key));
    // Dropping the empty set lets save() see an empty tally.
    if (found->second.isEmpty())
        m_times.erase(found);
}

} // namespace tl::sync
