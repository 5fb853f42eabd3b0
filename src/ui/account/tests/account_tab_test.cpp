/*
 * Drives a real AccountTab with simulated clicks and keys over the fakes of IdentityWorld, and
 * checks which rows show, which calls reach the actions and which snack bar text follows. A test
 * calls build() for a window with a tab, hands out a session through world.auth.give(), then
 * presses buttons by their object names. Dialogs open and coroutines finish on later turns of the
 * event loop, so most outcomes are awaited with spinUntil. The world and the snack bar host
 * outlast each window, so what one build() leaves in them is still there after the next.
 */
#include "identity_fakes.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_account/account_tab.h"
#include "tl_ui_account/sign_in_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using test_support::child;
using test_support::IdentityWorld;
using test_support::spinUntil;
using R = SignInFailureReason;

AuthSession signedIn(std::optional<QString> email = QStringLiteral("ana@b.ch"))
{
    return {.userId = QStringLiteral("uid-1"), .email = std::move(email)};
}

class AccountTabTest : public ::testing::Test {
protected:
    void build(bool withActions = true, bool withDevelopment = false)
    {
        // The old tab was built over the identity that the next lines may replace, so it has to go
        // first.
        delete window.data();
        // Default flags keep the identity that is in place, which starts as make(true). A plain
        // build() after build(false) would therefore still lack the sign-in actions.
        if (!withActions || withDevelopment)
            world.identity = world.make(withActions, withDevelopment);
        window = new QWidget;
        (void)new design::SnackBarScope(snacks, window);
        auto *column = new QVBoxLayout(window);
        tab = new AccountTab(world.context(), window);
        column->addWidget(tab);
        window->resize(640, 480);
        window->show();
    }
    // The window has no parent to delete it, and its tab uses the world and the snack bar host, so
    // it is deleted while both still exist.
    void TearDown() override { delete window.data(); }

    [[nodiscard]] bool shown(const char *name) const
    {
        // A widget that was never created and one that is hidden both count as not shown.
        // isVisible() is true only when the ancestors are visible too, which is why build() shows
        // the window.
        auto *widget = test_support::childOrNull<QWidget>(tab, name);
        return widget && widget->isVisible();
    }
    void press(const char *name) { QTest::mouseClick(child<QPushButton>(tab, name), Qt::LeftButton); }
    [[nodiscard]] static QDialog *openDialog(const char *name)
    {
        // A dialog with a parent is a window of its own but remains in the parent's object tree,
        // so it is searched for below the top-level widgets. One that has closed may wait there
        // for its deletion, hence the visibility test.
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QDialog *dialog : top->findChildren<QDialog *>(QString::fromLatin1(name)))
                if (dialog->isVisible())
                    return dialog;
        return nullptr;
    }
    [[nodiscard]] QString snack() const { return snacks.current() ? snacks.current()->text : QString(); }

    IdentityWorld world;
    // Built from world.clock, so it must stay declared after world.
    design::SnackBarHost snacks {world.clock};
    QPointer<QWidget> window;
    // Owned by the window and valid only as long as that lives; unlike window it does not become
    // null.
    AccountTab *tab = nullptr;
};

TEST_F(AccountTabTest, ShowsEachStateOfTheSession)
{
    build();
    // No session yet: neither sign in nor out.
    EXPECT_EQ(design::CellStateCover::shownOver(child<QWidget>(tab, "account-session")),
        design::CellStateCover::Shown::loading);
    EXPECT_FALSE(shown("account-sign-in"));
    EXPECT_FALSE(shown("account-sign-out"));

    struct Case {
        const char *name;
        AuthSession session;
        bool signInShown, signOutShown, againShown, deleteShown;
        QString email;
    };
    const AccountTexts texts(l10n(tab));
    // The cases run in turn on one tab, so each also tests the change from the state before it.
    // The refused session has no user but gives a reason for its end, which adds the row for
    // signing in again to the ordinary button.
    const Case cases[] = {
        {"signed out", AuthSession::signedOut(), true, false, false, false, {}},
        {"signed in", signedIn(), false, true, false, true, QStringLiteral("ana@b.ch")},
        {"signed in, no address", signedIn(std::nullopt), false, true, false, true, texts.accountSignedIn()},
        {"refused", AuthSession {.endedBecause = QStringLiteral("refreshRefused")}, true, false, true, false,
            {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        world.auth.give(c.session);
        EXPECT_EQ(shown("account-sign-in"), c.signInShown);
        EXPECT_EQ(shown("account-sign-out"), c.signOutShown);
        EXPECT_EQ(shown("sign-in-again-row"), c.againShown);
        EXPECT_EQ(shown("delete-account"), c.deleteShown);
        if (c.signOutShown) {
            EXPECT_EQ(child<QLabel>(tab, "account-email")->text(), c.email);
            EXPECT_TRUE(child<QPushButton>(tab, "account-sign-out")->isEnabled());
        }
    }
}

TEST_F(AccountTabTest, KeepsTheRowsInTheirOrder)
{
    build();
    world.auth.give(AuthSession {.endedBecause = QStringLiteral("refreshRefused")});
    auto *column = qobject_cast<QVBoxLayout *>(tab->layout());
    const int again = column->indexOf(child<QWidget>(tab, "sign-in-again-row"));
    const int session = column->indexOf(child<QWidget>(tab, "account-session"));
    const int remove = column->indexOf(child<QWidget>(tab, "delete-account"));
    // indexOf() gives -1 for a widget that is not in the layout, so this chain also fails when a
    // row is missing: -1 is not above 0, nor above the index before it.
    EXPECT_LT(0, again);
    EXPECT_LT(again, session);
    EXPECT_LT(session, remove);
}

TEST_F(AccountTabTest, WithoutSignInActionsNothingCanBeStarted)
{
    // Sessions still arrive without sign-in actions, so the buttons follow the session but stay
    // disabled.
    build(false);
    world.auth.give(AuthSession::signedOut());
    EXPECT_TRUE(shown("account-sign-in"));
    EXPECT_FALSE(child<QPushButton>(tab, "account-sign-in")->isEnabled());
    world.auth.give(signedIn());
    EXPECT_FALSE(child<QPushButton>(tab, "account-sign-out")->isEnabled());
    // Nothing could delete the account.
    EXPECT_FALSE(shown("delete-account"));
}

TEST_F(AccountTabTest, BothSignInButtonsOpenTheSignInDialog)
{
    build();
    // A refused session is the state that shows both buttons at once.
    world.auth.give(AuthSession {.endedBecause = QStringLiteral("refreshRefused")});
    for (const char *button : {"sign-in-again-button", "account-sign-in"}) {
        SCOPED_TRACE(button);
        press(button);
        QDialog *dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog("sign-in-dialog")) != nullptr; }));
        QTest::keyClick(dialog, Qt::Key_Escape);
        // The first dialog must be gone before the next round, or openDialog() could find it
        // instead of the new one.
        ASSERT_TRUE(spinUntil([&] { return openDialog("sign-in-dialog") == nullptr; }));
    }
}

TEST_F(AccountTabTest, ADevelopmentBuildSignsInThroughItsOwnDialog)
{
    build(false, true);
    world.auth.give(AuthSession {.endedBecause = QStringLiteral("refreshRefused")});
    // The row means the ordinary sign-in, which this build lacks.
    press("sign-in-again-button");
    // There is nothing to wait for when nothing should happen, so the event loop gets a moment in
    // which a dialog on its way would appear.
    QTest::qWait(1);
    EXPECT_EQ(openDialog("sign-in-dialog"), nullptr);

    press("account-sign-in");
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog("sign-in-dialog")) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), AccountTexts(l10n(dialog)).devSignInTitle());
    EXPECT_FALSE(child<QWidget>(dialog, "sign-in-switch")->isVisible());
    QTest::keyClicks(child<QLineEdit>(dialog, "sign-in-email"), QStringLiteral("dev@b"));
    QTest::keyClicks(child<QLineEdit>(dialog, "sign-in-password"), QStringLiteral("pw"));
    QTest::keyClick(child<QLineEdit>(dialog, "sign-in-password"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    // The two sets of actions record separately, so these lines prove which one the dialog called.
    EXPECT_EQ(world.development.calls, QStringList {QStringLiteral("signIn:dev@b|pw")});
    EXPECT_EQ(world.actions.calls, QStringList());
}

TEST_F(AccountTabTest, SignOutEndsTheSession)
{
    build();
    world.auth.give(signedIn());
    press("account-sign-out");
    ASSERT_TRUE(spinUntil([&] { return !world.actions.calls.isEmpty(); }));
    EXPECT_EQ(world.actions.calls, QStringList {QStringLiteral("signOut")});
}

TEST_F(AccountTabTest, DeletingAsksForThePasswordAgainAndSaysWhatBecameOfIt)
{
    const AccountTexts texts(l10n(window));
    struct Case {
        std::optional<R> refusal;
        QString snack;
    };
    // No refusal means success. A reason without a text of its own, such as emailAlreadyInUse,
    // falls to the generic one, and a cancelled second factor says nothing.
    const Case cases[] = {
        {std::nullopt, texts.deleteAccountDone()},
        {R::invalidCredentials, texts.deleteAccountWrongPassword()},
        {R::network, texts.deleteAccountUnreachable()},
        {R::tooManyAttempts, texts.signInTooManyTries()},
        {R::emailAlreadyInUse, texts.deleteAccountGeneric()},
        {R::secondFactorCancelled, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.snack.toStdString());
        build();
        world.auth.give(signedIn());
        // build() renews the tab but not the world, so the calls of the last case must be cleared:
        // the wait below would otherwise end at once.
        world.actions.calls.clear();
        world.actions.refusal = c.refusal;
        press("delete-account");
        QDialog *dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog("delete-account-dialog")) != nullptr; }));
        auto *confirm = child<QPushButton>(dialog, "delete-account-confirm");
        EXPECT_FALSE(confirm->isEnabled());
        // The leading space belongs to the password and must arrive untrimmed, which is why the
        // recorded call reads "deleteAccount: pw".
        QTest::keyClicks(child<QLineEdit>(dialog, "delete-account-password"), QStringLiteral(" pw"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return !world.actions.calls.isEmpty() && tab->isEnabled(); }));
        EXPECT_EQ(world.actions.calls, QStringList {QStringLiteral("deleteAccount: pw")});
        ASSERT_TRUE(spinUntil([&] { return child<QPushButton>(tab, "delete-account")->isEnabled(); }));
        EXPECT_EQ(snack(), c.snack);
        // Otherwise this text would still be showing in the next case, and the last case expects
        // none.
        snacks.hideCurrent();
    }
}

TEST_F(AccountTabTest, EscapeInThePasswordQuestionDeletesNothing)
{
    build();
    world.auth.give(signedIn());
    press("delete-account");
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog("delete-account-dialog")) != nullptr; }));
    QTest::keyClicks(child<QLineEdit>(dialog, "delete-account-password"), QStringLiteral("pw"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return openDialog("delete-account-dialog") == nullptr; }));
    // Gives a deletion started by mistake the time to be recorded before its absence is checked.
    QTest::qWait(1);
    EXPECT_EQ(world.actions.calls, QStringList());
    EXPECT_EQ(snack(), QString());
}

TEST_F(AccountTabTest, ATabClosedWhileTheDeletionRunsIsLeftAlone)
{
    build();
    world.auth.give(signedIn());
    auto gate = std::make_shared<OneShot<void>>();
    // The fake records the call and then waits here, so a recorded call means that the deletion is
    // under way and not finished.
    world.actions.gate = gate;
    press("delete-account");
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = openDialog("delete-account-dialog")) != nullptr; }));
    QTest::keyClicks(child<QLineEdit>(dialog, "delete-account-password"), QStringLiteral("pw"));
    QTest::keyClick(child<QLineEdit>(dialog, "delete-account-password"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !world.actions.calls.isEmpty(); }));
    EXPECT_FALSE(child<QPushButton>(tab, "delete-account")->isEnabled());
    delete window.data();
    // The deletion is released only now that the tab is gone; its end must neither touch the tab
    // nor put up a snack bar.
    gate->set();
    QTest::qWait(1);
    EXPECT_EQ(snack(), QString());
}

} // namespace
} // namespace tl::ui
