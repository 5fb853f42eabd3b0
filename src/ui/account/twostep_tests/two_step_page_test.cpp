/*
 * Drives the two-step sign-in page with key presses and button clicks, then checks what it shows
 * and what it asked of its fake back end. A test first sets up the world (who is signed in, which
 * factors exist, which call is refused), then calls open() to build a page over it, or toScan() to
 * go on to the set-up. The page answers asynchronously, so most steps wait with spinUntil before
 * they look at the stage, the line or the factors. The world outlives each page within a test:
 * refusals, factors and recorded calls stay until the test changes them.
 */
#include "two_step_screen_test.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/qr_code.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_account/two_step_page.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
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
using Stage = TwoStepPage::Stage;
using F = SecondFactorEnrollmentFailure;

// The id also ends the names of the row's widgets: id "a" gives two-step-factor-a and
// two-step-remove-a.
SecondFactorHint factor(
    const QString &id, const QString &name = {}, std::optional<QDateTime> at = std::nullopt)
{
    return {id, name, at};
}

// Adds the page and its lookups to the base fixture's window, world and snack bars. Widgets are
// found by object name, so renaming one in the page breaks the tests that look for it.
class TwoStepPageTest : public test_support::TwoStepScreenTest {
protected:
    // The page over the world as it is now, once it has left loading.
    TwoStepPage *open()
    {
        world.identity = world.make();
        // Lets a test call open() again after changing the world; on the first call the pointer is
        // null and the delete does nothing.
        delete page.data();
        page = put(new TwoStepPage(world.context(), window));
        page->show();
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // that return void.
        EXPECT_TRUE(spinUntil([&] { return page->stage() != Stage::loading; }));
        return page;
    }
    [[nodiscard]] bool shown(const QString &name) const
    {
        // A widget that was never made and one that is hidden both count as not shown.
        auto *w = test_support::childOrNull<QWidget>(page.data(), name);
        return w && w->isVisibleTo(page);
    }
    template<class T = QPushButton> T *find(const QString &name) { return child<T>(page.data(), name); }
    void press(const QString &name) { click(find(name)); }
    // The line under the stage shown; empty when there is none.
    [[nodiscard]] QString line() const
    {
        // More than one label may carry this name, so the visible one is picked instead of the
        // first found.
        for (QLabel *label : page->findChildren<QLabel *>(u"two-step-line"_s))
            if (label->isVisibleTo(page))
                return label->text();
        return {};
    }

    // Through Turn on and the password to the set-up stage.
    void toScan()
    {
        // Starts from a fresh page each time, so a caller may be at any stage, or have deleted the
        // page, before it calls this.
        open();
        press(u"two-step-turn-on"_s);
        // A failed ASSERT returns from this helper only; the test that called it carries on.
        ASSERT_EQ(page->stage(), Stage::password);
        QTest::keyClicks(find<QLineEdit>(u"two-step-password"_s), u"pw"_s);
        press(u"two-step-password-continue"_s);
        ASSERT_TRUE(spinUntil([&] { return page->stage() == Stage::scan && !page->isBusy(); }));
    }
    QDialog *passwordDialog()
    {
        QDialog *found = nullptr;
        EXPECT_TRUE(spinUntil([&] {
            // Searches by visibility as well as name, since a test that removes several factors
            // opens this dialog more than once and a closed one may still be a child of the
            // window. Null after a timeout.
            for (QDialog *d : window->findChildren<QDialog *>(u"two-step-remove-password-dialog"_s))
                if (d->isVisible())
                    found = d;
            return found != nullptr;
        }));
        return found;
    }

    // The window's layout makes the page a child of the window, so it may go with the window or by
    // an explicit delete; the QPointer turns null either way.
    QPointer<TwoStepPage> page;
};

TEST_F(TwoStepPageTest, WithTheSwitchOffThePageOnlyReportsTheState)
{
    world.offered = false;
    world.signIn();
    open();
    EXPECT_EQ(page->stage(), Stage::off);
    EXPECT_FALSE(shown(u"two-step-turn-on"_s));
    EXPECT_FALSE(shown(u"two-step-no-backup"_s));
    EXPECT_FALSE(shown(u"two-step-confirm-elsewhere"_s));

    // Noon UTC falls on 5 March in local time too, for zones from twelve hours behind UTC to just
    // under twelve ahead. The second factor has no name, so its row falls back to “Authenticator
    // app”.
    world.secondFactor.factors
        = {factor(u"a"_s, u"Phone"_s, QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC)), factor(u"b"_s)};
    open();
    EXPECT_EQ(page->stage(), Stage::on);
    EXPECT_EQ(find<QLabel>(u"two-step-factor-a"_s)->text(), u"“Phone” · added 5 Mar 2026"_s);
    EXPECT_EQ(find<QLabel>(u"two-step-factor-b"_s)->text(), u"“Authenticator app” · added "_s);
    // Uses childOrNull because absence is the expected result: the remove button is not made at
    // all, not just hidden.
    EXPECT_EQ(test_support::childOrNull<QPushButton>(page.data(), u"two-step-remove-a"_s), nullptr);
}

TEST_F(TwoStepPageTest, LoadsToOffOnOrFailedWithTryAgain)
{
    world.signIn();
    world.withSecondFactor = false;
    open();
    EXPECT_EQ(page->stage(), Stage::off) << "no actions";
    // Without the second-factor actions the button is still there, but disabled.
    EXPECT_FALSE(find(u"two-step-turn-on"_s)->isEnabled());

    world.withSecondFactor = true;
    world.secondFactor.listRefusal = F::network;
    open();
    EXPECT_EQ(page->stage(), Stage::failed);
    EXPECT_EQ(line(), u"Could not reach the sign-in server — check your connection and try again."_s);
    // The refusal is lifted on the live page, without another open(), so reaching the on stage
    // proves that the retry button itself reads the list again.
    world.secondFactor.listRefusal.reset();
    world.secondFactor.factors = {factor(u"a"_s)};
    press(u"two-step-retry"_s);
    ASSERT_TRUE(spinUntil([&] { return page->stage() == Stage::on; }));
    EXPECT_EQ(line(), QString());
    EXPECT_TRUE(find(u"two-step-remove-a"_s)->isEnabled());
}

TEST_F(TwoStepPageTest, HowTheUserProvesWhoTheyAre)
{
    // No providers at all counts as having a password, and a password beside Google still wins.
    // Google alone leaves nothing to confirm with, so Turn on is disabled. An unverified address
    // keeps the password kind but disables Turn on as well.
    const struct {
        QSet<QString> providers;
        bool verified;
        TwoStepPage::ConfirmKind kind;
        bool turnOn;
    } cases[] = {
        {{}, true, TwoStepPage::ConfirmKind::password, true},
        {{u"password"_s, u"google.com"_s}, true, TwoStepPage::ConfirmKind::password, true},
        {{u"google.com"_s}, true, TwoStepPage::ConfirmKind::none, false},
        {{u"password"_s}, false, TwoStepPage::ConfirmKind::password, false},
    };
    for (const auto &c : cases) {
        world.signIn(c.providers, c.verified);
        open();
        EXPECT_EQ(page->confirmKind(), c.kind) << c.providers.values().join(u',').toStdString();
        EXPECT_EQ(find(u"two-step-turn-on"_s)->isEnabled(), c.turnOn) << c.providers.size();
        // Follows the verified flag alone: the Google-only case cannot turn two-step on either,
        // yet it does not show this hint.
        EXPECT_EQ(shown(u"two-step-confirm-elsewhere"_s), !c.verified);
    }
}

TEST_F(TwoStepPageTest, TurningOnRunsThroughTheStages)
{
    world.signIn();
    toScan();
    // The exact order matters: the password is confirmed before the enrolment starts. These three
    // calls are also the count that the five-digit check below compares with.
    EXPECT_EQ(world.secondFactor.calls, (QStringList {u"list"_s, u"password:pw"_s, u"start"_s}));
    EXPECT_TRUE(find<design::QrCode>(u"two-step-qr"_s)->hasCode());
    EXPECT_EQ(
        find<design::QrCode>(u"two-step-qr"_s)->accessibleName(), u"QR code for your authenticator app"_s);
    EXPECT_EQ(find<QLabel>(u"two-step-setup-key"_s)->text(), u"JBSW Y3DP EHPK 3PXP"_s);
    EXPECT_EQ(find<QLineEdit>(u"two-step-name"_s)->text(), u"Authenticator app"_s);

    // Digits only, at most six; Turn on waits for all six.
    auto *code = find<QLineEdit>(u"two-step-code"_s);
    // The letters are dropped as they are typed, which leaves 12345, one digit short.
    QTest::keyClicks(code, u"12a34b5"_s);
    EXPECT_EQ(code->text(), u"12345"_s);
    EXPECT_FALSE(find(u"two-step-finish"_s)->isEnabled());
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_EQ(world.secondFactor.calls.size(), 3) << "Enter with five digits sends nothing";
    // The 6 completes the code and the 7 is refused, giving 123456.
    QTest::keyClicks(code, u"67"_s);
    EXPECT_EQ(code->text(), u"123456"_s);

    // A wrong code keeps the set-up for another try.
    world.secondFactor.finishRefusal = F::wrongCode;
    press(u"two-step-finish"_s);
    // The stage stays at scan after a wrong code, so the wait has to look for the line and the end
    // of the work instead.
    ASSERT_TRUE(spinUntil([&] { return !page->isBusy() && !line().isEmpty(); }));
    EXPECT_EQ(page->stage(), Stage::scan);
    EXPECT_EQ(
        line(), u"That code didn't work. Enter the code your app shows now; it changes every 30 seconds."_s);
    // The field is emptied, so the next six digits can be typed without deleting the old ones.
    EXPECT_EQ(code->text(), QString());
    EXPECT_TRUE(find<design::QrCode>(u"two-step-qr"_s)->hasCode());

    world.secondFactor.finishRefusal.reset();
    QTest::keyClicks(code, u"654321"_s);
    QTest::keyClick(code, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return page->stage() == Stage::done; }));
    // The recorded call holds the code, a bar and the name. The name was never edited, so the
    // suggested one is sent.
    EXPECT_TRUE(world.secondFactor.calls.contains(u"finish:654321|Authenticator app"_s));
    press(u"two-step-done"_s);
    // The stage changes within the click, but the factors arrive with a later read, hence the wait
    // on the next line.
    EXPECT_EQ(page->stage(), Stage::on);
    ASSERT_TRUE(spinUntil([&] { return page->factors().size() == 1; })) << "the list is read again";
    EXPECT_TRUE(shown(u"two-step-factor-f1"_s));
}

TEST_F(TwoStepPageTest, LeavingTheSetUpEndsIt)
{
    world.signIn();
    // A failure that ends the enrolment leaves the set-up with its line.
    toScan();
    // Unlike wrongCode, this refusal cannot be retried on the same set-up, so the page falls back
    // to off and keeps the reason on show.
    world.secondFactor.finishRefusal = F::sessionExpired;
    QTest::keyClicks(find<QLineEdit>(u"two-step-code"_s), u"123456"_s);
    press(u"two-step-finish"_s);
    ASSERT_TRUE(spinUntil([&] { return page->stage() == Stage::off; }));
    EXPECT_EQ(line(), u"That took too long. Sign in again."_s);

    // Cancel from the set-up and from the password.
    toScan();
    press(u"two-step-cancel"_s);
    EXPECT_EQ(page->stage(), Stage::off);
    EXPECT_EQ(line(), QString());
    // Leaving the stage is not enough; the enrolment that was started must have been cleared too.
    EXPECT_TRUE(*world.secondFactor.lastCleared);
    press(u"two-step-turn-on"_s);
    press(u"two-step-password-cancel"_s);
    EXPECT_EQ(page->stage(), Stage::off);

    // A refused password stays on the password stage with its line.
    world.secondFactor.passwordRefusal = SignInFailureReason::invalidCredentials;
    press(u"two-step-turn-on"_s);
    QTest::keyClicks(find<QLineEdit>(u"two-step-password"_s), u"wrong"_s);
    QTest::keyClick(find<QLineEdit>(u"two-step-password"_s), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !page->isBusy() && !line().isEmpty(); }));
    EXPECT_EQ(page->stage(), Stage::password);
    EXPECT_EQ(line(), u"That's not your current password."_s);

    // An unconfirmed address found at the start asks to confirm it.
    world.secondFactor.passwordRefusal.reset();
    world.secondFactor.startRefusal = F::unverifiedEmail;
    // Nothing is typed again, so this Continue goes with whatever the refused try left in the
    // field.
    press(u"two-step-password-continue"_s);
    // Relies on the press making the page busy before it returns; otherwise this wait would end at
    // once, with the page still on the password stage.
    ASSERT_TRUE(spinUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(page->stage(), Stage::verify);
}

TEST_F(TwoStepPageTest, TheDeadlineEndsAnIdleSetUpOnly)
{
    world.signIn();
    // Set before toScan(), because the deadline comes with the enrolment that toScan() starts. The
    // clock is moved by hand: at 299 seconds the set-up still stands, and the 300th ends it.
    world.secondFactor.expiry = world.clock.now().addSecs(300);
    toScan();
    world.clock.advance(std::chrono::seconds(299));
    EXPECT_EQ(page->stage(), Stage::scan);
    world.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(page->stage(), Stage::off);
    EXPECT_EQ(line(), u"That took too long. Sign in again."_s);
    EXPECT_TRUE(*world.secondFactor.lastCleared);

    // Already past: ends at once.
    world.secondFactor.expiry = world.clock.now().addSecs(-1);
    press(u"two-step-turn-on"_s);
    QTest::keyClicks(find<QLineEdit>(u"two-step-password"_s), u"pw"_s);
    press(u"two-step-password-continue"_s);
    ASSERT_TRUE(spinUntil([&] {
        // The deadline runs on the fake clock, which spinning the event loop does not drive, so
        // each round runs what is due. The wait begins at the password stage, so off can only mean
        // that the set-up has ended.
        world.clock.runDue();
        return page->stage() == Stage::off;
    }));

    // While a finish is in flight the deadline stands back; the finish decides.
    world.secondFactor.expiry = world.clock.now().addSecs(60);
    toScan();
    // The gate goes in after toScan(), so that it holds the finish and none of the calls before
    // it.
    world.secondFactor.gate = std::make_shared<OneShot<void>>();
    QTest::keyClicks(find<QLineEdit>(u"two-step-code"_s), u"123456"_s);
    press(u"two-step-finish"_s);
    // One second past the 60 of the deadline, with the finish still held.
    world.clock.advance(std::chrono::seconds(61));
    EXPECT_EQ(page->stage(), Stage::scan);
    // Takes the gate out of the fake before opening it, so later calls find none; the local
    // pointer keeps it alive for set().
    const auto gate = std::exchange(world.secondFactor.gate, nullptr);
    gate->set();
    ASSERT_TRUE(spinUntil([&] { return page->stage() == Stage::done; }));
}

TEST_F(TwoStepPageTest, TheSetupKeyIsCopiedWithoutSpacesAndClearedOnLeaving)
{
    world.signIn();
    toScan();
    press(u"two-step-copy"_s);
    ASSERT_TRUE(spinUntil([&] { return !world.clipboard.held.isEmpty(); }));
    EXPECT_EQ(world.clipboard.held, u"JBSWY3DPEHPK3PXP"_s);
    delete page.data();
    // The page asks to clear by the number of its own copy, here 1, not to clear whatever is held.
    EXPECT_EQ(world.clipboard.clears, (QList<qint64> {1}));
    EXPECT_EQ(world.clipboard.held, QString()) << "nothing else was copied since";

    // Something copied since stays.
    toScan();
    press(u"two-step-copy"_s);
    ASSERT_TRUE(spinUntil([&] { return world.clipboard.number == 2; }));
    (void)world.clipboard.copy(u"other"_s);
    // The page asks to clear copy 2, but “other” was copied after it, so the request leaves the
    // clipboard as it is.
    press(u"two-step-cancel"_s);
    EXPECT_EQ(world.clipboard.clears.last(), 2);
    EXPECT_EQ(world.clipboard.held, u"other"_s);
}

TEST_F(TwoStepPageTest, RemovingAnAuthenticator)
{
    world.signIn();
    world.secondFactor.factors = {factor(u"a"_s, u"Phone"_s), factor(u"b"_s, u"Tablet"_s)};
    open();
    press(u"two-step-remove-a"_s);
    // With two factors the question promises that the other one keeps working; the last factor
    // gets a different text further down.
    answer(true, u"Remove “Phone”? Your other authenticator keeps working."_s);
    QDialog *dialog = passwordDialog();
    ASSERT_NE(dialog, nullptr);
    auto *field = child<QLineEdit>(dialog, u"two-step-remove-password"_s);
    EXPECT_FALSE(child<QPushButton>(dialog, u"two-step-remove-password-continue"_s)->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible()) << "Enter in an empty field does nothing";
    QTest::keyClicks(field, u"pw"_s);
    QTest::keyClick(field, Qt::Key_Return);
    // Waits for the shorter list and for the page to be idle, so the next removal does not start
    // while this one is still running.
    ASSERT_TRUE(spinUntil([&] { return page->factors().size() == 1 && !page->isBusy(); }));
    EXPECT_TRUE(world.secondFactor.calls.contains(u"remove:a"_s));
    EXPECT_EQ(snack(), u"Removed. You may need to sign in again on this device."_s);
    EXPECT_EQ(page->stage(), Stage::on);

    // A wrong password: one snack bar, nothing removed.
    world.secondFactor.passwordRefusal = SignInFailureReason::invalidCredentials;
    press(u"two-step-remove-b"_s);
    answer(true);
    dialog = passwordDialog();
    QTest::keyClicks(child<QLineEdit>(dialog, u"two-step-remove-password"_s), u"bad"_s);
    QTest::mouseClick(child<QPushButton>(dialog, u"two-step-remove-password-continue"_s), Qt::LeftButton);
    // The bar from the first removal may still be up, so the wait compares the text instead of
    // looking for just any bar.
    ASSERT_TRUE(spinUntil([&] { return snack() == u"That's not your current password."_s; }));
    EXPECT_EQ(page->factors().size(), 1);

    // The last one: its own question; afterwards two-step is off.
    world.secondFactor.passwordRefusal.reset();
    // click() presses a button only once it is topmost at its centre, so a bar lying over it would
    // hold the next press back.
    snacks.hideCurrent();
    press(u"two-step-remove-b"_s);
    answer(true, u"Remove “Tablet”? Two-step sign-in turns off, and signing in won't ask for a code."_s);
    dialog = passwordDialog();
    QTest::keyClicks(child<QLineEdit>(dialog, u"two-step-remove-password"_s), u"pw"_s);
    QTest::keyClick(child<QLineEdit>(dialog, u"two-step-remove-password"_s), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return page->stage() == Stage::off && !page->isBusy(); }));
    EXPECT_TRUE(page->factors().isEmpty());
}

TEST_F(TwoStepPageTest, DecliningTheRemovalChangesNothing)
{
    world.signIn();
    world.secondFactor.factors = {factor(u"a"_s)};
    open();
    press(u"two-step-remove-a"_s);
    // answer() returns only once the question is gone and the flow has read the answer, so the
    // checks below need no wait of their own.
    answer(false);
    EXPECT_FALSE(world.secondFactor.calls.contains(u"remove:a"_s));
    EXPECT_EQ(snack(), QString());
    EXPECT_EQ(page->factors().size(), 1);
}

} // namespace
} // namespace tl::ui
