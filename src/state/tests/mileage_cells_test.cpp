// The mileage lists and the bank catalogue as the application's state holds
// them: read from the open document through its database thread.

#include "tl_state/app_state.h"

#include "state_fakes.h"
#include "tl_core/time/clock.h"
#include "tl_data_services/catalog_source.h"
#include "tl_data_services/mileage_repository.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/areas/mileage/mileage_cells.h"
#include "tl_state/view_preferences.h"
#include "tl_store/database_thread.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

using test_support::resultOf;
using test_support::spinUntil;

// One document file on its own database thread.
struct OpenDocument {
    // The database works through the thread, so the thread is declared first: it is built before
    // the database and destroyed after it.
    OpenDocument(const QTemporaryDir &dir, const char *name, ManualClock &clock)
        : thread(db::AppDatabase::forFile(dir.filePath(QString::fromLatin1(name)), clock))
        , database(thread)
    {
    }
    // Hands the function a repository on the database thread and waits until the write is done. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    template<class F> void write(F fn)
    {
        auto done = database.run([fn](db::AppDatabase &db) { fn(db::MileageRepository(db)); });
        ASSERT_TRUE(spinUntil([&] { return done.isReady(); }));
        resultOf(done);
    }
    db::DatabaseThread thread;
    ThreadDocumentDatabase database;
};

mileage::Vehicle car(const char *uid)
{
    mileage::Vehicle v;
    v.uid = QString::fromLatin1(uid);
    v.name = QStringLiteral("Car");
    return v;
}

// Every trip made here has the same start, a length of 900 seconds and a distance of one mile, so
// two of them differ only in what the caller passes or changes afterwards.
mileage::Trip drive(const char *uid, std::optional<QString> vehicle)
{
    mileage::Trip trip;
    trip.uid = QString::fromLatin1(uid);
    trip.vehicleUid = std::move(vehicle);
    trip.startTime = QDateTime::fromSecsSinceEpoch(1'741'000'000);
    trip.endTime = trip.startTime.addSecs(900);
    trip.distanceMeters = Decimal::parse("1609.344");
    return trip;
}

// A list that has not loaded gives no uids, just like an empty one. Where the difference matters,
// check item() first.
template<class T> QStringList uidsOf(const std::optional<QList<T>> &items)
{
    QStringList out;
    for (const T &item : items.value_or(QList<T> {}))
        out.append(item.uid);
    return out;
}

// Both files are open from the start, but the session points at the first. The state is declared
// last and so is destroyed before the session, the documents and the clock it depends on.
struct MileageCellsTest : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock;
    OpenDocument first {dir, "first.tldb", clock};
    OpenDocument second {dir, "second.tldb", clock};
    FixedSessionSource sessions {&first.database};
    MemoryUserPreferences user;
    AppState state {{.supportBase = dir.path(), .sessions = &sessions, .userPreferences = &user}};
};

// Follows one set of cells through loading, writes, a change of document and no document. Nothing
// asks for a refresh; each change has to reach the lists by itself.
TEST_F(MileageCellsTest, ListsLoadThenFollowWritesAndTheOpenDocument)
{
    MileageCells &cells = state.mileage();
    EXPECT_TRUE(cells.trips().value().isLoading());
    ASSERT_TRUE(spinUntil([&] { return cells.trips().item() && cells.vehicles().item(); }));
    EXPECT_TRUE(cells.trips().item()->isEmpty());

    first.write([](db::MileageRepository repo) {
        repo.upsertVehicle(car("van"));
        repo.upsertTrip(drive("t1", QStringLiteral("van")));
    });
    // Waiting for the exact uids also covers the moments when the list is being read again.
    ASSERT_TRUE(
        spinUntil([&] { return uidsOf(cells.trips().item()) == QStringList {QStringLiteral("t1")}; }));
    EXPECT_EQ(cells.trips().item()->front().vehicleUid, QStringLiteral("van"));
    ASSERT_TRUE(
        spinUntil([&] { return uidsOf(cells.vehicles().item()) == QStringList {QStringLiteral("van")}; }));

    // The trip names its vehicle by uid: purging the vehicle row is seen by
    // the trip list too.
    auto purge = first.database.run([](db::AppDatabase &db) {
        db.connection().exec("PRAGMA foreign_keys = OFF");
        db.connection().prepare("DELETE FROM vehicles WHERE uid = 'van'").execute();
        // The setting belongs to the connection and would otherwise stay off for later work on
        // this document.
        db.connection().exec("PRAGMA foreign_keys = ON");
    });
    ASSERT_TRUE(spinUntil([&] { return purge.isReady(); }));
    resultOf(purge);
    ASSERT_TRUE(spinUntil([&] { return cells.vehicles().item() && cells.vehicles().item()->isEmpty(); }));
    // The trip itself must stay in the list and lose only its vehicle.
    ASSERT_TRUE(spinUntil([&] {
        return cells.trips().item() && !cells.trips().item()->isEmpty()
            && !cells.trips().item()->front().vehicleUid;
    }));

    // Written while the first document is still the open one, so these rows can reach the cells
    // only through the switch below.
    second.write([](db::MileageRepository repo) {
        repo.upsertVehicle(car("bike"));
        // The deleted vehicle leaves the normal list but stays in the one that includes deleted
        // vehicles, as checked below.
        repo.deleteVehicle(QStringLiteral("bike"));
        repo.upsertMileageRate({.uid = QStringLiteral("us"),
            .jurisdiction = QStringLiteral("US"),
            .year = 2025,
            .ratePerUnit = Decimal::parse("0.7"),
            .effectiveFrom = localMidnightOf(QDate(2025, 1, 1))});
        mileage::ClassificationRule home;
        home.uid = QStringLiteral("home");
        home.label = QStringLiteral("Home");
        repo.upsertClassificationRule(home);
    });
    sessions.setDatabase(&second.database);
    // Checked without a wait: the first document's trip must not be shown for the second one.
    EXPECT_TRUE(cells.trips().value().isLoading());
    ASSERT_TRUE(spinUntil([&] {
        return cells.trips().item() && cells.vehicles().item() && cells.allVehiclesIncludingDeleted().item()
            && cells.mileageRates().item() && cells.classificationRules().item();
    }));
    EXPECT_TRUE(cells.trips().item()->isEmpty());
    EXPECT_TRUE(cells.vehicles().item()->isEmpty());
    EXPECT_EQ(uidsOf(cells.allVehiclesIncludingDeleted().item()), QStringList {QStringLiteral("bike")});
    EXPECT_EQ(uidsOf(cells.mileageRates().item()), QStringList {QStringLiteral("us")});
    EXPECT_EQ(uidsOf(cells.classificationRules().item()), QStringList {QStringLiteral("home")});

    // With no document the lists count as loading, not as empty or failed.
    sessions.setDatabase(nullptr);
    EXPECT_TRUE(cells.trips().value().isLoading());
}

// The row is inserted with plain SQL to get a vehicle without a uid into the table. The insert
// itself succeeds; reading the row is what fails.
TEST_F(MileageCellsTest, ADamagedRecordPutsItsListInError)
{
    auto damage = first.database.run([](db::AppDatabase &db) {
        db.connection().prepare("INSERT INTO vehicles (uid, name) VALUES (NULL, 'Old')").execute();
    });
    ASSERT_TRUE(spinUntil([&] { return damage.isReady(); }));
    resultOf(damage);
    ASSERT_TRUE(spinUntil([&] { return state.mileage().vehicles().value().hasError(); }));
    ASSERT_TRUE(spinUntil([&] { return state.mileage().trips().item().has_value(); }))
        << "the other lists are unaffected";
}

// The fake delivers lists and errors directly, so the views built on the trip list can be checked
// without waiting.
TEST(MileageLogbookCells, DuplicatesLeaveTheLogbookAndFailuresPassThrough)
{
    QTemporaryDir dir;
    test_support::FakeDocumentDatabase document(dir.filePath(QStringLiteral("fake.tldb")));
    FixedSessionSource sessions(&document);
    MemoryUserPreferences user;
    AppState state({.supportBase = dir.path(), .sessions = &sessions, .userPreferences = &user});
    MileageCells &cells = state.mileage();
    EXPECT_TRUE(cells.reportableTrips().value().isLoading());

    mileage::Trip tracked = drive("tracked", std::nullopt);
    tracked.autoDetected = true;
    mileage::Trip again = tracked;
    // A copy of the tracked trip that differs only in its uid and confidence, which makes it a
    // duplicate.
    again.uid = QStringLiteral("again");
    again.confidence = 0.5;
    // Same times, distance and missing vehicle as the tracked trip, but not detected
    // automatically; it is kept.
    const mileage::Trip typed = drive("typed", std::nullopt);
    // The duplicate is pushed first and is still the one left out, so the place in the list does
    // not decide which copy stays.
    document.push(QList<mileage::Trip> {again, typed, tracked});
    const QStringList kept {QStringLiteral("typed"), QStringLiteral("tracked")};
    // Asserted because the next line reads through the pointer, which is null without data.
    ASSERT_TRUE(cells.logbookView().value().hasData());
    EXPECT_EQ(uidsOf(std::optional(cells.logbookView().value().dataOrNull()->trips)), kept);
    ASSERT_TRUE(cells.reportableTrips().value().hasData());
    EXPECT_EQ(uidsOf(std::optional(*cells.reportableTrips().value().dataOrNull())), kept);

    // The views held data a moment ago; they must now give the trip list's own error instead of
    // keeping the old rows.
    document.fail(std::make_exception_ptr(std::runtime_error("read failed")));
    const auto error = cells.trips().value().errorOrNull();
    ASSERT_TRUE(error);
    EXPECT_EQ(cells.logbookView().value().errorOrNull(), error);
    EXPECT_EQ(cells.visibleTrips().value().errorOrNull(), error);
    EXPECT_EQ(cells.reportableTrips().value().errorOrNull(), error);
}

TEST_F(MileageCellsTest, TheBankCatalogueIsTheBundledOne)
{
    // Available at once, with no wait for the document.
    const db::CatalogSource *catalog = state.document().catalogSource().value();
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->searchBanks(QString(), 500), db::BundledCatalogSource().searchBanks(QString(), 500));
    // Two empty results would also be equal, so the comparison above needs this check.
    EXPECT_FALSE(catalog->searchBanks(QString(), 500).isEmpty());
    // Compares addresses: a second read must give the same object, not an equal copy.
    EXPECT_EQ(state.document().catalogSource().value(), catalog) << "one catalogue for the life of the state";
}

} // namespace
} // namespace tl
