/*
 * Tests the start of the application, the window host and the root widget. BootFixture runs
 * ApplicationBoot over fakes whose tasks end at once, so a start has finished when start()
 * returns, unless a step is told to hang on the ManualClock. RootFixture builds a TilloraApp over
 * an AppState whose open document comes from a FixedSessionSource, and LateHomeFixture adds a home
 * page that waits for its content. A change to the state's cells reaches the root within the same
 * call, so the checks follow each change directly.
 */
#include "tl_ui_root/application_boot.h"
#include "tl_core/message_ids.h"
#include "tl_ui_root/boot_failure_app.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/tillora_app.h"

#include "tl_core/io/atomic_write.h"
#include "tl_design/first_content.h"
#include "tl_design/friendly_error_view.h"
#include "tl_design/split_number_marks.h"
#include "tl_document/document_database.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_startup/window_bounds.h"
#include "tl_state/app_state.h"
#include "tl_state/live_catalogue.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"
#include "tl_ui_shell/welcome_page.h"

#include "tl_core/failure.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tl::ui {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace std::chrono_literals;

// Keeps what the boot asks of the window and lets a test play the displays and the bounds
// listener. bounds_ stays empty until setBounds is called, which is how the tests tell a window
// placed by the boot from one left to be centred.
struct FakeWindow final : WindowHost {
    QString title;
    std::optional<QRectF> bounds_;
    // Name, position, available size and full size, in the order WidgetWindowHost::displays()
    // fills them: 1040 of the 1080 rows are free for windows.
    std::vector<Display> screens {
        {QStringLiteral("A"), QPointF(0, 0), QSizeF(1920, 1040), QSizeF(1920, 1080)}};
    std::vector<QString> *log = nullptr;
    std::function<void()> listener;
    std::optional<WindowOptions> options;
    // Ends before it returns, so a start needs no event loop to get past it. The title is read
    // before o is moved into options, and readyToShow has to be callable, as it is called without
    // a check.
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions o, std::function<void()> readyToShow) override
    {
        title = o.title;
        options = std::move(o);
        readyToShow();
        co_return;
    }
    void setTitle(const QString &t) override { title = t; }
    void setBounds(const QRectF &b) override { bounds_ = b; }
    QRectF bounds() const override { return bounds_.value_or(QRectF()); }
    void showAndFocus() override
    {
        if (log)
            log->push_back(QStringLiteral("showAndFocus"));
    }
    std::vector<Display> displays() const override { return screens; }
    // A later call replaces the listener, so window.listener() reaches the boot that registered
    // last.
    void onBoundsChanged(std::function<void()> l) override { listener = std::move(l); }
};

// Keeps the handler so that a test can play the platform's side by calling it with a method and
// its argument; what the application sends lands in sent.
struct FakeChannel final : DocumentChannel {
    std::function<void(const QString &, const QString &)> handler;
    std::vector<QString> sent;
    void setMethodCallHandler(std::function<void(const QString &, const QString &)> h) override
    {
        handler = std::move(h);
    }
    void invoke(const QString &method) override { sent.push_back(method); }
};

// Records every step; the home document step can be made to fail or hang.
struct RecordingSteps final : StartupSteps {
    Clock &clock;
    std::vector<QString> log;
    // How many more calls of seedHomeDocument fail. Each failure takes one off, so with 1 the
    // first attempt fails and the retry gets through.
    int failOpens = 0;
    bool hangRestore = false;
    bool discarded = false;
    explicit RecordingSteps(Clock &c)
        : clock(c)
    {
    }
    void note(const char *s) { log.push_back(QString::fromLatin1(s)); }

    void registerPrintFontLicense() override { note("printFontLicense"); }
    QCoro::Task<bool> attemptCrashLoopRollback() override
    {
        note("rollback");
        co_return false;
    }
    QCoro::Task<void> restoreSession() override
    {
        note("restoreSession");
        // On a ManualClock this sleep ends only when a test advances the clock by an hour, so the
        // step stays open until then.
        if (hangRestore)
            co_await clock.sleep(3600s);
    }
    void abandonRestore() override { note("abandonRestore"); }
    void createIdentityClients() override { note("identityClients"); }
    QCoro::Task<QString> checkSyncIdentityBinding() override
    {
        note("syncIdentity");
        // The co_return after the throw is never reached, but it makes the function a coroutine.
        // Without it the exception would leave the call itself instead of being kept in the task
        // and rethrown where the task is awaited.
        throw Failure(FailureReason::io, msg::storeRowMissing(), QStringLiteral("No identifier."));
        co_return QString();
    }
    QCoro::Task<void> initializeReminders() override
    {
        note("reminders");
        throw std::runtime_error("no notifications here");
        co_return;
    }
    void createCloudSwitches() override { note("cloudSwitches"); }
    QCoro::Task<void> loadLaunchPreferences() override
    {
        note("launchPreferences");
        co_return;
    }
    void buildStateContainer() override { note("stateContainer"); }
    void keepServicesAlive() override { note("keepAlive"); }
    QCoro::Task<void> loadTelemetryConsent() override
    {
        note("telemetryConsent");
        co_return;
    }
    void installErrorBoundary() override { note("errorBoundary"); }
    void startTwoStepResetNoticeSync() override { note("twoStepNotices"); }
    void startLastActiveDocumentRecorder() override { note("lastActiveRecorder"); }
    void startDocumentManager() override { note("startDocumentManager"); }
    QCoro::Task<void> seedHomeDocument() override
    {
        note("seedHomeDocument");
        if (failOpens > 0) {
            --failOpens;
            throw Failure(FailureReason::database, msg::documentDamaged(), QStringLiteral("home document"));
        }
        co_return;
    }
    QCoro::Task<void> loadLaunchTheme() override
    {
        note("launchTheme");
        co_return;
    }
    QCoro::Task<void> markLaunchDocumentPendingIfStored() override
    {
        note("markLaunchDocument");
        co_return;
    }
    void raiseLaunchFileCover() override { note("raiseCover"); }
    // Sets a flag and stays out of the log, so the lists of steps compared below do not contain
    // it.
    void discardFailedAttempt() override { discarded = true; }
    QCoro::Task<void> wireDocumentChannel() override
    {
        note("wireChannel");
        co_return;
    }
    void captureLaunchArguments(const QStringList &) override { note("launchArguments"); }
    QCoro::Task<void> releaseLaunchFileCover(const QStringList &) override
    {
        note("releaseCover");
        co_return;
    }
    QCoro::Task<void> restoreLastActiveDocument(const QStringList &) override
    {
        note("restoreLastActive");
        co_return;
    }
    void startUpdater() override { note("updater"); }
};

// Holds one boot and all that it points to. boot is declared last and so destroyed first, while
// the steps, the window, the channel and the clock it was given still stand. Nothing starts in
// SetUp, which leaves a test time to set failOpens or hangRestore.
struct BootFixture : ::testing::Test {
    QTemporaryDir dir;
    AtomicFileWriter writer;
    ManualClock clock;
    RecordingSteps steps {clock};
    FakeWindow window;
    FakeChannel channel;
    std::unique_ptr<QWidget> mounted;
    std::vector<std::function<void()>> frameWork;
    int recorded = 0;
    std::optional<int> exitCode;
    std::unique_ptr<ApplicationBoot> boot;

    void SetUp() override
    {
        // The window writes into the steps' log, so the place of showAndFocus in the start order
        // can be checked along with the steps.
        window.log = &steps.log;
        // mount takes ownership, and resetting mounted deletes the widget that was there before.
        // Work meant for after the first frame is only queued here; it runs when a test calls
        // drawFirstFrame().
        boot = std::make_unique<ApplicationBoot>(ApplicationBoot::Options {
            .arguments = {QStringLiteral("C:\\Books\\Budget.tldb")},
            .supportDirectory = dir.path(),
            .fileWriter = &writer,
            .clock = &clock,
            .steps = &steps,
            .window = &window,
            .channel = &channel,
            .mount = [this](QWidget *w) { mounted.reset(w); },
            .buildRoot = [] { return new QWidget; },
            .recordError = [this](std::exception_ptr) { ++recorded; },
            .exitProcess = [this](int code) { exitCode = code; },
            .afterFirstFrame = [this](std::function<void()> f) { frameWork.push_back(std::move(f)); },
        });
    }
    // Another boot on the fixture's folder, window and channel that only
    // starts: what it mounts goes, errors and exits are not kept.
    ApplicationBoot::Options otherBoot(StartupSteps &with, AtomicFileWriter *fileWriter = nullptr)
    {
        // The steps are only pointed to, so they must outlive the boot made from these options. No
        // launch arguments are given, and fileWriter is null unless the caller passes one.
        return {.supportDirectory = dir.path(),
            .fileWriter = fileWriter,
            .clock = &clock,
            .steps = &with,
            .window = &window,
            .channel = &channel,
            .mount = [](QWidget *w) { delete w; },
            .buildRoot = [] { return new QWidget; },
            .recordError = [](std::exception_ptr) {},
            .exitProcess = [](int) {},
            .afterFirstFrame = [](std::function<void()>) {}};
    }
    void drawFirstFrame()
    {
        // The queue is emptied before its work runs, so work that queues more does not disturb the
        // loop; the new entries wait for the next call.
        for (auto &f : std::exchange(frameWork, {}))
            f();
    }
    std::vector<QString> logged(std::initializer_list<const char *> names)
    {
        std::vector<QString> out;
        for (const char *n : names)
            out.push_back(QString::fromLatin1(n));
        return out;
    }
};

TEST_F(BootFixture, RunsTheStartInItsFixedOrder)
{
    auto start = boot->start();
    // No step hangs, so the task has ended without a turn of the event loop.
    ASSERT_TRUE(start.isReady());
    drawFirstFrame();
    // syncIdentity and reminders both throw in RecordingSteps, yet the steps after them follow:
    // neither failure stops the start. showAndFocus is the window's entry, the others come from
    // the steps.
    EXPECT_EQ(steps.log,
        logged(
            {"printFontLicense", "rollback", "restoreSession", "identityClients", "syncIdentity", "reminders",
                "cloudSwitches", "launchPreferences", "stateContainer", "keepAlive", "telemetryConsent",
                "errorBoundary", "twoStepNotices", "lastActiveRecorder", "startDocumentManager",
                "seedHomeDocument", "launchTheme", "markLaunchDocument", "raiseCover", "showAndFocus",
                "wireChannel", "launchArguments", "releaseCover", "restoreLastActive", "updater"}));
    // A failing identity check gives its fallback at once.
    EXPECT_EQ(boot->syncIdentityOutcome(), QStringLiteral("skippedIdentifierUnavailable"));
    // The fallback came from the exception and not from a time limit running out, as the clock has
    // not moved. The two failed steps are not passed to recordError either, hence the zero below.
    EXPECT_EQ(clock.elapsed(), Duration::zero());
    EXPECT_NE(mounted, nullptr);
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(window.title, QStringLiteral("Tillora Atelio"));
}

TEST_F(BootFixture, ASessionRestoreThatNeverEndsHoldsTheStartForTwentySeconds)
{
    steps.hangRestore = true;
    auto start = boot->start();
    // The limit is checked from both sides: at 19 s the start still waits on the restore as its
    // latest step, and one second more, 20 s in all, lets it go on.
    clock.advance(19s);
    EXPECT_FALSE(start.isReady());
    EXPECT_EQ(steps.log.back(), QStringLiteral("restoreSession"));
    clock.advance(1s);
    // Entries 0 and 1 of the log are printFontLicense and rollback, so the range from 2 up to 5
    // holds the restore, its abandonment and the step that follows.
    ASSERT_TRUE(start.isReady());
    // Given up: the restore is abandoned and the start goes on signed out.
    EXPECT_EQ(std::vector<QString>(steps.log.begin() + 2, steps.log.begin() + 5),
        logged({"restoreSession", "abandonRestore", "identityClients"}));
    EXPECT_NE(mounted, nullptr);
    // The clock now stands at 3620 s, past the 3600 s the restore sleeps, so its coroutine does
    // wake here, long after the start has moved on.
    clock.advance(3600s); // the late end of the restore changes nothing
    EXPECT_EQ(std::ranges::count(steps.log, QStringLiteral("abandonRestore")), 1);
}

TEST_F(BootFixture, AFailedBootShowsItsSentenceAndRetryBootsAgainFromAClearState)
{
    steps.failOpens = 1;
    auto start = boot->start();
    // A failed boot still ends its task normally: the error goes to recordError and to the screen,
    // not to whoever awaits start().
    ASSERT_TRUE(start.isReady());
    EXPECT_EQ(recorded, 1);
    EXPECT_TRUE(steps.discarded);
    auto *failure = dynamic_cast<BootFailureApp *>(mounted.get());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(
        child<design::FriendlyErrorView>(failure, "view")->titleText(), QStringLiteral("Couldn't start"));
    EXPECT_TRUE(child<design::FriendlyErrorView>(failure, "view")
                    ->messageText()
                    .startsWith(QStringLiteral("Tillora Atelio ran into a problem")));
    // The general opening is followed by the table's sentence for the failure's own message, here
    // the one seedHomeDocument threw with.
    EXPECT_TRUE(child<design::FriendlyErrorView>(failure, "view")
                    ->messageText()
                    .endsWith(tl::AppLocalizationsEn().documentDamaged()));
    // The home document step comes before raiseCover in the order, so its failure keeps the cover
    // from being raised.
    EXPECT_EQ(std::ranges::count(steps.log, QStringLiteral("raiseCover")), 0);
    // It answers the channel itself and says so when a document is asked for.
    EXPECT_EQ(channel.sent, std::vector<QString> {QStringLiteral("ready")});
    // Only openFile counts as a request for a document; another method leaves the screen as it is.
    channel.handler(QStringLiteral("somethingElse"), QString());
    EXPECT_FALSE(failure->documentRequested());
    channel.handler(QStringLiteral("openFile"), QStringLiteral("C:\\Books\\Budget.tldb"));
    EXPECT_TRUE(failure->documentRequested());
    EXPECT_TRUE(child<design::FriendlyErrorView>(failure, "view")
                    ->messageText()
                    .contains(QStringLiteral("a document was requested")));

    // Cleared so that the comparison below sees the steps of the second attempt alone.
    steps.log.clear();
    child<design::FriendlyErrorView>(failure, "view")->retryButton()->click();
    // The click comes from a button inside the screen that is to be replaced, so the change is
    // waited for on the event loop. Mounting the new root deletes the screen, and failure must not
    // be used past this point.
    ASSERT_TRUE(
        test_support::spinUntil([&] { return dynamic_cast<BootFailureApp *>(mounted.get()) == nullptr; }));
    EXPECT_EQ(boot->attempts(), 2);
    // The second attempt begins at errorBoundary: session, identity clients and launch preferences
    // are not set up again. The list ends at raiseCover because the work queued for after the
    // first frame is not run here.
    EXPECT_EQ(steps.log,
        logged({"errorBoundary", "twoStepNotices", "lastActiveRecorder", "startDocumentManager",
            "seedHomeDocument", "launchTheme", "markLaunchDocument", "raiseCover"}));
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(exitCode, std::nullopt);
}

TEST_F(BootFixture, QuitOnTheFailureScreenEndsWithOne)
{
    // The failure is needed only to bring up the screen; its quit button must then hand 1 to
    // exitProcess.
    steps.failOpens = 1;
    auto start = boot->start();
    auto *failure = dynamic_cast<BootFailureApp *>(mounted.get());
    ASSERT_NE(failure, nullptr);
    child<design::FriendlyErrorView>(failure, "view")->quitButton()->click();
    EXPECT_EQ(exitCode, 1);
}

TEST_F(BootFixture, ANonFailureErrorNeverReachesTheScreen)
{
    // Derives from StartupSteps directly, so the other steps are the base class's own and
    // seedHomeDocument is the one that fails.
    struct Throwing final : StartupSteps {
        QCoro::Task<void> seedHomeDocument() override
        {
            // The text holds a path and a system error, the two parts looked for on the screen
            // below. As it is no Failure, it has no message the table could word.
            throw std::runtime_error("open /home/someone/.local/share/Tillora/tillora.db: disk I/O error");
            co_return;
        }
    } throwing;
    ApplicationBoot::Options options = otherBoot(throwing);
    // The mount from otherBoot deletes its widget at once; this one keeps the screen so that it
    // can be read.
    options.mount = [this](QWidget *w) { mounted.reset(w); };
    ApplicationBoot other(std::move(options));
    auto start = other.start();
    auto *failure = dynamic_cast<BootFailureApp *>(mounted.get());
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(
        child<design::FriendlyErrorView>(failure, "view")->messageText().contains(QStringLiteral("/home")));
    EXPECT_FALSE(child<design::FriendlyErrorView>(failure, "view")
                     ->messageText()
                     .contains(QStringLiteral("disk I/O")));
}

TEST_F(BootFixture, TheWindowReopensWhereItWasUnlessNoDisplayShowsAnyOfIt)
{
    // The saved window spans x from 2200 to 3400, while the only display ends at 1920, so no part
    // of it would be seen.
    test_support::resultOf(
        WindowState(dir.path(), writer).save(QRectF(2200, 100, 1200, 800))); // on a display that is gone
    auto start = boot->start();
    // The saved place is dropped without a call to setBounds, and the saved size goes with it: the
    // options below carry the default 1180 by 760.
    EXPECT_EQ(window.bounds_, std::nullopt);
    ASSERT_TRUE(window.options);
    EXPECT_EQ(window.options->minimumSize, QSizeF(960, 640));
    EXPECT_EQ(window.options->size, QSizeF(1180, 760));
    EXPECT_TRUE(window.options->centre) << "centred by the window manager";
    // This display spans x from 1920 to 4480 and so takes in the whole saved rectangle, which the
    // next boot then uses.
    window.screens.push_back(
        {QStringLiteral("S27C900P"), QPointF(1920, 0), QSizeF(2560, 1400), QSizeF(2560, 1440)});
    ApplicationBoot again(otherBoot(steps, &writer));
    auto second = again.start();
    EXPECT_EQ(window.bounds_, QRectF(2200, 100, 1200, 800));
    EXPECT_EQ(window.options->size, QSizeF(1200, 800));
    // The show reporting the bounds the file holds writes nothing (the file
    // is taken away to see that).
    const QString file = WindowState(dir.path(), writer).filePath();
    // bounds_ still equals what was loaded from the file, so neither of the two reports below
    // counts as a change. Were one saved, the file would be back.
    ASSERT_TRUE(QFile::remove(file));
    window.listener();
    window.listener();
    EXPECT_FALSE(QFile::exists(file));
    // Moves and resizes are saved.
    window.bounds_ = QRectF(10, 20, 1000, 700);
    window.listener();
    // The file can be read as soon as the listener has returned.
    EXPECT_EQ(WindowState(dir.path(), writer).load(), QRectF(10, 20, 1000, 700));

    // Nothing saved: the default size centred on the named display.
    ASSERT_TRUE(QFile::remove(WindowState(dir.path(), writer).filePath()));
    window.bounds_.reset();
    ApplicationBoot centred(otherBoot(steps));
    auto third = centred.start();
    // Centred in the available area of the second display: 1920 + (2560 - 1180) / 2 = 2610 and
    // (1400 - 760) / 2 = 320. On the first display x would be 370, and with the full height of
    // 1440 y would be 340.
    EXPECT_EQ(window.bounds_, QRectF(2610, 320, 1180, 760));
    // The boot has placed the window itself, so the host is not asked to centre it over that.
    EXPECT_FALSE(window.options->centre);

    // No display to place it on: the default size, centred by the window.
    window.screens.clear();
    // Emptied again, so that a value found below could only come from this last boot.
    window.bounds_.reset();
    ApplicationBoot blind(otherBoot(steps));
    auto fourth = blind.start();
    EXPECT_EQ(window.bounds_, std::nullopt);
    EXPECT_TRUE(window.options->centre);
    EXPECT_EQ(window.options->size, QSizeF(1180, 760));
}

TEST(WidgetWindow, ABootInsideAHostSetsUpTheWindowTheHostPutsItIn)
{
    QWidget hostWindow;
    auto *view = new QWidget(&hostWindow);
    // Declared after hostWindow, whose descendant it becomes, so it is destroyed first and leaves
    // its parent. In the other order hostWindow would delete an object on the stack.
    QWidget root;
    WidgetWindowHost window(root, WidgetWindowHost::Placement::inHostWindow);
    bool ready = false;
    auto waiting = window.waitUntilReadyToShow({.size = QSizeF(1180, 760),
                                                   .centre = false,
                                                   .minimumSize = QSizeF(960, 640),
                                                   .title = QStringLiteral("T")},
        [&] {
            // Called after the title, the minimum and the size of the options have been applied,
            // so these bounds have the last word: 1000 by 700 replaces 1180 by 760 and still keeps
            // to the minimum of 960 by 640.
            window.setBounds(QRectF(30, 40, 1000, 700));
            ready = true;
        });
    // root is its own window so far, so the coroutine is suspended in its first wait for a turn.
    EXPECT_FALSE(ready) << "not before root is in the host's window";
    // As the host does once the entry point has returned: root in its view,
    // the view in its window.
    root.setParent(view);
    // With the new parent, root.window() is hostWindow. The queued call still has to run before
    // the coroutine resumes and sees it, hence the turns of the event loop.
    ASSERT_TRUE(test_support::spinUntil([&] { return waiting.isReady(); }));
    EXPECT_TRUE(ready);
    EXPECT_EQ(hostWindow.geometry(), QRect(30, 40, 1000, 700));
    EXPECT_EQ(hostWindow.minimumSize(), QSize(960, 640));
    EXPECT_EQ(hostWindow.windowTitle(), QStringLiteral("T"));
}

// Builds the root over a real AppState. app is declared last and so goes first, while the state,
// the shell's state, the pages and the window it was given still stand.
struct RootFixture : ::testing::Test {
    QTemporaryDir dir;
    FixedSessionSource sessions;
    AppState state {{.supportBase = dir.path(), .sessions = &sessions}};
    SettableCell<RecentDocumentList> recents;
    ShellState shell {state};
    PageRegistry pages;
    FakeWindow window;
    std::unique_ptr<TilloraApp> app;
    void SetUp() override
    {
        app = std::make_unique<TilloraApp>(RootServices {state, shell, recents, pages, window,
            MenuActions::doingNothing(), WelcomeActions::doingNothing()});
    }
};

TEST_F(RootFixture, ChoosesThePageFromTheDocumentAndTheCovers)
{
    EXPECT_EQ(app->currentPage(), RootPage::shell);
    EXPECT_NE(app->shell(), nullptr);
    state.document().launchFileCover().set(true);
    EXPECT_EQ(app->currentPage(), RootPage::launchPlaceholder);
    EXPECT_NE(qobject_cast<LaunchPlaceholder *>(app->page()), nullptr);
    // The file cover is still up: the welcome page takes precedence over it, and the placeholder
    // returns as soon as the document no longer asks for the welcome page.
    sessions.setDocument({.showWelcome = true});
    EXPECT_EQ(app->currentPage(), RootPage::welcome);
    EXPECT_NE(qobject_cast<WelcomePage *>(app->page()), nullptr);
    sessions.setDocument({});
    EXPECT_EQ(app->currentPage(), RootPage::launchPlaceholder);
    state.document().launchFileCover().set(false);
    EXPECT_EQ(app->currentPage(), RootPage::shell);
    // A file being converted: the neutral page, not the welcome page's buttons.
    sessions.setDocument({.showWelcome = true, .converting = true});
    // converting is looked at before chooseRootPage is asked, so it wins over showWelcome even
    // with both covers down.
    EXPECT_EQ(app->currentPage(), RootPage::launchPlaceholder);
    EXPECT_EQ(app->page()->findChild<QPushButton *>(), nullptr);
    sessions.setDocument({});
    EXPECT_EQ(app->currentPage(), RootPage::shell);
}

// Home's page waits for its first content until told it has arrived.
struct LateHomeFixture : RootFixture {
    ManualClock clock;
    // Follows the newest home page, as each new shell builds one, and turns null when that page is
    // deleted.
    QPointer<QWidget> home;
    void SetUp() override
    {
        RootFixture::SetUp();
        // The base SetUp has already built the app with its first shell. The clock and the waiting
        // page are there for the shells that the tests bring up by raising and lowering the cover.
        shell.setServices({.clock = &clock});
        pages.registerPage(DestinationId::home, [this](QWidget *parent) {
            home = new QWidget(parent);
            design::first_content::await(*home);
            return home.data();
        });
    }
};

TEST_F(LateHomeFixture, TheShellAfterThePlaceholderIsDrawnOnceItsPageHasItsContentOrAMomentHasPassed)
{
    // Raising the cover puts the placeholder in the shell's place; lowering it builds a new shell
    // with a new waiting home page, and choosePage then holds the root's updates.
    const auto shellAfterPlaceholder = [&] {
        state.document().launchFileCover().set(true);
        EXPECT_TRUE(app->updatesEnabled()) << "the placeholder itself is drawn";
        state.document().launchFileCover().set(false);
        EXPECT_EQ(app->currentPage(), RootPage::shell);
    };

    // The content is in: the shell is drawn with it, its covers never.
    shellAfterPlaceholder();
    EXPECT_FALSE(app->updatesEnabled());
    design::first_content::arrived(*home);
    // No time has passed on the clock, so it is the arrival that released the hold, not its timer.
    EXPECT_TRUE(app->updatesEnabled());

    // The content is late: the shell is drawn with its covers after a moment.
    shellAfterPlaceholder();
    EXPECT_FALSE(app->updatesEnabled());
    clock.advance(std::chrono::milliseconds(99));
    EXPECT_FALSE(app->updatesEnabled());
    // 99 ms and 1 ms make up the 100 ms of kPlaceholderHold, counted from the moment this shell
    // was built.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(app->updatesEnabled());
    // The timer gave up waiting but did not mark the content as arrived.
    EXPECT_TRUE(design::first_content::awaited(*home));

    // Another page in the held shell's place is drawn as it comes, and the
    // late release of the shell it replaced leaves a newer hold be.
    shellAfterPlaceholder();
    // home moves on to the next shell's page, so the old one is remembered here. It may be deleted
    // along with its shell, which is why it is tested before use.
    const QPointer<QWidget> replaced = home;
    state.document().launchFileCover().set(true);
    EXPECT_TRUE(app->updatesEnabled());
    state.document().launchFileCover().set(false);
    EXPECT_FALSE(app->updatesEnabled());
    if (replaced)
        design::first_content::arrived(*replaced);
    // Replacing the page reset m_placeholderHold, so the old release finds its weak pointer
    // expired and leaves the new hold alone.
    EXPECT_FALSE(app->updatesEnabled());
    design::first_content::arrived(*home);
    EXPECT_TRUE(app->updatesEnabled());

    // A shell that follows no placeholder is drawn at once.
    sessions.setDocument({.showWelcome = true});
    sessions.setDocument({});
    EXPECT_EQ(app->currentPage(), RootPage::shell);
    // The page before was the welcome page, so choosePage starts no hold although the new home
    // page still waits for its content.
    EXPECT_TRUE(app->updatesEnabled());
}

TEST_F(LateHomeFixture, AWindowHeldOverTheStartPictureIsPaintedAgainOnceThePlaceholderGivesWay)
{
    // A second root on the same state would build its own shell at each change of the cover, and
    // home would point at whichever page was made last.
    app.reset();
    using std::chrono::milliseconds;
    using Root = std::unique_ptr<TilloraApp>;
    // Each case: what comes after the hold with the window still held, then
    // what releases it.
    struct Case {
        const char *what;
        std::function<void(Root &)> held;
        std::function<void(Root &)> release;
    };
    // The last three cases end the hold without a shell: the welcome page releases the window in
    // choosePage, the window's own timer does at 99 + 1 = 100 ms, and the destructor does when the
    // root goes.
    const std::vector<Case> cases {
        {"the shell's content arrives",
            [&](Root &) {
                // The shell after a placeholder keeps the window held, and its 60 ms are within
                // the 100 ms it may wait.
                state.document().launchFileCover().set(false);
                clock.advance(milliseconds(60));
            },
            [&](Root &) { design::first_content::arrived(*home); }},
        {"the shell's content is late: the shell's own moment counts",
            [&](Root &) {
                // 60 + 99 = 159 ms after the window was held it is still held, because the shell's
                // hold drops the window's timer and counts 100 ms of its own. The release comes 1
                // ms later, at 160 ms.
                clock.advance(milliseconds(60));
                state.document().launchFileCover().set(false);
                clock.advance(milliseconds(99));
            },
            [&](Root &) { clock.advance(milliseconds(1)); }},
        {"the welcome page replaces the placeholder", [](Root &) {},
            [&](Root &) { sessions.setDocument({.showWelcome = true}); }},
        {"the placeholder stays", [&](Root &) { clock.advance(milliseconds(99)); },
            [&](Root &) { clock.advance(milliseconds(1)); }},
        {"the root goes", [](Root &) {}, [](Root &root) { root.reset(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the case before left in the state, so each new root starts on the
        // placeholder.
        sessions.setDocument({});
        state.document().launchFileCover().set(true);
        // Stands for the window around the root. root is its child and also owned by the pointer,
        // so root has to go first, or it would be deleted twice.
        QWidget frame;
        Root root
            = std::make_unique<TilloraApp>(RootServices {state, shell, recents, pages, window,
                                               MenuActions::doingNothing(), WelcomeActions::doingNothing()},
                &frame);
        ASSERT_EQ(root->currentPage(), RootPage::launchPlaceholder);
        root->holdWindowOverStartPicture();
        c.held(root);
        EXPECT_FALSE(frame.updatesEnabled());
        c.release(root);
        EXPECT_TRUE(frame.updatesEnabled());
        if (root) {
            EXPECT_TRUE(root->updatesEnabled());
            // The placeholder that stays is the telling case: its page would allow a hold, but
            // m_windowHeld remains set after the release and turns the second call away.
            root->holdWindowOverStartPicture();
            EXPECT_TRUE(frame.updatesEnabled()) << "once per root";
        }
        root.reset();
    }
    // Nothing is held over a page that is not the placeholder.
    state.document().launchFileCover().set(false);
    sessions.setDocument({});
    QWidget frame;
    Root root = std::make_unique<TilloraApp>(RootServices {state, shell, recents, pages, window,
                                                 MenuActions::doingNothing(), WelcomeActions::doingNothing()},
        &frame);
    // The root shows the shell, so the call returns at its check of the page and the window's
    // updates stay on.
    root->holdWindowOverStartPicture();
    EXPECT_TRUE(frame.updatesEnabled());
    root.reset();
}

TEST_F(RootFixture, KeepsTheWindowTitleWithTheOpenDocument)
{
    EXPECT_EQ(window.title, QStringLiteral("Tillora Atelio"));
    sessions.setDocument(
        {.name = QStringLiteral("Budget"), .path = QStringLiteral("C:\\Books\\Budget.tldb")});
    EXPECT_EQ(window.title, QStringLiteral("Budget — Tillora Atelio"));
    // The shell stays in place for the new document; choosePage passes it the name and the path
    // instead of building another.
    EXPECT_EQ(app->shell()->documentChipToolTip(), QStringLiteral("C:\\Books\\Budget.tldb"));
    sessions.setDocument({.showWelcome = true});
    // The document behind the welcome page has no name, so the title falls back to the
    // application's alone.
    EXPECT_EQ(window.title, QStringLiteral("Tillora Atelio"));
}

TEST_F(RootFixture, AppliesThePresetAndTheThemeButtonCyclesTheMode)
{
    state.settings().theme().set({.presetId = QStringLiteral("copper"), .mode = ThemeMode::dark});
    EXPECT_EQ(app->theme().brightness(), design::Brightness::dark);
    EXPECT_EQ(app->palette().color(QPalette::Window).rgba(), app->theme().scheme.surface);
    state.settings().theme().set({.presetId = QStringLiteral("no_such_preset"), .mode = ThemeMode::light});
    // A preset id that is not known gives this accent instead of failing.
    EXPECT_EQ(app->theme(), design::AppTheme::fromAccent(0xFF0E7C7B, design::Brightness::light));
    // A custom accent wins over the preset; the colour-blind palette follows the choice.
    state.settings().theme().setCustomAccent(0xFF336699);
    state.settings().theme().setColorblind(true);
    EXPECT_EQ(app->theme(), design::AppTheme::fromAccent(0xFF336699, design::Brightness::light, true));
    // The signal is sent by hand in place of a click. The root answers by setting the mode in the
    // state, and its binding to the theme cell then applies the theme, so both are checked.
    Q_EMIT app->shell()->themeModeRequested(ThemeMode::dark);
    EXPECT_EQ(state.settings().theme().value().mode, ThemeMode::dark);
    EXPECT_EQ(app->theme().brightness(), design::Brightness::dark);
}

TEST_F(RootFixture, ShowsTheChosenLanguageAndHandsTheScreensTheirNumberMarks)
{
    // English formats as en_US, whatever default stood before.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    state.settings().language().set(LanguageChoice::english);
    EXPECT_EQ(state.settings().appLocale().value(), QStringLiteral("en"));
    // appLocale carries the language alone, while the process-wide default used for formatting
    // gets the region too and replaces the German one.
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    // A language without a table leaves the frame on the system's choice.
    state.settings().language().set(LanguageChoice::italian);
    EXPECT_EQ(state.settings().appLocale().value(), std::nullopt);
    EXPECT_EQ(l10n(app->page()).localeName(), QStringLiteral("en"));

    // Screens below the root read the marks; a comma decimal brings a parser.
    state.settings().numberFormat().set(NumberFormatChoice::pointComma);
    // The marks belong to the root and not to the shell, so this pointer still serves after the
    // format changes below.
    const design::SplitNumberMarks *marks = design::splitNumberMarks(app->shell());
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks->marks().decimal, QStringLiteral(","));
    ASSERT_TRUE(marks->amountParser());
    // The point groups the thousands and the comma starts the decimals, so 1.234,56 is read as
    // 1234.56.
    EXPECT_EQ(marks->amountParser()(QStringLiteral("1.234,56")), Decimal::parse(u"1234.56"));
    state.settings().numberFormat().set(NumberFormatChoice::commaPoint);
    EXPECT_EQ(marks->marks().decimal, QStringLiteral("."));
    // With a point as the decimal mark no parser is handed down, and the one from before is taken
    // away.
    EXPECT_FALSE(marks->amountParser());
}

} // namespace
} // namespace tl::ui
