#pragma once

#include "tl_core/time/calendar_day.h"
#include "tl_sync_engine/incoming_tally.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace tl::db {
class AppDatabase;
class ReadingsStore;
} // namespace tl::db
namespace tl::json {
class Object;
}

namespace tl::sync {

// The calendar-day columns of a syncable table; empty for other tables.
[[nodiscard]] const QStringList &dayColumnsOf(const QString &table);

// Puts back, in an outgoing row, each day value that was normalised on
// arrival and not changed since, so other devices see no change nobody
// made; a reading whose day was changed here is dropped.
void sendDaysAsTheyArrived(db::AppDatabase &db, const QString &table, const QString &uid, QJsonObject &row);

// How far an incoming row's days may teach the normaliser.
enum class DaySource {
    counted, // every table but transactions; transactions typed or from Plaid
    bankFile, // transactions from a bank file
    alwaysShown, // transactions of an account on the live bank feed
};

// One day value as normalise() rewrote it.
struct DayEntry {
    QString column;
    StoredDayKind kind = StoredDayKind::canonical;
    bool provisional = false;
    std::int64_t rawSeconds = 0; // as it arrived
    std::int64_t seconds = 0; // as written
    friend bool operator==(const DayEntry &, const DayEntry &) = default;
};

// The normaliser of one pull: rewrites the day values of incoming rows into
// the 10:00 UTC form of the day that was meant, learns this user's local
// midnights from the times of day it sees, and settles the provisional days
// once a time of day is trusted. Made by load() at the start of the pull and
// ended by finish() inside its transaction. On the database's thread.
class IncomingDays {
public:
    static constexpr std::int64_t minSeconds = -62135596800; // 0001-01-01T00:00:00Z
    static constexpr std::int64_t maxSeconds = 253402300799; // 9999-12-31T23:59:59Z

    [[nodiscard]] static IncomingDays load(db::AppDatabase &db, const LocalZone &zone = thisComputer());
    IncomingDays(IncomingDays &&) noexcept;
    IncomingDays &operator=(IncomingDays &&) noexcept;
    ~IncomingDays();

    [[nodiscard]] DaySource sourceOfTransaction(const json::Object &row) const;
    // Rewrites the day columns of the row in place, before it is written.
    [[nodiscard]] QList<DayEntry> normalise(const QString &table, json::Object &row, DaySource source);
    // After the row was written; changed columns are those whose written
    // value differs from the local row's (all of them for a new row).
    void wrote(const QString &table, const QString &uid, const QList<DayEntry> &entries,
        const QSet<QString> &changedColumns, DaySource source);
    void finish(db::AppDatabase &db);

    // The classification's day and whether it is only provisional.
    [[nodiscard]] std::pair<StoredDay, bool> classify(std::int64_t seconds) const;
    [[nodiscard]] StoredDay dayOf(std::int64_t seconds) const { return classify(seconds).first; }
    [[nodiscard]] ElevenDecision eleven() const noexcept { return m_eleven; }
    [[nodiscard]] const QSet<std::int64_t> &trustedTimes() const noexcept { return m_trusted; }
    [[nodiscard]] const IncomingTally &tally() const noexcept { return m_tally; }

    // The counters of the dates report.
    [[nodiscard]] static std::int64_t incomingNowKept(db::AppDatabase &db);
    [[nodiscard]] static std::int64_t incomingDatesNotTold(db::AppDatabase &db);
    static void addIncomingNowKept(db::AppDatabase &db, std::int64_t k);
    static void addIncomingDatesNotTold(db::AppDatabase &db, std::int64_t k);
    static void subtractIncomingNowKept(db::AppDatabase &db, std::int64_t k);

private:
    struct Pending {
        QString column;
        bool counted = false;
        bool isNew = false;
        std::int64_t provisionalSeconds = 0;
        std::int64_t rawSeconds = 0;
        QString table;
        QString uid;
    };
    struct TripCandidate {
        QString column;
        bool counted = false;
        bool nowKept = false;
        std::int64_t rawSeconds = 0;
        std::int64_t writtenSeconds = 0;
    };
    struct Settling {
        std::int64_t notTold = 0;
        std::int64_t settledCounted = 0;
    };

    IncomingDays(const LocalZone &zone, ElevenDecision decided, QSet<std::int64_t> trusted);
    void settleTripPostedTransactions(db::AppDatabase &db);
    void settle(db::AppDatabase &db, const IncomingDays &by, const QString &table, const QString &uid,
        const QString &column, std::int64_t raw, std::int64_t written, bool counted, Settling &settling);
    void finishInOrder(db::AppDatabase &db);

    const LocalZone *m_zone;
    ElevenDecision m_decided = ElevenDecision::undecided;
    ElevenDecision m_eleven = ElevenDecision::undecided;
    QSet<std::int64_t> m_trusted;
    QSet<std::int64_t> m_feedAccounts;
    std::unique_ptr<db::ReadingsStore> m_readings;
    IncomingTally m_tally;
    QHash<QString, Pending> m_pending;
    std::int64_t m_nowKept = 0;
    QHash<QString, QList<TripCandidate>> m_tripCandidates;
};

} // namespace tl::sync
