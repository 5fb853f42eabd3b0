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
#include "tl_sync_engine/incoming_days.h"
#include "tl_sync_engine/manifest_service.h"
#include "tl_sync_engine/record_apply.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_engine/syncable_rows.h"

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

const QString kAeadFailed = QStringLiteral("AEAD verification failed");

std::int64_t pullNumberSetting(db::AppDatabase &db, const QString &key)
{
    const std::optional<QString> text = db.getSetting(key);
    bool ok = false;
    const std::int64_t value = text ? text->toLongLong(&ok) : 0;
    return ok ? value : 0;
}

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
    db.connection().exec("CREATE TEMP TABLE IF NOT EXISTS sync_pull_stage (seq INTEGER PRIMARY KEY, "
                         "in_window INTEGER NOT NULL, v INTEGER NOT NULL, record_uid TEXT NOT NULL, "
                         "key_version INTEGER NOT NULL, updated_at_millis INTEGER NOT NULL, "
                         "deleted INTEGER NOT NULL, bucket_len INTEGER NOT NULL, nonce BLOB NOT NULL, "
                         "ct BLOB NOT NULL, server_micros INTEGER)");
    db.connection().exec("DELETE FROM temp.sync_pull_stage");
}

void stagePage(db::AppDatabase &db, const QList<cloud::SyncRecordContainer> &records, bool inWindow)
{
    db.connection().transaction([&] {
        db::Statement add = db.connection().prepare(
            "INSERT INTO temp.sync_pull_stage (in_window, v, record_uid, key_version, updated_at_millis, "
            "deleted, bucket_len, nonce, ct, server_micros) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10)");
        for (const cloud::SyncRecordContainer &c : records) {
            add.bindInt64(1, inWindow ? 1 : 0)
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
    PullCursor cursor;
    std::optional<std::int64_t> highest; // on a first pull
    bool windowScanned = false;
    bool windowComplete = false;
    bool windowSettled = false; // skipped: settled before
    bool settleElapsed = false;
    std::optional<RecordPosition> forwardLast;
    bool caughtUp = false; // the forward pages ended, not a page without server times
    std::int64_t unreadableHits = 0;
};

struct PullInputs {
    QString documentUid;
    QString userUid;
    cloud::HeldSyncKeys heldDeks;
    std::uint32_t highestHeld = 0;
    std::int64_t nowMillis = 0;
    std::shared_ptr<PendingChangeScanner> scanner;
    PullPreparation prepare;
};

struct PullResult {
    PullCounts counts;
    std::optional<std::int64_t> settledCursor;
};

struct PulledMark {
    QString uid;
    QString table;
    std::int64_t stamp = 0;
};

constexpr int kPullOpenBatch = kRecordPageSize;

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
        if (!caughtUp || keys.seen(documentUid))
            return;
        keys.save(false, documentUid, mintDocumentUidKey());
        state = keys.readState(documentUid);
        if (!state)
            return;
    }
    if (state->confirmed) {
        if (db::naturalKeyRewriteDue(db, documentUid))
            (void)db::rewriteNaturalKeyUids(db, documentUid);
        return;
    }
    requeueForPush(db, DocumentUidKeyRecord::recordType, DocumentUidKeyRecord::recordUid, nowSeconds);
}

PullResult applyStaged(db::AppDatabase &db, const PullInputs &in, const PullFetched &fetched)
{
    QList<PulledMark> marks;
    PullResult result = db.transaction([&] {
        db.connection().exec("PRAGMA defer_foreign_keys = ON");
        if (in.prepare)
            in.prepare(db);
        PullCounts counts;
        counts.quarantined = fetched.unreadableHits;
        QSet<QString> appliedUids;
        QList<ResendEntry> resends;
        QSet<QString> seen;
        IncomingDays days = IncomingDays::load(db);
        const std::shared_ptr<PendingChangeScanner> scanner = in.scanner;
        RecordApplier applier(db, days, in.documentUid,
            [scanner](const QString &uid, std::int64_t stamp) { return scanner->hasEchoMark(uid, stamp); });

        const auto takeRetry = [&](const RetryResult &retried) {
            for (const AppliedRecord &one : retried.applied) {
                if (const std::optional<QString> table = db::tableOfRecordType(one.recordType))
                    marks.append({one.recordUid, *table, one.stampSeconds});
                ++counts.applied;
                appliedUids.insert(one.recordUid);
            }
            resends.append(retried.resends);
        };
        bumpParkedAttempts(db);
        takeRetry(applier.retryParked());

        const QString holdKey = kKeyHoldSincePrefix + in.documentUid;
        const std::optional<QString> holdText = db.getSetting(holdKey);
        const bool holdExpired = holdText && in.nowMillis - holdText->toLongLong() >= kKeyHoldMillis;
        QHash<QString, std::uint32_t> missingSkipped = keyMissingSkipped(db, in.documentUid);
        const QHash<QString, std::uint32_t> missingSkippedBefore = missingSkipped;
        std::optional<std::int64_t> earliestHeldInWindow;
        bool heldBeyondCursor = false;

        const cloud::SyncRecordScope scope {.userUid = in.userUid, .documentUid = in.documentUid};
        std::int64_t afterSeq = 0;
        for (;;) {
            db::Statement select = db.connection().prepare(
                "SELECT seq, in_window, v, record_uid, key_version, updated_at_millis, deleted, bucket_len, "
                "nonce, ct, server_micros FROM temp.sync_pull_stage WHERE seq > ?1 ORDER BY seq LIMIT ?2");
            select.bindInt64(1, afterSeq).bindInt64(2, kPullOpenBatch);
            QList<cloud::SyncRecordContainer> kept;
            QList<bool> inWindow;
            int rows = 0;
            while (select.step()) {
                ++rows;
                afterSeq = select.columnInt64(0);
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
                const QString seenKey = c.recordUid + QLatin1Char(':') + QString::number(c.updatedAtMillis);
                if (seen.contains(seenKey))
                    continue;
                seen.insert(seenKey);
                if (c.recordUid == DocumentUidKeyRecord::recordUid)
                    db::DocumentUidKeyStore(db).markSeen(in.documentUid);
                inWindow.append(select.columnInt64(1) != 0);
                kept.append(std::move(c));
            }
            if (rows == 0)
                break;
            if (kept.isEmpty())
                continue;
            // Already off the UI thread: opened here, so nothing awaits
            // inside the transaction.
            const QList<cloud::SyncRecordOpened> opened = cloud::openRecordsNow(kept, in.heldDeks, scope);
            QList<std::pair<QString, qint64>> skipped;
            QStringList forget;
            for (qsizetype i = 0; i < opened.size(); ++i) {
                const cloud::SyncRecordContainer &c = kept[i];
                if (const auto *needed = std::get_if<cloud::SyncRecordKeyNeeded>(&opened[i].outcome)) {
                    skipped.append({c.recordUid, c.updatedAtMillis});
                    ++counts.needsNewerKeyVersion;
                    counts.missingKeyVersions.insert(needed->keyVersion);
                    // Passed over for good: kept by uid, so it is not lost.
                    if (holdExpired && needed->keyVersion > in.highestHeld)
                        missingSkipped.insert(c.recordUid, needed->keyVersion);
                    if (!holdExpired && c.serverUpdatedAtMicros && needed->keyVersion > in.highestHeld) {
                        if (inWindow[i])
                            earliestHeldInWindow = std::min<std::int64_t>(
                                earliestHeldInWindow.value_or(*c.serverUpdatedAtMicros),
                                *c.serverUpdatedAtMicros);
                        else
                            heldBeyondCursor = true;
                    }
                } else if (const auto *decoded = std::get_if<cloud::SyncRecordDecoded>(&opened[i].outcome)) {
                    forget.append(c.recordUid);
                    missingSkipped.remove(c.recordUid);
                    counts.junkRecordUids.remove(c.recordUid);
                    const db::ApplyOutcome outcome = applier.apply({.recordType = decoded->recordType,
                        .recordUid = c.recordUid,
                        .row = decoded->row.toQt(),
                        .stampMillis = c.updatedAtMillis,
                        .deleted = c.deletedAt});
                    if (outcome.resend)
                        resends.append({outcome.deleted, decoded->recordType, c.recordUid,
                            resendStampOf(outcome, c.updatedAtMillis)});
                    if (outcome.kind == db::ApplyOutcome::Kind::applied && outcome.stampSeconds) {
                        if (const std::optional<QString> table = db::tableOfRecordType(decoded->recordType))
                            marks.append({c.recordUid, *table, *outcome.stampSeconds});
                        ++counts.applied;
                        appliedUids.insert(c.recordUid);
                    }
                    ++counts.fetched;
                } else {
                    const auto &quarantined = std::get<cloud::SyncRecordQuarantined>(opened[i].outcome);
                    skipped.append({c.recordUid, c.updatedAtMillis});
                    if (quarantined.reason.startsWith(kAeadFailed))
                        counts.junkRecordUids.insert(c.recordUid);
                    ++counts.quarantined;
                }
            }
            if (!skipped.isEmpty())
                db.rememberSkippedRecordStamps(skipped);
            if (!forget.isEmpty())
                db.forgetSkippedRecordStamps(forget);
        }

        if (missingSkipped != missingSkippedBefore)
            saveKeyMissingSkipped(db, in.documentUid, missingSkipped);

        const PullCursor &cursor = fetched.cursor;
        std::optional<std::int64_t> settledCursor;
        std::int64_t floor = cursor.floor;
        if (cursor.micros >= 1 && !fetched.windowSettled) {
            if (fetched.windowComplete && fetched.settleElapsed) {
                floor = cursor.micros;
                settledCursor = cursor.micros;
            } else {
                floor
                    = std::max(cursor.floor, std::max<std::int64_t>(0, cursor.micros - kOverlapWindowMicros));
            }
            if (earliestHeldInWindow) {
                floor = std::min(*earliestHeldInWindow, floor);
                settledCursor.reset();
            }
            db.setSetting(kLastSyncedAtFloorPrefix + in.documentUid, QString::number(floor));
        }
        std::int64_t reached = cursor.micros;
        if (fetched.forwardLast) {
            reached = fetched.forwardLast->serverMicros;
            db.setSetting(kLastSyncedAtPrefix + in.documentUid, QString::number(reached));
            db.setSetting(kLastSyncedAtRecordUidPrefix + in.documentUid, fetched.forwardLast->recordUid);
        }
        if (fetched.highest && reached >= *fetched.highest && counts.needsNewerKeyVersion == 0) {
            const std::int64_t firstFloor = *fetched.highest - kOverlapWindowMicros;
            if (floor < firstFloor)
                db.setSetting(kLastSyncedAtFloorPrefix + in.documentUid, QString::number(firstFloor));
        }
        const bool anyHeld = earliestHeldInWindow || heldBeyondCursor;
        if (anyHeld && !holdText)
            db.setSetting(holdKey, QString::number(in.nowMillis));
        const bool windowDone = cursor.micros == 0 || fetched.windowSettled || fetched.windowComplete;
        if (!anyHeld && windowDone && holdText)
            db.clearSetting(holdKey);

        takeRetry(applier.retryParked());
        days.finish(db);
        dropPendingChangesOf(db, appliedUids);
        for (const ResendEntry &resend : resends)
            requeueForPush(db, resend.recordType, resend.recordUid, resend.stampSeconds, resend.deleted);

        advanceUidKey(
            db, in.documentUid, fetched.caughtUp && counts.needsNewerKeyVersion == 0, in.nowMillis / 1000);

        const ParkedSummary parked = parkedSummary(db);
        counts.parkedLongWaiting = parked.longWaiting;
        counts.parkedOther = parked.other;
        counts.parkedGone = parked.gone;
        return PullResult {std::move(counts), settledCursor};
    });
    // Marks only for rows that were committed; no scan runs between the
    // commit and here, as this is one run of the document's thread.
    for (const PulledMark &mark : marks)
        in.scanner->setEchoMark(mark.uid, mark.table, mark.stamp);
    in.scanner->dropEchoMarksAtOrBelowCursor(db);
    return result;
}

} // namespace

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

SettleStopwatch startedMonotonicStopwatch()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return std::int64_t(timer->nsecsElapsed() / 1000); };
}

void SyncService::setPullClocks(Clock &wall, SettleStopwatchFactory stopwatches)
{
    m_wall = &wall;
    m_newStopwatch = std::move(stopwatches);
}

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

    QCoro::Task<PullCursor> reading = database->run([documentUid](db::AppDatabase &db) {
        clearStage(db);
        return readCursor(db, documentUid);
    });
    PullFetched fetched;
    fetched.cursor = co_await std::move(reading);
    ensureAlive();
    const std::int64_t c = fetched.cursor.micros;

    std::exception_ptr failure;
    try {
        if (c == 0) {
            QCoro::Task<std::optional<qint64>> highest
                = transport->fetchHighestServerMicros(userUid, documentUid);
            fetched.highest = co_await std::move(highest);
            ensureAlive();
        } else {
            if (m_settleTrackedCursor != c || (m_settled && c != fetched.cursor.floor)) {
                m_settleTrackedCursor = c;
                m_settleStopwatch = m_newStopwatch();
                m_settled = false;
            }
            if (m_settled) {
                fetched.windowSettled = true;
            } else {
                fetched.windowScanned = true;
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
                    fetched.unreadableHits += page.quarantinedUids.size();
                    QCoro::Task<void> staging
                        = database->run([records = std::move(page.records)](
                                            db::AppDatabase &db) { stagePage(db, records, true); });
                    co_await std::move(staging);
                    ensureAlive();
                    if (!page.last)
                        break;
                    after = page.last;
                    if (page.hits < kRecordPageSize) {
                        fetched.windowComplete = true;
                        break;
                    }
                }
            }
        }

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
            fetched.unreadableHits += page.quarantinedUids.size();
            QCoro::Task<void> staging = database->run(
                [records = std::move(page.records)](db::AppDatabase &db) { stagePage(db, records, false); });
            co_await std::move(staging);
            ensureAlive();
            if (!page.last)
                break;
            after = *page.last;
            fetched.forwardLast = after;
            if (page.hits < kRecordPageSize) {
                fetched.caughtUp = true;
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !alive)
        std::rethrow_exception(failure); // the next pull clears the stage, as does closing
    if (failure) {
        QCoro::Task<void> clearing = database->run([](db::AppDatabase &db) { clearStage(db); });
        co_await std::move(clearing);
        std::rethrow_exception(failure);
    }

    PullInputs inputs {.documentUid = documentUid,
        .userUid = userUid,
        .heldDeks = m_heldDeks,
        .highestHeld = std::max(m_dekVersion, m_heldDeks.empty() ? 0u : m_heldDeks.rbegin()->first),
        .nowMillis = m_wall->now().toMSecsSinceEpoch(),
        .scanner = m_tracker.scanner(),
        .prepare = std::move(prepare)};
    QCoro::Task<PullResult> applying
        = database->run([inputs = std::move(inputs), fetched](db::AppDatabase &db) {
              try {
                  PullResult result = applyStaged(db, inputs, fetched);
                  clearStage(db);
                  return result;
              } catch (...) {
                  clearStage(db);
                  throw;
              }
          });
    PullResult result = co_await std::move(applying);
    ensureAlive();
    if (result.settledCursor && result.settledCursor == m_settleTrackedCursor)
        m_settled = true;
    co_return result.counts;
}

} // namespace tl::sync
