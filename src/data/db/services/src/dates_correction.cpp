/*
 * Finds stored day values whose time of day is not ten o'clock, works out which calendar day each
 * one meant and writes that day's stored form back. run checks whether there is work, insists on a
 * backup and calls correctInTransaction, which gathers the values, learns from them which times
 * were deliberate, updates the rows and drops those that became duplicates. Two settings steer
 * later runs: the marker carries decisions and running totals, and the opened key ends the one
 * chance to settle ten o'clock values by this computer's zone.
 */
#include "tl_data_services/dates_correction.h"

#include "tl_core/swallowed.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/readings_store.h"
#include "tl_schema/syncable_tables.h"
#include "tl_store/currency_store.h"
#include "tl_store/store_access.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace tl::db {

Q_LOGGING_CATEGORY(lcDatesCorrection, "DatesCorrection")

namespace {

// Seconds into the day. Eleven o'clock UTC is midnight of the same day 11 hours west of UTC, but
// of the next day 13 hours east, which is why eleven needs a decision between west and east.
constexpr std::int64_t kTen = 36000;
constexpr std::int64_t kEleven = 39600;
constexpr std::int64_t kNoon = 43200;

struct DayColumn {
    const char *table;
    const char *column;
};

// Both the check in run and the correction walk this list, so a column left out of it is not
// corrected. correctInTransaction skips the transactions entry and reads that table with its own
// query.
constexpr DayColumn kColumns[] = {{"transactions", "date"}, {"transaction_attachments", "capture_date"},
    {"scheduled_transactions", "anchor_date"}, {"scheduled_transactions", "next_date"},
    {"scheduled_transactions", "end_date"}, {"scheduled_transactions", "last_posted_date"},
    {"reconciliations", "date"}, {"exchange_rates", "date"}, {"investment_prices", "date"},
    {"investment_transactions", "date"}, {"budget_limit_history", "month"}, {"goals", "target_date"},
    {"balance_checkpoints", "as_of_date"}, {"mileage_rates", "effective_from"}};

// Text, nulls and out-of-range numbers match neither = nor !=, so they stay untouched. SQLite's %
// keeps the sign of the dividend, hence the second remainder: -1 stays -1, then becomes 86399. The
// space in "% 86400" must stay, or arg would read %86 as a place marker.
QString valueCondition(const QString &column, const QString &comparison)
{
    return QStringLiteral(
        "typeof(%1) = 'integer' AND %1 BETWEEN -62135596800 AND 253402300799 AND ((%1 % 86400) "
        "+ 86400) % 86400 %2 ?1")
        .arg(column, comparison);
}

// The same arithmetic as in valueCondition, so SQL and C++ agree on the time of a value before
// 1970: -50400 gives 36000.
std::int64_t timeOfDay(std::int64_t s)
{
    return ((s % 86400) + 86400) % 86400;
}

const QString kMarker = QStringLiteral("dates.correction");
const QString kOpened = QStringLiteral("dates.opened");

ElevenDecision elevenByName(const QString &name)
{
    if (name == QLatin1String("east"))
        return ElevenDecision::east;
    if (name == QLatin1String("west"))
        return ElevenDecision::west;
    return ElevenDecision::undecided;
}

// A JSON number as the whole number it truncates to. The times and counts
// kept here lie within the stored seconds' range; none for one beyond, which
// may be beyond any 64-bit integer too.
std::optional<std::int64_t> truncatedWithinStoredRange(const QJsonValue &v)
{
    // The comparison is negated so that a NaN is refused too. It must come before the cast,
    // because converting a double outside the 64-bit range is undefined. 2.9 becomes 2 and -2.9
    // becomes -2.
    if (!v.isDouble() || !(std::abs(v.toDouble()) <= double(kMaxStoredSecondsMagnitude)))
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(v.toDouble()));
}

QString isoNow(const QDateTime &now)
{
    return now.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

// A counted value helps to find the deliberate times of day. A bankFile one is read by the same
// rules but left out of that tally, and an alwaysShown one skips the rules and takes the day this
// zone shows for it.
enum class DaySource { counted, alwaysShown, bankFile };

// One column value of one row. seconds keeps the value as it was read, which the price duplicates
// and the readings still need after the row is overwritten.
struct DatesCorrection::Found {
    QString table;
    QString column;
    std::int64_t id = 0;
    std::int64_t seconds = 0;
    DaySource source = DaySource::counted;
    std::int64_t newSeconds = 0;
    bool remember = false;
};

// A number that is out of range or no number at all voids the whole marker, while a missing one
// keeps its default. A bad entry in trusted is merely skipped. Absent and unreadable text both
// give none, so the caller has to tell them apart.
std::optional<DatesCorrectionMarker> DatesCorrectionMarker::parse(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    DatesCorrectionMarker m;
    m.eleven = elevenByName(o.value(QStringLiteral("eleven")).toString());
    const auto number = [&](const char *key, std::int64_t &out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        const std::optional<std::int64_t> n = truncatedWithinStoredRange(v);
        if (!n)
            return false;
        out = *n;
        return true;
    };
    if (!number("rows", m.rows) || !number("notTold", m.notTold) || !number("shownChanged", m.shownChanged)
        || !number("dropped", m.dropped) || !number("runs", m.runs) || !number("nowKept", m.nowKept))
        return std::nullopt;
    m.at = o.value(QStringLiteral("at")).toString();
    m.zone = o.value(QStringLiteral("zone")).isBool() && o.value(QStringLiteral("zone")).toBool();
    for (const QJsonValue &v : o.value(QStringLiteral("trusted")).toArray()) {
        if (const std::optional<std::int64_t> t = truncatedWithinStoredRange(v))
            m.trusted.append(*t);
    }
    return m;
}

QString DatesCorrectionMarker::toJson() const
{
    QJsonArray trustedList;
    for (std::int64_t t : trusted)
        trustedList.append(static_cast<double>(t));
    // Keys in a fixed order, so the text is the same on every device.
    const QStringList parts {QStringLiteral("\"v\":1"),
        QStringLiteral("\"eleven\":\"%1\"").arg(tl::toString(eleven)),
        QStringLiteral("\"rows\":%1").arg(rows), QStringLiteral("\"notTold\":%1").arg(notTold),
        QStringLiteral("\"shownChanged\":%1").arg(shownChanged),
        QStringLiteral("\"dropped\":%1").arg(dropped), QStringLiteral("\"runs\":%1").arg(runs),
        QStringLiteral("\"at\":\"%1\"").arg(at),
        QStringLiteral("\"zone\":%1").arg(zone ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("\"trusted\":")
            + QString::fromUtf8(QJsonDocument(trustedList).toJson(QJsonDocument::Compact)),
        QStringLiteral("\"nowKept\":%1").arg(nowKept)};
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// How many values must share a quarter-hour time before it counts as deliberate, given n values
// off the quarter hours. Clock times spread evenly would hit one given second about n / 86400
// times; eight times that is asked, and at least 5. Up to n = 54000 the answer is 5, at 108000 it
// is 10.
int DatesCorrection::corroborationThreshold(std::int64_t n)
{
    return std::max(5, static_cast<int>(std::ceil(8.0 * static_cast<double>(n) / 86400.0)));
}

QSet<std::int64_t> DatesCorrection::parseTrustedTimes(const std::optional<QString> &text)
{
    QSet<std::int64_t> out;
    if (!text || text->isEmpty())
        return out;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray())
        return out;
    // A time beyond the stored days matches no stored value.
    for (const QJsonValue &v : doc.array()) {
        if (const std::optional<std::int64_t> t = truncatedWithinStoredRange(v))
            out.insert(*t);
    }
    return out;
}

// True only when no setting under "sync.", no row in sync_pending_apply and no row in
// pending_changes exists. The slash follows the dot in ASCII, so the key range covers exactly the
// keys that begin with "sync.".
bool DatesCorrection::documentNeverConnectedToSync(AppDatabase &db)
{
    if (detail::selectInt(
            db, QStringLiteral("SELECT 1 FROM settings WHERE key >= 'sync.' AND key < 'sync/' LIMIT 1")))
        return false;
    if (detail::selectInt(db, QStringLiteral("SELECT 1 FROM sync_pending_apply LIMIT 1")))
        return false;
    return !detail::selectInt(db, QStringLiteral("SELECT 1 FROM pending_changes LIMIT 1"));
}

// The account ids are the values of the stored map, not its keys; fractions and non-numbers are
// skipped. A failed read gives an empty set instead of stopping the correction, and the bank rows
// of those accounts then count as bankFile.
QSet<std::int64_t> DatesCorrection::simpleFinAccountIds(AppDatabase &db)
{
    QSet<std::int64_t> out;
    try {
        const std::optional<QString> text = db.getSetting(QStringLiteral("bankfeed.simplefin.accountMap"));
        if (!text || text->isEmpty())
            return out;
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
        if (!doc.isObject())
            return out;
        for (const QJsonValue &v : doc.object()) {
            const double d = v.toDouble(0.5);
            if (v.isDouble() && d == std::trunc(d))
                out.insert(static_cast<std::int64_t>(d));
        }
    } catch (...) {
        return {};
    }
    return out;
}

// Ten o'clock values otherwise pass as correct. These are the ones whose day hangs on this
// computer's zone, as ten o'clock UTC is midnight both 10 hours west and, for the next day, 14
// hours east. run needs only the first, to learn whether there is any; the correction needs them
// all.
QList<DatesCorrection::Found> DatesCorrection::tenOClockToSettle(bool stopAtFirst)
{
    QList<Found> out;
    for (const DayColumn &c : kColumns) {
        const QString column = QLatin1String(c.column);
        Statement st = detail::prepare(m_db,
            QStringLiteral("SELECT id, %1 AS v FROM %2 WHERE ").arg(column, QLatin1String(c.table))
                + valueCondition(column, QStringLiteral("=")),
            {kTen});
        while (st.step()) {
            const std::int64_t s = st.columnInt64(1);
            const StoredDay day = meantDayOfStored(
                s, {.useThisComputersZone = true, .settleTenOClockByThisComputer = true}, m_zone);
            if (day.kind != StoredDayKind::tiedByThisComputer)
                continue;
            out.append({QLatin1String(c.table), column, st.columnInt64(0), s, DaySource::counted, 0, false});
            if (stopAtFirst)
                return out;
        }
    }
    return out;
}

void DatesCorrection::writeOpenedKey()
{
    m_db.setSetting(kOpened, QStringLiteral("1"));
}

// The count comes first, so an open with nothing to correct makes no backup, and no row is
// corrected unless the backup succeeds. The returns for a closed database leave the opened key
// unwritten, so the next run can still count as the first open.
DatesCorrectionResult DatesCorrection::run()
{
    if (m_db.isClosed())
        return DatesCorrectionResult::closed;
    QString stage = QStringLiteral("count");
    bool firstOpen = false;
    try {
        firstOpen = !m_db.getSetting(kOpened);
        // This computer's zone may settle ten o'clock values only on the first open of a document
        // with no marker and no trace of syncing. Devices in different zones could otherwise
        // settle one value to different days.
        const bool mayUseZone = firstOpen && !m_db.getSetting(kMarker) && documentNeverConnectedToSync(m_db);
        bool others = false;
        for (const DayColumn &c : kColumns) {
            const QString column = QLatin1String(c.column);
            // Run at each open, one per column: kept out of the statement cache.
            Statement count = m_db.connection().prepareOnce(
                (QStringLiteral("SELECT COUNT(*) AS n FROM %1 WHERE ").arg(QLatin1String(c.table))
                    + valueCondition(column, QStringLiteral("!=")))
                    .toStdString());
            count.bind(1, kTen);
            if (count.step() && count.columnInt64(0) > 0)
                others = true;
        }
        const bool toSettle = mayUseZone && !tenOClockToSettle(true).isEmpty();
        if (!others && !toSettle) {
            if (firstOpen)
                writeOpenedKey();
            return DatesCorrectionResult::nothingToDo;
        }
        const std::function<bool()> &backup = m_db.backupBeforeDatesCorrection();
        // The opened key is written although nothing was corrected. Later runs find the values at
        // other times again and retry them, but the ten o'clock ones are no longer settled.
        if (!backup) {
            if (firstOpen)
                writeOpenedKey();
            return DatesCorrectionResult::noBackupMethod;
        }
        if (m_db.isClosed())
            return DatesCorrectionResult::closed;
        stage = QStringLiteral("backup");
        if (!backup()) {
            if (firstOpen)
                writeOpenedKey();
            return DatesCorrectionResult::noBackup;
        }
        // The backup is a callback, and the database may have been closed by the time it returns.
        if (m_db.isClosed())
            return DatesCorrectionResult::closed;
        stage = QStringLiteral("correct");
        m_db.transaction([&] { correctInTransaction(); });
        m_failure.clear();
        return DatesCorrectionResult::corrected;
    } catch (const std::exception &e) {
        // Keeps the stage and the exception's type, not its message, so a throw during the backup
        // gives a text that starts with "backup: ".
        m_failure = stage + QStringLiteral(": ") + QString::fromLatin1(typeid(e).name());
    } catch (...) {
        m_failure = stage + QStringLiteral(": unknown");
    }
    // A transaction that failed took its own opened key with it, so the key is written here
    // separately. If this write fails too, that is logged and the result is still failed.
    try {
        if (!m_db.getSetting(kOpened))
            writeOpenedKey();
    } catch (...) {
        logSwallowed(lcDatesCorrection(), "marking a failed correction's document as opened");
    }
    return DatesCorrectionResult::failed;
}

void DatesCorrection::correctInTransaction()
{
    const std::optional<QString> markerText = m_db.getSetting(kMarker);
    // With no marker, this run makes the decisions and stores them. An unreadable marker is not an
    // absent one: eleven then stays undecided, this computer's zone is not used and the totals
    // start again from their defaults.
    const bool markerAbsent = !markerText;
    const std::optional<DatesCorrectionMarker> marker = DatesCorrectionMarker::parse(markerText);
    const bool never = documentNeverConnectedToSync(m_db);
    const bool zone = markerAbsent && never;
    const bool settle = zone && !m_db.getSetting(kOpened);
    const QSet<std::int64_t> feedAccounts = simpleFinAccountIds(m_db);

    QList<Found> values;
    {
        Statement st = detail::prepare(m_db,
            QStringLiteral(
                "SELECT t.id AS id, t.date AS v, t.account_id AS acc, (t.fitid IS NOT NULL AND t.fitid != "
                "'' AND (t.plaid_transaction_id IS NULL OR t.plaid_transaction_id = '')) AS bank, EXISTS "
                "(SELECT 1 FROM trips p WHERE p.linked_transaction_id = t.id) AS trip FROM transactions t "
                "WHERE ")
                + valueCondition(QStringLiteral("t.date"), QStringLiteral("!=")),
            {kTen});
        while (st.step()) {
            DaySource source = DaySource::counted;
            // A linked trip outranks the bank fields. Otherwise a row with a fitid but no Plaid id
            // is alwaysShown if its account is in the SimpleFIN map and bankFile if not.
            if (st.columnInt64(4) != 0)
                source = DaySource::alwaysShown;
            else if (st.columnInt64(3) != 0)
                source
                    = feedAccounts.contains(st.columnInt64(2)) ? DaySource::alwaysShown : DaySource::bankFile;
            values.append({QStringLiteral("transactions"), QStringLiteral("date"), st.columnInt64(0),
                st.columnInt64(1), source, 0, false});
        }
    }
    for (const DayColumn &c : kColumns) {
        if (QLatin1String(c.table) == QLatin1String("transactions"))
            continue;
        const QString column = QLatin1String(c.column);
        Statement st = detail::prepare(m_db,
            QStringLiteral("SELECT id, %1 AS v FROM %2 WHERE ").arg(column, QLatin1String(c.table))
                + valueCondition(column, QStringLiteral("!=")),
            {kTen});
        while (st.step()) {
            values.append({QLatin1String(c.table), column, st.columnInt64(0), st.columnInt64(1),
                DaySource::counted, 0, false});
        }
    }
    // The queries above took only times other than ten o'clock, so no value enters the list twice.
    if (settle)
        values.append(tenOClockToSettle(false));

    // Quarter-hour times that enough ordinary values share were written on
    // purpose (a zone's midnight), not taken from a clock.
    std::int64_t offQuarter = 0;
    // Sorted by time, so the list saved in the marker is in ascending order. Ten o'clock enters
    // neither tally; 39600 is a multiple of 900 and is counted under its own time, while 36433
    // leaves 433 and adds to offQuarter.
    QMap<std::int64_t, std::int64_t> perQuarter;
    for (const Found &v : values) {
        if (v.source != DaySource::counted)
            continue;
        const std::int64_t t = timeOfDay(v.seconds);
        if (t % 900 != 0)
            ++offQuarter;
        else if (t != kTen)
            ++perQuarter[t];
    }
    const int threshold = corroborationThreshold(offQuarter);
    QList<std::int64_t> corroborated;
    for (auto it = perQuarter.cbegin(); it != perQuarter.cend(); ++it) {
        if (it.value() >= threshold)
            corroborated.append(it.key());
    }
    // Trusted times come together from the dates.trusted setting, the marker and this run's tally.
    // The tally is saved only by a run that found no marker.
    QSet<std::int64_t> trusted = parseTrustedTimes(m_db.getSetting(QStringLiteral("dates.trusted")));
    if (marker) {
        for (std::int64_t t : marker->trusted)
            trusted.insert(t);
    }
    for (std::int64_t t : corroborated)
        trusted.insert(t);
    const bool noonTrusted = trusted.contains(kNoon);
    // Without a marker, a trusted noon settles eleven as east: the two together fit a zone 12
    // hours ahead of UTC that moves to 13 in summer. A marker's decision holds even if noon has
    // become trusted since.
    const ElevenDecision eleven = markerAbsent
        ? (noonTrusted ? ElevenDecision::east : ElevenDecision::undecided)
        : (marker ? marker->eleven : ElevenDecision::undecided);

    QList<Found> changes;
    std::int64_t nowKept = 0, notTold = 0, shownChanged = 0, sameDay = 0, nextDay = 0;
    for (Found &v : values) {
        const QDate shown = m_zone.dayOf(v.seconds);
        // For these the day shown in this zone is final; trusted times, the eleven rule and the
        // counters play no part.
        if (v.source == DaySource::alwaysShown) {
            v.newSeconds = storedSecondsOfCalendarDay(shown);
            if (v.newSeconds == v.seconds)
                continue;
            v.remember = true;
            changes.append(v);
            continue;
        }
        StoredDay day = meantDayOfStored(v.seconds,
            {.eleven = eleven, .useThisComputersZone = zone, .settleTenOClockByThisComputer = settle},
            m_zone);
        const std::int64_t t = timeOfDay(v.seconds);
        // A quarter-hour time that too few values share may be chance. Its reading as a midnight
        // stands only if it gives the day already shown; otherwise the value becomes a moment on
        // the shown day. Either way an untrusted time does not move the date the user sees.
        if (t % 900 == 0 && t != kTen && !trusted.contains(t)) {
            const bool keep
                = (day.kind == StoredDayKind::midnight || day.kind == StoredDayKind::tiedByThisComputer)
                && day.localMidnight() == shown;
            if (!keep)
                day = StoredDay {shown.year(), shown.month(), shown.day(), StoredDayKind::moment};
        }
        v.newSeconds = storedSecondsOfCalendarDay(day.year, day.month, day.day);
        if (v.newSeconds == v.seconds)
            continue;
        const QDate chosen = day.localMidnight();
        if (day.kind == StoredDayKind::moment && v.table == QLatin1String("transactions")
            && v.source == DaySource::counted)
            ++nowKept;
        // Evidence for the eleven decision saved below: a tie settled on the value's own canonical
        // day points west, one settled on another day points east.
        if (day.kind == StoredDayKind::tiedByThisComputer && t == kEleven) {
            if (chosen == canonicalDay(v.seconds))
                ++sameDay;
            else
                ++nextDay;
        }
        if (chosen != shown)
            ++shownChanged;
        if (day.kind == StoredDayKind::notTold)
            ++notTold;
        v.remember = day.kind == StoredDayKind::moment || day.kind == StoredDayKind::notTold
            || day.kind == StoredDayKind::tiedByThisComputer;
        changes.append(v);
    }
    // No marker is written here, so if there was none, a later run still makes the decisions
    // itself. run reports corrected all the same.
    if (changes.isEmpty()) {
        if (!m_db.getSetting(kOpened))
            writeOpenedKey();
        return;
    }

    QHash<std::int64_t, std::int64_t> oldPriceSeconds;
    bool rates = false, prices = false, budgets = false;
    for (const Found &v : changes) {
        detail::execute(m_db, QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE id = ?2").arg(v.table, v.column),
            {v.newSeconds, v.id});
        rates |= v.table == QLatin1String("exchange_rates");
        budgets |= v.table == QLatin1String("budget_limit_history");
        if (v.table == QLatin1String("investment_prices")) {
            prices = true;
            oldPriceSeconds.insert(v.id, v.seconds);
        }
    }
    // Readings are kept only for a document with some trace of syncing, and only for changes
    // marked remember; a value read as a plain midnight has no such mark.
    if (!never) {
        QList<Found> remembered;
        for (const Found &v : changes) {
            if (v.remember)
                remembered.append(v);
        }
        recordReadings(remembered);
    }
    // Duplicates show up only after the updates, when two dates some hours apart may have become
    // the same seconds. For rates the loss is the live count before minus after, say 120 - 117 =
    // 3.
    std::int64_t dropped = 0;
    if (rates) {
        const QString live
            = QStringLiteral("SELECT COUNT(*) AS n FROM exchange_rates WHERE deleted_at IS NULL");
        const std::int64_t before = detail::selectInt(m_db, live).value_or(0);
        CurrencyStore currencies(m_db);
        QStringList log;
        currencies.dedupeSameDateRates(currencies.manualRateRowIds(), log);
        dropped = before - detail::selectInt(m_db, live).value_or(0);
    }
    if (prices)
        dropped += dedupePrices(oldPriceSeconds);
    if (budgets)
        dropped += dedupeBudgetMonths();

    DatesCorrectionMarker next = marker.value_or(DatesCorrectionMarker {});
    if (markerAbsent) {
        next = DatesCorrectionMarker {};
        // A trusted noon decides first. Otherwise the ties at eleven must agree: 3 on the same day
        // and 0 on the next give west, 0 and 3 give east, while 3 and 1, or none at all, stay
        // undecided.
        next.eleven = noonTrusted           ? ElevenDecision::east
            : (sameDay > 0 && nextDay == 0) ? ElevenDecision::west
            : (nextDay > 0 && sameDay == 0) ? ElevenDecision::east
                                            : ElevenDecision::undecided;
        next.zone = zone;
        next.trusted = corroborated;
    }
    next.rows += changes.size();
    next.notTold += notTold;
    next.shownChanged += shownChanged;
    next.dropped += dropped;
    next.nowKept += nowKept;
    next.runs += 1;
    next.at = isoNow(m_db.now());
    m_db.setSetting(kMarker, next.toJson());
    writeOpenedKey();
}

namespace {

// Soft deletes under one edit stamp: the losers sync as deletions.
int trashLosers(AppDatabase &db, const QString &table, const QList<std::int64_t> &losers)
{
    if (losers.isEmpty())
        return 0;
    db.writeStamped(table, {.ids = losers}, [&](const QDateTime &stamp) {
        for (const QList<std::int64_t> &chunk : detail::chunksOf(losers)) {
            // The stamp goes first because its placeholder precedes those of the ids. One stamp
            // covers all the chunks.
            QList<Value> args {detail::stampSeconds(stamp)};
            args.append(detail::idValues(chunk));
            detail::execute(db,
                QStringLiteral("UPDATE %1 SET deleted_at = ? WHERE id IN (%2)")
                    .arg(table, detail::placeholders(chunk.size())),
                args);
        }
    });
    return static_cast<int>(losers.size());
}

} // namespace

// Keeps one live price for each investment and exact stored date. The pairs of old seconds and id
// are sorted and the last one survives: the latest date before the correction, or on a tie the
// highest id. Of (1000, 9) and (2000, 4), row 9 goes and row 4 stays. A row this run did not
// change takes part with its present date.
int DatesCorrection::dedupePrices(const QHash<std::int64_t, std::int64_t> &oldSecondsById)
{
    Statement st = detail::prepare(m_db,
        QStringLiteral("SELECT id, investment_id AS inv, date AS d FROM investment_prices WHERE deleted_at "
                       "IS NULL ORDER BY id"));
    QMap<std::pair<std::int64_t, std::int64_t>, QList<std::pair<std::int64_t, std::int64_t>>> groups;
    while (st.step()) {
        const std::int64_t id = st.columnInt64(0);
        groups[{st.columnInt64(1), st.columnInt64(2)}].append(
            {oldSecondsById.value(id, st.columnInt64(2)), id});
    }
    QList<std::int64_t> losers;
    for (auto &group : groups) {
        if (group.size() < 2)
            continue;
        std::sort(group.begin(), group.end());
        for (qsizetype i = 0; i + 1 < group.size(); ++i)
            losers.append(group[i].second);
    }
    return trashLosers(m_db, QStringLiteral("investment_prices"), losers);
}

// Keeps the highest id for each category and month; the old seconds play no part. The survivor is
// the last of its group, so the query's ORDER BY id must stay. A group of one loses nothing.
int DatesCorrection::dedupeBudgetMonths()
{
    Statement st = detail::prepare(m_db,
        QStringLiteral("SELECT id, category_id AS c, month AS m FROM budget_limit_history WHERE deleted_at "
                       "IS NULL ORDER BY id"));
    QMap<std::pair<std::int64_t, std::int64_t>, QList<std::int64_t>> groups;
    while (st.step())
        groups[{st.columnInt64(1), st.columnInt64(2)}].append(st.columnInt64(0));
    QList<std::int64_t> losers;
    for (const QList<std::int64_t> &group : groups) {
        for (qsizetype i = 0; i + 1 < group.size(); ++i)
            losers.append(group[i]);
    }
    return trashLosers(m_db, QStringLiteral("budget_limit_history"), losers);
}

// Stores the old and new seconds under the row's uid, so tables that do not sync and rows without
// a uid are passed over. A row may occur once for each of its day columns, hence the distinct ids
// in the lookup.
void DatesCorrection::recordReadings(const QList<Found> &values)
{
    QMap<QString, QList<Found>> byTable;
    for (const Found &v : values) {
        if (syncableTableNames().contains(v.table))
            byTable[v.table].append(v);
    }
    if (byTable.isEmpty())
        return;
    ReadingsStore readings(m_db);
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it) {
        QList<std::int64_t> ids;
        for (const Found &v : it.value())
            ids.append(v.id);
        QHash<std::int64_t, QString> uids;
        for (const QList<std::int64_t> &chunk : detail::chunksOf(detail::distinctIds(ids))) {
            Statement st = detail::prepare(m_db,
                QStringLiteral("SELECT id, uid FROM %1 WHERE id IN (%2) AND uid IS NOT NULL")
                    .arg(it.key(), detail::placeholders(chunk.size())),
                detail::idValues(chunk));
            while (st.step())
                uids.insert(st.columnInt64(0), st.columnText(1));
        }
        for (const Found &v : it.value()) {
            if (uids.contains(v.id))
                (void)readings.put(it.key(), uids.value(v.id), v.column, {v.seconds, v.newSeconds, 0});
        }
    }
    readings.flush();
}

// Corrects by this computer's zone. A failure text is passed on only with the result failed.
DatesCorrectionOutcome correctDatesOf(AppDatabase &db)
{
    DatesCorrection correction(db, thisComputer());
    const DatesCorrectionResult result = correction.run();
    DatesCorrectionOutcome outcome {.result = result, .failureText = std::nullopt};
    if (result == DatesCorrectionResult::failed)
        outcome.failureText = correction.failure();
    return outcome;
}

} // namespace tl::db
