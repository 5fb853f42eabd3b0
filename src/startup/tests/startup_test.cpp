/*
 * Tests the start-up helpers. Title and page choice are plain calls, window bounds go through real
 * files in a temporary folder and hand-made displays, and boot steps run on a manual clock. A
 * step's timer and its body share that clock, so each test decides which of them comes first by
 * how far it advances.
 */
#include "tl_startup/boot_step.h"
#include "tl_core/message_ids.h"
#include "tl_startup/root_page.h"
#include "tl_startup/window_bounds.h"

#include "tl_core/failure.h"
#include "tl_core/io/atomic_write.h"
#include "tl_l10n/app_localizations.h"
#include "tl_testing/task_result.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tl {
namespace {

using namespace std::chrono_literals;
using test_support::resultOf;

TEST(WindowTitle, NamesTheDocumentExceptTheHomeDocument)
{
    EXPECT_EQ(composeWindowTitle(AppLocalizationsEn(), QStringLiteral("Budget")),
        QStringLiteral("Budget — Tillora Atelio"));
    EXPECT_EQ(composeWindowTitle(AppLocalizationsEn(), QStringLiteral("Tillora")),
        QStringLiteral("Tillora Atelio"));
    // Differs from the home name only in case, so it gets the document form.
    EXPECT_EQ(composeWindowTitle(AppLocalizationsEn(), QStringLiteral("tillora")),
        QStringLiteral("tillora — Tillora Atelio"));
}

TEST(RootPage, WelcomeWinsOverACoverAndThePlaceholderStandsWhileOneIsUp)
{
    struct Case {
        bool welcome, cover, fileCover;
        RootPage page;
    };
    // Six of the eight combinations; the two left out are welcome with just one cover up.
    const Case cases[] = {
        {true, true, true, RootPage::welcome},
        {true, false, false, RootPage::welcome},
        {false, true, false, RootPage::launchPlaceholder},
        {false, false, true, RootPage::launchPlaceholder},
        {false, true, true, RootPage::launchPlaceholder},
        {false, false, false, RootPage::shell},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chooseRootPage(c.welcome, c.cover, c.fileCover), c.page)
            << c.welcome << c.cover << c.fileCover;
}

// The order of the members matters: the state is built from the folder's path and keeps a pointer
// to the writer, so both must exist before it and go after it.
struct WindowStateFixture : ::testing::Test {
    QTemporaryDir dir;
    AtomicFileWriter writer;
    WindowState state {dir.path(), writer};
    // Goes round the atomic writer to plant content that a save would not produce. Opening
    // truncates the old content, and the file closes on return, before the test loads it.
    void write(const QByteArray &content)
    {
        QFile f(state.filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};

TEST_F(WindowStateFixture, RoundTripsAndReadsOnlyCompleteNumericBounds)
{
    // No file exists yet, so the open fails and the answer is none.
    EXPECT_EQ(state.load(), std::nullopt);
    resultOf(state.save(QRectF(100.5, 40, 1200, 800)));
    EXPECT_EQ(state.load(), QRectF(100.5, 40, 1200, 800));

    resultOf(state.save(QRectF(100, 40, 1200, 800)));
    QFile saved(state.filePath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Whole numbers must keep their ".0": 100 prints as "100" and gets the suffix added.
    EXPECT_EQ(saved.readAll(), QByteArray(R"({"x":100.0,"y":40.0,"width":1200.0,"height":800.0})"));

    write(R"({"x":10,"y":20,"width":1000,"height":700})");
    EXPECT_EQ(state.load(), QRectF(10, 20, 1000, 700)); // integers read as floating point
    // The first three fail because they hold no JSON object. The last two are objects that fail
    // the key check, one without a height and one with x as a string.
    for (const QByteArray &bad : {QByteArray(""), QByteArray("not json"), QByteArray("[1,2]"),
             QByteArray(R"({"x":10,"y":20,"width":1000})"),
             QByteArray(R"({"x":"10","y":20,"width":1000,"height":700})")}) {
        write(bad);
        EXPECT_EQ(state.load(), std::nullopt) << bad.toStdString();
    }
}

TEST_F(WindowStateFixture, AFailedSaveIsDroppedAndTheNextOneLands)
{
    resultOf(state.save(QRectF(1, 2, 1000, 700)));
    // A folder in the file's place makes the write fail.
    QFile::remove(state.filePath());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("window_state.json")));
    // The write failure is caught inside the save, so the caller's task ends normally.
    EXPECT_NO_THROW(resultOf(state.save(QRectF(5, 5, 1000, 700))));
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("window_state.json")));
    resultOf(state.save(QRectF(7, 8, 1100, 720)));
    // The dropped bounds at 5, 5 must not come back once writing works again.
    EXPECT_EQ(state.load(), QRectF(7, 8, 1100, 720));
}

TEST(WindowBounds, CentresTheDefaultSizeOnlyOnTheNamedDisplay)
{
    const Display named {QStringLiteral("S27C900P"), QPointF(1920, 0), QSizeF(2560, 1400), QSizeF(2560, 1440)};
    const Display other {QStringLiteral("DISPLAY1"), QPointF(0, 0), QSizeF(1920, 1040), QSizeF(1920, 1080)};
    // Left is 1920 + (2560 - 1180) / 2 = 2610 and top is (1400 - 760) / 2 = 320. Using the full
    // height of 1440 would give 340.
    EXPECT_EQ(centeredOnDisplay({other, named}), QRectF(2610, 320, 1180, 760));
    EXPECT_EQ(centeredOnDisplay({other}), std::nullopt) << "the window manager centres it";
    EXPECT_EQ(centeredOnDisplay({}), std::nullopt);
    // Without a known work area, the whole display at the origin.
    const Display unknownWorkArea {QStringLiteral("S27C900P"), std::nullopt, std::nullopt, QSizeF(1920, 1080)};
    // (1920 - 1180) / 2 = 370 and (1080 - 760) / 2 = 160.
    EXPECT_EQ(centeredOnDisplay({unknownWorkArea}), QRectF(370, 160, 1180, 760));
}

TEST(WindowBounds, SavedBoundsAreUsedAsTheyAreUnlessNoneOfThemCanBeSeen)
{
    const Display primary {QStringLiteral("A"), QPointF(0, 0), QSizeF(1920, 1040), QSizeF(1920, 1080)};
    const Display named {QStringLiteral("S27C900P"), QPointF(1920, 0), QSizeF(2560, 1400), QSizeF(2560, 1440)};
    struct Case {
        const char *what;
        std::optional<QRectF> saved;
        std::vector<Display> displays;
        std::optional<QRectF> used;
    };
    // One visible strip is enough: a window from 1800 to 2800 shows 120 pixels on a display ending
    // at 1920 and stays put. With no displays listed, nothing can be judged, so saved bounds
    // stand. At -5000 with width 1200 the right edge is -3800, out of sight, so centring takes
    // over.
    const Case cases[] = {
        {"on an attached display", QRectF(2000, 100, 1200, 800), {primary, named}, QRectF(2000, 100, 1200, 800)},
        {"mostly off the edge", QRectF(1800, 0, 1000, 700), {primary}, QRectF(1800, 0, 1000, 700)},
        {"below the minimum size", QRectF(10, 10, 300, 200), {primary}, QRectF(10, 10, 300, 200)},
        {"no display list", QRectF(2000, 100, 1200, 800), {}, QRectF(2000, 100, 1200, 800)},
        {"wholly off every display", QRectF(5000, 100, 1200, 800), {primary}, std::nullopt},
        {"wholly off, the named display there", QRectF(-5000, 0, 1200, 800), {primary, named},
            QRectF(2610, 320, 1180, 760)},
        {"nothing saved", std::nullopt, {primary}, std::nullopt},
        {"nothing saved, the named display there", std::nullopt, {named}, QRectF(2610, 320, 1180, 760)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(startBounds(c.saved, c.displays), c.used) << c.what;
}

// The clock is held by reference and must outlive the task.
QCoro::Task<int> valueAfter(Clock &clock, Duration delay, int value)
{
    co_await clock.sleep(delay);
    co_return value;
}

TEST(BoundedBootStep, GivesUpAfterTwentySecondsAndIgnoresALateResult)
{
    ManualClock clock;
    int gaveUp = 0;
    // No timeout is given, so the default of 20 seconds applies, well before the body's 60.
    auto step = boundedBootStep<int>(clock, QStringLiteral("restoreSession"),
        [&]() { return valueAfter(clock, 60s, 7); }, -1, {.onGiveUp = [&] { ++gaveUp; }});
    // One millisecond short of the limit, to pin the exact moment of giving up.
    clock.advance(19999ms);
    EXPECT_FALSE(step.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(step.isReady());
    EXPECT_EQ(resultOf(step), -1);
    EXPECT_EQ(gaveUp, 1);
    // The clock now stands at 80 seconds, past the body's 60.
    clock.advance(60s); // the late value arrives and is dropped
    EXPECT_EQ(gaveUp, 1);
}

TEST(BoundedBootStep, PassesTheValueOrTheFallbackOnFailureWithoutWaiting)
{
    ManualClock clock;
    int gaveUp = 0;
    // The value at 5 seconds beats the limit, so the hook must stay silent.
    auto quick = boundedBootStep<int>(clock, QStringLiteral("quick"),
        [&]() { return valueAfter(clock, 5s, 7); }, -1, {.onGiveUp = [&] { ++gaveUp; }});
    clock.advance(5s);
    EXPECT_EQ(resultOf(quick), 7);

    auto failing = boundedBootStep<int>(clock, QStringLiteral("checkSyncIdentityBinding"),
        []() -> QCoro::Task<int> {
            // The co_return below is never reached, but it makes the lambda a coroutine, so the
            // exception travels in the task.
            throw Failure(FailureReason::io, msg::storeRowMissing(), QStringLiteral("No identity."));
            co_return 0;
        },
        -2, {.onGiveUp = [&] { ++gaveUp; }});
    ASSERT_TRUE(failing.isReady()); // at once, not after the time limit
    EXPECT_EQ(resultOf(failing), -2);
    // Passes both time limits, to show that neither timer still fires.
    clock.advance(30s);
    EXPECT_EQ(gaveUp, 0);
    // Each step drops its timer once it has a result.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(BoundedBootStep, AGiveUpHookThatThrowsIsSwallowed)
{
    ManualClock clock;
    // The hook runs before the fallback is set, so an exception that escaped it would leave the
    // step waiting.
    auto step = boundedBootStep<int>(clock, QStringLiteral("restoreSession"),
        [&]() { return valueAfter(clock, 60s, 7); }, 0,
        {.onGiveUp = [] { throw std::runtime_error("hook failed"); }, .timeout = 3s});
    clock.advance(3s);
    EXPECT_EQ(resultOf(step), 0);
}

} // namespace
} // namespace tl
