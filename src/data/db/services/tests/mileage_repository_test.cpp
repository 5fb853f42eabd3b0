/*
 * Checks how MileageRepository stores vehicles, trips, rates and classification rules, and how it
 * books a trip as an expense. Callers name records by uid while the tables link them by integer
 * id, so many checks write through the repository, read the records back whole, and look at the
 * raw columns with SQL. Deleting a record through the repository marks its row instead of removing
 * it. The zone is fixed to New York, where a late evening already belongs to the next day in UTC.
 */
#include "services_fixture.h"
#include "tl_l10n/app_localizations.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/mileage_repository.h"

#include <QTimeZone>

using namespace tl;
using namespace tl::db;
using namespace tl::mileage;

namespace {

class MileageRepositoryTest : public ServicesFixture {
protected:
    // Must stay declared before repo, which is built from it: members are initialised in the order
    // they are declared.
    NamedLocalZone zone {QTimeZone("America/New_York")};
    MileageRepository repo {db, zone};

    static mileage::Vehicle car(const char *uid, bool isDefault = false)
    {
        mileage::Vehicle v;
        v.uid = QString::fromLatin1(uid);
        v.name = QStringLiteral("Car");
        v.isDefault = isDefault;
        return v;
    }
    // Every trip starts at the same fixed instant and lasts half an hour. The distance is ten
    // miles in metres, 10 × 1609.344.
    static mileage::Trip drive(const char *uid)
    {
        mileage::Trip trip;
        trip.uid = QString::fromLatin1(uid);
        trip.startTime = QDateTime::fromSecsSinceEpoch(1'741'000'000);
        trip.endTime = trip.startTime.addSecs(1800);
        trip.distanceMeters = Decimal::parse("16093.44");
        return trip;
    }
    // Reads the integer key behind a uid, so a test can check raw rows or see that an update kept
    // the same row.
    std::int64_t idOf(const char *table, const char *uid)
    {
        return intAt(QStringLiteral("SELECT id FROM %1 WHERE uid = ?").arg(QLatin1String(table)),
            {QString::fromLatin1(uid)});
    }
    // Looks at deleted vehicles too, so a deleted vehicle that still carried the default mark
    // would show up here.
    QList<QString> defaultUids()
    {
        QList<QString> out;
        for (const mileage::Vehicle &v : repo.allVehiclesIncludingDeleted())
            if (v.isDefault)
                out.append(v.uid);
        return out;
    }
};

TEST_F(MileageRepositoryTest, AVehicleIsInsertedWithItsUidThenUpdatedInPlaceWithALaterStamp)
{
    mileage::Vehicle v = car("v1");
    v.plate = QStringLiteral("AB-123");
    v.active = false;
    v.odometerStart = Decimal::parse("1200.5");
    repo.upsertVehicle(v);
    const std::int64_t id = idOf("vehicles", "v1");
    const std::int64_t firstStamp = updatedSecs(QStringLiteral("vehicles"), id);
    // Compares the whole record, so the plate, the odometer value and the inactive state must all
    // survive. It also shows that an inactive vehicle is still listed.
    ASSERT_EQ(repo.vehicles(), QList<mileage::Vehicle> {v});

    v.name = QStringLiteral("Van");
    // Clearing the value must clear the stored one as well; an update that skipped empty fields
    // would bring 1200.5 back.
    v.odometerStart.reset();
    repo.upsertVehicle(v);
    EXPECT_EQ(count(QStringLiteral("vehicles")), 1);
    EXPECT_EQ(idOf("vehicles", "v1"), id);
    // The stamp has to move forward even though the two saves run back to back.
    EXPECT_GT(updatedSecs(QStringLiteral("vehicles"), id), firstStamp);
    EXPECT_EQ(repo.vehicles(), QList<mileage::Vehicle> {v});

    repo.deleteVehicle(QStringLiteral("v1"));
    EXPECT_TRUE(repo.vehicles().isEmpty());
    // The vehicle has left the normal list, but its row remains with a deletion time.
    ASSERT_EQ(repo.allVehiclesIncludingDeleted().size(), 1);
    EXPECT_TRUE(repo.allVehiclesIncludingDeleted().front().deletedAt.has_value());
}

TEST_F(MileageRepositoryTest, ARowWithoutUidFailsTheReadNamingTheRow)
{
    // Inserted with SQL to get a row whose uid is missing. It is the first row of the table, hence
    // "row 1" in the expected detail.
    exec(QStringLiteral("INSERT INTO classification_rules (uid, kind, classification) VALUES (NULL, 0, 1)"));
    // Caught by hand instead of with a throw macro, because the problem, the detail and the
    // message are all checked.
    try {
        (void)repo.classificationRules();
        FAIL() << "read a rule without uid";
    } catch (const MileageFailure &failure) {
        EXPECT_EQ(failure.problem(), MileageProblem::recordWithoutUid);
        EXPECT_EQ(failure.detail(),
            QStringLiteral("ClassificationRule row 1 has no uid (clientDefault should always populate it)"));
        // The detail may name the internal record type, but the text shown to the user must not.
        EXPECT_FALSE(tl::AppLocalizationsEn().render(failure.message()).contains(QStringLiteral("ClassificationRule")));
    }
}

TEST_F(MileageRepositoryTest, TripReferencesTravelAsUidsAndUnresolvedOnesAsNone)
{
    repo.upsertVehicle(car("gone"));
    repo.upsertVehicle(car("trashed"));
    const std::int64_t tx = transactionRow(account(QStringLiteral("Cash")));
    const QString txUid = *uidOf(QStringLiteral("transactions"), tx);

    // Nearly every field gets a value, so comparing the whole record later would reveal one that
    // is not stored or read back.
    mileage::Trip a = drive("a");
    a.vehicleUid = QStringLiteral("gone");
    a.startPoint = GeoPoint {40.7, -74.0};
    a.endPoint = GeoPoint {40.8, -73.9};
    a.autoDetected = true;
    a.confidence = 0.75;
    a.pointCount = 12;
    a.purpose = QStringLiteral("Client visit");
    a.note = QStringLiteral("Toll road");
    a.odometerStart = Decimal::parse("42");
    a.routePolyline = QStringLiteral("_p~iF~ps|U");
    a.odometerEnd = Decimal::parse("99");
    a.classification = TripClassification::business;
    mileage::Trip b = drive("b");
    b.vehicleUid = QStringLiteral("trashed");
    // No rate has this uid, so the trip is saved without a rate instead of being refused.
    b.rateUid = QStringLiteral("no-such-rate");
    b.linkedTransactionUid = txUid;
    repo.upsertTrip(a);
    repo.upsertTrip(b);
    // Both trips count: the first names no rate, and the second names one that cannot be found.
    EXPECT_EQ(intAt(QStringLiteral("SELECT COUNT(*) FROM trips WHERE rate_id IS NULL")), 2);
    EXPECT_EQ(intAt(QStringLiteral("SELECT COUNT(*) FROM trips WHERE vehicle_auto_assigned = 0")), 2);

    // The two vehicles go in different ways. This one is only marked as deleted, so its row can
    // still turn the id back into a uid, and trip b keeps its vehicle.
    repo.deleteVehicle(QStringLiteral("trashed"));
    // With foreign keys enforced, removing the row could be refused or could change the trip.
    // Switched off, it leaves trip a holding the id of a vehicle that no longer exists.
    exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    exec(QStringLiteral("DELETE FROM vehicles WHERE uid = 'gone'"));
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    const QList<mileage::Trip> read = repo.trips();
    ASSERT_EQ(read.size(), 2);
    mileage::Trip expectedA = a;
    // The leftover id matches no vehicle, so the trip must read as having none instead of failing.
    expectedA.vehicleUid.reset();
    EXPECT_EQ(read[0], expectedA);
    mileage::Trip expectedB = b;
    expectedB.rateUid.reset();
    EXPECT_EQ(read[1], expectedB);

    // Saving what was read writes the purged vehicle back as no id.
    repo.upsertTrip(read[0]);
    EXPECT_EQ(intAt(QStringLiteral("SELECT vehicle_id FROM trips WHERE uid = 'a'")), -1);

    repo.deleteTrip(QStringLiteral("b"));
    EXPECT_EQ(repo.trips().size(), 1);
}

TEST_F(MileageRepositoryTest, AnUpsertKeepsARatesTrashMarkAndRatesAreListedTrashedOrNot)
{
    // Local midnight in New York is 05:00 UTC on that date. The column must hold the plain
    // calendar day instead, and reading it back must give the same local midnight.
    const QDateTime firstDay = localMidnightOf(QDate(2024, 1, 1), zone);
    mileage::MileageRate rate {.uid = QStringLiteral("r"),
        .jurisdiction = QStringLiteral("US"),
        .year = 2024,
        .ratePerUnit = Decimal::parse("0.67"),
        .unit = DistanceUnit::kilometers,
        .effectiveFrom = firstDay};
    repo.upsertMileageRate(rate);
    EXPECT_EQ(repo.mileageRates(), QList<mileage::MileageRate> {rate});
    EXPECT_EQ(intAt(QStringLiteral("SELECT effective_from FROM mileage_rates")),
        storedSecondsOfCalendarDay(QDate(2024, 1, 1)));

    // Marks the rate as deleted behind the repository's back. The upsert that follows must change
    // the figure without restoring the rate.
    exec(QStringLiteral("UPDATE mileage_rates SET deleted_at = 1700000000"));
    rate.ratePerUnit = Decimal::parse("0.7");
    repo.upsertMileageRate(rate);
    EXPECT_EQ(intAt(QStringLiteral("SELECT deleted_at FROM mileage_rates")), 1700000000);
    // Unlike vehicles and trips, a deleted rate stays in the list.
    EXPECT_EQ(repo.mileageRates(), QList<mileage::MileageRate> {rate});
}

TEST_F(MileageRepositoryTest, RulesKeepTheirPlacesAndLeaveTheListWhenDeleted)
{
    // A rule with only one point: the missing second point must come back as missing, not as zero
    // coordinates.
    mileage::ClassificationRule rule {.uid = QStringLiteral("home"),
        .kind = ClassificationRuleKind::matchRoute,
        .classification = TripClassification::personal,
        .pointA = GeoPoint {1.5, 2.5},
        .pointB = std::nullopt,
        .radiusMeters = 80,
        .label = QStringLiteral("Home"),
        .deletedAt = std::nullopt};
    repo.upsertClassificationRule(rule);
    EXPECT_EQ(repo.classificationRules(), QList<mileage::ClassificationRule> {rule});
    repo.deleteClassificationRule(QStringLiteral("home"));
    EXPECT_TRUE(repo.classificationRules().isEmpty());
    // The rule's row is still there, marked as deleted.
    EXPECT_EQ(count(QStringLiteral("classification_rules WHERE deleted_at IS NOT NULL")), 1);
}

TEST_F(MileageRepositoryTest, OneDefaultVehicleAndNoneAfterItIsDeleted)
{
    // Two vehicles are saved as default on purpose. Choosing b must then clear the mark from all
    // the others.
    repo.upsertVehicle(car("a", true));
    repo.upsertVehicle(car("b"));
    repo.upsertVehicle(car("c", true));
    repo.setDefaultVehicle(QStringLiteral("b"));
    EXPECT_EQ(defaultUids(), QList<QString> {QStringLiteral("b")});

    // Again on the default: the others are left alone, it is stamped again.
    const std::int64_t a = idOf("vehicles", "a");
    const std::int64_t b = idOf("vehicles", "b");
    const std::int64_t aStamp = updatedSecs(QStringLiteral("vehicles"), a);
    const std::int64_t bStamp = updatedSecs(QStringLiteral("vehicles"), b);
    repo.setDefaultVehicle(QStringLiteral("b"));
    // An unchanged stamp shows that vehicles which were not the default are not written again.
    EXPECT_EQ(updatedSecs(QStringLiteral("vehicles"), a), aStamp);
    EXPECT_GT(updatedSecs(QStringLiteral("vehicles"), b), bStamp);

    repo.deleteVehicle(QStringLiteral("b"));
    // Deleting the default vehicle takes the mark away and passes it to no other vehicle.
    EXPECT_TRUE(defaultUids().isEmpty());
    // An unknown uid throws nothing and makes no vehicle the default.
    repo.setDefaultVehicle(QStringLiteral("nobody"));
    EXPECT_TRUE(defaultUids().isEmpty());
}

TEST_F(MileageRepositoryTest, ATripIsPostedOnceOnTheLocalDayItStarted)
{
    const std::int64_t acct = account(QStringLiteral("Cash"));
    const std::int64_t fuel = addCategory(QStringLiteral("Vehicle:Mileage"));
    mileage::Trip late = drive("late");
    // 23:30 in New York is the next day in UTC.
    late.startTime = QDateTime(QDate(2025, 3, 4), QTime(23, 30), zone.zone());
    late.endTime = late.startTime.addSecs(600);
    // The trip is marked as deleted, and it can still be posted.
    late.deletedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    repo.upsertTrip(late);

    const std::int64_t id = repo.postTripAsExpense(
        acct, Decimal::parse("6.7"), fuel, QStringLiteral("Client visit"), QStringLiteral("late"));
    const Transaction posted = transaction(id);
    // The trip started at 04:30 UTC on 5 March, so a date taken from UTC would be a day late.
    EXPECT_EQ(posted.date, QDate(2025, 3, 4));
    EXPECT_EQ(posted.amount, Decimal::parse("6.7"));
    EXPECT_EQ(posted.categoryId, fuel);
    EXPECT_EQ(posted.type, code(TransactionType::withdrawal));
    EXPECT_EQ(posted.comment, QStringLiteral("Client visit"));
    // This link is what makes a second posting of the same trip fail further down.
    EXPECT_EQ(intAt(QStringLiteral("SELECT linked_transaction_id FROM trips WHERE uid = 'late'")), id);

    // Taken after the successful posting, so the final check proves that none of the failed
    // attempts left a transaction behind.
    const std::int64_t before = count(QStringLiteral("transactions"));
    // A booking the store refuses leaves the trip unposted.
    repo.upsertTrip(drive("early"));
    // No account has this id, so the store rejects the booking. The trip must not be linked to an
    // expense that was never written.
    EXPECT_ANY_THROW((void)repo.postTripAsExpense(
        acct + 100, Decimal::parse("1"), fuel, QString(), QStringLiteral("early")));
    EXPECT_EQ(intAt(QStringLiteral("SELECT linked_transaction_id FROM trips WHERE uid = 'early'")), -1);
    struct Case {
        const char *uid;
        MileageProblem problem;
        QString detail;
    };
    // The first case posts the same trip again, and its detail must name the transaction made
    // earlier. The second asks for a trip that does not exist.
    for (const Case &c :
        {Case {"late", MileageProblem::tripAlreadyPosted,
             QStringLiteral("postTripAsExpense: trip late is already posted (transaction %1)").arg(id)},
            Case {"nowhere", MileageProblem::tripNotFound,
                QStringLiteral("postTripAsExpense: trip nowhere not found")}}) {
        try {
            (void)repo.postTripAsExpense(
                acct, Decimal::parse("1"), fuel, QString(), QString::fromLatin1(c.uid));
            // Records the failure and lets the loop go on to the next case, where FAIL would leave
            // the test.
            ADD_FAILURE() << c.uid << " was posted";
        } catch (const MileageFailure &failure) {
            EXPECT_EQ(failure.problem(), c.problem);
            EXPECT_EQ(failure.detail(), c.detail);
        }
    }
    EXPECT_EQ(count(QStringLiteral("transactions")), before);
}

} // namespace
