/*
 * Exercises the section that tells whether reminder notifications can reach the person and offers
 * to enable them. Each test wraps a fake notification service and an in-memory preference store in
 * the permitted notifier, builds a capability over it and hands that to the section. The status
 * settles on a later turn of the event loop, so the tests spin until the label changes before they
 * check what is visible.
 */
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/reminders.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_schedule/schedule_reminders.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/reminder_fakes.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_schedules/reminder_permission_prompt.h"
#include "tl_ui_schedules/reminder_section.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using test_support::child;
using test_support::spinUntil;
using Capability = schedule::ReminderNotificationCapability;

// The person's permission over a fake freedesktop service.
struct System {
    // Members are built in this order: the notifier takes the service and the preferences, the
    // capability takes the notifier, so each has to follow what it is built from.
    schedule::FakeNotifier service;
    schedule::MemoryPreferences said;
    schedule::PermittedReminderNotifier notifier {service, said};
    schedule::ReminderCapability capability {notifier};
};

TEST(ReminderSection, ShowsEachStatusThisSystemCanReach)
{
    const RemindersTexts texts(l10n(nullptr));
    struct Case {
        Capability service;
        bool yesSaid;
        QString status;
        bool button;
        bool notice;
    };
    const Case cases[] = {
        {Capability::available, true, texts.remindersEnabled(), false, false},
        {Capability::available, false, texts.remindersNotYetEnabled(), true, false},
        {Capability::unavailable, true, texts.remindersUnavailable(), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        System system;
        // The service and the stored answer are set before the section exists, so the first status
        // it settles on is the one under test.
        system.service.capability = c.service;
        if (c.yesSaid)
            system.said.texts[schedule::reminderPermissionKey] = QStringLiteral("granted");
        ReminderSection section(system.capability);
        section.show();
        auto *status = child<QLabel>(&section, "reminder-status");
        ASSERT_TRUE(spinUntil([&] { return status->text() != texts.remindersChecking(); }));
        EXPECT_EQ(status->text(), c.status);
        EXPECT_EQ(child<QWidget>(&section, "reminder-enable")->isVisible(), c.button);
        EXPECT_EQ(child<QWidget>(&section, "reminder-notice")->isVisible(), c.notice);
    }
}

TEST(ReminderSection, EnableAsksTheDisclosureFirstAndRedrawsWithTheAnswer)
{
    System system;
    ReminderSection section(system.capability);
    section.show();
    auto *status = child<QLabel>(&section, "reminder-status");
    const RemindersTexts texts(l10n(&section));
    ASSERT_TRUE(spinUntil([&] { return status->text() == texts.remindersNotYetEnabled(); }));
    QTest::mouseClick(child<QPushButton>(&section, "reminder-enable"), Qt::LeftButton);
    // Looked up afresh on each call, because the dialog opens on a later turn; the cast gives null
    // until then.
    const auto disclosure
        = [] { return qobject_cast<ReminderDisclosureDialog *>(QApplication::activeModalWidget()); };
    ASSERT_TRUE(spinUntil([&] { return disclosure() != nullptr; }));
    // Pressing Enable has opened the disclosure alone; the count goes from 0 to 1 after Continue.
    EXPECT_EQ(system.service.permissionAsked, 0);
    QTest::mouseClick(child<QPushButton>(disclosure(), "reminder-disclosure-continue"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return status->text() == texts.remindersEnabled(); }));
    EXPECT_EQ(system.service.permissionAsked, 1);
    EXPECT_FALSE(child<QWidget>(&section, "reminder-enable")->isVisible());
}

} // namespace
} // namespace tl::ui
