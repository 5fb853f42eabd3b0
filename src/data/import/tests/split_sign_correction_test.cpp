// The split sign correction over documents as releases 1.0.0 and 1.0.1 left
// them: imported with every split line positive and no reader version.

#include "tl_data_import/legacy_import_service.h"
#include "tl_data_import/split_sign_correction_service.h"

#include "store_test_support.h"
#include "tl_store/store_access.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using db::detail::execute;
using db::detail::selectInt;

// A failed open is a non-fatal failure here: the function goes on and returns an empty string, so
// the import in SetUp may then fail as well. The directory macro must expand to a string literal,
// since it is joined to the file name by literal concatenation.
QString exportText()
{
    QFile file(QStringLiteral(TL_LEGACY_FIXTURE_DIR "/export.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// Each test starts from a fresh import whose signs are right; a test that needs the lost minus
// calls ageTheImport() before run(). The tests then read the outcome back from the document's
// settings and tables.
class SplitSigns : public StoreFixture {
protected:
    void SetUp() override
    {
        m_db = openNewFromTemplate(u"old.tldb"_s);
        ASSERT_TRUE(ImportService(*m_db).run(parseLegacyExport(exportText())).success);
        // Without an ORDER BY this relies on the fixture's first split line belonging to the same
        // transaction as the -20 line. A missing row gives -1, an id that matches nothing, so
        // later expectations fail instead of reading an empty optional.
        m_purchase = selectInt(*m_db, u"SELECT transaction_id FROM transaction_splits LIMIT 1"_s).value_or(-1);
        m_refundLine = selectInt(*m_db, u"SELECT id FROM transaction_splits WHERE amount = '-20'"_s).value_or(-1);
    }

    // As the releases that lost the signs stored the import.
    void ageTheImport()
    {
        // The reader version has to go as well as the sign, because a document those releases
        // imported carries none. The kept export stays as it is.
        m_db->clearSetting(u"legacy_import_reader_v"_s);
        execute(*m_db, u"UPDATE transaction_splits SET amount = '20' WHERE id = ?"_s, {m_refundLine});
    }

    // Builds a new correction each time, so only the document carries state from one run to the
    // next. The backup callback counts its calls and reads the refund line at that moment, which
    // lets a test show that the backup came before the write. The count adds up over the runs of a
    // test.
    SplitCorrectionResult run(bool backupMade = true)
    {
        SplitSignCorrection correction(*m_db, [this, backupMade] {
            ++m_backups;
            m_lineAtBackup = text(u"SELECT amount FROM transaction_splits WHERE id = ?"_s, {m_refundLine});
            return backupMade;
        });
        const SplitCorrectionResult result = correction.run();
        m_failure = correction.failure();
        return result;
    }

    std::optional<QString> text(const QString &sql, const QList<db::Value> &args = {})
    {
        db::Statement st = db::detail::prepare(*m_db, sql, args);
        return st.step() ? st.columnOptionalText(0) : std::nullopt;
    }
    QString refundLine() { return text(u"SELECT amount FROM transaction_splits WHERE id = ?"_s, {m_refundLine}).value_or(u"?"_s); }
    std::optional<QString> marker() { return m_db->getSetting(u"split_sign_correction_v1"_s); }
    // A missing or unparsable report gives an empty object, whose lists read as empty and numbers
    // as 0. An expectation of an empty list therefore needs another one beside it to show that a
    // report was written.
    QJsonObject report()
    {
        return QJsonDocument::fromJson(m_db->getSetting(u"split_sign_correction_report_v1"_s).value_or(QString()).toUtf8())
            .object();
    }

    std::unique_ptr<db::AppDatabase> m_db;
    std::int64_t m_purchase = 0;
    std::int64_t m_refundLine = 0;
    int m_backups = 0;
    std::optional<QString> m_lineAtBackup;
    std::optional<QString> m_failure;
};

TEST_F(SplitSigns, AnImportThatKeptTheSignsIsOnlyMarked)
{
    EXPECT_EQ(run(), SplitCorrectionResult::nothingToDo);
    EXPECT_EQ(marker(), u"done"_s);
    EXPECT_EQ(m_backups, 0);
    EXPECT_FALSE(m_db->getSetting(u"split_sign_correction_report_v1"_s).has_value());
}

TEST_F(SplitSigns, ALostMinusComesBackAfterTheBackup)
{
    ageTheImport();
    EXPECT_EQ(run(), SplitCorrectionResult::corrected);
    EXPECT_EQ(m_backups, 1);
    // Still the wrong amount while the backup is made: the backup holds the document as it was
    // before the correction.
    EXPECT_EQ(m_lineAtBackup, u"20"_s);
    EXPECT_EQ(refundLine(), u"-20"_s);
    EXPECT_EQ(marker(), u"done"_s);
    const QJsonObject r = report();
    EXPECT_EQ(r.value(u"v"_s).toInt(), 1);
    EXPECT_TRUE(r.value(u"at"_s).toString().endsWith(u'Z'));
    EXPECT_EQ(r.value(u"corrected"_s).toArray(), QJsonArray {double(m_purchase)});
    EXPECT_EQ(r.value(u"left"_s).toArray(), QJsonArray());
    EXPECT_EQ(r.value(u"leftInTrash"_s).toInt(), 0);
    // Checked on the raw text because QJsonObject sorts its keys, so the parsed report could not
    // show that "v" is written before "at".
    EXPECT_TRUE(m_db->getSetting(u"split_sign_correction_report_v1"_s)->startsWith(u"{\"v\":1,\"at\":"_s));
    // Once done, never again.
    execute(*m_db, u"UPDATE transaction_splits SET amount = '20' WHERE id = ?"_s, {m_refundLine});
    // The line is wrong again, yet the marker alone ends the run.
    EXPECT_EQ(run(), SplitCorrectionResult::nothingToDo);
    EXPECT_EQ(refundLine(), u"20"_s);
}

TEST_F(SplitSigns, WithoutABackupOrWithAnXmlPayloadNothingChanges)
{
    ageTheImport();
    EXPECT_EQ(run(false), SplitCorrectionResult::noBackup);
    EXPECT_EQ(refundLine(), u"20"_s);
    // No marker after a failed backup, so a later run can try again.
    EXPECT_FALSE(marker().has_value());

    // The leading blanks matter: the payload must be recognised as XML even when "<" is not its
    // first character.
    m_db->setSetting(u"legacy_import_payload_v1"_s, u"  <Tillora/>"_s);
    EXPECT_EQ(run(), SplitCorrectionResult::notYet);
    EXPECT_EQ(run(), SplitCorrectionResult::notYet);
    EXPECT_FALSE(marker().has_value());

    m_db->setSetting(u"legacy_import_payload_v1"_s, u"{ not json"_s);
    EXPECT_EQ(run(), SplitCorrectionResult::unreadable);
    EXPECT_FALSE(marker().has_value());
    // The one call is from the run whose backup failed; both payload cases end before a backup is
    // asked for.
    EXPECT_EQ(m_backups, 1);
}

TEST_F(SplitSigns, WhatCannotBeSettledIsListedAndLeft)
{
    ageTheImport();
    // The line's category renamed since the import: the export no longer
    // tells which line it is.
    execute(*m_db, u"UPDATE categories SET name = 'Housing' WHERE name = 'Rent'"_s);
    EXPECT_EQ(run(), SplitCorrectionResult::onlyListed);
    EXPECT_EQ(refundLine(), u"20"_s);
    // Nothing will be written to the lines, so no backup is asked for, though the document is
    // still marked as done.
    EXPECT_EQ(m_backups, 0);
    QJsonArray left = report().value(u"left"_s).toArray();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].toObject().value(u"reason"_s).toString(), u"lineDiffers"_s);
    EXPECT_EQ(marker(), u"done"_s);

    // A purged category reads as "?" and its id; in the trash it is only counted.
    m_db->clearSetting(u"split_sign_correction_v1"_s);
    execute(*m_db, u"UPDATE categories SET name = 'Rent' WHERE name = 'Housing'"_s);
    // With enforcement off, the delete leaves the split line pointing at a category that no longer
    // exists, whatever the schema would otherwise do with it.
    execute(*m_db, u"PRAGMA foreign_keys = OFF"_s);
    execute(*m_db, u"DELETE FROM categories WHERE name = 'Rent'"_s);
    execute(*m_db, u"UPDATE transactions SET deleted_at = 1700000000 WHERE id = ?"_s, {m_purchase});
    EXPECT_EQ(run(), SplitCorrectionResult::onlyListed);
    EXPECT_EQ(report().value(u"left"_s).toArray(), QJsonArray());
    EXPECT_EQ(report().value(u"leftInTrash"_s).toInt(), 1);
}

TEST_F(SplitSigns, AnExportOfAnotherDocumentMatchesNothing)
{
    ageTheImport();
    // The comment alone parts the purchase from its entry in the export. Unlike a listed split,
    // this leaves the document unmarked.
    execute(*m_db, u"UPDATE transactions SET comment = 'edited' WHERE id = ?"_s, {m_purchase});
    EXPECT_EQ(run(), SplitCorrectionResult::noMatch);
    EXPECT_FALSE(marker().has_value());
}

// The classification alone, on the cases a document is awkward to build for.
TEST(ClassifySplit, DecidesByTheFirstRuleThatApplies)
{
    // A line names either a category or a transfer account, never both; giving the transfer drops
    // the category.
    const auto line = [](std::int64_t id, const char *amount, std::optional<QString> transfer = std::nullopt) {
        return StoredSplitLine {.id = id,
            .amount = Decimal::parse(std::string_view(amount)),
            .categoryName = transfer ? std::nullopt : std::optional<QString>(u"Food"_s),
            .transferAccountName = transfer};
    };
    const auto kept = [](const char *a, const char *b, std::optional<QString> transfer = std::nullopt) {
        return KeptSplit {{{.amount = Decimal::parse(std::string_view(a)), .categoryName = u"Food"_s},
            {.amount = Decimal::parse(std::string_view(b)),
                .categoryName = transfer ? std::nullopt : std::optional<QString>(u"Food"_s),
                .transferAccountName = transfer}}};
    };
    // As stored, 120 + 20 = 140 misses the amount of 100; with the minus back, 120 - 20 = 100.
    StoredSplit lost {.id = 7, .date = QDate(2024, 1, 6), .type = 2, .amount = Decimal(100),
        .lines = {line(1, "120"), line(2, "20")}};

    const SplitVerdict fixed = classifySplit(lost, {kept("120", "-20")});
    EXPECT_EQ(fixed.outcome, SplitOutcome::corrected);
    ASSERT_EQ(fixed.fixes.size(), 1);
    EXPECT_EQ(fixed.fixes[0].splitId, 2);
    EXPECT_EQ(fixed.fixes[0].correctedAmount, Decimal(-20));

    // Both kept splits have the magnitudes 120 and 20 but opposite signs, so neither can be chosen
    // over the other.
    EXPECT_EQ(classifySplit(lost, {kept("120", "-20"), kept("-120", "20")}).reason, SplitLeftReason::ambiguous);
    EXPECT_EQ(classifySplit(lost, {}).reason, SplitLeftReason::notInTheExport);
    // The same empty list as above; the flag alone turns the reason from an entry not found into
    // no export to look in.
    EXPECT_EQ(classifySplit(lost, {}, true).reason, SplitLeftReason::noKeptExport);
    EXPECT_EQ(classifySplit(lost, {KeptSplit {{{.amount = Decimal(100), .categoryName = u"Food"_s}}}}).reason,
        SplitLeftReason::lineCountDiffers);
    EXPECT_EQ(classifySplit(lost, {kept("120", "-30")}).reason, SplitLeftReason::lineDiffers);

    StoredSplit transfer = lost;
    transfer.lines[1] = line(2, "20", u"Savings"_s);
    // The lines match and the sign could be settled, but a changed transfer line would also change
    // the balance of Savings, so it is left.
    EXPECT_EQ(classifySplit(transfer, {kept("120", "-20", u"Savings"_s)}).reason,
        SplitLeftReason::movesAnotherAccount);

    StoredSplit adds = lost;
    adds.lines[1].amount = Decimal(-20);
    // 120 - 20 = 100 already adds up, so the split is right without a kept entry; the unbalanced
    // one above needed one.
    const SplitVerdict right = classifySplit(adds, {});
    EXPECT_EQ(right.outcome, SplitOutcome::alreadyRight);
    EXPECT_FALSE(right.didNotAddUp);

    // Equal splits must give equal keys, so the amount loses its trailing zero (12.50 becomes
    // 12.5) and month and day are not padded.
    EXPECT_EQ(splitHeaderKey(Decimal::parse("12.50"), u"Lunch"_s, QDate(2021, 3, 7), u"101"_s, 2),
        u"2021-3-7|2|12.5|Lunch|101"_s);
}

} // namespace
} // namespace tl
