#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/subscription.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_state/prefs/formats.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tl {
class AppLocalizations;
class AtomicFileWriter;
class Clock;
class SupportFolder;
class Timer;
} // namespace tl

namespace tl::schedule {

enum class ReminderNotificationCapability { available, notRequested, denied, unavailable, notInstalled };
// shown: delivered and confirmed; unconfirmed: handed to the system only.
enum class ReminderShowResult { shown, unconfirmed, failed };

// The system's notices. An arm reports a notice the user clicked or
// dismissed through `confirmed`, with the id it was shown under: from then
// on that reminder counts as delivered. UI thread.
class ReminderNotifier {
public:
    virtual ~ReminderNotifier() = default;
    // Must not wait on the system: it runs while the application starts.
    [[nodiscard]] virtual QCoro::Task<void> initialize() = 0;
    [[nodiscard]] virtual QCoro::Task<ReminderNotificationCapability> checkAvailability() = 0;
    [[nodiscard]] virtual QCoro::Task<ReminderNotificationCapability> requestPermission() = 0;
    [[nodiscard]] virtual QCoro::Task<ReminderShowResult> show(QString body, std::int32_t id, QString title)
        = 0;

    std::function<void(std::int32_t id)> confirmed;
};

// The user's key-value preferences the reminders keep their bookkeeping in.
// Reads of nothing stored or of anything unreadable give none; a failed
// write is dropped.
class ReminderPreferences {
public:
    virtual ~ReminderPreferences() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QStringList>> stringList(QString key) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> text(QString key) = 0;
    [[nodiscard]] virtual QCoro::Task<void> setStringList(QString key, QStringList value) = 0;
    [[nodiscard]] virtual QCoro::Task<void> setText(QString key, QString value) = 0;
};

// All the keys in one preference file of the support folder.
class FileReminderPreferences final : public ReminderPreferences {
public:
    FileReminderPreferences(const SupportFolder &folder, AtomicFileWriter &writer);
    ~FileReminderPreferences() override;
    [[nodiscard]] QCoro::Task<std::optional<QStringList>> stringList(QString key) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> text(QString key) override;
    [[nodiscard]] QCoro::Task<void> setStringList(QString key, QStringList value) override;
    [[nodiscard]] QCoro::Task<void> setText(QString key, QString value) override;

private:
    struct File;
    std::unique_ptr<File> m_file;
};

// One occurrence of one schedule: "42:2026-03-31T00:00:00.000".
[[nodiscard]] QString reminderKey(const ScheduleItem &schedule);
// The bookkeeping's namespace: the document's path ("default" for none), "::", the portfolio.
[[nodiscard]] QString reminderNamespace(const std::optional<QString> &documentPath, std::int64_t portfolioId);
// Stable for one namespace and schedule, in 31 bits.
[[nodiscard]] std::int32_t reminderNotificationId(const QString &nameSpace, std::int64_t scheduleId);
// Those with lead days whose reminder day has come and whose key is not delivered.
[[nodiscard]] QList<ScheduleItem> dueReminders(
    const QList<ScheduleItem> &schedules, QDate today, const QSet<QString> &notified);
// The keys that still name an occurrence of one of the schedules.
[[nodiscard]] QSet<QString> prunedNotifiedKeys(
    const QList<ScheduleItem> &schedules, const QSet<QString> &keys);
[[nodiscard]] QString reminderBody(
    const AppLocalizations &texts, const ScheduleItem &schedule, const AtelioDateFormat &dates);

inline const QString notifiedKeysPrefix = QStringLiteral("reminder_notified_keys::");
inline const QString unconfirmedShownPrefix = QStringLiteral("reminder_unconfirmed_shown::");

struct ReminderCheck {
    const AppLocalizations &texts;
    AtelioDateFormat dates;
    QString nameSpace;
    ReminderNotifier &notifier;
    ReminderPreferences &preferences;
    QDateTime now;
    // Called with the key of each notice handed to the system, under its id.
    std::function<void(std::int32_t id, const QString &key)> shownAs = nullptr;
};

// Shows the due reminders of the schedules and keeps their bookkeeping;
// the schedules that were due.
[[nodiscard]] QCoro::Task<QList<ScheduleItem>> runReminderCheck(
    ReminderCheck check, QList<ScheduleItem> schedules);

// Marks the reminder a notice showed as delivered, so it is not shown again.
[[nodiscard]] QCoro::Task<void> confirmReminder(
    ReminderPreferences &preferences, QString nameSpace, QString key);

// Checks the reminders of one document and portfolio whenever its schedules
// change and every half hour, one check at a time: requests during a check
// give one more check after it. Built anew for another document or portfolio.
class ReminderCheckService {
public:
    using Watch = std::function<std::unique_ptr<Subscription>(
        std::function<void(AsyncValue<ScheduleListing>)> deliver)>;
    struct Options {
        // Read at each check: the user may change language or date format meanwhile.
        std::function<const AppLocalizations &()> texts;
        std::function<AtelioDateFormat()> dates;
        QString nameSpace;
        ReminderNotifier &notifier;
        ReminderPreferences &preferences;
        Clock &clock;
        Watch watch;
        // True while a document is being swapped in: no check then.
        std::function<bool()> swapping = [] { return false; };
    };
    static constexpr std::chrono::seconds period {1800};

    explicit ReminderCheckService(Options options);
    ~ReminderCheckService();

    void requestCheck();
    [[nodiscard]] bool checking() const;
    // The number of checks that have ended.
    [[nodiscard]] int checksRun() const;

private:
    struct State;
    void armTimer();
    static QCoro::Task<void> check(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace tl::schedule
