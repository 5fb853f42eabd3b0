/*
 * Runs the sign-in dialog through its views: sign in, sign up, password reset and the confirmation
 * step after an account is made. IdentityWorld supplies the context, and the tests steer it
 * through refusals, gates, breached passwords, the current user and a clock moved by hand. The
 * helpers fill the fields of the current view and press buttons by object name, then a test spins
 * until the dialog settles, changes view or hides. What was sent is read from world.actions.calls,
 * what the user sees from errorLine() and the labels. A test that needs a second dialog deletes
 * the first and builds the next on the same world, so the world's state carries over.
 */
#include "identity_fakes.h"

#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using test_support::child;
using test_support::IdentityWorld;
using test_support::spinUntil;
using View = SignInDialog::View;
using R = SignInFailureReason;

// Meets the sign-up password rule and is not in the breached list, so a sign-up with it gets
// through to the service.
constexpr auto kGood = "Correct-horse7";

class SignInDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = new SignInDialog(world.context());
        dialog->show();
    }
    void TearDown() override { delete dialog.data(); }

    void type(const char *field, const QString &text)
    {
        auto *line = child<QLineEdit>(dialog, field);
        // Cleared first, because several tests fill the same dialog more than once.
        line->clear();
        QTest::keyClicks(line, text);
    }
    // Which fields are typed into depends on the current view, so a test has to switch views
    // before it calls this. The reset view has its own address field and takes no password, and
    // the confirmation is typed when signing up and ignored elsewhere.
    void fill(const QString &email, const QString &password, const QString &confirm = {})
    {
        type(dialog->view() == View::reset ? "reset-email" : "sign-in-email", email);
        if (dialog->view() == View::reset)
            return;
        type("sign-in-password", password);
        if (dialog->view() == View::signUp)
            type("sign-in-confirm-password", confirm);
    }
    void press(const char *button) { QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton); }
    [[nodiscard]] QString errorLine() const
    {
        auto *line = child<QLabel>(dialog, "sign-in-error");
        // A hidden label counts as no message, even if it still holds old text.
        return line->isVisible() ? line->text() : QString();
    }
    // Also false once the dialog has been deleted, so a wait that allows for deletion has to test
    // the pointer as well.
    [[nodiscard]] bool settled() const { return dialog && !dialog->isBusy(); }

    IdentityWorld world;
    QPointer<SignInDialog> dialog;
};

TEST_F(SignInDialogTest, SwitchesViewsKeepingTheFieldsAndClearingTheLine)
{
    const AccountTexts texts(l10n(dialog));
    EXPECT_EQ(dialog->windowTitle(), texts.signInTitle());
    EXPECT_FALSE(child<QWidget>(dialog, "sign-in-confirm-password")->isVisible());
    fill(QStringLiteral("a@b.ch"), QStringLiteral("x"));
    // A refused sign-in puts a message on the line first, so that the switch has something to
    // clear.
    world.actions.refusal = R::invalidCredentials;
    press("sign-in-submit");
    ASSERT_TRUE(spinUntil([&] { return !errorLine().isEmpty(); }));

    press("sign-in-switch");
    EXPECT_EQ(dialog->view(), View::signUp);
    EXPECT_EQ(dialog->windowTitle(), texts.signInCreateTitle());
    EXPECT_TRUE(child<QWidget>(dialog, "sign-in-password-rule")->isVisible());
    EXPECT_TRUE(child<QWidget>(dialog, "sign-in-confirm-password")->isVisible());
    EXPECT_EQ(errorLine(), QString());
    EXPECT_EQ(child<QLineEdit>(dialog, "sign-in-email")->text(), QStringLiteral("a@b.ch"));
    // Both passwords must be there before it can submit.
    EXPECT_FALSE(child<QPushButton>(dialog, "sign-in-submit")->isEnabled());

    // The same button leads back to signing in, and the forgotten password button is pressed from
    // there.
    press("sign-in-switch");
    press("sign-in-forgot");
    EXPECT_EQ(dialog->view(), View::reset);
    EXPECT_EQ(dialog->windowTitle(), texts.signInResetTitle());
    EXPECT_FALSE(child<QWidget>(dialog, "sign-in-password")->isVisible());
    press("reset-back");
    EXPECT_EQ(dialog->view(), View::signIn);
}

TEST_F(SignInDialogTest, SignUpRefusesBeforeAnythingIsSent)
{
    const AccountTexts texts(l10n(dialog));
    // This password satisfies the rule, so it gets as far as the breach check and is refused
    // there.
    world.breached = {QStringLiteral("Password1!")};
    struct Case {
        const char *email;
        const char *password;
        const char *confirm;
        QString line;
        // How many breach lookups the case may cause: none when a local check already refuses the
        // input.
        int breachQueries;
    };
    // The address is checked first, then that both passwords match, then the rule, and last the
    // breach lookup. Plus+sign7 is as long as Password1! and also has both cases and a digit, so
    // it is the plus sign that fails the rule.
    const Case cases[] = {
        {"a@b", kGood, kGood, texts.signInBadEmail(), 0},
        {"a b@c.ch", kGood, kGood, texts.signInBadEmail(), 0},
        {"a@b.ch", kGood, "Correct-horse8", texts.signInMismatch(), 0},
        {"a@b.ch", "short1!A", "short1!B", texts.signInMismatch(), 0},
        {"a@b.ch", "alllower7!", "alllower7!", texts.signInWeakPassword(), 0},
        {"a@b.ch", "Plus+sign7", "Plus+sign7", texts.signInWeakPassword(), 0},
        {"a@b.ch", "Password1!", "Password1!", texts.signInBreached(), 1},
    };
    press("sign-in-switch");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        // Reset for each case, so the count below belongs to this password alone.
        world.breachQueries = 0;
        fill(QString::fromUtf8(c.email), QString::fromUtf8(c.password), QString::fromUtf8(c.confirm));
        press("sign-in-submit");
        ASSERT_TRUE(spinUntil([&] { return settled() && !errorLine().isEmpty(); }));
        EXPECT_EQ(errorLine(), c.line);
        EXPECT_EQ(world.breachQueries, c.breachQueries);
    }
    // Checked after the whole table: none of the seven refusals let a call through to the service.
    EXPECT_EQ(world.actions.calls, QStringList());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(SignInDialogTest, SendsTheTrimmedAddressAndThePasswordAsTyped)
{
    // Signing in tests no address shape: the service answers for it.
    fill(QStringLiteral("  a@b  "), QStringLiteral(" pass "));
    QTest::keyClick(child<QLineEdit>(dialog, "sign-in-password"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The spaces around the address are gone, while those around the password are part of it and
    // are sent.
    EXPECT_EQ(world.actions.calls, QStringList {QStringLiteral("signIn:a@b| pass ")});

    // The first dialog has been accepted and closed, so signing up needs a new one. The logged
    // calls are cleared to leave just the sign-up's own.
    delete dialog.data();
    dialog = new SignInDialog(world.context());
    dialog->show();
    dialog->switchTo(View::signUp);
    world.actions.calls.clear();
    fill(QStringLiteral("new@b.ch"), QString::fromLatin1(kGood), QString::fromLatin1(kGood));
    press("sign-in-submit");
    ASSERT_TRUE(spinUntil([&] { return dialog->view() == View::confirm; }));
    // The count is not reset between the two dialogs, so 1 covers the sign-in too, which must not
    // look the password up.
    EXPECT_EQ(world.breachQueries, 1);
    // The order matters: the link is asked for after the account has been made, and without
    // another press.
    EXPECT_EQ(world.actions.calls,
        (QStringList {QStringLiteral("signUp:new@b.ch|") + kGood, QStringLiteral("sendVerificationEmail")}));
}

// After a sign-up: the link goes at once, Send again waits 60 s, and the
// step ends the dialog once confirmed or left.
TEST_F(SignInDialogTest, AsksForTheConfirmationLinkAfterASignUp)
{
    dialog->switchTo(View::signUp);
    fill(QStringLiteral("new@b.ch"), QString::fromLatin1(kGood), QString::fromLatin1(kGood));
    press("sign-in-submit");
    ASSERT_TRUE(spinUntil([&] { return dialog->view() == View::confirm; }));
    EXPECT_TRUE(child<QLabel>(dialog, "confirm-email-body")->text().contains(QStringLiteral("new@b.ch")));
    auto *again = child<QPushButton>(dialog, "confirm-email-send-again");
    // The clock moves only when told to. At 59 seconds the button is still disabled, and one more
    // second reaches the limit of 60 and enables it.
    world.clock.advance(std::chrono::seconds(59));
    EXPECT_FALSE(again->isEnabled());
    world.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(again->isEnabled());

    // The user claims to have confirmed, but the address is not verified yet, so a line says so
    // and the step stays open.
    press("confirm-email-confirmed");
    ASSERT_TRUE(spinUntil([&] { return child<QLabel>(dialog, "confirm-email-not-yet")->isVisible(); }));
    EXPECT_TRUE(dialog->isVisible());
    // Escape leaves the step as Later does: the account exists either way.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    // Accepted and not Rejected, because the sign-up itself succeeded.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(SignInDialogTest, AFailedLinkCanBeSentAgainAtOnce)
{
    // Refuses the link alone. The sign-up goes through, which is why the dialog still reaches the
    // confirmation step.
    world.actions.linkRefusal = R::tooManyAttempts;
    dialog->switchTo(View::signUp);
    fill(QStringLiteral("new@b.ch"), QString::fromLatin1(kGood), QString::fromLatin1(kGood));
    press("sign-in-submit");
    ASSERT_TRUE(spinUntil([&] { return dialog->view() == View::confirm; }));
    // A wait of its own, because the view can change before the link's refusal has arrived.
    ASSERT_TRUE(spinUntil([&] { return child<QLabel>(dialog, "confirm-email-error")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(dialog, "confirm-email-error")->text(),
        AccountTexts(l10n(dialog)).signInTooManyTries());
    // The clock has not moved, so a failed link does not start the 60 second wait.
    EXPECT_TRUE(child<QPushButton>(dialog, "confirm-email-send-again")->isEnabled());
    world.actions.verified = true;
    press("confirm-email-confirmed");
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(SignInDialogTest, AsksAnUnconfirmedUserOnceAfterASignIn)
{
    struct Case {
        const char *uid;
        bool verified;
        bool asks;
    };
    // The same unverified user is asked the first time and not the second. A verified user is not
    // asked, and uid-3 shows that the memory is kept per user and not for all of them together.
    const Case cases[]
        = {{"uid-1", false, true}, {"uid-1", false, false}, {"uid-2", true, false}, {"uid-3", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        // Sets who is signed in before the dialog runs, since the question depends on that user's
        // id and verified flag.
        world.auth.give({.userId = QString::fromLatin1(c.uid),
            .email = QStringLiteral("a@b.ch"),
            .emailVerified = c.verified});
        delete dialog.data();
        // A new dialog on the same world: what stops the second question for uid-1 has to outlive
        // the dialog.
        dialog = new SignInDialog(world.context());
        dialog->show();
        fill(QStringLiteral("a@b.ch"), QStringLiteral("pw"));
        press("sign-in-submit");
        // Either outcome ends the wait, so a wrong one fails the comparison below and not the
        // wait.
        ASSERT_TRUE(spinUntil([&] { return dialog->view() == View::confirm || !dialog->isVisible(); }));
        EXPECT_EQ(dialog->view() == View::confirm, c.asks);
    }
}

TEST_F(SignInDialogTest, EnterInThePasswordWithNoAddressGoesBackToTheAddress)
{
    dialog->activateWindow();
    // A widget has keyboard focus only in an active window, so without this wait the focus check
    // could fail for reasons outside the dialog.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    fill(QString(), QStringLiteral("pw"));
    QTest::keyClick(child<QLineEdit>(dialog, "sign-in-password"), Qt::Key_Return);
    EXPECT_TRUE(child<QLineEdit>(dialog, "sign-in-email")->hasFocus());
    EXPECT_EQ(world.actions.calls, QStringList());
}

TEST_F(SignInDialogTest, WordsEachRefusalAndStaysOpen)
{
    const AccountTexts texts(l10n(dialog));
    // Reasons without wording of their own, such as differentAccount, share the general line.
    // Cancelling the second factor was the user's own choice and shows nothing.
    const std::pair<R, QString> cases[] = {
        {R::invalidCredentials, texts.signInIncorrect()},
        {R::emailAlreadyInUse, texts.signInEmailInUse()},
        {R::passwordPolicy, texts.signInWeakPassword()},
        {R::tooManyAttempts, texts.signInTooManyTries()},
        {R::network, texts.signInUnreachable()},
        {R::secondFactorWrongCode, texts.signInWrongCode()},
        {R::secondFactorExpired, texts.signInTooLong()},
        {R::differentAccount, texts.signInSomethingWrong()},
        {R::unknown, texts.signInSomethingWrong()},
        {R::secondFactorCancelled, QString()},
    };
    // Filled once for all the cases, so each round also shows that a refusal leaves the fields
    // ready to submit again.
    fill(QStringLiteral("a@b.ch"), QStringLiteral("pw"));
    for (const auto &[reason, line] : cases) {
        SCOPED_TRACE(int(reason));
        world.actions.refusal = reason;
        // Cleared so that the wait below needs a call from this round. Waiting for a message would
        // not do, because the cancelled case has none.
        world.actions.calls.clear();
        press("sign-in-submit");
        ASSERT_TRUE(spinUntil([&] { return !world.actions.calls.isEmpty() && settled(); }));
        EXPECT_EQ(errorLine(), line);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(child<QPushButton>(dialog, "sign-in-submit")->isEnabled());
    }
}

TEST_F(SignInDialogTest, ResetNeverTellsWhetherTheAddressHasAnAccount)
{
    dialog->switchTo(View::reset);
    // Unlike signing in, the reset does check the shape of the address. nobody@b is refused during
    // the press, so no wait is needed and nothing is sent.
    fill(QStringLiteral("nobody@b"), {});
    press("reset-send");
    EXPECT_EQ(errorLine(), AccountTexts(l10n(dialog)).signInBadEmail());
    EXPECT_EQ(world.actions.calls, QStringList());

    QString sentFor[2];
    // The first round succeeds and the second is refused as if there were no such account. Both
    // must end on the same view with the same text.
    const std::optional<R> answers[] = {std::nullopt, R::invalidCredentials};
    for (int i = 0; i < 2; ++i) {
        // The second round starts on the view that says the link was sent, so it has to go back to
        // the form first.
        dialog->switchTo(View::reset);
        world.actions.refusal = answers[i];
        fill(QStringLiteral("someone@b.ch"), {});
        press("reset-send");
        ASSERT_TRUE(spinUntil([&] { return dialog->view() == View::resetSent; }));
        sentFor[i] = child<QLabel>(dialog, "reset-sent")->text();
    }
    EXPECT_EQ(sentFor[0], sentFor[1]);
    // Shows that the equal texts are not just two empty labels.
    EXPECT_TRUE(sentFor[0].contains(QStringLiteral("someone@b.ch")));

    // The address is still in the field from the last round. A network failure may be shown, since
    // it tells nothing about the account, and the view stays on the form.
    dialog->switchTo(View::reset);
    world.actions.refusal = R::network;
    press("reset-send");
    ASSERT_TRUE(spinUntil([&] { return settled() && !errorLine().isEmpty(); }));
    EXPECT_EQ(dialog->view(), View::reset);
    EXPECT_EQ(errorLine(), AccountTexts(l10n(dialog)).signInUnreachable());
}

// Each wait of the dialog, with the dialog closed or deleted while it waits.
TEST_F(SignInDialogTest, ClosingDuringAWaitLeavesNothingBehind)
{
    // Names the call at which the dialog is held. breach and signUp both start from the sign-up
    // view but stop at different gates.
    enum class Wait { breach, signUp, signIn, reset };
    for (const Wait wait : {Wait::breach, Wait::signUp, Wait::signIn, Wait::reset}) {
        // Each wait is tried twice, once with the dialog rejected but alive and once with it
        // deleted.
        for (const bool destroy : {false, true}) {
            // Gives each of the eight rounds its own number: signIn is 2, so with deletion the
            // trace shows 5.
            SCOPED_TRACE(int(wait) * 2 + int(destroy));
            world.actions.calls.clear();
            auto gate = std::make_shared<OneShot<void>>();
            (wait == Wait::breach ? world.breachGate : world.actions.gate) = gate;
            delete dialog.data();
            dialog = new SignInDialog(world.context());
            dialog->show();
            dialog->switchTo(wait == Wait::signIn ? View::signIn
                    : wait == Wait::reset         ? View::reset
                                                  : View::signUp);
            // The extra arguments do no harm: fill() skips the fields that the current view does
            // not have.
            fill(QStringLiteral("a@b.ch"), QString::fromLatin1(kGood), QString::fromLatin1(kGood));
            press(wait == Wait::reset ? "reset-send" : "sign-in-submit");
            // The press runs up to the gate before it returns, so the dialog is already busy here
            // and the close really falls inside the wait.
            ASSERT_TRUE(dialog->isBusy());
            if (destroy)
                delete dialog.data();
            else
                dialog->reject();
            // Lets the held call finish after the dialog was closed or deleted. Both gates are
            // then dropped, so the next round is held by its own gate alone.
            gate->set();
            world.breachGate.reset();
            world.actions.gate.reset();
            // settled() stays false for a deleted dialog, so the null pointer has to count as
            // finished too.
            ASSERT_TRUE(spinUntil([&] { return settled() || !dialog; }));
            // Closed during the breach check: the account is never asked for.
            if (wait == Wait::breach) {
                EXPECT_EQ(world.actions.calls, QStringList());
            }
            // A rejected dialog must stay hidden when the late answer arrives, and its fields must
            // be enabled again and not left locked by the busy state.
            if (dialog) {
                EXPECT_FALSE(dialog->isVisible());
                EXPECT_TRUE(child<QLineEdit>(dialog, "sign-in-email")->isEnabled());
            }
        }
    }
}

} // namespace
} // namespace tl::ui
