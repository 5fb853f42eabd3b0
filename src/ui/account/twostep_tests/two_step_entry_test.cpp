/*
 * Tests the ways into two-step sign-in, a row and a bank card, and how a support request to turn
 * it off is shown in a banner and in snack messages. Each test sets up the fixture's world of
 * fakes, builds a widget on its context and then changes the session, the factors or the notice.
 * Where the result may arrive through the event loop, the test spins until it does; a check
 * straight after a change demands that the widget has reacted before the call returns. Fakes are
 * set before the action that reads them, since changing their plain fields notifies nobody.
 */
#include "two_step_screen_test.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_account/two_step_page.h"
#include "tl_ui_account/two_step_reset_banner.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

using test_support::child;
using test_support::spinUntil;
using S = TwoStepResetNoticeState;
using O = TwoStepResetCancelOutcome;

// A day in March 2026, the month in which the world's clock starts. Noon UTC falls on the same
// calendar day for offsets from -12 to just under +12 hours, which keeps expected dates steady.
QDateTime utc(int day, int hour = 12)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC);
}

using EntryTest = test_support::TwoStepScreenTest;

TEST_F(EntryTest, TheRowShowsTheStateAndOpensThePage)
{
    world.signIn();
    // While the gate is set, the fake's list call is recorded but does not return, so the loading
    // state can be observed.
    world.secondFactor.gate = std::make_shared<OneShot<void>>();
    auto *row = put(new TwoStepRow(world.context(), window));
    ASSERT_TRUE(spinUntil([&] { return visible(row); }));
    auto *status = child<QLabel>(row, u"two-step-status"_s);
    EXPECT_EQ(status->text(), QString()) << "no state while the list loads";
    // The gate is taken out of the fake before it opens, so later calls no longer wait. The
    // exchanged pointer keeps it alive while set() runs.
    std::exchange(world.secondFactor.gate, nullptr)->set();
    ASSERT_TRUE(spinUntil([&] { return status->text() == u"Off"_s; }));

    // Turned on from the page; closing it reads the state anew.
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_FALSE(world.door.top.isNull());
    // The factor has to be there before the page is deleted, because its closing is what makes the
    // row list again.
    world.secondFactor.factors = {{u"f1"_s, u"Phone"_s}};
    delete world.door.top.data();
    ASSERT_TRUE(spinUntil([&] { return status->text() == u"On"_s; }));

    // The keys open it as well.
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_FALSE(world.door.top.isNull());
    delete world.door.top.data();

    world.secondFactor.listRefusal = SecondFactorEnrollmentFailure::network;
    // A different user forces a new listing, which now fails. The earlier "On" must go, as it
    // would otherwise be shown for the wrong account.
    world.signIn({u"password"_s}, true, u"uid-2"_s);
    ASSERT_TRUE(spinUntil([&] { return status->text().isEmpty(); })) << "a failed list shows no state";
}

TEST_F(EntryTest, TheRowAndCardExistOnlyWhereTheBuildOffersTwoStep)
{
    // Has to come before context(), which reads the switch when it is called.
    world.offered = false;
    world.signIn();
    auto *row = put(new TwoStepRow(world.context(), window));
    auto *card = put(new TwoStepBankCard(world.context(), window));
    // There is nothing to wait for when something must not happen, so a few rounds of the event
    // loop give pending work a chance to show the widgets.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_FALSE(visible(row));
    EXPECT_FALSE(visible(card));
    EXPECT_FALSE(world.secondFactor.calls.contains(u"list"_s)) << "not even asked";
}

TEST_F(EntryTest, TheCardAsksUntilNotNowForThatUser)
{
    world.signIn();
    auto *card = put(new TwoStepBankCard(world.context(), window));
    ASSERT_TRUE(spinUntil([&] { return visible(card); }));
    click(child<QPushButton>(card, u"two-step-bank-card-not-now"_s));
    EXPECT_FALSE(visible(card));
    // The key ends in the user's id, which is what limits the dismissal to one user.
    EXPECT_EQ(world.preferences.values.value(u"atelio.two_step_bank_card_dismissed.uid-1"_s), QVariant(true));

    // Put away for uid-1 only.
    delete card;
    // The new card starts while uid-1, who dismissed it, is still signed in. The switch to uid-2
    // must bring it up without building another.
    card = put(new TwoStepBankCard(world.context(), window));
    world.signIn({u"password"_s}, true, u"uid-2"_s);
    ASSERT_TRUE(spinUntil([&] { return visible(card); }));
    world.signIn();
    delete card;
    // Counted after the old card is gone, so listings it made aren't blamed on the new one.
    const int lists = int(world.secondFactor.calls.count(u"list"_s));
    card = put(new TwoStepBankCard(world.context(), window));
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_FALSE(visible(card));
    EXPECT_EQ(world.secondFactor.calls.count(u"list"_s), lists) << "a dismissed card lists nothing";

    // A user with an authenticator never sees it; turning one on from it hides it.
    world.secondFactor.factors = {{u"f1"_s}};
    world.signIn({u"password"_s}, true, u"uid-3"_s);
    // Waiting for the listing keeps the next check from passing too early: the card was already
    // hidden for uid-1, so being hidden proves nothing until uid-3's factors were asked for.
    EXPECT_TRUE(spinUntil([&] { return world.secondFactor.calls.count(u"list"_s) > lists; }));
    EXPECT_FALSE(visible(card));
    world.secondFactor.factors.clear();
    // Another new user is needed, since uid-1 has dismissed the card; with the factors cleared it
    // shows again.
    world.signIn({u"password"_s}, true, u"uid-4"_s);
    ASSERT_TRUE(spinUntil([&] { return visible(card); }));
    click(child<QPushButton>(card, u"two-step-bank-card-turn-on"_s));
    ASSERT_FALSE(world.door.top.isNull());
    // As with the row, the factor is added first and the page's closing makes the card read it.
    // The card hides without a dismissal.
    world.secondFactor.factors = {{u"f1"_s}};
    delete world.door.top.data();
    EXPECT_TRUE(spinUntil([&] { return !visible(card); }));
}

// Checks the wording function directly, without a banner or a signed-in user.
TEST_F(EntryTest, NoticeWords)
{
    const AtelioDateFormat dates(DateOrder::dayFirst);
    auto *context = window.data();
    const QString title = u"Support was asked to turn off two-step sign-in on this account."_s;
    // A waiting notice takes its date from notBefore, so utc(12) reads "12 Mar 2026"; a done one
    // takes it from updatedAt, so utc(4) reads "4 Mar 2026". The states that offer Cancel have a
    // title, while paused and done leave it empty.
    const struct {
        TwoStepResetNotice notice;
        bool cancel;
        QString title;
        QString body;
    } cases[] = {
        {{.state = S::requested, .updatedAt = utc(1)}, true, title,
            u"It can happen 7 days after the e-mail we sent is confirmed. Wasn't you?"_s},
        {{.state = S::requested, .updatedAt = utc(1), .resumed = true}, true, title,
            u"It can happen 7 days after the e-mail we sent is confirmed. Support resumed the request after "
            u"a "
            "Cancel, and signed every device out. Wasn't you?"_s},
        {{.state = S::waiting, .updatedAt = utc(1), .notBefore = utc(12)}, true, title,
            u"It can happen after 12 Mar 2026. Wasn't you?"_s},
        {{.state = S::paused, .updatedAt = utc(1)}, false, QString(),
            u"You cancelled the request to turn off two-step sign-in. Support will contact you if they need to."_s},
        {{.state = S::done, .updatedAt = utc(4)}, false, QString(),
            u"Two-step sign-in was turned off by Tillora support on 4 Mar 2026. Turn it on again in Settings "
            u"▸ "
            "Account, and add a backup authenticator."_s},
    };
    for (const auto &c : cases) {
        const TwoStepResetNoticeWords words = twoStepResetNoticeWords(context, c.notice, dates);
        EXPECT_EQ(words.offerCancel, c.cancel) << c.body.toStdString();
        EXPECT_EQ(words.title, c.title);
        EXPECT_EQ(words.body, c.body);
    }
}

TEST_F(EntryTest, TheBannerFollowsTheNoticeTheUserAndTheExpiry)
{
    // The notice is there before any user is, so the banner has to react to the later sign-in and
    // not just to a change of notice.
    world.notices.cell.set(TwoStepResetNotice {.state = S::requested, .updatedAt = utc(1)});
    auto *banner = put(new TwoStepResetNoticeBanner(world.context(), window));
    QApplication::processEvents();
    EXPECT_FALSE(visible(banner)) << "nobody signed in";
    world.signIn();
    ASSERT_TRUE(spinUntil([&] { return visible(banner); }));
    EXPECT_TRUE(visible(child<QPushButton>(banner, u"two-step-reset-cancel-button"_s)));
    EXPECT_TRUE(
        child<QLabel>(banner, u"two-step-reset-text"_s)->text().startsWith(u"<b>Support was asked"_s));

    // No event loop runs between the change and the checks, so the banner must update within set()
    // itself.
    world.notices.cell.set(TwoStepResetNotice {.state = S::paused, .updatedAt = utc(2)});
    EXPECT_FALSE(visible(child<QPushButton>(banner, u"two-step-reset-cancel-button"_s)));
    EXPECT_FALSE(child<QLabel>(banner, u"two-step-reset-text"_s)->text().contains(u"<b>"_s));

    // Gone 1 ms after its expiry, without any other event.
    const QDateTime expiry = world.clock.now().addSecs(60);
    // The clock starts at 09:00:00, so the notice expires at 09:01:00. After 60 seconds the two
    // are equal and the banner still shows; one more millisecond takes the clock past the expiry.
    world.notices.cell.set(TwoStepResetNotice {.state = S::done, .updatedAt = utc(2), .expiresAt = expiry});
    EXPECT_TRUE(visible(banner));
    world.clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(visible(banner)) << "at the moment itself the timer has not fired";
    world.clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(visible(banner));
    // Expires on 1 March while the clock stands at 5 March, so the banner must stay hidden without
    // waiting for a timer.
    world.notices.cell.set(TwoStepResetNotice {.state = S::done, .updatedAt = utc(3), .expiresAt = utc(1)});
    EXPECT_FALSE(visible(banner)) << "already expired";

    // Brings the banner back first, so that the sign-out below has something to hide.
    world.notices.cell.set(TwoStepResetNotice {.state = S::requested, .updatedAt = utc(3)});
    ASSERT_TRUE(visible(banner));
    world.auth.give(AuthSession::signedOut());
    EXPECT_FALSE(visible(banner)) << "signing out hides it at once";
}

TEST_F(EntryTest, CancellingTheRequestSaysTheOutcome)
{
    world.signIn();
    world.notices.cell.set(TwoStepResetNotice {.state = S::requested, .updatedAt = utc(1)});
    auto *banner = put(new TwoStepResetNoticeBanner(world.context(), window));
    auto *cancel = child<QPushButton>(banner, u"two-step-reset-cancel-button"_s);
    ASSERT_TRUE(spinUntil([&] { return visible(cancel); }));

    click(cancel);
    // Declining ends the flow before the cancel call, so the count stays at 0 and the cases below
    // can count from there.
    answer(false);
    EXPECT_EQ(world.cancels, 0) << "Keep it";

    // The outcomes that lead to a passing message. signInRequired is checked apart because its
    // message stays and carries an action.
    const struct {
        O outcome;
        QString text;
    } cases[] = {
        {O::paused,
            u"You cancelled the request to turn off two-step sign-in. Support will contact you if they need to."_s},
        {O::none, u"There's no open request to cancel."_s},
        {O::tooLate, u"Too late to cancel: support is turning it off now."_s},
        {O::tooManyTries, u"Too many tries. Wait a few minutes, then try again."_s},
        {O::network, u"Could not reach the sign-in server — check your connection and try again."_s},
        {O::failed, u"Something went wrong — it's not you. Try again in a moment."_s},
    };
    int calls = 0;
    for (const auto &c : cases) {
        world.cancelOutcome = c.outcome;
        click(cancel);
        answer(true);
        // No two neighbouring cases share a text, so a message left from the case before can't
        // satisfy this wait.
        ASSERT_TRUE(spinUntil([&] { return snack() == c.text; })) << c.text.toStdString();
        // The expected count rises here, once per case, and the next check uses the raised value.
        // A confirmed cancel therefore makes exactly one call and one refresh, also when the
        // outcome is a failure.
        EXPECT_EQ(world.cancels, ++calls);
        EXPECT_EQ(world.notices.refreshes, calls) << "read again after each attempt";
        EXPECT_EQ(snacks.current()->duration, std::chrono::seconds(12));
        EXPECT_FALSE(snacks.current()->persistent);
    }

    world.cancelOutcome = O::signInRequired;
    click(cancel);
    answer(true);
    ASSERT_TRUE(spinUntil([&] { return snack() == u"Sign in again to cancel the request."_s; }));
    EXPECT_TRUE(snacks.current()->persistent) << "stays until acted on";
    EXPECT_EQ(snacks.current()->actionLabel, u"Sign in"_s);
}

TEST_F(EntryTest, ANewNoticeIsAnnouncedOnce)
{
    QObject owner;
    // Works without a banner: the function watches the notice and the session and writes to the
    // snack messages.
    announceTwoStepResetNotices(owner, world.context(), snacks, [this] { return window.data(); });
    world.notices.cell.set(TwoStepResetNotice {.state = S::requested, .updatedAt = utc(1)});
    EXPECT_EQ(snack(), QString()) << "nobody signed in";
    world.signIn();
    const QString requested
        = u"Support was asked to turn off two-step sign-in on this account. It can happen 7 "
          "days after the e-mail we sent is confirmed. Wasn't you?"_s;
    ASSERT_TRUE(spinUntil([&] { return snack() == requested; }));
    EXPECT_EQ(snacks.current()->actionLabel, u"Cancel the request"_s);
    // Clears the first message, so the empty text checked below shows that nothing new was
    // announced.
    snacks.hideCurrent();

    // The same announcement read again says nothing; a paused one neither.
    world.notices.cell.set(TwoStepResetNotice {.state = S::requested, .updatedAt = utc(1), .resumed = true});
    // The set before this one changed only resumed and kept state and updatedAt, so it counts as
    // the announcement already made.
    world.notices.cell.set(TwoStepResetNotice {.state = S::paused, .updatedAt = utc(2)});
    EXPECT_EQ(snack(), QString());
    world.notices.cell.set(TwoStepResetNotice {.state = S::done, .updatedAt = utc(3)});
    ASSERT_TRUE(snacks.current());
    EXPECT_TRUE(snack().startsWith(u"Two-step sign-in was turned off by Tillora support on 3 Mar 2026."_s));
    EXPECT_TRUE(snacks.current()->actionLabel.isEmpty());

    // Its action runs the cancel flow.
    snacks.hideCurrent();
    // The state was announced before, but the later updatedAt makes this a new request, so it is
    // announced again.
    world.notices.cell.set(TwoStepResetNotice {.state = S::requested, .updatedAt = utc(4)});
    ASSERT_TRUE(snacks.current());
    // Takes the same path as the banner's button: the question comes first, and the cancel call
    // follows once it is answered with yes.
    snacks.triggerCurrentAction();
    answer(true);
    ASSERT_TRUE(spinUntil([&] { return world.cancels == 1; }));
}

TEST_F(EntryTest, ADevelopmentBackendNamesSupportInstead)
{
    world.signIn();
    world.notices.cell.set(TwoStepResetNotice {.state = S::requested, .updatedAt = utc(1)});
    AccountContext context = world.context();
    // Set on a local context before the banner is built from it.
    context.twoStep.resetCancelIsDevLoopback = true;
    context.twoStep.supportAddress = u"https://support.example.test"_s;
    auto *banner = put(new TwoStepResetNoticeBanner(context, window));
    auto *cancel = child<QPushButton>(banner, u"two-step-reset-cancel-button"_s);
    ASSERT_TRUE(spinUntil([&] { return visible(cancel); }));
    click(cancel);
    answer(true);
    ASSERT_TRUE(
        spinUntil([&] { return snack() == u"To cancel, contact support: https://support.example.test"_s; }));
    // Even after a yes the cancel call is not made; the user is given the support address in its
    // place.
    EXPECT_EQ(world.cancels, 0);
}

} // namespace
} // namespace tl::ui
