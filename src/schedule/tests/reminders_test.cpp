// Reminders over a fake notifier, preferences in memory and a fake clock.
#include "tl_schedule/schedule_reminders.h"

#include "tl_testing/reminder_fakes.h"
#include "tl_schedule/reminder_notifier.h"

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_l10n/app_localizations.h"
#include "tl_testing/await.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tl::schedule {
namespace {

using test_support::await;

// Sets just what the reminder checks read here: the id and next date make up the key, the lead
// days open the window, and the comment goes into the text.
ScheduleItem bill(std::int64_t id, QDate next, int leadDays, QString comment = {})
{
    ScheduleItem s;
    s.id = id;
    s.nextDate = next;
    s.reminderLeadDays = leadDays;
    s.comment = std::move(comment);
    return s;
}

// Local time, as no zone is given. Noon leaves room for the service test to move the clock on by
// half hours without changing the day.
QDateTime noonOn(QDate day)
{
    return QDateTime(day, QTime(12, 0));
}

const QString home = reminderNamespace(std::nullopt, 1);

class RemindersTest : public ::testing::Test {
protected:
    // Runs one whole check as if it were noon on the given day. The notifier and the preferences
    // are members, so calls in one test build on each other: a second call sees the markers the
    // first one stored.
    QList<ScheduleItem> check(
        const QList<ScheduleItem> &schedules, QDate day, const QString &nameSpace = home)
    {
        return await(runReminderCheck({.texts = texts,
                                          .dates = dates,
                                          .nameSpace = nameSpace,
                                          .notifier = notifier,
                                          .preferences = preferences,
                                          .now = noonOn(day)},
            schedules));
    }

    AppLocalizationsEn texts;
    AtelioDateFormat dates;
    FakeNotifier notifier;
    MemoryPreferences preferences;
};

TEST(ReminderKeys, NameOneOccurrenceAndOneBookkeeping)
{
    // The key joins the schedule id and the occurrence's date at midnight. When the schedule moves
    // on the key changes, so an old confirmation can't silence the next occurrence.
    EXPECT_EQ(reminderKey(bill(42, QDate(2026, 3, 31), 1)), QStringLiteral("42:2026-03-31T00:00:00.000"));
    EXPECT_EQ(reminderNamespace(QStringLiteral("/x/a.tillora"), 3), QStringLiteral("/x/a.tillora::3"));
    EXPECT_EQ(home, QStringLiteral("default::1"));
    const std::int32_t id = reminderNotificationId(home, 42);
    // The number has to come out the same on every call, because a click hands back only this
    // number and the service must find the reminder from it.
    EXPECT_GE(id, 0);
    EXPECT_EQ(id, reminderNotificationId(home, 42));
    // The namespace goes into the number too, so schedule 42 of another portfolio gets a notice of
    // its own.
    EXPECT_NE(id, reminderNotificationId(reminderNamespace(std::nullopt, 2), 42));
}

TEST(DueReminders, BeginLeadDaysBeforeAndStayDueUntilDelivered)
{
    const QDate the20th(2026, 3, 20);
    struct Case {
        int leadDays;
        QDate today;
        bool due;
    };
    // With 3 lead days the window opens on 17 March (20 minus 3) and has no end of its own. Zero
    // or negative lead days mean no reminder, even on the due date. 25 days before 20 March is 23
    // February, as February 2026 has 28 days.
    const Case cases[] = {
        {3, QDate(2026, 3, 16), false},
        {3, QDate(2026, 3, 17), true},
        {3, QDate(2026, 3, 22), true}, // past the due date, still not confirmed
        {0, QDate(2026, 3, 20), false},
        {-2, QDate(2026, 3, 20), false},
        {25, QDate(2026, 2, 23), true}, // counted back across the month end
        {25, QDate(2026, 2, 22), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dueReminders({bill(1, the20th, c.leadDays)}, c.today, {}).size(), c.due ? 1 : 0)
            << c.leadDays << " lead days on " << c.today.toString(Qt::ISODate).toStdString();
    const ScheduleItem s = bill(1, the20th, 3);
    // 18 March lies inside the window, so only the delivered key keeps the reminder out.
    EXPECT_TRUE(dueReminders({s}, QDate(2026, 3, 18), {reminderKey(s)}).isEmpty());
}

TEST_F(RemindersTest, AnUnconfirmedReminderIsShownOnceADayWhileItStaysDue)
{
    // Both windows open on 17 March: the 20th minus 3 days and the 19th minus 2. The padded
    // comment is trimmed to "Rent", and the blank one counts as none, which gives the shorter
    // text.
    const QList<ScheduleItem> schedules {bill(7, QDate(2026, 3, 20), 3, QStringLiteral("  Rent ")),
        bill(8, QDate(2026, 3, 19), 2, QStringLiteral("   "))};
    EXPECT_EQ(check(schedules, QDate(2026, 3, 17)).size(), 2);
    ASSERT_EQ(notifier.shown.size(), 2);
    EXPECT_EQ(notifier.shown[0].title, QStringLiteral("Upcoming scheduled transaction"));
    EXPECT_EQ(
        notifier.shown[0].body, QStringLiteral("Rent — due ") + dates.shortText(QDate(2026, 3, 20)) + '.');
    EXPECT_EQ(notifier.shown[1].body, QStringLiteral("Due ") + dates.shortText(QDate(2026, 3, 19)) + '.');
    EXPECT_EQ(notifier.shown[0].id, reminderNotificationId(home, 7));

    (void)check(schedules, QDate(2026, 3, 17));
    EXPECT_EQ(notifier.shown.size(), 2) << "a second check of the day shows nothing";
    (void)check(schedules, QDate(2026, 3, 18));
    // The marker records a day and not a delivery. It holds back a second notice on the 17th and
    // no longer does so on the 18th.
    EXPECT_EQ(notifier.shown.size(), 4) << "the next day shows them again";

    // Another portfolio keeps its own markers.
    (void)check(schedules, QDate(2026, 3, 18), reminderNamespace(std::nullopt, 2));
    // The same two schedules on the same day show again under another namespace, which takes the
    // count from 4 to 6.
    EXPECT_EQ(notifier.shown.size(), 6);
}

TEST_F(RemindersTest, ADeliveredReminderIsNotShownAgainAndAFailedOneIsRetried)
{
    const QList<ScheduleItem> schedules {bill(7, QDate(2026, 3, 20), 3)};
    // A failed attempt must leave no marker, or the reminder would be silent for the rest of the
    // day. The fake counts attempts, so two checks on one day give 2.
    notifier.answer = ReminderShowResult::failed;
    (void)check(schedules, QDate(2026, 3, 17));
    (void)check(schedules, QDate(2026, 3, 17));
    EXPECT_EQ(notifier.shown.size(), 2);
    EXPECT_TRUE(preferences.markerKeys(home).isEmpty());

    notifier.answer = ReminderShowResult::shown;
    (void)check(schedules, QDate(2026, 3, 17));
    // With the answer "shown" the reminder counts as delivered, so on the 18th it is no longer
    // due, although the window is still open.
    EXPECT_TRUE(check(schedules, QDate(2026, 3, 18)).isEmpty());
    EXPECT_EQ(notifier.shown.size(), 3);
}

TEST_F(RemindersTest, KeysOfAScheduleThatMovedOnArePruned)
{
    ScheduleItem rent = bill(7, QDate(2026, 3, 20), 3);
    const QString oldKey = reminderKey(rent);
    // A delivered key of a schedule that isn't in the list passed to the check. It has to go, or
    // the stored list would grow with every schedule that is deleted.
    preferences.lists.insert(notifiedKeysPrefix + home, {QStringLiteral("99:2025-01-01T00:00:00.000")});
    (void)check({rent}, QDate(2026, 3, 18));
    EXPECT_EQ(preferences.markerKeys(home), QStringList {oldKey});
    EXPECT_TRUE(preferences.lists.value(notifiedKeysPrefix + home).isEmpty())
        << "a gone schedule's key drops";

    // Posted: the next occurrence is a new key; the old marker goes.
    rent.nextDate = QDate(2026, 4, 20);
    // Due from 18 March (the 30th minus 12 days), so this check has something to show. The rent,
    // now dated 20 April, is not due before 17 April, which leaves the water marker as the only
    // one.
    const ScheduleItem water = bill(9, QDate(2026, 3, 30), 12);
    (void)check({rent, water}, QDate(2026, 3, 19));
    EXPECT_EQ(preferences.markerKeys(home), QStringList {reminderKey(water)});
}

TEST_F(RemindersTest, WithoutANotificationServiceOrAnythingDueNothingIsShownOrStored)
{
    notifier.capability = Capability::unavailable;
    EXPECT_TRUE(check({bill(7, QDate(2026, 3, 20), 3)}, QDate(2026, 3, 19)).isEmpty());
    EXPECT_TRUE(notifier.shown.isEmpty());
    // Without a notification service no marker may be stored, or the reminder would stay silent
    // for the day once the service is back.
    EXPECT_EQ(preferences.writes, 0);

    // Nothing due never asks the system at all.
    notifier.capability = Capability::available;
    // The check above did ask the system, so the counter starts again from zero for the next one.
    notifier.availabilityAsked = 0;
    (void)check({bill(7, QDate(2026, 3, 20), 3), bill(8, QDate(2026, 3, 10), 0)}, QDate(2026, 3, 10));
    // On 10 March the first window is still a week away, and the second schedule has no lead days.
    // The check ends before it turns to the notifier.
    EXPECT_EQ(notifier.availabilityAsked, 0);
    EXPECT_EQ(preferences.writes, 0);
}

// Runs the service with the listing in the test's hands: start() catches the callback the service
// would give to its watch, and publish() calls it. Checks then follow from a listing, a request or
// the clock.
class ReminderServiceTest : public RemindersTest {
protected:
    // The service keeps using the fixture's fakes and clock, so it must be destroyed before them.
    // Tests hold it in a local variable, which sees to that.
    std::unique_ptr<ReminderCheckService> start()
    {
        return std::make_unique<ReminderCheckService>(
            ReminderCheckService::Options {.texts = [this]() -> const AppLocalizations & { return texts; },
                .dates = [this] { return dates; },
                .nameSpace = home,
                .notifier = notifier,
                .preferences = preferences,
                .clock = clock,
                .watch =
                    [this](auto deliver) {
                        // Keeps the service's own callback for publish(). The watch returns no
                        // subscription, as there is nothing to cancel.
                        this->deliver = std::move(deliver);
                        return std::unique_ptr<Subscription>();
                    }});
    }
    // Needs start() first: until then the callback is empty, and calling it would throw.
    void publish(QList<ScheduleItem> schedules)
    {
        deliver(AsyncValue<ScheduleListing>::data(ScheduleListing {.schedules = std::move(schedules)}));
    }

    ManualClock clock {noonOn(QDate(2026, 3, 17))};
    std::function<void(AsyncValue<ScheduleListing>)> deliver;
};

TEST_F(ReminderServiceTest, RequestsDuringACheckGiveExactlyOneMoreCheck)
{
    const auto service = start();
    // The notifier waits at this gate, which keeps the first check under way while more requests
    // come in.
    notifier.gate = std::make_shared<OneShot<>>();
    publish({bill(7, QDate(2026, 3, 20), 3)});
    ASSERT_TRUE(service->checking());
    publish({bill(7, QDate(2026, 3, 20), 3)});
    service->requestCheck();
    service->requestCheck();
    // Counts finished checks, so it is still 0 with one check waiting at the gate.
    EXPECT_EQ(service->checksRun(), 0);
    // Taken out of the notifier before it is set, so the second check finds no gate. The local
    // copy keeps it alive while the waiting check resumes.
    const auto gate = std::exchange(notifier.gate, nullptr);
    gate->set();
    EXPECT_FALSE(service->checking());
    // One new listing and two requests arrived during the check, and together they made one
    // further check, not three.
    EXPECT_EQ(service->checksRun(), 2);
    EXPECT_EQ(notifier.shown.size(), 1) << "the second check finds today's marker";
}

TEST_F(ReminderServiceTest, TheHalfHourTimerChecksAndAClickConfirmsTheReminder)
{
    const auto service = start();
    publish({bill(7, QDate(2026, 3, 20), 3)});
    EXPECT_EQ(service->checksRun(), 1);
    // Moving the clock fires the timer, and the check is finished when advance() returns, so the
    // count can be read at once.
    clock.advance(ReminderCheckService::period);
    EXPECT_EQ(service->checksRun(), 2);
    clock.advance(ReminderCheckService::period);
    EXPECT_EQ(service->checksRun(), 3);

    ASSERT_TRUE(notifier.confirmed);
    // Plays a click on the notice. The service gets only the number, finds the occurrence it was
    // made from and stores that occurrence's key as delivered.
    notifier.confirmed(reminderNotificationId(home, 7));
    EXPECT_EQ(preferences.lists.value(notifiedKeysPrefix + home),
        QStringList {reminderKey(bill(7, QDate(2026, 3, 20), 3))});
    // Lands on 18 March, when an unconfirmed reminder would be shown again. The count of 1
    // therefore rests on the click alone.
    clock.advance(std::chrono::hours(24));
    EXPECT_EQ(notifier.shown.size(), 1) << "a confirmed reminder is not shown the next day";
}

// In place of an operating system's permission: the person's yes, kept in
// their reminder preferences.
TEST_F(RemindersTest, NothingReachesTheSystemBeforeThePersonSaysYes)
{
    // Wraps the fake and keeps the person's answer in the same preferences as the markers, so the
    // write counter below covers both.
    PermittedReminderNotifier permitted(notifier, preferences);
    EXPECT_EQ(await(permitted.checkAvailability()), Capability::notRequested);
    EXPECT_EQ(notifier.availabilityAsked, 0) << "the system is not asked before the yes";
    const QList<ScheduleItem> due = await(runReminderCheck({.texts = texts,
                                                               .dates = dates,
                                                               .nameSpace = home,
                                                               .notifier = permitted,
                                                               .preferences = preferences,
                                                               .now = noonOn(QDate(2026, 3, 17))},
        {bill(1, QDate(2026, 3, 20), 3)}));
    EXPECT_TRUE(due.isEmpty());
    EXPECT_TRUE(notifier.shown.isEmpty());
    EXPECT_EQ(preferences.writes, 0);

    // The yes is stored, whatever the system then answers.
    struct Case {
        Capability system;
        Capability answered;
    };
    // The system's refusal comes first, to show that the yes is stored even then. The second round
    // finds it stored and still passes the request on, hence two requests in all.
    for (const Case c : {Case {Capability::unavailable, Capability::unavailable},
             Case {Capability::available, Capability::available}}) {
        notifier.capability = c.system;
        EXPECT_EQ(await(permitted.requestPermission()), c.answered);
        EXPECT_EQ(preferences.texts.value(reminderPermissionKey), QStringLiteral("granted"));
        EXPECT_EQ(await(permitted.checkAvailability()), c.answered);
    }
    EXPECT_EQ(notifier.permissionAsked, 2);
    // A notice clicked on the system reaches whoever listens to the permitted one.
    std::optional<std::int32_t> confirmed;
    permitted.confirmed = [&](std::int32_t id) { confirmed = id; };
    // Clicks arrive at the inner notifier, which the permitted one listens to and passes on to its
    // own handler.
    notifier.confirmed(7);
    EXPECT_EQ(confirmed, 7);
}

TEST_F(RemindersTest, TheCapabilityIsCheckedOnItsFirstReadAndAgainOnRefresh)
{
    PermittedReminderNotifier permitted(notifier, preferences);
    ReminderCapability capability(permitted);
    // The read inside the condition is what starts the first check, and the loop goes on until its
    // answer has come in.
    ASSERT_TRUE(test_support::spinUntil([&] { return !capability.capability().value().isLoading(); }));
    EXPECT_EQ(*capability.capability().value().dataOrNull(), Capability::notRequested);
    (void)await(capability.notifier().requestPermission());
    // Granting permission doesn't change the value already read. Whoever asks for permission has
    // to call refresh() for the new answer to be seen.
    EXPECT_EQ(*capability.capability().value().dataOrNull(), Capability::notRequested) << "kept until refreshed";
    capability.refresh();
    ASSERT_TRUE(test_support::spinUntil([&] { return !capability.capability().value().isLoading(); }));
    EXPECT_EQ(*capability.capability().value().dataOrNull(), Capability::available);
}

} // namespace
} // namespace tl::schedule
