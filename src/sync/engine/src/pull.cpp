/*
 * Brings a document up to date with its cloud copy. A pull fetches sealed records in pages, first
 * those passed over for a key that has since arrived, then the window behind the cursor, then
 * everything after it, and stages them as ciphertext in a TEMP table. Apply rounds on the
 * document's thread open and apply what is staged, moving cursor, floor and key hold in the same
 * transaction. Parked records are retried before the first round and after the last. The wrappers
 * at the end check the manifest floor before a pull may start.
 */
#include "tl_sync_engine/pull.h"
#include "pending_drop.h"

#include "tl_core/async/async.h"
#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/base_currency.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_schema/syncable_tables.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_store/store_access.h"
#include "tl_sync_engine/incoming_days.h"
#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_engine/record_apply.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_engine/syncable_rows.h"
#include "tl_sync_ring/key_stores.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <utility>

namespace tl::sync {

namespace {

// Compared with the start of a quarantine reason to decide whether the uid goes into
// junkRecordUids, so it has to match the text that opening a record produces.
const QString kAeadFailed = QStringLiteral("AEAD verification failed");

// A missing or unreadable number counts as 0, which as a cursor means a first pull from the
// beginning.
std::int64_t pullNumberSetting(db::AppDatabase &db, const QString &key)
{
    const std::optional<QString> text = db.getSetting(key);
    bool ok = false;
    const std::int64_t value = text ? text->toLongLong(&ok) : 0;
    return ok ? value : 0;
}

// micros and uid together name the last forward record taken, so paging can go on between records
// that share a server time. floor is the lower edge of the window read again behind the cursor.
// With micros at 0 there is no window, and the pull counts as a first one.
struct PullCursor {
    std::int64_t micros = 0;
    QString uid;
    std::int64_t floor = 0;
};

PullCursor readCursor(db::AppDatabase &db, const QString &documentUid)
{
    return {pullNumberSetting(db, kLastSyncedAtPrefix + documentUid),
        db.getSetting(kLastSyncedAtRecordUidPrefix + documentUid).value_or(QString()),
        pullNumberSetting(db, kLastSyncedAtFloorPrefix + documentUid)};
}

// Sealed containers as fetched, ciphertext only, on the document's own
// connection; a TEMP table, so it goes with the connection and the
// document's schema never holds it.
void clearStage(db::AppDatabase &db)
{
    // Creating if absent and then emptying lets the same call serve as the start of a pull and as
    // the clean-up after a round or a failure. seq is assigned by SQLite in insertion order, which
    // is the order in which applyRound reads.
    db.connection().exec("CREATE TEMP TABLE IF NOT EXISTS sync_pull_stage (seq INTEGER PRIMARY KEY, "
                         "source INTEGER NOT NULL, v INTEGER NOT NULL, record_uid TEXT NOT NULL, "
                         "key_version INTEGER NOT NULL, updated_at_millis INTEGER NOT NULL, "
                         "deleted INTEGER NOT NULL, bucket_len INTEGER NOT NULL, nonce BLOB NOT NULL, "
                         "ct BLOB NOT NULL, server_micros INTEGER)");
    db.connection().exec("DELETE FROM temp.sync_pull_stage");
}

// Where a staged record came from: the window behind the cursor holds
// records at or before it, the forward pages those after it, and records
// passed over for a missing key are fetched again by uid once it is here.
enum class StageSource : int { forward = 0, window = 1, refetched = 2 };

void stagePage(db::AppDatabase &db, const QList<cloud::SyncRecordContainer> &records, StageSource source)
{
    // One transaction per page, so a page is staged whole or not at all. The server time may be
    // absent and is then stored as NULL.
    db.connection().transaction([&] {
        db::Statement add = db.connection().prepare(
            "INSERT INTO temp.sync_pull_stage (source, v, record_uid, key_version, updated_at_millis, "
            "deleted, bucket_len, nonce, ct, server_micros) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10)");
        for (const cloud::SyncRecordContainer &c : records) {
            add.bindInt64(1, int(source))
                .bindInt64(2, c.v)
                .bindText(3, c.recordUid)
                .bindInt64(4, c.keyVersion)
                .bindInt64(5, c.updatedAtMillis)
                .bindInt64(6, c.deletedAt ? 1 : 0)
                .bindInt64(7, c.bucketLen)
                .bindBlob(8, c.nonce)
                .bindBlob(9, c.ct)
                .bind(10, c.serverUpdatedAtMicros);
            add.execute();
        }
    });
}

// What the network half of a pull found, for the apply run.
struct PullFetched {
    // Lives through the whole pull and is handed to each round as a copy. unreadableHits is the
    // exception among running values: it is set back to 0 after a round, since applyRound adds it
    // to the counts each time.
    PullCursor cursor;
    std::optional<std::int64_t> highest; // on a first pull
    bool windowScanned = false;
    // Set when the window ended with an empty or a short page. A page without a position ends the
    // loop without setting it, and then neither the window can settle nor the key hold be cleared.
    bool windowComplete = false;
    bool windowSettled = false; // skipped: settled before
    bool settleElapsed = false;
    // The position the stored cursor moves to at the end of a round; empty until a forward page
    // with a position has been staged.
    std::optional<RecordPosition> forwardLast;
    bool caughtUp = false; // the forward pages ended, not a page without server times
    std::int64_t unreadableHits = 0;
};

// Taken once per pull and copied into the runs on the document's thread, which therefore never
// read the SyncService's own members. nowMillis stays the same through all rounds, so they judge
// the key hold alike.
struct PullInputs {
    QString documentUid;
    QString userUid;
    cloud::HeldSyncKeys heldDeks;
    std::uint32_t highestHeld = 0;
    std::int64_t nowMillis = 0;
    std::shared_ptr<PendingChangeScanner> scanner;
    PullPreparation prepare;
};

// What one pull carries from one apply round to the next.
struct PullCarry {
    // Moved into a round and returned from it, so between the two the caller's copy must not be
    // used.
    PullCounts counts;
    // Seen keys of the records staged from the window or by uid: a forward
    // page may bring the same version again. Forward records cannot repeat
    // one another's place, so their keys are not kept past their round.
    QSet<std::pair<QString, std::int64_t>> nonForwardSeen;
    // The lowest server time in the window of a record still waiting for a newer key. The floor
    // may not pass it, or the record would not be fetched again once the key arrives.
    std::optional<std::int64_t> earliestHeldInWindow;
    // Set for a waiting record from outside the window. It keeps the hold running, but does not
    // lower the floor.
    bool heldBeyondCursor = false;
    // The cursor whose window this pull found settled. pull compares it with the tracked cursor
    // before it lets later pulls skip the window.
    std::optional<std::int64_t> settledCursor;
    bool attemptsBumped = false;
    bool prepared = false;
};

// What one apply round is to do beyond applying what is staged.
struct RoundPlan {
    bool windowEnds = false; // the window's last records are staged: the floor is due
    bool last = false; // the pull ends with this round
    QStringList refetched; // uids fetched again by uid in this round
};

struct PulledMark {
    QString uid;
    QString table;
    std::int64_t stamp = 0;
};

// Limits how many opened records are in memory at once, whatever the size of the stage.
constexpr int kPullOpenBatch = kRecordPageSize;

// Turns uid to version into version to uids before writing: a and b waiting for 3 and c for 4
// become {"3":["a","b"],"4":["c"]}. Sorting makes the lists independent of hash order, and an
// empty hash removes the setting instead of storing an empty object. keyMissingSkipped reads the
// form back.
void saveKeyMissingSkipped(
    db::AppDatabase &db, const QString &documentUid, const QHash<QString, std::uint32_t> &skipped)
{
    const QString key = kKeyMissingSkippedPrefix + documentUid;
    if (skipped.isEmpty()) {
        db.clearSetting(key);
        return;
    }
    QHash<std::uint32_t, QStringList> byVersion;
    for (auto it = skipped.cbegin(); it != skipped.cend(); ++it)
        byVersion[it.value()].append(it.key());
    QJsonObject object;
    for (auto it = byVersion.begin(); it != byVersion.end(); ++it) {
        it->sort();
        object.insert(QString::number(it.key()), QJsonArray::fromStringList(*it));
    }
    db.setSetting(key, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// The natural-key uid key after a pull: a document that has none and whose
// cloud copy holds none mints one once caught up, and sends it until the
// cloud hands the same key back; a confirmed key rewrites uids when due.
void advanceUidKey(db::AppDatabase &db, const QString &documentUid, bool caughtUp, std::int64_t nowSeconds)
{
    db::DocumentUidKeyStore keys(db);
    std::optional<db::DocumentUidKeyState> state = keys.readState(documentUid);
    if (!state) {
        // Minting has to wait until the pull is caught up and no key record was seen; before that
        // the cloud may still hold a key, and a second one would compete with it.
        if (!caughtUp || keys.seen(documentUid))
            return;
        keys.save(false, documentUid, mintDocumentUidKey());
        state = keys.readState(documentUid);
        if (!state)
            return;
    }
    // A confirmed key is no longer queued; the one thing left to do is the rewrite, and that only
    // when it is due.
    if (state->confirmed) {
        if (db::naturalKeyRewriteDue(db, documentUid))
            (void)db::rewriteNaturalKeyUids(db, documentUid);
        return;
    }
    requeueForPush(db, DocumentUidKeyRecord::recordType, DocumentUidKeyRecord::recordUid, nowSeconds);
}

// Runs one transaction over the stage, so applied rows, skipped stamps, cursor, floor and hold
// commit together or not at all. Echo marks live in memory and are therefore set after the commit,
// from the list gathered on the way.
PullCarry applyRound(db::AppDatabase &db, const PullInputs &in, const PullFetched &fetched,
    const RoundPlan &plan, PullCarry carry)
{
    QList<PulledMark> marks;
    carry = db.transaction([&] {
        // Foreign keys are checked at commit, so a child may be applied before its parent within a
        // round. SQLite switches this off again at the end of a transaction, hence it is set
        // inside each one.
        db.connection().exec("PRAGMA defer_foreign_keys = ON");
        // A join's first settings go in with the first round it applies.
        if (in.prepare && !carry.prepared) {
            in.prepare(db);
            carry.prepared = true;
        }
        PullCounts &counts = carry.counts;
        counts.quarantined += fetched.unreadableHits;
        QStringList appliedUids;
        QList<ResendEntry> resends;
        // Starts with the keys of earlier rounds, so a forward page repeating a version from an
        // earlier window page is still recognised.
        QSet<std::pair<QString, std::int64_t>> seen = carry.nonForwardSeen;
        IncomingDays days = IncomingDays::load(db);
        const std::shared_ptr<PendingChangeScanner> scanner = in.scanner;
        RecordApplier applier(db, days, in.documentUid,
            [scanner](const QString &uid, std::int64_t stamp) { return scanner->hasEchoMark(uid, stamp); });

        const QString holdKey = kKeyHoldSincePrefix + in.documentUid;
        const std::optional<QString> holdText = db.getSetting(holdKey);
        // Without a stored hold there is nothing to expire, so the first record that waits for a
        // newer key starts a hold rather than being passed over.
        const bool holdExpired = holdText && in.nowMillis - holdText->toLongLong() >= kKeyHoldMillis;
        QHash<QString, std::uint32_t> missingSkipped = keyMissingSkipped(db, in.documentUid);
        const QHash<QString, std::uint32_t> missingSkippedBefore = missingSkipped;
        // Their key is here now: whatever the cloud holds of them no longer
        // waits for one (gone, unreadable, or opened below).
        for (const QString &uid : plan.refetched)
            missingSkipped.remove(uid);

        const cloud::SyncRecordScope scope {.userUid = in.userUid, .documentUid = in.documentUid};
        // While no skipped stamp is kept, there is none to forget batch by batch.
        bool stampsKept = db.newestSkippedRecordStampMillis().has_value();
        std::int64_t afterSeq = 0;
        // Pages through the stage by seq, with afterSeq as the last row read. The select is
        // prepared anew for each batch.
        for (;;) {
            db::Statement select = db.connection().prepare(
                "SELECT seq, source, v, record_uid, key_version, updated_at_millis, deleted, bucket_len, "
                "nonce, ct, server_micros FROM temp.sync_pull_stage WHERE seq > ?1 ORDER BY seq LIMIT ?2");
            select.bindInt64(1, afterSeq).bindInt64(2, kPullOpenBatch);
            QList<cloud::SyncRecordContainer> kept;
            QList<bool> inWindow;
            int rows = 0;
            while (select.step()) {
                ++rows;
                afterSeq = select.columnInt64(0);
                const auto source = StageSource(select.columnInt64(1));
                cloud::SyncRecordContainer c;
                c.v = select.columnInt64(2);
                c.recordUid = select.columnText(3);
                c.keyVersion = std::uint32_t(select.columnInt64(4));
                c.updatedAtMillis = select.columnInt64(5);
                c.deletedAt = select.columnInt64(6) != 0;
                c.bucketLen = int(select.columnInt64(7));
                c.nonce = select.columnBlob(8);
                c.ct = select.columnBlob(9);
                c.serverUpdatedAtMicros = select.columnOptionalInt64(10);
                // Forward records never repeat one another: only the others
                // need remembering.
                const std::pair<QString, std::int64_t> seenKey {c.recordUid, c.updatedAtMillis};
                // uid and stamp together make the key, so a newer version of a record already seen
                // still goes through. A pull without window or refetched records never fills the
                // set and skips the lookup.
                if (!seen.isEmpty() && seen.contains(seenKey))
                    continue;
                if (source != StageSource::forward) {
                    seen.insert(seenKey);
                    carry.nonForwardSeen.insert(seenKey);
                }
                // Noted as soon as the record turns up, even if it cannot be opened below.
                // advanceUidKey then knows that the cloud holds a key and does not mint another.
                if (c.recordUid == DocumentUidKeyRecord::recordUid)
                    db::DocumentUidKeyStore(db).markSeen(in.documentUid);
                // Runs parallel to kept and to the opened results, so the three must keep the same
                // length and order.
                inWindow.append(source == StageSource::window);
                kept.append(std::move(c));
            }
            // The end is judged by the rows read, not by those kept: a batch made up of repeats
            // keeps nothing, yet more rows may follow it.
            if (rows == 0)
                break;
            if (kept.isEmpty())
                continue;
            // Already off the UI thread: opened here, so nothing awaits
            // inside the transaction.
            QList<cloud::SyncRecordOpened> opened = cloud::openRecordsNow(kept, in.heldDeks, scope);
            QList<std::pair<QString, qint64>> skipped;
            QStringList forget;
            for (qsizetype i = 0; i < opened.size(); ++i) {
                const cloud::SyncRecordContainer &c = kept[i];
                // A record whose key is not held is counted and its stamp remembered. If its key
                // version is above highestHeld, the hold decides further: while it runs, the
                // record keeps being fetched again; once it has expired, the uid is written down
                // and the floor may move on without it.
                if (const auto *needed = std::get_if<cloud::SyncRecordKeyNeeded>(&opened[i].outcome)) {
                    skipped.append({c.recordUid, c.updatedAtMillis});
                    ++counts.needsNewerKeyVersion;
                    counts.missingKeyVersions.insert(needed->keyVersion);
                    // Passed over for good: kept by uid, so it is not lost.
                    if (holdExpired && needed->keyVersion > in.highestHeld)
                        missingSkipped.insert(c.recordUid, needed->keyVersion);
                    if (!holdExpired && c.serverUpdatedAtMicros && needed->keyVersion > in.highestHeld) {
                        // Waiting window records at 700 and 500 leave 500, the lower of the two.
                        // Refetched records are not in the window and take the other branch, like
                        // forward ones.
                        if (inWindow[i])
                            carry.earliestHeldInWindow = std::min<std::int64_t>(
                                carry.earliestHeldInWindow.value_or(*c.serverUpdatedAtMicros),
                                *c.serverUpdatedAtMicros);
                        else
                            carry.heldBeyondCursor = true;
                    }
                } else if (auto *decoded = std::get_if<cloud::SyncRecordDecoded>(&opened[i].outcome)) {
                    // A version that opens clears what was noted of an earlier one: the skipped
                    // stamp, the wait for a key and the junk mark.
                    forget.append(c.recordUid);
                    missingSkipped.remove(c.recordUid);
                    counts.junkRecordUids.remove(c.recordUid);
                    const db::ApplyOutcome outcome = applier.apply({.recordType = decoded->recordType,
                        .recordUid = c.recordUid,
                        .row = std::move(decoded->row),
                        .stampMillis = c.updatedAtMillis,
                        .deleted = c.deletedAt});
                    // A resend is only collected here. It is queued after the drop of pending
                    // changes, which would otherwise delete it.
                    if (outcome.resend)
                        resends.append({outcome.deleted, decoded->recordType, c.recordUid,
                            resendStampOf(outcome, c.updatedAtMillis)});
                    // Only an applied outcome with a stamp gets an echo mark and counts as
                    // applied. fetched goes up for every opened record, including those that were
                    // parked or refused.
                    if (outcome.kind == db::ApplyOutcome::Kind::applied && outcome.stampSeconds) {
                        if (const std::optional<QString> table = db::tableOfRecordType(decoded->recordType))
                            marks.append({c.recordUid, *table, *outcome.stampSeconds});
                        ++counts.applied;
                        appliedUids.append(c.recordUid);
                    }
                    ++counts.fetched;
                } else {
                    // Failed authentication is noted by uid as well as counted; other quarantine
                    // reasons raise the count alone.
                    const auto &quarantined = std::get<cloud::SyncRecordQuarantined>(opened[i].outcome);
                    skipped.append({c.recordUid, c.updatedAtMillis});
                    if (quarantined.reason.startsWith(kAeadFailed))
                        counts.junkRecordUids.insert(c.recordUid);
                    ++counts.quarantined;
                }
            }
            // Remembering comes before forgetting, so a uid with one version skipped and another
            // opened in the same batch ends up forgotten.
            if (!skipped.isEmpty()) {
                db.rememberSkippedRecordStamps(skipped);
                stampsKept = true;
            }
            if (stampsKept && !forget.isEmpty())
                db.forgetSkippedRecordStamps(forget);
        }

        if (missingSkipped != missingSkippedBefore)
            saveKeyMissingSkipped(db, in.documentUid, missingSkipped);

        const PullCursor &cursor = fetched.cursor;
        // The floor is due once per pull, in the round that holds the end of the window. A first
        // pull has no window, and a settled one already has its floor at the cursor.
        if (plan.windowEnds && cursor.micros >= 1 && !fetched.windowSettled) {
            std::int64_t floor;
            // A window read to its end after the overlap time has passed is closed: the floor
            // meets the cursor, and later pulls need not read it again.
            if (fetched.windowComplete && fetched.settleElapsed) {
                floor = cursor.micros;
                carry.settledCursor = cursor.micros;
            } else {
                // The floor follows the cursor at the overlap's distance and does not go back.
                // With an overlap of 10 and a cursor of 100, a stored floor of 95 stays, while one
                // of 40 moves up to 90.
                floor
                    = std::max(cursor.floor, std::max<std::int64_t>(0, cursor.micros - kOverlapWindowMicros));
            }
            // A record still waiting for its key overrides both cases: held at 70, it brings a
            // floor of 90 back to 70, and the window does not count as settled.
            if (carry.earliestHeldInWindow) {
                floor = std::min(*carry.earliestHeldInWindow, floor);
                carry.settledCursor.reset();
            }
            db.setSetting(kLastSyncedAtFloorPrefix + in.documentUid, QString::number(floor));
        }
        // Everything up to the last forward record staged so far is applied,
        // parked or skipped by now, so the cursor may stand there.
        if (fetched.forwardLast) {
            // Moves past forward records that still wait for a key as well. They then lie between
            // the floor and the new cursor, where the window of the next pull reads them again.
            db.setSetting(
                kLastSyncedAtPrefix + in.documentUid, QString::number(fetched.forwardLast->serverMicros));
            db.setSetting(kLastSyncedAtRecordUidPrefix + in.documentUid, fetched.forwardLast->recordUid);
        }
        // After a first pull the floor still stands at 0, which would make the next window the
        // whole document. If the pages reached the highest server time asked for at the start, the
        // floor can move close to it. It stays when a record lacks its key, because that record
        // must remain within the window.
        if (plan.last && fetched.highest && counts.needsNewerKeyVersion == 0) {
            const std::int64_t reached
                = fetched.forwardLast ? fetched.forwardLast->serverMicros : cursor.micros;
            // Negative when the highest time is smaller than the overlap; the stored 0 is then not
            // below it and is kept.
            const std::int64_t firstFloor = *fetched.highest - kOverlapWindowMicros;
            if (reached >= *fetched.highest
                && pullNumberSetting(db, kLastSyncedAtFloorPrefix + in.documentUid) < firstFloor)
                db.setSetting(kLastSyncedAtFloorPrefix + in.documentUid, QString::number(firstFloor));
        }
        const bool anyHeld = carry.earliestHeldInWindow || carry.heldBeyondCursor;
        // Written only when no hold is stored, so later pulls that still wait do not extend it.
        if (anyHeld && !holdText)
            db.setSetting(holdKey, QString::number(in.nowMillis));
        // The hold may end only when nothing waits and the window was really read to its end or
        // needed no reading. After a window cut short, a waiting record could be among those not
        // seen.
        const bool windowDone = cursor.micros == 0 || fetched.windowSettled || fetched.windowComplete;
        if (plan.last && !anyHeld && windowDone && holdText)
            db.clearSetting(holdKey);

        // The parked retries before the first round and after the last run
        // in slices of their own (retrySlice): a retry after every round
        // would try the whole parked backlog again each time.
        days.finish(db);
        // A first pull finds no queued changes: nothing to drop then.
        if (!appliedUids.isEmpty()
            && db::detail::selectInt(db, QStringLiteral("SELECT 1 FROM pending_changes LIMIT 1")))
            dropPendingChangesOf(db, QSet<QString>(appliedUids.cbegin(), appliedUids.cend()));
        // Queued after the drop above, so that a record both applied and due for sending keeps its
        // entry.
        for (const ResendEntry &resend : resends)
            requeueForPush(db, resend.recordType, resend.recordUid, resend.stampSeconds, resend.deleted);
        return std::move(carry);
    });
    // Marks only for rows that were committed; no scan runs between the
    // commit and here, as this is one run of the document's thread.
    for (const PulledMark &mark : marks)
        in.scanner->setEchoMark(mark.uid, mark.table, mark.stamp);
    in.scanner->dropEchoMarksAtOrBelowCursor(db);
    return carry;
}

// Where a parked retry of a pull stands between its slices: the one before
// the first round, or the one at the end.
struct RetryPlace {
    // Shared between the slices through a pointer, since each slice is a separate run. order and
    // next belong to one pass; pass, bound and started to the whole retry.
    bool atEnd = true;
    QStringList order; // this pass's parked uids, in retry order
    qsizetype next = 0;
    bool progress = false; // this pass settled a parked record
    std::int64_t pass = 0;
    // Taken from parkedRetryPassBound at the first slice, as a limit on the passes even if each of
    // them reports progress.
    std::int64_t bound = 0;
    bool started = false;
    bool done = false;
};

// Parked records retried per slice: each slice is one transaction, so a
// user's edit waits for a slice, never for the whole backlog.
constexpr qsizetype kRetrySlice = kRecordPageSize;

// One slice of a parked retry, in a transaction of its own. The records
// wait parked in the document, not behind the cursor, so a slice that fails
// loses nothing. The first slice before the first round counts the pull's
// attempt on each; the last slice at the end advances the uid key and reads
// what stays parked.
PullCarry retrySlice(
    db::AppDatabase &db, const PullInputs &in, bool caughtUp, RetryPlace &place, PullCarry carry)
{
    QList<PulledMark> marks;
    carry = db.transaction([&] {
        db.connection().exec("PRAGMA defer_foreign_keys = ON");
        PullCounts &counts = carry.counts;
        IncomingDays days = IncomingDays::load(db);
        const std::shared_ptr<PendingChangeScanner> scanner = in.scanner;
        RecordApplier applier(db, days, in.documentUid,
            [scanner](const QString &uid, std::int64_t stamp) { return scanner->hasEchoMark(uid, stamp); });
        // The bound and the order are read in the same transaction as the first slice. The attempt
        // is counted before the first round only, so one pull adds one attempt however many slices
        // and passes it takes.
        if (!place.started) {
            place.started = true;
            if (!place.atEnd)
                bumpParkedAttempts(db);
            place.bound = parkedRetryPassBound(db);
            place.order = applier.parkedRetryOrder();
        }
        // With nothing parked the slice is empty, but the run still goes through: next reaches the
        // size at once, the pass shows no progress and the retry is done. The closing work at the
        // end of a pull depends on this.
        const QStringList slice = place.order.mid(place.next, kRetrySlice);
        place.next += slice.size();
        const RetryResult retried = applier.retryParkedSlice(slice, place.progress);
        QSet<QString> appliedUids;
        for (const AppliedRecord &one : retried.applied) {
            if (const std::optional<QString> table = db::tableOfRecordType(one.recordType))
                marks.append({one.recordUid, *table, one.stampSeconds});
            ++counts.applied;
            appliedUids.insert(one.recordUid);
        }
        // The pass is over. Another follows only if this one settled something, as a record
        // applied now can be what another was waiting for. The order is asked for again, because
        // the settled records no longer belong in it.
        if (place.next >= place.order.size()) {
            ++place.pass;
            place.done = !place.progress || place.pass >= place.bound;
            if (!place.done) {
                place.order = applier.parkedRetryOrder();
                place.next = 0;
                place.progress = false;
                place.done = place.order.isEmpty();
            }
        }
        days.finish(db);
        // Dropped before the resends are queued, for the same reason as in applyRound.
        dropPendingChangesOf(db, appliedUids);
        for (const ResendEntry &resend : retried.resends)
            requeueForPush(db, resend.recordType, resend.recordUid, resend.stampSeconds, resend.deleted);
        // Only after the very last slice are the parked counts final. The uid key advances as
        // caught up only if no record of this pull lacked its key.
        if (place.done && place.atEnd) {
            advanceUidKey(
                db, in.documentUid, caughtUp && counts.needsNewerKeyVersion == 0, in.nowMillis / 1000);
            const ParkedSummary parked = parkedSummary(db);
            counts.parkedLongWaiting = parked.longWaiting;
            counts.parkedOther = parked.other;
            counts.parkedGone = parked.gone;
            counts.parkedPostingRecords = parkedPostingRecordCount(db);
        }
        return std::move(carry);
    });
    for (const PulledMark &mark : marks)
        in.scanner->setEchoMark(mark.uid, mark.table, mark.stamp);
    // Once per retry is enough: a mark left over between slices does no more than wait, while the
    // drop walks through all of them.
    if (place.done)
        in.scanner->dropEchoMarksAtOrBelowCursor(db);
    return carry;
}

// A parked retry of a pull, slice by slice, each slice a run of the
// document's thread of its own.
QCoro::Task<PullCarry> retryParkedInSlices(db::DatabaseThread &database, PullInputs inputs, bool caughtUp,
    bool atEnd, PullCarry carry, LifeGuard::Token alive)
{
    // Held by shared pointer, so a run still under way on the document's thread keeps a valid
    // place even if this coroutine is gone.
    const auto place = std::make_shared<RetryPlace>();
    place->atEnd = atEnd;
    // done starts as false, so at least one slice runs, even with nothing parked.
    while (!place->done) {
        QCoro::Task<PullCarry> retrying
            = database.run([inputs, caughtUp, place, carry = std::move(carry)](db::AppDatabase &db) mutable {
                  return retrySlice(db, inputs, caughtUp, *place, std::move(carry));
              });
        carry = co_await std::move(retrying);
        // The service may have ended during the wait. Its database reference must then not be used
        // for another slice.
        if (!alive)
            throw AbandonedFailure();
    }
    co_return carry;
}

// One apply round on the document's thread; the stage is empty after it,
// whether it committed or not. Before the first round, what was parked is
// retried.
QCoro::Task<PullCarry> applyRoundOn(db::DatabaseThread &database, PullInputs inputs, PullFetched fetched,
    RoundPlan plan, PullCarry carry, LifeGuard::Token alive)
{
    // Happens once per pull, whichever round comes first. The flag travels in the carry, so later
    // rounds skip the retry and do not count a further attempt.
    if (!carry.attemptsBumped) {
        carry.attemptsBumped = true;
        // C++ does not allow co_await inside a catch handler, so the exception is kept and the
        // stage is cleared after the handler has ended.
        std::exception_ptr failure;
        try {
            QCoro::Task<PullCarry> retrying
                = retryParkedInSlices(database, inputs, false, false, std::move(carry), alive);
            carry = co_await std::move(retrying);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && alive) {
            QCoro::Task<void> clearing = database.run([](db::AppDatabase &db) { clearStage(db); });
            co_await std::move(clearing);
        }
        if (failure)
            std::rethrow_exception(failure);
    }
    QCoro::Task<PullCarry> applying
        = database.run([inputs = std::move(inputs), fetched = std::move(fetched), plan = std::move(plan),
                           carry = std::move(carry)](db::AppDatabase &db) mutable {
              // Clearing in the same run as the round means that no other work on the thread meets
              // rows already applied. On failure the transaction has been left by then, and the
              // exception goes on to the caller.
              try {
                  PullCarry next = applyRound(db, inputs, fetched, plan, std::move(carry));
                  clearStage(db);
                  return next;
              } catch (...) {
                  clearStage(db);
                  throw;
              }
          });
    co_return co_await std::move(applying);
}

} // namespace

// Reads what saveKeyMissingSkipped wrote. Text that is not JSON yields an empty hash, and a
// version that is not a number or a uid that is not a string is passed over, so damaged entries
// cost only themselves.
QHash<QString, std::uint32_t> keyMissingSkipped(db::AppDatabase &db, const QString &documentUid)
{
    QHash<QString, std::uint32_t> skipped;
    const std::optional<QString> text = db.getSetting(kKeyMissingSkippedPrefix + documentUid);
    if (!text)
        return skipped;
    const QJsonObject object = QJsonDocument::fromJson(text->toUtf8()).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        bool ok = false;
        const std::uint32_t version = it.key().toUInt(&ok);
        if (!ok)
            continue;
        for (const QJsonValue &uid : it.value().toArray())
            if (uid.isString())
                skipped.insert(uid.toString(), version);
    }
    return skipped;
}

std::optional<Message> keyMissingLine(db::AppDatabase &db, const QString &documentUid)
{
    const qsizetype count = keyMissingSkipped(db, documentUid).size();
    if (count == 0)
        return std::nullopt;
    return msg::syncKeyMissingSkipped(int(count));
}

// The versions are sorted because a set has no fixed order: 5 and 3 print as {3, 5}. The parked
// and quarantined counts are not part of the text.
QString toString(const PullCounts &counts)
{
    QList<std::uint32_t> versions(counts.missingKeyVersions.cbegin(), counts.missingKeyVersions.cend());
    std::sort(versions.begin(), versions.end());
    QStringList texts;
    for (const std::uint32_t v : versions)
        texts.append(QString::number(v));
    return QStringLiteral(
        "PullCounts(fetched: %1, applied: %2, needsNewerKeyVersion: %3, missingKeyVersions: {%4})")
        .arg(counts.fetched)
        .arg(counts.applied)
        .arg(counts.needsNewerKeyVersion)
        .arg(texts.join(QStringLiteral(", ")));
}

ManifestFloorSelfRevokedException::ManifestFloorSelfRevokedException()
    : std::runtime_error(
        "ManifestFloorSelfRevokedException: this device was revoked from this account — stop "
        "syncing")
{
}

// The message is built from signerDeviceId before the id is moved into the member, since a base
// class is initialised before members.
ManifestFloorNeedsVerificationException::ManifestFloorNeedsVerificationException(
    QString signerDeviceId, qint64 manifestVersion)
    : std::runtime_error(QStringLiteral("ManifestFloorNeedsVerificationException: verify device %1 (manifest "
                                        "version %2) before retrying")
                             .arg(signerDeviceId)
                             .arg(manifestVersion)
                             .toStdString())
    , m_signerDeviceId(std::move(signerDeviceId))
    , m_manifestVersion(manifestVersion)
{
}

ManifestFloorAlarmedException::ManifestFloorAlarmedException(
    qint64 priorManifestVersion, std::optional<qint64> candidateVersion)
    : std::runtime_error(
        QStringLiteral("ManifestFloorAlarmedException: prior manifestVersion %1, candidate %2")
            .arg(priorManifestVersion)
            .arg(candidateVersion ? QString::number(*candidateVersion) : QStringLiteral("null"))
            .toStdString())
    , m_prior(priorManifestVersion)
    , m_candidate(candidateVersion)
{
}

// The pull starts only when the check gives none of the three refusals, each of which becomes an
// exception of its own. anchorKey may be null, and what it points to has to live until the check
// has finished.
QCoro::Task<PullCounts> pullEnforcingManifestFloor(
    DocumentManifestService &manifests, SyncService &service, QString userUid, const SecretBytes *anchorKey)
{
    QCoro::Task<PullFloorResult> checking = manifests.enforcePullFloor(std::move(userUid), anchorKey);
    const PullFloorResult floor = co_await std::move(checking);
    if (std::holds_alternative<PullFloorSelfRevoked>(floor))
        throw ManifestFloorSelfRevokedException();
    if (const auto *verify = std::get_if<PullFloorNeedsVerification>(&floor))
        throw ManifestFloorNeedsVerificationException(verify->signerDeviceId, verify->manifestVersion);
    if (const auto *alarmed = std::get_if<PullFloorAlarmed>(&floor))
        throw ManifestFloorAlarmedException(alarmed->priorManifestVersion, alarmed->candidateManifestVersion);
    QCoro::Task<PullCounts> pulling = service.pull();
    co_return co_await std::move(pulling);
}

QCoro::Task<PullCounts> pullWithHeldAnchor(DocumentManifestService &manifests, SyncService &service,
    QString userUid, AnchorKeyStore &anchors, MarkPulled markPulled)
{
    QCoro::Task<std::optional<AnchorKeyRecord>> reading = anchors.read(userUid);
    // Guarded memory, freed when this frame ends, on every path.
    const std::optional<AnchorKeyRecord> anchor = co_await std::move(reading);
    // Passes a pointer into anchor, which stays valid because this frame waits for the task before
    // it ends. userUid may be moved now, as the read above took a copy.
    QCoro::Task<PullCounts> pulling
        = pullEnforcingManifestFloor(manifests, service, std::move(userUid), anchor ? &anchor->key : nullptr);
    PullCounts counts = co_await std::move(pulling);
    // A pull that ended without an exception can still be incomplete. Records without a key, or
    // transactions still parked, keep the callback from running, and an empty callback is allowed.
    if (counts.needsNewerKeyVersion == 0 && counts.parkedPostingRecords == 0 && markPulled)
        markPulled();
    co_return counts;
}

// Counts in microseconds, the unit of kOverlapWindowMicros: 2,500,000 ns give 2500. Changes to the
// wall clock do not affect it. The timer is shared, so copies of the returned function measure
// from the same start.
SettleStopwatch startedMonotonicStopwatch()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return std::int64_t(timer->nsecsElapsed() / 1000); };
}

// Only the address of wall is kept, so the clock has to outlive its use by later pulls. A
// stopwatch already running is not replaced until the window is tracked anew.
void SyncService::setPullClocks(Clock &wall, SettleStopwatchFactory stopwatches)
{
    m_wall = &wall;
    m_newStopwatch = std::move(stopwatches);
}

// Stored as given; pull treats a value below 1 as 1.
void SyncService::setPullStageLimit(int pages)
{
    m_pullStagePages = pages;
}

// Makes the next pull a first one, which reads the document from the beginning. Hold, passed-over
// uids and skipped stamps go in the same transaction, since they describe records that will all be
// fetched again.
void resetSyncCursor(db::AppDatabase &db, const QString &documentUid)
{
    db.transaction([&] {
        db.setSetting(kLastSyncedAtPrefix + documentUid, QStringLiteral("0"));
        db.setSetting(kLastSyncedAtFloorPrefix + documentUid, QStringLiteral("0"));
        db.setSetting(kLastSyncedAtRecordUidPrefix + documentUid, QString());
        db.clearSetting(kKeyHoldSincePrefix + documentUid);
        db.clearSetting(kKeyMissingSkippedPrefix + documentUid);
        db.clearSkippedRecordStamps();
    });
}

QCoro::Task<PullCounts> SyncService::pull()
{
    QCoro::Task<PullCounts> pulling = pull(PullPreparation {});
    co_return co_await std::move(pulling);
}

// Alternates between fetching on the network and runs on the document's thread. After each wait
// ensureAlive comes before any member is touched, because the service may have ended meanwhile;
// what the waits themselves need is copied into locals first.
QCoro::Task<PullCounts> SyncService::pull(PullPreparation prepare)
{
    const LifeGuard::Token alive = m_life.token();
    const auto ensureAlive = [&alive] {
        if (!alive)
            throw AbandonedFailure();
    };
    db::DatabaseThread *database = &m_database;
    RecordChangeWatcher *transport = &m_transport;
    const QString userUid = m_userUid;
    const QString documentUid = m_documentUid;

    QSet<std::uint32_t> heldVersions;
    for (const auto &held : m_heldDeks)
        heldVersions.insert(held.first);
    struct Start {
        PullCursor cursor;
        QStringList refetch; // passed over for a key that is held now
    };
    // One run gives a consistent start: leftovers of an abandoned pull are cleared, the cursor is
    // read, and of the passed-over uids those are chosen whose key version is held now.
    QCoro::Task<Start> reading = database->run([documentUid, heldVersions](db::AppDatabase &db) {
        clearStage(db);
        Start start {readCursor(db, documentUid), {}};
        const QHash<QString, std::uint32_t> skipped = keyMissingSkipped(db, documentUid);
        for (auto it = skipped.cbegin(); it != skipped.cend(); ++it)
            if (heldVersions.contains(it.value()))
                start.refetch.append(it.key());
        start.refetch.sort();
        return start;
    });
    Start start = co_await std::move(reading);
    ensureAlive();
    PullFetched fetched;
    fetched.cursor = start.cursor;
    const std::int64_t c = fetched.cursor.micros;
    // highestHeld is the larger of m_dekVersion and the version of the last held key, or
    // m_dekVersion alone when none is held.
    const PullInputs inputs {.documentUid = documentUid,
        .userUid = userUid,
        .heldDeks = m_heldDeks,
        .highestHeld = std::max(m_dekVersion, m_heldDeks.empty() ? 0u : m_heldDeks.rbegin()->first),
        .nowMillis = m_wall->now().toMSecsSinceEpoch(),
        .scanner = m_tracker.scanner(),
        .prepare = std::move(prepare)};
    // A limit of 0 or less would call for a round before any page was staged, so it counts as 1.
    const int stageLimit = std::max(1, m_pullStagePages);

    // The stage holds at most stageLimit pages: when it is full, what it
    // holds is applied in a round of its own, with the cursor moved to its
    // last forward record, before the next page is fetched.
    PullCarry carry;
    RoundPlan plan;
    int stagedPages = 0;
    bool windowTaken = false; // a round has taken the window's end
    bool forward = false;
    std::exception_ptr failure;
    try {
        // Moves the records out of the page but leaves hits and last in place. The page is counted
        // here at once, while its staging still has to be awaited by the caller.
        const auto staged = [&](RecordPage &page, StageSource source) {
            fetched.unreadableHits += page.quarantinedUids.size();
            ++stagedPages;
            return database->run([records = std::move(page.records), source](
                                     db::AppDatabase &db) { stagePage(db, records, source); });
        };
        // Gives a task only when the stage is full. The carry is moved into it, so the caller must
        // await it and pass the result to roundDone before going on.
        const auto roundIfFull = [&]() -> std::optional<QCoro::Task<PullCarry>> {
            if (stagedPages < stageLimit)
                return std::nullopt;
            // True for one round at most: the first that runs after the whole window has been
            // staged.
            plan.windowEnds = forward && !windowTaken;
            // Emptying the plan with the handover keeps refetched uids from being taken up by a
            // second round.
            return applyRoundOn(*database, inputs, fetched, std::exchange(plan, {}), std::move(carry), alive);
        };
        // Resets what the finished round has used up. Without it the unreadable hits would be
        // counted again and the stage would still seem full.
        const auto roundDone = [&](PullCarry next) {
            carry = std::move(next);
            fetched.unreadableHits = 0;
            stagedPages = 0;
            windowTaken = windowTaken || forward;
        };

        for (qsizetype i = 0; i < start.refetch.size(); i += kRecordPageSize) {
            const QStringList uids = start.refetch.mid(i, kRecordPageSize);
            QCoro::Task<RecordPage> paging = transport->fetchRecordsByUid(userUid, documentUid, uids);
            RecordPage page = co_await std::move(paging);
            ensureAlive();
            // Noted even for uids the cloud no longer returns, so that applyRound can strike them
            // from the waiting list.
            plan.refetched.append(uids);
            QCoro::Task<void> staging = staged(page, StageSource::refetched);
            co_await std::move(staging);
            ensureAlive();
            if (std::optional<QCoro::Task<PullCarry>> round = roundIfFull()) {
                PullCarry next = co_await std::move(*round);
                ensureAlive();
                roundDone(std::move(next));
            }
        }

        if (c == 0) {
            // Asked before the forward pages, so applyRound can tell whether they reached
            // everything that was there when the pull began.
            QCoro::Task<std::optional<qint64>> highest
                = transport->fetchHighestServerMicros(userUid, documentUid);
            fetched.highest = co_await std::move(highest);
            ensureAlive();
        } else {
            // The time starts over when the cursor has moved, or when the window counts as settled
            // although the stored floor is no longer at the cursor. Settling thus always refers to
            // an unchanged cursor.
            if (m_settleTrackedCursor != c || (m_settled && c != fetched.cursor.floor)) {
                m_settleTrackedCursor = c;
                m_settleStopwatch = m_newStopwatch();
                m_settled = false;
            }
            if (m_settled) {
                fetched.windowSettled = true;
            } else {
                fetched.windowScanned = true;
                // Read before the first window page: the scan must begin after the overlap time
                // has passed, not merely end after it.
                fetched.settleElapsed = m_settleStopwatch() >= kOverlapWindowMicros;
                std::optional<RecordPosition> after;
                for (;;) {
                    QCoro::Task<RecordPage> paging = transport->fetchRecordsInOverlapWindow(
                        userUid, documentUid, after, c, fetched.cursor.floor, kRecordPageSize);
                    RecordPage page = co_await std::move(paging);
                    ensureAlive();
                    if (page.hits == 0) {
                        fetched.windowComplete = true;
                        break;
                    }
                    const int hits = page.hits;
                    const std::optional<RecordPosition> last = page.last;
                    QCoro::Task<void> staging = staged(page, StageSource::window);
                    co_await std::move(staging);
                    ensureAlive();
                    // Without a position there is no place to go on from. windowComplete stays
                    // false, so this scan cannot settle the window.
                    if (!last)
                        break;
                    after = last;
                    if (hits < kRecordPageSize) {
                        fetched.windowComplete = true;
                        break;
                    }
                    // The window's end is not known yet: its floor waits.
                    if (std::optional<QCoro::Task<PullCarry>> round = roundIfFull()) {
                        PullCarry next = co_await std::move(*round);
                        ensureAlive();
                        roundDone(std::move(next));
                    }
                }
            }
        }

        forward = true; // the window is all staged
        // Window pages may have filled the stage exactly at the end. With forward set, this round
        // takes the window's floor as well.
        if (std::optional<QCoro::Task<PullCarry>> round = roundIfFull()) {
            PullCarry next = co_await std::move(*round);
            ensureAlive();
            roundDone(std::move(next));
        }
        // Starts at the stored uid and time, so records sharing that server time are not lost
        // between pulls.
        RecordPosition after {fetched.cursor.uid, c};
        for (;;) {
            QCoro::Task<RecordPage> paging
                = transport->fetchRecordsUpdatedAfter(userUid, documentUid, after, kRecordPageSize);
            RecordPage page = co_await std::move(paging);
            ensureAlive();
            if (page.hits == 0) {
                fetched.caughtUp = true;
                break;
            }
            const int hits = page.hits;
            const std::optional<RecordPosition> last = page.last;
            QCoro::Task<void> staging = staged(page, StageSource::forward);
            co_await std::move(staging);
            ensureAlive();
            // The page is staged and will be applied, but the cursor cannot move over it and
            // caughtUp stays false, so no uid key is minted on the strength of this pull.
            if (!last)
                break;
            after = *last;
            fetched.forwardLast = after;
            if (hits < kRecordPageSize) {
                fetched.caughtUp = true;
                break;
            }
            if (std::optional<QCoro::Task<PullCarry>> round = roundIfFull()) {
                PullCarry next = co_await std::move(*round);
                ensureAlive();
                roundDone(std::move(next));
            }
        }
    } catch (...) {
        // Kept for after the handler, because clearing the stage has to be awaited.
        failure = std::current_exception();
    }
    if (failure && !alive)
        std::rethrow_exception(failure); // the next pull clears the stage, as does closing
    if (failure) {
        // Rounds already applied stay: each moved the cursor only over what it applied.
        QCoro::Task<void> clearing = database->run([](db::AppDatabase &db) { clearStage(db); });
        co_await std::move(clearing);
        std::rethrow_exception(failure);
    }

    // The last round runs even with an empty stage, since the preparation, the floor and the end
    // of the hold may still be due. It takes the window's end unless an earlier round did.
    plan.windowEnds = !windowTaken;
    plan.last = true;
    QCoro::Task<PullCarry> applying
        = applyRoundOn(*database, inputs, fetched, std::move(plan), std::move(carry), alive);
    carry = co_await std::move(applying);
    ensureAlive();
    QCoro::Task<PullCarry> retrying
        = retryParkedInSlices(*database, inputs, fetched.caughtUp, true, std::move(carry), alive);
    carry = co_await std::move(retrying);
    // Later pulls skip the window as long as cursor and floor stay where they are. If forward
    // records moved the cursor in this pull, the next one finds another value and starts a new
    // stopwatch.
    if (carry.settledCursor && carry.settledCursor == m_settleTrackedCursor)
        m_settled = true;
    co_return carry.counts;
}

} // namespace tl::sync
