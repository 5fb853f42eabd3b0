/*
 * Rewrites the day columns of pulled rows to the calendar day they were meant to show, and
 * remembers the value that arrived so a push can send it back. normalise() changes a row and
 * returns entries, wrote() takes those entries with the set of changed columns, and finish()
 * closes the batch by settling days that were provisional. A time of day becomes trusted once
 * enough distinct columns have carried it, which the tally counts from one pull to the next. The
 * readings store pairs the arrived value with the written one, and a row that no longer holds the
 * written value counts as edited since.
 */
#include "tl_sync_engine/incoming_days.h"

#include "sql_names.h"
#include "tl_data_services/dates_correction.h"
#include "tl_data_services/readings_store.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "wire_values.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <optional>

namespace tl::sync {

namespace {

constexpr std::int64_t kDay = 86400;
// Both are times of day in seconds, 10:00 and 12:00. normalise() leaves a value at the first
// untouched, and trust in the second turns an undecided eleven into east.
constexpr std::int64_t kCanonicalTime = 36000;
constexpr std::int64_t kTrustedEast = 43200;
const QString kTransactions = QStringLiteral("transactions");
const QString kTrustedSetting = QStringLiteral("dates.trusted");
const QString kNowSetting = QStringLiteral("dates.ingestedNow");
const QString kNotToldSetting = QStringLiteral("dates.ingestedNotTold");

std::int64_t timeOfDay(std::int64_t seconds)
{
    // The % operator keeps the sign of the dividend, so values before 1970 need the extra day:
    // -3600 stays -3600, then becomes 82800, which is 23:00 of the previous day.
    return ((seconds % kDay) + kDay) % kDay;
}

// 900 seconds are 15 minutes, so 45000 (12:30:00) passes and 45001 does not.
bool onQuarterHour(std::int64_t seconds)
{
    return timeOfDay(seconds) % 900 == 0;
}

QString keyOf(const QString &table, const QString &uid, const QString &column)
{
    return db::ReadingsStore::keyOf(table, uid, column);
}

// A decision already made is returned as it is. Trust in 43200 only fills in for an undecided one,
// so this can be called again whenever the trusted set grows.
ElevenDecision elevenFor(ElevenDecision decided, const QSet<std::int64_t> &trusted)
{
    return decided == ElevenDecision::undecided && trusted.contains(kTrustedEast) ? ElevenDecision::east
                                                                                  : decided;
}

std::int64_t secondsOf(const StoredDay &day)
{
    return storedSecondsOfCalendarDay(day.year, day.month, day.day);
}

StoredDay momentOf(QDate local)
{
    return StoredDay {local.year(), local.month(), local.day(), StoredDayKind::moment};
}

// A setting that is absent or does not parse as a number counts as 0, so the first addition starts
// from there.
std::int64_t counter(db::AppDatabase &db, const QString &key)
{
    bool ok = false;
    const qint64 value = db.getSetting(key).value_or(QString()).toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

// The returned reference points at static data and stays valid. A table without day columns gets
// the empty list, which makes the loops over it do nothing. Column names must stay ASCII because
// normalise() converts them to Latin-1 keys.
const QStringList &dayColumnsOf(const QString &table)
{
    static const QHash<QString, QStringList> columns {
        {kTransactions, {QStringLiteral("date")}},
        {QStringLiteral("transaction_attachments"), {QStringLiteral("capture_date")}},
        {QStringLiteral("scheduled_transactions"),
            {QStringLiteral("anchor_date"), QStringLiteral("next_date"), QStringLiteral("end_date"),
                QStringLiteral("last_posted_date")}},
        {QStringLiteral("reconciliations"), {QStringLiteral("date")}},
        {QStringLiteral("exchange_rates"), {QStringLiteral("date")}},
        {QStringLiteral("investment_prices"), {QStringLiteral("date")}},
        {QStringLiteral("investment_transactions"), {QStringLiteral("date")}},
        {QStringLiteral("budget_limit_history"), {QStringLiteral("month")}},
        {QStringLiteral("goals"), {QStringLiteral("target_date")}},
        {QStringLiteral("balance_checkpoints"), {QStringLiteral("as_of_date")}},
        {QStringLiteral("mileage_rates"), {QStringLiteral("effective_from")}},
    };
    static const QStringList none;
    const auto found = columns.constFind(table);
    return found == columns.constEnd() ? none : *found;
}

// Puts the arrived value back into an outgoing row, so that the rewritten day does not travel as
// if it were an edit. The store is opened at the first integer day column, and rows without one
// never touch it.
void sendDaysAsTheyArrived(db::AppDatabase &db, const QString &table, const QString &uid, QJsonObject &row)
{
    std::optional<db::ReadingsStore> readings;
    for (const QString &column : dayColumnsOf(table)) {
        const std::optional<std::int64_t> outgoing = integerOf(row.value(column));
        if (!outgoing)
            continue;
        if (!readings)
            readings.emplace(db);
        const std::optional<db::Reading> reading = readings->get(table, uid, column);
        if (!reading)
            continue;
        // Equality means the row still holds what the pull wrote, so the raw value goes out.
        // Otherwise the day was changed locally: the new value is sent and the outdated reading is
        // dropped.
        if (reading->written == *outgoing)
            row.insert(column, static_cast<qint64>(reading->raw));
        else
            readings->remove(table, uid, column);
    }
    if (readings)
        readings->flush();
}

// Keeps a pointer to the zone, which must outlive this object. Members initialise in declaration
// order, so m_eleven has to be declared before m_trusted: elevenFor() needs the set before it is
// moved away. An object built this way has no readings store, and the other methods test for that.
IncomingDays::IncomingDays(const LocalZone &zone, ElevenDecision decided, QSet<std::int64_t> trusted)
    : m_zone(&zone)
    , m_decided(decided)
    , m_eleven(elevenFor(decided, trusted))
    , m_trusted(std::move(trusted))
{
}

// Defined here, where ReadingsStore is a complete type, because destroying the owned store
// requires it.
IncomingDays::IncomingDays(IncomingDays &&) noexcept = default;
IncomingDays &IncomingDays::operator=(IncomingDays &&) noexcept = default;
IncomingDays::~IncomingDays() = default;

// Trusted times come from two places, the setting and the correction marker, and are merged.
// Without a marker the eleven starts undecided and elevenFor() may still fill it in from the
// merged set.
IncomingDays IncomingDays::load(db::AppDatabase &db, const LocalZone &zone)
{
    const std::optional<db::DatesCorrectionMarker> marker
        = db::DatesCorrectionMarker::parse(db.getSetting(QStringLiteral("dates.correction")));
    QSet<std::int64_t> trusted = db::DatesCorrection::parseTrustedTimes(db.getSetting(kTrustedSetting));
    if (marker) {
        for (const std::int64_t time : marker->trusted)
            trusted.insert(time);
    }
    IncomingDays days(zone, marker ? marker->eleven : ElevenDecision::undecided, std::move(trusted));
    days.m_feedAccounts = db::DatesCorrection::simpleFinAccountIds(db);
    days.m_readings = std::make_unique<db::ReadingsStore>(db);
    days.m_tally = IncomingTally::load(db);
    return days;
}

// Order matters: a row without a bank id, or with a plaid id, is counted even when its account
// belongs to the feed. After those tests the account separates feed rows from bank file rows. Only
// counted rows feed the tally and the now-kept counter.
DaySource IncomingDays::sourceOfTransaction(const json::Object &row) const
{
    const json::Value *fitid = row.find("fitid");
    if (!fitid || !fitid->isText() || fitid->utf8().isEmpty())
        return DaySource::counted;
    const json::Value *plaid = row.find("plaid_transaction_id");
    // Null and empty text both mean no id; a value of another type still makes the row counted.
    if (plaid && !plaid->isNull() && !(plaid->isText() && plaid->utf8().isEmpty()))
        return DaySource::counted;
    const json::Value *account = row.find("account_id");
    if (account && account->integer() && m_feedAccounts.contains(*account->integer()))
        return DaySource::alwaysShown;
    return DaySource::bankFile;
}

// Returns the day and whether it is provisional. A time off the quarter hour, at 10:00 or already
// trusted gets its meant day for good. Any other quarter hour is ambiguous and is shown as the
// local day for now. With 43200 untrusted, 12:00:01 is final at once, while 12:00:00 usually waits
// for the tally.
std::pair<StoredDay, bool> IncomingDays::classify(std::int64_t seconds) const
{
    const StoredDay meant = meantDayOfStored(seconds, {.eleven = m_eleven}, *m_zone);
    const std::int64_t time = timeOfDay(seconds);
    if (time % 900 != 0 || time == kCanonicalTime || m_trusted.contains(time))
        return {meant, false};
    const QDate local = m_zone->dayOf(seconds);
    // When the midnight reading and the local day agree, more evidence could not change the date,
    // so nothing is left provisional.
    if (meant.kind == StoredDayKind::midnight && meant.year == local.year() && meant.month == local.month()
        && meant.day == local.day())
        return {meant, false};
    return {momentOf(local), true};
}

// Edits the row in place and returns an entry for each column it rewrote, with both the raw and
// the new seconds. Skipped columns have no entry, which wrote() takes as a sign that an older
// reading no longer applies.
QList<DayEntry> IncomingDays::normalise(const QString &table, json::Object &row, DaySource source)
{
    QList<DayEntry> entries;
    for (const QString &column : dayColumnsOf(table)) {
        // Column names are ASCII.
        const QByteArray key = column.toLatin1();
        const json::Value *found = row.find(key);
        const std::optional<std::int64_t> value = found ? found->integer() : std::nullopt;
        // Absent, non-integer and out-of-range values pass through unchanged, as do those already
        // at 10:00.
        if (!value || *value < minSeconds || *value > maxSeconds || timeOfDay(*value) == kCanonicalTime)
            continue;
        // Feed rows show the local day of their instant and are never provisional, so they skip
        // classify().
        const auto [day, provisional] = source == DaySource::alwaysShown
            ? std::pair {momentOf(m_zone->dayOf(*value)), false}
            : classify(*value);
        const std::int64_t seconds = secondsOf(day);
        row.insertUtf8(key, qint64(seconds));
        entries.append(DayEntry {column, day.kind, provisional, *value, seconds});
    }
    return entries;
}

// Records what a written row means for the tally, the counters and the readings. It first forgets
// whatever an earlier write of the same row left in this batch, so a row that arrives twice is
// judged by its last version.
void IncomingDays::wrote(const QString &table, const QString &uid, const QList<DayEntry> &entries,
    const QSet<QString> &changedColumns, DaySource source)
{
    // Earlier readings are collected before anything is removed or replaced, because the entry
    // loop compares against them.
    QHash<QString, db::Reading> prior;
    for (const QString &column : dayColumnsOf(table)) {
        if (!m_pending.isEmpty())
            m_pending.remove(keyOf(table, uid, column));
        if (m_readings) {
            if (const std::optional<db::Reading> reading = m_readings->get(table, uid, column))
                prior.insert(column, *reading);
        }
    }
    if (table == kTransactions && !m_tripCandidates.isEmpty())
        m_tripCandidates.remove(uid);
    for (const QString &column : dayColumnsOf(table)) {
        const bool hasEntry = std::any_of(
            entries.cbegin(), entries.cend(), [&](const DayEntry &e) { return e.column == column; });
        // The column now holds a value that was not rewritten, so the old raw value must not be
        // sent back for it.
        if (!hasEntry && prior.contains(column))
            m_readings->remove(table, uid, column);
    }
    const bool counted = source == DaySource::counted;
    for (const DayEntry &e : entries) {
        const QString key = keyOf(table, uid, e.column);
        const std::int64_t time = timeOfDay(e.rawSeconds);
        const auto before = prior.constFind(e.column);
        const bool sameRaw = before != prior.constEnd() && before->raw == e.rawSeconds;
        if (counted) {
            // Witnesses are kept as a set per time, so the same column seen again adds nothing.
            // The off-quarter count is a plain number, hence the test that a value equal to the
            // kept reading is not counted once more.
            if (onQuarterHour(e.rawSeconds)) {
                if (!m_trusted.contains(time))
                    m_tally.witness(time, key);
            } else if (!sameRaw) {
                m_tally.setOffQuarterCount(m_tally.offQuarterCount() + 1);
            }
        }
        const bool isChanged = changedColumns.contains(e.column);
        // A final moment is counted now. A provisional one waits for finish(), since it may be
        // settled before the batch ends.
        const bool nowKept = !e.provisional && table == kTransactions && counted
            && e.kind == StoredDayKind::moment && isChanged;
        if (e.provisional)
            m_pending.insert(
                key, Pending {e.column, counted, isChanged, e.seconds, e.rawSeconds, table, uid});
        else if (nowKept)
            ++m_nowKept;
        if (table == kTransactions && source != DaySource::alwaysShown)
            m_tripCandidates[uid].append(TripCandidate {e.column, counted, nowKept, e.rawSeconds, e.seconds});
        if (!m_readings)
            continue;
        // These kinds need their raw value later, either to be settled or to be sent back. For the
        // others a leftover reading is removed.
        if (e.provisional || e.kind == StoredDayKind::moment || e.kind == StoredDayKind::notTold
            || e.kind == StoredDayKind::tiedByThisComputer) {
            std::int64_t flags = e.provisional ? db::Reading::provisional : 0;
            // The mark survives only if the raw and written values are both unchanged. It tells a
            // later settle() that this column is already in the now-kept counter and must be
            // subtracted.
            if (before != prior.constEnd() && sameRaw && before->written == e.seconds)
                flags |= before->flags & db::Reading::addedToNowKept;
            m_readings->put(
                table, uid, e.column, {.raw = e.rawSeconds, .written = e.seconds, .flags = flags});
        } else if (before != prior.constEnd()) {
            m_readings->remove(table, uid, e.column);
        }
    }
}

void IncomingDays::finish(db::AppDatabase &db)
{
    // A destructor does the clearing so that it also happens when finishInOrder() throws;
    // otherwise the next batch would inherit these entries.
    struct CleanUp {
        IncomingDays &days;
        ~CleanUp()
        {
            days.m_nowKept = 0;
            days.m_pending.clear();
            days.m_tripCandidates.clear();
        }
    } cleanUp {*this};
    finishInOrder(db);
}

// Trip rows go first because they withdraw witnesses and pending entries, and both the threshold
// and the trusted times depend on what remains.
void IncomingDays::finishInOrder(db::AppDatabase &db)
{
    settleTripPostedTransactions(db);

    const int threshold = db::DatesCorrection::corroborationThreshold(m_tally.offQuarterCount());
    QSet<std::int64_t> newTrusted;
    for (const auto &[time, hashes] : m_tally.witnesses()) {
        if (hashes.size() >= threshold && !m_trusted.contains(time))
            newTrusted.insert(time);
    }

    Settling settling;
    if (!newTrusted.isEmpty()) {
        // Starts from the setting and not from m_trusted, so times known only through the
        // correction marker are not copied into the setting.
        QSet<std::int64_t> stored = db::DatesCorrection::parseTrustedTimes(db.getSetting(kTrustedSetting));
        stored.unite(newTrusted);
        QList<std::int64_t> sorted(stored.cbegin(), stored.cend());
        std::sort(sorted.begin(), sorted.end());
        QJsonArray array;
        for (const std::int64_t time : sorted)
            array.append(static_cast<qint64>(time));
        db.setSetting(
            kTrustedSetting, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));

        // Trust in 43200 can change the eleven as well, so it is derived again before the
        // classifier is built. That classifier sees the enlarged set, and a raw value at a new
        // time now gets its meant day.
        m_trusted.unite(newTrusted);
        m_eleven = elevenFor(m_decided, m_trusted);
        const IncomingDays by(*m_zone, m_decided, m_trusted);

        // Provisional readings of earlier pulls are settled here too. The keys are remembered so
        // that the loop over m_pending does not settle the same column twice.
        QSet<QString> settled;
        if (m_readings) {
            for (const db::StoredReading &reading : m_readings->provisionalOfTimes(newTrusted)) {
                settle(db, by, reading.table, reading.uid, reading.column, reading.reading.raw,
                    reading.reading.written, (reading.reading.flags & db::Reading::addedToNowKept) != 0,
                    settling);
                m_readings->remove(reading.table, reading.uid, reading.column);
                settled.insert(keyOf(reading.table, reading.uid, reading.column));
            }
        }
        for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
            if (newTrusted.contains(timeOfDay(it->rawSeconds)) && !settled.contains(it.key()))
                settle(db, by, it->table, it->uid, it->column, it->rawSeconds, it->provisionalSeconds, false,
                    settling);
        }
        // wrote() no longer witnesses a trusted time, so its hashes have served their purpose.
        for (const std::int64_t time : newTrusted)
            m_tally.removeTime(time);
    }
    if (settling.notTold)
        addIncomingDatesNotTold(db, settling.notTold);

    std::int64_t heldProvisional = 0;
    // What is left are new, counted transaction days whose time is still untrusted. They join the
    // now-kept counter, and their readings are marked so that a later settling can take them out
    // again.
    for (const Pending &p : std::as_const(m_pending)) {
        if (p.table != kTransactions || !p.counted || !p.isNew
            || newTrusted.contains(timeOfDay(p.rawSeconds)))
            continue;
        if (m_readings)
            m_readings->put(p.table, p.uid, p.column,
                {.raw = p.rawSeconds,
                    .written = p.provisionalSeconds,
                    .flags = db::Reading::provisional | db::Reading::addedToNowKept});
        ++heldProvisional;
    }
    // Adding comes before subtracting because the subtraction stops at zero. With 1 stored, 3
    // added and 2 settled the result is 2; the reverse order would stop at 0 and end at 3.
    if (heldProvisional + m_nowKept)
        addIncomingNowKept(db, heldProvisional + m_nowKept);
    if (settling.settledCounted)
        subtractIncomingNowKept(db, settling.settledCounted);

    // Saved even when no time became trusted, so that evidence builds up over several pulls.
    m_tally.save(db);
    if (m_readings)
        m_readings->flush();
}

void IncomingDays::settle(db::AppDatabase &db, const IncomingDays &by, const QString &table,
    const QString &uid, const QString &column, std::int64_t raw, std::int64_t written, bool counted,
    Settling &settling)
{
    // The names go into the SQL text, where they cannot be bound as parameters, so only known
    // pairs of table and column get further.
    if (!db::syncableTableNames().contains(table) || !dayColumnsOf(table).contains(column))
        return;
    const StoredDay day = by.classify(raw).first;
    const std::int64_t seconds = secondsOf(day);
    if (seconds != written) {
        // Only a value that still stands as this pull wrote it: a local edit
        // since then is kept.
        db::Statement update = db.connection().prepare(
            (QStringLiteral("UPDATE ") + quotedName(table) + QStringLiteral(" SET ") + quotedName(column)
                + QStringLiteral(" = ?1 WHERE uid = ?2 AND ") + quotedName(column) + QStringLiteral(" = ?3"))
                .toStdString());
        update.bindInt64(1, seconds).bindText(2, uid).bindInt64(3, written);
        update.execute();
        // No row matched, so the day was edited or the row is gone. The counters stay as they are.
        if (db.connection().changes() == 0)
            return;
    }
    if (day.kind == StoredDayKind::notTold)
        ++settling.notTold;
    if (counted)
        ++settling.settledCounted;
}

// Transactions linked from a trip show the local day of their raw value, whatever classify()
// chose. Links can only be looked up once the rows are in the database, which is why wrote()
// collects candidates and the choice is made here.
void IncomingDays::settleTripPostedTransactions(db::AppDatabase &db)
{
    if (m_tripCandidates.isEmpty())
        return;
    {
        db::Statement any = db.connection().prepare("SELECT 1 AS x FROM trips LIMIT 1");
        if (!any.step())
            return;
    }
    const QStringList uids = m_tripCandidates.keys();
    QStringList linked;
    // Chunks limit the number of bound parameters in a statement: 1200 uids take three queries, of
    // 500, 500 and 200.
    for (qsizetype at = 0; at < uids.size(); at += 500) {
        const QStringList chunk = uids.mid(at, 500);
        QStringList marks;
        for (qsizetype i = 0; i < chunk.size(); ++i)
            marks.append(QStringLiteral("?"));
        db::Statement select = db.connection().prepare(
            (QStringLiteral("SELECT t.uid AS uid FROM transactions t WHERE t.uid IN (")
                + marks.join(QStringLiteral(", "))
                + QStringLiteral(") AND EXISTS (SELECT 1 FROM trips p WHERE p.linked_transaction_id = t.id)"))
                .toStdString());
        for (qsizetype i = 0; i < chunk.size(); ++i)
            select.bindText(static_cast<int>(i + 1), chunk[i]);
        while (select.step())
            linked.append(select.columnText(0));
    }
    for (const QString &uid : std::as_const(linked)) {
        for (const TripCandidate &c : m_tripCandidates.value(uid)) {
            const QString key = keyOf(kTransactions, uid, c.column);
            if (c.counted) {
                if (!onQuarterHour(c.rawSeconds))
                    m_tally.setOffQuarterCount(m_tally.offQuarterCount() - 1);
                else
                    m_tally.unwitness(timeOfDay(c.rawSeconds), key);
            }
            if (c.nowKept)
                m_nowKept = std::max<std::int64_t>(0, m_nowKept - 1);
            // Without this the column could still be settled or added to the now-kept counter
            // later in finishInOrder().
            m_pending.remove(key);
            const std::int64_t value = storedSecondsOfCalendarDay(m_zone->dayOf(c.rawSeconds));
            // Flags of 0 replace a provisional mark left by wrote(), so the day is final while its
            // raw value stays available for sending.
            if (m_readings)
                m_readings->put(
                    kTransactions, uid, c.column, {.raw = c.rawSeconds, .written = value, .flags = 0});
            // The old value in the WHERE clause keeps the update from overwriting a day that has
            // changed since wrote() saw it.
            if (value != c.writtenSeconds) {
                db::Statement update = db.connection().prepare((QStringLiteral("UPDATE transactions SET ")
                    + quotedName(c.column) + QStringLiteral(" = ?1 WHERE uid = ?2 AND ")
                    + quotedName(c.column) + QStringLiteral(" = ?3"))
                                                                   .toStdString());
                update.bindInt64(1, value).bindText(2, uid).bindInt64(3, c.writtenSeconds);
                update.execute();
            }
        }
    }
}

std::int64_t IncomingDays::incomingNowKept(db::AppDatabase &db)
{
    return counter(db, kNowSetting);
}

std::int64_t IncomingDays::incomingDatesNotTold(db::AppDatabase &db)
{
    return counter(db, kNotToldSetting);
}

void IncomingDays::addIncomingNowKept(db::AppDatabase &db, std::int64_t k)
{
    db.setSetting(kNowSetting, QString::number(counter(db, kNowSetting) + k));
}

void IncomingDays::addIncomingDatesNotTold(db::AppDatabase &db, std::int64_t k)
{
    db.setSetting(kNotToldSetting, QString::number(counter(db, kNotToldSetting) + k));
}

void IncomingDays::subtractIncomingNowKept(db::AppDatabase &db, std::int64_t k)
{
    // Stops at zero, so a counter that was reset in the meantime cannot turn negative.
    db.setSetting(kNowSetting, QString::number(std::max<std::int64_t>(0, counter(db, kNowSetting) - k)));
}

} // namespace tl::sync
