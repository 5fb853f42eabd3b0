/*
 * Checks the bookkeeping a document keeps for sync: stamps of skipped records, a running count of
 * integrity repairs and the protection row of a device. The stamps are stored as settings, so the
 * cases mix the dedicated methods with raw setting access and a log of the SQL. The protection
 * case moves the fixture's clock, which the database reads, to tell a later write from the first
 * one.
 */
#include "store_test_support.h"

using namespace tl::db;

namespace {

class SyncBookkeepingTest : public StoreFixture {
protected:
    void SetUp() override { db = openPlain(QStringLiteral("sync.tldb")); }
    std::unique_ptr<AppDatabase> db;
};

} // namespace

TEST_F(SyncBookkeepingTest, SkippedStampsKeepTheLargerValueInChunksOfTwoHundred)
{
    QList<std::pair<QString, qint64>> stamps;
    // r0 gets 1000 and r449 gets 1449, so each stamp can be told from its name.
    for (int i = 0; i < 450; ++i)
        stamps.append({QStringLiteral("r%1").arg(i), 1000 + i});
    StatementLog log(db->connection().handle());
    db->rememberSkippedRecordStamps(stamps);
    // 450 stamps in chunks of 200 make three inserts: 200, 200 and 50.
    EXPECT_EQ(log.count(QStringLiteral("INSERT INTO settings")), 3);

    // Text that is not a number counts as no stamp, so the small value 7 written next still
    // replaces it.
    db->setSetting(skippedRecordStampKey(u"junk"), QStringLiteral("not a number"));
    // For r0 the stored 1000 beats 5 and stays; for r1 the new 99999 beats 1001 and is taken.
    db->rememberSkippedRecordStamps(
        {{QStringLiteral("r0"), 5}, {QStringLiteral("r1"), 99999}, {QStringLiteral("junk"), 7}});
    EXPECT_EQ(db->skippedRecordStampMillis(u"r0"), 1000);
    EXPECT_EQ(db->skippedRecordStampMillis(u"r1"), 99999);
    EXPECT_EQ(db->skippedRecordStampMillis(u"junk"), 7);

    db->forgetSkippedRecordStamps({QStringLiteral("r1"), QStringLiteral("never")});
    EXPECT_FALSE(db->skippedRecordStampMillis(u"r1"));
    // With r1 and its 99999 forgotten, the newest is r449 at 1449. Forgetting a name that was not
    // stored does no harm.
    EXPECT_EQ(db->newestSkippedRecordStampMillis(), 1449);
}

TEST_F(SyncBookkeepingTest, ClearingSkippedStampsTouchesNoOtherKey)
{
    db->rememberSkippedRecordStamps({{QStringLiteral("a"), 1}});
    db->setSetting(QStringLiteral("sync.cursor.tags"), QStringLiteral("5"));
    // This name closely resembles the skipped-stamp keys but is an ordinary setting, so a clear
    // that matched too loosely would take it as well.
    db->setSetting(QStringLiteral("sync.skippedStampX"), QStringLiteral("5"));
    db->clearSkippedRecordStamps();
    EXPECT_FALSE(db->skippedRecordStampMillis(u"a"));
    EXPECT_FALSE(db->newestSkippedRecordStampMillis());
    EXPECT_TRUE(db->getSetting(QStringLiteral("sync.cursor.tags")));
    EXPECT_TRUE(db->getSetting(QStringLiteral("sync.skippedStampX")));
}

TEST_F(SyncBookkeepingTest, IntegrityRepairsAddUp)
{
    EXPECT_EQ(db->integrityRepairCount(), 0);
    db->addIntegrityRepairs(3);
    db->addIntegrityRepairs(2);
    EXPECT_EQ(db->integrityRepairCount(), 5);
}

TEST_F(SyncBookkeepingTest, DeviceProtectionIsWrittenOnceAndRevivedFromTheTrash)
{
    EXPECT_TRUE(db->setDocumentProtected(QStringLiteral("device-1")));
    // The result tells whether anything was written; a device that is already protected reports
    // false.
    EXPECT_FALSE(db->setDocumentProtected(QStringLiteral("device-1")));
    Statement s = db->connection().prepare("SELECT uid, protected, updated_at FROM document_protections");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnText(0).size(), 32);
    EXPECT_EQ(s.columnInt64(1), 1);
    EXPECT_EQ(s.columnInt64(2), m_now.value.toSecsSinceEpoch());
    s.reset();
    // Puts the row in the trash and drops its flag by hand, so the next call has both to undo.
    db->connection().exec("UPDATE document_protections SET deleted_at = 1, protected = 0");
    // Without this step the revival would carry the same second as the first write, and the last
    // check could not tell them apart.
    m_now.value = m_now.value.addSecs(10);
    EXPECT_TRUE(db->setDocumentProtected(QStringLiteral("device-1")));
    // A count of 1 shows that the old row was reused, which makes each max() simply that row's
    // value.
    Statement after = db->connection().prepare("SELECT count(*), max(protected), max(deleted_at IS NULL), "
                                               "max(updated_at) FROM document_protections");
    ASSERT_TRUE(after.step());
    EXPECT_EQ(after.columnInt64(0), 1);
    EXPECT_EQ(after.columnInt64(1), 1);
    EXPECT_EQ(after.columnInt64(2), 1);
    EXPECT_EQ(after.columnInt64(3), m_now.value.toSecsSinceEpoch());
}
