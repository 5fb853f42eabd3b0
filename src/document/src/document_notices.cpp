/*
 * Judges, on each session change of the manager, whether the open document has a pending
 * schema-downgrade notice and whether a recent entry at another path carries the same document
 * uid. Each change begins a numbered round that drops the earlier results; with a session open, a
 * coroutine then works them out and stops after a wait if its object is gone or a newer round has
 * begun. The downgrade state is two settings in the document's own database: judging reads them,
 * and marking the notice shown updates them together.
 */
#include "tl_document/document_notices.h"

#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_commands.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_document/launch_covers.h"
#include "tl_store/app_database.h"

#include <QLoggingCategory>

namespace tl::document {

Q_LOGGING_CATEGORY(lcDocumentNotices, "DocumentNotices")

namespace {

const QString pendingKey = QStringLiteral("doctor.downgradeNoticePending");
const QString announcedKey = QStringLiteral("doctor.downgradeNoticeAnnounced");

struct PendingDowngrade {
    std::optional<std::int64_t> version;
};

} // namespace

QCoro::Task<std::optional<DowngradeNotice>> judgeDowngradeNotice(
    std::shared_ptr<DocumentSession> session, QString documentPath, const BackupService &backups)
{
    std::exception_ptr failure;
    try {
        // The settings are compared and a stale one is cleared within one database call, so the
        // coroutine gets either a version worth announcing or nothing.
        auto reading = session->run([](db::AppDatabase &database) -> std::optional<std::int64_t> {
            const auto pending = db::AppDatabase::parseLastDowngradeValue(database.getSetting(pendingKey));
            if (!pending)
                return std::nullopt;
            const auto announced
                = db::AppDatabase::parseLastDowngradeValue(database.getSetting(announcedKey));
            // Pending 12 is dropped when the running schema is 12 or newer, or when 12 was already
            // announced. Pending 13 after an announced 12 still counts as news.
            if (*pending <= db::AppDatabase::schemaVersion || (announced && *announced >= *pending)) {
                database.clearSetting(pendingKey);
                return std::nullopt;
            }
            return pending;
        });
        const std::optional<std::int64_t> pending = co_await reading;
        if (!pending)
            co_return std::nullopt;
        // Has to match the reason stored with the backup exactly: pending 14 looks for
        // "pre-downgrade-v14". The match only picks the wording; the notice is returned either
        // way.
        const QString reason = QStringLiteral("pre-downgrade-v") + QString::number(*pending);
        bool withBackup = false;
        for (const BackupEntry &entry : backups.list(documentPath))
            withBackup = withBackup || entry.reason == reason;
        co_return DowngradeNotice {
            session, withBackup ? msg::doctorLastDowngrade() : msg::doctorLastDowngradeNoBackup(), *pending};
    } catch (...) {
        failure = std::current_exception();
    }
    qCDebug(lcDocumentNotices).noquote()
        << QStringLiteral("downgradeNoticeProvider: failed to judge the pending downgrade notice (showing "
                          "nothing this open): ")
            + describeException(failure);
    co_return std::nullopt;
}

QCoro::Task<void> markDowngradeNoticeShown(DowngradeNotice notice)
{
    std::exception_ptr failure;
    try {
        auto writing = notice.session->run([version = notice.version](db::AppDatabase &database) {
            // Both settings change in one transaction. Clearing the pending one alone would let
            // the same version, if recorded again, be announced twice.
            database.transaction([&] {
                database.setSetting(announcedKey, QString::number(version));
                database.clearSetting(pendingKey);
            });
        });
        co_await writing;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    qCDebug(lcDocumentNotices).noquote()
        << QStringLiteral("markDowngradeNoticeShown: failed to record that the v")
            + QString::number(notice.version)
            + QStringLiteral(" downgrade notice was shown (it may show again at this document's next open): ")
            + describeException(failure);
}

std::optional<QString> otherPlaceOfDocument(
    const QString &documentUid, const QString &currentPath, const QList<DocumentMeta> &recents)
{
    // The open document is normally in the list too, so its own path has to be skipped. The first
    // other match in list order wins.
    for (const DocumentMeta &entry : recents)
        if (entry.documentUid == documentUid && !sameDocumentPath(entry.path, currentPath))
            return entry.path;
    return std::nullopt;
}

DocumentNotices::DocumentNotices(
    DocumentManager &manager, const LaunchCovers *covers, const RecentDocuments *recents, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_covers(covers)
    , m_recents(recents)
{
    connect(&m_manager, &DocumentManager::sessionChanged, this, &DocumentNotices::judgeAgain);
    // The manager may already have a session, for which no further signal would come.
    judgeAgain();
}

void DocumentNotices::judgeAgain()
{
    const int round = ++m_round;
    if (m_downgrade) {
        m_downgrade.reset();
        Q_EMIT downgradeNoticeChanged();
    }
    if (m_duplicate) {
        m_duplicate.reset();
        Q_EMIT sameDeviceDuplicateChanged();
    }
    // With nothing to judge, the round counts as judged at once.
    if (!m_manager.current().session) {
        m_judgedRound = round;
        return;
    }
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would die with the temporary lambda at the first suspension.
    [](LifeGuard::Ptr<DocumentNotices> self, int round) -> QCoro::Task<void> {
        auto judging = self->judge(round);
        co_await judging;
        if (self && self->m_round == round)
            self->m_judgedRound = round;
    }(m_life.guard(this), round);
}

QCoro::Task<void> DocumentNotices::judge(int round)
{
    const auto self = m_life.guard(this);
    // Document and path are copied before the first wait, so every later step speaks of the same
    // document even if the manager has moved on.
    const OpenDocument open = m_manager.current();
    const QString path = m_manager.currentPath();
    const auto overtaken = [&] { return !self || self->m_round != round; };
    if (m_covers) {
        auto settled = m_covers->waitForLaunchSettled();
        try {
            co_await settled;
        } catch (const AbandonedFailure &) {
            co_return; // the application is going away
        }
        if (overtaken())
            co_return;
    }

    if (!open.isPlaceholder) {
        auto judging = judgeDowngradeNotice(open.session, path, m_manager.backups());
        auto notice = co_await judging;
        if (overtaken())
            co_return;
        if (notice) {
            m_downgrade = std::move(notice);
            Q_EMIT downgradeNoticeChanged();
        }
    }

    std::optional<QString> uid;
    try {
        auto reading = open.session->run([](db::AppDatabase &database) {
            return database.getSetting(QStringLiteral("sync.documentUid"));
        });
        uid = co_await reading;
    } catch (...) {
        co_return;
    }
    // The overtaken test must come first: m_recents is a member, and this object may be gone after
    // the wait.
    if (overtaken() || !uid || uid->isEmpty() || !m_recents)
        co_return;
    QList<DocumentMeta> recents;
    try {
        recents = readRecentDocuments(m_recents->filePath());
    } catch (...) {
        co_return;
    }
    if (const auto other = otherPlaceOfDocument(*uid, path, recents)) {
        m_duplicate = SameDeviceDuplicate {open.session, *uid, *other};
        Q_EMIT sameDeviceDuplicateChanged();
    }
}

} // namespace tl::document
