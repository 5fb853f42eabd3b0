/*
 * Takes file paths and links that arrive over a method channel and turns them into document opens
 * or captured split invitations. wire() must run before any call is handled, as it creates the
 * readiness object and installs the handler. A path is checked by isDocumentFileCandidate, then
 * opened, while a cover token is held until the open ends or a prompt takes the token over. Links
 * are answered at once and handled afterwards.
 */
#include "tl_document/document_channel.h"

#include "tl_core/swallowed.h"
#include "tl_document/launch_covers.h"

#include "tl_engine/method_channel.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sql/connection.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace tl::document {

namespace {
Q_LOGGING_CATEGORY(lcDocumentChannel, "DocumentChannel")
} // namespace

// Returns false only for what should not reach the opener: another extension, something that is no
// regular file, or a SQLite database that does not look like a document. Cases it cannot judge
// return true, so that the opener reports them.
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
    // SQLite treats a zero-byte file as an empty database, so it counts as a candidate.
    if (info.size() == 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // the open reports what it cannot read
    // The length is given because the header ends in a zero byte, which a plain literal conversion
    // would drop, leaving 15 bytes to compare. A file shorter than 16 bytes also fails the match.
    if (file.read(16) != QByteArray("SQLite format 3\0", 16))
        return true; // not SQLite: the open refuses it as damaged without writing
    try {
        db::Connection probe(path,
            {.mode = db::OpenMode::readOnly, .cacheSizeKiB = std::nullopt, .statementCacheCapacity = 0});
        // Comes before the first statement, because preparing a query can already make SQLite read
        // the file's schema.
        db::applyUntrustedFilePrecautions(probe);
        // SQLite's default user_version is 0, so only a positive number settles the matter here.
        // At 0 the tables decide: a file holding just _tl_document_lock passes, one with any other
        // table is refused.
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

DocumentOpenChannel::DocumentOpenChannel(
    engine::BinaryMessenger &messenger, LaunchHandoff handoff, SplitInviteCapture *splits)
    : m_channel(std::make_unique<engine::MethodChannel>(messenger, QStringLiteral("tillora/documents")))
    , m_handoff(std::move(handoff))
    , m_splits(splits)
{
}

DocumentOpenChannel::~DocumentOpenChannel() = default;

// The cover is joined before the handler is set and "ready" is sent, so there is no gap in which a
// file could arrive uncovered. The readiness object must exist by then too, since handle() uses
// it.
std::shared_ptr<ChannelReadiness> DocumentOpenChannel::wire()
{
    m_readiness = std::make_shared<ChannelReadiness>();
    LaunchCovers &covers = m_handoff.covers;
    const CoverToken token = newCoverToken();
    covers.joinLaunchFileCoverOwner(token);
    m_channel->setMethodCallHandler([this](const engine::MethodCall &call, engine::MethodResult result) {
        handle(call, std::move(result));
    });
    // The reply captures the token and readiness by value and does not touch this object, but the
    // covers must still exist when it arrives.
    m_channel->invokeMethod(
        QStringLiteral("ready"), {}, [&covers, token, readiness = m_readiness](const engine::MethodReply &) {
            // Answered or refused, the channel's part of the start is over.
            covers.releaseLaunchFileCoverOwner(token);
            readiness->answered();
        });
    return m_readiness;
}

// An openFile call is answered when the open has finished. Any other call gets success right away,
// including unknown methods and arguments that are not text.
void DocumentOpenChannel::handle(const engine::MethodCall &call, engine::MethodResult result)
{
    const QString *text = call.arguments.as<QString>();
    if (text && call.method == QLatin1String("openFile")) {
        // Set before the first wait, so steps that wait for "ready" see it.
        m_readiness->markDocumentOpenedByChannel();
        // The result is shared because the coroutine outlives this call. QCoro tasks start at
        // once, so the open runs although the returned task is dropped.
        openFile(*text, std::make_shared<engine::MethodResult>(std::move(result)));
        return;
    }
    result.success();
    if (text && call.method == QLatin1String("openUrl"))
        openUrl(*text);
}

// Every way out releases the cover token unless a prompt took it over. The handoff is a reference,
// so the caller must keep it alive until the task is done.
QCoro::Task<void> openLaunchDocument(const LaunchHandoff &handoff, QString path)
{
    LaunchCovers &covers = handoff.covers;
    DocumentPromptCells &prompts = handoff.prompts;
    // Each open has its own token, so overlapping opens do not release each other's cover.
    const CoverToken token = newCoverToken();
    covers.joinLaunchFileCoverOwner(token);
    bool handedOff = false;
    try {
        if (!isDocumentFileCandidate(path)) {
            // A refused path sets the error text and does not throw, so the channel still answers
            // success.
            prompts.openError.set(AppLocalizationsEn().documentNotADocument());
        } else {
            auto open = handoff.opener.openExistingDocument(path,
                {.onError = [&prompts](const QString &sentence) { prompts.openError.set(sentence); },
                    .onLockUncertain =
                        [&](const QString &p) {
                            handedOff = true;
                            // The token is set before the path, so whoever reacts to the path
                            // already finds the token to release.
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

// Only an exception is answered with open_failed; errors shown through the prompt cells count as
// success on the channel.
QCoro::Task<void> DocumentOpenChannel::openFile(QString path, std::shared_ptr<engine::MethodResult> result)
{
    try {
        auto open = openLaunchDocument(m_handoff, std::move(path));
        co_await open;
    } catch (const std::exception &) {
        result->error({.code = QStringLiteral("open_failed"), .message = std::nullopt, .details = {}});
        co_return;
    }
    result->success();
}

QCoro::Task<void> DocumentOpenChannel::openUrl(QString link)
{
    const QUrl uri(link, QUrl::StrictMode);
    if (!uri.isValid() || uri.scheme() != QLatin1String("tillora-atelio") || !m_splits)
        co_return;
    // Copied to a local so that nothing after the wait reads a member of this object.
    SplitInviteCapture *splits = m_splits;
    try {
        auto capture = splits->captureFromUri(uri);
        // The epoch moves only when the capture reports true; a link that was not taken leaves it
        // as it was.
        if (co_await capture)
            splits->bumpCaptureEpoch();
    } catch (...) {
        // A link that cannot be kept changes nothing.
        logSwallowed(lcDocumentChannel(), "keeping a split invitation link");
    }
}

} // namespace tl::document
