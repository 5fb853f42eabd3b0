/*
 * Takes the provider's sign-in through a real SignInDialog, with FakeProviderSignIn in place of
 * the browser and the provider. Pressing the button begins an attempt under an
 * IdentityWaitingDialog; the test then decides how it goes with openBrowser(), grant() or fail(),
 * or by closing one of the dialogs. A grant leads on to the fake's signIn, after which the sign-in
 * dialog is accepted or shows an error line. The steps finish on later turns of the event loop, so
 * the tests wait for a visible state or a listed call before they check.
 */
#include "identity_fakes.h"

#include "tl_core/io_failure.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_account/identity_sign_in.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using test_support::child;
using test_support::childOrNull;
using test_support::IdentityWorld;
using test_support::spinUntil;
using View = SignInDialog::View;
using R = SignInFailureReason;

class IdentitySignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The world starts without a provider, so it is rebuilt with one before open() takes its
        // context.
        world.identity = world.make(true, false, true);
        open();
    }
    // The dialog has no parent, so the fixture deletes it; a test that did so already leaves a
    // null pointer, which delete ignores.
    void TearDown() override { delete dialog.data(); }

    void open(SignInDialog::Kind kind = SignInDialog::Kind::regular)
    {
        delete dialog.data();
        dialog = new SignInDialog(world.context(), nullptr, kind);
        dialog->show();
    }
    void press(QWidget *under, const char *button)
    {
        QTest::mouseClick(child<QPushButton>(under, button), Qt::LeftButton);
    }
    // The waiting dialog on screen, once the button has started an attempt.
    IdentityWaitingDialog *waiting()
    {
        // Only a visible dialog counts, since closed ones from earlier attempts may still be
        // children. The function returns a value and so cannot use ASSERT_TRUE; it returns null on
        // failure, and the callers test for that.
        IdentityWaitingDialog *shown = nullptr;
        EXPECT_TRUE(spinUntil([&] {
            for (auto *d : dialog->findChildren<IdentityWaitingDialog *>())
                if (d->isVisible())
                    shown = d;
            return shown != nullptr;
        }));
        return shown;
    }
    [[nodiscard]] bool waitingShown() const
    {
        for (auto *d : dialog->findChildren<IdentityWaitingDialog *>())
            if (d->isVisible())
                return true;
        return false;
    }
    [[nodiscard]] QString errorLine() const
    {
        // A hidden line counts as empty, whatever text it still holds.
        auto *line = child<QLabel>(dialog, "sign-in-error");
        return line->isVisible() ? line->text() : QString();
    }
    // False for a deleted dialog as well, so a wait that allows for deletion has to test the
    // pointer separately.
    [[nodiscard]] bool settled() const { return dialog && !dialog->isBusy(); }

    IdentityWorld world;
    QPointer<SignInDialog> dialog;
};

TEST_F(IdentitySignInTest, TheButtonNamesTheProviderWhereTheBuildOffersOne)
{
    auto *button = child<QPushButton>(dialog, "identity-continue");
    EXPECT_EQ(button->text(), AccountTexts(l10n(dialog)).identityContinue(QStringLiteral("Example")));
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(child<QLabel>(dialog, "identity-or")->isVisible());
    dialog->switchTo(View::signUp);
    EXPECT_TRUE(button->isVisible());
    // Resetting a password has no use for the provider, so the button and the "or" above the form
    // are both expected to go.
    dialog->switchTo(View::reset);
    EXPECT_FALSE(button->isVisible());
    EXPECT_FALSE(child<QLabel>(dialog, "identity-or")->isVisible());

    // No provider, or only the development actions: no button.
    world.identity = world.make(true);
    open();
    // Without a provider the button is never created, while the development dialog below has one
    // that stays hidden; hence the two different lookups.
    EXPECT_EQ(childOrNull<QPushButton>(dialog, "identity-continue"), nullptr);
    world.identity = world.make(false, true, true);
    open(SignInDialog::Kind::development);
    EXPECT_FALSE(child<QPushButton>(dialog, "identity-continue")->isVisible());
}

TEST_F(IdentitySignInTest, SignsInThroughTheBrowserUnderTheWaitingDialog)
{
    press(dialog, "identity-continue");
    IdentityWaitingDialog *shown = waiting();
    ASSERT_NE(shown, nullptr);
    // Nothing after the colon means that no login hint was passed on.
    EXPECT_EQ(world.provider.calls, QStringList {QStringLiteral("begin:")});
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(child<QPushButton>(dialog, "identity-continue")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog, "sign-in-cancel")->isEnabled());
    EXPECT_TRUE(child<QLabel>(shown, "identity-waiting")->text().contains(QStringLiteral("Example")));
    world.provider.openBrowser(true);
    EXPECT_FALSE(child<QWidget>(shown, "identity-link")->isVisible());

    world.provider.grant();
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    // The fixture still owns the dialog after it has closed, so its result can be read.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The exact list also shows that no "cancel" followed: the attempt had ended by the time it
    // was destroyed.
    EXPECT_EQ(world.provider.calls, (QStringList {QStringLiteral("begin:"), QStringLiteral("signIn")}));
    EXPECT_FALSE(waitingShown());
}

// Cancel, Escape and the window's close end the attempt, not the dialog; its
// end closes the waiting dialog once and leaves the sign-in as it was.
TEST_F(IdentitySignInTest, CancellingInTheWaitingDialogEndsTheAttemptQuietly)
{
    enum class How { cancel, escape, close };
    // The three ways run on the same dialog, so each round also proves that the one before left it
    // usable.
    for (const How how : {How::cancel, How::escape, How::close}) {
        SCOPED_TRACE(int(how));
        world.provider.calls.clear();
        press(dialog, "identity-continue");
        IdentityWaitingDialog *shown = waiting();
        ASSERT_NE(shown, nullptr);
        int ends = 0;
        // Counts how often the waiting dialog finishes. Both the person's action and the end of
        // the attempt could close it, and together they must do so once.
        QObject::connect(shown, &QDialog::finished, shown, [&ends] { ++ends; });
        if (how == How::cancel)
            press(shown, "identity-cancel");
        else if (how == How::escape)
            QTest::keyClick(shown, Qt::Key_Escape);
        else
            shown->close();
        // The waiting dialog may vanish before the attempt has wound up, so both conditions are
        // awaited.
        ASSERT_TRUE(spinUntil([&] { return settled() && !waitingShown(); }));
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(world.provider.calls, (QStringList {QStringLiteral("begin:"), QStringLiteral("cancel")}));
        EXPECT_EQ(errorLine(), QString());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(child<QPushButton>(dialog, "identity-continue")->isEnabled());
    }
}

TEST_F(IdentitySignInTest, WithoutABrowserTheLinkCanBeCopiedAndTheAttemptStillEnds)
{
    press(dialog, "identity-continue");
    IdentityWaitingDialog *shown = waiting();
    ASSERT_NE(shown, nullptr);
    world.provider.openBrowser(false);
    ASSERT_TRUE(spinUntil([&] { return child<QWidget>(shown, "identity-no-browser")->isVisible(); }));
    // The fully encoded form is expected in the field and on the clipboard, as that is what can be
    // pasted into a browser.
    const QString page = test_support::FakeProviderSignIn::page().toString(QUrl::FullyEncoded);
    EXPECT_EQ(child<QLineEdit>(shown, "identity-link")->text(), page);
    // Text left on the clipboard from before could otherwise pass for the copied link.
    QGuiApplication::clipboard()->clear();
    press(shown, "identity-copy-link");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), page);

    // The person pasted the link into a browser and finished there.
    world.provider.grant();
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(IdentitySignInTest, EachFailureEndsInItsLineAndTheDialogStays)
{
    const AccountTexts texts(l10n(dialog));
    const QString failed = texts.identityFailed(QStringLiteral("Example"));
    // The places an attempt can fail: listen throws out of begin(), browser fails the wait for the
    // provider's answer, and signIn throws after a grant.
    enum class Where { listen, browser, signIn };
    struct Case {
        Where where;
        std::exception_ptr failure;
        std::optional<QString> claim;
        QString line;
    };
    const auto refused = [](R reason) { return std::make_exception_ptr(SignInActionException(reason, {})); };
    // A timeout reads like a lost network, and an exception of no known kind gets the general
    // line. An account that exists under another credential is named by the claimed address, or by
    // a general wording when the grant has no claim. Cancelling the second factor leaves no line.
    const Case cases[] = {
        {Where::listen, nullptr, std::nullopt, failed},
        {Where::browser, refused(R::network), std::nullopt, texts.signInUnreachable()},
        {Where::browser, refused(R::unknown), std::nullopt, failed},
        {Where::signIn, refused(R::accountExistsWithDifferentCredential), QStringLiteral("ann@example.test"),
            texts.identityAccountExists(QStringLiteral("ann@example.test"))},
        {Where::signIn, refused(R::accountExistsWithDifferentCredential), std::nullopt,
            texts.identityAccountExists(texts.identityYourEmail())},
        {Where::signIn, refused(R::tooManyAttempts), std::nullopt, texts.signInTooManyTries()},
        {Where::signIn, refused(R::secondFactorWrongCode), std::nullopt, texts.signInWrongCode()},
        {Where::signIn, refused(R::secondFactorExpired), std::nullopt, texts.signInTooLong()},
        {Where::signIn, refused(R::secondFactorCancelled), std::nullopt, QString()},
        {Where::signIn, refused(R::invalidCredentials), std::nullopt, failed},
        {Where::signIn, std::make_exception_ptr(TimeoutFailure(QStringLiteral("30 s"))), std::nullopt,
            texts.signInUnreachable()},
        {Where::signIn, std::make_exception_ptr(std::runtime_error("superseded")), std::nullopt, failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        world.provider.calls.clear();
        world.provider.listenFails = c.where == Where::listen;
        world.provider.claim = c.claim;
        // Passing null in the other cases clears the failure that the case before may have left in
        // the fake.
        world.provider.signInFailure = c.where == Where::signIn ? c.failure : nullptr;
        press(dialog, "identity-continue");
        // A failed listen ends the attempt before a waiting dialog appears, so waiting for one
        // would fail the test.
        if (c.where != Where::listen) {
            ASSERT_NE(waiting(), nullptr);
            if (c.where == Where::browser)
                world.provider.fail(c.failure);
            else
                world.provider.grant();
        }
        ASSERT_TRUE(spinUntil([&] { return settled() && !waitingShown(); }));
        // One dialog goes through all the cases, so an old line has to be cleared: the cancelled
        // second factor follows "too long" and must end with an empty line.
        EXPECT_EQ(errorLine(), c.line);
        EXPECT_TRUE(dialog->isVisible());
        // signIn is listed only where a grant was given; a failure before that must not reach it.
        EXPECT_EQ(world.provider.calls.contains(QStringLiteral("signIn")), c.where == Where::signIn);
    }
}

// The sign-in dialog goes while the browser or the sign-in is awaited.
TEST_F(IdentitySignInTest, ClosingDuringAWaitSignsNobodyInAndLeavesNothingBehind)
{
    press(dialog, "identity-continue");
    ASSERT_NE(waiting(), nullptr);
    delete dialog.data();
    // The waiting dialog went with it, and the attempt with that.
    EXPECT_EQ(world.provider.calls, (QStringList {QStringLiteral("begin:"), QStringLiteral("cancel")}));

    // First the dialog is dismissed but lives on, then it is deleted outright, both while signIn
    // is held.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        open();
        world.provider.calls.clear();
        auto gate = std::make_shared<OneShot<void>>();
        // Set before the button is pressed, since the fake looks at the gate as soon as its signIn
        // begins.
        world.provider.signInGate = gate;
        press(dialog, "identity-continue");
        ASSERT_NE(waiting(), nullptr);
        world.provider.grant();
        // The call is listed before it waits at the gate, so from here on the sign-in is known to
        // be under way.
        ASSERT_TRUE(spinUntil([&] { return world.provider.calls.contains(QStringLiteral("signIn")); }));
        EXPECT_TRUE(dialog->isBusy());
        if (destroy)
            delete dialog.data();
        else
            dialog->reject();
        // The sign-in now succeeds for a dialog that was dismissed or deleted, and must not turn
        // the outcome into an acceptance.
        gate->set();
        world.provider.signInGate.reset();
        // A deleted dialog never counts as settled, so the null pointer ends the wait in that
        // round.
        ASSERT_TRUE(spinUntil([&] { return settled() || !dialog; }));
        if (dialog) {
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            // The late end still has to clear the busy state, so that the dialog could be used
            // again.
            EXPECT_TRUE(child<QPushButton>(dialog, "identity-continue")->isEnabled());
        }
    }
}

} // namespace
} // namespace tl::ui
