#pragma once

#include "tl_core/time/calendar_day.h"
#include "tl_store/app_database.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

// The record of what the corrections did, in "dates.correction".
struct DatesCorrectionMarker {
    ElevenDecision eleven = ElevenDecision::undecided;
    std::int64_t rows = 0;
    std::int64_t notTold = 0;
    std::int64_t shownChanged = 0;
    std::int64_t dropped = 0;
    std::int64_t runs = 0;
    QString at = {};
    bool zone = false;
    QList<std::int64_t> trusted = {};
    std::int64_t nowKept = 0;

    // None for absent, empty or unreadable text.
    [[nodiscard]] static std::optional<DatesCorrectionMarker> parse(const std::optional<QString> &text);
    [[nodiscard]] QString toJson() const;
    friend bool operator==(const DatesCorrectionMarker &, const DatesCorrectionMarker &) = default;
};

// Rewrites the day values of a document that are not in the 10:00 UTC form
// into it, once a backup was taken, in one transaction: the values that
// older versions stored as local midnights or as moments. The duplicates the
// rewrite makes among prices and budget months go to the trash under an
// edit stamp, so other devices drop them too. In a document that has met
// sync, the values it rewrote on a guess are remembered in the document's
// readings store (before and after), for the sync engine. On the database's
// thread.
class DatesCorrection {
public:
    explicit DatesCorrection(AppDatabase &db, const LocalZone &zone)
        : m_db(db)
        , m_zone(zone)
    {
    }

    DatesCorrectionResult run();
    // "count: ..." after a failed run; empty after a run that corrected.
    [[nodiscard]] const QString &failure() const noexcept { return m_failure; }

    // max(5, ceil(8 n / 86400)).
    [[nodiscard]] static int corroborationThreshold(std::int64_t n);
    [[nodiscard]] static QSet<std::int64_t> parseTrustedTimes(const std::optional<QString> &text);
    [[nodiscard]] static bool documentNeverConnectedToSync(AppDatabase &db);
    [[nodiscard]] static QSet<std::int64_t> simpleFinAccountIds(AppDatabase &db);

private:
    struct Found;
    QList<Found> tenOClockToSettle(bool stopAtFirst);
    void correctInTransaction();
    int dedupePrices(const QHash<std::int64_t, std::int64_t> &oldSecondsById);
    int dedupeBudgetMonths();
    void recordReadings(const QList<Found> &values);
    void writeOpenedKey();

    AppDatabase &m_db;
    const LocalZone &m_zone;
    QString m_failure;
};

// The store's open-time step: the correction over the database, with its
// backup step, in this computer's zone.
[[nodiscard]] DatesCorrectionOutcome correctDatesOf(AppDatabase &db);

} // namespace tl::db
