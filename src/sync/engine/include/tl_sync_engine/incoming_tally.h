#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <map>

namespace tl::db {
class AppDatabase;
}

namespace tl::sync {

// What the pulls have seen of incoming day values, kept in "dates.tally":
// per time of day (seconds after 00:00 UTC) the distinct keys that
// witnessed it, as hashes, and the count of counted values that were not on
// a quarter hour. From it the normaliser learns this user's local midnights.
// On the database's thread; a failed settings write propagates.
class IncomingTally {
public:
    static constexpr qsizetype maxHashesPerTime = 4096;

    // An unreadable setting keeps what was read before the fault.
    [[nodiscard]] static IncomingTally load(db::AppDatabase &db);
    // Deletes the setting when there is nothing to keep.
    void save(db::AppDatabase &db) const;

    // Whether the key's hash was new; false, adding nothing, once the time
    // holds the most hashes it keeps.
    bool witness(std::int64_t timeOfDaySeconds, const QString &key);
    void unwitness(std::int64_t timeOfDaySeconds, const QString &key);
    void removeTime(std::int64_t timeOfDaySeconds) { m_times.erase(timeOfDaySeconds); }

    [[nodiscard]] std::int64_t offQuarterCount() const noexcept { return m_offQuarter; }
    void setOffQuarterCount(std::int64_t count) noexcept { m_offQuarter = count < 0 ? 0 : count; }
    [[nodiscard]] const std::map<std::int64_t, QSet<QString>> &witnesses() const noexcept { return m_times; }

    // FNV-1a 32 over the UTF-16 code units, 8 lower-case hex digits: the same
    // on every device and every run.
    [[nodiscard]] static QString hashOf(const QString &key);

private:
    std::int64_t m_offQuarter = 0;
    std::map<std::int64_t, QSet<QString>> m_times;
};

} // namespace tl::sync
