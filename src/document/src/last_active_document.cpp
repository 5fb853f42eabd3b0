/*
 * Remembers which document was open last in a small JSON file and reopens it at the next start.
 * The recorder turns session changes into stored values; the restore reads them back and gives way
 * to a file named in the launch arguments, one opened through the channel, or a session that
 * already shows something. A marker file exists while a restore is running, so a start that finds
 * one knows the previous attempt was cut short and falls back to the home document. Whatever the
 * outcome, the launch is reported as settled.
 */
#include "tl_document/last_active_document.h"

#include "tl_core/swallowed.h"
#include "tl_document/launch_covers.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/message_ids.h"
#include "tl_telemetry/crash_reporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl::document {

namespace {
Q_LOGGING_CATEGORY(lcLastActive, "LastActiveDocument")
} // namespace

LastActiveDocumentStore::LastActiveDocumentStore(QString folder, AtomicFileWriter &writer)
    : m_folder(std::move(folder))
    , m_writer(writer)
{
}

QString LastActiveDocumentStore::filePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("last_active_document.json"));
}

QString LastActiveDocumentStore::markerPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("last_active_document_restoring.marker"));
}

// A missing file, broken JSON or an empty path all read as nothing stored. If both keys are
// present, "default" wins over "path".
QCoro::Task<std::optional<QString>> LastActiveDocumentStore::load() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll());
    if (!json.isObject())
        co_return std::nullopt;
    const QJsonObject object = json.object();
    if (object.value(QLatin1String("default")).toBool(false))
        co_return homeDocumentValue;
    const QJsonValue path = object.value(QLatin1String("path"));
    if (path.isString() && !path.toString().isEmpty())
        co_return path.toString();
    co_return std::nullopt;
}

// The home document is written as {"default":true}, any other as {"path":"/a/b"}. Write failures
// end here, so callers can't tell whether the value was stored.
QCoro::Task<void> LastActiveDocumentStore::save(QString value)
{
    QJsonObject object;
    if (value == homeDocumentValue)
        object.insert(QLatin1String("default"), true);
    else
        object.insert(QLatin1String("path"), value);
    try {
        auto write = m_writer.atomicWriteString(
            filePath(), QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        co_await write;
    } catch (...) {
        // The previous content stays; the next change writes again.
        logSwallowed(lcLastActive(), "writing the last active document");
    }
}

// The welcome screen gives no value, which leaves the stored one untouched. A session without a
// path, or with the home document's path, maps to the home value.
std::optional<QString> mapSessionToStoreValue(
    const OpenDocumentView &session, const QString &homeDocumentPath)
{
    if (session.showWelcome)
        return std::nullopt;
    if (session.path && !sameDocumentPath(*session.path, homeDocumentPath))
        return *session.path;
    return LastActiveDocumentStore::homeDocumentValue;
}

LastActiveDocumentRecorder::LastActiveDocumentRecorder(
    LastActiveDocumentStore &store, std::function<QString()> homeDocumentPath)
    : m_store(store)
    , m_homeDocumentPath(std::move(homeDocumentPath))
{
}

// The save task is dropped without awaiting it: QCoro tasks start at once and run on, and save
// handles its own write failures.
void LastActiveDocumentRecorder::sessionChanged(const OpenDocumentView &session)
{
    // The writer keeps writes to one file in call order.
    if (const auto value = mapSessionToStoreValue(session, m_homeDocumentPath()))
        (void)m_store.save(*value);
}

namespace {

// True means only that a lock or password prompt has taken over. A successful open, a skipped
// restore and an ordinary open error all give false.
QCoro::Task<bool> restoreSteps(const LaunchHandoff &handoff, LastActiveDocumentStore &store,
    const QStringList &arguments, const std::shared_ptr<ChannelReadiness> &channel)
{
    bool handedOff = false;
    auto load = store.load();
    const auto stored = co_await load;
    if (!stored || *stored == LastActiveDocumentStore::homeDocumentValue)
        co_return false;
    if (desktopLaunchFilePath(arguments))
        co_return false;
    if (channel) {
        auto ready = channel->wait();
        co_await ready;
        if (channel->documentOpenedByChannel())
            co_return false;
    }
    // For example, start 1 dies while opening and leaves the marker; start 2 finds it, stores the
    // home value and opens nothing; start 3 then reads the home value and stops at the first
    // check.
    if (QFileInfo::exists(store.markerPath())) {
        // The last restore never finished: this document may be what ended it.
        QFile::remove(store.markerPath());
        auto reset = store.save(LastActiveDocumentStore::homeDocumentValue);
        co_await reset;
        handoff.crashReporter.recordAnomaly(QStringLiteral("document.launch_restore_skipped"), {});
        co_return false;
    }
    // Checked after the waits above, during which the user or another path may have opened
    // something.
    const OpenDocumentView session = handoff.currentSession();
    if (session.path || session.showWelcome)
        co_return false;
    if (!QFileInfo::exists(*stored)) {
        handoff.prompts.openError.set(msg::documentMissing());
        auto reset = store.save(LastActiveDocumentStore::homeDocumentValue);
        co_await reset;
        co_return false;
    }
    {
        // The enclosing scope closes the marker before the document is opened. If it can't be
        // created, the restore goes on without it.
        QFile marker(store.markerPath());
        (void)marker.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    // The destructor removes the marker on return and on exception alike. Only an end of the
    // process during the open leaves it behind.
    struct RemoveMarker {
        QString path;
        ~RemoveMarker() { QFile::remove(path); }
    } removeMarker {store.markerPath()};
    DocumentPromptCells &prompts = handoff.prompts;
    // The callbacks hold references to this coroutine's locals, so the open has to be awaited
    // here, before the frame ends.
    auto open = handoff.opener.openExistingDocument(*stored,
        {.onError = [&prompts](const Message &error) { prompts.openError.set(error); },
            .onLockUncertain =
                [&prompts, &handedOff](const QString &path) {
                    handedOff = true;
                    prompts.pendingLockUncertainPath.set(path);
                },
            .onNeedsPassword =
                [&prompts, &handedOff](const QString &path) {
                    handedOff = true;
                    prompts.pendingUnlockPath.set(path);
                }});
    co_await open;
    co_return handedOff;
}

} // namespace

// The handoff, arguments and channel are held by value across suspensions; the store is a
// reference and must outlive the task.
QCoro::Task<void> restoreLastActiveDocument(LaunchHandoff handoff, LastActiveDocumentStore &store,
    QStringList arguments, std::shared_ptr<ChannelReadiness> channel)
{
    // Taken now: a later raise belongs to another start.
    const SettleSignal settled = handoff.covers.launchDocumentSettled().value();
    // A failure is kept until the cover and the settle signal are dealt with, then rethrown;
    // otherwise a failed restore would leave the cover up and its waiters hanging.
    std::exception_ptr failure;
    bool handedOff = false;
    try {
        auto steps = restoreSteps(handoff, store, arguments, channel);
        handedOff = co_await steps;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a handoff the cover is left as it is, because a prompt is still pending.
    if (!handedOff)
        handoff.covers.launchCover().set(false);
    if (settled)
        settled->set();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tl::document
