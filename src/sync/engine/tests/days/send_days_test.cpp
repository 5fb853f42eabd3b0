// Days that were normalised on arrival go out again as they arrived, unless
// they were changed here since.

#include "entity_fixture.h"
#include "tl_data_services/readings_store.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sync_engine/incoming_days.h"

using namespace tl;
using namespace tl::sync;

namespace {

// Checks which columns count as days and what is sent for them. A reading pairs the value that
// arrived with the day written for it; on sending, a column that still equals the written day gets
// its arrived value back, and one that differs goes out unchanged and loses its reading.
class SendDaysTest : public EntityFixture {
protected:
    SendDaysTest()
        : EntityFixture(Keyed {})
    {
    }
};

TEST_F(SendDaysTest, FourteenDayColumnsInElevenTablesAllInTheDocument)
{
    int columns = 0;
    int tables = 0;
    // Walks the syncable tables, so a day column declared for a table outside that list would be
    // missing from the totals. Adding a day column to one of them means changing the numbers
    // below.
    for (const QString &table : db::syncableTableNames()) {
        const QStringList &days = dayColumnsOf(table);
        columns += static_cast<int>(days.size());
        tables += days.isEmpty() ? 0 : 1;
        for (const QString &column : days)
            EXPECT_TRUE(db.columnExists(table, column)) << table.toStdString() << "." << column.toStdString();
    }
    EXPECT_EQ(columns, 14);
    EXPECT_EQ(tables, 11);
    EXPECT_TRUE(dayColumnsOf(QStringLiteral("transaction_splits")).isEmpty());
}

TEST_F(SendDaysTest, AnUnchangedDayGoesOutAsItArrivedAndAnEditedOneAsItStands)
{
    const QString table = QStringLiteral("scheduled_transactions");
    const QString uid = QStringLiteral("ab12");
    {
        db::ReadingsStore readings(db);
        readings.put(table, uid, QStringLiteral("anchor_date"), {.raw = 1704063600, .written = 1704103200});
        readings.put(table, uid, QStringLiteral("next_date"), {.raw = 1704150000, .written = 1704189600});
        // The readings have to reach the database before sending, which is given db and not this
        // store.
        readings.flush();
    }
    // anchor_date equals its written value, so 1704063600 replaces it. next_date was written as
    // 2024-01-02 and now says 2024-02-01, both at 10:00 UTC, so it counts as edited.
    QJsonObject row {{QStringLiteral("anchor_date"), 1704103200}, {QStringLiteral("next_date"), 1706781600},
        {QStringLiteral("end_date"), QJsonValue::Null}, {QStringLiteral("date"), 1704103200}};
    sendDaysAsTheyArrived(db, table, uid, row);
    EXPECT_EQ(row.value(QStringLiteral("anchor_date")).toInteger(), 1704063600);
    EXPECT_EQ(row.value(QStringLiteral("next_date")).toInteger(), 1706781600);
    EXPECT_TRUE(row.value(QStringLiteral("end_date")).isNull());

    // The edited day's reading is gone for good: the next push sends it as it stands.
    db::ReadingsStore after(db);
    EXPECT_TRUE(after.get(table, uid, QStringLiteral("anchor_date")));
    EXPECT_FALSE(after.get(table, uid, QStringLiteral("next_date")));
}

} // namespace
