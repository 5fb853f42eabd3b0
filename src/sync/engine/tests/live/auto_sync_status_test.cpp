// The automatic sync status and the sentences it turns into.

#include "tl_l10n/app_localizations.h"
#include "tl_sync_engine/auto_sync_status.h"
#include "tl_sync_engine/push_triage.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::sync;

namespace {

// Turns the messages into English sentences, so the tests compare what a user reads and not
// message ids.
QStringList rendered(const QList<Message> &messages)
{
    const AppLocalizationsEn en;
    QStringList texts;
    for (const Message &m : messages)
        texts.append(en.render(m));
    return texts;
}

// A fixed locale keeps the expected times the same whatever the machine is set to.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

TEST(AutoSyncStatusLines, TheBlockShowsWhatApplies)
{
    // The 42 seconds are there to be dropped: 15:07:42 must read as 3:07 PM.
    const QDateTime afternoon(QDate(2026, 12, 15), QTime(15, 7, 42));
    struct Case {
        const char *name;
        AutoSyncStatus status;
        QStringList lines;
    };
    // A missing connection is worth a line just when changes are waiting, so the second case shows
    // nothing at all. In the last case 00:05 must come out as 12:05 AM, and the lines keep a fixed
    // order: last sync, waiting changes, connection.
    const Case cases[] = {
        {"nothing yet", {}, {}},
        {"connection without waiting changes", {.waitingForConnection = true}, {}},
        {"synced", {.lastSyncedAt = afternoon}, {"Last synced 3:07 PM."}},
        {"one waiting", {.waiting = 1}, {"1 change waiting to sync."}},
        {"offline with changes",
            {.lastSyncedAt = QDateTime(QDate(2026, 12, 15), QTime(0, 5)),
                .waiting = 12,
                .waitingForConnection = true},
            {"Last synced 12:05 AM.", "12 changes waiting to sync.", "Waiting for a connection."}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rendered(autoSyncStatusLines(c.status, kEnglish)), c.lines) << c.name;
}

// The refusal comes first, then the changes that are too large, then the transactions synced
// without their parts. A part that is absent or zero gives no line, and the counts 1 and 2 or more
// check both the singular and the plural wording.
TEST(AutoSyncStatusLines, TheWarningLineJoinsItsPartsInOrder)
{
    const AppLocalizationsEn en;
    EXPECT_TRUE(syncLineWithTooLarge(std::nullopt, 0, 0).isEmpty());
    EXPECT_EQ(rendered(syncLineWithTooLarge(refusedPushNotice(3), 0, 0)),
        QStringList {"3 changes couldn't be synced. They'll be retried."});
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(rendered(syncLineWithTooLarge(refusedPushNotice(1), 1, 2)),
        (QStringList {"1 change couldn't be synced. It'll be retried.",
            "1 change is too large to sync. Check Document lists it.",
            "2 transactions synced without their split lines and tags because they are too long."}));
    EXPECT_EQ(rendered(syncLineWithTooLarge(std::nullopt, 4, 1)),
        (QStringList {"4 changes are too large to sync. Check Document lists them.",
            "1 transaction synced without its split lines and tags because they are too long."}));
}

// Covers the two hours a twelve-hour clock gets wrong most easily: hour 0 is 12 AM and hour 12 is
// 12 PM. Minutes are padded to two digits, the hour is not, and the C locale gives the same form.
TEST(AutoSyncStatusLines, TheTimeIsHourAndMinuteOfTheTwelveHourClock)
{
    EXPECT_EQ(syncTimeText(QTime(0, 0), kEnglish), QStringLiteral("12:00 AM"));
    EXPECT_EQ(syncTimeText(QTime(12, 59, 59), kEnglish), QStringLiteral("12:59 PM"));
    EXPECT_EQ(syncTimeText(QTime(9, 3), QLocale::c()), QStringLiteral("9:03 AM"));
}

TEST(AutoSyncStatusNotifier, CopyWithKeepsWhatIsNotGivenAndClearRestoresTheStart)
{
    AutoSyncStatusNotifier status;
    const AutoSyncLine line {.tooLarge = 1};
    status.update([&](const AutoSyncStatus &s) {
        return s.copyWith(
            {.lastSyncedAt = QDateTime(QDate(2026, 1, 1), QTime(1, 0)), .line = line, .waiting = 3});
    });
    // This second update names neither the time, the line nor the count, so all three must come
    // through from the first one.
    const AutoSyncStatus next = status.update([](const AutoSyncStatus &s) {
        return s.copyWith({.needsAttention = true, .waitingForConnection = true});
    });
    EXPECT_EQ(next.waiting, 3);
    EXPECT_EQ(next.line, line);
    EXPECT_TRUE(next.lastSyncedAt);
    // An absent field means "keep", so a line cannot be removed by leaving it out; that is what
    // clearLine is for. Here both are given, and the removal has to win over the new line.
    EXPECT_FALSE(status.value().copyWith({.clearLine = true, .line = line}).line) << "clearLine wins";
    EXPECT_EQ(status.clear(), AutoSyncStatus {});
    EXPECT_EQ(status.value(), AutoSyncStatus {});
}

} // namespace
