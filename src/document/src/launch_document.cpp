#include "tl_document/launch_document.h"

#include "tl_core/swallowed.h"
#include "tl_document/launch_covers.h"

#include "tl_core/message_ids.h"
#include "tl_sql/connection.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QFile>
#include <QFileInfo>

namespace tl::document {

bool isDocumentFileCandidate(const QString &path)
{
    if (!path.endsWith(QLatin1String(".tldb"), Qt::CaseInsensitive))
        return false;
    const QFileInfo info(path);
    // A missing file is reported by the open; an encrypted one cannot be read
    // here and is judged when it is unlocked.
    if (!info.exists() || QFileInfo::exists(path + QStringLiteral(".tlkeys")))
        return true;
    if (!info.isFile())
        return false;
    if (info.size() == 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // the open reports what it cannot read
    if (file.read(16) != QByteArray("SQLite format 3\0", 16))
        return true; // not SQLite: the open refuses it as damaged without writing
    try {
        db::Connection probe(path,
            {.mode = db::OpenMode::readOnly, .cacheSizeKiB = std::nullopt, .statementCacheCapacity = 0});
        db::applyUntrustedFilePrecautions(probe);
        db::Statement version = probe.prepare("PRAGMA user_version");
        if (version.step() && version.columnInt64(0) > 0)
            return true;
        // Another program's database: opening it as ours would write into it.
        db::Statement tables = probe.prepare(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name <> '_tl_document_lock'");
        return tables.step() && tables.columnInt64(0) == 0;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> openLaunchDocument(const LaunchHandoff &handoff, QString path)
{
    LaunchCovers &covers = handoff.covers;
    DocumentPromptCells &prompts = handoff.prompts;
    const CoverToken token = newCoverToken();
    covers.joinLaunchFileCoverOwner(token);
    bool handedOff = false;
    try {
        if (!isDocumentFileCandidate(path)) {
            prompts.openError.set(msg::documentNotADocument());
        } else {
            auto open = handoff.opener.openExistingDocument(path,
                {.onError = [&prompts](const Message &error) { prompts.openError.set(error); },
                    .onLockUncertain =
                        [&](const QString &p) {
                            handedOff = true;
                            covers.pendingLockUncertainOwnerToken().set(token);
                            prompts.pendingLockUncertainPath.set(p);
                        },
                    .onNeedsPassword =
                        [&](const QString &p) {
                            handedOff = true;
                            covers.pendingUnlockOwnerToken().set(token);
                            prompts.pendingUnlockPath.set(p);
                        }});
            co_await open;
        }
    } catch (...) {
        if (!handedOff)
            covers.releaseLaunchFileCoverOwner(token);
        throw;
    }
    // A prompt that took the path releases the token once it is answered.
    if (!handedOff)
        covers.releaseLaunchFileCoverOwner(token);
}

} // namespace tl::document
