/*
 * Checks that a failure raised in UI code ends as a sentence on the nearest snack bars above the
 * widget, whether it was thrown at once, by a coroutine or by a followed job. Window gives each
 * case a host of its own, so no bar is left over from the one before. OneShot gates hold a
 * coroutine at a known point until the test opens them, and spinUntil waits for results that
 * arrive later. The progress line tests share this setup because the line passes a job's failure
 * on to the same bars.
 */
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/snack_bar_view.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/clock.h"
#include "tl_l10n/app_localizations.h"
#include "tl_testing/spin_until.h"

#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tl::design {
namespace {

using namespace std::chrono_literals;

// The detail differs from the sentence, so a bar showing the detail would fail the comparisons.
Failure offline()
{
    return Failure(FailureReason::offline, msg::failureReasonOffline(), QStringLiteral("connect refused"));
}

// A window with its snack bars drawn along its bottom, as the application has.
struct Window {
    // Order matters: the host is built on the clock, and the widget comes last so that it is
    // destroyed first, taking the view with it while the host still exists.
    ManualClock clock;
    SnackBarHost snacks {clock};
    QWidget window;
    Window()
    {
        window.resize(600, 400);
        new SnackBarView(snacks, &window);
    }
    // Empty when no bar is up, so a missing bar fails a comparison with a sentence instead of
    // dereferencing null.
    [[nodiscard]] QString shown() const { return snacks.current() ? snacks.current()->text : QString(); }
};

TEST(ReportFailure, TheNearestSnackBarsAboveTheWidgetShowTheSentence)
{
    const AppLocalizationsEn texts;
    struct Case {
        const char *name;
        std::exception_ptr error;
        // Null shows the reason sentence alone; otherwise this text takes the reason sentence as
        // its argument and wraps it.
        FailureFrame frame;
        QString sentence;
    };
    const std::vector<Case> cases {
        {"ours", std::make_exception_ptr(offline()), nullptr, texts.failureReasonOffline()},
        {"not ours", std::make_exception_ptr(std::runtime_error("SELECT * FROM secrets")), nullptr,
            texts.failureReasonUnknown()},
        // A refused write says its own words; its detail stays in the log.
        {"a refused write",
            std::make_exception_ptr(Failure(
                FailureReason::database, msg::failureReasonUnknown(), QStringLiteral("disk I/O error"))),
            nullptr, texts.failureReasonUnknown()},
        {"framed", std::make_exception_ptr(offline()), &AppLocalizations::accountsExportFailed,
            texts.accountsExportFailed(texts.failureReasonOffline())},
    };
    for (const Case &c : cases) {
        Window w;
        // The button sits two levels below the window, so the report has to climb past a parent
        // that has no snack bars.
        auto *page = new QWidget(&w.window);
        auto *deep = new QPushButton(page);
        reportFailure(deep, c.error, c.frame);
        EXPECT_EQ(w.shown(), c.sentence) << c.name;
        EXPECT_TRUE(w.snacks.isShowingFailureSnackBar()) << c.name;
    }

    // A dialog with snack bars of its own keeps what fails in it.
    Window w;
    ManualClock clock;
    SnackBarHost own(clock);
    auto *dialog = new QDialog(&w.window);
    // The dialog is a child of the window, so without this scope the search would go on up to the
    // window's snack bars.
    new SnackBarScope(own, dialog);
    reportFailure(new QWidget(dialog), std::make_exception_ptr(offline()));
    EXPECT_EQ(w.snacks.current(), nullptr);
    ASSERT_NE(own.current(), nullptr);
    EXPECT_EQ(own.current()->text, texts.failureReasonOffline());

    // Outside any window's snack bars, or with them gone, it is only logged.
    QWidget alone;
    // No expectation follows: the check is that the call returns although there is nowhere to show
    // the sentence.
    reportFailure(&alone, std::make_exception_ptr(offline()));
    auto gone = std::make_unique<SnackBarHost>(clock);
    QWidget orphan;
    new SnackBarScope(*gone, &orphan);
    // The scope stays on the widget after its host is destroyed, and the lookup must then give
    // null, not a pointer to the dead host.
    gone.reset();
    EXPECT_EQ(snackBarsOf(&orphan), nullptr);
    reportFailure(&orphan, std::make_exception_ptr(offline()));
}

TEST(ReportFailure, TheSameSentenceAgainComesBackInsteadOfQueueing)
{
    Window w;
    reportFailure(&w.window, std::make_exception_ptr(offline()));
    reportFailure(&w.window, std::make_exception_ptr(offline()));
    EXPECT_EQ(w.shown(), AppLocalizationsEn().failureReasonOffline());
    w.snacks.hideCurrent();
    EXPECT_EQ(w.snacks.current(), nullptr) << "the repeat replaced the bar, it did not queue a second";
}

// The sleep puts the throw after run() has returned, so the exception arises from the event loop
// and not inside the caller's statement.
QCoro::Task<int> failsAfterAWait()
{
    co_await QCoro::sleepFor(5ms);
    throw offline();
}

// Each kind of UI callback throws through run(): the failure is shown, the
// event loop goes on and nothing leaves the callback.
TEST(Run, NoFailureLeavesAUICallback)
{
    const QString sentence = AppLocalizationsEn().failureReasonOffline();
    struct Case {
        const char *name;
        // Sets off one failure in the given window. It may return before the failure happens,
        // which is why the loop below waits for the bar.
        std::function<void(QWidget &)> arrange;
    };
    const std::vector<Case> cases {
        {"a slot connected to a click",
            [](QWidget &window) {
                auto *button = new QPushButton(QStringLiteral("Go"), &window);
                QObject::connect(button, &QPushButton::clicked, button,
                    [button] { run(button, [] { throw offline(); }); });
                // A child made after its window was shown stays hidden until it is shown itself.
                button->show();
                QTest::mouseClick(button, Qt::LeftButton);
            }},
        {"a coroutine task", [](QWidget &window) { run(&window, failsAfterAWait()); }},
        {"a callable that returns a task",
            [](QWidget &window) { run(&window, [] { return failsAfterAWait(); }); }},
        {"a timer",
            [](QWidget &window) {
                QTimer::singleShot(0, &window, [&window] { run(&window, [] { throw offline(); }); });
            }},
        {"a dialog's accepted handler",
            [](QWidget &window) {
                auto *dialog = new QDialog(&window);
                auto *ok = new QPushButton(QStringLiteral("OK"), dialog);
                // Return in a dialog clicks the default button, which accepts the dialog and so
                // runs the handler that throws.
                ok->setDefault(true);
                QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
                QObject::connect(dialog, &QDialog::accepted, dialog,
                    [dialog] { run(dialog, [] { throw std::logic_error("a bug"); }); });
                // Unlike exec(), open() returns at once, so the key press below can be sent from
                // here.
                dialog->open();
                QTest::keyClick(dialog, Qt::Key_Return);
            }},
    };
    for (const Case &c : cases) {
        Window w;
        w.window.show();
        c.arrange(w.window);
        EXPECT_TRUE(test_support::spinUntil([&] { return w.snacks.isShowingFailureSnackBar(); })) << c.name;
        // This case throws a plain std::logic_error where the others throw a Failure, so it gets
        // the sentence for an unknown reason. The string_view compares characters; two const char
        // pointers would compare addresses.
        if (std::string_view(c.name) == "a dialog's accepted handler")
            EXPECT_EQ(w.shown(), AppLocalizationsEn().failureReasonUnknown()) << c.name;
        else
            EXPECT_EQ(w.shown(), sentence) << c.name;
    }
}

// Read by the lambda below through statics, never through its captures, so
// the check itself reads no freed capture.
std::weak_ptr<int> g_heldWatch;
// Points at a gate local to the test below, so it is valid only while that test runs.
OneShot<> *g_heldGate = nullptr;
// Empty until the coroutine resumes, then whether the captured value was still alive at that
// moment.
std::optional<bool> g_heldAfterWait;

TEST(Run, ACoroutineLambdaKeepsItsCapturesUntilItsTaskEnds)
{
    Window w;
    OneShot<> gate;
    g_heldGate = &gate;
    auto held = std::make_shared<int>(7);
    g_heldWatch = held;
    // A coroutine lambda's captures live in the lambda object, not in the coroutine frame, so
    // run() has to keep that object while the task waits. Moving held in leaves the test without a
    // reference of its own, so the weak pointer expires once the lambda's captures are destroyed.
    run(&w.window, [held = std::move(held)]() -> QCoro::Task<void> {
        co_await g_heldGate->wait();
        g_heldAfterWait = !g_heldWatch.expired();
    });
    // The temporary lambda is gone by now; its task waits on.
    gate.set();
    ASSERT_TRUE(test_support::spinUntil([] { return g_heldAfterWait.has_value(); }));
    EXPECT_TRUE(*g_heldAfterWait);
    // The other half of the rule: the captures are released once the task is over.
    EXPECT_TRUE(test_support::spinUntil([] { return g_heldWatch.expired(); }));
}

TEST(Run, ATaskWhoseWidgetWentReportsNothingAndDoesNotCrash)
{
    Window w;
    auto *page = new QWidget(&w.window);
    run(page, failsAfterAWait());
    delete page;
    // The task wakes after 5 ms, well inside this wait, and throws with its page gone. The window
    // is still there, so a wrongly sent report would be seen.
    QTest::qWait(30);
    EXPECT_EQ(w.snacks.current(), nullptr);
}

} // namespace
} // namespace tl::design

namespace tl::design {
namespace {

// A job of three steps that waits for the test between them.
struct SteppedJob {
    // Shared by the test, which opens it, and the job, which waits on it. It has to be declared
    // before the job, whose initializer copies it.
    std::shared_ptr<OneShot<>> next = std::make_shared<OneShot<>>();
    Job<int> job;
    explicit SteppedJob(bool fails = false)
        : job(Job<int>::start([gate = next, fails](JobControl &control) -> QCoro::Task<int> {
            // A total of 0 means not known yet and leaves the bar's maximum at 0, Qt's busy state.
            // The later report of 1 of 3 gives value 1 and maximum 3.
            control.report({0, 0});
            co_await gate->wait();
            control.report({1, 3});
            // A cancel takes effect here, behind the gate, so a cancelled job still has to be let
            // through before it can stop.
            control.stopIfCancelled();
            if (fails)
                throw offline();
            co_return 3;
        }))
    {
    }
};

TEST(JobProgressLine, RunsOnItsOwnUntilATotalIsKnownThenCountsAndHidesAtTheEnd)
{
    Window w;
    auto *line = new JobProgressLine(&w.window);
    w.window.show();
    SteppedJob stepped;
    line->follow(stepped.job);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->bar()->maximum(), 0) << "no total yet: the bar runs on its own";
    EXPECT_FALSE(line->cancelButton()->isVisible()) << "a job that cannot stop offers no Cancel";
    // Connected before the gate opens, so the end cannot slip by uncounted.
    QSignalSpy ended(line, &JobProgressLine::ended);
    stepped.next->set();
    // Read straight after opening the gate, without turning the event loop, so the job's second
    // report has to reach the bar within set().
    EXPECT_EQ(line->bar()->maximum(), 3);
    EXPECT_EQ(line->bar()->value(), 1);
    ASSERT_TRUE(test_support::spinUntil([&] { return ended.count() == 1; }));
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(w.snacks.current(), nullptr);
}

TEST(JobProgressLine, BusyWithoutAJobRunsOnItsOwnAndLeavesAFollowedJobAlone)
{
    Window w;
    auto *line = new JobProgressLine(&w.window);
    w.window.show();
    line->setBusy(true);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->bar()->maximum(), 0);
    EXPECT_FALSE(line->cancelButton()->isVisible());
    line->setBusy(false);
    EXPECT_FALSE(line->isVisible());

    SteppedJob stepped;
    // Cancel is offered only on request; the test above follows a job without this option and sees
    // no button.
    line->follow(stepped.job, {.cancellable = true});
    line->setBusy(false);
    EXPECT_TRUE(line->isVisible()) << "the job still shows";
    EXPECT_TRUE(line->cancelButton()->isVisible());
    stepped.next->set();
    EXPECT_EQ(line->bar()->maximum(), 3);
    ASSERT_TRUE(test_support::spinUntil([&] { return !line->isVisible(); }));
}

TEST(JobProgressLine, CancelStopsTheJobQuietlyAndAFailureReachesTheSnackBar)
{
    Window w;
    auto *line = new JobProgressLine(&w.window);
    w.window.show();
    SteppedJob cancelled;
    line->follow(cancelled.job, {.cancellable = true});
    ASSERT_TRUE(line->cancelButton()->isVisible());
    QTest::mouseClick(line->cancelButton(), Qt::LeftButton);
    // Clicking Cancel does not free the job from its wait. Once the gate opens it reaches
    // stopIfCancelled() and ends there.
    cancelled.next->set();
    ASSERT_TRUE(test_support::spinUntil([&] { return cancelled.job.isFinished(); }));
    // Gives anything still pending a turn, so a bar that came up just after the job's end would be
    // caught.
    QTest::qWait(10);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(w.snacks.current(), nullptr) << "a cancel is no failure";

    SteppedJob failing(true);
    // The same line takes a second job after the first has ended, so a cancelled run must leave
    // nothing behind that blocks the next.
    line->follow(failing.job, {.cancellable = true});
    failing.next->set();
    ASSERT_TRUE(test_support::spinUntil([&] { return w.snacks.isShowingFailureSnackBar(); }));
    EXPECT_EQ(w.shown(), AppLocalizationsEn().failureReasonOffline());
    EXPECT_FALSE(line->isVisible());
}

} // namespace
} // namespace tl::design
