/*
 * Checks the kit's small widgets and the plain functions under them by driving them as a user
 * would and reading back state, accessible names and grabbed pixels. Pure rules such as gauge
 * colours, scroll edges and picked days are tested on bare numbers, while widgets are shown and
 * fed keys, clicks, wheel turns and drags. Layout and window changes settle in the event loop, so
 * several checks poll with a timeout before they compare. The whole-ledger notice is driven
 * through settable cells instead: a test changes a cell and looks at once at the banner and at how
 * often it was marked seen.
 */
#include "tl_design/compact.h"
#include "tl_design/date_picker.h"
#include "tl_design/error_boundary.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/theme.h"

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_l10n/app_localizations.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tl::design {
namespace {

using namespace Qt::StringLiterals;

// Keyboard tests need this first: focus and QApplication::focusWidget() work through the active
// window, so a window that is merely shown may leave them with no target. A timeout is recorded as
// a failure but does not stop the calling test.
void activate(QWidget *w)
{
    w->show();
    QApplication::setActiveWindow(w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
}

// Settings with a fixed year-first order, so the tests don't depend on the machine's date format.
// The formatter and the parser must agree, since the dialog both writes and reads the entry. The
// parser trims blanks and returns nullopt for what is not a real date, so "2027-01-31" is read and
// "2027-01-31x" is not.
DatePickerSettings yearFirst(std::optional<Qt::DayOfWeek> first)
{
    return {first, u"yyyy-mm-dd"_s, [](QDate d) { return d.toString(u"yyyy-MM-dd"_s); },
        [](const QString &t) -> std::optional<QDate> {
            const QDate d = QDate::fromString(t.trimmed(), u"yyyy-MM-dd"_s);
            return d.isValid() ? std::optional(d) : std::nullopt;
        }};
}

// The weekday shown in the grid's first column.
QString firstColumn(const QCalendarWidget &calendar)
{
    // The calendar's inner table holds the weekday names in the first row of its model, so cell
    // (0, 0) names the day that weeks begin on.
    const auto *grid = calendar.findChild<QTableView *>();
    return grid->model()->index(0, 0).data().toString();
}

TEST(DatePicker, WeeksStartOnTheRegionsDayAndEntryFollowsTheDateOrder)
{
    // A Sunday. When weeks start on Monday it stands in the last column, so the Right key below
    // also has to cross into the next row.
    const QDate may3(2026, 5, 3);
    QWidget owner;
    // Qt counts weekdays from Monday = 1, so 6 is Saturday. The expected names come from the
    // default locale, which keeps the check independent of the machine's language.
    for (const auto &[first, shown] :
        {std::pair {std::optional(Qt::Monday), QLocale().dayName(1, QLocale::ShortFormat)},
            std::pair {std::optional(Qt::Saturday), QLocale().dayName(6, QLocale::ShortFormat)}}) {
        DatePickerDialog dialog(yearFirst(first), may3, QDate(1990, 1, 1), QDate(2030, 1, 1), {}, &owner);
        EXPECT_EQ(dialog.calendar()->firstDayOfWeek(), *first);
        EXPECT_EQ(firstColumn(*dialog.calendar()), shown);
    }
    // Without a day in the settings the calendar falls back to the locale's own first day.
    DatePickerDialog plain(yearFirst(std::nullopt), may3, QDate(1990, 1, 1), QDate(2030, 1, 1), {}, &owner);
    EXPECT_EQ(plain.calendar()->firstDayOfWeek(), QLocale().firstDayOfWeek());

    DatePickerDialog dialog(
        yearFirst(Qt::Monday), may3, QDate(1990, 1, 1), QDate(2030, 1, 1), u"From"_s, &owner);
    // The dialog has to be active before the setFocus calls below can take effect.
    activate(&dialog);
    EXPECT_EQ(dialog.entry()->placeholderText(), u"yyyy-mm-dd"_s);
    EXPECT_EQ(dialog.entry()->text(), u"2026-05-03"_s);
    // Arrow keys move the day; a typed date is read year first.
    dialog.calendar()->setFocus();
    // The key goes to whatever holds the focus, because the calendar passes its focus on to the
    // inner view that handles arrows.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(dialog.selectedDate(), QDate(2026, 5, 4));
    EXPECT_EQ(dialog.entry()->text(), u"2026-05-04"_s);
    dialog.entry()->setFocus();
    // Selecting the old text first makes the typed date replace it. On the way the entry holds
    // fragments such as "2027-", which don't parse; the selection is compared once the whole date
    // is in.
    dialog.entry()->selectAll();
    QTest::keyClicks(dialog.entry(), u"2027-01-31"_s);
    EXPECT_EQ(dialog.selectedDate(), QDate(2027, 1, 31));
    // The extra letter turns the text into "2027-01-31x", which the parser refuses, so Return must
    // leave the dialog open.
    QTest::keyClicks(dialog.entry(), u"x"_s);
    QTest::keyClick(dialog.entry(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "an unreadable date cannot be confirmed";
    // Removing the letter makes the text readable again, and the same key now confirms.
    QTest::keyClick(dialog.entry(), Qt::Key_Backspace);
    QTest::keyClick(dialog.entry(), Qt::Key_Return);
    (void)QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 1000);
    // Checked again after the wait, so a timeout shows up here as a wrong result.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedDate(), QDate(2027, 1, 31));

    DatePickerDialog cancelled(yearFirst(Qt::Monday), may3, QDate(1990, 1, 1), QDate(2030, 1, 1), {}, &owner);
    activate(&cancelled);
    // Escape is sent to the entry, where the user would be typing, and must still reach the dialog
    // and reject it.
    QTest::keyClick(cancelled.entry(), Qt::Key_Escape);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

// A picker yields midnight of the chosen day. Picking the day that is already set must therefore
// return the previous value with its time, or confirming without a change would turn 15:30 into
// 00:00.
TEST(PickedDay, KeepsThePreviousValueOnTheSameCalendarDay)
{
    const QDateTime previous(QDate(2026, 5, 3), QTime(15, 30));
    const QDateTime midnight(QDate(2026, 5, 3), QTime(0, 0));
    const QDateTime next(QDate(2026, 5, 4), QTime(0, 0));
    EXPECT_EQ(pickedDay(midnight, previous), previous);
    // Another day replaces the value whole: the old 15:30 is not carried over to 4 May.
    EXPECT_EQ(pickedDay(next, previous), next);
    EXPECT_EQ(pickedDay(midnight, std::nullopt), midnight);
    // Each value is read in its own zone: 23:30 UTC on 3 May is 3 May.
    const QDateTime utc(QDate(2026, 5, 3), QTime(23, 30), Qt::UTC);
    // Converting to local time first would move 23:30 UTC to 4 May in zones east of UTC, and the
    // stored time would then be lost.
    EXPECT_EQ(pickedDay(midnight, utc), utc);
}

// The fill is value / limit held between 0 and 1. For spending, the colour turns to warning at 75
// % and to negative at 100 %, while the over flag needs a value strictly above the limit.
TEST(BudgetGauge, FillAndColoursFollowTheLimit)
{
    const FinanceColors f = FinanceColors::palette(Brightness::light, false);
    // The rows sit on both sides of each threshold: 74.99 of 100 is still positive and 75 is
    // already a warning; 100 is negative but not over, and 100.01 is over. A limit of 0 leaves
    // nothing to divide by, so the fill is full for 50 and empty for 0, both in the neutral
    // colour.
    const struct {
        double value, limit;
        bool income;
        double fill;
        QRgb colour;
        bool over;
    } cases[] = {
        {50, 0, false, 1.0, f.neutral, false},
        {0, 0, false, 0.0, f.neutral, false},
        {74.99, 100, false, 0.7499, f.positive, false},
        {75, 100, false, 0.75, f.warning, false},
        {100, 100, false, 1.0, f.negative, false}, // at the limit is not over
        {100.01, 100, false, 1.0, f.negative, true},
        {250, 100, false, 1.0, f.negative, true},
        {250, 100, true, 1.0, f.positive, false}, // income goals never warn
        {-20, 100, false, 0.0, f.positive, false},
    };
    for (const auto &c : cases) {
        // The comparison allows for rounding in the last digits, as 74.99 / 100 need not be
        // exactly the double written 0.7499.
        EXPECT_DOUBLE_EQ(gaugeFillFraction(c.value, c.limit), c.fill) << c.value << " of " << c.limit;
        const GaugeColors colours = gaugeColors(c.value, c.limit, c.income, f);
        EXPECT_EQ(colours.value, c.colour) << c.value << " of " << c.limit;
        EXPECT_EQ(colours.over, c.over) << c.value << " of " << c.limit;
        // The track stays at 51 of 255, a fifth of full opacity, whatever the state.
        EXPECT_EQ(qAlpha(colours.track), 51);
    }
}

TEST(BudgetGauge, PaintsTheTrackAloneWithNothingUsed)
{
    // The hub sits at the dial's centre: drawn only when something is used.
    const auto hubPainted = [](double value) {
        // At 40 of 100 the gauge is below the warning level, so its hub must be in the positive
        // colour searched for below. A negative value counts as nothing used, like 0.
        BudgetGauge gauge({u"Food"_s, value, 100, false, u"$0"_s, u"$100"_s});
        gauge.resize(140, 140);
        const QImage image = gauge.grab().toImage();
        // Measured with the gauge's own font at 10 points, so the expected centre moves with the
        // font of the machine.
        const int labelHeight = QFontMetrics([&] {
            QFont font = gauge.font();
            font.setPointSizeF(10);
            return font;
        }())
                                    .height();
        const QColor positive = QColor::fromRgba(FinanceColors::palette(Brightness::light, false).positive);
        // The dial begins below the label and its centre is 50.4 pixels further down: with a label
        // 16 pixels high that is 66.4, cut to 66, and rows 63 to 67 are searched.
        const int centre = int(labelHeight + 100.8 / 2);
        // Columns 67 to 73 lie around 70, the middle of the 140 pixel width. One exact match is
        // enough, since antialiasing may blend the neighbours.
        for (int x = 67; x <= 73; ++x)
            for (int y = centre - 3; y <= centre + 1; ++y)
                if (image.pixelColor(x, y) == positive)
                    return true;
        return false;
    };
    EXPECT_FALSE(hubPainted(0));
    EXPECT_FALSE(hubPainted(-5));
    EXPECT_TRUE(hubPainted(40));
}

TEST(ScrollableReveal, EdgesHaveEightPixelsOfSlackAndTheButtonStepsMostOfAPage)
{
    // The arguments are the maximum, the minimum and the position. With no range there is nothing
    // to reveal on either side.
    EXPECT_EQ(revealEdges(0, 0, 0), RevealEdges {});
    // An edge counts once more than 8 pixels lie beyond it. Position 5 is still the top and 9 is
    // not; 492 leaves 8 pixels and is the end, while 491 leaves 9 and is not.
    EXPECT_EQ(revealEdges(500, 0, 5), (RevealEdges {false, true}));
    EXPECT_EQ(revealEdges(500, 0, 9), (RevealEdges {true, true}));
    EXPECT_EQ(revealEdges(500, 0, 492), (RevealEdges {true, false}));
    EXPECT_EQ(revealEdges(500, 0, 491), (RevealEdges {true, true}));
    // Here the order is position, page, minimum, maximum. A step is 0.8 of the page, so 0 + 240
    // gives 240, while 400 + 240 = 640 is held at the maximum of 500.
    EXPECT_EQ(revealScrollTarget(0, 300, 0, 500), 240);
    EXPECT_EQ(revealScrollTarget(400, 300, 0, 500), 500);
}

TEST(ScrollableReveal, ShowsTheHintAsContentGrowsAndJumpsWithoutAnimation)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    auto *tall = new QWidget;
    tall->setFixedHeight(100);
    column->addWidget(tall);
    ScrollableReveal reveal(body);
    reveal.resize(300, 300);
    activate(&reveal);
    EXPECT_EQ(reveal.edges(), RevealEdges {});
    EXPECT_FALSE(reveal.moreButton()->isVisible());

    tall->setFixedHeight(1000); // a section opens; nobody scrolls
    (void)QTest::qWaitFor([&] { return reveal.edges().bottom; }, 1000);
    EXPECT_EQ(reveal.edges(), (RevealEdges {false, true}));
    ASSERT_TRUE(reveal.moreButton()->isVisible());
    EXPECT_EQ(reveal.moreButton()->accessibleName(), u"More content below — scroll or activate to reveal"_s);
    // It reads as more to open: its label whole beside the chevron.
    EXPECT_EQ(reveal.moreButton()->text(), u"More options"_s);
    EXPECT_FALSE(reveal.moreButton()->icon().isNull());
    EXPECT_GE(reveal.moreButton()->width(), reveal.moreButton()->sizeHint().width());
    // The button has a strip of its own under the content: nothing shows beneath it.
    const QWidget *viewport = reveal.area()->viewport();
    // The strip takes its height from the viewport in a layout pass. The viewport's lower end is
    // mapped into the reveal's coordinates because the button's geometry is given in those.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return viewport->mapTo(&reveal, QPoint(0, viewport->height())).y()
                <= reveal.moreButton()->geometry().top();
        },
        1000));

    // Without animation the bar holds its final value as soon as the click returns, so it can be
    // read directly.
    reveal.setAnimated(false);
    QScrollBar *bar = reveal.area()->verticalScrollBar();
    // Read after the button's strip has taken its room, since the step is measured on the page as
    // it now is: a page of 250 gives a step of 200.
    const int page = reveal.area()->viewport()->height();
    QTest::mouseClick(reveal.moreButton(), Qt::LeftButton);
    EXPECT_EQ(bar->value(), int(std::lround(0.8 * page)));
    EXPECT_TRUE(reveal.edges().top);
    // Ten steps of 0.8 page cover far more than the remaining range, so the later ones run against
    // the end. There the hint has nothing left to announce and the button goes.
    for (int i = 0; i < 10; ++i)
        reveal.scrollDown();
    EXPECT_EQ(bar->value(), bar->maximum()) << "it stops at the end";
    EXPECT_FALSE(reveal.moreButton()->isVisible());

    // Content that fits again takes the whole height back.
    tall->setFixedHeight(100);
    // Equal heights mean that the button's strip is given back too, not just the button hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewport->height() == reveal.height(); }, 1000));
}

// Where a colour lies between the theme's surface (0) and its text (1), or
// a negative value when it is none of their blends.
double shadeOfSurface(const QColor &c, const ColorScheme &s)
{
    // A blend lies on the straight line between the two colours. Its place t is worked out on one
    // channel and the other channels must agree with it.
    const QColor from = QColor::fromRgb(s.surface);
    const QColor to = QColor::fromRgb(s.onSurface);
    const int spans[] = {to.red() - from.red(), to.green() - from.green(), to.blue() - from.blue()};
    const int offs[] = {c.red() - from.red(), c.green() - from.green(), c.blue() - from.blue()};
    // The channel with the largest span gives the least rounding error and is the divisor, so the
    // two theme colours must differ somewhere. If it runs from 250 to 30, a value of 140 gives
    // -110 / -220 = 0.5.
    const int widest = int(std::max_element(std::begin(spans), std::end(spans), [](int a, int b) {
        return std::abs(a) < std::abs(b);
    }) - std::begin(spans));
    const double t = double(offs[widest]) / spans[widest];
    // Three levels of slack per channel absorb rounding: at t = 0.5 a span of -200 must show an
    // offset from -103 to -97.
    for (int i = 0; i < 3; ++i)
        if (std::abs(offs[i] - t * spans[i]) > 3)
            return -1;
    // The small margin at both ends lets the surface and the text colour themselves pass when
    // rounded.
    return t < -0.02 || t > 1.02 ? -1 : t;
}

TEST(ScrollableReveal, TheBarShowsOnlyWhileContentOverflowsAndIsDrawnInTheThemesColours)
{
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
        // Built from the same preset accent for both brightnesses, so a bar that ignored the theme
        // would fail in at least one of them.
        const AppTheme theme = AppTheme::fromAccent(themePresets().front().accent, brightness);
        QWidget root;
        auto *column = new QVBoxLayout(&root);
        auto *body = new QWidget;
        auto *rows = new QVBoxLayout(body);
        auto *tall = new QWidget;
        tall->setFixedHeight(100);
        rows->addWidget(tall);
        auto *reveal = new ScrollableReveal(body);
        column->addWidget(reveal);
        applyTheme(root, theme);
        root.resize(300, 300);
        activate(&root);
        QScrollBar *bar = reveal->area()->verticalScrollBar();
        const QWidget *viewport = reveal->area()->viewport();

        // Short content: no bar, the viewport has the whole width.
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewport->width() == reveal->width(); }, 2000));
        EXPECT_FALSE(bar->isVisible());

        tall->setFixedHeight(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->maximum() > 0; }, 2000));
        // The bar takes its width away from the viewport instead of lying over the content.
        EXPECT_EQ(viewport->width(), reveal->width() - bar->width());

        // Every pixel is the surface or a blend towards its text; the thumb
        // shows, and reaches the bar's ends: there are no arrow buttons.
        const auto shadeAt = [&](int y) {
            // A fresh picture is taken on each call, as the thumb moves between calls. One stray
            // pixel fails the test with its place and colour, and the -1 returned then fails the
            // caller's comparison too.
            const QImage image = bar->grab().toImage();
            for (int py = 0; py < image.height(); ++py)
                for (int px = 0; px < image.width(); ++px)
                    if (shadeOfSurface(image.pixelColor(px, py), theme.scheme) < 0) {
                        ADD_FAILURE() << "not a theme colour at " << px << "," << py << ": "
                                      << image.pixelColor(px, py).name().toStdString();
                        return -1.0;
                    }
            // Samples the middle column; a negative y counts from the lower end, so -5 in a
            // picture 300 high is row 295.
            return shadeOfSurface(
                image.pixelColor(image.width() / 2, y < 0 ? image.height() + y : y), theme.scheme);
        };
        bar->setValue(0);
        // The bare groove would be close to the surface; a shade above 0.3 so near the end means
        // that the thumb itself is there.
        EXPECT_GT(shadeAt(4), 0.3) << "the thumb at the top";
        bar->setValue(bar->maximum());
        EXPECT_GT(shadeAt(-5), 0.3) << "the thumb at the bottom";

        // It scrolls by wheel, keyboard and drag.
        bar->setValue(0);
        // An angle of -120 is one notch of an ordinary wheel towards the user, which scrolls down.
        QWheelEvent wheel(QPointF(50, 50), QPointF(viewport->mapToGlobal(QPoint(50, 50))), {}, {0, -120},
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(reveal->area()->viewport(), &wheel);
        EXPECT_GT(bar->value(), 0) << "wheel";

        // The bar goes back to 0 before each way of scrolling, so a movement left by the one
        // before cannot satisfy the check.
        bar->setValue(0);
        reveal->area()->setFocus();
        QTest::keyClick(reveal->area(), Qt::Key_PageDown);
        EXPECT_GT(bar->value(), 0) << "keyboard";

        bar->setValue(0);
        // With the bar at 0 the thumb begins at the top, so a press 20 pixels down lands on it and
        // not on the groove, where it would page.
        const QPoint thumb(bar->width() / 2, 20);
        // The events are built by hand because the move must report the left button as held for
        // the bar to follow it; the release reports none held.
        const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
            QMouseEvent event(type, at, bar->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(bar, &event);
        };
        mouse(QEvent::MouseButtonPress, thumb, Qt::LeftButton);
        mouse(QEvent::MouseMove, thumb + QPoint(0, 60), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, thumb + QPoint(0, 60), Qt::NoButton);
        EXPECT_GT(bar->value(), 0) << "drag";

        // Content that fits again puts the bar away.
        tall->setFixedHeight(100);
        // Both conditions are awaited together: the bar must be hidden and its width returned to
        // the viewport.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !bar->isVisible() && viewport->width() == reveal->width(); }, 2000));
    }
}

TEST(FitToContent, AShownWindowThatGrowsPastTheScreensEdgeMovesBackOnScreen)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *tall = new QWidget;
    tall->setMinimumSize(200, 100);
    column->addWidget(tall);
    const QRect area = window.screen()->availableGeometry();
    // Only some 200 pixels remain below this position, so growing to half the screen's height must
    // push the window past the lower edge on any screen noticeably higher than 400 pixels.
    window.move(area.left() + 10, area.bottom() - 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    tall->setMinimumHeight(area.height() / 2); // split lines arrive after the dialog opened
    // The window is already on screen, so the call has to take up the new minimum size and then
    // correct the position.
    fitToContent(&window);
    EXPECT_GE(window.height(), area.height() / 2);
    // The frame is compared, not the client area, so that the title bar must fit as well.
    EXPECT_TRUE(area.contains(window.frameGeometry())) << "its lower part would be off screen";
    EXPECT_EQ(window.pos().x(), area.left() + 10) << "it moves only as far as it must";
}

TEST(Notices, FxMarkExplainsItselfAndTakesNoSpaceOtherwise)
{
    QWidget window;
    auto *mark = new FxFallbackIndicator(&window);
    // Shown first because isVisible() also depends on the parent; otherwise the check below would
    // pass for a mark that was not hidden itself.
    window.show();
    EXPECT_FALSE(mark->isVisible());
    mark->setCodes({u"EUR"_s, u"GBP"_s});
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->toolTip(), u"No exchange rate for EUR, GBP — converted 1:1. Set a rate in Currencies."_s);
    // The mark is drawn as the vector icon, in the theme's outline colour.
    mark->resize(mark->sizeHint());
    const QImage picture = mark->grab().toImage();
    // The corner is free of ink and serves as the background to compare with.
    const QColor ground = picture.pixelColor(0, 0);
    const QColor outline = QColor::fromRgba(schemeOf(mark).outline);
    const auto distance = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    int inked = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // A pixel counts as ink when it is nearer to the outline colour than to the background
            // and clearly off the background, which leaves out the faintest antialiased edges.
            inked += distance(c, outline) < distance(c, ground) && distance(c, ground) > 30;
        }
    }
    EXPECT_GT(inked, 8);
    // The second list holds codes handled another way, counted at the cash paid. Each list gets
    // its own sentence, joined by a line break.
    mark->setCodes({u"EUR"_s}, {u"CHF"_s});
    EXPECT_EQ(mark->accessibleName(),
        u"No exchange rate for EUR — converted 1:1. Set a rate in Currencies.\n"
        u"No exchange rate for CHF — counted at the cash paid. Set a rate in Currencies."_s);

    auto *banner = new WholeLedgerDisclosureBanner(u"Accounts"_s, &window);
    // Gives the banner its two conditions by hand, a bounded window and an unseen flag, with no
    // cells behind it. Dismiss then just emits the signal.
    banner->setWindowBounded(true);
    banner->setSeen(false);
    int dismissed = 0;
    QObject::connect(banner, &WholeLedgerDisclosureBanner::dismissed, [&] { ++dismissed; });
    auto *close = banner->findChild<QToolButton *>(u"whole-ledger-disclosure-dismiss"_s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), u"Dismiss"_s);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
}

namespace {

// The per-user flag as the kit sees it: a cell of a three-state flag that
// can be marked seen.
class SeenFlag final : public tl::SettableCell<tl::AsyncValue<bool>> {
public:
    using SettableCell::SettableCell;
    // Counts the calls before the value is published, so a test can tell a repeated store from a
    // flag that merely stays true.
    void markSeen()
    {
        ++marks;
        set(tl::AsyncValue<bool>::data(true));
    }
    int marks = 0;
};

// The starting state: the second destination, "Accounts", is selected, the window is bounded, and
// the flag is still loading. Tests change single cells from here.
struct BannerCells {
    tl::SettableCell<QStringList> labels {{u"Home"_s, u"Accounts"_s, u"Categories"_s}};
    tl::SettableCell<int> selected {1};
    tl::SettableCell<std::optional<QDate>> window {QDate(2026, 1, 1)};
    SeenFlag seen {tl::AsyncValue<bool>::loading()};
};

} // namespace

// Shown only under a recent window and while known unseen; seen once it was
// on screen on its page and the user left, or at Dismiss; a label that names
// no destination is marked seen by Dismiss alone.
TEST(Notices, TheWholeLedgerNoticeShowsUntilSeenOnItsPageOrDismissed)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    BannerCells cells;
    // Everything after this goes through the cells; the test doesn't set the banner's state
    // itself.
    auto *banner = followWholeLedgerDisclosure(new WholeLedgerDisclosureBanner(u"Accounts"_s, &window),
        cells.labels, cells.selected, cells.window, cells.seen);
    column->addWidget(banner);
    window.show();
    EXPECT_FALSE(banner->isVisible()) << "while the flag loads";
    cells.seen.set(tl::AsyncValue<bool>::data(false));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->shownOnItsPage());
    // Selecting the current page again is not leaving it. The step to 2 is, and it stores the
    // flag, whose new value hides the banner.
    cells.selected.set(1);
    cells.selected.set(2);
    EXPECT_EQ(cells.seen.marks, 1) << "left its page after seeing it";
    EXPECT_FALSE(banner->isVisible());
    cells.selected.set(1);
    cells.selected.set(0);
    EXPECT_EQ(cells.seen.marks, 1) << "seen already: leaving stores nothing";

    // Unbounded: never shown, whatever the flag, and leaving stores nothing.
    BannerCells open;
    open.window.set(std::nullopt);
    open.seen.set(tl::AsyncValue<bool>::data(false));
    auto *hidden = followWholeLedgerDisclosure(new WholeLedgerDisclosureBanner(u"Accounts"_s, &window),
        open.labels, open.selected, open.window, open.seen);
    column->addWidget(hidden);
    EXPECT_FALSE(hidden->isVisible());
    // This leaves the Accounts page, but the banner was not on screen there, so there is nothing
    // to count as seen.
    open.selected.set(0);
    EXPECT_EQ(open.seen.marks, 0);

    // Off its page, or on no page at all: only Dismiss marks it.
    BannerCells nowhere;
    // "Nowhere" is not among the labels, so no selection can be its page. The banner shows, yet
    // moving between pages must not mark it.
    nowhere.seen.set(tl::AsyncValue<bool>::data(false));
    auto *lost = followWholeLedgerDisclosure(new WholeLedgerDisclosureBanner(u"Nowhere"_s, &window),
        nowhere.labels, nowhere.selected, nowhere.window, nowhere.seen);
    column->addWidget(lost);
    EXPECT_TRUE(lost->isVisible());
    nowhere.selected.set(2);
    nowhere.selected.set(0);
    EXPECT_EQ(nowhere.seen.marks, 0);
    QTest::mouseClick(lost->findChild<QToolButton *>(u"whole-ledger-disclosure-dismiss"_s), Qt::LeftButton);
    // The click stores the flag, and the flag coming back through the cell hides the banner.
    EXPECT_EQ(nowhere.seen.marks, 1);
    EXPECT_FALSE(lost->isVisible());
}

// The mark is the vector drawn in the theme's primary colour: its tile is
// inked and its columns are cut out of it, not lettered.
TEST(Notices, TheBrandMarkIsItsVectorInThePrimaryColour)
{
    BrandMark mark;
    EXPECT_EQ(mark.size(), QSize(56, 56));
    EXPECT_EQ(mark.accessibleName(), u"Tillora"_s);
    const QImage picture = mark.grab().toImage();
    const QColor primary = QColor::fromRgba(schemeOf(&mark).primary);
    // Adds up the differences of the three channels; staying below 30 allows for antialiasing but
    // not for the background.
    const auto near = [&](int x, int y) {
        const QColor c = picture.pixelColor(x, y);
        return std::abs(c.red() - primary.red()) + std::abs(c.green() - primary.green())
            + std::abs(c.blue() - primary.blue())
            < 30;
    };
    // Two points on the tile must carry the colour and two inside columns must not, since there
    // the background shows through the cut.
    EXPECT_TRUE(near(10, 28)) << "the tile left of the columns";
    EXPECT_TRUE(near(28, 10)) << "the tile above the first column";
    EXPECT_FALSE(near(16, 33)) << "inside the first column";
    EXPECT_FALSE(near(40, 38)) << "inside the tallest column";
}

// Keeps just the fatal flag of each recorded error, in order, so one comparison checks both how
// many were reported and how they were marked.
struct Recorder final : ErrorReporter {
    std::vector<bool> fatal;
    void recordFrameworkError(const QString &) override { }
    void recordError(std::exception_ptr, bool isFatal) override { fatal.push_back(isFatal); }
};

TEST(ErrorBoundary, AnUncaughtErrorIsRecordedAndTheProcessGoesOn)
{
    Recorder reporter;
    // reportUncaughtError is given no reporter, so the boundary built here is what connects it to
    // this one and must be alive at the call.
    ErrorBoundary boundary(reporter);
    try {
        throw std::runtime_error("late failure");
    } catch (...) {
        // Called inside the handler, where current_exception() still refers to the error thrown
        // above.
        reportUncaughtError(std::current_exception());
    }
    // Exactly one entry, marked fatal; reaching this line at all shows that the report returned.
    EXPECT_EQ(reporter.fatal, std::vector<bool> {true});

    // The script direction depends on the language part alone: a region may follow after an
    // underscore or a hyphen, and the three-letter code "arb" counts like "ar".
    const struct {
        const char *language;
        Qt::LayoutDirection direction;
    } languages[] = {{"ar", Qt::RightToLeft}, {"ar_EG", Qt::RightToLeft}, {"ar-SA", Qt::RightToLeft},
        {"arb", Qt::RightToLeft}, {"en_US", Qt::LeftToRight}, {"it", Qt::LeftToRight}, {"", Qt::LeftToRight}};
    for (const auto &l : languages)
        EXPECT_EQ(layoutDirectionForLanguage(QString::fromLatin1(l.language)), l.direction) << l.language;
}

TEST(InlineMessages, AnnounceTheirTextToAssistiveTechnology)
{
    QWidget window;
    auto *failure = new InlineFailure(&window);
    failure->setMessage(u"Enter a rate above zero."_s);
    EXPECT_EQ(failure->accessibleName(), u"Enter a rate above zero."_s);
    // Clearing the message must clear the accessible name too, or a screen reader would go on
    // reading an error that is gone.
    failure->setMessage(std::nullopt);
    EXPECT_TRUE(failure->accessibleName().isEmpty());

    auto *field = new QLineEdit(&window);
    // The line passes the field's text through this function whenever it changes, so "12" is
    // announced as "= 12" and nullopt means nothing to say.
    UnderstoodLine line(field, [](const QString &t) -> std::optional<QString> {
        return t.isEmpty() ? std::nullopt : std::optional(u"= "_s + t);
    });
    field->setText(u"12"_s);
    EXPECT_EQ(line.accessibleName(), u"= 12"_s);
    field->clear();
    EXPECT_EQ(line.line(), std::nullopt);
    // The empty line keeps its height, so what stands below doesn't jump while the user types.
    EXPECT_EQ(line.height(), 20);
}

// The window decides, not the widget's own room; a dialog counts as the
// window it stands over.
TEST(Compact, FollowsTheWidthOfTheWindowBelowSixHundred)
{
    QWidget window;
    auto *child = new QWidget(&window);
    child->resize(100, 100);
    auto *dialog = new QDialog(&window);
    dialog->resize(400, 300);
    // The limit itself is not compact: 599 is and 600 is not. The child stays 100 wide and the
    // dialog 400, so an answer taken from their own widths would be wrong at 600 and 1180.
    for (const auto &[width, compact] :
        std::vector<std::pair<int, bool>> {{599, true}, {600, false}, {1180, false}}) {
        window.resize(width, 700);
        EXPECT_EQ(isCompact(&window), compact) << width;
        EXPECT_EQ(isCompact(child), compact) << width;
        EXPECT_EQ(isCompact(dialog), compact) << width;
    }
    // With no window behind it the dialog is measured itself, and 400 is compact. A null widget is
    // answered with false.
    QDialog alone;
    alone.resize(400, 300);
    EXPECT_TRUE(isCompact(&alone));
    EXPECT_FALSE(isCompact(nullptr));
}

} // namespace
} // namespace tl::design
