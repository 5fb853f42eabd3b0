// What the doctor changes at the user's request, over a real document with
// one defect each: the repairs with their backup first, the formula offer
// and its undo, and the correction reports marked seen.
#include "doctor_fixture.h"
#include "tl_document/doctor_service.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/pending_pushes.h"
#include "tl_l10n/app_localizations.h"

#include "tl_sql/connection.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::document;
using test_support::spinUntil;

namespace {

class DoctorRepairTest : public fixtures::DoctorDocumentTest {
protected:
    // The base constructor has already seeded and closed the database, so this can write to it.
    // The inserts in the tests refer to this account as id 1.
    DoctorRepairTest() { exec("INSERT INTO accounts(name) VALUES ('Checking')"); }
    // May be called again after the session was closed and reset: it makes a new session, and the
    // new doctor replaces the one tied to the old session.
    DoctorService &open()
    {
        openSession();
        session->importStashCleanupFinished();
        doctor = std::make_unique<DoctorService>(session, AttachmentService(path()), NumberMarks {},
            DoctorService::Services {.snapshotBeforeRepair = [this]() -> QCoro::Task<std::optional<QString>> {
                                         // Counted before the outcome is decided, so a failed
                                         // backup counts as well. Both members are read through
                                         // this at call time, so a test can switch backupWorks
                                         // after open().
                                         ++backups;
                                         co_return backupWorks ? std::optional<QString>(QStringLiteral("bk"))
                                                               : std::nullopt;
                                     },
                .pendingPushes = &pushes});
        return *doctor;
    }
    AuditReport audit() { return await(doctor->runAudit()); }
    // Runs a new audit at each call, so the codes reflect the document as it is now, in the order
    // the audit reports them.
    QStringList codes()
    {
        QStringList out;
        for (const auto &f : audit().findings)
            out << f.code;
        return out;
    }
    AuditFinding finding(const QString &code)
    {
        for (const auto &f : audit().findings)
            if (f.code == code)
                return f;
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with an
        // empty finding.
        ADD_FAILURE() << "no finding " << code.toStdString();
        return {};
    }
    // Reads the first column of the first row, as text for QString and as a 64-bit integer for
    // other types. The SQL must yield a row, which a count(*) does even over an empty table.
    template<class T> T query(const char *sql)
    {
        return await(session->run([sql](db::AppDatabase &database) {
            db::Statement s = database.connection().prepare(sql);
            s.step();
            // The branch has to be constexpr: the lambda's return type is deduced, and two live
            // returns of different types would not compile.
            if constexpr (std::is_same_v<T, QString>)
                return s.columnText(0);
            else
                return s.columnInt64(0);
        }));
    }

    // The doctor keeps a pointer to this object, so the list can be filled after open(). It is
    // declared before the doctor and is therefore destroyed after it.
    class Pushes final : public PendingPushReader {
    public:
        QList<PendingPush> pendingPushes(db::AppDatabase &) const override { return list; }
        QList<PendingPush> list;
    } pushes;
    std::unique_ptr<DoctorService> doctor;
    int backups = 0;
    bool backupWorks = true;
};

// Builds the finding by hand instead of taking it from an audit, so a test can offer any
// expression to any schedule. The same text serves as the formula shown and as the expression
// stored.
AuditFinding offerFor(std::int64_t scheduleId, const QString &amount, std::optional<QString> transfer = {})
{
    FormulaOffer offer;
    offer.scheduleId = scheduleId;
    offer.formula = amount;
    offer.amountExpression = amount;
    offer.transferAmountExpression = std::move(transfer);
    AuditFinding finding;
    finding.code = QStringLiteral("schedule.formula_offer");
    finding.offer = offer;
    return finding;
}

struct RepairCase {
    const char *defect;
    const char *code;
};

TEST_F(DoctorRepairTest, EachKindOfRepairMendsItsDefectAfterOneBackup)
{
    // The first two defects point at rows that do not exist, transaction 999 and payee 77. They
    // can be inserted because exec() turns foreign keys off on its connection.
    const RepairCase cases[] = {
        // Rows deleted.
        {"INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')", "orphan.splits"},
        // A column cleared.
        {"INSERT INTO transactions(account_id, date, type, amount, payee_id) VALUES (1, 0, 2, '5', 77)",
            "dangling.payee.transactions"},
        // The currency code taken from the name.
        {"INSERT INTO currencies(code, name) VALUES ('us$', 'Dollar (USD)')", "currency.garbled"},
    };
    for (const RepairCase &c : cases) {
        SCOPED_TRACE(c.code);
        // All cases share one database file. Each defect is written while no session is open, and
        // the repair of the case before has already removed its own.
        exec(c.defect);
        open();
        const AuditFinding found = finding(QString::fromLatin1(c.code));
        EXPECT_TRUE(DoctorService::isSafelyRepairable(found));
        // The counter lives as long as the fixture, so the count from the previous case must be
        // cleared before this one is measured.
        backups = 0;
        EXPECT_TRUE(await(doctor->repairOne(found)));
        EXPECT_EQ(backups, 1);
        EXPECT_FALSE(codes().contains(QString::fromLatin1(c.code)));
        // The session has to be closed before the next defect is written. Resetting the pointer
        // also keeps the fixture's destructor from closing it a second time if the loop ends here.
        auto closing = session->close();
        ASSERT_TRUE(spinUntil([&] { return closing.isReady(); }));
        session.reset();
    }
}

TEST_F(DoctorRepairTest, RepairAllMendsTheSafeFindingsAndLeavesTheRest)
{
    exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    // This one row has two defects: the missing payee 77, which can be repaired safely, and the
    // zero amount, which cannot.
    exec("INSERT INTO transactions(account_id, date, type, amount, payee_id) VALUES (1, 0, 2, '0', 77)");
    open();
    const AuditReport report = audit();
    ASSERT_TRUE(codes().contains(QStringLiteral("amount.zero")));
    // The two repairs are the orphaned split and the missing payee. One backup covers both.
    EXPECT_EQ(await(doctor->repairAllSafe(report)), 2);
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(codes(), QStringList {QStringLiteral("amount.zero")});
    // The transaction itself must survive with its amount untouched; only its payee reference was
    // at fault.
    EXPECT_EQ(query<qint64>("SELECT amount FROM transactions"), 0);

    // Nothing safe left: no backup, nothing done.
    backups = 0;
    EXPECT_EQ(await(doctor->repairAllSafe(audit())), 0);
    // A finding that is not safely repairable is refused with false before any backup is asked
    // for, as the count below confirms.
    EXPECT_FALSE(await(doctor->repairOne(finding(QStringLiteral("amount.zero")))));
    EXPECT_EQ(backups, 0);
}

TEST_F(DoctorRepairTest, WithoutItsBackupARepairChangesNothingAndSaysSo)
{
    exec("INSERT INTO transaction_splits(transaction_id, amount) VALUES (999, '1.00')");
    exec("INSERT INTO accounts(name) VALUES ('Cash')");
    exec("INSERT INTO scheduled_transactions(account_id, type, amount, frequency_code, anchor_date, "
         "next_date) "
         "VALUES (1, 2, '0', 4, 0, 0)");
    open();
    // From here each attempt asks for a backup and gets none, which must surface as an exception
    // and not as a plain false.
    backupWorks = false;
    const AuditReport report = audit();
    // The first finding must be one that can be repaired. Any other would return false without
    // reaching the backup, and nothing would be thrown.
    EXPECT_THROW((void)await(doctor->repairOne(report.findings.front())), RepairBackupFailure);
    EXPECT_THROW((void)await(doctor->repairAllSafe(report)), RepairBackupFailure);
    EXPECT_THROW((void)await(doctor->useFormula(offerFor(1, QStringLiteral("1+1")))), RepairBackupFailure);
    // The orphaned split and the schedule without a formula are both still there, so none of the
    // three attempts wrote anything before it failed.
    EXPECT_EQ(query<qint64>("SELECT count(*) FROM transaction_splits"), 1);
    EXPECT_EQ(
        query<qint64>("SELECT count(*) FROM scheduled_transactions WHERE amount_expression IS NULL"), 1);
    // EXPECT_THROW discards the exception, so the call is repeated here to read its message. That
    // something is thrown at all is already checked above.
    try {
        (void)await(doctor->repairOne(report.findings.front()));
    } catch (const RepairBackupFailure &e) {
        EXPECT_EQ(tl::AppLocalizationsEn().render(e.message()),
            QStringLiteral("The backup before the repair could not be made, so nothing was repaired."));
    }
}

TEST_F(DoctorRepairTest, AFormulaOfferIsTakenAndUndoneOnlyWhileItStands)
{
    exec("INSERT INTO accounts(name) VALUES ('Savings')");
    // A transfer from account 1 to account 2 with both amounts zero, so the offer has an
    // expression to set on each side.
    exec("INSERT INTO scheduled_transactions(account_id, type, amount, transfer_account_id, transfer_amount, "
         "frequency_code, anchor_date, next_date) VALUES (1, 3, '0', 2, '0', 4, 0, 0)");
    open();
    const AuditFinding offered = offerFor(1, QStringLiteral("balance(\"Savings\")"), QStringLiteral("2*3"));
    // A finding without an offer is turned away before the backup, so the counter stays at zero.
    EXPECT_FALSE(await(doctor->useFormula(AuditFinding {})).has_value());
    EXPECT_EQ(backups, 0);

    const auto undo = await(doctor->useFormula(offered));
    ASSERT_TRUE(undo.has_value());
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(undo->appliedFormula, QStringLiteral("balance(\"Savings\")"));
    // In SQL, joining with a NULL gives NULL, so this one string also proves that all three
    // columns are set. The stored transfer amount stays 0; only the expressions are filled in.
    EXPECT_EQ(query<QString>("SELECT amount_expression || '|' || transfer_amount_expression || '|' || "
                             "transfer_amount FROM scheduled_transactions"),
        QStringLiteral("balance(\"Savings\")|2*3|0"));
    // Has a formula now: offered again, it is refused after its backup.
    EXPECT_FALSE(await(doctor->useFormula(offered)).has_value());
    EXPECT_EQ(backups, 2);

    // The undo must bring back both missing expressions and leave the transfer amount at '0', the
    // state in which the schedule was inserted.
    EXPECT_TRUE(await(doctor->undoFormula(*undo)));
    EXPECT_EQ(query<qint64>("SELECT count(*) FROM scheduled_transactions WHERE amount_expression IS NULL AND "
                            "transfer_amount_expression IS NULL AND transfer_amount = '0'"),
        1);

    // An edit of the formula since: the undo leaves it.
    const auto again = await(doctor->useFormula(offered));
    ASSERT_TRUE(again.has_value());
    // Written over a separate connection while the session is open, as a change made after the
    // offer was taken. The undo then finds '7' in place of the formula it applied and returns
    // false.
    exec("UPDATE scheduled_transactions SET amount_expression = '7'");
    EXPECT_FALSE(await(doctor->undoFormula(*again)));
    EXPECT_EQ(query<QString>("SELECT amount_expression FROM scheduled_transactions"), QStringLiteral("7"));
}

TEST_F(DoctorRepairTest, MarkedReportsAreNoLongerTold)
{
    // One marker for each of the three correction reports. None has been marked seen, so the audit
    // tells all of them, in the order compared below.
    exec(R"(INSERT INTO settings(key, value) VALUES
        ('split_sign_correction_report_v1', '{"at":"t1","corrected":[4]}'),
        ('data_source_correction_report_v1', '{"at":"t2","corrected":[7]}'),
        ('dates.correction', '{"at":"t3","shownChanged":2}'))");
    open();
    EXPECT_EQ(codes(),
        (QStringList {QStringLiteral("split.signs_corrected"), QStringLiteral("securities.sources_corrected"),
            QStringLiteral("dates.corrected")}));
    // Each call silences one report. Marking changes no data that needs protecting, so no backup
    // is made.
    await(doctor->markSplitSignsSeen());
    await(doctor->markSourcesSeen());
    await(doctor->markDatesSeen());
    EXPECT_EQ(codes(), QStringList());
    EXPECT_EQ(backups, 0);
}

TEST_F(DoctorRepairTest, WaitingRecordsTooLargeToSyncAreTold)
{
    // The date is 2024-03-05 10:00 UTC, far enough from midnight to give the same day in most time
    // zones. The uid 't1' matches a waiting record below, which lets that finding name the
    // account, date and amount.
    exec("INSERT INTO transactions(account_id, date, type, amount, uid, comment) VALUES (1, 1709632800, 2, "
         "'12.5', "
         "'t1', 'x')");
    open();
    // The payee name is the long field and the comment stays short, so the finding has to blame
    // the payee name. With children at 0 the key is left out altogether, not stored as an empty
    // object.
    const auto row = [](qsizetype text, qsizetype children) {
        QJsonObject r {{QStringLiteral("payee_name"), QString(text, QLatin1Char('p'))},
            {QStringLiteral("comment"), QStringLiteral("short")}};
        if (children)
            r.insert(QStringLiteral("$children"),
                QJsonObject {{QStringLiteral("s"), QJsonArray {QString(children, QLatin1Char('c'))}}});
        return r;
    };
    const auto bytes
        = [&](const QString &type, qsizetype text) { return syncRecordPayloadBytes(type, row(text, 0)); };
    // Sized to the limit exactly, then one byte over it.
    const qsizetype fits = 8000 + maxSyncRecordPayloadBytes - bytes(QStringLiteral("Tag"), 8000);
    pushes.list = {
        {QStringLiteral("Tag"), QStringLiteral("g1"), row(fits, 0)},
        {QStringLiteral("TransactionSplit"), QStringLiteral("s1"), row(fits + 1, 0)},
        // Its lines are left out of a large record, so it fits.
        {QStringLiteral("Tag"), QStringLiteral("g2"), row(3000, 9000)},
        {QStringLiteral("Transaction"), QStringLiteral("t1"), row(9000, 10)},
    };
    QStringList texts;
    for (const auto &f : audit().findings)
        if (f.code == QStringLiteral("sync.record_too_large"))
            texts << f.text;
    // Only the second and fourth records are told. No row stands behind the split s1, so it is
    // named by its kind alone, while t1 is described from its transaction, with 12.5 shown as
    // $12.50.
    EXPECT_EQ(texts,
        (QStringList {
            QStringLiteral("Too large to sync: transaction split. Its payee name is too long; shorten it and "
                           "the change will sync."),
            QStringLiteral(
                "Too large to sync: Checking, 2024-03-05, $12.50. Its payee name is too long; shorten it "
                "and the change will sync.")}));
}

} // namespace
