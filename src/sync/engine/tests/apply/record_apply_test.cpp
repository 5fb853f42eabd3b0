// Pulled records written by last-writer-wins on whole seconds, parked when
// they cannot be written yet, relinked and rekeyed, on keyed documents.

#include "apply_parts.h"
#include "tl_data_services/base_currency.h"
#include "tl_l10n/app_localizations.h"
#include "tl_schema/syncable_tables.h"
#include "tl_store/currency_store.h"
#include "tl_sync_engine/incoming_days.h"
#include "tl_sync_engine/record_apply.h"
#include "tl_sync_engine/syncable_rows.h"
#include "wire_fixture.h"

using namespace tl;
using namespace tl::sync;
using Kind = db::ApplyOutcome::Kind;
using db::NoopReason;

namespace {

const QString kDoc = QStringLiteral("d0c");

// Sets up a keyed document with one applier. Tests take a local row in its wire form or write one
// by hand, apply it, and read the tables by plain SQL, so the checks do not lean on the code they
// test.
class RecordApplyTest : public WireFixture {
protected:
    RecordApplyTest()
    {
        // The members below are built before this body runs, so the applier is handed the document
        // uid itself and does not depend on the setting.
        db.setSetting(QStringLiteral("sync.documentUid"), kDoc);
        // The queue starts empty, so a test can count what an apply adds to it.
        exec(QStringLiteral("DELETE FROM pending_changes"));
    }

    // Every local row counts as pushed already.
    void allPushed(const QString &table)
    {
        // The cursor lies far above the stamps used here, about 1000 to 8000. A cursor of 999 does
        // the opposite: a row stamped 1000 then counts as an edit still to be pushed.
        db.setSetting(db::syncCursorSettingKey(table), QStringLiteral("2000000000"));
    }
    void payee(const QString &uid, const QString &name, std::int64_t updatedAt,
        std::optional<std::int64_t> deletedAt = {})
    {
        exec(QStringLiteral("INSERT INTO payees (name, uid, updated_at, deleted_at) VALUES (?, ?, ?, ?)"),
            {name, uid, updatedAt, deletedAt});
    }
    QJsonObject wireOf(const QString &table, const QString &uid)
    {
        // Both lookups are dereferenced, so the table has to be a synced one and the row has to
        // exist.
        return *rows.readRowForPush(*db::recordTypeOfTable(table), uid);
    }
    db::ApplyOutcome apply(const QString &type, const QString &uid, const QJsonObject &row,
        std::int64_t millis, bool deleted = false)
    {
        // Each call is a transaction of its own, so the row, its children and any parking are kept
        // or undone together. Tests that need several records in one transaction call the applier
        // directly.
        return db.connection().transaction([&] { return applier.apply({type, uid, row, millis, deleted}); });
    }
    std::optional<QString> parked(const QString &uid)
    {
        // In SQL, joining text with NULL gives NULL, so a missing detail is shown as '-' to keep
        // the reason readable. No row at all gives nullopt: the record is not parked.
        return textOf(
            QStringLiteral("SELECT reason || ' ' || COALESCE(detail, '-') FROM sync_pending_apply WHERE "
                           "record_uid = '%1'")
                .arg(uid));
    }
    static QString render(const Message &message) { return AppLocalizationsEn().render(message); }

    SyncableRows rows {db};
    IncomingDays days = IncomingDays::load(db);
    RecordApplier applier {db, days, kDoc};
};

// Incoming milliseconds are cut to seconds and set against a local stamp of 1000: 999'999 becomes
// 999 and loses, 1'000'999 becomes 1000 and ties, 1'001'000 becomes 1001 and wins. Only a tie
// looks at content and at unpushed edits.
TEST_F(RecordApplyTest, TheDecisionTableComparesWholeSeconds)
{
    struct Case {
        const char *name;
        // The second of the local deletion; empty for a live row.
        std::optional<std::int64_t> localDeleted;
        bool unpushed;
        bool tombstone;
        std::int64_t millis;
        QString incomingName;
        Kind kind;
        std::optional<NoopReason> reason;
        bool resend;
        std::optional<std::int64_t> resendStamp;
        // Whether the local state to send again is a deletion. It says nothing of the incoming
        // record, so it stays false where a newer tombstone is applied.
        bool resendDeleted;
        QString nameAfter;
        std::optional<std::int64_t> deletedAfter;
    };
    const QString in = QStringLiteral("Incoming");
    const QString local = QStringLiteral("Local");
    // A lost record asks for a resend, because the cloud then holds something older than this
    // device. A tie kept for an unpushed edit does not: that edit is still waiting to be pushed
    // anyway.
    const Case cases[] = {
        {"an older second loses and resends the local row", {}, false, false, 999'999, in, Kind::noop,
            NoopReason::lwwLost, true, 1000, false, local, {}},
        {"an older second loses to a deleted local row", 1000, false, false, 999'000, in, Kind::noop,
            NoopReason::lwwLost, true, 1000, true, local, 1000},
        {"1 ms newer in the same second ties; an unpushed edit keeps local without resend", {}, true, false,
            1'000'001, in, Kind::noop, NoopReason::tieKeptLocal, false, {}, false, local, {}},
        {"a tie with nothing unpushed takes the incoming row", {}, false, false, 1'000'999, in, Kind::applied,
            {}, false, {}, false, in, {}},
        {"a tie with the same content is identical", {}, false, false, 1'000'000, local, Kind::noop,
            NoopReason::identical, false, {}, false, local, {}},
        {"a newer second wins over an unpushed edit", {}, true, false, 1'001'000, in, Kind::applied, {},
            false, {}, false, in, {}},
        {"an older tombstone loses", {}, false, true, 999'000, in, Kind::noop, NoopReason::lwwLost, true,
            1000, false, local, {}},
        {"a newer tombstone deletes", {}, false, true, 1'002'000, in, Kind::applied, {}, false, {}, false,
            local, 1002},
        {"a tombstone of the same second on a deleted row", 1000, false, true, 1'000'500, in, Kind::noop,
            NoopReason::tombstoneAlreadyApplied, false, {}, false, local, 1000},
        {"a tombstone tie with an unpushed edit keeps local", {}, true, true, 1'000'500, in, Kind::noop,
            NoopReason::tieKeptLocal, false, {}, false, local, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString uid = QStringLiteral("p%1").arg(++n);
        // A deleted row was last edited at 900 and deleted at 1000. An incoming 999 would beat the
        // edit, yet it loses, so the deletion time is what counts.
        payee(uid, local, c.localDeleted ? 900 : 1000, c.localDeleted);
        db.setSetting(db::syncCursorSettingKey(QStringLiteral("payees")),
            c.unpushed ? QStringLiteral("999") : QStringLiteral("2000000000"));
        // The incoming row starts as an exact copy of the local one. Where the name stays the same
        // nothing is changed, which is what makes the identical case identical.
        QJsonObject row = wireOf(QStringLiteral("payees"), uid);
        if (c.incomingName != local) {
            row.insert(QStringLiteral("name"), c.incomingName);
            // Whole-number division gives the same second the applier compares, such as 1'000'999
            // / 1000 = 1000.
            row.insert(QStringLiteral("updated_at"), static_cast<qint64>(c.millis / 1000));
        }
        const db::ApplyOutcome outcome = apply(QStringLiteral("Payee"), uid, row, c.millis, c.tombstone);
        EXPECT_EQ(outcome.kind, c.kind) << toString(outcome).toStdString();
        EXPECT_EQ(outcome.reason, c.reason) << toString(outcome).toStdString();
        EXPECT_EQ(outcome.resend, c.resend);
        EXPECT_EQ(outcome.resendStampSeconds, c.resendStamp);
        EXPECT_EQ(outcome.deleted, c.resendDeleted);
        // A tombstone that wins sets deleted_at to its own second, 1002, and leaves the rest: the
        // name stays Local though the message carried another.
        EXPECT_EQ(textOf(QStringLiteral("SELECT name FROM payees WHERE uid = '%1'").arg(uid)), c.nameAfter);
        EXPECT_EQ(
            intOf(QStringLiteral("SELECT deleted_at FROM payees WHERE uid = '%1'").arg(uid)), c.deletedAfter);
        // Losing or tying is a final answer, so nothing is kept for a retry.
        EXPECT_FALSE(parked(uid));
    }
    // A local row that is the echo of an earlier pull has nothing unpushed.
    payee(QStringLiteral("p-echo"), local, 1000);
    // By the cursor alone this row, stamped 1000, is unpushed, and a tie would keep it as in the
    // third case above.
    db.setSetting(db::syncCursorSettingKey(QStringLiteral("payees")), QStringLiteral("999"));
    // The callback says that this uid at this second came from a pull. The tie at 1'000'200 is
    // then decided as if nothing were unpushed, and the incoming row is taken.
    RecordApplier echoing {db, days, kDoc, [](const QString &uid, std::int64_t stamp) {
                               return uid == QLatin1String("p-echo") && stamp == 1000;
                           }};
    QJsonObject echoRow = wireOf(QStringLiteral("payees"), QStringLiteral("p-echo"));
    echoRow.insert(QStringLiteral("name"), in);
    EXPECT_EQ(
        db.connection()
            .transaction([&] {
                return echoing.apply({QStringLiteral("Payee"), QStringLiteral("p-echo"), echoRow, 1'000'200});
            })
            .kind,
        Kind::applied);

    // A resend without a stamp of its own queues the incoming time taken up to whole seconds.
    EXPECT_EQ(resendStampOf({.kind = Kind::noop, .resend = true}, 1'000'001), 1001);
    // A time already on a whole second stays there, while one millisecond more goes up to 1001.
    // Rounding down would queue a stamp older than the record it answers.
    EXPECT_EQ(resendStampOf({.kind = Kind::noop, .resend = true}, 1'000'000), 1000);
    allPushed(QStringLiteral("payees"));
    // The first case lost, so p1 still holds its local content at 1000. Sending it that same
    // content checks the text form of an outcome with a reason.
    EXPECT_EQ(toString(apply(QStringLiteral("Payee"), QStringLiteral("p1"),
                  wireOf(QStringLiteral("payees"), QStringLiteral("p1")), 1'000'000)),
        QStringLiteral("ApplyOutcome(ApplyKind.noop, NoopReason.identical)"));
}

TEST_F(RecordApplyTest, AReferenceToAGoneParentIsWrittenNullAndRestoredWhenTheParentArrives)
{
    // Nobody here has heard of c-gone, so there is no row to delete. The tombstone is remembered,
    // since a child that names this parent may still come.
    const db::ApplyOutcome gone
        = apply(QStringLiteral("Category"), QStringLiteral("c-gone"), QJsonObject(), 5'000'000, true);
    EXPECT_EQ(gone.reason, NoopReason::tombstoneOfNothing);
    EXPECT_EQ(
        textOf(QStringLiteral("SELECT reason || ' ' || row_json || ' ' || attempts FROM sync_pending_apply "
                              "WHERE record_uid = 'c-gone'")),
        QStringLiteral("tombstoneOfNothing {} 0"));

    const QJsonObject child {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), QStringLiteral("Shop")},
        {QStringLiteral("updated_at"), 6000},
        {QStringLiteral("$refs"),
            QJsonObject {{QStringLiteral("default_category_id"), QStringLiteral("c-gone")}}}};
    // The remembered tombstone tells the applier that the parent is gone and not merely late, so
    // the child is written at once. The next test shows the same child parked when no tombstone is
    // known.
    EXPECT_EQ(
        apply(QStringLiteral("Payee"), QStringLiteral("p-child"), child, 6'000'000).kind, Kind::applied);
    EXPECT_EQ(value(QStringLiteral("SELECT default_category_id FROM payees WHERE uid = 'p-child'"))->isNull(),
        true);
    // The lost link is noted by table, column and parent uid, which is enough to fill in that one
    // column later without the child's record.
    EXPECT_EQ(textOf(QStringLiteral("SELECT child_table || ' ' || fk_column || ' ' || parent_uid FROM "
                                    "sync_pending_relink WHERE child_uid = 'p-child'")),
        QStringLiteral("payees default_category_id c-gone"));

    // Tombstones of nothing are never retried nor counted.
    bumpParkedAttempts(db);
    // The tombstone has no row to write, so a retry could never finish it; its attempts stay at 0
    // in spite of the bump above.
    EXPECT_TRUE(applier.retryParked().applied.isEmpty());
    EXPECT_EQ(
        intOf(QStringLiteral("SELECT attempts FROM sync_pending_apply WHERE record_uid = 'c-gone'")), 0);
    EXPECT_EQ(parkedSummary(db), ParkedSummary {});

    // Second 7000 is newer than the tombstone's 5000, so the parent is brought back.
    const QJsonObject parent {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), QStringLiteral("Food")},
        {QStringLiteral("updated_at"), 7000}};
    EXPECT_EQ(
        apply(QStringLiteral("Category"), QStringLiteral("c-gone"), parent, 7'000'000).kind, Kind::applied);
    // Records name each other by uid, while the tables link by local id; the relink has to turn
    // one into the other.
    EXPECT_EQ(intOf(QStringLiteral("SELECT default_category_id FROM payees WHERE uid = 'p-child'")),
        intOf(QStringLiteral("SELECT id FROM categories WHERE uid = 'c-gone'")));
    // The arrival uses up both notes, the waiting link and the tombstone. Either one left behind
    // would act again on a later pull.
    EXPECT_EQ(count(QStringLiteral("sync_pending_relink")), 0);
    EXPECT_EQ(count(QStringLiteral("sync_pending_apply")), 0);
}

TEST_F(RecordApplyTest, AChildBeforeItsParentParksAndTheRetryAppliesIt)
{
    const QJsonObject child {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), QStringLiteral("Shop")},
        {QStringLiteral("updated_at"), 6000},
        {QStringLiteral("$refs"),
            QJsonObject {{QStringLiteral("default_category_id"), QStringLiteral("c-later")}}}};
    // No tombstone is known for c-later, so it may still arrive. The whole child waits, and the
    // detail names the table and uid it waits for.
    const db::ApplyOutcome early
        = apply(QStringLiteral("Payee"), QStringLiteral("p-child"), child, 6'000'000);
    EXPECT_EQ(early.kind, Kind::parked);
    EXPECT_EQ(early.parkReason, park::missingParent);
    EXPECT_EQ(parked(QStringLiteral("p-child")), QStringLiteral("missingParent categories:c-later"));
    // The helper puts its text after FROM, so a condition can go along with the table name.
    EXPECT_EQ(count(QStringLiteral("payees WHERE uid = 'p-child'")), 0);

    // An older copy leaves the parked one as it is; attempts grow once per pull.
    EXPECT_EQ(apply(QStringLiteral("Payee"), QStringLiteral("p-child"), child, 5'000'000).kind, Kind::parked);
    // Had the copy of 5'000'000 replaced the parked one, the retry would write older content.
    EXPECT_EQ(intOf(QStringLiteral("SELECT stamp_millis FROM sync_pending_apply")), 6'000'000);
    for (int pull = 0; pull < 3; ++pull) {
        // Checked before each bump, with 0, 1 and 2 attempts behind it: none of these counts as
        // long waiting yet. The third bump makes it count, so a parent that is only a few pulls
        // late raises no message.
        EXPECT_EQ(parkedSummary(db).longWaiting, 0);
        bumpParkedAttempts(db);
    }
    EXPECT_EQ(parkedSummary(db), (ParkedSummary {.longWaiting = 1}));
    // However often it was tried, the child cannot apply while its parent is absent, and it is not
    // given up either.
    EXPECT_TRUE(applier.retryParked().applied.isEmpty());

    // A parked copy newer than the one that applies stays parked.
    QJsonObject newer = child;
    newer.insert(QStringLiteral("updated_at"), 8000);
    EXPECT_EQ(apply(QStringLiteral("Payee"), QStringLiteral("p-other"), newer, 8'000'000).kind, Kind::parked);
    QJsonObject older = child;
    // Without the reference this copy needs no parent and can be written at once.
    older.remove(QStringLiteral("$refs"));
    EXPECT_EQ(
        apply(QStringLiteral("Payee"), QStringLiteral("p-other"), older, 7'500'000).kind, Kind::applied);
    // The live row is now at 7500 and the parked copy at 8000. Dropping the parked one here would
    // lose the newest edit.
    EXPECT_EQ(parked(QStringLiteral("p-other")), QStringLiteral("missingParent categories:c-later"));

    const QJsonObject parent {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), QStringLiteral("Food")},
        {QStringLiteral("updated_at"), 7000}};
    EXPECT_EQ(
        apply(QStringLiteral("Category"), QStringLiteral("c-later"), parent, 7'000'000).kind, Kind::applied);
    const RetryResult retried = db.connection().transaction([&] { return applier.retryParked(); });
    // Both waited for the same parent, so one retry frees both. For p-other the parked 8000 beats
    // the 7500 written meanwhile.
    EXPECT_EQ(retried.applied,
        (QList<AppliedRecord> {{QStringLiteral("Payee"), QStringLiteral("p-child"), 6000},
            {QStringLiteral("Payee"), QStringLiteral("p-other"), 8000}}));
    EXPECT_EQ(intOf(QStringLiteral("SELECT default_category_id FROM payees WHERE uid = 'p-child'")),
        intOf(QStringLiteral("SELECT id FROM categories WHERE uid = 'c-later'")));
    EXPECT_EQ(count(QStringLiteral("sync_pending_apply")), 0);
}

TEST_F(RecordApplyTest, AParkedRowIsRetriedAsItArrived)
{
    // Texts past ASCII, quotes and control characters pass through the
    // parked form unchanged; so does a whole number past a double's.
    const QString name = QStringLiteral("Caf\u00e9 \"\u2713\"\t\\ \U0001F600");
    // This is 2^53 + 1. A double can hold only the even neighbours ending in 992 and 994, so a
    // trip through one would change the last digit.
    constexpr qint64 stamp = 9007199254740993;
    const QJsonObject child {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), name},
        {QStringLiteral("updated_at"), stamp},
        {QStringLiteral("$refs"),
            QJsonObject {{QStringLiteral("default_category_id"), QStringLiteral("c-late")}}}};
    EXPECT_EQ(apply(QStringLiteral("Payee"), QStringLiteral("p-late"), child, 6'000'000).kind, Kind::parked);
    const QJsonObject parent {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), QStringLiteral("Food")},
        {QStringLiteral("updated_at"), 7000}};
    EXPECT_EQ(
        apply(QStringLiteral("Category"), QStringLiteral("c-late"), parent, 7'000'000).kind, Kind::applied);
    const RetryResult retried = db.connection().transaction([&] { return applier.retryParked(); });
    // The seconds reported are the row's own updated_at. The message time, 6'000'000 ms, would
    // have given 6000.
    EXPECT_EQ(
        retried.applied, (QList<AppliedRecord> {{QStringLiteral("Payee"), QStringLiteral("p-late"), stamp}}));
    EXPECT_EQ(textOf(QStringLiteral("SELECT name FROM payees WHERE uid = 'p-late'")), name);
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM payees WHERE uid = 'p-late'")), stamp);
}

TEST_F(RecordApplyTest, AConstraintFailureUndoesOnlyThatRecordAndParksIt)
{
    // With this index the second record passes every check made beforehand and fails in SQLite
    // itself, at the write.
    exec(QStringLiteral("CREATE UNIQUE INDEX test_account_name ON accounts(name)"));
    (void)account(QStringLiteral("Taken"));
    const QString portfolio = *uidOf(QStringLiteral("portfolios"), 1);
    // A currency is sent as an object with its code and details, not as a uid, so a device that
    // lacks it can add it while applying the account.
    const auto accountRow = [&](const QString &name, const QString &code) {
        return QJsonObject {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), name},
            {QStringLiteral("updated_at"), 6000},
            {QStringLiteral("$refs"),
                QJsonObject {{QStringLiteral("portfolio_id"), portfolio},
                    {QStringLiteral("currency_id"),
                        QJsonObject {{QStringLiteral("code"), code}, {QStringLiteral("name"), code},
                            {QStringLiteral("symbol"), QString()}, {QStringLiteral("decimals"), 2}}}}}};
    };
    // Both records share one transaction on purpose. The second fails after the first was written,
    // and undoing it must not take the first along.
    std::pair<db::ApplyOutcome, db::ApplyOutcome> outcomes = db.connection().transaction([&] {
        return std::pair {
            applier.apply({QStringLiteral("Account"), QStringLiteral("a-good"),
                accountRow(QStringLiteral("Fine"), QStringLiteral("XAA")), 6'000'000, false}),
            applier.apply({QStringLiteral("Account"), QStringLiteral("a-dup"),
                accountRow(QStringLiteral("Taken"), QStringLiteral("XBB")), 6'000'000, false}),
        };
    });
    EXPECT_EQ(outcomes.first.kind, Kind::applied);
    EXPECT_EQ(outcomes.second.parkReason, park::constraint);
    // The detail carries SQLite's own message, which names the column that clashed.
    EXPECT_EQ(parked(QStringLiteral("a-dup")),
        QStringLiteral("constraint UNIQUE constraint failed: accounts.name"));
    EXPECT_EQ(textOf(QStringLiteral("SELECT c.code FROM accounts a JOIN currencies c ON c.id = a.currency_id "
                                    "WHERE a.uid = 'a-good'")),
        QStringLiteral("XAA"));
    // The currency the failed record added went with it.
    EXPECT_EQ(count(QStringLiteral("currencies WHERE code = 'XBB'")), 0);
    // Together with the check above this shows that the failed record is undone as a whole, with
    // the rows it wrote before the failing one.
    EXPECT_EQ(count(QStringLiteral("accounts WHERE uid = 'a-dup'")), 0);

    // A required reference that is absent for a new row parks as well.
    QJsonObject noPortfolio = accountRow(QStringLiteral("Other"), QStringLiteral("XAA"));
    // This takes away both references, and the detail names the portfolio. Unlike an optional
    // link, a required one cannot be written as null and filled in later.
    noPortfolio.remove(QStringLiteral("$refs"));
    EXPECT_EQ(apply(QStringLiteral("Account"), QStringLiteral("a-none"), noPortfolio, 6'000'000).parkReason,
        park::missingRequiredRef);
    EXPECT_EQ(parked(QStringLiteral("a-none")), QStringLiteral("missingRequiredRef accounts.portfolio_id"));

    // Any other failure of the database fails the whole pull.
    exec(QStringLiteral("CREATE TRIGGER test_refuse BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, "
                        "'refused here'); END"));
    // An abort raised by a trigger is not taken for a clash of this one record. It leaves apply as
    // an exception, which also ends the transaction around it.
    EXPECT_THROW((void)apply(QStringLiteral("Account"), QStringLiteral("a-refused"),
                     accountRow(QStringLiteral("Else"), QStringLiteral("XAA")), 6'000'000),
        db::SqlFailure);
    // Nothing is parked, because the rollback covers the parking table too.
    EXPECT_FALSE(parked(QStringLiteral("a-refused")));
}

TEST_F(RecordApplyTest, ARowLackingAColumnTheLocalRowHoldsIsAppliedAndResent)
{
    allPushed(QStringLiteral("tags"));
    // g1 has a colour of its own. g2 has 4287137928, the number another test below declares as the
    // column's default.
    exec(QStringLiteral("INSERT INTO tags (name, color, uid, updated_at) VALUES ('Red', 123, 'g1', 1000), "
                        "('Plain', 4287137928, 'g2', 1000)"));
    for (const char *uid : {"g1", "g2"}) {
        QJsonObject row = wireOf(QStringLiteral("tags"), QString::fromLatin1(uid));
        // Taking the column out stands for a sender whose table does not have it.
        row.remove(QStringLiteral("color"));
        row.insert(QStringLiteral("name"), QStringLiteral("Renamed"));
        row.insert(QStringLiteral("updated_at"), 2000);
        const db::ApplyOutcome outcome
            = apply(QStringLiteral("Tag"), QString::fromLatin1(uid), row, 2'000'000);
        EXPECT_EQ(outcome.kind, Kind::applied);
        // Only g1 holds something the cloud would lose; g2's colour is what a device without the
        // column would get anyway. The view compares the letters, where == on two char pointers
        // would compare addresses.
        EXPECT_EQ(outcome.resend, QByteArrayView(uid) == "g1") << uid;
        // The local row has no newer time of its own to offer, so the resend is queued at the
        // incoming time, here 2000.
        EXPECT_FALSE(outcome.resendStampSeconds);
    }
    // A column missing from the record is left alone, not set to null or to its default.
    EXPECT_EQ(intOf(QStringLiteral("SELECT color FROM tags WHERE uid = 'g1'")), 123);
    EXPECT_EQ(textOf(QStringLiteral("SELECT name FROM tags WHERE uid = 'g1'")), QStringLiteral("Renamed"));
}

TEST_F(RecordApplyTest, ABadlyShapedRecordParksAndNeverReachesSql)
{
    // The key becomes a column name, so each case can put one odd name into a row that is
    // otherwise good.
    const auto payeeRow = [](const QString &key) {
        return QJsonObject {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), QStringLiteral("Shop")},
            {QStringLiteral("updated_at"), 6000}, {key, QStringLiteral("x")}};
    };
    struct Case {
        const char *name;
        QString type;
        QJsonObject row;
        QString expected;
    };
    QJsonObject older = payeeRow(QStringLiteral("city"));
    older.insert(QStringLiteral("$w"), 1);
    QJsonObject badRef = payeeRow(QStringLiteral("city"));
    // A reference has to be a uid text or, for a currency, an object; a bare number is neither.
    badRef.insert(QStringLiteral("$refs"), QJsonObject {{QStringLiteral("default_category_id"), 5}});
    QJsonObject nested = payeeRow(QStringLiteral("city"));
    nested.insert(QStringLiteral("city"), QJsonObject {{QStringLiteral("a"), 1}});
    // The expected text is the reason and its detail. For a bad column name the detail stays
    // empty, shown as '-', so the name itself is not written into the parking table.
    const Case cases[] = {
        {"a column name that would end the statement", QStringLiteral("Payee"),
            payeeRow(QStringLiteral("name\" = 'x'; DROP TABLE payees; --")), QStringLiteral("malformed -")},
        {"a column name in capitals", QStringLiteral("Payee"), payeeRow(QStringLiteral("City")),
            QStringLiteral("malformed -")},
        {"an older wire format", QStringLiteral("Payee"), older, QStringLiteral("olderFormat w=1")},
        {"a reference of the wrong shape", QStringLiteral("Payee"), badRef,
            QStringLiteral("malformed payees.default_category_id")},
        {"a value that is an object", QStringLiteral("Payee"), nested,
            QStringLiteral("malformed payees.city")},
        {"a type without a table", QStringLiteral("Nonsense"), payeeRow(QStringLiteral("city")),
            QStringLiteral("unknownType Nonsense")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString uid = QStringLiteral("bad%1").arg(++n);
        // None of these throws: one bad record must not stop the rest of a pull.
        EXPECT_EQ(apply(c.type, uid, c.row, 6'000'000).kind, Kind::parked);
        EXPECT_EQ(parked(uid), c.expected);
    }
    // Every row above is named Shop, so one count covers them all. It also needs the table to be
    // there still, after the name that tried to drop it.
    EXPECT_EQ(count(QStringLiteral("payees WHERE name = 'Shop'")), 0);

    // A safe name that is no column of the table is left out.
    EXPECT_EQ(apply(QStringLiteral("Payee"), QStringLiteral("ok"), payeeRow(QStringLiteral("not_a_column")),
                  6'000'000)
                  .kind,
        Kind::applied);
}

TEST_F(RecordApplyTest, ADefaultThatIsAnExpressionIsNeverEvaluated)
{
    // The default is judged by its form alone. Even the harmless abs(1) is marked as no literal,
    // since telling good calls from bad ones would mean knowing every function.
    EXPECT_FALSE(parseColumnDefault(QStringLiteral("(load_extension('x'))"))->literal);
    EXPECT_FALSE(parseColumnDefault(QStringLiteral("(abs(1))"))->literal);
    // Defaults that ask for the current time give no result at all, which is a different answer
    // from a default that is known but not literal.
    EXPECT_FALSE(parseColumnDefault(QStringLiteral("CURRENT_TIMESTAMP")));
    EXPECT_FALSE(parseColumnDefault(QStringLiteral("(strftime('%s','now'))")));
    // Inside SQL quotes a doubled quote stands for one, so the parsed text is shorter than the
    // source.
    EXPECT_EQ(parseColumnDefault(QStringLiteral("'it''s'"))->value, db::Value(QStringLiteral("it's")));
    // Past the range of a signed 32-bit number, hence the LL; it has to stay a whole number and
    // not become a double.
    EXPECT_EQ(parseColumnDefault(QStringLiteral("4287137928"))->value, db::Value(4287137928LL));
    EXPECT_EQ(parseColumnDefault(QStringLiteral("-1.5"))->value, db::Value(-1.5));
    // A default of NULL is a known value that happens to be null, not a default that could not be
    // read.
    EXPECT_TRUE(parseColumnDefault(QStringLiteral("NULL"))->value.isNull());

    // A document whose tags table gives a column such a default.
    exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    // The table is swapped by dropping and renaming. With foreign keys off the drop does not act
    // on the tables that refer to tags, and the older renaming rules keep SQLite from rewriting
    // the rest of the schema.
    exec(QStringLiteral("PRAGMA legacy_alter_table = ON"));
    db.connection().exec(
        "CREATE TABLE tags_new (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color INTEGER NOT "
        "NULL DEFAULT 4287137928, uid TEXT, updated_at INTEGER, deleted_at INTEGER, odd TEXT "
        "DEFAULT (load_extension('x')));"
        "DROP TABLE tags; ALTER TABLE tags_new RENAME TO tags;");
    // odd is given a value here, because an insert that left it out would make SQLite run the
    // default.
    exec(QStringLiteral("INSERT INTO tags (name, uid, updated_at, odd) VALUES ('Red', 'g1', 1000, 'kept')"));
    allPushed(QStringLiteral("tags"));
    // Made after the swap, so nothing an applier may have learnt from the old table plays a part.
    RecordApplier fresh {db, days, kDoc};
    const QJsonObject row {{QStringLiteral("$w"), 2}, {QStringLiteral("name"), QStringLiteral("Blue")},
        {QStringLiteral("updated_at"), 2000}};
    // The record leaves out odd while g1 holds 'kept'. Whether that has to be sent again depends
    // on the default's value, as with the colours above, and that value cannot be had without
    // running the expression. So the record is parked.
    EXPECT_EQ(db.connection()
                  .transaction([&] {
                      return fresh.apply({QStringLiteral("Tag"), QStringLiteral("g1"), row, 2'000'000});
                  })
                  .parkReason,
        park::unsupportedDefault);
    EXPECT_EQ(parked(QStringLiteral("g1")), QStringLiteral("unsupported default tags.odd"));
    // A new row would run it on insert.
    EXPECT_EQ(db.connection()
                  .transaction([&] {
                      return fresh.apply({QStringLiteral("Tag"), QStringLiteral("g9"), row, 2'000'000});
                  })
                  .parkReason,
        park::unsupportedDefault);
    // Neither record wrote anything: g9 was not added, and g1 keeps its name as well as its
    // column.
    EXPECT_EQ(count(QStringLiteral("tags")), 1);
    EXPECT_EQ(textOf(QStringLiteral("SELECT name FROM tags WHERE uid = 'g1'")), QStringLiteral("Red"));
}

TEST_F(RecordApplyTest, ATransactionIsWrittenWithItsChildren)
{
    const std::int64_t accountId = account(QStringLiteral("Main"));
    exec(QStringLiteral("UPDATE accounts SET uid = 'a1' WHERE id = ?"), {accountId});
    const std::int64_t category = addCategory(QStringLiteral("Food"));
    exec(QStringLiteral("UPDATE categories SET uid = 'c1' WHERE id = ?"), {category});
    const std::int64_t tag = addTag(QStringLiteral("Trip"));
    exec(QStringLiteral("UPDATE tags SET uid = 'g1' WHERE id = ?"), {tag});
    const std::int64_t tx = transactionRow(accountId);
    exec(QStringLiteral("UPDATE transactions SET uid = 't1', amount = '-30' WHERE id = ?"), {tx});
    // The wire form is taken while the row exists and the row is deleted right after, so the
    // applies below have to insert it anew.
    QJsonObject row = wireOf(QStringLiteral("transactions"), QStringLiteral("t1"));
    exec(QStringLiteral("DELETE FROM transactions WHERE id = ?"), {tx});
    row.insert(QStringLiteral("updated_at"), 5000);

    QJsonObject missing = row;
    // A line that names category c9, which this document does not have.
    missing.insert(QStringLiteral("$children"),
        QJsonObject {{QStringLiteral("s"),
            QJsonArray {QJsonObject {{QStringLiteral("a"), QStringLiteral("-30")},
                {QStringLiteral("k"), QStringLiteral("c9")}}}}});
    // One line without its category holds back the whole transaction. Written without it, the
    // transaction would show an amount its lines do not explain.
    EXPECT_EQ(
        apply(QStringLiteral("Transaction"), QStringLiteral("t1"), missing, 5'000'000).kind, Kind::parked);
    EXPECT_EQ(parked(QStringLiteral("t1")), QStringLiteral("missingParent categories:c9"));
    EXPECT_EQ(count(QStringLiteral("transactions WHERE uid = 't1'")), 0);

    row.insert(QStringLiteral("$children"),
        QJsonObject {{QStringLiteral("s"),
                         QJsonArray {QJsonObject {{QStringLiteral("a"), QStringLiteral("-30")},
                             {QStringLiteral("k"), QStringLiteral("c1")},
                             {QStringLiteral("c"), QStringLiteral("lunch")}}}},
            {QStringLiteral("t"), QJsonArray {QStringLiteral("g1")}}});
    // Watched screens hear every table the write touched.
    db::TableSet heard;
    const int listener
        = db.connection().addChangeListener([&](const db::TableSet &changed) { heard.unite(changed); });
    EXPECT_EQ(apply(QStringLiteral("Transaction"), QStringLiteral("t1"), row, 5'000'000).kind, Kind::applied);
    // The listener refers to a local variable, so it is taken off as soon as the write is done.
    db.connection().removeChangeListener(listener);
    for (const char *table : {"transactions", "transaction_splits", "transaction_tags"})
        EXPECT_TRUE(heard.contains(QString::fromLatin1(table))) << table;
    // The full record has the same time as the parked copy, 5'000'000, and applying it clears that
    // copy. Only a newer parked copy would have stayed.
    EXPECT_FALSE(parked(QStringLiteral("t1")));
    const std::int64_t id = *intOf(QStringLiteral("SELECT id FROM transactions WHERE uid = 't1'"));
    // The line's a, k and c come back as amount, category and comment, with the uid c1 turned into
    // the local id. The line takes its updated_at, 5000, from the transaction.
    EXPECT_EQ(
        textOf(QStringLiteral("SELECT amount || ' ' || category_id || ' ' || comment || ' ' || updated_at "
                              "FROM transaction_splits WHERE transaction_id = %1")
                   .arg(id)),
        QStringLiteral("-30 %1 lunch 5000").arg(category));
    EXPECT_EQ(
        intOf(QStringLiteral("SELECT tag_id FROM transaction_tags WHERE transaction_id = %1").arg(id)), tag);

    // At a tie, lines that add up beat lines that do not: the local side
    // keeps its lines and sends them again.
    allPushed(QStringLiteral("transactions"));
    QJsonObject tie = wireOf(QStringLiteral("transactions"), QStringLiteral("t1"));
    tie.insert(QStringLiteral("$children"),
        QJsonObject {
            {QStringLiteral("s"), QJsonArray {QJsonObject {{QStringLiteral("a"), QStringLiteral("-20")}}}}});
    // 5'000'400 ms is second 5000, a tie with nothing unpushed, which would normally take the
    // incoming row. But its one line says -20 against an amount of -30, while the local line says
    // -30.
    const db::ApplyOutcome kept = apply(QStringLiteral("Transaction"), QStringLiteral("t1"), tie, 5'000'400);
    EXPECT_EQ(kept.reason, NoopReason::tieKeptLocal);
    // The cloud would otherwise keep the lines that do not add up, and other devices would pull
    // them.
    EXPECT_TRUE(kept.resend);
    EXPECT_EQ(
        count(QStringLiteral("transaction_splits WHERE transaction_id = %1 AND amount = '-30'").arg(id)), 1);

    // Tags alone replace only the tag links.
    QJsonObject tagsOnly = wireOf(QStringLiteral("transactions"), QStringLiteral("t1"));
    tagsOnly.insert(QStringLiteral("updated_at"), 6000);
    // Only t is present, and it is an empty list. Empty means remove them all, while an absent s
    // means leave the lines as they are.
    tagsOnly.insert(QStringLiteral("$children"), QJsonObject {{QStringLiteral("t"), QJsonArray()}});
    EXPECT_EQ(
        apply(QStringLiteral("Transaction"), QStringLiteral("t1"), tagsOnly, 6'000'000).kind, Kind::applied);
    EXPECT_EQ(count(QStringLiteral("transaction_tags WHERE transaction_id = %1").arg(id)), 0);
    // The line written at 5000 is still there, though the transaction itself moved on to 6000.
    EXPECT_EQ(count(QStringLiteral("transaction_splits WHERE transaction_id = %1").arg(id)), 1);
}

TEST_F(RecordApplyTest, AnIncomingNaturalKeyRowTakesOverTheLocalRowOfTheSameKey)
{
    const std::int64_t category = addCategory(QStringLiteral("Food"));
    exec(QStringLiteral("UPDATE categories SET uid = 'c1' WHERE id = ?"), {category});
    // Two rows of March 2024: the newer one takes the incoming uid.
    exec(QStringLiteral(
             "INSERT INTO budget_limit_history (category_id, month, \"limit\", uid, updated_at) VALUES "
             "(?1, 1709287200, '10', 'old-a', 1000), (?1, 1709460000, '20', 'old-b', 1100), "
             "(?1, 1709287200, '30', 'old-c', 1200)"),
        {category});
    // By its stamp old-c would be the newest of the three, but a deleted row is passed over, which
    // leaves old-b at 1100 ahead of old-a at 1000.
    exec(QStringLiteral("UPDATE budget_limit_history SET deleted_at = 1300 WHERE uid = 'old-c'"));
    // 32 hexadecimal digits, the form a uid needs here to take a row over; 'short' below does not
    // have it.
    const QString incoming = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Its month is 1709287200 while old-b holds 1709460000, two days later. They still match,
    // because the calendar month is compared and not the number.
    const QJsonObject row {{QStringLiteral("$w"), 2}, {QStringLiteral("month"), 1709287200},
        {QStringLiteral("limit"), QStringLiteral("50")}, {QStringLiteral("updated_at"), 3000},
        {QStringLiteral("$refs"), QJsonObject {{QStringLiteral("category_id"), QStringLiteral("c1")}}}};
    // At 5 the cursor lies below every row here. That there is one at all is what tells that this
    // table was pushed before, so the cloud may know the old uids.
    db.setSetting(db::syncCursorSettingKey(QStringLiteral("budget_limit_history")), QStringLiteral("5"));
    EXPECT_EQ(apply(QStringLiteral("BudgetLimitHistory"), incoming, row, 3'000'000).kind, Kind::applied);
    EXPECT_EQ(
        textOf(QStringLiteral("SELECT \"limit\" FROM budget_limit_history WHERE uid = '%1'").arg(incoming)),
        QStringLiteral("50"));
    // The row was renamed and not joined by a second one, so the count stays at three. old-a and
    // the deleted old-c are untouched.
    EXPECT_EQ(count(QStringLiteral("budget_limit_history WHERE uid = 'old-b'")), 0);
    EXPECT_EQ(count(QStringLiteral("budget_limit_history")), 3);
    // Pushed before: the old uid goes out as a tombstone.
    EXPECT_EQ(textOf(QStringLiteral("SELECT deleted_at FROM pending_changes WHERE record_uid = 'old-b'")),
        QStringLiteral("1"));

    // A uid that is not a natural-key uid never takes a row over.
    EXPECT_EQ(apply(QStringLiteral("BudgetLimitHistory"), QStringLiteral("short"), row, 3'000'000).kind,
        Kind::applied);
    // Category and month are the same as before, so by its content this row would have matched; it
    // was added beside the others because of its uid alone.
    EXPECT_EQ(count(QStringLiteral("budget_limit_history")), 4);
}

TEST_F(RecordApplyTest, ARateAndAReconciliationOfTheSameNaturalKeyAreTakenOver)
{
    // Fixed ids, so the rate and its typed mark can name both currencies directly.
    exec(QStringLiteral("INSERT INTO currencies (id, code, name, symbol, decimal_places) VALUES "
                        "(50, 'XAA', 'A', 'a', 2), (51, 'XBB', 'B', 'b', 2)"));
    exec(QStringLiteral(
        "INSERT INTO exchange_rates (from_currency_id, to_currency_id, date, rate, uid, updated_at) "
        "VALUES (50, 51, 1709287200, '1.1', 'r-old', 1000)"));
    const QDate day(2024, 3, 1);
    // The mark is kept by currency pair and day, apart from the uid, so it has to be changed
    // explicitly when the row is taken over.
    db::CurrencyStore(db).setRateTyped(50, 51, day, true);
    // The applier finds the currencies by code and uses rows 50 and 51. The empty names are not
    // needed for that.
    const auto code = [](const char *c) {
        return QJsonObject {{QStringLiteral("code"), QString::fromLatin1(c)},
            {QStringLiteral("name"), QString()}, {QStringLiteral("symbol"), QString()},
            {QStringLiteral("decimals"), 2}};
    };
    const QString rateUid = QStringLiteral("fedcba9876543210fedcba9876543210");
    // Same pair and same day as r-old, but another uid. $typed is false, so the mark set above has
    // to go.
    const QJsonObject rate {{QStringLiteral("$w"), 2}, {QStringLiteral("date"), 1709287200},
        {QStringLiteral("rate"), QStringLiteral("1.2")}, {QStringLiteral("updated_at"), 2000},
        {QStringLiteral("$typed"), false},
        {QStringLiteral("$refs"),
            QJsonObject {{QStringLiteral("from_currency_id"), code("XAA")},
                {QStringLiteral("to_currency_id"), code("XBB")}}}};
    EXPECT_EQ(apply(QStringLiteral("ExchangeRate"), rateUid, rate, 2'000'000).kind, Kind::applied);
    // One row now has both the new uid and the new rate.
    EXPECT_EQ(textOf(QStringLiteral("SELECT uid || ' ' || rate FROM exchange_rates")),
        rateUid + QStringLiteral(" 1.2"));
    // A mark that is absent counts as not typed too, hence value_or.
    EXPECT_FALSE(db::CurrencyStore(db).isRateTyped(50, 51, day).value_or(false));
    // Never pushed: the uid changes without a word to the queue.
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 0);

    // Balances are compared as decimals.
    const std::int64_t accountId = account(QStringLiteral("Main"));
    exec(QStringLiteral("UPDATE accounts SET uid = 'a1' WHERE id = ?"), {accountId});
    exec(QStringLiteral(
             "INSERT INTO reconciliations (account_id, date, ending_balance, uid, updated_at) VALUES "
             "(?, 1709287200, '100.0', 'rc-old', 1000)"),
        {accountId});
    // Account and date are the same in each call, so only the balance decides whether two
    // reconciliations match.
    const auto reconciliation = [](const QString &balance) {
        return QJsonObject {{QStringLiteral("$w"), 2}, {QStringLiteral("date"), 1709287200},
            {QStringLiteral("ending_balance"), balance}, {QStringLiteral("updated_at"), 2000},
            {QStringLiteral("$refs"), QJsonObject {{QStringLiteral("account_id"), QStringLiteral("a1")}}}};
    };
    const QString same = QStringLiteral("aaaabbbbccccddddeeeeffff00001111");
    EXPECT_EQ(
        apply(QStringLiteral("Reconciliation"), same, reconciliation(QStringLiteral("100")), 2'000'000).kind,
        Kind::applied);
    // '100.0' and '100' are different texts but the same number. group_concat would list two uids
    // if the old row had stayed beside the new one.
    EXPECT_EQ(textOf(QStringLiteral("SELECT group_concat(uid) FROM reconciliations")), same);
    // 101 is another balance, so this is another reconciliation of the same day: it gets a row of
    // its own in spite of its well-formed uid.
    EXPECT_EQ(apply(QStringLiteral("Reconciliation"), QStringLiteral("11112222333344445555666677778888"),
                  reconciliation(QStringLiteral("101")), 2'000'000)
                  .kind,
        Kind::applied);
    EXPECT_EQ(count(QStringLiteral("reconciliations")), 2);
}

TEST_F(RecordApplyTest, TheStatusTextsCountWhatWaits)
{
    // With nothing waiting there is no text at all, not an empty one.
    EXPECT_FALSE(pullParkedStatusText({}));
    // Each part picks singular or plural by its own number. The parts keep one order, long
    // waiting, other, gone, are joined by semicolons, and a part that counts 0 is left out.
    EXPECT_EQ(render(*pullParkedStatusText({.longWaiting = 1})),
        QStringLiteral("1 change is waiting for a record that hasn't arrived"));
    EXPECT_EQ(render(*pullParkedStatusText({.longWaiting = 2, .other = 1, .gone = 3})),
        QStringLiteral(
            "2 changes are waiting for records that haven't arrived; 1 change can't be applied by this "
            "version yet; 3 changes are on hold: what they belong to was deleted on another device"));
    EXPECT_EQ(render(*pullParkedStatusText({.other = 2, .gone = 1})),
        QStringLiteral(
            "2 changes can't be applied by this version yet; 1 change is on hold: what it belongs to "
            "was deleted on another device"));
    // The numbers are pushed, pulled, written and waiting on a key. What is parked follows as a
    // sentence of its own, with the full stop the status text lacks.
    EXPECT_EQ(render(syncResultLine(3, 10, 8, 2, {.longWaiting = 1})),
        QStringLiteral(
            "Pushed 3, pulled 10, wrote 8, 2 waiting on a newer key. 1 change is waiting for a record "
            "that hasn't arrived."));
    // Neither the key part nor the parked sentence appears when its count is 0.
    EXPECT_EQ(render(syncResultLine(1, 1, 1, 0, {})), QStringLiteral("Pushed 1, pulled 1, wrote 1."));

    exec(QStringLiteral(
        "INSERT INTO sync_pending_apply (record_uid, record_type, stamp_millis, row_json, reason, "
        "attempts, parked_at_secs) VALUES ('a', 'Transaction', 1, '{}', 'constraint', 0, 0), "
        "('b', 'ScheduledTransaction', 1, '{}', 'parentGone', 0, 0), "
        "('c', 'Payee', 1, '{}', 'olderFormat', 0, 0), ('d', 'Transaction', 1, '{}', "
        "'tombstoneOfNothing', 0, 0)"));
    // a and c can't be applied and count as other, b as gone. d is a tombstone of nothing and
    // appears nowhere. None of them has been tried yet, so none is long waiting.
    EXPECT_EQ(parkedSummary(db), (ParkedSummary {.other = 2, .gone = 1}));
    // Two of the rows are of type Transaction, yet the count is 1: the tombstone of nothing stays
    // out here too, and so does the payee.
    EXPECT_EQ(parkedPostingRecordCount(db), 1);
}

} // namespace
