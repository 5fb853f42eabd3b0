// A document as releases 1.0.0 and 1.0.1 left it (its import kept as the XML
// text, a split line without its minus, a security under the older
// product's source name) opens through the application's real steps: the
// payload is cleaned, the split and the source corrected, each after its
// backup, and the doctor tells of both.

#include "home_steps_fixture.h"

#include "tl_core/time/clock.h"
#include "tl_data_import/legacy_import_service.h"
#include "tl_document/attachment_service.h"
#include "tl_document/doctor_service.h"
#include "tl_document/document_manager.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_store/document_files.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include "tl_net/http_client.h"
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

// A file that fails to open is reported as a test failure here, but the function still returns,
// with an empty string.
QString exportXml()
{
    QFile file(QStringLiteral(TL_LEGACY_FIXTURE_DIR "/export.xml"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

struct LegacyOpenStepsTest : HomeStepsTest {
    // Imports the fixture with today's importer and then winds the result back to its aged form:
    // the raw XML returns as the payload, the reader setting goes, and the split sign and source
    // name are spoiled. It must run before openHome(), which is what sets off the repairs.
    void writeAgedImport()
    {
        auto plain = db::AppDatabase::forFile(db::defaultDocumentPath(), clock);
        const QString xml = exportXml();
        ASSERT_TRUE(ImportService(*plain).run(parseLegacyExport(xml)).success);
        plain->clearSetting(u"legacy_import_reader_v"_s);
        plain->setSetting(u"legacy_import_payload_v1"_s, xml);
        db::Connection &c = plain->connection();
        // Takes the minus from the split line, so -20 becomes 20. The test later expects to read
        // -20 again.
        c.exec("UPDATE transaction_splits SET amount = '20' WHERE amount = '-20'");
        c.exec("UPDATE investments SET quote_provider = 'Yahoo Finance'");
        plain->close();
    }

    QStringList settingsOf(const QStringList &keys)
    {
        return onHome([keys](db::AppDatabase &database) {
            QStringList values;
            for (const QString &key : keys)
                values << database.getSetting(key).value_or(u"-"_s);
            return values;
        });
    }

    int backupsNamed(const QString &reason)
    {
        int found = 0;
        // Walks the whole data folder, so it does not matter in which subfolder a backup was put.
        // The loop header has no step because next() both advances and returns the path.
        for (QDirIterator it(data.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            found += it.next().contains(reason) ? 1 : 0;
        return found;
    }
};

TEST_F(LegacyOpenStepsTest, AnAgedImportIsCleanedAndCorrectedOnceAtOpen)
{
    writeAgedImport();
    openHome();
    const QStringList markers = {u"legacy_import_payload_scrubbed_v1"_s, u"split_sign_correction_v1"_s,
        u"data_source_correction_v1"_s};
    QStringList seen;
    // The repairs may still be running when openHome() returns, so the markers are read again
    // until all three say "done". Each round queues its own read on the document's database and
    // waits for it; an unset marker reads as "-".
    const bool settled = test_support::spinUntil(
        [&] {
            auto read = steps->homeDocument()->run([markers](db::AppDatabase &database) {
                QStringList values;
                for (const QString &key : markers)
                    values << database.getSetting(key).value_or(u"-"_s);
                return values;
            });
            if (!test_support::spinUntil([&] { return read.isReady(); }))
                return false;
            // Kept outside the lambda so that a timeout can print which markers were still not
            // done.
            seen = test_support::resultOf(read);
            return seen == QStringList {u"done"_s, u"done"_s, u"done"_s};
        },
        QDeadlineTimer(std::chrono::seconds(20)));
    ASSERT_TRUE(settled) << seen.join(u' ').toStdString();

    const auto [payloadHead, refund, provider] = onHome([](db::AppDatabase &database) {
        db::Statement split = database.connection().prepare(
            "SELECT amount FROM transaction_splits WHERE comment = 'Refund'");
        split.step();
        db::Statement source = database.connection().prepare("SELECT quote_provider FROM investments");
        source.step();
        return std::tuple {database.getSetting(u"legacy_import_payload_v1"_s).value_or(QString()).left(1),
            split.columnText(0), source.columnText(0)};
    });
    // The payload was stored as XML text, so a leading brace shows that it has been rewritten and
    // not merely marked as done.
    EXPECT_EQ(payloadHead, u"{"_s);
    EXPECT_EQ(refund, u"-20"_s);
    EXPECT_EQ(provider, u"yahoo"_s);
    // Each correction makes a backup under its own name. Exactly one of each shows that both were
    // made and neither correction ran twice.
    EXPECT_EQ(backupsNamed(u"pre-split-correction"_s), 1);
    EXPECT_EQ(backupsNamed(u"pre-source-correction"_s), 1);

    // Built directly on the session the steps have open, so the audit looks at the corrected
    // document itself.
    document::DoctorService doctor(
        steps->documents()->current().session, document::AttachmentService(data.path()), NumberMarks {});
    auto audit = doctor.runAudit();
    ASSERT_TRUE(test_support::spinUntil([&] { return audit.isReady(); }, QDeadlineTimer(std::chrono::seconds(10))));
    QStringList codes;
    for (const document::AuditFinding &finding : test_support::resultOf(audit).findings)
        codes << finding.code;
    // The two corrections must also be visible to the user: the audit lists a finding for each.
    // Other findings may appear beside them, so only presence is checked.
    EXPECT_TRUE(codes.contains(u"split.signs_corrected"_s)) << codes.join(u' ').toStdString();
    EXPECT_TRUE(codes.contains(u"securities.sources_corrected"_s)) << codes.join(u' ').toStdString();
}

} // namespace
} // namespace tl::ui
