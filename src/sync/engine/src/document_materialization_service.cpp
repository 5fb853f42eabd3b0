/*
 * Joins a document of the account into a local file that is still empty. The file is checked
 * first, then the pull binds it through the callback it is given, and only after the pull has
 * succeeded are the device's binding and the file's location recorded. The file is therefore never
 * noted on the device for a pull that threw.
 */
#include "tl_sync_engine/document_materialization_service.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/document_registry_service.h"
#include "tl_sync_engine/sync_service.h"

#include <stdexcept>

namespace tl::sync {

namespace {

enum class JoinCheck { ok, alreadyBound, notEmpty };

// A file can be joined if it carries no document uid and has no account row; an empty uid setting
// counts as none. The uid is checked first, so a bound file that also has accounts is reported as
// bound.
JoinCheck checkJoinable(db::AppDatabase &db)
{
    const std::optional<QString> bound = db.getSetting(kSyncDocumentUidSetting);
    if (bound && !bound->isEmpty())
        return JoinCheck::alreadyBound;
    if (db.connection().prepare("SELECT 1 FROM accounts LIMIT 1").step())
        return JoinCheck::notEmpty;
    return JoinCheck::ok;
}

// The file changed between the check and the pull's apply.
class JoinRaced : public Failure {
public:
    JoinRaced()
        : Failure(FailureReason::conflict, msg::syncJoinNeedsEmptyDocument(),
            QStringLiteral("DocumentMaterializationService: the file changed while it was joined"))
    {
    }
};

} // namespace

Message DocumentJoinRefusedNotEmpty::message()
{
    return msg::syncJoinNeedsEmptyDocument();
}

DocumentMaterializationService::DocumentMaterializationService(
    db::DatabaseThread &database, SystemSecureKeyValueStore &store, Clock &clock)
    : m_database(database)
    , m_binding(store)
    , m_locations(store)
    , m_clock(clock)
{
}

QCoro::Task<DocumentJoinResult> DocumentMaterializationService::join(
    QString documentUid, QString userUid, SyncService &firstPull)
{
    // The pull writes whatever its service was built for, so a service of another document or user
    // would fill this file with foreign records under the given uid.
    if (!cloud::isUid(documentUid) || firstPull.documentUid() != documentUid
        || firstPull.userUid() != userUid)
        throw std::invalid_argument(
            "DocumentMaterializationService.join: the sync service is of another document");
    // The check and the reset of the cursor run in one database job, and the cursor is reset only
    // for a file that may be joined.
    QCoro::Task<JoinCheck> checking = m_database.run([documentUid](db::AppDatabase &db) {
        const JoinCheck check = checkJoinable(db);
        // A fresh file holds no cursor; one left by an earlier attempt must not skip records.
        if (check == JoinCheck::ok)
            resetSyncCursor(db, documentUid);
        return check;
    });
    const JoinCheck check = co_await std::move(checking);
    if (check == JoinCheck::alreadyBound)
        co_return DocumentJoinAlreadyBoundLocally {};
    if (check == JoinCheck::notEmpty)
        co_return DocumentJoinRefusedNotEmpty {};

    // The same nonce goes into the file's settings and into the device's binding, which is what
    // ties this particular file to this device.
    const QString nonce = DocumentBinding::newNonce();
    QCoro::Task<PullCounts> pulling = firstPull.pull([documentUid, userUid, nonce](db::AppDatabase &db) {
        // Checked again in the callback that writes the binding, since the first check was a
        // separate job. Throwing here comes before any setting is written.
        if (checkJoinable(db) != JoinCheck::ok)
            throw JoinRaced();
        db.setSetting(kSyncDocumentUidSetting, documentUid);
        db.setSetting(kSyncAccountUidPrefix + documentUid, userUid);
        db.setSetting(DocumentBinding::fileSettingKey(documentUid), nonce);
        // The default portfolio every new file is seeded with gives way to
        // the account's main portfolio.
        db.connection().exec("UPDATE portfolios SET uid = NULL, updated_at = 0 WHERE id = 1");
    });
    const PullCounts counts = co_await std::move(pulling);
    QCoro::Task<void> binding = m_binding.bindDevice(userUid, documentUid, nonce);
    co_await std::move(binding);

    QCoro::Task<std::optional<QString>> locating
        = m_database.run([](db::AppDatabase &db) { return db.documentPath(); });
    // A database without a path has no location to record; the join succeeds all the same.
    if (const std::optional<QString> path = co_await std::move(locating)) {
        QCoro::Task<void> recording = m_locations.recordLocation(
            userUid, documentUid, m_clock.now().toMSecsSinceEpoch(), DocumentLocationOrigin::joined, *path);
        co_await std::move(recording);
    }
    co_return DocumentJoined {counts};
}

} // namespace tl::sync
