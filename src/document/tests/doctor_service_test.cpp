// The doctor over a real document: the snapshot's reads, the attachments
// folder and the dates report.
#include "doctor_fixture.h"
#include "tl_document/doctor_finders.h"
#include "tl_document/doctor_service.h"

#include "tl_document/document_database_calls.h"
#include "tl_store/schedule_amounts.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::document;

namespace {

// These tests write rows, settings and files into a seeded document, open a session on it, and
// check what the doctor reads back, either as finding codes, as a dates report or as the raw
// snapshot. Anything written with plain SQL goes in before the session opens; later changes go
// through the session and are awaited, so that the next read sees them. Several tests store a
// report's marker and then its seen setting, to show that a report is told until the stored value
// matches it.
class DoctorServiceTest : public fixtures::DoctorDocumentTest {
protected:
    QStringList codes()
    {
        // A new doctor for each call, so nothing can carry over from an earlier audit; only the
        // session and the files are shared.
        DoctorService doctor(session, AttachmentService(path()), {});
        QStringList out;
        for (const auto &f : await(doctor.runAudit()).findings)
            out << f.code;
        return out;
    }
    DatesReport dates()
    {
        return await(session->run([](db::AppDatabase &database) { return unseenDatesReport(database); }));
    }
};

} // namespace

TEST_F(DoctorServiceTest, ANewDocumentAuditsClean)
{
    // The baseline for the other tests: seeding alone gives no findings, so any code they see
    // comes from what they added.
    openSession();
    EXPECT_EQ(codes(), QStringList());
}

TEST_F(DoctorServiceTest, TheSnapshotSeesRowsFilesAndSettings)
{
    exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    exec("INSERT INTO settings(key, value) VALUES ('doctor.lastDowngrade', 'v50')");
    // The folder .synced sits among the attachments but must not be reported; only stray.png,
    // which no row refers to, counts as a stray file.
    QDir().mkpath(QDir(m_dir.path()).filePath(QStringLiteral("attachments/.synced")));
    QFile stray(QDir(m_dir.path()).filePath(QStringLiteral("attachments/stray.png")));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    openSession();
    EXPECT_EQ(codes(),
        (QStringList {QStringLiteral("orphan.splits"), QStringLiteral("orphan.attachments.strayFile"),
            QStringLiteral("doctor.lastDowngrade")}));
}

TEST_F(DoctorServiceTest, DatesReportCountsUntilSeen)
{
    exec(
        R"(INSERT INTO settings(key, value) VALUES ('dates.correction', '{"at":"t1","shownChanged":0,"nowKept":3}'))");
    openSession();
    // Kept dates of a document that never synced are this computer's own.
    EXPECT_TRUE(dates().isEmpty());
    // Storing a sync cursor makes the document count as one that has synced, and from then on the
    // three kept dates are worth telling.
    auto connect = session->run([](db::AppDatabase &database) {
        database.setSetting(QStringLiteral("sync.cursor"), QStringLiteral("1"));
    });
    await(std::move(connect));
    const DatesReport report = dates();
    EXPECT_EQ(report.nowKept, 3);
    // The key joins the marker's "at" value with the counts, the three kept dates last. Storing it
    // as seen therefore silences this particular report.
    EXPECT_EQ(report.key, QStringLiteral("t1|0|0|3"));
    EXPECT_EQ(codes(), QStringList {QStringLiteral("dates.now_kept")});

    auto seen = session->run([key = report.key](db::AppDatabase &database) {
        database.setSetting(QStringLiteral("dates.reportSeen"), key);
    });
    await(std::move(seen));
    EXPECT_TRUE(dates().isEmpty());
    // Dates counted here afterwards bring the report back, even though the earlier key is still
    // stored as seen.
    auto more = session->run([](db::AppDatabase &database) {
        database.setSetting(QStringLiteral("dates.ingestedNotTold"), QStringLiteral("2"));
    });
    await(std::move(more));
    EXPECT_EQ(dates().notTold, 2);
}

TEST_F(DoctorServiceTest, AnUnreadableMarkerCountsAsNone)
{
    // The text "many" stands where a number belongs. The report must come out empty instead of
    // failing the read.
    exec(R"(INSERT INTO settings(key, value) VALUES ('dates.correction', '{"shownChanged":"many"}'))");
    openSession();
    EXPECT_TRUE(dates().isEmpty());
}

namespace {
// Works out no formula at all, and counts how often the figures were loaded.
class NoFormulas final : public db::ScheduleAmounts {
public:
    // Returns no context, so the doctor must cope with a null one when it goes on to ask for the
    // amount.
    std::unique_ptr<db::ScheduleAmountContext> loadScheduleAmountSource(
        db::AppDatabase &, const db::ScheduledTransaction &) override
    {
        ++loads;
        return nullptr;
    }
    db::ScheduleWorkedOut scheduleAmountOn(
        const db::ScheduledTransaction &, QDate, db::ScheduleAmountContext *) override
    {
        // The same fault whatever the schedule or date, so every formula the doctor tries counts
        // as unworkable.
        return {.fault = AmountExpressionFault::unknownAccount, .faultText = QStringLiteral("Savings")};
    }
    int loads = 0;
};
} // namespace

TEST_F(DoctorServiceTest, FormulasAreJudgedOncePerPortfolioAndHoldsAreRead)
{
    exec("INSERT INTO accounts(name) VALUES ('Checking')");
    // Two schedules in the same account with the same formula: enough to tell one load for both
    // from one load for each.
    exec("INSERT INTO scheduled_transactions(account_id, type, amount, frequency_code, anchor_date, "
         "next_date, "
         "amount_expression, comment, automatic, uid) VALUES (1, 2, '0', 4, 0, 0, 'balance(\"Savings\")', "
         "'A', 1, 'u1'), "
         "(1, 2, '0', 4, 0, 0, 'balance(\"Savings\")', 'B', 0, 'u2')");
    exec(
        R"(INSERT INTO settings(key, value) VALUES ('catch_up.holds_v1', '{"u1": {"t": 2, "f": 4, "e": true}, "u2": {"t": 1e12, "f": 4}}'))");
    openSession();
    NoFormulas amounts;
    // The doctor gets a pointer to amounts, which is declared first and so outlives it.
    DoctorService doctor(session, AttachmentService(path()), {}, {}, &amounts);
    const DocumentSnapshot snapshot = await(doctor.buildSnapshot());
    // One load serves both schedules, yet each gets its own entry among the unworkable formulas.
    EXPECT_EQ(amounts.loads, 1);
    ASSERT_EQ(snapshot.unworkableFormulas.size(), 2);
    EXPECT_EQ(snapshot.unworkableFormulas[0].fault, QStringLiteral("unknownAccount"));
    ASSERT_TRUE(snapshot.scheduleHolds.contains(QStringLiteral("u1")));
    EXPECT_TRUE(snapshot.scheduleHolds.value(QStringLiteral("u1")).ended);
    // A type no int holds is no type.
    EXPECT_EQ(snapshot.scheduleHolds.value(QStringLiteral("u2")).type, std::nullopt);
    // The value 1e12 is beyond a 32-bit int, whose maximum is 2147483647, so the type is dropped.
    // The rest of that hold is kept, and its frequency still reads as 4.
    EXPECT_EQ(snapshot.scheduleHolds.value(QStringLiteral("u2")).frequencyCode, 4);
}

TEST_F(DoctorServiceTest, CorrectionReportsAreToldUntilSeen)
{
    // The ids come in two shapes, objects with an "id" and bare numbers. The values 1e30 and -1e19
    // lie outside the 64-bit range of about 9.2e18 either way and are skipped, leaving 7 and 8.
    // The seen value 't1' does not match the source report's 't2', so that report is still told.
    exec(R"(INSERT INTO settings(key, value) VALUES
        ('split_sign_correction_report_v1', '{"at":"t1","corrected":[{"id":4},{"id":5}]}'),
        ('data_source_correction_report_v1', '{"at":"t2","corrected":[7,1e30],"inTrashIds":[8,-1e19]}'),
        ('data_source_correction_seen_v1', 't1'))");
    openSession();
    DoctorService doctor(session, AttachmentService(path()), {});
    DocumentSnapshot snapshot = await(doctor.buildSnapshot());
    EXPECT_EQ(snapshot.correctedSplitIds, (QSet<std::int64_t> {4, 5}));
    // The corrected ids and those in the trash end up in one set.
    EXPECT_EQ(snapshot.correctedSourceIds, (QSet<std::int64_t> {7, 8}));
    auto seen = session->run([](db::AppDatabase &database) {
        database.setSetting(QStringLiteral("split_sign_correction_seen_v1"), QStringLiteral("t1"));
    });
    await(std::move(seen));
    // The same doctor reads the settings anew. The seen value now equals the split report's "at",
    // so its ids are gone, while the source report remains.
    snapshot = await(doctor.buildSnapshot());
    EXPECT_TRUE(snapshot.correctedSplitIds.isEmpty());
    EXPECT_EQ(codes(), QStringList {QStringLiteral("securities.sources_corrected")});
}
