#include "fakes.h"

#include "tl_host/document_channel.h"
#include "tl_host/host_main.h"
#include "tl_host/host_window.h"
#include "tl_host/instance_relay.h"
#include "tl_host/native_plugins.h"
#include "tl_host/window_geometry.h"

#include "tl_engine/start_picture.h"
#include "tl_engine/view_controller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tl::host {
namespace {

using namespace tl::host::testing;

// The module notes what the document channel carries in the file named by
// TL_APP_PROBE_FILE; each test gets its own.
struct Probe {
    QTemporaryDir dir;
    QString path = dir.filePath("probe.txt");
    Probe() { qputenv("TL_APP_PROBE_FILE", path.toUtf8()); }
    ~Probe() { qunsetenv("TL_APP_PROBE_FILE"); }

    QStringList lines() const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool waitFor(const QString &line) const
    {
        return QTest::qWaitFor([&] { return lines().contains(line); }, 5000);
    }
};

TEST(WindowGeometry, ScalesByTheMonitorDpiAndCutsTowardZero)
{
    EXPECT_EQ(scaledWindowRect({10, 10}, {1280, 720}, 144), QRect(15, 15, 1920, 1080));
    EXPECT_EQ(scaledWindowRect({10, 10}, {1280, 720}, 96), QRect(10, 10, 1280, 720));
    EXPECT_EQ(scaledWindowRect({10, 10}, {1281, 719}, 120), QRect(12, 12, 1601, 898));

    EXPECT_EQ(darkTitleBarFor(0u), std::optional<bool>(true));
    EXPECT_EQ(darkTitleBarFor(1u), std::optional<bool>(false));
    EXPECT_EQ(darkTitleBarFor(std::nullopt), std::nullopt);
}

TEST(DocumentChannel, RoutesByTheExactSchemePrefix)
{
    struct Case {
        const char *argument;
        const char *method;
    };
    const Case cases[] = {
        {"tillora-atelio://split/join?t=1", "openUrl"},
        {"TILLORA-ATELIO://split/join?t=1", "openFile"},
        {"tillora-atelio:/", "openFile"},
        {"", "openFile"},
        {"/home/u/Budget.tldb", "openFile"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(documentMethodFor(c.argument), QString::fromLatin1(c.method)) << c.argument;
}

struct Host : ::testing::Test {
    FakeMutexes mutexes;
    FakeRelay relay;
    FakeUrlScheme urlScheme;
    FakeWindowSystem windows;
    HostPlatform platform {mutexes, relay, urlScheme, windows, QStringLiteral("/opt/tillora/tillora"),
        QStringLiteral(TL_APP_MODULE_DIR)};
};

TEST_F(Host, StartsTheEngineInAScaledWindowShownOnTheFirstFrame)
{
    Probe probe;
    windows.dpi = 144;
    windows.lightTheme = 0;
    bool shownDuringLoop = false;
    // Read while the host still has its window: it goes with runHost.
    QString title;
    QRect pixels;
    std::optional<bool> dark;
    windows.loop = [&] {
        auto *w = windows.window;
        title = w->title;
        pixels = w->pixels;
        dark = w->dark;
        shownDuringLoop = QTest::qWaitFor([&] { return w->shows == 1; }, 5000);
        // The module got the host's own arguments.
        EXPECT_TRUE(probe.waitFor("argument /tmp/a.tldb"));
        w->onDestroyed(); // the user closes the window
        return windows.quitCode.value_or(-1);
    };
    EXPECT_EQ(runHost(platform, {"/tmp/a.tldb"}), 0);

    EXPECT_EQ(windows.window, nullptr) << "the window went with the host";
    EXPECT_EQ(title, QStringLiteral("Tillora Atelio"));
    EXPECT_EQ(pixels, QRect(15, 15, 1920, 1080));
    EXPECT_EQ(dark, std::optional<bool>(true));
    EXPECT_TRUE(shownDuringLoop);
    EXPECT_EQ(windows.quitCode, 0);
    EXPECT_EQ(urlScheme.registered, QStringList {"/opt/tillora/tillora"});
    EXPECT_EQ(relay.listenedName.isEmpty(), false);
}

// A kept start picture: the window opens where it was drawn and shows it at
// once; the engine starts only after that frame, told when it went out, and
// the picture goes once the module's own frame is there. A picture that does
// not fit the window is not shown and the start goes on as without one.
TEST_F(Host, ShowsTheKeptStartPictureBeforeTheEngineStarts)
{
    QTemporaryDir dir;
    QImage frame(640, 400, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(30, 30, 40));
    const auto keep = [&](const QImage &image) {
        QFile f(dir.filePath("start-picture"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(engine::encodeStartPicture(engine::StartPicture::of({20, 30, 640, 400}, "k", image)));
    };
    keep(frame);
    platform.startPicture = dir.filePath("start-picture");
    int engineStarts = 0;
    platform.beforeEngine = [&] { ++engineStarts; };
    // The text engine's set-up is finished after the engine starts, before
    // the module's own frame replaces the picture.
    int textSetUps = 0;
    bool textBeforeFrame = true;
    platform.beforeText = [&] {
        ++textSetUps;
        textBeforeFrame = textBeforeFrame && engineStarts == 1 && windows.window && windows.window->picture;
    };
    windows.dpi = 192; // the picture's own ratio, not the monitor's, places the window

    QRect pixels;
    bool shownBeforeEngine = false, engineAfter = false, pictureDropped = false;
    windows.loop = [&] {
        FakeNativeWindow *w = windows.window;
        pixels = w->pixels;
        shownBeforeEngine = w->shows == 1 && w->picture && !w->content && engineStarts == 0;
        engineAfter = QTest::qWaitFor([&] { return w->content != nullptr; }, 5000) && engineStarts == 1;
        pictureDropped = QTest::qWaitFor([&] { return !w->picture; }, 5000);
        w->onDestroyed();
        return windows.quitCode.value_or(-1);
    };
    EXPECT_EQ(runHost(platform, {}), 0);
    EXPECT_EQ(pixels, QRect(20, 30, 640, 400));
    EXPECT_TRUE(shownBeforeEngine);
    EXPECT_TRUE(engineAfter);
    EXPECT_TRUE(pictureDropped);
    EXPECT_GE(textSetUps, 1);
    EXPECT_TRUE(textBeforeFrame);

    // Drawn at another size than the window it names: the start waits for the module.
    keep(frame.scaled(320, 200));
    engineStarts = 0;
    platform.beforeEngine = [&] { ++engineStarts; };
    windows.loop = [&] {
        FakeNativeWindow *w = windows.window;
        shownBeforeEngine = w->shows > 0;
        engineAfter = w->content != nullptr && engineStarts == 1;
        w->onDestroyed();
        return windows.quitCode.value_or(-1);
    };
    EXPECT_EQ(runHost(platform, {}), 0);
    EXPECT_FALSE(shownBeforeEngine);
    EXPECT_TRUE(engineAfter);
}

TEST_F(Host, RegistersTheNativePluginsInTheirFixedOrder)
{
    InstanceRelay instance(mutexes, relay);
    HostWindow window({QStringLiteral(TL_APP_MODULE_DIR), {}}, &instance, windows);
    ASSERT_TRUE(window.createScaledWindow("t", {10, 10}, {1280, 720}));
    QStringList expected;
    for (const auto &p : nativePlugins())
        expected << QString::fromLatin1(p.name);
    EXPECT_EQ(window.controller()->engine()->registeredPlugins(), expected);
    EXPECT_EQ(expected.size(), 12);
    EXPECT_EQ(expected.front(), QStringLiteral("CloudDocumentStorePlugin"));
    EXPECT_EQ(expected.back(), QStringLiteral("WindowManagerPlugin"));
    EXPECT_EQ(windows.window->content, window.controller()->view());
    // No theme value: the title bar is left as it is.
    EXPECT_EQ(windows.window->dark, std::nullopt);
}

// The module's start, inside the host's window: the default size and the
// minimum at first, moves saved to window_state.json in the application's
// folder, and those bounds restored by the next start.
TEST_F(Host, TheApplicationSetsUpTheHostsWindowAndReopensItWhereItWasLeft)
{
    QTemporaryDir data;
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString stateFile = QDir(data.path()).filePath(QStringLiteral("window_state.json"));
    const auto read = [&] {
        QFile f(stateFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    InstanceRelay instance(mutexes, relay);
    {
        HostWindow window({QStringLiteral(TL_APP_MODULE_DIR), {}}, &instance, windows);
        ASSERT_TRUE(window.createScaledWindow("t", {10, 10}, {1280, 720}));
        QWidget &frame = windows.window->frame;
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame.size() == QSize(1180, 760); }, 20000))
            << "the host's 1280 x 720 is only where the window starts";
        EXPECT_EQ(frame.minimumSize(), QSize(960, 640));
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame.isVisible(); }, 20000));
        frame.setGeometry(40, 30, 1000, 700);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return read().contains("\"width\":1000") && read().contains("\"x\":40"); }, 5000))
            << read().toStdString();
    }
    {
        HostWindow window({QStringLiteral(TL_APP_MODULE_DIR), {}}, &instance, windows);
        ASSERT_TRUE(window.createScaledWindow("t", {10, 10}, {1280, 720}));
        QWidget &frame = windows.window->frame;
        EXPECT_TRUE(QTest::qWaitFor([&] { return frame.geometry() == QRect(40, 30, 1000, 700); }, 20000))
            << frame.geometry().x() << "," << frame.geometry().y() << " " << frame.width() << "x"
            << frame.height();
    }
    if (previousData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previousData);
}

TEST_F(Host, EndsWithOneWhenTheWindowOrTheEngineCannotBeMade)
{
    QTemporaryDir noModule;
    platform.dataFolder = noModule.path();
    EXPECT_EQ(runHost(platform, {}), 1);
    platform.dataFolder = QStringLiteral(TL_APP_MODULE_DIR);
    windows.createFails = true;
    EXPECT_EQ(runHost(platform, {}), 1);
    EXPECT_EQ(windows.loopsRun, 0);
}

TEST_F(Host, EndsWithZeroAfterRelayingWithoutMakingAWindow)
{
    mutexes.mode = FakeMutexes::Mode::alreadyHeld;
    relay.outcome = platform::RelaySendOutcome::answered;
    EXPECT_EQ(runHost(platform, {"/tmp/a.tldb"}), 0);
    EXPECT_EQ(windows.window, nullptr);
    EXPECT_TRUE(urlScheme.registered.isEmpty());
}

TEST_F(Host, SendsQueuedArgumentsBeforeAnsweringReadyThenForwardsAtOnce)
{
    Probe probe;
    InstanceRelay instance(mutexes, relay, [](const std::string &) { return true; });
    ASSERT_TRUE(instance.acquireInstance({}, u"/opt/tillora/tillora"));
    HostWindow window({QStringLiteral(TL_APP_MODULE_DIR), {}}, &instance, windows);
    ASSERT_TRUE(window.createScaledWindow("t", {10, 10}, {1280, 720}));
    instance.setMainWindow([&] { window.bringToFront(); });

    // Two later starts arrive before the module's "ready" has been handled.
    instance.deliverArguments({"/docs/a.tldb", "tillora-atelio://split/join"});
    instance.deliverArguments({"/docs/b.tldb"});
    ASSERT_TRUE(probe.waitFor("ready answered"));
    EXPECT_EQ(probe.lines(),
        (QStringList {"openFile /docs/a.tldb", "openUrl tillora-atelio://split/join", "openFile /docs/b.tldb",
            "ready answered"}));

    // After "ready": forwarded at once; no arguments send no call.
    instance.deliverArguments({});
    instance.deliverArguments({"TILLORA-ATELIO://x"});
    ASSERT_TRUE(probe.waitFor("openFile TILLORA-ATELIO://x"));
    EXPECT_EQ(probe.lines().size(), 5);
    EXPECT_EQ(windows.window->raises, 4);
}

} // namespace
} // namespace tl::host
