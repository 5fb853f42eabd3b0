// The push: batches, sealing, the isolation of refused writes, what is held
// back or cut, and the queue after each batch, against the stand-in.

#include "push_world.h"

#include "tl_sync_engine/syncable_rows.h"

#include <QRandomGenerator>

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::push_test;

namespace {

// Adds helpers for transactions with split lines and for rows whose payload has an exact size, so
// that a test can stand one byte either side of a bucket limit.
class PushTest : public PushWorld {
protected:
    // Returns the row id, which splitOf needs to attach a split. The stamp is the row's updated_at
    // in seconds, the value the queue later holds for the change.
    qint64 transactionOn(qint64 accountRow, const QString &uid, qint64 stamp, qint64 date = 1'700'042'400)
    {
        return insert(
            QStringLiteral("INSERT INTO transactions (account_id, date, type, amount, uid, updated_at) "
                           "VALUES (%1, %2, 2, '-30', '%3', %4)")
                .arg(accountRow)
                .arg(date)
                .arg(uid)
                .arg(stamp));
    }
    void splitOf(qint64 transactionRow, const QString &comment)
    {
        // The split's uid comes from the transaction's row id, for example row 5 gives
        // uidOf(7005). A second split on the same transaction would therefore repeat the uid.
        insert(QStringLiteral(
            "INSERT INTO transaction_splits (transaction_id, amount, comment, uid, updated_at) "
            "VALUES (%1, '-30', '%2', '%3', 1900000000)")
                   .arg(transactionRow)
                   .arg(comment, uidOf(int(transactionRow) + 7000)));
    }
    // The payload the push measures for the queued change of this uid.
    qint64 payloadOf(const QString &recordType, const QString &uid)
    {
        // The change is made up here instead of being read from the queue, so a row can be
        // measured before a scan has queued it.
        return run([recordType, uid](db::AppDatabase &db) {
            SyncableRows rows(db);
            const QJsonObject row = rows.rowForPush({uid, recordType, 0, false});
            return cloud::syncRecordPayloadBytes(recordType, row);
        });
    }
    // Grows or shrinks one text column of the row until its payload is `bytes`.
    void tunePayload(const QString &recordType, const QString &uid, const QString &update, qint64 bytes)
    {
        // Measures the payload with 100 characters, then adds the missing bytes, since each x
        // takes one byte. If 100 characters give 300 bytes and 2044 are wanted, the length becomes
        // 100 + 2044 - 300 = 1844. The target must not lie below the payload with an empty text;
        // the last check catches a miss.
        sql(update.arg(QString(100, QLatin1Char('x'))));
        const qint64 length = 100 + bytes - payloadOf(recordType, uid);
        sql(update.arg(QString(length, QLatin1Char('x'))));
        ASSERT_EQ(payloadOf(recordType, uid), bytes);
    }
};

TEST(PushPlannerTest, TheLastChangeOfEachUidKeepsItsFirstPlaceInBatchesOf200)
{
    const QList<PendingChange> changes {{QStringLiteral("a"), QStringLiteral("Payee"), 1, false},
        {QStringLiteral("b"), QStringLiteral("Payee"), 2, false},
        {QStringLiteral("a"), QStringLiteral("Payee"), 3, true}};
    const QList<QList<PendingChange>> planned = BatchPlanner::planBatches(changes);
    ASSERT_EQ(planned.size(), 1);
    // The second change of a replaces the first but takes its place ahead of b, so the order is a
    // with stamp 3, then b with stamp 2.
    EXPECT_EQ(planned[0], (QList<PendingChange> {changes[2], changes[1]}));

    QList<PendingChange> many;
    for (int i = 0; i < 450; ++i)
        many.append({uidOf(i), QStringLiteral("Payee"), i, false});
    QList<qsizetype> sizes;
    for (const QList<PendingChange> &batch : BatchPlanner::planBatches(many))
        sizes.append(batch.size());
    EXPECT_EQ(sizes, (QList<qsizetype> {200, 200, 50}));
    EXPECT_TRUE(BatchPlanner::planBatches({}).isEmpty());

    // The fixed seed gives the same draws on every run, so the checks close to both ends of the
    // range cannot fail now and then by chance.
    QRandomGenerator random(89);
    // The two start at the opposite ends, so the first draw replaces both and the results come
    // from real delays.
    Duration least = BatchPlanner::maxPushDelay;
    Duration most = BatchPlanner::minPushDelay;
    for (int i = 0; i < 5000; ++i) {
        const Duration delay = BatchPlanner::nextPushDelay(random);
        least = std::min(least, delay);
        most = std::max(most, delay);
    }
    EXPECT_GE(least, Duration(3'000));
    EXPECT_LE(most, Duration(20'000));
    EXPECT_LT(least, Duration(3'100));
    EXPECT_GT(most, Duration(19'900));
}

TEST_F(PushTest, ChangesGoOutInBatchesOf200SealedAndWrittenInStampOrder)
{
    payees(1, 450);
    EXPECT_EQ(await(service->push()), 450);
    EXPECT_EQ(transport->writeSizes, (QList<int> {200, 200, 50}));
    EXPECT_EQ(pendingCount(), 0);
    const QList<cloud::SyncRecordContainer> inCloud = cloudRecords();
    ASSERT_EQ(inCloud.size(), 450);
    for (int i = 0; i < 450; ++i) {
        EXPECT_EQ(inCloud[i].recordUid, uidOf(1 + i));
        // Local stamps count seconds and the record counts milliseconds: i = 3 gives
        // 1900000003000.
        EXPECT_EQ(inCloud[i].updatedAtMillis, (1'900'000'000 + i) * 1000LL);
        EXPECT_EQ(inCloud[i].keyVersion, 1u);
    }
    EXPECT_EQ(rowOf(inCloud[449]).value(QStringLiteral("name")), QStringLiteral("Payee 450"));
    // Nothing left: nothing written.
    EXPECT_EQ(await(service->push()), 0);
    // Still the three writes of the first push: an empty queue must not cause an empty write.
    EXPECT_EQ(transport->writeSizes.size(), 3);
}

TEST_F(PushTest, ARefusedWriteIsIsolatedByHalvingAndTheRestGoesThrough)
{
    payees(1, 8);
    // One refused record fails the whole batch it is in, so the seven others are not written
    // either until isolation splits them off.
    transport->refused = {{uidOf(5), RecordedTransport::kAlways}};
    // Without isolation the refusal ends the push and nothing is written.
    EXPECT_THROW((void)await(service->push()), SyncWriteRefused);
    EXPECT_TRUE(cloudRecords().isEmpty());
    EXPECT_EQ(pendingCount(), 8);

    transport->writeSizes.clear();
    const PushOutcome outcome = await(service->pushIsolatingRefused());
    // The refused half is isolated before the next half is tried: six writes.
    EXPECT_EQ(transport->writeSizes, (QList<int> {8, 4, 4, 2, 1, 1, 2}));
    EXPECT_EQ(outcome.pushed, 7);
    EXPECT_EQ(outcome.held, (QSet<QString> {uidOf(5)}));
    EXPECT_EQ(pendingCount(), 1);
    // Held means left in the queue with its stamp unchanged, so a later push can try it again.
    EXPECT_EQ(pendingStamp(uidOf(5)), 1'900'000'004);
    EXPECT_EQ(cloudRecords().size(), 7);
}

TEST_F(PushTest, IsolationSpendsAtMost32WritesPerDrainAndHoldsWhatItCouldNotTry)
{
    payees(1, 40);
    for (int i = 1; i <= 40; ++i)
        transport->refused.insert(uidOf(i), RecordedTransport::kAlways);
    const PushOutcome outcome = await(service->pushIsolatingRefused());
    // Halving 40 refused records down to single ones would take 79 writes. The first write is not
    // charged to the budget, so the drain stops after 33.
    EXPECT_EQ(transport->writeSizes.size(), 1 + SyncService::isolationBudget);
    EXPECT_EQ(outcome.pushed, 0);
    // Records the budget did not reach count as held as well. Leaving them out would report them
    // as neither pushed nor held.
    EXPECT_EQ(outcome.held.size(), 40);
    EXPECT_EQ(pendingCount(), 40);
}

TEST_F(PushTest, ATransactionThatWouldOverflowTheChildrenBucketGoesWithoutItsChildren)
{
    const QString fits = uidOf(0x7a1);
    const QString over = uidOf(0x7a2);
    // Both transactions are built alike and differ by a single byte of payload, so the size alone
    // decides which one loses its children.
    splitOf(transactionOn(accountId, fits, 1'900'000'000), QStringLiteral("s"));
    splitOf(transactionOn(accountId, over, 1'900'000'001), QStringLiteral("s"));
    const QString update = QStringLiteral("UPDATE transaction_splits SET comment = '%1' WHERE transaction_id "
                                          "= (SELECT id FROM transactions WHERE "
                                          "uid = '%2')");
    // Putting %1 back in place of itself fills in the uid and leaves the marker for tunePayload. A
    // payload of 2044 bytes is the most that goes into the 2048 bucket; 2045 is one too many.
    tunePayload(QStringLiteral("Transaction"), fits, update.arg(QStringLiteral("%1"), fits), 2044);
    tunePayload(QStringLiteral("Transaction"), over, update.arg(QStringLiteral("%1"), over), 2045);

    const PushOutcome outcome = await(service->pushIsolatingRefused());
    // A record sent without its children counts as pushed, and its change leaves the queue like
    // the other one. The outcome's childrenDropped set is what tells of the cut.
    EXPECT_EQ(outcome.pushed, 2);
    EXPECT_EQ(outcome.childrenDropped, (QSet<QString> {over}));
    EXPECT_EQ(pushDiagnostics(outcome),
        (QStringList {QStringLiteral("1 record(s) sent without their split lines and tags (too "
                                     "large for the fixed bucket)")}));
    const cloud::SyncRecordContainer kept = *cloudRecord(fits);
    EXPECT_EQ(kept.bucketLen, 2048);
    EXPECT_TRUE(rowOf(kept).contains(QStringLiteral("$children")));
    EXPECT_FALSE(rowOf(*cloudRecord(over)).contains(QStringLiteral("$children")));
    EXPECT_EQ(pendingCount(), 0);
}

TEST_F(PushTest, ARecordOverTheLargestBucketStaysQueuedAndIsReportedOnEveryPush)
{
    payees(1, 2);
    const QString update = QStringLiteral("UPDATE payees SET name = '%1' WHERE uid = '%2'");
    // The largest bucket has 8192 bytes and takes a payload of up to 8188. A payee has no children
    // to leave out, so at 8189 it cannot be sent in a smaller form.
    tunePayload(QStringLiteral("Payee"), uidOf(1), update.arg(QStringLiteral("%1"), uidOf(1)), 8189);
    tunePayload(QStringLiteral("Payee"), uidOf(2), update.arg(QStringLiteral("%1"), uidOf(2)), 8188);
    for (int round = 0; round < 2; ++round) {
        // Starts empty in each round, so the second round passes only if that push reports the
        // record anew, even though it sends nothing.
        QSet<QString> tooLarge;
        const int pushed
            = await(service->push({.tooLarge = [&](const QSet<QString> &uids) { tooLarge = uids; }}));
        EXPECT_EQ(pushed, round == 0 ? 1 : 0);
        EXPECT_EQ(tooLarge, (QSet<QString> {uidOf(1)}));
        EXPECT_EQ(pendingStamp(uidOf(1)), 1'900'000'000);
    }
    EXPECT_EQ(cloudRecord(uidOf(2))->bucketLen, 8192);
    EXPECT_FALSE(cloudRecord(uidOf(1)));
}

TEST_F(PushTest, ARowEditedAgainWhileItsBatchIsInFlightStaysQueuedAndGoesNext)
{
    payees(1, 1);
    // Edits the row and scans it while the write is under way, so the queue already holds the
    // newer stamp when the push comes to remove what it sent. Removing by uid without comparing
    // the stamp would lose the edit.
    transport->duringWrite = [this]() -> QCoro::Task<void> {
        co_await database->run([](db::AppDatabase &db) {
            db.connection().exec("UPDATE payees SET name = 'Edited', updated_at = 1900000050 WHERE uid = '"
                + uidOf(1).toStdString() + "'");
        });
        (void)co_await service->tracker().scanNow();
    };
    EXPECT_EQ(await(service->push()), 1);
    EXPECT_EQ(pendingStamp(uidOf(1)), 1'900'000'050);
    // The cloud has the row as it was when sealed, stamp 1900000000, and the queue holds
    // 1900000050 for the next push.
    EXPECT_EQ(cloudRecord(uidOf(1))->updatedAtMillis, 1'900'000'000'000);

    EXPECT_EQ(await(service->push()), 1);
    EXPECT_EQ(pendingCount(), 0);
    const cloud::SyncRecordContainer latest = *cloudRecord(uidOf(1));
    EXPECT_EQ(latest.updatedAtMillis, 1'900'000'050'000);
    EXPECT_EQ(rowOf(latest).value(QStringLiteral("name")), QStringLiteral("Edited"));
}

TEST_F(PushTest, ATransactionCarriesItsDayAndAccountUnlessTheAccountUidIsNotOpaque)
{
    // The uid A1 is not of the opaque form that uidOf produces. A transaction on this account
    // would put that uid into the record's accountId field, so it is held instead.
    const qint64 odd
        = insert(QStringLiteral("INSERT INTO accounts (name, uid, updated_at) VALUES ('B', 'A1', 100)"));
    const QString scoped = uidOf(0x5c1);
    const QString refusedTx = uidOf(0x5c2);
    transactionOn(accountId, scoped, 1'900'000'000);
    transactionOn(odd, refusedTx, 1'900'000'001);
    payees(1, 1);

    const PushOutcome outcome = await(service->pushIsolatingRefused());
    EXPECT_EQ(outcome.held, (QSet<QString> {refusedTx}));
    EXPECT_EQ(outcome.accountUidRefusals, 1);
    EXPECT_EQ(pushDiagnostics(outcome),
        (QStringList {
            QStringLiteral("1 row(s) refused for a non-opaque account uid, held aside for retry")}));
    // These are the transaction on the fixture's account and the payee: one refused row does not
    // stop the others.
    EXPECT_EQ(outcome.pushed, 2);
    EXPECT_TRUE(pendingStamp(refusedTx));

    // Reads the stored document directly, because the day and the account uid are fields beside
    // the sealed row and rowOf would not show them.
    const std::optional<QJsonObject> stored = standin->dump(
        RestRecordTransport::documentPath(kUser, kDocument) + QStringLiteral("/records/") + scoped);
    ASSERT_TRUE(stored);
    const QJsonObject fields = stored->value(QStringLiteral("fields")).toObject();
    // The day is the date in whole days since 1970: 1700042400 / 86400 = 19676.4, cut to 19676.
    // The store's JSON gives integers as strings.
    EXPECT_EQ(fields.value(QStringLiteral("date")).toObject().value(QStringLiteral("integerValue")),
        QStringLiteral("19676"));
    EXPECT_EQ(
        fields.value(QStringLiteral("accountId")).toObject().value(QStringLiteral("stringValue")), account);
    // A payee carries neither.
    const QJsonObject payee = standin
                                  ->dump(RestRecordTransport::documentPath(kUser, kDocument)
                                      + QStringLiteral("/records/") + uidOf(1))
                                  ->value(QStringLiteral("fields"))
                                  .toObject();
    EXPECT_FALSE(payee.contains(QStringLiteral("date")));
    EXPECT_FALSE(payee.contains(QStringLiteral("accountId")));
}

TEST_F(PushTest, NaturalKeyRecordsWaitUntilTheUidKeyIsConfirmed)
{
    const QString rate = uidOf(0xe1);
    sql(QStringLiteral(
        "INSERT INTO currencies (id, code, name) VALUES (50, 'CHF', 'Franc'), (51, 'EUR', 'Euro')"));
    sql(QStringLiteral(
        "INSERT INTO exchange_rates (from_currency_id, to_currency_id, date, rate, uid, updated_at) "
        "VALUES (50, 51, 1704103200, '1', '%1', 1900000000)")
            .arg(rate));
    // Puts the change into the queue by hand, so the test does not depend on a scan picking up the
    // exchange rate.
    sql(QStringLiteral(
        "INSERT OR REPLACE INTO pending_changes (record_uid, record_type, updated_at, deleted_at) "
        "VALUES ('%1', 'ExchangeRate', 1900000000, 0)")
            .arg(rate));
    run([](db::AppDatabase &db) { db::DocumentUidKeyStore(db).setConfirmed(false, kDocument); });
    EXPECT_FALSE(await(service->uidKeyConfirmed()));

    const PushOutcome waiting = await(service->pushIsolatingRefused());
    EXPECT_EQ(waiting.pushed, 0);
    // Waiting for the confirmation is not a failure: the record is reported neither as held nor as
    // too large, and it stays queued.
    EXPECT_TRUE(waiting.held.isEmpty() && waiting.tooLarge.isEmpty());
    EXPECT_TRUE(pendingStamp(rate));

    // Confirming the key is enough to release the record. The row is not edited or queued again in
    // between.
    run([](db::AppDatabase &db) { db::DocumentUidKeyStore(db).setConfirmed(true, kDocument); });
    EXPECT_EQ(await(service->push()), 1);
    EXPECT_TRUE(cloudRecord(rate));
}

TEST_F(PushTest, TransactionsWithChildrenAreQueuedOnceForDocumentsFromBeforeChildrenTravelled)
{
    // Rows the scans passed long ago.
    sql(QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES ('sync.cursor.transactions', "
                       "'2000000000')"));
    // Without this mark the document counts as one whose transactions with children have not been
    // queued yet. The cursor above lies past the stamps used here, 1800000000, so an ordinary scan
    // would not find these rows.
    sql(QStringLiteral("DELETE FROM settings WHERE key = 'children.queuedOnce'"));
    // One transaction has a split, one has none, and one has a split but is deleted. Only the
    // first may be queued.
    const QString withSplit = uidOf(0xc1);
    const QString plain = uidOf(0xc2);
    const QString gone = uidOf(0xc3);
    splitOf(transactionOn(accountId, withSplit, 1'800'000'000), QStringLiteral("lunch"));
    transactionOn(accountId, plain, 1'800'000'000);
    const qint64 goneRow = transactionOn(accountId, gone, 1'800'000'000);
    splitOf(goneRow, QStringLiteral("old"));
    sql(QStringLiteral("UPDATE transactions SET deleted_at = 1800000000 WHERE id = %1").arg(goneRow));

    EXPECT_EQ(await(service->push()), 1);
    EXPECT_TRUE(rowOf(*cloudRecord(withSplit)).contains(QStringLiteral("$children")));
    // The push leaves the mark behind, and the push after it finds nothing to send. Without the
    // mark the same transactions would go out again each time.
    EXPECT_EQ(number(QStringLiteral("SELECT value FROM settings WHERE key = 'children.queuedOnce'")), 1);
    EXPECT_EQ(await(service->push()), 0);
}

TEST_F(PushTest, ACommitTheServerFailsWritesNothingAndTheNextPushSendsItAll)
{
    payees(1, 8);
    // Three faults for three attempts: each push sends one commit and does not repeat it by
    // itself. A retry inside the push would use up the faults early and one of the attempts would
    // succeed.
    standin->addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("*:commit"),
        .status = 500,
        .count = 3});
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_THROW((void)await(service->push()), RecordTransportFailure);
        EXPECT_EQ(pendingCount(), 8);
    }
    EXPECT_TRUE(cloudRecords().isEmpty());
    EXPECT_EQ(await(service->push()), 8);
    EXPECT_EQ(cloudRecords().size(), 8);
    EXPECT_EQ(pendingCount(), 0);
}

TEST_F(PushTest, AnUnreachableCloudLeavesTheQueueAsItWas)
{
    payees(1, 3);
    // Nothing was confirmed as written, so no change may leave the queue, whatever the reason the
    // cloud could not be reached.
    standin->down(std::chrono::minutes(5));
    EXPECT_THROW((void)await(service->push()), CloudUnreachable);
    EXPECT_EQ(pendingCount(), 3);
}

TEST_F(PushTest, ACommitAppliedButAnsweredTooLateIsSentAgainUnchanged)
{
    payees(1, 2);
    standin->addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .delayMs = 20'000});
    QCoro::Task<int> pushing = service->push();
    const QString path
        = RestRecordTransport::documentPath(kUser, kDocument) + QStringLiteral("/records/") + uidOf(2);
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return standin->dump(path).has_value(); }, QDeadlineTimer(std::chrono::seconds(30))));
    const cloud::SyncRecordContainer first = *cloudRecord(uidOf(2));
    // Moves the client's fake clock to the timeout, so the client gives up without the test
    // waiting that long. For the client the commit has failed, and both changes must stay queued.
    clientClock.advance(cloud::kCloudStoreTimeout);
    EXPECT_THROW((void)test_support::await(std::move(pushing)), CloudUnreachable);
    EXPECT_EQ(pendingCount(), 2);

    EXPECT_EQ(await(service->push()), 2);
    EXPECT_EQ(pendingCount(), 0);
    const cloud::SyncRecordContainer again = *cloudRecord(uidOf(2));
    // The repeat has the same stamp and the same row and lands on the same uid, so it overwrites
    // the record instead of adding one. That makes sending again after an unknown result harmless.
    EXPECT_EQ(again.updatedAtMillis, first.updatedAtMillis);
    EXPECT_EQ(rowOf(again), rowOf(first));
    EXPECT_EQ(cloudRecords().size(), 2);
}

} // namespace

namespace {

TEST(PushDiagnosticsTest, EachKindOfChangeLeftOutHasItsLine)
{
    EXPECT_TRUE(pushDiagnostics({}).isEmpty());
    // The refusals are a plain number, while the other two are sets of uids whose sizes are
    // printed: 2, 1 and 3. The lines come in this order, whichever field was filled first.
    PushOutcome outcome;
    outcome.accountUidRefusals = 2;
    outcome.tooLarge = {QStringLiteral("a")};
    outcome.childrenDropped = {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    EXPECT_EQ(pushDiagnostics(outcome),
        (QStringList {QStringLiteral("2 row(s) refused for a non-opaque account uid, held aside for retry"),
            QStringLiteral("1 record(s) too large for a sync record, held aside"),
            QStringLiteral(
                "3 record(s) sent without their split lines and tags (too large for the fixed bucket)")}));
}

} // namespace

namespace {

TEST_F(PushTest, ChangesThatIncomingRecordsReplacedLeaveTheQueue)
{
    payees(1, 3);
    (void)await(service->tracker().scanNow());
    // Returns how many changes were removed, so a uid that is not in the queue adds nothing: three
    // uids given, two removed. The scan before it is what queued the payees.
    EXPECT_EQ(await(service->dropPendingChangesReplacedBy({uidOf(1), uidOf(2), QStringLiteral("none")})), 2);
    EXPECT_EQ(await(service->dropPendingChangesReplacedBy({})), 0);
    EXPECT_EQ(pendingCount(), 1);
    EXPECT_TRUE(pendingStamp(uidOf(3)));
}

} // namespace

namespace {

TEST_F(PushTest, AFixedRecordWithNoLocalRowLeavesTheQueueUnsent)
{
    // Without a stored uid key there is no row to build this record from, although the change
    // inserted below asks for it.
    run([](db::AppDatabase &db) { db::DocumentUidKeyStore(db).clear(); });
    sql(QStringLiteral(
        "INSERT OR REPLACE INTO pending_changes (record_uid, record_type, updated_at, deleted_at) "
        "VALUES ('%1', '%2', 1900000000, 0)")
            .arg(DocumentUidKeyRecord::recordUid, DocumentUidKeyRecord::recordType));
    payees(1, 1);
    // Just the payee is counted. The change without a row is removed too, because otherwise it
    // would come up again on each push with nothing to send.
    EXPECT_EQ(await(service->push()), 1);
    EXPECT_EQ(pendingCount(), 0);
    EXPECT_FALSE(cloudRecord(DocumentUidKeyRecord::recordUid));
}

} // namespace
