/*
 * Holds the current document with its session and key, and moves the program from one document to
 * the next. newSession builds a database, publish makes it current and tells the observers, and
 * activate swaps documents, then closes the old session and releases its lock. start shows the
 * home document at once while bootChain prepares it. activate raises m_generation, by which a boot
 * chain still running sees that it was superseded. The manager may go while the chain is
 * suspended, so the chain checks its life guard after waiting.
 */
#include "tl_document/document_manager.h"

#include "tl_core/swallowed.h"
#include "tl_crypto_local/document_encryption_service.h"
#include "tl_data_services/data_services.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_session.h"
#include "tl_document/recent_documents.h"
#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"
#include "tl_store/app_database.h"
#include "tl_store/document_files.h"
#include "tl_store/document_key.h"
#include "tl_store/store_failure.h"
#include "tl_telemetry/crash_reporter.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <typeinfo>

namespace tl::document {

Q_LOGGING_CATEGORY(lcDocumentManager, "DocumentManager")

namespace {

// A boot chain whose generation moved, or whose manager went, ends quietly.
struct BootChainAbandoned { };

std::span<const unsigned char> bytesOf(const db::DocumentKey *key)
{
    // No key gives an empty span, the form in which a document without encryption is passed on.
    return key ? key->bytes() : std::span<const unsigned char> {};
}

} // namespace

QString correctionResultName(CorrectionResult result)
{
    // There is no default label, so that a compiler can warn when a new result is not named here.
    switch (result) {
    case CorrectionResult::nothingToDo:
        return QStringLiteral("nothingToDo");
    case CorrectionResult::corrected:
        return QStringLiteral("corrected");
    case CorrectionResult::closed:
        return QStringLiteral("closed");
    case CorrectionResult::noBackup:
        return QStringLiteral("noBackup");
    case CorrectionResult::failed:
        return QStringLiteral("failed");
    case CorrectionResult::noMatch:
        return QStringLiteral("noMatch");
    case CorrectionResult::notYet:
        return QStringLiteral("notYet");
    case CorrectionResult::onlyListed:
        return QStringLiteral("onlyListed");
    case CorrectionResult::unreadable:
        return QStringLiteral("unreadable");
    }
    return QStringLiteral("failed");
}

DocumentIsOpenFailure::DocumentIsOpenFailure(QString path)
    : Failure(FailureReason::io, msg::documentIsOpen(), QStringLiteral("DocumentIsOpenFailure(%1)").arg(path))
    , m_path(std::move(path))
{
}

// --- the manager -------------------------------------------------------------------

DocumentManager::DocumentManager(DocumentManagerOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_backups(m_options.backups)
{
    // Both are dereferenced later without a check, so a manager without them must not come into
    // being.
    if (!m_options.clock || !m_backups)
        throw std::invalid_argument("DocumentManagerOptions: clock and backups are required");
    armProtectionReconciler();
}

DocumentManager::~DocumentManager()
{
    // Observers let go of the database before the members are destroyed. A destructor cannot wait
    // for the close, so it only marks the database; dispose is the way that waits.
    m_openDatabase.setValue(nullptr);
    if (m_current.session)
        m_current.session->database().markClosing();
}

QString DocumentManager::homePath() const
{
    return m_options.homePath ? *m_options.homePath : db::defaultDocumentPath();
}

QString DocumentManager::currentPath() const
{
    // A current document without a path is the home document.
    return m_current.path ? *m_current.path : homePath();
}

QList<BackupEntry> DocumentManager::currentBackups() const
{
    return m_backups->list(currentPath());
}

std::span<const unsigned char> DocumentManager::documentKey() const noexcept
{
    return bytesOf(m_documentKey.get());
}

bool DocumentManager::currentDocumentIsEncrypted() const
{
    // The sidecar alone decides, so this answers without opening the document.
    return QFileInfo::exists(BackupService::sidecarPath(currentPath()));
}

AttachmentService DocumentManager::attachmentService() const
{
    return AttachmentService(currentPath());
}

QBindable<DocumentDatabase *> DocumentManager::openDatabase()
{
    return QBindable<DocumentDatabase *>(&m_openDatabase);
}

void DocumentManager::setOpenError(std::optional<Message> error)
{
    m_openError = std::move(error);
    Q_EMIT openErrorChanged();
}

void DocumentManager::setOpenNotice(std::optional<Message> notice)
{
    m_openNotice = std::move(notice);
    Q_EMIT openNoticeChanged();
}

void DocumentManager::mendKeyContainer(const QString &path)
{
    // A container that cannot be mended is only logged, so it does not stop the caller. When one
    // was set aside, the user is told through the open notice.
    try {
        if (crypto::DocumentEncryptionService::recoverTlKeys(path) == crypto::TlKeysRecovery::setAside)
            setOpenNotice(msg::documentOpenedUnencrypted());
    } catch (const std::exception &error) {
        qCWarning(lcDocumentManager) << "a key container could not be mended:" << error.what();
    }
}

void DocumentManager::setDoctorNoticeCount(int count)
{
    m_doctorNoticeCount = count;
    Q_EMIT doctorNoticeCountChanged();
}

void DocumentManager::raiseBackupEpoch()
{
    ++m_backupEpoch;
    Q_EMIT backupEpochChanged();
}

void DocumentManager::recordAnomaly(const QString &code, const QVariantMap &data)
{
    try {
        if (m_options.crashReporter)
            m_options.crashReporter->recordAnomaly(code, data);
    } catch (...) {
        // A refused report changes nothing for the document.
        logSwallowed(lcDocumentManager(), "recording an anomaly");
    }
}

// No path means the home document, and no key means a plain file. A factory from the options takes
// precedence over the built-in ways to make the database, yet gets the same prepared options.
std::shared_ptr<DocumentSession> DocumentManager::newSession(
    const std::optional<QString> &path, const db::DocumentKey *key)
{
    db::AppDatabaseOptions databaseOptions;
    databaseOptions.backups = m_backups;
    // The home document is made on first use; an empty one is a first start
    // that did not finish.
    databaseOptions.createNew = !path;
    // Every document gets the day correction, the natural-key survivors and
    // keyed uids, whichever factory makes its database.
    databaseOptions = db::withDataServices(std::move(databaseOptions));
    databaseOptions.importStash = m_options.steps.preMigrationCleanup;
    std::unique_ptr<db::AppDatabase> database;
    const std::optional<QString> filePath = path ? path : m_options.homePath;
    if (m_options.makeDatabase)
        database = m_options.makeDatabase(path, key, databaseOptions);
    else if (!filePath)
        database = std::make_unique<db::AppDatabase>(*m_options.clock, databaseOptions);
    else if (key)
        database = db::AppDatabase::forEncryptedFile(*filePath,
            QByteArrayView(
                reinterpret_cast<const char *>(key->bytes().data()), qsizetype(key->bytes().size())),
            *m_options.clock, databaseOptions);
    else
        database = db::AppDatabase::forFile(*filePath, *m_options.clock, databaseOptions);

    // The dates correction asks for its backup on the database thread, while
    // the seeding runs; it copies through its own guarded key.
    db::AppDatabase *raw = database.get();
    auto hookKey = key ? std::make_shared<db::DocumentKey>(key->copy()) : nullptr;
    // The hook is stored in the very database that raw points to, and it is set before the session
    // takes ownership.
    raw->setBackupBeforeDatesCorrection([this, raw, hookKey] { return backupBeforeDatesCorrection(*raw); });
    auto session = std::make_shared<DocumentSession>(std::move(database), *m_options.clock);
    session->armImportStashCleanup();
    return session;
}

void DocumentManager::publish(OpenDocument next)
{
    // The same session may be published again with other display values; the observers then keep
    // their database and only the document's description changes.
    const bool newDatabase = next.session != m_current.session;
    m_current = std::move(next);
    if (newDatabase) {
        // The old wrapper has to outlive setValue: until then m_openDatabase still points to it,
        // and observers may be using it.
        auto previous = std::move(m_stateDatabase);
        m_stateDatabase = m_current.session
            ? std::make_unique<ThreadDocumentDatabase>(m_current.session->database())
            : nullptr;
        m_openDatabase.setValue(m_stateDatabase.get());
        previous.reset();
    }
    // The window title and the root's page follow what the state is told here.
    publishDocument({.name = m_current.displayName,
        .path = m_current.path,
        .showWelcome = m_current.isPlaceholder,
        .converting = m_current.converting});
    Q_EMIT sessionChanged();
}

void DocumentManager::start()
{
    // The session is published before it is prepared, so there is a document to show while the
    // boot chain runs.
    auto session = newSession(std::nullopt, nullptr);
    publish({.path = std::nullopt,
        .displayName = QString::fromLatin1(homeDisplayName),
        .session = session,
        .isPlaceholder = false});
    // The manager and the generation are parameters, not captures: a coroutine copies its
    // parameters into its frame, while captures would be gone with the temporary lambda at the
    // first suspension.
    [](DocumentManager *self, int generation) -> QCoro::Task<void> {
        const auto guard = self->m_life.guard(self);
        auto chain = self->bootChain(generation);
        co_await chain;
        if (!guard)
            co_return;
        guard->m_homeSeeded.set(false); // the chain ended before the seeding
        // Set after a failed boot as well, since bootChain deals with its failures itself and
        // whoever waits must not wait forever.
        guard->m_bootDone.set();
    }(this, m_generation);
}

QCoro::Task<void> DocumentManager::bootFinished()
{
    co_await m_bootDone.wait();
}

QCoro::Task<bool> DocumentManager::homeSeeded()
{
    co_return co_await m_homeSeeded.wait();
}

QCoro::Task<void> DocumentManager::bootChain(int generation)
{
    const auto self = m_life.guard(this);
    // Its own reference keeps this session alive even when another document becomes current in the
    // meantime.
    auto session = m_current.session;
    // A catch handler cannot contain co_await, so the failure is kept here and handled after the
    // try block.
    std::exception_ptr failure;
    try {
        auto prepared = prepareDefaultDb(session, generation);
        const bool fit = co_await prepared;
        if (!self)
            co_return;
        m_homeSeeded.set(fit);
        // Setting the value can wake those who wait for it, and they may take the manager down,
        // hence the second check.
        if (!self)
            co_return;
        if (fit) {
            // The current document may have changed during each wait, so the chain checks again
            // before it records the home document as recent.
            if (abandonedBoot(*session, generation))
                throw BootChainAbandoned {};
            if (m_options.recordRecent) {
                auto recorded = m_options.recordRecent(homePath());
                co_await recorded;
                if (!self)
                    co_return;
            }
            if (abandonedBoot(*session, generation))
                throw BootChainAbandoned {};
            if (m_options.recents) {
                auto summary = snapshotForRecents(session, homePath());
                const DocumentMeta meta = co_await summary;
                // The summary was read across a suspension; a superseded chain must not push it
                // into the recent documents.
                if (!self || abandonedBoot(*session, generation))
                    throw BootChainAbandoned {};
                auto pushed = m_options.recents->push(meta);
                co_await pushed;
                if (!self || abandonedBoot(*session, generation))
                    throw BootChainAbandoned {};
            }
            auto audit = checkPendingAudit();
            co_await audit;
        }
    } catch (const BootChainAbandoned &) {
    } catch (...) {
        failure = std::current_exception();
    }
    // Success, a quiet abandonment and a manager that is gone all end here without a report.
    if (!failure || !self)
        co_return;
    QString type = QStringLiteral("unknown");
    bool closedConnection = false;
    std::optional<CrashError> error;
    try {
        std::rethrow_exception(failure);
    } catch (const db::StoreStateFailure &e) {
        closedConnection = true;
        type = QString::fromLatin1(typeid(e).name());
        error = CrashError::from(e);
    } catch (const std::exception &e) {
        type = QString::fromLatin1(typeid(e).name());
        error = CrashError::from(e);
    } catch (...) {
        logSwallowed(lcDocumentManager(), "an open's failure that is no exception");
    }
    // Still the current document: the failure is reported, but the session stays open because it
    // is the one on display.
    if (generation == m_generation) {
        if (m_options.crashReporter && error) {
            try {
                m_options.crashReporter->recordError(*error, std::nullopt, {});
            } catch (...) {
                logSwallowed(lcDocumentManager(), "the crash report of an open's failure");
            }
        }
        co_return;
    }
    // Superseded: its database goes; a closed connection is the expected end.
    auto closing = session->close();
    if (!closedConnection)
        recordAnomaly(QStringLiteral("document.boot_chain_abandoned"), {{QStringLiteral("errorType"), type}});
    co_await closing;
}

QCoro::Task<void> DocumentManager::dispose()
{
    // Observers lose the database before the close begins, so they start nothing new on it.
    m_openDatabase.setValue(nullptr);
    // The local copy keeps the session alive while the close is awaited.
    if (auto session = m_current.session) {
        auto closing = session->close();
        co_await closing;
    }
}

QCoro::Task<void> DocumentManager::activate(OpenDocument next, std::optional<db::DocumentKey> nextKey)
{
    OpenDocument old = m_current;
    // The old key is moved out rather than dropped, because releasing the old document's lock
    // below has to open that file once more.
    std::unique_ptr<db::DocumentKey> oldKey = std::move(m_documentKey);
    // Raised before the new document is published, so a boot chain still running finds itself
    // superseded.
    ++m_generation;
    publish(std::move(next));
    m_documentKey = nextKey ? std::make_unique<db::DocumentKey>(std::move(*nextKey)) : nullptr;
    // When the next document carries on the same session, it must stay open.
    if (old.session && old.session != m_current.session) {
        auto closing = old.session->close();
        co_await closing;
    }
    // The lock goes only after the session is closed, so that no other process takes the file
    // while this one may still write to it. The home document has no path here, and nothing is
    // released for it.
    if (old.path && old.path != m_current.path)
        DocumentLock::release(*old.path, bytesOf(oldKey.get()));
}

QCoro::Task<void> DocumentManager::closeDocument()
{
    return inOpenChain([this] { return closeNow(); });
}

QCoro::Task<bool> DocumentManager::activateHome(bool placeholder, bool quickCheck)
{
    // The new session is prepared before anything is swapped, so a failure leaves the present
    // document in place.
    auto session = newSession(std::nullopt, nullptr);
    bool fit = false;
    std::exception_ptr failure;
    try {
        auto prepared = prepareDefaultDb(session, std::nullopt, quickCheck);
        fit = co_await prepared;
    } catch (...) {
        // Kept for later because the close below has to be awaited, which a catch handler does not
        // allow.
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing is activated; the fresh database goes with its session.
        auto closing = session->close();
        co_await closing;
        std::rethrow_exception(failure);
    }
    // The home document is activated even when it was not found fit; the caller learns that from
    // the result and decides what follows.
    auto activated = activate({.path = std::nullopt,
                                  .displayName = QString::fromLatin1(homeDisplayName),
                                  .session = session,
                                  .isPlaceholder = placeholder},
        std::nullopt);
    co_await activated;
    co_return fit;
}

QCoro::Task<void> DocumentManager::closeNow()
{
    // As a placeholder the home document is shown with the welcome page, until openHome turns it
    // into an ordinary document.
    auto opening = activateHome(true, true);
    const bool fit = co_await opening;
    if (fit) {
        auto audit = checkPendingAudit();
        co_await audit;
    }
}

void DocumentManager::openHome()
{
    if (!m_current.isPlaceholder)
        return;
    // The same session is published again, so the database stays open and only the placeholder
    // mark goes away.
    publish({.path = std::nullopt,
        .displayName = QString::fromLatin1(homeDisplayName),
        .session = m_current.session,
        .isPlaceholder = false});
}

} // namespace tl::document
