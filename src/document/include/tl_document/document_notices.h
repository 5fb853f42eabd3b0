#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/message.h"
#include "tl_document/recent_documents.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tl::document {

class BackupService;
class DocumentManager;
class DocumentSession;
class LaunchCovers;

// The open document was last used by a newer version of the program.
struct DowngradeNotice {
    std::shared_ptr<DocumentSession> session;
    Message text;
    // The schema version that last used the document.
    std::int64_t version = 0;
};

// The open synced document is also present as another file on this computer.
struct SameDeviceDuplicate {
    std::shared_ptr<DocumentSession> session;
    QString documentUid;
    QString otherPath;
};

// The downgrade notice of the session's document at the path: none while
// nothing newer is pending or once that version was announced (the pending
// marker is then cleared). Never fails: errors give none.
[[nodiscard]] QCoro::Task<std::optional<DowngradeNotice>> judgeDowngradeNotice(
    std::shared_ptr<DocumentSession> session, QString documentPath, const BackupService &backups);
// Records that the notice was shown, so that it shows once per version.
// Never fails.
[[nodiscard]] QCoro::Task<void> markDowngradeNoticeShown(DowngradeNotice notice);
// The first recent entry with the uid at another place than the current
// path (compared as the platform compares paths).
[[nodiscard]] std::optional<QString> otherPlaceOfDocument(
    const QString &documentUid, const QString &currentPath, const QList<DocumentMeta> &recents);

// The two notices the menu bar raises when a document becomes the open one,
// judged again at every change of the session once the launch documents have
// settled. A judgement overtaken by a newer session is dropped. UI thread;
// the manager, covers and recent list must outlive it.
class DocumentNotices : public QObject {
    Q_OBJECT
public:
    // covers and recents may be absent: nothing to wait for, no list.
    DocumentNotices(DocumentManager &manager, const LaunchCovers *covers, const RecentDocuments *recents,
        QObject *parent = nullptr);

    [[nodiscard]] const std::optional<DowngradeNotice> &downgradeNotice() const noexcept
    {
        return m_downgrade;
    }
    [[nodiscard]] const std::optional<SameDeviceDuplicate> &sameDeviceDuplicate() const noexcept
    {
        return m_duplicate;
    }
    // The session published last has been judged.
    [[nodiscard]] bool isJudged() const noexcept { return m_judgedRound == m_round; }

Q_SIGNALS:
    void downgradeNoticeChanged();
    void sameDeviceDuplicateChanged();

private:
    void judgeAgain();
    QCoro::Task<void> judge(int round);

    DocumentManager &m_manager;
    const LaunchCovers *m_covers;
    const RecentDocuments *m_recents;
    int m_round = 0;
    int m_judgedRound = 0;
    std::optional<DowngradeNotice> m_downgrade;
    std::optional<SameDeviceDuplicate> m_duplicate;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::document
