// The pull between two devices of one user over the in-process stand-in:
// staging, the one apply run, the cursor, floor and key hold, and records
// the cloud hands back tampered, moved or replayed.

#include "pull_world.h"

#include "tl_l10n/app_localizations.h"
#include "tl_store/store_access.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_engine/push_triage.h"

using namespace tl;
using namespace tl::sync;
using namespace tl::sync::push_test;

namespace {

TEST_F(PullTest, RecordsPushedByOneDeviceArePulledAppliedAndNotSentBack)
{
    payees(1, 3);
    push();
    const std::optional<qint64> highest = await(rest->fetchHighestServerMicros(kUser, kDocument));
    ASSERT_TRUE(highest);

    const PullCounts first = pull();
    EXPECT_EQ(first.fetched, 3);
    EXPECT_EQ(first.applied, 3);
    EXPECT_TRUE(first.junkRecordUids.isEmpty());
    EXPECT_EQ(payeeName(uidOf(2)), QStringLiteral("Payee 2"));
    EXPECT_EQ(otherNumber(kLastSyncedAtPrefix), highest);
    EXPECT_EQ(otherSetting(kLastSyncedAtRecordUidPrefix), uidOf(3));
    EXPECT_EQ(otherNumber(kLastSyncedAtFloorPrefix), *highest - kOverlapWindowMicros);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM temp.sync_pull_stage")), 0);

    // The pulled rows carry echo marks: a scan does not queue them again.
    EXPECT_EQ(await(puller->tracker().scanNow()), 0);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM pending_changes")), 0);

    // The window behind the cursor is read again; the same rows change nothing.
    const PullCounts again = pull();
    EXPECT_EQ(again.applied, 0);
    EXPECT_EQ(toString(again).left(11), QStringLiteral("PullCounts("));
}

TEST_F(PullTest, ADocumentWithoutAUidKeyMintsOneOnceCaughtUpAndSendsIt)
{
    runOn(*other, [](db::AppDatabase &db) { db::DocumentUidKeyStore(db).clear(); });
    payees(1, 1);
    push();
    ASSERT_EQ(pull().applied, 1);
    const std::optional<db::DocumentUidKeyState> minted
        = runOn(*other, [](db::AppDatabase &db) { return db::DocumentUidKeyStore(db).readState(kDocument); });
    ASSERT_TRUE(minted);
    EXPECT_FALSE(minted->confirmed);
    EXPECT_EQ(minted->key.size(), 32);
    EXPECT_EQ(otherCount(QStringLiteral(
                  "SELECT count(*) FROM pending_changes WHERE record_type = 'DocumentUidKey'")),
        1);
}

TEST_F(PullTest, OfflineEditsOnBothDevicesConvergeToTheLaterWholeSecond)
{
    payees(1, 1);
    push();
    ASSERT_EQ(pull().applied, 1);
    sql(QStringLiteral("UPDATE payees SET name = 'Earlier', updated_at = 1900000010 WHERE uid = '%1'")
            .arg(uidOf(1)));
    runOn(*other, [](db::AppDatabase &db) {
        db.connection().exec(
            QStringLiteral("UPDATE payees SET name = 'Later', updated_at = 1900000020 WHERE uid = '%1'")
                .arg(uidOf(1))
                .toStdString());
    });
    (void)await(service->tracker().scanNow());
    (void)await(puller->tracker().scanNow());
    push();

    // The local edit is newer: it stays, and stays queued for the push.
    EXPECT_EQ(pull().applied, 0);
    EXPECT_EQ(payeeName(uidOf(1)), QStringLiteral("Later"));
    EXPECT_EQ(
        otherCount(
            QStringLiteral("SELECT updated_at FROM pending_changes WHERE record_uid = '%1'").arg(uidOf(1))),
        1'900'000'020);
    (void)await(puller->push());

    const PullCounts back = await(service->pull());
    EXPECT_EQ(back.applied, 1);
    EXPECT_EQ(number(QStringLiteral(
                  "SELECT count(*) FROM payees WHERE name = 'Later' AND updated_at = 1900000020")),
        1);
    EXPECT_EQ(await(service->tracker().scanNow()), 0) << "the pulled row is not sent back";
}

TEST_F(PullTest, TamperedMovedAndReplayedRecordsAreCountedAndNeverApplied)
{
    payees(1, 2);
    push();
    ASSERT_EQ(pull().applied, 2);
    sql(QStringLiteral("UPDATE payees SET name = 'Renamed', updated_at = 1900000100 WHERE uid = '%1'")
            .arg(uidOf(1)));
    (void)await(service->tracker().scanNow());
    push();
    ASSERT_EQ(pull().applied, 1);
    ASSERT_EQ(payeeName(uidOf(1)), QStringLiteral("Renamed"));

    // Replayed: the older version comes back with a new server time.
    ASSERT_TRUE(standin->replay(recordPath(uidOf(1))));
    // Tampered: one byte of the ciphertext changed.
    ASSERT_TRUE(standin->tamper(recordPath(uidOf(2))));
    // Moved: a record of another document of the same user, under the same key.
    const QString elsewhere = QStringLiteral("d0c1111111111111111111111111111d");
    writeRaw(sealed(uidOf(3), QStringLiteral("Stray"), *dek, 1, elsewhere), elsewhere);
    ASSERT_TRUE(standin->move(recordPath(uidOf(3), elsewhere), folderOf(kDocument)));

    const PullCounts counts = pull();
    EXPECT_EQ(counts.applied, 0);
    EXPECT_EQ(counts.junkRecordUids, (QSet<QString> {uidOf(2), uidOf(3)}));
    EXPECT_GE(counts.quarantined, 2);
    EXPECT_EQ(payeeName(uidOf(1)), QStringLiteral("Renamed"));
    EXPECT_EQ(payeeName(uidOf(2)), QStringLiteral("Payee 2"));
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM payees WHERE uid = '%1'").arg(uidOf(3))), 0);
    // The cursor moved past them all the same.
    EXPECT_EQ(otherSetting(kLastSyncedAtRecordUidPrefix), uidOf(3));
}

TEST_F(PullTest, AConnectionDroppedAfterPageTwoOfThreeChangesNothing)
{
    payees(1, 1);
    push();
    ASSERT_EQ(pull().applied, 1);
    const std::optional<QString> cursor = otherSetting(kLastSyncedAtPrefix);
    const std::optional<QString> cursorUid = otherSetting(kLastSyncedAtRecordUidPrefix);
    const std::optional<QString> floor = otherSetting(kLastSyncedAtFloorPrefix);
    ASSERT_TRUE(cursor && floor);

    payees(2, 1001, 1'900'001'000);
    push();
    // The window page, then forward pages of 500, 500 and 1: the third drops.
    pullDroppingFromPage(3);
    EXPECT_EQ(transport->pagesFetched, 4);
    EXPECT_EQ(otherSetting(kLastSyncedAtPrefix), cursor);
    EXPECT_EQ(otherSetting(kLastSyncedAtRecordUidPrefix), cursorUid);
    EXPECT_EQ(otherSetting(kLastSyncedAtFloorPrefix), floor);
    EXPECT_EQ(otherSetting(kKeyHoldSincePrefix), std::nullopt);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM payees")), 1);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM temp.sync_pull_stage")), 0);

    EXPECT_EQ(pull().applied, 1001);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM payees")), 1002);
}

TEST_F(PullTest, ABacklogOverTheStageLimitIsAppliedInRoundsThatEachMoveTheCursorOverWhatTheyApplied)
{
    puller->setPullStageLimit(2);
    payees(1, 1);
    push();
    ASSERT_EQ(pull().applied, 1);
    payees(2, 1001, 1'900'001'000);
    push();
    // The window page and the first forward page fill the stage and are
    // applied; the second forward page is staged, the third drops.
    pullDroppingFromPage(3);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM payees")), 1 + 500);
    EXPECT_EQ(otherSetting(kLastSyncedAtRecordUidPrefix), uidOf(501)) << "the last record applied";
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM temp.sync_pull_stage")), 0);

    const PullCounts remaining = pull();
    EXPECT_EQ(remaining.applied, 501);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM payees")), 1002);
    EXPECT_EQ(otherSetting(kLastSyncedAtRecordUidPrefix), uidOf(1002));
    EXPECT_EQ(otherNumber(kLastSyncedAtPrefix), await(rest->fetchHighestServerMicros(kUser, kDocument)));
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM pending_changes")), 0);
}

TEST_F(PullTest, ChildrenStagedRoundsBeforeTheirParentAreAppliedByTheLastRoundsRetry)
{
    // The account's record comes after 600 transactions of it, and its
    // portfolio's after it: they all park, more of them than one slice of
    // the retry, and only a second pass of it writes the transactions.
    pushTransactionsBeforeTheirAccount(600);
    puller->setPullStageLimit(1);
    const PullCounts counts = pull();
    EXPECT_EQ(counts.applied, 602);
    EXPECT_EQ(counts.parkedLongWaiting + counts.parkedOther + counts.parkedPostingRecords, 0);
    EXPECT_EQ(
        otherCount(QStringLiteral("SELECT count(*) FROM transactions WHERE account_id = (SELECT id FROM "
                                  "accounts WHERE uid = '%1')")
                       .arg(account)),
        600);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM sync_pending_apply")), 0);
}

TEST_F(PullTest, AParkedBacklogIsRetriedBeforeTheFirstRoundInSlicesOfTheirOwn)
{
    // 1,200 transactions, then their account: a pull that drops on the
    // third page parks the first 1,000 for the missing account.
    pushTransactionsBeforeTheirAccount(1200);
    puller->setPullStageLimit(1);
    pullDroppingFromPage(2);
    ASSERT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM sync_pending_apply")), 1000);

    // The account is here before the next pull: its retry writes the
    // backlog, one slice per commit, before any page is applied.
    const auto written = std::make_shared<QList<qint64>>(); // transactions after each commit
    const int listener = runOn(*other, [this, written](db::AppDatabase &db) {
        db.connection().exec(
            QStringLiteral("INSERT INTO accounts (name, uid, updated_at) VALUES ('A', '%1', 100)")
                .arg(account)
                .toStdString());
        return db.connection().addChangeListener([&db, written](const db::TableSet &changed) {
            if (changed.contains(QStringLiteral("transactions")))
                written->append(db::detail::selectInt(db, QStringLiteral("SELECT count(*) FROM transactions"))
                                    .value_or(-1));
        });
    });
    const PullCounts counts = pull();
    const QList<qint64> commits = runOn(*other, [listener, written](db::AppDatabase &db) {
        db.connection().removeChangeListener(listener);
        return *written;
    });
    EXPECT_EQ(counts.applied, 1202);
    ASSERT_GE(commits.size(), 3);
    EXPECT_EQ(commits.mid(0, 2), (QList<qint64> {500, 1000}));
    EXPECT_EQ(commits.last(), 1200);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM sync_pending_apply")), 0);
    EXPECT_EQ(otherCount(QStringLiteral("SELECT count(*) FROM transactions")), 1200);
}

TEST_F(PullTest, RecordsPassedOverForAMissingKeyAreFetchedAgainOnceTheKeyIsHeld)
{
    const std::shared_ptr<const SecretBytes> laterKey = randomKey();
    payees(1, 1);
    push();
    ASSERT_EQ(pull().applied, 1);
    writeRaw(sealed(uidOf(9), QStringLiteral("Later"), *laterKey, 2));
    payees(2, 1, 1'900'000'100);
    push();
    ASSERT_EQ(pull().needsNewerKeyVersion, 1);
    // The hold runs out, the record is passed over, and the window settles
    // past it, so no page brings it again.
    wall.advance(Duration(kKeyHoldMillis));
    (void)pull();
    stopwatchMicros += kOverlapWindowMicros;
    (void)pull();
    ASSERT_EQ(runOn(*other, [](db::AppDatabase &db) { return keyMissingSkipped(db, kDocument); }),
        (QHash<QString, std::uint32_t> {{uidOf(9), 2}}));
    // More named as passed over: one the cloud no longer holds, one that
    // names no document, one under a key that is still missing.
    runOn(*other, [](db::AppDatabase &db) {
        db.setSetting(kKeyMissingSkippedPrefix + kDocument,
            QStringLiteral(R"({"2":["%1","%2","../x"],"3":["%3"]})").arg(uidOf(9), uidOf(0x77), uidOf(0x78)));
    });

    auto withKey = std::make_unique<SyncService>(*other,
        SyncService::Keys {.dek = dek, .dekVersion = 1, .heldDeks = {{1, dek}, {2, laterKey}}}, kDocument,
        *transport, kUser);
    withKey->setPullClocks(wall, [] { return SettleStopwatch([] { return std::int64_t(0); }); });
    transport->uidsFetched.clear();
    const PullCounts counts = await(withKey->pull());
    EXPECT_EQ(QSet<QString>(transport->uidsFetched.begin(), transport->uidsFetched.end()),
        (QSet<QString> {uidOf(9), uidOf(0x77), QStringLiteral("../x")}));
    EXPECT_EQ(counts.applied, 1);
    EXPECT_EQ(payeeName(uidOf(9)), QStringLiteral("Later"));
    EXPECT_EQ(runOn(*other, [](db::AppDatabase &db) { return keyMissingSkipped(db, kDocument); }),
        (QHash<QString, std::uint32_t> {{uidOf(0x78), 3}}));

    // Once fetched, they are not asked for again.
    transport->uidsFetched.clear();
    (void)await(withKey->pull());
    EXPECT_TRUE(transport->uidsFetched.isEmpty());
}

TEST_F(PullTest, TheWindowSettlesAfterThirtySecondsAndAKeyHoldEndsAfterFourteenDays)
{
    payees(1, 1);
    push();
    ASSERT_EQ(pull().applied, 1);
    const qint64 c = otherNumber(kLastSyncedAtPrefix).value();

    // Seen again within 30 s: rescanned, the floor 30 s behind.
    (void)pull();
    EXPECT_EQ(otherNumber(kLastSyncedAtFloorPrefix), c - kOverlapWindowMicros);
    stopwatchMicros += kOverlapWindowMicros;
    (void)pull();
    EXPECT_EQ(otherNumber(kLastSyncedAtFloorPrefix), c);
    transport->pagesFetched = 0;
    (void)pull();
    EXPECT_EQ(transport->pagesFetched, 1) << "a settled window is not read again";

    // A record under a key version this device does not hold yet.
    writeRaw(sealed(uidOf(9), QStringLiteral("Later"), *randomKey(), 2));
    const PullCounts held = pull();
    EXPECT_EQ(held.needsNewerKeyVersion, 1);
    EXPECT_EQ(held.missingKeyVersions, (QSet<std::uint32_t> {2}));
    EXPECT_EQ(otherNumber(kKeyHoldSincePrefix), wall.now().toMSecsSinceEpoch());
    const qint64 heldAt = otherNumber(kLastSyncedAtPrefix).value();
    EXPECT_GT(heldAt, c);

    // In the window now, it keeps the window from settling and the floor at
    // or below its server time.
    stopwatchMicros += kOverlapWindowMicros;
    (void)pull();
    stopwatchMicros += kOverlapWindowMicros;
    (void)pull();
    transport->pagesFetched = 0;
    (void)pull();
    EXPECT_EQ(transport->pagesFetched, 2) << "the window is still read";
    EXPECT_LE(otherNumber(kLastSyncedAtFloorPrefix).value(), heldAt);
    EXPECT_TRUE(otherSetting(kKeyHoldSincePrefix));

    wall.advance(Duration(kKeyHoldMillis - 1));
    (void)pull();
    EXPECT_TRUE(otherSetting(kKeyHoldSincePrefix));
    EXPECT_EQ(otherSetting(kKeyMissingSkippedPrefix), std::nullopt);
    wall.advance(Duration(1));
    const PullCounts expired = pull();
    EXPECT_EQ(expired.needsNewerKeyVersion, 1) << "still counted and skipped";
    EXPECT_EQ(otherSetting(kKeyHoldSincePrefix), std::nullopt);
    EXPECT_EQ(payeeName(uidOf(9)), QString());
    // Passed over for good, but named, so a later key can fetch it again.
    EXPECT_EQ(runOn(*other, [](db::AppDatabase &db) { return keyMissingSkipped(db, kDocument); }),
        (QHash<QString, std::uint32_t> {{uidOf(9), 2}}));
    const std::optional<Message> line
        = runOn(*other, [](db::AppDatabase &db) { return keyMissingLine(db, kDocument); });
    ASSERT_TRUE(line);
    EXPECT_EQ(AppLocalizationsEn().render(*line),
        QStringLiteral("1 change could not be read because a key was missing"));
}

} // namespace
