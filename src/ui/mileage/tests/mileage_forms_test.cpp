// The mileage forms: the trip form's vehicle, times, odometer sync and
// checks, the vehicle, rate and rule forms, the post dialog, failed writes,
// and the route map over its tile loaders.
#include "mileage_test_support.h"

#include "tl_mileage/mileage_format.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_state/prefs/formats.h"
#include "tl_store/category_store.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

namespace tl::ui {
namespace {

using namespace mileage_testing;

// Opens the forms over a shown host window and drives them with real key and mouse events. A form
// that saves closes and is deleted, so the tests hold it in a QPointer and wait for that to become
// null before they read the store.
class MileageFormTest : public MileageFixture {
protected:
    QWidget &host() { return show(std::make_unique<QWidget>(), QSize(900, 700)); }
    // Waits until the dialog is exposed, because focus, key events and isVisible checks depend on
    // a shown window. The checks are EXPECT and not ASSERT since the function returns a value.
    template<class D> D *open(QDialog *dialog)
    {
        auto *d = qobject_cast<D *>(dialog);
        EXPECT_NE(d, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        return d;
    }
    // Selects everything first, so the keys replace the old text. Real keys pass through the
    // field's validator and count as user edits, which setText would not. An empty text needs
    // Backspace, as keyClicks would send nothing.
    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }
    // Only clicks. Refusals can be checked straight after it, but a write finishes later and has
    // to be waited for.
    static void save(MileageForm *form)
    {
        QTest::mouseClick(child<QPushButton>(form, "mileage-form-save"), Qt::LeftButton);
    }
};

// Parented to the window above the themed root, they opened light in the dark theme.
TEST_F(MileageFormTest, EveryFormAndThePostDialogOpenInTheDarkTheme)
{
    add(rate("us", "US", QDate(2024, 1, 1), "0.67"));
    const Trip t = trip("t", local(2024, 5, 2), "1000", TripClassification::business);
    add(t);
    QWidget &page = showInDarkRoot();
    // Held as functions so that each dialog is opened, checked and closed before the next one
    // appears.
    const std::function<QDialog *()> opens[] = {
        [&] { return showTripForm(&page, options(), std::nullopt); },
        [&] { return showVehicleForm(&page, options(), std::nullopt); },
        [&] { return showRateForm(&page, options(), std::nullopt); },
        [&] { return showRuleForm(&page, options(), std::nullopt); },
        [&] { return showPostTripDialog(&page, options(), t); },
    };
    for (const auto &open : opens) {
        QDialog *dialog = open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        expectDark(dialog);
        dialog->done(0);
    }
}

TEST_F(MileageFormTest, ANewTripPreselectsTheDefaultVehicleOnceTheListArrives)
{
    QWidget &w = host();
    // A new form preselects once the vehicles' read is in.
    const auto preselects = [&](const QString &want) {
        // Opens a fresh form each time, since the preselection belongs to a new form. On a timeout
        // the text really shown is returned, so the failing comparison prints it.
        auto *f = open<TripFormDialog>(showTripForm(&w, options(), std::nullopt));
        const bool shown
            = eventually([&] { return child<QComboBox>(f, "trip-vehicle")->currentText() == want; });
        const QString text = child<QComboBox>(f, "trip-vehicle")->currentText();
        f->done(0);
        return shown ? want : text;
    };
    // The four steps in turn: no vehicles, a single vehicle chosen though it is not marked
    // default, two without a default giving none, and then the one marked default.
    EXPECT_EQ(preselects(QStringLiteral("No vehicle")), QStringLiteral("No vehicle"));
    add(vehicle("a", "Estate"));
    EXPECT_EQ(preselects(QStringLiteral("Estate")), QStringLiteral("Estate"));
    add(vehicle("b", "Van"));
    EXPECT_EQ(preselects(QStringLiteral("No vehicle")), QStringLiteral("No vehicle"));
    // The same uid again, so Van is changed to the default and no third vehicle appears.
    add(vehicle("b", "Van", true));
    EXPECT_EQ(preselects(QStringLiteral("Van")), QStringLiteral("Van"));

    // An explicit "No vehicle" stays chosen when the list comes again.
    auto *f = open<TripFormDialog>(showTripForm(&w, options(), std::nullopt));
    ASSERT_TRUE(eventually(
        [&] { return child<QComboBox>(f, "trip-vehicle")->currentText() == QStringLiteral("Van"); }));
    child<QComboBox>(f, "trip-vehicle")->setFocus();
    // Home moves to the first entry, which is "No vehicle". The choice is made by key so that it
    // counts as the user's own.
    QTest::keyClick(child<QComboBox>(f, "trip-vehicle"), Qt::Key_Home);
    EXPECT_EQ(f->chosenVehicleUid(), std::nullopt);
    add(vehicle("c", "Bike"));
    // Four entries are "No vehicle", Estate, Van and Bike. Waiting for them proves that the new
    // list has arrived; without it the next check could pass on the old list.
    ASSERT_TRUE(eventually([&] { return child<QComboBox>(f, "trip-vehicle")->count() == 4; }));
    EXPECT_EQ(child<QComboBox>(f, "trip-vehicle")->currentText(), QStringLiteral("No vehicle"));
    f->done(0);
}

// What is typed is what is read, or it is refused with the field's sentence:
// "-5" and "--5" were once saved as 5 miles, "1e5" is 100,000.
TEST_F(MileageFormTest, ATypedDistanceIsReadAsTypedOrRefused)
{
    // Thirty digits are more than a 64-bit integer or a double can hold exactly, so a detour
    // through either would change the stored value.
    const QString thirty = QStringLiteral("123456789012345678901234567890");
    const struct {
        QString typed;
        std::optional<const char *> miles; // none: refused
        QString message;
    } cases[] = {
        {QStringLiteral("1e5"), "100000", {}},
        {QStringLiteral("--5"), std::nullopt, QStringLiteral("Distance must be a valid number.")},
        {QStringLiteral("-5"), std::nullopt, QStringLiteral("Distance must not be negative.")},
        {QStringLiteral("1,2,3"), std::nullopt, QStringLiteral("Distance must be a valid number.")},
        {QStringLiteral("31/02"), std::nullopt, QStringLiteral("Distance must be a valid number.")},
        {thirty, "123456789012345678901234567890", {}},
    };
    QWidget &w = host();
    for (const auto &c : cases) {
        // Empties the table, so that the counts below speak of this case alone.
        exec(QStringLiteral("DELETE FROM trips"));
        auto *f = open<TripFormDialog>(showTripForm(&w, options(), std::nullopt));
        type(child<QLineEdit>(f, "trip-distance"), c.typed);
        EXPECT_EQ(child<QLineEdit>(f, "trip-distance")->text(), c.typed) << "the field keeps what was typed";
        QPointer<QDialog> guard(f);
        save(f);
        // A refused form stays open with its message set at once, so nothing is waited for here
        // and the form is closed by hand.
        if (!c.miles) {
            EXPECT_EQ(child<QLabel>(f, "trip-distance-message")->text(), c.message) << c.typed.toStdString();
            EXPECT_TRUE(trips().isEmpty()) << c.typed.toStdString();
            f->done(0);
            continue;
        }
        ASSERT_TRUE(eventually([&] { return guard.isNull(); })) << c.typed.toStdString();
        ASSERT_EQ(trips().size(), 1);
        // Compared exactly and after the same conversion to metres, since the form takes miles
        // while the trip stores metres.
        EXPECT_EQ(trips().front().distanceMeters, milesToMeters(dec(*c.miles))) << c.typed.toStdString();
    }
}

TEST_F(MileageFormTest, TheTripFormChecksAndSavesANewTrip)
{
    QWidget &w = host();
    auto *f = open<TripFormDialog>(showTripForm(&w, options(), std::nullopt));
    // A new trip has no ends and no route, so the form holds no map card at all.
    EXPECT_EQ(childOrNull<TripRouteMapCard>(f, "trip-route-card"), nullptr);
    EXPECT_EQ(child<QPushButton>(f, "mileage-form-save")->text(), QStringLiteral("Add"));
    save(f);
    EXPECT_EQ(child<QLabel>(f, "trip-distance-message")->text(), QStringLiteral("Distance is required."));
    type(child<QLineEdit>(f, "trip-distance"), QStringLiteral("0"));
    save(f);
    EXPECT_EQ(
        child<QLabel>(f, "trip-distance-message")->text(), QStringLiteral("Distance must not be zero."));
    type(child<QLineEdit>(f, "trip-distance"), QStringLiteral("12.5"));
    // Odometer sync from either side; a programmatic fill does not sync back.
    type(child<QLineEdit>(f, "trip-odometer-start"), QStringLiteral("100"));
    // 100 at the start plus the distance of 12.5 gives 112.5 at the end.
    EXPECT_EQ(child<QLineEdit>(f, "trip-odometer-end")->text(), QStringLiteral("112.5"));
    type(child<QLineEdit>(f, "trip-odometer-end"), QStringLiteral("10"));
    // Going back from the end gives 10 - 12.5 = -2.5, and the start is held at 0 instead of going
    // negative.
    EXPECT_EQ(child<QLineEdit>(f, "trip-odometer-start")->text(), QStringLiteral("0"));
    // The end picked a minute the start holds with its seconds: refused.
    const QDateTime now = clock.now().toLocalTime().addSecs(30);
    // Moves the test clock to the value in now, so the form opened next starts at exactly that
    // time, seconds included.
    clock.advance(std::chrono::seconds(30));
    f->done(0);
    // A second form, because the first one took its start time before the clock moved.
    f = open<TripFormDialog>(showTripForm(&w, options(), std::nullopt));
    type(child<QLineEdit>(f, "trip-distance"), QStringLiteral("12.5"));
    type(child<QLineEdit>(f, "trip-odometer-end"), QStringLiteral("10"));
    // False picks the end, true the start. A picked time has no seconds, so with a start of
    // 10:00:30 the same minute means 10:00:00, which is earlier.
    f->takePicked(false, now.date(), QTime(now.time().hour(), now.time().minute()));
    // Guards the check below: with a start on the full minute both times would be equal, and equal
    // times are accepted.
    ASSERT_GT(now.time().second(), 0);
    save(f);
    EXPECT_EQ(child<QLabel>(f, "trip-date-error")->text(),
        QStringLiteral("End time must be after the start time."));
    // Both ends now come from the picker and are equal, which the form takes as a trip of no
    // duration.
    f->takePicked(true, QDate(2026, 11, 19), QTime(8, 7));
    f->takePicked(false, QDate(2026, 11, 19), QTime(8, 7));
    EXPECT_EQ(child<QPushButton>(f, "trip-start")->text().right(5), QStringLiteral("08:07"));
    QTest::keyClicks(child<QLineEdit>(f, "trip-purpose"), QStringLiteral("  Site visit  "));
    QTest::mouseClick(
        child<QButtonGroup>(f, "classificationGroup")->button(code(TripClassification::business)),
        Qt::LeftButton);
    QPointer<QDialog> guard(f);
    save(f);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const QList<Trip> stored = trips();
    ASSERT_EQ(stored.size(), 1);
    // 12.5 miles of 1609.344 metres each. The typed distance is stored although the two odometer
    // readings lie only 10 apart.
    EXPECT_EQ(stored[0].distanceMeters, dec("20116.8"));
    EXPECT_EQ(stored[0].purpose, QStringLiteral("Site visit"));
    EXPECT_EQ(stored[0].classification, TripClassification::business);
    EXPECT_EQ(stored[0].startTime, stored[0].endTime);
    // The reading held at 0 is stored as a real zero, not as an absent one.
    EXPECT_EQ(stored[0].odometerStart, dec("0"));
    EXPECT_EQ(stored[0].odometerEnd, dec("10"));
    EXPECT_FALSE(stored[0].autoDetected);
}

TEST_F(MileageFormTest, ATrackedTripKeepsItsRecordAndUnreadableReadingsGo)
{
    // This format groups with a point and marks decimals with a comma, which is why the distance
    // of 12.5 miles reads "12,5" below.
    state->settings().numberFormat().set(NumberFormatChoice::pointComma);
    Trip tracked = trip("t", local(2026, 11, 2, 8, 0), "20116.8");
    // Marks the trip as tracked, which is what locks its distance and times in the form.
    tracked.autoDetected = true;
    tracked.startPoint = GeoPoint {51.5, -0.1};
    tracked.endPoint = GeoPoint {51.52, -0.12};
    add(tracked);
    QWidget &w = host();
    auto *f = open<TripFormDialog>(showTripForm(&w, options(), storedTrip(QStringLiteral("t"))));
    EXPECT_EQ(child<QLineEdit>(f, "trip-distance")->text(), QStringLiteral("12,5"));
    EXPECT_FALSE(child<QLineEdit>(f, "trip-distance")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(f, "trip-start")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(f, "trip-end")->isEnabled());
    EXPECT_TRUE(child<QLabel>(f, "trip-detected-note")->isVisible());
    ASSERT_NE(child<TripRouteMapCard>(f, "trip-route-card"), nullptr);
    EXPECT_TRUE(child<TripRouteMapCard>(f, "trip-route-card")->isVisible());
    // The trip has ends but no recorded route, so the card shows the map alone.
    EXPECT_EQ(
        childOrNull<QLabel>(child<TripRouteMapCard>(f, "trip-route-card"), "trip-route-caption"), nullptr);
    // Two decimal commas make no number. Unlike a distance, an unreadable odometer reading does
    // not stop the save; it is stored as absent.
    type(child<QLineEdit>(f, "trip-odometer-start"), QStringLiteral("1,2,3"));
    QTest::keyClicks(child<QLineEdit>(f, "trip-purpose"), QStringLiteral("Depot"));
    QPointer<QDialog> guard(f);
    save(f);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const Trip saved = *storedTrip(QStringLiteral("t"));
    // Times and distance must come back as they were stored, not rebuilt from the text in the
    // disabled fields.
    EXPECT_EQ(saved.startTime, tracked.startTime);
    EXPECT_EQ(saved.distanceMeters, tracked.distanceMeters);
    EXPECT_EQ(saved.purpose, QStringLiteral("Depot"));
    EXPECT_EQ(saved.odometerStart, std::nullopt);
}

// A route whose values overflow the coordinates: the map shows the trip's
// ends, the card says why, and a save leaves the stored route as it was.
TEST_F(MileageFormTest, AnUnreadableRouteIsToldAndKeptAsStored)
{
    // Four of the least 64-bit value, thirteen groups each.
    const QString least = QString(12, u'~') + QStringLiteral("N");
    const QString overflowing = least + least + least + least;
    const QString sentence
        = QStringLiteral("This trip's recorded route could not be read, so it is not drawn.");
    Trip tracked = trip("t", local(2026, 11, 2, 8, 0), "20116.8");
    tracked.routePolyline = overflowing;
    tracked.startPoint = GeoPoint {51.5, -0.1};
    tracked.endPoint = GeoPoint {51.52, -0.12};
    // Has neither ends nor a readable route, so no render plan can be built from it and only the
    // caption is left to show.
    Trip bare = trip("b", local(2026, 11, 3, 8, 0), "100");
    bare.routePolyline = overflowing;
    add(tracked);
    add(bare);
    QWidget &w = host();

    auto *f = open<TripFormDialog>(showTripForm(&w, options(), storedTrip(QStringLiteral("t"))));
    ASSERT_NE(child<TripRouteMapCard>(f, "trip-route-card"), nullptr);
    EXPECT_TRUE(child<TripRouteMapCard>(f, "trip-route-card")->isVisible());
    // The ends alone are enough for a plan, so the map is there beside the sentence about the
    // route.
    EXPECT_NE(child<TripRouteMapCard>(f, "trip-route-card")->findChild<TripMapView *>(), nullptr);
    const auto *caption = child<TripRouteMapCard>(f, "trip-route-card")
                              ->findChild<QLabel *>(QStringLiteral("trip-route-caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), sentence);
    // Changes another field, so that the save really writes the trip while its route is
    // unreadable.
    QTest::keyClicks(child<QLineEdit>(f, "trip-purpose"), QStringLiteral("Depot"));
    QPointer<QDialog> guard(f);
    save(f);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const Trip saved = *storedTrip(QStringLiteral("t"));
    EXPECT_EQ(saved.purpose, QStringLiteral("Depot"));
    // The text is compared whole: a form that wrote back a decoded route would lose what was
    // stored.
    EXPECT_EQ(saved.routePolyline, overflowing);

    // With no ends to draw, the sentence alone.
    f = open<TripFormDialog>(showTripForm(&w, options(), storedTrip(QStringLiteral("b"))));
    // The card hides when it has nothing to draw, but the unreadable route keeps it visible
    // without a map.
    EXPECT_TRUE(child<TripRouteMapCard>(f, "trip-route-card")->isVisible());
    EXPECT_EQ(child<TripRouteMapCard>(f, "trip-route-card")->findChild<TripMapView *>(), nullptr);
    caption = child<TripRouteMapCard>(f, "trip-route-card")
                  ->findChild<QLabel *>(QStringLiteral("trip-route-caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), sentence);
    f->done(0);
    EXPECT_EQ(storedTrip(QStringLiteral("b"))->routePolyline, overflowing);
}

TEST_F(MileageFormTest, AFailedWriteIsReportedAndTheFormStaysUsable)
{
    // Makes writes to the trips table fail, so the form passes its own checks and stumbles only at
    // the store.
    refuseWrites("trips");
    QWidget &w = host();
    auto *f = open<TripFormDialog>(showTripForm(&w, options(), std::nullopt));
    type(child<QLineEdit>(f, "trip-distance"), QStringLiteral("3"));
    save(f);
    ASSERT_TRUE(eventually([&] { return !failureShown().isEmpty(); }));
    // Only the fixed beginning is compared, as the rest of the message carries the cause.
    EXPECT_TRUE(failureShown().startsWith(QStringLiteral("Could not save the change: ")));
    // The typed values must survive a failed write, so the form stays open and both buttons work
    // again.
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(child<QPushButton>(f, "mileage-form-save")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(f, "mileage-form-cancel")->isEnabled());
    EXPECT_TRUE(trips().isEmpty());
    f->done(0);

    refuseWrites("vehicles");
    auto *v = open<VehicleFormDialog>(showVehicleForm(&w, options(), std::nullopt));
    // Clears the message left by the trip form. Otherwise the wait below would end at once on the
    // old text and prove nothing about the vehicle form.
    snacks.hideCurrent();
    type(child<QLineEdit>(v, "vehicle-name"), QStringLiteral("Van"));
    save(v);
    ASSERT_TRUE(eventually([&] { return !failureShown().isEmpty(); }));
    EXPECT_TRUE(child<QPushButton>(v, "mileage-form-save")->isEnabled());
    v->done(0);
}

TEST_F(MileageFormTest, TheVehicleFormChecksItsFields)
{
    Vehicle def = vehicle("d", "Estate", true);
    add(def);
    QWidget &w = host();
    auto *f = open<VehicleFormDialog>(showVehicleForm(&w, options(), std::nullopt));
    EXPECT_TRUE(child<QLineEdit>(f, "vehicle-name")->hasFocus());
    // Blanks alone count as no name, since the name is trimmed before it is checked.
    type(child<QLineEdit>(f, "vehicle-name"), QStringLiteral("   "));
    type(child<QLineEdit>(f, "vehicle-odometer"), QStringLiteral("-"));
    save(f);
    EXPECT_EQ(child<QLabel>(f, "vehicle-name-message")->text(), QStringLiteral("Vehicle name is required."));
    type(child<QLineEdit>(f, "vehicle-name"), QStringLiteral(" Van "));
    // Zero is a valid reading and must stay distinct from an absent one, which the edit further
    // down stores.
    type(child<QLineEdit>(f, "vehicle-odometer"), QStringLiteral("0"));
    QPointer<QDialog> guard(f);
    save(f);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    ASSERT_TRUE(eventually([&] { return vehicles().size() == 2; }));
    const Vehicle van = vehicles().back();
    EXPECT_EQ(van.name, QStringLiteral("Van"));
    EXPECT_EQ(van.odometerStart, dec("0"));
    // Estate is already the default, and adding a second vehicle must not take that over.
    EXPECT_FALSE(van.isDefault);

    // Editing the default keeps it the default; a blank odometer is absent.
    auto *e = open<VehicleFormDialog>(showVehicleForm(&w, options(), def));
    type(child<QLineEdit>(e, "vehicle-name"), QStringLiteral("Estate II"));
    // An empty text takes the Backspace path of type, which clears the reading.
    type(child<QLineEdit>(e, "vehicle-odometer"), QString());
    QPointer<QDialog> editGuard(e);
    save(e);
    ASSERT_TRUE(eventually([&] { return editGuard.isNull(); }));
    const Vehicle edited = vehicles().front();
    EXPECT_EQ(edited.name, QStringLiteral("Estate II"));
    EXPECT_TRUE(edited.isDefault);
    EXPECT_EQ(edited.odometerStart, std::nullopt);
}

TEST_F(MileageFormTest, TheRateFormChecksYearJurisdictionAndRate)
{
    QWidget &w = host();
    auto *f = open<RateFormDialog>(showRateForm(&w, options(), std::nullopt));
    // The defaults of a new rate. The year follows the test clock, and the rate applies from the
    // first of January of that year at local midnight.
    EXPECT_EQ(child<QLineEdit>(f, "rate-jurisdiction")->text(), QStringLiteral("US"));
    EXPECT_EQ(child<QLineEdit>(f, "rate-year")->text(), QStringLiteral("2026"));
    EXPECT_EQ(child<QLineEdit>(f, "rate-category")->text(), QStringLiteral("business"));
    EXPECT_EQ(f->effectiveFrom(), QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::LocalTime));
    // The limits belong to the range: 2000 and 2100 pass, while the years just outside are
    // refused.
    const struct {
        const char *year;
        bool ok;
    } years[] = {{"1999", false}, {"2000", true}, {"2100", true}, {"2101", false}};
    // A zero rate and a jurisdiction of nine letters stay wrong throughout the loop. They keep the
    // form open when the year is valid, so all four years can be tried in the same form.
    type(child<QLineEdit>(f, "rate-per-unit"), QStringLiteral("0"));
    type(child<QLineEdit>(f, "rate-jurisdiction"), QStringLiteral("ABCDEFGHI"));
    for (const auto &c : years) {
        type(child<QLineEdit>(f, "rate-year"), QString::fromLatin1(c.year));
        save(f);
        EXPECT_EQ(child<QLabel>(f, "rate-year-message")->isVisible(), !c.ok) << c.year;
    }
    // The last year tried was 2101, so its message is still showing.
    EXPECT_EQ(child<QLabel>(f, "rate-year-message")->text(), QStringLiteral("Enter a valid year"));
    EXPECT_EQ(child<QLabel>(f, "rate-jurisdiction-message")->text(),
        QStringLiteral("Jurisdiction must be at most 8 characters."));
    EXPECT_EQ(child<QLabel>(f, "rate-per-unit-message")->text(), QStringLiteral("Rate must not be zero."));
    // Letters do not get into the year.
    type(child<QLineEdit>(f, "rate-year"), QStringLiteral("20x24"));
    EXPECT_EQ(child<QLineEdit>(f, "rate-year")->text(), QStringLiteral("2024"));
    type(child<QLineEdit>(f, "rate-jurisdiction"), QStringLiteral(" UK "));
    type(child<QLineEdit>(f, "rate-category"), QStringLiteral("Business"));
    type(child<QLineEdit>(f, "rate-per-unit"), QStringLiteral("0.45"));
    child<QComboBox>(f, "rate-unit")->setFocus();
    // Moves the unit from miles to kilometres, the entry after it.
    QTest::keyClick(child<QComboBox>(f, "rate-unit"), Qt::Key_Down);
    // The start of validity is picked apart from the year: the rate is for 2024 but applies from
    // April 2023, and both are stored as given.
    f->takePicked(QDate(2023, 4, 6));
    QPointer<QDialog> guard(f);
    save(f);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const MileageRate r = rates().front();
    EXPECT_EQ(r.jurisdiction, QStringLiteral("UK"));
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.category, QStringLiteral("Business"));
    EXPECT_EQ(r.ratePerUnit, dec("0.45"));
    EXPECT_EQ(r.unit, DistanceUnit::kilometers);
    // Turned to local time before the date is read, since midnight can fall on another date in
    // another zone.
    EXPECT_EQ(r.effectiveFrom.toLocalTime().date(), QDate(2023, 4, 6));

    // The same day picked again keeps the stored time of day.
    MileageRate odd = rate("odd", "US", QDate(2024, 1, 1), "0.67");
    // A time other than midnight, so that keeping it can be told from resetting it.
    odd.effectiveFrom = QDateTime(QDate(2024, 1, 1), QTime(6, 30), Qt::LocalTime);
    auto *e = open<RateFormDialog>(showRateForm(&w, options(), odd));
    e->takePicked(QDate(2024, 1, 1));
    EXPECT_EQ(e->effectiveFrom(), odd.effectiveFrom);
    e->takePicked(QDate(2024, 1, 2));
    // Another day starts at midnight; the old 06:30 belongs to the old day only.
    EXPECT_EQ(e->effectiveFrom(), QDateTime(QDate(2024, 1, 2), QTime(0, 0), Qt::LocalTime));
    e->done(0);
}

TEST_F(MileageFormTest, TheRuleFormChecksPlacesAndDropsPointBForAPlace)
{
    QWidget &w = host();
    auto *f = open<RuleFormDialog>(showRuleForm(&w, options(), std::nullopt));
    // A new rule starts as an active business rule for a single place with a radius of 150, so the
    // block for the second point is hidden.
    EXPECT_EQ(child<QComboBox>(f, "rule-kind")->currentText(), QStringLiteral("Near a place"));
    EXPECT_EQ(child<QComboBox>(f, "rule-class")->currentText(), QStringLiteral("Business"));
    EXPECT_EQ(child<QLineEdit>(f, "rule-radius")->text(), QStringLiteral("150.0"));
    EXPECT_TRUE(child<QCheckBox>(f, "rule-active")->isChecked());
    EXPECT_FALSE(child<QWidget>(f, "pointBBlock")->isVisible());
    EXPECT_EQ(child<QLabel>(f, "pointAHeading")->text(), QStringLiteral("Point (either trip end)"));
    type(child<QLineEdit>(f, "rule-label"), QStringLiteral("Home"));
    // The limits of 90 and 180 degrees are themselves valid, 90.5 is not, and a decimal comma is
    // refused.
    const struct {
        const char *lat;
        const char *lng;
        bool ok;
    } places[] = {{"90", "-180", true}, {"-90", "180", true}, {"90.5", "0", false}, {"51,5", "0", false}};
    for (const auto &c : places) {
        type(child<QLineEdit>(f, "rule-lat-a"), QString::fromLatin1(c.lat));
        type(child<QLineEdit>(f, "rule-lng-a"), QString::fromLatin1(c.lng));
        // A radius of 0 is refused each time, which keeps the form open even when the place is
        // valid.
        type(child<QLineEdit>(f, "rule-radius"), QStringLiteral("0"));
        save(f);
        EXPECT_EQ(child<QLabel>(f, "rule-lat-a-message")->isVisible(), !c.ok) << c.lat;
        EXPECT_FALSE(child<QLabel>(f, "rule-lng-a-message")->isVisible()) << c.lng;
    }
    // Left over from the last place tried, "51,5".
    EXPECT_EQ(child<QLabel>(f, "rule-lat-a-message")->text(), QStringLiteral("Enter a latitude (-90..90)"));
    EXPECT_EQ(child<QLabel>(f, "rule-radius-message")->text(), QStringLiteral("Enter a positive radius"));
    f->done(0);

    ClassificationRule route;
    route.uid = QStringLiteral("r");
    // A route rule has two points, so opening it must show the second block already filled in.
    route.kind = ClassificationRuleKind::matchRoute;
    route.classification = TripClassification::personal;
    route.pointA = GeoPoint {51.5, -0.1};
    route.pointB = GeoPoint {51.6, -0.2};
    route.radiusMeters = 200;
    route.label = QStringLiteral("Gym run");
    add(route);
    auto *e = open<RuleFormDialog>(showRuleForm(&w, options(), route));
    EXPECT_TRUE(child<QWidget>(e, "pointBBlock")->isVisible());
    EXPECT_EQ(child<QLineEdit>(e, "rule-lat-b")->text(), QStringLiteral("51.6"));
    EXPECT_EQ(child<QLineEdit>(e, "rule-radius")->text(), QStringLiteral("200.0"));
    child<QComboBox>(e, "rule-kind")->setFocus();
    // Home picks the first kind, "Near a place", and the second block disappears with it.
    QTest::keyClick(child<QComboBox>(e, "rule-kind"), Qt::Key_Home);
    EXPECT_FALSE(child<QWidget>(e, "pointBBlock")->isVisible());
    QPointer<QDialog> guard(e);
    save(e);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const ClassificationRule saved = rules().front();
    EXPECT_EQ(saved.kind, ClassificationRuleKind::matchPlace);
    // The second point goes away on saving, although its fields were filled when the block was
    // hidden.
    EXPECT_EQ(saved.pointB, std::nullopt);
    // Kept from the stored rule; a new form would have offered Business.
    EXPECT_EQ(saved.classification, TripClassification::personal);
}

// --- posting --------------------------------------------------------------------

class MileagePostTest : public MileageFormTest {
protected:
    // Adds an account for the posting to go to and returns its id, by which the booked rows are
    // found later.
    std::int64_t account()
    {
        return onDocument([](db::AppDatabase &d) {
            return db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Checking"));
        });
    }
};

TEST_F(MileagePostTest, NoRateInForceKeepsPostDisabled)
{
    account();
    // Starts twelve days after the trip of 20 December 2024, so a rate exists but none is in force
    // on that day.
    add(rate("us", "US", QDate(2025, 1, 1), "0.7"));
    Trip t = trip("t", local(2024, 12, 20), "1000", TripClassification::business);
    add(t);
    QWidget &w = host();
    auto *d = open<PostTripExpenseDialog>(showPostTripDialog(&w, options(), t));
    // The rates arrive after the dialog opens, hence the wait. isHidden asks whether the label
    // itself was hidden, whatever its parents do.
    ASSERT_TRUE(eventually([&] { return !child<QLabel>(d, "post-missing-rate")->isHidden(); }));
    EXPECT_EQ(child<QLabel>(d, "post-missing-rate")->text(),
        QStringLiteral("No rate configured for US as of 2024. Add one in the Rates tab first."));
    EXPECT_FALSE(child<QPushButton>(d, "post-post")->isEnabled());
    EXPECT_TRUE(child<QLabel>(d, "post-amount")->isHidden());
    d->done(0);
}

TEST_F(MileagePostTest, PostingBooksTheRoundedAmountOnce)
{
    const std::int64_t checking = account();
    // Two jurisdictions with different units, so changing the choice must change the conversion as
    // well as the price.
    add(rate("ca", "CA", QDate(2024, 1, 1), "0.5", DistanceUnit::kilometers));
    add(rate("us", "US", QDate(2024, 1, 1), "0.67"));
    Trip t = trip("t", local(2024, 5, 2), "1000", TripClassification::business);
    t.purpose = QStringLiteral("  Client lunch ");
    add(t);
    QWidget &w = host();
    auto *d = open<PostTripExpenseDialog>(showPostTripDialog(&w, options(), t));
    // Post becomes enabled only once a rate and an account are loaded, so the fields below are
    // filled by then.
    ASSERT_TRUE(eventually([&] { return child<QPushButton>(d, "post-post")->isEnabled(); }));
    // The comment field shows the purpose with its blanks; they are trimmed only when the expense
    // is booked.
    EXPECT_EQ(child<QLineEdit>(d, "post-comment")->text(), t.purpose);
    EXPECT_EQ(child<QComboBox>(d, "post-rate-for")->currentText(), QStringLiteral("CA"));
    // One kilometre at 0.5.
    EXPECT_EQ(child<QLabel>(d, "post-amount")->text(), QStringLiteral("Amount: $0.50"));
    child<QComboBox>(d, "post-rate-for")->setFocus();
    QTest::keyClick(child<QComboBox>(d, "post-rate-for"), Qt::Key_Down);
    // 1000 metres are 0.621371 miles, which at 0.67 makes 0.41631857, rounded to 0.42.
    EXPECT_EQ(child<QLabel>(d, "post-amount")->text(), QStringLiteral("Amount: $0.42"));
    EXPECT_EQ(d->amount(), dec("0.42"));
    QPointer<QDialog> guard(d);
    QTest::mouseClick(child<QPushButton>(d, "post-post"), Qt::LeftButton);
    // While it runs the button cannot be pressed again.
    EXPECT_TRUE(guard.isNull() || !child<QPushButton>(d, "post-post")->isEnabled());
    if (guard)
        QTest::mouseClick(child<QPushButton>(d, "post-post"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return guard.isNull(); }));
    const Trip posted = *storedTrip(QStringLiteral("t"));
    ASSERT_TRUE(posted.linkedTransactionUid.has_value());
    const auto booked = onDocument([checking](db::AppDatabase &d) {
        return db::selectRows(d.tables().transactions(), QStringLiteral("WHERE account_id = ?"), {checking});
    });
    // Two clicks, one booking. The lookup is by account, so a second row would be counted here.
    ASSERT_EQ(booked.size(), 1);
    // The register holds the amount it shows, not 0.41631857.
    EXPECT_EQ(booked[0].amount, dec("0.42"));
    EXPECT_EQ(booked[0].comment, QStringLiteral("Client lunch"));
    // Returns the id of the existing category. Had the posting used another one, this call would
    // create it now and the ids would differ.
    const auto category = onDocument([](db::AppDatabase &d) {
        return db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Vehicle:Mileage"));
    });
    EXPECT_EQ(booked[0].categoryId, category);
}

TEST_F(MileagePostTest, AFailedPostShowsWhyAndCanBeTriedAgain)
{
    account();
    add(rate("us", "US", QDate(2024, 1, 1), "0.67"));
    Trip t = trip("t", local(2024, 5, 2), "1609.344", TripClassification::business);
    // The dialog is given a copy that already names a transaction, while the trip stored on the
    // next line has no link. Post becomes enabled all the same.
    t.linkedTransactionUid = QStringLiteral("elsewhere");
    add(trip("t", local(2024, 5, 2), "1609.344", TripClassification::business));
    QWidget &w = host();
    auto *d = open<PostTripExpenseDialog>(showPostTripDialog(&w, options(), t));
    ASSERT_TRUE(eventually([&] { return child<QPushButton>(d, "post-post")->isEnabled(); }));
    // The trip goes away behind the open dialog, and the next statement empties the table, so
    // posting finds nothing to update.
    repo([](db::MileageRepository &r) { r.deleteTrip(QStringLiteral("t")); });
    exec(QStringLiteral("DELETE FROM trips"));
    QTest::mouseClick(child<QPushButton>(d, "post-post"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !child<QLabel>(d, "post-error")->isHidden(); }));
    EXPECT_TRUE(
        child<QLabel>(d, "post-error")->text().startsWith(QStringLiteral("Could not post this trip: ")));
    // After the failure the button is enabled and reads "Post" again, which is what allows another
    // try.
    EXPECT_TRUE(child<QPushButton>(d, "post-post")->isEnabled());
    EXPECT_EQ(child<QPushButton>(d, "post-post")->text(), QStringLiteral("Post"));
    d->done(0);
}

// --- the route map --------------------------------------------------------------

TEST_F(MileageFormTest, TheMapDrawsFolderTilesAndPansAndZoomsByKey)
{
    QTemporaryDir tilesDir;
    int written = 0;
    // Every tile the view can ask for at zoom 13 around London.
    for (int x = 4085; x <= 4096; ++x) {
        for (int y = 2720; y <= 2730; ++y) {
            QDir().mkpath(tilesDir.filePath(QStringLiteral("13/%1").arg(x)));
            QImage tile(256, 256, QImage::Format_RGB32);
            tile.fill(Qt::gray);
            written += tile.save(tilesDir.filePath(QStringLiteral("13/%1/%2.png").arg(x).arg(y))) ? 1 : 0;
        }
    }
    // Without this a failed image write would show up only as a timeout further down.
    ASSERT_GT(written, 0);
    tiles = std::make_shared<FolderTileLoader>(tilesDir.path());
    Trip same = trip("t", local(2026, 11, 2), "10");
    same.startPoint = GeoPoint {51.5, -0.12};
    // Start and end are the same place, so there is no extent to fit. The zoom of 13 below is the
    // fallback; a box of no size would have fitted at 18.
    same.endPoint = same.startPoint;
    QWidget &w = host();
    auto *f = open<TripFormDialog>(showTripForm(&w, options(), same));
    TripMapView *map = child<TripMapView>(child<TripRouteMapCard>(f, "trip-route-card"), "trip-map");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->zoom(), 13);
    EXPECT_NEAR(map->center().latitude, 51.5, 1e-6);
    ASSERT_TRUE(eventually([&] { return map->tilesShown() > 0; }));
    const QImage drawn = map->grab().toImage();
    // The pixel lies inside the rounded corner and away from the attribution, so it shows the
    // tile's grey and not the lighter ground.
    EXPECT_EQ(drawn.pixelColor(4, 4), QColor(Qt::gray));
    map->setFocus();
    QTest::keyClick(map, Qt::Key_Plus);
    EXPECT_EQ(map->zoom(), 14);
    QTest::keyClick(map, Qt::Key_Minus);
    QTest::keyClick(map, Qt::Key_Right);
    // Plus and Minus zoom about the middle and so leave the centre in place. Right then adds 48
    // pixels, about 0.008 degrees at zoom 13.
    EXPECT_GT(map->center().longitude, -0.12);
    f->done(0);
}

TEST(MileageMap, ARouteIsFittedAndDrawnWithoutTiles)
{
    const QList<GeoPoint> route = decodePolyline(QStringLiteral("_p~iF~ps|U_ulLnnqC_mqNvxq`@"));
    DesktopTripMapRenderPlan plan = *buildDesktopTripMapRenderPlan({TripRouteDisplayKind::route, route});
    TripMapView map(plan, std::make_shared<NoTileLoader>(), nullptr);
    // The height is fixed at 180 by the view. Padding of 40 on each side leaves x from 40 to 360
    // and y from 40 to 140, the ranges checked below.
    map.resize(400, 180);
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    // Below the fallback of 13, so the zoom was really worked out from the bounds.
    EXPECT_LT(map.zoom(), 13);
    for (const GeoPoint &p : route) {
        const QPointF at = map.pointOf(p);
        // One pixel of slack for rounding.
        EXPECT_GE(at.x(), 40 - 1);
        EXPECT_LE(at.x(), 360 + 1);
        EXPECT_GE(at.y(), 40 - 1);
        EXPECT_LE(at.y(), 140 + 1);
    }
    const QImage drawn = map.grab().toImage();
    // No tile ever arrives, and this spot near the top edge lies clear of the route and its pins.
    EXPECT_EQ(drawn.pixelColor(200, 4), QColor(0xE0, 0xE0, 0xE0));
    // The route is drawn straight between its points on screen, so the middle of the first stretch
    // is taken in pixels and must carry the route's colour.
    const QPointF mid = (map.pointOf(route[0]) + map.pointOf(route[1])) / 2;
    EXPECT_EQ(drawn.pixelColor(mid.toPoint()), QColor(0x1A, 0x73, 0xE8));
}

TEST(MileageTiles, TheNetworkLoaderAsksTheHostWithItsNameAndRefusesPlainRemoteHosts)
{
    // HTTPS is accepted for a remote host, plain HTTP only for the local address; an empty address
    // and a file are refused.
    EXPECT_TRUE(NetworkTileLoader::acceptsHost(QUrl(QStringLiteral("https://tiles.example"))));
    EXPECT_TRUE(NetworkTileLoader::acceptsHost(QUrl(QStringLiteral("http://127.0.0.1:8080"))));
    EXPECT_FALSE(NetworkTileLoader::acceptsHost(QUrl(QStringLiteral("http://tiles.example"))));
    EXPECT_FALSE(NetworkTileLoader::acceptsHost(QUrl()));
    EXPECT_FALSE(NetworkTileLoader::acceptsHost(QUrl(QStringLiteral("file:///tmp"))));

    QTcpServer server;
    // No port is given, so the system picks a free one, which is read back when the loader is
    // built.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    int requests = 0;
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(Qt::darkGray);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            // A request may come in pieces, so they are gathered until the blank line that ends
            // the headers.
            request += socket->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            ++requests;
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                + QByteArray::number(png.size()) + "\r\n\r\n" + png);
            socket->disconnectFromHost();
        });
    });
    // The path ends in a slash on purpose: the request line checked below must hold a single slash
    // before the zoom.
    NetworkTileLoader loader(QUrl(QStringLiteral("http://127.0.0.1:%1/osm/").arg(server.serverPort())));
    QImage got;
    bool done = false;
    (void)loader.load({13, 4093, 2724}, [&](const QImage &image) {
        got = image;
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_FALSE(got.isNull());
    EXPECT_TRUE(request.startsWith("GET /osm/13/4093/2724.png HTTP/1.1"));
    EXPECT_TRUE(request.contains("User-Agent: " + NetworkTileLoader::userAgent()));
    // The second time comes from memory; a cancelled one never arrives.
    done = false;
    (void)loader.load({13, 4093, 2724}, [&](const QImage &image) {
        got = image;
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return done; }));
    // Still one request after two loads of the same tile, so the second was answered from the
    // cache.
    EXPECT_EQ(requests, 1);
    bool late = false;
    // The last pair of parentheses calls the returned cancel at once, before the event loop can
    // deliver anything.
    loader.load({13, 1, 1}, [&](const QImage &) { late = true; })();
    // Runs the event loop long enough for the local server's answer to come in, so a delivery
    // despite the cancel would be noticed.
    QTest::qWait(200);
    EXPECT_FALSE(late);

    // A plain remote host is never asked.
    NetworkTileLoader remote(QUrl(QStringLiteral("http://tiles.example")));
    bool answered = false;
    (void)remote.load({1, 0, 0}, [&](const QImage &image) { answered = image.isNull(); });
    // The refused host still gets its callback, with a null image, so a caller is not left
    // waiting.
    ASSERT_TRUE(eventually([&] { return answered; }));
}

} // namespace
} // namespace tl::ui
