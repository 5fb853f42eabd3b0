// The clean-up of a payload kept as XML by earlier versions: on the open
// document and on a closed file through a connection of its own.

#include "tl_data_import/import_stash_cleanup.h"
#include "tl_data_import/import_stash_scrub.h"

#include "store_test_support.h"
#include "tl_sql/sql_failure.h"
#include "tl_store/store_access.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

QString legacyFixture(const char *name)
{
    QFile file(QStringLiteral(TL_LEGACY_FIXTURE_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

const QString kPayload = u"legacy_import_payload_v1"_s;
// Absent at first, "rewritten" once the payload is replaced but the file not yet compacted, and
// "done" when both steps are through.
const QString kMarker = u"legacy_import_payload_scrubbed_v1"_s;

class StashCleanupTest : public StoreFixture {
protected:
    void SetUp() override { m_db = openNewFromTemplate(u"doc.tldb"_s); }

    // No worker and no VACUUM unless a case asks.
    StashScrubResult scrub(std::function<void(db::AppDatabase &)> compact = [](db::AppDatabase &) {})
    {
        // The compaction step is passed in, so a case can skip it or make it throw, while the
        // conversion is the real one. The failure text is read after run and overwrites that of
        // the previous call.
        ImportStashScrub scrubber(*m_db, std::move(compact), convertStoredXmlStash);
        const StashScrubResult result = scrubber.run();
        m_failure = scrubber.cleanup().failure();
        return result;
    }

    std::unique_ptr<db::AppDatabase> m_db;
    std::optional<QString> m_failure;
};

TEST_F(StashCleanupTest, AnXmlPayloadBecomesItsJsonFormOnce)
{
    const QString xml = legacyFixture("export.xml");
    m_db->setSetting(kPayload, xml);
    EXPECT_TRUE(importCopyIsKept(*m_db));
    // Built with the default steps instead of through scrub, so this case also runs the real
    // compaction.
    ImportStashScrub real(*m_db);
    EXPECT_EQ(real.run(), StashScrubResult::cleaned);
    // Trimmed because a fixture file may end in a newline that the stored text does not have.
    EXPECT_EQ(m_db->getSetting(kPayload), legacyFixture("export.xml.payload.json").trimmed());
    EXPECT_EQ(m_db->getSetting(kMarker), u"done"_s);
    // The JSON payload is still stored, yet it no longer counts as a kept copy once the clean-up
    // is done.
    EXPECT_FALSE(importCopyIsKept(*m_db));
    // Done is never touched again, whatever the payload says.
    m_db->setSetting(kPayload, xml);
    EXPECT_EQ(scrub(), StashScrubResult::nothingToDo);
    EXPECT_EQ(m_db->getSetting(kPayload), xml);
}

TEST_F(StashCleanupTest, EachStartingPointEndsWhereItShould)
{
    // nullopt means the setting is absent, which differs from an empty string, both at the start
    // and in what is expected afterwards.
    struct Case {
        const char *name;
        std::optional<QString> payload;
        std::optional<QString> marker;
        StashScrubResult result;
        std::optional<QString> payloadAfter;
        std::optional<QString> markerAfter;
    };
    // XML that cannot be parsed has no JSON form, so its payload ends as an empty string and still
    // counts as cleaned. A "rewritten" marker skips the rewrite and leaves only the compaction.
    // JSON or no payload sets no marker.
    const std::vector<Case> cases = {
        {"json payload", u"{\"Accounts\":[]}"_s, std::nullopt, StashScrubResult::nothingToDo, u"{\"Accounts\":[]}"_s,
            std::nullopt},
        {"no payload", std::nullopt, std::nullopt, StashScrubResult::nothingToDo, std::nullopt, std::nullopt},
        {"not valid xml", u"<Tillora><unclosed"_s, std::nullopt, StashScrubResult::cleaned, u""_s, u"done"_s},
        {"rewritten", u"{}"_s, u"rewritten"_s, StashScrubResult::compactedOnly, u"{}"_s, u"done"_s},
    };
    for (const Case &c : cases) {
        // The cases share one document, so both settings are cleared lest the previous case decide
        // this one.
        m_db->clearSetting(kPayload);
        m_db->clearSetting(kMarker);
        if (c.payload)
            m_db->setSetting(kPayload, *c.payload);
        if (c.marker)
            m_db->setSetting(kMarker, *c.marker);
        EXPECT_EQ(scrub(), c.result) << c.name;
        EXPECT_EQ(m_db->getSetting(kPayload), c.payloadAfter) << c.name;
        EXPECT_EQ(m_db->getSetting(kMarker), c.markerAfter) << c.name;
    }
    // Leading blanks are skipped before looking for '<'. The marker outranks the text: "rewritten"
    // makes even JSON due, and "done" makes even XML not due.
    EXPECT_TRUE(stashCleanupDue(u" \t<x"_s, std::nullopt));
    EXPECT_FALSE(stashCleanupDue(u"{"_s, std::nullopt));
    EXPECT_TRUE(stashCleanupDue(u"{"_s, u"rewritten"_s));
    EXPECT_FALSE(stashCleanupDue(u"<x"_s, u"done"_s));
}

TEST_F(StashCleanupTest, AFailedCompactionLeavesTheRewriteForTheNextRun)
{
    m_db->setSetting(kPayload, u"<Tillora/>"_s);
    // The rewrite is already stored when compaction throws, so the marker stays at "rewritten" and
    // the next run only compacts. The failure names the step and the exception type, without the
    // message "disk I/O error".
    EXPECT_EQ(scrub([](db::AppDatabase &) { throw db::SqlFailure(10, u"disk I/O error"_s); }),
        StashScrubResult::failed);
    EXPECT_EQ(m_failure, u"compact: SqlFailure"_s);
    EXPECT_EQ(m_db->getSetting(kMarker), u"rewritten"_s);
    EXPECT_FALSE(m_db->getSetting(kPayload)->startsWith(u'<'));
    EXPECT_EQ(scrub(), StashScrubResult::compactedOnly);
    EXPECT_FALSE(m_failure.has_value());
    EXPECT_EQ(m_db->getSetting(kMarker), u"done"_s);

    // A refused rewrite changes nothing and puts secure delete back.
    m_db->clearSetting(kMarker);
    m_db->setSetting(kPayload, u"<Tillora/>"_s);
    // The trigger aborts updates of the payload row alone; the marker could still be written, so
    // its absence below shows that it is not set when the rewrite fails.
    db::detail::execute(*m_db,
        u"CREATE TRIGGER refuse BEFORE UPDATE ON settings WHEN NEW.key = 'legacy_import_payload_v1' "
        u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    EXPECT_EQ(scrub(), StashScrubResult::failed);
    EXPECT_EQ(m_failure, u"rewrite: SqlFailure"_s);
    EXPECT_EQ(m_db->getSetting(kPayload), u"<Tillora/>"_s);
    EXPECT_FALSE(m_db->getSetting(kMarker).has_value());
    db::Statement secure = m_db->connection().prepare("PRAGMA secure_delete");
    ASSERT_TRUE(secure.step());
    EXPECT_EQ(secure.columnInt64(0), 0);
}

TEST_F(StashCleanupTest, AClosedKeyedFileIsCleanedThroughItsOwnConnection)
{
    const QString path = file(u"keyed.tldb"_s);
    const QByteArray key = testKey();
    // A view of the key's 32 bytes, not a copy: key must live as long as bytes is used.
    const auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(key.data()), 32);
    {
        // Written and closed in a block of its own, so the probes below meet a closed file.
        auto keyed = db::AppDatabase::forEncryptedFile(path, key, m_now);
        keyed->open();
        keyed->setSetting(kPayload, legacyFixture("export.xml"));
        keyed->close();
    }
    // A missing file has nothing to clean. A keyed file without its key cannot be read, so the
    // answer is unknown rather than notDue; with the key the same file is due until it has been
    // cleaned.
    EXPECT_EQ(probeImportStash(file(u"missing.tldb"_s)), StashFileProbe::notDue);
    EXPECT_EQ(probeImportStash(path), StashFileProbe::unknown);
    EXPECT_EQ(probeImportStash(path, bytes), StashFileProbe::due);
    EXPECT_EQ(cleanImportStashBeforeBackup(path, bytes), std::nullopt);
    EXPECT_EQ(probeImportStash(path, bytes), StashFileProbe::notDue);

    auto reopened = db::AppDatabase::forEncryptedFile(path, key, m_now);
    reopened->open();
    EXPECT_EQ(reopened->getSetting(kMarker), u"done"_s);
    EXPECT_EQ(reopened->getSetting(kPayload), legacyFixture("export.xml.payload.json").trimmed());
}

// The failure list outlives any one object, so it is emptied first in case an earlier test left
// entries. The second take at the end returns nothing because the first one cleared the list.
TEST_F(StashCleanupTest, FailuresBeforeABackupAreKeptUntilTakenOnce)
{
    (void)takePreMigrationCleanupFailures();
    m_db->setSetting(kPayload, u"<Tillora/>"_s);
    db::detail::execute(*m_db,
        u"CREATE TRIGGER refuse BEFORE UPDATE ON settings WHEN NEW.key = 'legacy_import_payload_v1' "
        u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    const QString path = file(u"doc.tldb"_s);
    // Closed first, since the clean-up opens the file by its path. The trigger is stored in the
    // file and so refuses the rewrite on that connection as well.
    m_db->close();
    cleanBeforePreMigrationBackup(path);
    EXPECT_EQ(takePreMigrationCleanupFailures(), QStringList {u"rewrite: SqlFailure"_s});
    EXPECT_EQ(takePreMigrationCleanupFailures(), QStringList());
}

} // namespace
} // namespace tl
