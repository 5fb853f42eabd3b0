/*
 * Shows notices for scheduled items that have come within their reminder lead time, and remembers
 * in a JSON preference file which ones were shown. The service asks for a check when a new listing
 * arrives and on a timer that re-arms itself. A check loads the remembered keys, picks the due
 * items, shows them through the notifier, then saves keys and markers pruned to the items still
 * listed. A notice whose showing is unconfirmed gets a marker for that day, and a later
 * confirmation adds its key to the remembered ones. The service, its callbacks and a suspended
 * check share one State object.
 */
#include "tl_schedule/schedule_reminders.h"

#include "tl_core/swallowed.h"
#include "tl_core/time/clock.h"
#include "tl_core/time/local_day.h"
#include "tl_document/document_database_calls.h"
#include "tl_l10n/app_localizations.h"
#include "tl_state/prefs/preference_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcReminders, "Reminders")

namespace tl::schedule {

namespace {

// Nothing awaits a check: what it throws is logged and the service goes on.
QCoro::Task<void> logged(QCoro::Task<void> task, const char *where)
{
    try {
        // The await rethrows what the task threw, so it has to stand inside the try. The callers
        // below drop the task they get back, so an exception that left this function would go
        // unseen.
        co_await std::move(task);
    } catch (...) {
        logSwallowed(lcReminders(), where);
    }
}

// One form for keys and markers, so a stored marker can be compared with today as plain text.
QString dayText(QDate day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// A missing list, or one that stringList() rejects, counts as nothing notified yet.
QCoro::Task<QSet<QString>> loadNotified(ReminderPreferences &preferences, const QString &nameSpace)
{
    auto reading = preferences.stringList(notifiedKeysPrefix + nameSpace);
    const std::optional<QStringList> keys = co_await reading;
    co_return keys ? QSet<QString>(keys->begin(), keys->end()) : QSet<QString>();
}

// Maps a reminder key to the day its notice was shown without confirmation, for example
// 12:2024-03-10T00:00:00.000 to 2024-03-07. Missing text, or text that is no JSON object, gives an
// empty map.
QCoro::Task<QHash<QString, QString>> loadMarkers(ReminderPreferences &preferences, const QString &nameSpace)
{
    auto reading = preferences.text(unconfirmedShownPrefix + nameSpace);
    const std::optional<QString> text = co_await reading;
    QHash<QString, QString> markers;
    if (!text)
        co_return markers;
    const QJsonDocument json = QJsonDocument::fromJson(text->toUtf8());
    if (!json.isObject())
        co_return markers;
    const QJsonObject object = json.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value of the wrong type discards the whole map, including the entries already read.
        if (!it.value().isString())
            co_return {};
        markers.insert(it.key(), it.value().toString());
    }
    co_return markers;
}

QCoro::Task<void> saveNotified(
    ReminderPreferences &preferences, const QString &nameSpace, const QSet<QString> &keys)
{
    QStringList list(keys.begin(), keys.end());
    // A QSet has no stable order, so sorting keeps the stored list the same for the same keys.
    list.sort();
    auto writing = preferences.setStringList(notifiedKeysPrefix + nameSpace, list);
    co_await writing;
}

QCoro::Task<void> saveMarkers(
    ReminderPreferences &preferences, const QString &nameSpace, const QHash<QString, QString> &markers)
{
    QJsonObject object;
    for (auto it = markers.begin(); it != markers.end(); ++it)
        object.insert(it.key(), it.value());
    auto writing = preferences.setText(unconfirmedShownPrefix + nameSpace,
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    co_await writing;
}

} // namespace

// ---- the preference file ---------------------------------------------------------

struct FileReminderPreferences::File {
    PreferenceFile file;

    // An absent file and a text that holds no JSON object both read as an empty object, so callers
    // only have to deal with missing keys.
    QCoro::Task<QJsonObject> read() const
    {
        auto loading = file.load();
        const std::optional<QString> text = co_await loading;
        if (!text)
            co_return QJsonObject();
        co_return QJsonDocument::fromJson(text->toUtf8()).object();
    }
    // Loads the whole object, sets one key and saves everything again, which keeps the other keys.
    // Writes have to follow one another: of two that overlap, the later save would put back the
    // old value of the key the other one changed.
    QCoro::Task<void> write(QString key, QJsonValue value) const
    {
        auto reading = read();
        QJsonObject all = co_await reading;
        all.insert(key, value);
        auto saving = file.save(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
        co_await saving;
    }
};

FileReminderPreferences::FileReminderPreferences(const SupportFolder &folder, AtomicFileWriter &writer)
    : m_file(std::make_unique<File>(
        File {PreferenceFile(folder, writer, QStringLiteral("reminders.json"), QStringLiteral("reminders"))}))
{
}

// Defined here because the unique_ptr needs the complete File type to delete it.
FileReminderPreferences::~FileReminderPreferences() = default;

// Gives nullopt for a missing key, for a value that is no array, and for an array with even one
// item that is no string; a partial list is never returned.
QCoro::Task<std::optional<QStringList>> FileReminderPreferences::stringList(QString key)
{
    auto reading = m_file->read();
    const QJsonValue value = (co_await reading).value(key);
    if (!value.isArray())
        co_return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            co_return std::nullopt;
        list << item.toString();
    }
    co_return list;
}

QCoro::Task<std::optional<QString>> FileReminderPreferences::text(QString key)
{
    auto reading = m_file->read();
    const QJsonValue value = (co_await reading).value(key);
    co_return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

QCoro::Task<void> FileReminderPreferences::setStringList(QString key, QStringList value)
{
    auto writing = m_file->write(key, QJsonArray::fromStringList(value));
    co_await writing;
}

QCoro::Task<void> FileReminderPreferences::setText(QString key, QString value)
{
    auto writing = m_file->write(key, value);
    co_await writing;
}

// ---- the check --------------------------------------------------------------------

QString reminderKey(const ScheduleItem &schedule)
{
    // Schedule 12 due on 10 March 2024 gives 12:2024-03-10T00:00:00.000. The date is part of the
    // key, so once the schedule moves to its next date it counts as not yet notified. Stored keys
    // are compared as text, so a change of this format would make them all unknown.
    return QString::number(schedule.id) + QLatin1Char(':') + dayText(schedule.nextDate)
        + QStringLiteral("T00:00:00.000");
}

QString reminderNamespace(const std::optional<QString> &documentPath, std::int64_t portfolioId)
{
    // Portfolio 3 without a document path gives default::3. The result is appended to the
    // preference prefixes, which keeps the reminders of different documents and portfolios apart.
    return documentPath.value_or(QStringLiteral("default")) + QStringLiteral("::")
        + QString::number(portfolioId);
}

// Derives the id from the namespace and the schedule but not from the date, so a schedule keeps
// the same id for every date it reminds of.
std::int32_t reminderNotificationId(const QString &nameSpace, std::int64_t scheduleId)
{
    // FNV-1a: the same on every run, unlike the seeded qHash.
    std::uint32_t hash = 2166136261u;
    for (const char byte : (nameSpace + QLatin1Char('#') + QString::number(scheduleId)).toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    // Clearing the top bit keeps the id from being negative.
    return static_cast<std::int32_t>(hash & 0x7fffffffu);
}

QList<ScheduleItem> dueReminders(
    const QList<ScheduleItem> &schedules, QDate today, const QSet<QString> &notified)
{
    QList<ScheduleItem> due;
    for (const ScheduleItem &s : schedules) {
        // A lead below one day means no reminder, and an invalid date has no day to count back
        // from.
        if (s.reminderLeadDays < 1 || !s.nextDate.isValid())
            continue;
        // With a lead of 3 days and a next date of 10 March, the item is due from 7 March on.
        // There is no upper bound, so a date already past stays due until its key is notified.
        if (today >= s.nextDate.addDays(-s.reminderLeadDays) && !notified.contains(reminderKey(s)))
            due << s;
    }
    return due;
}

// Keeps only keys that a listed schedule would produce now. Keys of removed schedules and of
// earlier dates fall out, so the stored sets don't grow without end.
QSet<QString> prunedNotifiedKeys(const QList<ScheduleItem> &schedules, const QSet<QString> &keys)
{
    QSet<QString> live;
    for (const ScheduleItem &s : schedules)
        live.insert(reminderKey(s));
    return keys & live;
}

QString reminderBody(
    const AppLocalizations &texts, const ScheduleItem &schedule, const AtelioDateFormat &dates)
{
    // A comment of blanks only counts as none and gets the plain text.
    const QString comment = schedule.comment.trimmed();
    const QString date = dates.shortText(schedule.nextDate);
    return comment.isEmpty() ? texts.scheduleReminderBody(date)
                             : texts.scheduleReminderBodyComment(comment, date);
}

// Returns all items that were due, also those skipped because of a marker or not shown; the list
// is empty if the notifier isn't available. The parameters are taken by value because they must
// outlive each suspension.
QCoro::Task<QList<ScheduleItem>> runReminderCheck(ReminderCheck check, QList<ScheduleItem> schedules)
{
    const QDate today = localDay(check.now);
    // Nothing due is settled before the notifier is asked, so a document
    // without reminders never reaches the system's notification service.
    auto readingKeys = loadNotified(check.preferences, check.nameSpace);
    QSet<QString> notified = co_await readingKeys;
    const QList<ScheduleItem> due = dueReminders(schedules, today, notified);
    if (due.isEmpty())
        co_return due;
    auto asking = check.notifier.checkAvailability();
    // Leaving here writes nothing, so the same items are due again at the next check.
    if (co_await asking != ReminderNotificationCapability::available)
        co_return {};
    auto readingMarkers = loadMarkers(check.preferences, check.nameSpace);
    QHash<QString, QString> markers = co_await readingMarkers;
    const QString todayText = dayText(today);
    for (const ScheduleItem &s : due) {
        const QString key = reminderKey(s);
        // An unconfirmed notice is shown at most once a day per key: a marker of 7 March skips the
        // item for the rest of that day, and on 8 March it is shown again under the same id,
        // unless a confirmation came in between.
        if (markers.value(key) == todayText)
            continue;
        const std::int32_t id = reminderNotificationId(check.nameSpace, s.id);
        auto showing = check.notifier.show(
            reminderBody(check.texts, s, check.dates), id, check.texts.scheduleReminderTitle());
        const ReminderShowResult shown = co_await showing;
        // Only a definite showing settles the key. Any result other than these two leaves no
        // trace, so the item is tried again at the next check.
        if (shown == ReminderShowResult::shown) {
            notified.insert(key);
        } else if (shown == ReminderShowResult::unconfirmed) {
            markers.insert(key, todayText);
            // Tells the service which key belongs to the id, since a confirmation brings only the
            // id.
            if (check.shownAs)
                check.shownAs(id, key);
        }
    }
    auto savingKeys
        = saveNotified(check.preferences, check.nameSpace, prunedNotifiedKeys(schedules, notified));
    // Both saves rewrite the same kind of store, and the file version replaces the whole file each
    // time, so the first must finish before the second starts.
    co_await savingKeys;
    const QSet<QString> liveMarkers
        = prunedNotifiedKeys(schedules, QSet<QString>(markers.keyBegin(), markers.keyEnd()));
    // Erasing returns the next iterator, so the loop must not advance again in that case.
    for (auto it = markers.begin(); it != markers.end();)
        it = liveMarkers.contains(it.key()) ? std::next(it) : markers.erase(it);
    auto savingMarkers = saveMarkers(check.preferences, check.nameSpace, markers);
    co_await savingMarkers;
    co_return due;
}

// Adds the key to the notified set, which is enough to stop further notices, as dueReminders()
// tests that set first. The marker stays until pruning removes it. The strings come by value
// because the caller doesn't wait for the coroutine.
QCoro::Task<void> confirmReminder(ReminderPreferences &preferences, QString nameSpace, QString key)
{
    auto reading = loadNotified(preferences, nameSpace);
    QSet<QString> notified = co_await reading;
    // A key already stored needs no second write.
    if (notified.contains(key))
        co_return;
    notified.insert(key);
    auto saving = saveNotified(preferences, nameSpace, notified);
    co_await saving;
}

// ---- the service --------------------------------------------------------------------

struct ReminderCheckService::State {
    explicit State(Options o)
        : options(std::move(o))
    {
    }
    Options options;
    // Starts as loading, so a check before the first listing finds no data and shows nothing.
    AsyncValue<ScheduleListing> listing = AsyncValue<ScheduleListing>::loading();
    std::unique_ptr<Subscription> watch;
    std::unique_ptr<Timer> timer;
    // The key each notice id showed last, for the notifier's confirmations.
    QHash<std::int32_t, QString> shownKeys;
    // Set while check() runs; requests made meanwhile only set the flag below.
    bool running = false;
    bool again = false;
    bool disposed = false;
    int checksRun = 0;
};

ReminderCheckService::ReminderCheckService(Options options)
    : m_state(std::make_shared<State>(std::move(options)))
{
    std::weak_ptr<State> weak = m_state;
    // The callbacks hold the state weakly, as they are stored inside it or in the notifier and
    // would otherwise keep it alive.
    m_state->options.notifier.confirmed = [weak](std::int32_t id) {
        const std::shared_ptr<State> state = weak.lock();
        // Only unconfirmed notices are entered in shownKeys, and take() below removes the entry,
        // so a second confirmation of the same notice does nothing.
        if (!state || state->disposed || !state->shownKeys.contains(id))
            return;
        (void)logged(
            confirmReminder(state->options.preferences, state->options.nameSpace, state->shownKeys.take(id)),
            "confirm reminder");
    };
    m_state->watch = m_state->options.watch([this, weak](AsyncValue<ScheduleListing> listing) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->disposed)
            return;
        state->listing = std::move(listing);
        requestCheck();
    });
    armTimer();
}

ReminderCheckService::~ReminderCheckService()
{
    // Set first, so a callback that still arrives returns early and a suspended check, which holds
    // its own reference to the state, runs no further round.
    m_state->disposed = true;
    m_state->options.notifier.confirmed = nullptr;
    m_state->watch.reset();
    m_state->timer.reset();
}

void ReminderCheckService::armTimer()
{
    std::weak_ptr<State> weak = m_state;
    m_state->timer = m_state->options.clock.startTimer(period, [this, weak] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || state->disposed)
            return;
        // The next tick is armed before the check is requested, so the chain doesn't depend on the
        // outcome of the check.
        armTimer();
        requestCheck();
    });
}

void ReminderCheckService::requestCheck()
{
    State &state = *m_state;
    // A request made during a swap is dropped, not queued; the next tick or listing asks again.
    if (state.disposed || state.options.swapping())
        return;
    if (state.running) {
        state.again = true;
        return;
    }
    (void)logged(check(m_state), "reminder check");
}

bool ReminderCheckService::checking() const
{
    return m_state->running;
}

int ReminderCheckService::checksRun() const
{
    return m_state->checksRun;
}

// Works on the shared state alone and owns a reference to it, so it can finish a suspended round
// after the service is gone.
QCoro::Task<void> ReminderCheckService::check(std::shared_ptr<State> state)
{
    // One check at a time; the requests made meanwhile give one more, also
    // after a check that failed.
    do {
        // Cleared before the work starts, so it records only requests made during this round.
        // Three of them still give one further round.
        state->again = false;
        state->running = true;
        if (const ScheduleListing *listing = state->listing.dataOrNull()) {
            const Options &o = state->options;
            std::weak_ptr<State> weak = state;
            // The catch sits inside the loop because an exception that escaped would leave running
            // set, and no later request could start a check.
            try {
                ReminderCheck run {.texts = o.texts(),
                    .dates = o.dates(),
                    .nameSpace = o.nameSpace,
                    .notifier = o.notifier,
                    .preferences = o.preferences,
                    .now = o.clock.now(),
                    .shownAs = [weak](std::int32_t id, const QString &key) {
                        if (const auto s = weak.lock())
                            s->shownKeys.insert(id, key);
                    }};
                // The schedules are copied into the call, so a listing that arrives during the
                // await can replace the stored one.
                auto checking = runReminderCheck(std::move(run), listing->schedules);
                (void)co_await checking;
            } catch (...) {
                logSwallowed(lcReminders(), "reminder check");
            }
        }
        state->running = false;
        // Counts every finished round, also one that failed or had no listing.
        ++state->checksRun;
    } while (state->again && !state->disposed);
}

} // namespace tl::schedule
