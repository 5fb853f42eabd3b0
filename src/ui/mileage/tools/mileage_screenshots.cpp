// Writes a PNG of the mileage page's five tabs empty and filled, of the
// trip, vehicle, rate and rule forms, of a tracked trip's form with its map
// over stand-in tiles, of the post dialog with and without a rate, light and
// dark, wide and narrow: mileage_screenshots <folder>.
#include "tl_ui_mileage/mileage_page.h"

#include "tl_core/time/clock.h"
#include "tl_data_services/mileage_repository.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"

#include "tl_samples/picture_world.h"
#include "tl_testing/find_widget.h"

#include "picture_tool.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace tl;
using namespace tl::ui;
using namespace tl::mileage;
using tl::test_support::child;
using tl::test_support::childOrNull;

namespace {

// Parses the text itself, so seeded distances and rates keep exactly the digits written below.
Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Local time, like the fixed clock the pictures are drawn under; trip() converts to UTC when it
// fills a record.
QDateTime at(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

// A route through central London, encoded at precision 5.
QString encodeRoute(const QList<GeoPoint> &points)
{
    // Each point is written as its difference from the one before, latitude first. The last values
    // start at zero, so the first point is written in full.
    QString out;
    long long lastLat = 0;
    long long lastLng = 0;
    // Moves the sign into the lowest bit, so small negative steps stay short: 1 becomes 2 and -1
    // becomes 1. The shift is done on an unsigned value so that a negative number's high bits
    // simply drop off.
    const auto put = [&out](long long v) {
        unsigned long long u
            = v < 0 ? ~(static_cast<unsigned long long>(v) << 1) : static_cast<unsigned long long>(v) << 1;
        // Emits five bits at a time, lowest first, with 0x20 marking that more follow and 63 added
        // to reach printable characters. A latitude step from 51.5007 to 51.5033 is 260, doubled
        // to 520: the low bits 8 give 8 + 32 + 63 = 103, "g", and the remaining 16 gives 79, "O".
        while (u >= 0x20) {
            out += QChar(int((0x20 | (u & 0x1f)) + 63));
            u >>= 5;
        }
        out += QChar(int(u + 63));
    };
    for (const GeoPoint &p : points) {
        // Rounds the position before subtracting, not the difference after, so rounding errors do
        // not add up along the route.
        const long long lat = std::llround(p.latitude * 1e5);
        const long long lng = std::llround(p.longitude * 1e5);
        put(lat - lastLat);
        put(lng - lastLng);
        lastLat = lat;
        lastLng = lng;
    }
    return out;
}

// Latitude comes first in each pair. The first and last points are the same as the two points of
// officeRoute(), so keep them in step when the route changes.
const QList<GeoPoint> kRoute {{51.5007, -0.1246}, {51.5033, -0.1195}, {51.5079, -0.1160}, {51.5101, -0.1040},
    {51.5136, -0.0984}, {51.5155, -0.0922}};

// Grey tiles with a faint grid, standing in for a tile service around the route.
void writeTiles(const QString &folder)
{
    // For each zoom level from 10 to 17, writes a block of 7 by 5 tiles around one centre point,
    // 280 images in all.
    for (int z = 10; z <= 17; ++z) {
        const double size = std::pow(2.0, z);
        const double lat = 51.508 * std::numbers::pi / 180.0;
        // Web Mercator tile numbers for latitude 51.508 and longitude -0.11. At zoom 10 the world
        // is 1024 tiles wide, so x is 179.89 / 360 * 1024, cut to 511, and y comes to 340; that
        // level covers x 508 to 514 and y 338 to 342.
        const int cx = int((-0.11 + 180.0) / 360.0 * size);
        const int cy
            = int((1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * size);
        for (int x = cx - 3; x <= cx + 3; ++x) {
            for (int y = cy - 2; y <= cy + 2; ++y) {
                QImage tile(256, 256, QImage::Format_RGB32);
                tile.fill(QColor(0xF2, 0xEF, 0xE9));
                QPainter p(&tile);
                p.setPen(QPen(QColor(0xD6, 0xD3, 0xCC), 6));
                // The remainders shift the lines from tile to tile, so neighbours can be told
                // apart in the picture.
                p.drawLine(0, 128 + (x % 3) * 20, 256, 100 + (y % 4) * 30);
                p.drawLine(90 + (y % 3) * 40, 0, 140 + (x % 2) * 30, 256);
                p.setPen(QColor(0xC8, 0xC4, 0xBC));
                // An outlined rectangle of 255 by 255 reaches pixel 255, so the border runs along
                // the tile's very edge.
                p.drawRect(0, 0, 255, 255);
                p.end();
                // Saving an image does not create folders, so the path is made first. The layout
                // is zoom/x/y.png, for example 10/511/340.png, under the folder that is later
                // given to FolderTileLoader.
                QDir().mkpath(QStringLiteral("%1/%2/%3").arg(folder).arg(z).arg(x));
                tile.save(QStringLiteral("%1/%2/%3/%4.png").arg(folder).arg(z).arg(x).arg(y));
            }
        }
    }
}

// The end is worked out from the length in minutes: 42 minutes from 8:05 ends at 8:47 local time.
// Both times are stored in UTC.
Trip trip(const char *uid, QDateTime start, int minutes, const char *meters, TripClassification c)
{
    Trip t;
    t.uid = QString::fromLatin1(uid);
    t.startTime = start.toUTC();
    t.endTime = start.addSecs(minutes * 60).toUTC();
    t.distanceMeters = dec(meters);
    t.classification = c;
    return t;
}

// The seeded route rule, which the rule form's picture opens too.
ClassificationRule officeRoute()
{
    // Built in one place so that the stored rule and the one the form opens carry the same uid and
    // values.
    ClassificationRule office;
    office.uid = QStringLiteral("rule-office");
    office.kind = ClassificationRuleKind::matchRoute;
    office.classification = TripClassification::business;
    office.pointA = GeoPoint {51.5007, -0.1246};
    office.pointB = GeoPoint {51.5155, -0.0922};
    office.label = QStringLiteral("Home to office");
    return office;
}

// Fills the document for every picture but the empty ones. The pages drawn later wait for exactly
// six trips, and the dialogs look up t1 and t2 by uid, so a change here must be carried over to
// drawPictures().
void seed(db::AppDatabase &d)
{
    (void)db::AccountStore(d).addAccount(Decimal(2400), QStringLiteral("Everyday checking"));
    db::MileageRepository repo(d);
    Vehicle car;
    car.uid = QStringLiteral("v-car");
    car.name = QStringLiteral("Family estate");
    car.plate = QStringLiteral("LX21 KDA");
    car.odometerStart = dec("41250");
    car.isDefault = true;
    repo.upsertVehicle(car);
    Vehicle van;
    van.uid = QStringLiteral("v-van");
    van.name = QStringLiteral("Work van");
    repo.upsertVehicle(van);
    // Saved and then deleted, while trip t3 below still names its uid: the pictures thus include a
    // trip whose vehicle has been removed.
    Vehicle old;
    old.uid = QStringLiteral("v-old");
    old.name = QStringLiteral("Old hatchback");
    repo.upsertVehicle(old);
    repo.deleteVehicle(old.uid);

    // The distance is 15 miles at 1609.344 metres each, which agrees with the odometer going from
    // 41890 to 41905. Change them together.
    Trip client = trip("t1", at(2026, 11, 18, 8, 5), 42, "24140.16", TripClassification::business);
    client.vehicleUid = car.uid;
    client.purpose = QStringLiteral("Client visit, Canary Wharf");
    client.odometerStart = dec("41890");
    client.odometerEnd = dec("41905");
    repo.upsertTrip(client);
    // The one trip with a route, so its form is the one that is opened for the map picture. The
    // end points come from kRoute and match the encoded line.
    Trip tracked = trip("t2", at(2026, 11, 17, 17, 30), 25, "3862.4", TripClassification::unclassified);
    tracked.autoDetected = true;
    tracked.confidence = 0.62;
    tracked.pointCount = 180;
    tracked.vehicleUid = van.uid;
    tracked.startPoint = kRoute.front();
    tracked.endPoint = kRoute.back();
    tracked.routePolyline = encodeRoute(kRoute);
    repo.upsertTrip(tracked);
    Trip shop = trip("t3", at(2026, 11, 15, 10, 0), 20, "8046.72", TripClassification::personal);
    shop.autoDetected = true;
    shop.confidence = 0.93;
    shop.vehicleUid = old.uid;
    repo.upsertTrip(shop);
    // Exactly 30 miles. postOne() finds this trip by its uid "t4" and posts it as an expense.
    Trip posted = trip("t4", at(2026, 11, 12, 9, 0), 65, "48280.32", TripClassification::business);
    posted.vehicleUid = car.uid;
    posted.purpose = QStringLiteral("Supplier meeting, Reading");
    repo.upsertTrip(posted);
    // Detected with a confidence of 0.41 and left without a vehicle or purpose, beside 0.62 and
    // 0.93 on the other detected trips.
    Trip low = trip("t5", at(2026, 11, 10, 7, 45), 12, "2414.016", TripClassification::unclassified);
    low.autoDetected = true;
    low.confidence = 0.41;
    repo.upsertTrip(low);
    // Lies in the clock's year but ten months before its date, so a report on the current year has
    // a trip outside November too.
    Trip january = trip("t6", at(2026, 1, 3, 9, 0), 30, "16093.44", TripClassification::business);
    january.purpose = QStringLiteral("Trade fair");
    repo.upsertTrip(january);

    MileageRate us;
    us.uid = QStringLiteral("r-us");
    us.jurisdiction = QStringLiteral("US");
    us.year = 2026;
    us.ratePerUnit = dec("0.70");
    us.effectiveFrom = at(2026, 1, 1, 0, 0);
    repo.upsertMileageRate(us);
    // Starts as a copy and keeps jurisdiction and unit; the uid, year, rate and start must all be
    // set again. It is also the earliest rate, from 1 January 2025, which the picture of the
    // missing rate relies on.
    MileageRate us25 = us;
    us25.uid = QStringLiteral("r-us25");
    us25.year = 2025;
    us25.ratePerUnit = dec("0.67");
    us25.effectiveFrom = at(2025, 1, 1, 0, 0);
    repo.upsertMileageRate(us25);
    MileageRate ca;
    ca.uid = QStringLiteral("r-ca");
    ca.jurisdiction = QStringLiteral("CA");
    ca.year = 2026;
    ca.ratePerUnit = dec("0.72");
    // The only rate set per kilometre; the US ones leave the unit at its default.
    ca.unit = DistanceUnit::kilometers;
    ca.effectiveFrom = at(2026, 1, 1, 0, 0);
    repo.upsertMileageRate(ca);

    repo.upsertClassificationRule(officeRoute());
    ClassificationRule gym;
    gym.uid = QStringLiteral("rule-gym");
    gym.classification = TripClassification::personal;
    gym.pointA = GeoPoint {51.49, -0.14};
    gym.label = QStringLiteral("gym");
    // Switched off, so the rules tab shows an inactive rule next to the active one.
    gym.active = false;
    repo.upsertClassificationRule(gym);
}

// Needs seed() to have run: it takes the first account without checking for an empty list, and
// posts trip t4. The amount is written out here and not worked out from the seeded rates.
void postOne(db::AppDatabase &d)
{
    const std::int64_t account = db::AccountStore(d).accounts().front().id;
    const std::int64_t category = db::CategoryStore(d).getOrCreateCategory(QStringLiteral("Vehicle:Mileage"));
    (void)db::MileageRepository(d).postTripAsExpense(
        account, dec("23.33"), category, QStringLiteral("Supplier meeting"), QStringLiteral("t4"));
}

int drawPictures(const QString &out)
{
    // The clock stands at 20 November 2026, 9:00, just after the newest seeded trip, so the
    // pictures do not depend on the day they are made.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    AppState &state = world.state();
    // Removed with its tiles when this function returns, so it has to outlive every page and
    // dialog that loads from it.
    QTemporaryDir tiles;
    writeTiles(tiles.path());
    const MileageScreenOptions options {.mileage = state.mileage(),
        .clock = world.clock(),
        .tiles = std::make_shared<FolderTileLoader>(tiles.path())};
    // In the order of the tab bar, because the loops below use one index for both the tab and the
    // file name.
    const QString names[] = {QStringLiteral("trips"), QStringLiteral("vehicles"), QStringLiteral("rates"),
        QStringLiteral("rules"), QStringLiteral("reports")};

    // Lives outside the callback, which runs again for the second brightness on the same document.
    // The document can be seeded only once, and it is empty only before that.
    bool first = true;
    gallery::inBothBrightnesses(out, QSize(960, 680), [&](const gallery::Shots &shots, QWidget &window) {
        // Lets the widget settle for a moment before each picture, so late layout and painting are
        // in it.
        const auto save = [&shots](QWidget &widget, const QString &name) {
            gallery::settle(250);
            shots.save(widget, name);
        };
        window.resize(960, 680);
        // Yields true on the first run and sets the flag to false in the same step, so the empty
        // pictures and the seeding happen once.
        if (std::exchange(first, false)) {
            auto *empty = new MileagePage(options, &window);
            empty->setGeometry(0, 0, 960, 680);
            empty->show();
            gallery::spinUntil([&] { return child<TripsTab>(empty, "mileage-trips")->showsEmptyState(); });
            // Goes over indexes 0 to 3: trips, vehicles, rates and rules.
            for (int i = 0; i < 4; ++i) {
                child<QTabBar>(empty, "mileage-tabs")->setCurrentIndex(i);
                save(*empty, QStringLiteral("mileage_%1_empty").arg(names[i]));
            }
            // The empty page goes before the document is filled; the filled pictures come from
            // pages made afterwards.
            delete empty;
            // The order matters: postOne() uses the account and the trip t4 that this writes.
            gallery::finish(state.document().database().value()->run([](db::AppDatabase &d) { seed(d); }));
            gallery::finish(state.document().database().value()->run([](db::AppDatabase &d) { postOne(d); }));
        }
        for (const QSize size : {QSize(960, 680), QSize(420, 720)}) {
            // The width of 420 falls below 600 and gets "_narrow"; 960 gets no suffix, so the two
            // sizes do not overwrite each other's files.
            const QString suffix = size.width() < 600 ? QStringLiteral("_narrow") : QString();
            window.resize(size);
            auto *page = new MileagePage(options, &window);
            page->setGeometry(QRect(QPoint(0, 0), size));
            page->show();
            // The rows arrive some time after the page is shown. Six is the number of trips in
            // seed(), so adding one there means changing it here and in the wait further down.
            gallery::spinUntil(
                [&] { return child<TripsTab>(page, "mileage-trips")->rowOrder().size() == 6; });
            child<TripsTab>(page, "mileage-trips")->row(QStringLiteral("t1"))->setFocus();
            for (int i = 0; i < 5; ++i) {
                child<QTabBar>(page, "mileage-tabs")->setCurrentIndex(i);
                // Finds the period by its English label. If that text changes, findText gives -1
                // and the box is left with nothing chosen.
                if (i == 4)
                    child<QComboBox>(child<ReportsTab>(page, "mileage-reports"), "mileage-period")
                        ->setCurrentIndex(
                            child<QComboBox>(child<ReportsTab>(page, "mileage-reports"), "mileage-period")
                                ->findText(QStringLiteral("Current Year")));
                save(*page, QStringLiteral("mileage_%1%2").arg(names[i], suffix));
            }
            child<QTabBar>(page, "mileage-tabs")->setCurrentIndex(0);
            delete page;
        }
        // The loop above ends at the narrow size, so the window is widened again for the dialogs.
        window.resize(960, 680);
        auto *page = new MileagePage(options, &window);
        page->setGeometry(0, 0, 960, 680);
        page->show();
        gallery::spinUntil([&] { return child<TripsTab>(page, "mileage-trips")->rowOrder().size() == 6; });
        // Takes the trip from the page's own row, so it works only while the page lives and after
        // its rows have loaded.
        const auto rowTrip = [&](const char *uid) {
            return child<TripsTab>(page, "mileage-trips")->row(QString::fromLatin1(uid))->trip();
        };
        {
            auto *add = qobject_cast<TripFormDialog *>(showTripForm(page, options, std::nullopt));
            // The vehicles are loaded after the form opens; more than one entry shows that they
            // have arrived.
            gallery::spinUntil([&] { return child<QComboBox>(add, "trip-vehicle")->count() > 1; });
            QTest::keyClicks(child<QLineEdit>(add, "trip-distance"), QStringLiteral("12.5"));
            QTest::keyClicks(child<QLineEdit>(add, "trip-purpose"), QStringLiteral("Site survey"));
            save(*add, QStringLiteral("mileage_trip_form_add"));
            add->done(0);
            auto *tracked = qobject_cast<TripFormDialog *>(showTripForm(page, options, rowTrip("t2")));
            // The card may not exist yet, so it is looked up without insisting before the map
            // inside it is asked for its tiles. One tile shown is enough to go on.
            gallery::spinUntil([&] {
                return childOrNull<TripRouteMapCard>(tracked, "trip-route-card")
                    && child<TripMapView>(child<TripRouteMapCard>(tracked, "trip-route-card"), "trip-map")
                           ->tilesShown()
                    > 0;
            });
            save(*tracked, QStringLiteral("mileage_trip_form_tracked"));
            tracked->done(0);
        }
        {
            auto *vehicle = qobject_cast<VehicleFormDialog *>(showVehicleForm(page, options, std::nullopt));
            // A single space and a press on save, so the picture shows how the form answers a
            // blank name.
            QTest::keyClicks(child<QLineEdit>(vehicle, "vehicle-name"), QStringLiteral(" "));
            QTest::mouseClick(child<QPushButton>(vehicle, "mileage-form-save"), Qt::LeftButton);
            save(*vehicle, QStringLiteral("mileage_vehicle_form"));
            vehicle->done(0);
            auto *rate = qobject_cast<RateFormDialog *>(showRateForm(page, options, std::nullopt));
            QTest::keyClicks(child<QLineEdit>(rate, "rate-per-unit"), QStringLiteral("0.70"));
            save(*rate, QStringLiteral("mileage_rate_form"));
            rate->done(0);
            auto *rule = qobject_cast<RuleFormDialog *>(showRuleForm(page, options, officeRoute()));
            save(*rule, QStringLiteral("mileage_rule_form"));
            rule->done(0);
        }
        {
            auto *post = qobject_cast<PostTripExpenseDialog *>(showPostTripDialog(page, options, rowTrip("t1")));
            // Waits for the post button to become enabled, so the picture shows the dialog ready
            // to post.
            gallery::spinUntil([&] { return child<QPushButton>(post, "post-post")->isEnabled(); });
            save(*post, QStringLiteral("mileage_post_dialog"));
            post->done(0);
            // Changes only a copy; the stored trip stays as it is. 20 December 2024 lies before
            // the earliest seeded rate, 1 January 2025, so no rate applies.
            Trip early = rowTrip("t1");
            early.startTime = at(2024, 12, 20, 9, 0);
            auto *missing = qobject_cast<PostTripExpenseDialog *>(showPostTripDialog(page, options, early));
            // Asks whether the label itself is hidden, which does not depend on its parents being
            // on screen.
            gallery::spinUntil([&] { return !child<QLabel>(missing, "post-missing-rate")->isHidden(); });
            save(*missing, QStringLiteral("mileage_post_dialog_no_rate"));
            missing->done(0);
        }
        delete page;
    });
    return 0;
}

} // namespace

// The folder here is handed to the shared runner along with the arguments, and drawPictures
// receives the output folder from it.
int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/mileage"), drawPictures);
}
