// The mileage screens' fixture: the document world with the repository's
// writes for seeding and reading back, and the widgets a test waits for.
#pragma once

#include "tl_ui_mileage/mileage_page.h"

#include "tl_data_services/mileage_repository.h"
#include "tl_store/account_store.h"
#include "tl_store/store_access.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QMessageBox>
#include <QPushButton>

namespace tl::ui::mileage_testing {

using namespace tl::mileage;
using page_testing::eventually;
using test_support::child;
using test_support::childOrNull;

// Goes from text to Decimal directly, so an amount such as "0.70" never passes through a binary
// double and compares exactly.
inline Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Gives local wall-clock time, 9:00 unless a test says otherwise. trip() turns it into UTC, so
// compare a stored start with local(...).toUTC().
inline QDateTime local(int y, int m, int d, int h = 9, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

// The end is fixed at 1800 seconds after the start: a trip from 9:00 ends at 9:30 local time. Both
// ends are kept in UTC.
inline Trip trip(const char *uid, QDateTime start, const char *meters,
    TripClassification c = TripClassification::unclassified)
{
    Trip t;
    t.uid = QString::fromLatin1(uid);
    t.startTime = start.toUTC();
    t.endTime = start.addSecs(1800).toUTC();
    t.distanceMeters = dec(meters);
    t.classification = c;
    return t;
}

inline Vehicle vehicle(const char *uid, const char *name, bool isDefault = false)
{
    Vehicle v;
    v.uid = QString::fromLatin1(uid);
    v.name = QString::fromUtf8(name);
    v.isDefault = isDefault;
    return v;
}

// The year is taken from the start date, so the two cannot disagree. The rate takes effect at
// local midnight of that day.
inline MileageRate rate(const char *uid, const char *jurisdiction, QDate from, const char *perUnit,
    DistanceUnit unit = DistanceUnit::miles)
{
    MileageRate r;
    r.uid = QString::fromLatin1(uid);
    r.jurisdiction = QString::fromLatin1(jurisdiction);
    r.year = from.year();
    r.ratePerUnit = dec(perUnit);
    r.unit = unit;
    r.effectiveFrom = QDateTime(from, QTime(0, 0), Qt::LocalTime);
    return r;
}

class MileageFixture : public page_testing::PageFixture {
protected:
    // Built anew on each call from the fixture's present members, so a test that swaps tiles or
    // chooser must do so before it asks for the options.
    MileageScreenOptions options()
    {
        return {.mileage = state->mileage(), .clock = clock, .tiles = tiles, .saveChooser = chooser};
    }
    // Runs fn against a repository made for that one call on the document's database and hands
    // back its result. The repository dies when fn returns, so fn must return values and not
    // references into it.
    template<class F> auto repo(F fn)
    {
        return onDocument([fn](db::AppDatabase &d) {
            db::MileageRepository r(d);
            return fn(r);
        });
    }
    // The trip is captured by copy, so the write does not depend on the caller's object. The other
    // overloads do the same.
    void add(const Trip &t)
    {
        repo([t](db::MileageRepository &r) { r.upsertTrip(t); });
    }
    void add(const Vehicle &v)
    {
        repo([v](db::MileageRepository &r) { r.upsertVehicle(v); });
    }
    void add(const MileageRate &m)
    {
        repo([m](db::MileageRepository &r) { r.upsertMileageRate(m); });
    }
    void add(const ClassificationRule &rule)
    {
        repo([rule](db::MileageRepository &r) { r.upsertClassificationRule(rule); });
    }
    QList<Trip> trips()
    {
        return repo([](db::MileageRepository &r) { return r.trips(); });
    }
    // Reads the whole list afresh and returns a copy of the match, so a test sees what is stored
    // now; nullopt means no trip has that uid.
    std::optional<Trip> storedTrip(const QString &uid)
    {
        for (const Trip &t : trips())
            if (t.uid == uid)
                return t;
        return std::nullopt;
    }
    QList<Vehicle> vehicles()
    {
        return repo([](db::MileageRepository &r) { return r.vehicles(); });
    }
    QList<MileageRate> rates()
    {
        return repo([](db::MileageRepository &r) { return r.mileageRates(); });
    }
    QList<ClassificationRule> rules()
    {
        return repo([](db::MileageRepository &r) { return r.classificationRules(); });
    }
    // Every write to the table fails from now on.
    void refuseWrites(const char *table)
    {
        // Makes one trigger for each verb: a table t gets refuse_t_INSERT and refuse_t_UPDATE.
        // Deletes are not stopped by these. A second call for the same table fails, as the trigger
        // names are already taken.
        for (const char *when : {"INSERT", "UPDATE"})
            exec(QStringLiteral(
                "CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                     .arg(QString::fromLatin1(table), QString::fromLatin1(when)));
    }
    // Answers the confirmation that is up.
    void answer(QWidget *under, bool yes)
    {
        auto *box = waitFor<QMessageBox>(under, QStringLiteral("confirm"));
        // A failed ASSERT leaves only this function; the calling test carries on after it.
        ASSERT_NE(box, nullptr);
        if (yes)
            QTest::mouseClick(
                box->findChild<QPushButton *>(QStringLiteral("confirm-accept")), Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key_Escape);
    }
    // An empty string means that no failure is up, and current() is read only once one is known to
    // show.
    QString failureShown() { return snacks.isShowingFailureSnackBar() ? snacks.current()->text : QString(); }

    std::shared_ptr<TileLoader> tiles = std::make_shared<NoTileLoader>();
    reports::SaveFileChooser chooser = {};
};

} // namespace tl::ui::mileage_testing
