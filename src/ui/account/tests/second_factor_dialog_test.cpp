/*
 * Drives the second factor dialog with typed codes and queued answers, covering wrong codes, final
 * answers, the choice between authenticators and closing during a check. The fixture hands the
 * dialog a submit coroutine from Checker, which logs the code, may wait at a gate, then throws or
 * returns the next answer. A test queues its answers before it calls enter(), then spins until the
 * dialog is idle, ended or hidden. The last test calls the prompt with no window to show a dialog
 * on.
 */
#include "tl_core/async/async.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/account.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_account/second_factor_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

namespace tl::ui {
namespace {

using test_support::child;
using test_support::spinUntil;
using A = SecondFactorAnswer;

// Answers each code from the queue, held by the gate when one is set.
struct Checker {
    // Each entry is the enrolment id and the code joined by a colon, such as f2:222222, so one
    // comparison covers both.
    QStringList codes;
    std::deque<SecondFactorResult> answers;
    std::shared_ptr<OneShot<void>> gate;
    bool throws = false;

    SecondFactorSubmit submit()
    {
        // The lambda holds a pointer to this Checker, so the Checker has to outlive the dialog
        // that calls it.
        return [this](QString id, QString code) -> QCoro::Task<SecondFactorResult> {
            // Logged before the gate, so a code counts as sent even while its answer is still held
            // back.
            codes.append(id + QLatin1Char(':') + code);
            // The local copy shares ownership of the gate, which keeps it alive while the
            // coroutine is suspended, whatever happens to the member.
            if (const auto held = gate)
                co_await held->wait();
            if (throws)
                throw std::runtime_error("gone");
            // With nothing queued the answer is a default SecondFactorResult. Otherwise the front
            // is copied out before it is popped.
            SecondFactorResult next = answers.empty() ? SecondFactorResult {} : answers.front();
            if (!answers.empty())
                answers.pop_front();
            co_return next;
        };
    }
};

class SecondFactorDialogTest : public ::testing::Test {
protected:
    // Most tests need just one authenticator, so the default is a single hint with the id f1 and
    // no display name.
    void open(QList<SecondFactorHint> hints = {{.mfaEnrollmentId = QStringLiteral("f1")}})
    {
        // This overwrites the pointer without deleting anything, so a test that opens a second
        // dialog has to delete the first one itself.
        dialog = new SecondFactorDialog(std::move(hints), checker.submit());
        dialog->show();
    }
    void TearDown() override { delete dialog.data(); }
    void enter(const QString &code)
    {
        auto *field = child<QLineEdit>(dialog, "second-factor-code");
        // Emptied first, so that keys typed in an earlier round do not run into this code.
        field->clear();
        QTest::keyClicks(field, code);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // False for a widget that is hidden and also for one that does not exist.
    [[nodiscard]] bool shown(const char *name) const
    {
        auto *widget = test_support::childOrNull<QWidget>(dialog, name);
        return widget && widget->isVisible();
    }
    [[nodiscard]] bool idle() const { return !dialog->isBusy(); }

    Checker checker;
    QPointer<SecondFactorDialog> dialog;
};

TEST_F(SecondFactorDialogTest, TakesSixDigitsAndNothingElse)
{
    open();
    enter(QStringLiteral("12345"));
    EXPECT_FALSE(child<QPushButton>(dialog, "second-factor-submit")->isEnabled());
    // The letters are dropped as they are typed, so 12a34b leaves 1234. That is too short to send,
    // and codes stays empty.
    enter(QStringLiteral("12a34b"));
    EXPECT_EQ(child<QLineEdit>(dialog, "second-factor-code")->text(), QStringLiteral("1234"));
    EXPECT_EQ(checker.codes, QStringList());
    checker.answers = {{A::signedIn}};
    // The seventh digit is ignored and the code goes out as 123456.
    enter(QStringLiteral("1234567"));
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(checker.codes, QStringList {QStringLiteral("f1:123456")});
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(SecondFactorDialogTest, OffersStartOverAfterTwoWrongCodesAndTheClockAfterThree)
{
    open();
    checker.answers = {{A::wrongCode}, {A::wrongCode}, {A::wrongCode}};
    // What is visible after each wrong code: nothing extra after the first, starting over after
    // the second, and the clock hint as well after the third.
    const std::pair<bool, bool> after[] = {{false, false}, {true, false}, {true, true}};
    for (const auto &[startOver, clock] : after) {
        enter(QStringLiteral("000000"));
        ASSERT_TRUE(spinUntil([&] { return idle(); }));
        EXPECT_EQ(child<QLabel>(dialog, "second-factor-error")->text(),
            AccountTexts(l10n(dialog)).signInWrongCode());
        EXPECT_EQ(child<QLineEdit>(dialog, "second-factor-code")->text(), QString());
        EXPECT_EQ(shown("second-factor-start-over"), startOver);
        EXPECT_EQ(shown("second-factor-clock-hint"), clock);
    }
    QTest::mouseClick(child<QPushButton>(dialog, "second-factor-start-over"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(SecondFactorDialogTest, AFinalAnswerLeavesOnlyItsLineAndClose)
{
    open();
    const AccountTexts texts(l10n(dialog));
    // The expected lines are stored as strings while the first dialog still exists, because the
    // loop deletes that dialog before it compares them.
    const std::pair<std::optional<A>, QString> cases[] = {
        {A::expired, texts.signInTooLong()}, {A::tooManyAttempts, texts.signInTooManyTries()},
        {A::failed, texts.signInSomethingWrong()},
        {std::nullopt, texts.signInSomethingWrong()}, // the check itself failed
    };
    for (const auto &[answer, line] : cases) {
        SCOPED_TRACE(line.toStdString());
        delete dialog.data();
        // An empty answer makes the checker throw. The signedIn queued for that case is never
        // returned, since the throw comes before the queue is read.
        checker.throws = !answer;
        checker.answers = {{answer.value_or(A::signedIn)}};
        open();
        enter(QStringLiteral("111111"));
        // A final answer ends the dialog's work but does not close it: the code field and the
        // submit button go, and the message stays until the user closes it.
        ASSERT_TRUE(spinUntil([&] { return dialog->hasEnded(); }));
        EXPECT_EQ(child<QLabel>(dialog, "second-factor-error")->text(), line);
        EXPECT_FALSE(shown("second-factor-code"));
        EXPECT_FALSE(shown("second-factor-submit"));
        EXPECT_TRUE(shown("second-factor-close"));
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(SecondFactorDialogTest, SendsTheCodeForTheChosenAuthenticator)
{
    open({{.mfaEnrollmentId = QStringLiteral("f1"), .displayName = QStringLiteral("Phone")},
        {.mfaEnrollmentId = QStringLiteral("f2"), .displayName = QStringLiteral("Tablet")}});
    QTest::mouseClick(child<QPushButton>(dialog, "second-factor-different"), Qt::LeftButton);
    // Choices are numbered from 0, so choice 1 is the second hint, f2. The click lands near the
    // top left corner, where QTest would otherwise use the centre.
    QTest::mouseClick(child<QWidget>(dialog, "second-factor-choice-1"), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(shown("second-factor-choice-0"));
    checker.answers = {{A::signedIn}};
    enter(QStringLiteral("222222"));
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(checker.codes, QStringList {QStringLiteral("f2:222222")});
}

TEST_F(SecondFactorDialogTest, StaysWhileACodeIsCheckedAndGoesQuietlyAfter)
{
    open();
    // With the gate unset the check stays suspended, so the dialog is still busy when enter()
    // returns. Escape and the cancel button must do nothing in that state.
    checker.gate = std::make_shared<OneShot<void>>();
    enter(QStringLiteral("333333"));
    ASSERT_TRUE(dialog->isBusy());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(child<QPushButton>(dialog, "second-factor-cancel")->isEnabled());
    // The dialog is deleted with the check still waiting. Setting the gate lets the coroutine go
    // on, and the short wait runs the event loop so that a late touch of the deleted dialog would
    // happen inside this test.
    delete dialog.data();
    checker.gate->set();
    QTest::qWait(1);
    EXPECT_EQ(checker.codes.size(), 1);
}

TEST(SecondFactorPrompt, WithoutAWindowReturnsAtOnceAndAsksNothing)
{
    Checker checker;
    // The task must be ready without the event loop having run, and the submit function must not
    // have been called.
    auto asking = secondFactorPrompt([] { return nullptr; })(
        {{.mfaEnrollmentId = QStringLiteral("f1")}}, checker.submit());
    EXPECT_TRUE(asking.isReady());
    EXPECT_EQ(checker.codes, QStringList());
}

} // namespace
} // namespace tl::ui
