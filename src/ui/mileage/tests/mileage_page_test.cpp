// The mileage page: its tabs and add button, the trip rows with their
// drop-down, swipe, post and delete, the vehicles, rates and rules lists,
// and the Reports tab with its tax pack.
#include "mileage_test_support.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/mileage.h"
#include "tl_state/prefs/formats.h"
#include "tl_store/category_store.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

namespace tl::ui {
namespace {

using namespace mileage_testing;

// Tests built on this put trips, vehicles, rates or rules into the store with the fixture's add(),
// show a page, then find its widgets by object name and drive them with mouse and key events.
// Writes and reloads do not finish within the call that starts them, so a check that depends on
// one is polled with eventually(); a plain EXPECT straight after an action claims that the effect
// is immediate.
class MileagePageTest : public MileageFixture {
protected:
    // A call builds and shows a new page, so a test calls this once and keeps the reference. The
    // size gives the rows and the empty state's message room at full width.
    MileagePage &page() { return show(std::make_unique<MileagePage>(options()), QSize(1000, 700)); }
};

// One button serves four tabs: its label and the form it opens both follow the current tab, and
// the form's title repeats the label. The fifth tab has nothing to add.
TEST_F(MileagePageTest, TheAddButtonFollowsTheTabAndOpensItsForm)
{
    MileagePage &p = page();
    EXPECT_EQ(child<QTabBar>(p, "mileage-tabs")->count(), 5);
    EXPECT_EQ(child<QPushButton>(p, "mileage-add")->text(), QStringLiteral("Add trip"));
    const struct {
        int tab;
        const char *label;
        const char *form;
    } cases[] = {{0, "Add trip", "trip-form"}, {1, "Add vehicle", "vehicle-form"},
        {2, "Add rate", "rate-form"}, {3, "Add rule", "rule-form"}};
    for (const auto &c : cases) {
        // The click lands on the middle of the tab's rectangle, so the tab bar's own mouse
        // handling is tested and not just a change of index.
        QTest::mouseClick(child<QTabBar>(p, "mileage-tabs"), Qt::LeftButton, {},
            child<QTabBar>(p, "mileage-tabs")->tabRect(c.tab).center());
        EXPECT_EQ(child<QPushButton>(p, "mileage-add")->text(), QString::fromLatin1(c.label));
        QTest::mouseClick(child<QPushButton>(p, "mileage-add"), Qt::LeftButton);
        auto *form = waitFor<QDialog>(&p, QString::fromLatin1(c.form));
        ASSERT_NE(form, nullptr) << c.form;
        EXPECT_EQ(form->windowTitle(), QString::fromLatin1(c.label));
        // The QPointer turns null when the dialog is destroyed, not when it is merely hidden.
        // Waiting for that proves that Escape frees the form and lets the next pass start with no
        // form left open.
        QPointer<QDialog> guard(form);
        QTest::keyClick(form, Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    }
    // Index 4 is Reports, where the button is hidden. Going back to the first tab checks that it
    // returns with "Add trip" and does not keep "Add rule" from the last tab that showed it.
    QTest::mouseClick(child<QTabBar>(p, "mileage-tabs"), Qt::LeftButton, {},
        child<QTabBar>(p, "mileage-tabs")->tabRect(4).center());
    EXPECT_FALSE(child<QPushButton>(p, "mileage-add")->isVisible());
    QTest::mouseClick(child<QTabBar>(p, "mileage-tabs"), Qt::LeftButton, {},
        child<QTabBar>(p, "mileage-tabs")->tabRect(0).center());
    EXPECT_TRUE(child<QPushButton>(p, "mileage-add")->isVisible());
    EXPECT_EQ(child<QPushButton>(p, "mileage-add")->text(), QStringLiteral("Add trip"));
}

// No tab is clicked here, so the four tabs behind the first must report their empty state without
// having been opened.
TEST_F(MileagePageTest, EveryTabShowsItsEmptyState)
{
    MileagePage &p = page();
    ASSERT_TRUE(eventually([&] { return child<TripsTab>(p, "mileage-trips")->showsEmptyState(); }));
    EXPECT_EQ(child<MileageEmptyState>(child<TripsTab>(p, "mileage-trips"), "mileage-empty")->title(),
        QStringLiteral("No trips yet"));
    EXPECT_EQ(child<MileageEmptyState>(child<TripsTab>(p, "mileage-trips"), "mileage-empty")->message(),
        QStringLiteral("Add a trip manually, or track it from your phone."));
    // The four tabs load independently, so one poll asks for them together instead of assuming an
    // order in which they finish.
    EXPECT_TRUE(eventually([&] {
        return child<VehiclesTab>(p, "mileage-vehicles")->showsEmptyState()
            && child<RatesTab>(p, "mileage-rates")->showsEmptyState()
            && child<RulesTab>(p, "mileage-rules")->showsEmptyState()
            && child<ReportsTab>(p, "mileage-reports")->showsEmptyState();
    }));
}

// A wrapped message is given the height of all its lines, wide or narrow.
TEST_F(MileagePageTest, TheEmptyStatesMessageIsNeverCut)
{
    MileagePage &p = page();
    ASSERT_TRUE(eventually([&] { return child<TripsTab>(p, "mileage-trips")->showsEmptyState(); }));
    for (const int width : {1000, 320}) {
        // The top-level window is resized and the page follows through its layouts. Those settle
        // while events are processed, so without the next line the label could still have its old
        // size when it is measured.
        p.window()->resize(width, 700);
        QCoreApplication::processEvents();
        const auto labels = child<MileageEmptyState>(child<TripsTab>(p, "mileage-trips"), "mileage-empty")
                                ->findChildren<QLabel *>();
        // The label is found by its text, because the empty state may hold other labels such as
        // the title. The message is read from the widget itself, so this test does not depend on
        // its wording.
        const auto message = std::find_if(labels.begin(), labels.end(), [&](QLabel *l) {
            return l->text()
                == child<MileageEmptyState>(child<TripsTab>(p, "mileage-trips"), "mileage-empty")->message();
        });
        ASSERT_NE(message, labels.end());
        QLabel *label = *message;
        // heightForWidth() gives the height the wrapped text needs at the label's present width,
        // so a smaller height would cut off lines. The streamed width tells which of the two
        // passes failed.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << width;
        if (width == 1000) { // room for the whole line: not wrapped into a narrow column
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
    }
}

// Covers the row's title, its lines and its source icon. A line appears when its data is known:
// the manual trip has no odometer or confidence line, while a missing purpose is replaced by a
// note.
TEST_F(MileagePageTest, TripRowsShowNewestFirstWithWhatIsKnown)
{
    Vehicle old = vehicle("v1", "Old car");
    add(old);
    // The vehicle is deleted before the trip that names it is added. The title must still read
    // "Old car (deleted)", so deleting a vehicle has to leave its name readable for old trips.
    repo([](db::MileageRepository &r) { r.deleteVehicle(QStringLiteral("v1")); });
    Trip manual = trip("manual", local(2026, 11, 2, 8, 0), "1609.344");
    manual.vehicleUid = QStringLiteral("v1");
    add(manual);
    const struct {
        const char *uid;
        // The values sit on the edges of the bands: 0.8 already counts as high and 0.5 as medium,
        // while 0.49 falls to low. A comparison changed from "at least" to "more than" would fail
        // here.
        double confidence;
        const char *badge;
    } tracked[] = {{"high", 0.8, "High confidence"}, {"medium", 0.5, "Medium confidence"},
        {"low", 0.49, "Low confidence"}};
    int day = 3;
    for (const auto &c : tracked) {
        // The day rises with each trip: high on the 3rd, medium on the 4th, low on the 5th, after
        // the manual one on the 2nd. Newest first therefore gives low, medium, high, manual, the
        // reverse of the order of adding.
        Trip t = trip(c.uid, local(2026, 11, day++, 8, 0), "804.672");
        t.autoDetected = true;
        t.confidence = c.confidence;
        t.purpose = QStringLiteral("Site visit");
        // The readings differ by 42.5 while the trip's distance is 804.672 m, half a mile. The
        // odometer line must therefore take its "+42.5" from the two readings and not from the
        // stored distance.
        t.odometerStart = dec("100");
        t.odometerEnd = dec("142.5");
        add(t);
    }
    MileagePage &p = page();
    ASSERT_TRUE(eventually([&] { return child<TripsTab>(p, "mileage-trips")->rowOrder().size() == 4; }));
    EXPECT_EQ(child<TripsTab>(p, "mileage-trips")->rowOrder(),
        (QStringList {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
            QStringLiteral("manual")}));
    // The expected date is written with the user's date setting, as the row is expected to do, so
    // the check holds for whichever format the settings start with.
    const QString day2 = state->settings().atelioDateFormat().value().shortText(QDate(2026, 11, 2));
    TripRow *m = child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("manual"));
    EXPECT_EQ(m->titleText(), day2 + QStringLiteral(" — 1 mi — Old car (deleted)"));
    EXPECT_EQ(m->lineTexts(),
        (QStringList {QStringLiteral("8:00 AM – 8:30 AM"), QStringLiteral("No purpose noted")}));
    EXPECT_EQ(child<QLabel>(m, "sourceIcon")->toolTip(), QStringLiteral("Manual entry"));
    for (const auto &c : tracked) {
        TripRow *r = child<TripsTab>(p, "mileage-trips")->row(QString::fromLatin1(c.uid));
        EXPECT_EQ(child<QLabel>(r, "sourceIcon")->toolTip(), QStringLiteral("Auto-tracked"));
        EXPECT_EQ(r->lineTexts(),
            (QStringList {QStringLiteral("8:00 AM – 8:30 AM"), QStringLiteral("Site visit"),
                QStringLiteral("Odometer 100 → 142.5 (+42.5)"), QString::fromLatin1(c.badge)}))
            << c.uid;
    }
}

// A trip a damaged file holds and this version cannot read is left out and
// counted on the trips tab; mended, it comes back and the line goes.
TEST_F(MileagePageTest, ATripThatCannotBeReadIsLeftOutAndCounted)
{
    add(trip("good", local(2026, 11, 2, 8, 0), "1609.344"));
    add(trip("bad", local(2026, 11, 3, 8, 0), "804.672"));
    // Raw SQL puts text where a number belongs, which the typed add() has no way to write. The row
    // itself stays in the table; it just cannot be turned into a trip.
    exec(QStringLiteral("UPDATE trips SET distance_meters = 'far' WHERE uid = 'bad'"));
    MileagePage &p = page();
    auto *trips = child<TripsTab>(p, "mileage-trips");
    auto *line = child<QLabel>(trips, "mileage-unreadable-line");
    // Once the line is visible the trips have been loaded, so its text and the row order can be
    // checked without another wait.
    ASSERT_TRUE(eventually([&] { return line->isVisible(); }));
    EXPECT_EQ(line->text(), QStringLiteral("1 trip could not be read, so it is not shown or counted."));
    EXPECT_EQ(trips->rowOrder(), QStringList {QStringLiteral("good")});

    // The page stays open while the value is mended, so the tab must notice a change made outside
    // its own actions. The label pointer is kept across the reload, which requires the tab to hide
    // and reuse the same label.
    exec(QStringLiteral("UPDATE trips SET distance_meters = '804.672' WHERE uid = 'bad'"));
    EXPECT_TRUE(eventually([&] { return !line->isVisible() && trips->rowOrder().size() == 2; }));
}

// The posted mark and the post button exclude each other, and a personal trip shows neither.
// Hiding the mark must not cut the link to the expense, which is why the trip is taken to Personal
// and back to Business.
TEST_F(MileagePageTest, TheDropDownClassifiesAndThePostedMarkComesBack)
{
    add(trip("t", local(2026, 11, 2), "16093.44", TripClassification::business));
    // The trip is posted straight through the stores before the page exists, so the page must
    // learn of the link from the stored trip alone. Posting needs an account and a category, and
    // both are made here.
    onDocument([](db::AppDatabase &d) {
        const std::int64_t account = db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Cash"));
        const std::int64_t category
            = db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Vehicle:Mileage"));
        (void)db::MileageRepository(d).postTripAsExpense(
            account, Decimal(7), category, {}, QStringLiteral("t"));
    });
    // The link is kept to be compared at the end, where the same value shows that changing the
    // classification neither cleared nor replaced it.
    const std::optional<QString> link = storedTrip(QStringLiteral("t"))->linkedTransactionUid;
    ASSERT_TRUE(link.has_value());
    // A business trip that was not posted serves as the counterpart: it must offer the button that
    // the posted trip hides.
    add(trip("u", local(2026, 11, 1), "1000", TripClassification::business));
    MileagePage &p = page();
    ASSERT_TRUE(
        eventually([&] { return child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("t")) != nullptr; }));
    TripRow *row = child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("t"));
    // A posted trip of its own: the mark; a trip not posted: the button.
    EXPECT_TRUE(child<QLabel>(row, "trip-posted")->isVisible());
    EXPECT_FALSE(child<QToolButton>(row, "trip-post")->isVisible());
    EXPECT_EQ(child<QLabel>(row, "trip-posted")->toolTip(), QStringLiteral("Posted as an expense"));
    EXPECT_TRUE(child<QToolButton>(child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("u")), "trip-post")
                    ->isVisible());

    // The keyboard picks Personal: both go.
    child<QComboBox>(row, "trip-classification")->setFocus();
    // With the list closed, Down moves a focused combo box to the next entry, here from Business
    // to Personal, and Up at the end of the test moves it back. Reordering the entries would break
    // these key presses.
    QTest::keyClick(child<QComboBox>(row, "trip-classification"), Qt::Key_Down);
    ASSERT_TRUE(eventually(
        [&] { return storedTrip(QStringLiteral("t"))->classification == TripClassification::personal; }));
    // The stored value and the shown one are awaited separately because the row is updated after
    // the write. The row pointer is used throughout, so the tab must update this row and not
    // replace it.
    ASSERT_TRUE(eventually([&] {
        return child<QComboBox>(row, "trip-classification")->currentText() == QStringLiteral("Personal");
    }));
    EXPECT_TRUE(eventually([&] { return !child<QLabel>(row, "trip-posted")->isVisible(); }));
    EXPECT_FALSE(child<QToolButton>(row, "trip-post")->isVisible());
    QTest::keyClick(child<QComboBox>(row, "trip-classification"), Qt::Key_Up);
    ASSERT_TRUE(eventually([&] { return child<QLabel>(row, "trip-posted")->isVisible(); }));
    EXPECT_EQ(storedTrip(QStringLiteral("t"))->linkedTransactionUid, link);
}

// Dragging right means Business and dragging left means Personal. The row follows the pointer
// pixel for pixel, stays in the list and slides back to zero once the write is done.
TEST_F(MileagePageTest, ASwipeClassifiesAndTheRowSlidesBack)
{
    add(trip("t", local(2026, 11, 2), "1000", TripClassification::business));
    MileagePage &p = page();
    ASSERT_TRUE(
        eventually([&] { return child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("t")) != nullptr; }));
    TripRow *row = child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("t"));
    const QPoint start(row->width() / 2, row->height() / 2);
    const auto swipe = [&](int dx) {
        QTest::mousePress(row, Qt::LeftButton, {}, start);
        // The move is built by hand so that it carries the left button as held. A move event names
        // no changed button, hence NoButton first and LeftButton in the set of held ones.
        // sendEvent() delivers it at once, so the offset can be checked on the next line.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
            row->mapToGlobal(QPointF(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &move);
        EXPECT_EQ(row->swipeOffset(), dx);
        QTest::mouseRelease(row, Qt::LeftButton, {}, start + QPoint(dx, 0));
    };
    // Business on a Business trip: written again, the row comes back unchanged.
    swipe(200);
    ASSERT_TRUE(eventually([&] { return row->swipeOffset() == 0; }));
    EXPECT_EQ(storedTrip(QStringLiteral("t"))->classification, TripClassification::business);
    EXPECT_EQ(child<TripsTab>(p, "mileage-trips")->rowOrder().size(), 1);
    swipe(-200);
    ASSERT_TRUE(eventually(
        [&] { return storedTrip(QStringLiteral("t"))->classification == TripClassification::personal; }));
    ASSERT_TRUE(eventually([&] { return row->swipeOffset() == 0; }));
    ASSERT_TRUE(eventually([&] {
        return child<QComboBox>(row, "trip-classification")->currentText() == QStringLiteral("Personal");
    }));
    // A short drag classifies nothing.
    swipe(-40);
    // No wait here, unlike after the long swipes: a drag that classifies nothing starts no write,
    // so the row is back as soon as the button is released. The limit lies somewhere between 40
    // and 200 pixels.
    EXPECT_EQ(row->swipeOffset(), 0);
}

// One trip goes through four attempts in turn: a declined deletion, a refused change of
// classification, a refused deletion, and a deletion that succeeds. The row must stay usable after
// each failure.
TEST_F(MileagePageTest, DeletingAsksFirstAndAFailedWriteIsReported)
{
    add(trip("t", local(2026, 11, 2), "1000"));
    MileagePage &p = page();
    ASSERT_TRUE(
        eventually([&] { return child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("t")) != nullptr; }));
    TripRow *row = child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("t"));
    QTest::mouseClick(child<QToolButton>(row, "trip-delete"), Qt::LeftButton);
    auto *box = waitFor<QMessageBox>(&p, QStringLiteral("confirm"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Delete trip?"));
    EXPECT_EQ(box->text(), QStringLiteral("This can't be undone."));
    answer(&p, false);
    // Nothing is expected to happen, so there is no condition to poll for. The fixed pause gives a
    // wrongly started deletion time to reach the store before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(trips().size(), 1);

    // A refused write: the drop-down shows it in the snack bar and goes back.
    refuseWrites("trips");
    child<QComboBox>(row, "trip-classification")->setFocus();
    QTest::keyClick(child<QComboBox>(row, "trip-classification"), Qt::Key_Down);
    ASSERT_TRUE(eventually([&] { return !failureShown().isEmpty(); }));
    EXPECT_TRUE(failureShown().startsWith(QStringLiteral("Could not save the change: ")));
    // The drop-down had already moved to the next entry when the write failed, so it has to be set
    // back to what is stored. Otherwise it would show a classification the trip does not have.
    ASSERT_TRUE(eventually([&] {
        return child<QComboBox>(row, "trip-classification")->currentText() == QStringLiteral("Unclassified");
    }));
    // The old message is removed first; otherwise the wait below would be satisfied by the
    // classification failure still on show, before the deletion had failed.
    snacks.hideCurrent();
    QTest::mouseClick(child<QToolButton>(row, "trip-delete"), Qt::LeftButton);
    answer(&p, true);
    ASSERT_TRUE(eventually([&] { return !failureShown().isEmpty(); }));
    EXPECT_TRUE(failureShown().startsWith(QStringLiteral("Could not delete: ")));
    EXPECT_EQ(trips().size(), 1);

    // Dropping the trigger on UPDATE is enough to let the deletion through, so a trip is deleted
    // by updating its row and not by removing it. trips() then leaves the marked row out.
    exec(QStringLiteral("DROP TRIGGER refuse_trips_UPDATE"));
    QTest::mouseClick(child<QToolButton>(row, "trip-delete"), Qt::LeftButton);
    answer(&p, true);
    ASSERT_TRUE(eventually([&] { return child<TripsTab>(p, "mileage-trips")->showsEmptyState(); }));
    EXPECT_TRUE(trips().isEmpty());
}

TEST_F(MileagePageTest, ARowOpensItsTripFormByClickAndByKey)
{
    add(trip("t", local(2026, 11, 2), "20116.8"));
    MileagePage &p = page();
    ASSERT_TRUE(
        eventually([&] { return child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("t")) != nullptr; }));
    TripRow *row = child<TripsTab>(p, "mileage-trips")->row(QStringLiteral("t"));
    // The press is near the left edge, away from the row's middle and the controls in it. Press
    // and release share one point, so the row takes this as a click and not as a swipe.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
    auto *form = waitFor<TripFormDialog>(&p);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Edit trip"));
    // 20116.8 m divided by 1609.344 m per mile is 12.5, so the form shows the distance in the
    // user's unit and not in the stored metres.
    EXPECT_EQ(child<QLineEdit>(form, "trip-distance")->text(), QStringLiteral("12.5"));
    QPointer<QDialog> guard(form);
    QTest::keyClick(form, Qt::Key_Escape);
    // The first form must be gone before the key is tried, because waitFor() searches by type and
    // would otherwise find the old dialog and pass without a new one being opened.
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    EXPECT_NE(waitFor<TripFormDialog>(&p), nullptr);
}

// A disabled star marks the default vehicle, an enabled one offers to make it so. A single vehicle
// is the default without being flagged; with two and no flag, neither is, so both stars are
// enabled.
TEST_F(MileagePageTest, VehiclesShowTheDefaultStarAndDeleteAfterAsking)
{
    add(vehicle("a", "Estate"));
    MileagePage &p = page();
    VehiclesTab *tab = child<VehiclesTab>(p, "mileage-vehicles");
    ASSERT_TRUE(eventually([&] { return tab->rowOrder().size() == 1; }));
    // The only vehicle is the default by the rule.
    EXPECT_FALSE(tab->starOf(QStringLiteral("a"))->isEnabled());
    EXPECT_EQ(tab->starOf(QStringLiteral("a"))->toolTip(), QStringLiteral("Default vehicle"));
    add(vehicle("b", "Van"));
    ASSERT_TRUE(eventually([&] { return tab->rowOrder().size() == 2; }));
    for (const char *uid : {"a", "b"}) {
        EXPECT_TRUE(tab->starOf(QString::fromLatin1(uid))->isEnabled());
        EXPECT_EQ(tab->starOf(QString::fromLatin1(uid))->toolTip(), QStringLiteral("Set as default vehicle"));
    }
    // The tab is brought to the front before the clicks, since the star and delete buttons must be
    // on screen to be used. The checks above read their state without that.
    child<QTabBar>(p, "mileage-tabs")->setCurrentIndex(1);
    QTest::mouseClick(tab->starOf(QStringLiteral("b")), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !tab->starOf(QStringLiteral("b"))->isEnabled(); }));
    EXPECT_TRUE(tab->starOf(QStringLiteral("a"))->isEnabled());

    QTest::mouseClick(tab->deleteOf(QStringLiteral("b")), Qt::LeftButton);
    auto *box = waitFor<QMessageBox>(&p, QStringLiteral("confirm"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(),
        QStringLiteral(
            "\"Van\" will no longer be assignable to new trips. Existing trips keep their record."));
    answer(&p, true);
    ASSERT_TRUE(eventually([&] { return tab->rowOrder().size() == 1; }));
    // The one left is the default again, none flagged.
    EXPECT_FALSE(tab->starOf(QStringLiteral("a"))->isEnabled());
    // Being the default as the only vehicle is worked out when shown and not stored. The flag went
    // to "b", and deleting it must not pass the flag on to "a".
    for (const Vehicle &v : vehicles())
        EXPECT_FALSE(v.isDefault);
}

TEST_F(MileagePageTest, RatesAreListedNewestFirstInTheUsersMarks)
{
    state->settings().numberFormat().set(NumberFormatChoice::pointComma);
    // Confirms that the chosen format really yields a decimal comma before the row texts below
    // rely on it; the test stops here if not.
    ASSERT_EQ(state->settings().numberMarks().value().decimal, QStringLiteral(","));
    add(rate("a", "US", QDate(2023, 1, 1), "0.655"));
    add(rate("b", "US", QDate(2024, 1, 1), "0.67"));
    add(rate("c", "CA", QDate(2024, 1, 1), "0.7", DistanceUnit::kilometers));
    MileagePage &p = page();
    ASSERT_TRUE(eventually([&] { return child<RatesTab>(p, "mileage-rates")->rowOrder().size() == 3; }));
    // Rates "b" and "c" take effect on the same day in 2024 and "a" a year earlier. With "b" first
    // and "a" last, "c" is in the middle, so the order of the two equal dates is fixed as well.
    EXPECT_EQ(child<RatesTab>(p, "mileage-rates")->rowOrder().front(), QStringLiteral("b"));
    EXPECT_EQ(child<RatesTab>(p, "mileage-rates")->rowOrder().back(), QStringLiteral("a"));
    QWidget *row = child<RatesTab>(p, "mileage-rates")->row(QStringLiteral("b"));
    const QString day = state->settings().atelioDateFormat().value().shortText(QDate(2024, 1, 1));
    EXPECT_EQ(row->accessibleName(), QStringLiteral("US business 2024"));
    EXPECT_EQ(row->accessibleDescription(), QStringLiteral("0,67/mi — effective ") + day);
    // The unit comes from the rate itself, so this one reads per kilometre while the one above
    // reads per mile in the same list.
    EXPECT_TRUE(child<RatesTab>(p, "mileage-rates")
                    ->row(QStringLiteral("c"))
                    ->accessibleDescription()
                    .startsWith(QStringLiteral("0,7/km")));
}

TEST_F(MileagePageTest, RulesAreListedByCharacterCodeAndDeletedAfterAsking)
{
    ClassificationRule office;
    office.uid = QStringLiteral("r1");
    office.kind = ClassificationRuleKind::matchRoute;
    office.classification = TripClassification::business;
    office.pointA = GeoPoint {1, 2};
    office.pointB = GeoPoint {3, 4};
    office.label = QStringLiteral("office");
    add(office);
    // The other two rules start as copies of the first and change what matters. A place needs a
    // single point, so the second point is cleared.
    ClassificationRule gym = office;
    gym.uid = QStringLiteral("r2");
    gym.kind = ClassificationRuleKind::matchPlace;
    gym.classification = TripClassification::personal;
    gym.pointB.reset();
    gym.label = QStringLiteral("Gym");
    gym.active = false;
    add(gym);
    ClassificationRule unnamed = office;
    unnamed.uid = QStringLiteral("r3");
    unnamed.kind = ClassificationRuleKind::commute;
    unnamed.label.clear();
    add(unnamed);
    MileagePage &p = page();
    RulesTab *tab = child<RulesTab>(p, "mileage-rules");
    ASSERT_TRUE(eventually([&] { return tab->rowOrder().size() == 3; }));
    // The empty label sorts first, then "Gym", then "office", since the code of "G" is 71 and that
    // of "o" is 111. The order of adding was the reverse.
    EXPECT_EQ(
        tab->rowOrder(), (QStringList {QStringLiteral("r3"), QStringLiteral("r2"), QStringLiteral("r1")}));
    // A rule without a label is named after its kind. An inactive rule stays in the list and says
    // so at the end of its description.
    EXPECT_EQ(tab->row(QStringLiteral("r3"))->accessibleName(), QStringLiteral("Commute (excluded)"));
    EXPECT_EQ(tab->row(QStringLiteral("r2"))->accessibleDescription(),
        QStringLiteral("Near a place → Personal — inactive"));
    EXPECT_EQ(tab->row(QStringLiteral("r1"))->accessibleDescription(),
        QStringLiteral("A specific route → Business"));
    child<QTabBar>(p, "mileage-tabs")->setCurrentIndex(3);
    QTest::mouseClick(tab->deleteOf(QStringLiteral("r1")), Qt::LeftButton);
    auto *box = waitFor<QMessageBox>(&p, QStringLiteral("confirm"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(),
        QStringLiteral(
            "\"office\" will no longer auto-classify trips. Already-classified trips are unaffected."));
    answer(&p, true);
    ASSERT_TRUE(eventually([&] { return tab->rowOrder().size() == 2; }));
    EXPECT_EQ(rules().size(), 2);
}

// --- reports --------------------------------------------------------------------

class MileageReportsTest : public MileageFixture {
protected:
    // The reports tab is shown by itself, without the page around it, so these tests do not depend
    // on the page's tabs or its add button.
    ReportsTab &tab() { return show(std::make_unique<ReportsTab>(options(), nullptr), QSize(800, 700)); }
    void choosePeriod(ReportsTab &t, const char *name)
    {
        const int index = child<QComboBox>(t, "mileage-period")->findText(QString::fromLatin1(name));
        // findText() returns -1 when no entry has this text. A failed ASSERT leaves just this
        // helper, so the calling test goes on with the old period and its later checks may fail as
        // well.
        ASSERT_GE(index, 0);
        child<QComboBox>(t, "mileage-period")->setCurrentIndex(index);
    }
};

// Follows the cards from the opening period, the current month, through three others. Changing the
// rate region or the period recalculates from data already loaded, so after the first wait the
// cards are read without polling.
TEST_F(MileageReportsTest, CardsSumThePeriodAndTheBusinessDeduction)
{
    add(rate("ca", "CA", QDate(2026, 1, 1), "0.5", DistanceUnit::kilometers));
    add(rate("us", "US", QDate(2026, 1, 1), "0.67"));
    // Ten miles this month, one business trip before every rate.
    add(trip("b1", local(2026, 11, 3), "16093.44", TripClassification::business));
    // This trip lies two days before the rates take effect on 1 January 2026. It is counted in
    // trips and miles, 10 + 1 = 11, but adds nothing to the deduction, which stays at 10 × 0.67 =
    // 6.70.
    add(trip("b0", local(2025, 12, 30), "1609.344", TripClassification::business));
    add(trip("p1", local(2026, 11, 4), "804.672", TripClassification::personal));
    ReportsTab &t = tab();
    ASSERT_TRUE(eventually([&] { return child<QComboBox>(t, "mileage-rate-for")->count() == 2; }));
    EXPECT_EQ(child<QComboBox>(t, "mileage-rate-for")->itemText(0), QStringLiteral("CA"));
    EXPECT_EQ(child<QComboBox>(t, "mileage-rate-for")->itemText(1), QStringLiteral("US"));
    EXPECT_EQ(child<QComboBox>(t, "mileage-rate-for")->currentText(), QStringLiteral("CA"));
    EXPECT_FALSE(child<QLabel>(t, "mileage-no-rate")->isVisible());
    child<QComboBox>(t, "mileage-rate-for")->setFocus();
    QTest::keyClick(child<QComboBox>(t, "mileage-rate-for"), Qt::Key_Down);
    ASSERT_EQ(child<QComboBox>(t, "mileage-rate-for")->currentText(), QStringLiteral("US"));
    // The deduction is written once the base currency's money style is read.
    const QList<QStringList> thisMonth {{QStringLiteral("Unclassified"), QStringLiteral("0 trips — 0 mi")},
        {QStringLiteral("Business"), QStringLiteral("1 trip — 10 mi"), QStringLiteral("Deduction: $6.70")},
        {QStringLiteral("Personal"), QStringLiteral("1 trip — 0.5 mi")}};
    EXPECT_TRUE(eventually([&] { return t.cardTexts() == thisMonth; }));
    choosePeriod(t, "All Dates");
    // "All Dates" runs from the earliest trip to the latest, whatever their classification: the
    // end is the day of the personal trip, not that of the last business one.
    EXPECT_EQ(t.range()->start(), QDate(2025, 12, 30));
    EXPECT_EQ(t.range()->end(), QDate(2026, 11, 4));
    EXPECT_EQ(t.cardTexts()[1],
        (QStringList {QStringLiteral("Business"), QStringLiteral("2 trips — 11 mi"),
            QStringLiteral("Deduction: $6.70"),
            QStringLiteral("1 trip has no matching rate for US and are excluded from the total.")}));
    choosePeriod(t, "Previous Year");
    // The sole business trip of that year has no rate, so the deduction line is left out instead
    // of showing zero; the note about the missing rate stays. mid(1) skips the card's title.
    EXPECT_EQ(t.cardTexts()[1].mid(1),
        (QStringList {QStringLiteral("1 trip — 1 mi"),
            QStringLiteral("1 trip has no matching rate for US and are excluded from the total.")}));
    choosePeriod(t, "Today");
    for (const QStringList &card : t.cardTexts())
        EXPECT_EQ(card.mid(1), QStringList {QStringLiteral("0 trips — 0 mi")});
}

TEST_F(MileageReportsTest, WithoutRatesANoteAndNoTaxPack)
{
    add(trip("b1", local(2026, 11, 3), "16093.44", TripClassification::business));
    ReportsTab &t = tab();
    ASSERT_TRUE(eventually([&] { return child<QLabel>(t, "mileage-no-rate")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(t, "mileage-no-rate")->text(),
        QStringLiteral("Add a rate in the Rates tab to see a deduction total."));
    EXPECT_FALSE(child<QPushButton>(t, "mileage-tax-pack")->isVisible());
    // Two entries mean title and count: with no rates at all the card has neither a deduction nor
    // a note of its own, as the tab's single note covers it.
    EXPECT_EQ(t.cardTexts()[1].size(), 2);
}

// Two automatic recordings that start a minute apart and differ by 100 m are taken as one drive.
// 20,100 m would be about 12.49 miles, so the expected 12.42 can come from "a" alone, which is
// both the earlier and the more confident.
TEST_F(MileageReportsTest, DuplicatesAreCountedOnce)
{
    Trip a = trip("a", local(2026, 11, 3, 8, 0), "20000");
    a.autoDetected = true;
    a.confidence = 0.9;
    Trip b = trip("b", local(2026, 11, 3, 8, 1), "20100");
    b.autoDetected = true;
    b.confidence = 0.5;
    add(a);
    add(b);
    ReportsTab &t = tab();
    ASSERT_TRUE(eventually([&] { return !t.cardTexts()[0][1].isEmpty(); }));
    EXPECT_EQ(t.cardTexts()[0][1], QStringLiteral("1 trip — 12.42 mi"));
}

TEST_F(MileageReportsTest, TheTaxPackIsSavedAsQuotedCsv)
{
    QTemporaryDir out;
    std::optional<QString> answerPath = out.filePath(QStringLiteral("pack.csv"));
    QString suggested;
    // The save dialog is replaced by this coroutine. It captures by reference, so it reports the
    // suggested name back to the test, and a later change of answerPath changes what the next
    // click receives.
    chooser = [&](reports::SaveRequest request) -> QCoro::Task<std::optional<QString>> {
        suggested = request.suggestedName;
        // A copy: the compiler would move from the captured name.
        const std::optional<QString> answer = answerPath;
        co_return answer;
    };
    // The quotation marks here and the comma in the purpose below are the characters that would
    // break a careless CSV: quotes inside a cell must be doubled, and a comma must stay within its
    // quoted cell.
    add(vehicle("v", "Estate \"Blue\""));
    add(rate("us", "US", QDate(2026, 1, 1), "0.67"));
    Trip first = trip("b1", local(2026, 11, 3), "16093.44", TripClassification::business);
    first.vehicleUid = QStringLiteral("v");
    first.purpose = QStringLiteral("Client, North");
    add(first);
    add(trip("b2", local(2026, 11, 2), "1000", TripClassification::business));
    add(trip("b3", local(2026, 11, 2, 10), "1000", TripClassification::business));
    add(trip("p", local(2026, 11, 4), "1000", TripClassification::personal));
    ReportsTab &t = tab();
    // The card's total is that of the rows as they are posted: each trip's
    // deduction rounded (0.42 + 0.42 + 6.70), not the unrounded sum ($7.53).
    ASSERT_TRUE(eventually([&] {
        // The sizes are checked before indexing because the poll also runs before the rate is
        // loaded, when the Business card has no third entry yet.
        return t.cardTexts().size() == 3 && t.cardTexts()[1].size() > 2
            && t.cardTexts()[1][2] == QStringLiteral("Deduction: $7.54");
    }));
    ASSERT_TRUE(eventually([&] {
        return child<QPushButton>(t, "mileage-tax-pack")->isVisible()
            && child<QPushButton>(t, "mileage-tax-pack")->isEnabled();
    }));
    QTest::mouseClick(child<QPushButton>(t, "mileage-tax-pack"), Qt::LeftButton);
    // The wait ends on success or on a reported failure, so a failed save does not run into the
    // time limit and its message appears in the assertion below.
    ASSERT_TRUE(eventually([&] { return QFile::exists(*answerPath) || !failureShown().isEmpty(); }));
    ASSERT_TRUE(QFile::exists(*answerPath)) << failureShown().toStdString();
    EXPECT_EQ(suggested, QStringLiteral("mileage-tax-pack-US.csv"));
    QFile file(*answerPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Rows go by date, oldest first, although the trip of the 3rd was added first, and the
    // personal trip is left out. 1000 m is 0.62 miles, which at 0.67 gives $0.42. The total takes
    // a last row of its own, under the deductions.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
        QStringLiteral("\"Date\",\"Vehicle\",\"Purpose\",\"Distance\",\"Deduction\"\n"
                       "\"2026-11-02\",\"\",\"\",\"0.62 mi\",\"$0.42\"\n"
                       "\"2026-11-02\",\"\",\"\",\"0.62 mi\",\"$0.42\"\n"
                       "\"2026-11-03\",\"Estate \"\"Blue\"\"\",\"Client, North\",\"10 mi\",\"$6.70\"\n"
                       "\"\",\"\",\"\",\"\",\"Total: $7.54\"\n"));
    ASSERT_TRUE(eventually([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(snacks.current()->text, reports::describeSaveResult(l10n(&t), *answerPath));
    // Clearing the message makes the final check meaningful: a snack bar found there could then
    // come from the cancelled save alone.
    snacks.hideCurrent();

    // Cancelled: nothing written, nothing said.
    answerPath.reset();
    QTest::mouseClick(child<QPushButton>(t, "mileage-tax-pack"), Qt::LeftButton);
    QTest::qWait(100);
    EXPECT_EQ(snacks.current(), nullptr);
}

// Needs no fixture, because the grid is built from the arguments alone. A personal trip is passed
// in, so the empty rows show that it was filtered out and not that there was nothing to read.
TEST(MileageTaxPack, APeriodWithoutBusinessTripsHoldsTitlesAndTotalsOnly)
{
    static const AppLocalizationsEn table;
    const MileageTexts texts(table);
    const reports::ReportGrid grid = buildTaxPackGrid(QStringLiteral("US"), {}, MoneyStyle {},
        {mileage_testing::trip("p", mileage_testing::local(2026, 1, 1), "100", TripClassification::personal)},
        {}, texts);
    EXPECT_TRUE(grid.rows.empty());
    // Titles and total are kept apart from grid.rows, which is why the CSV still has two lines
    // when the rows are empty.
    EXPECT_EQ(reports::gridToCsv(grid),
        QStringLiteral("\"Date\",\"Vehicle\",\"Purpose\",\"Distance\",\"Deduction\"\n\"\",\"\",\"\",\"\","
                       "\"Total: $0.00\"\n"));
}

} // namespace
} // namespace tl::ui
