/*
 * Builds what the start hands to the screens: callbacks over the document steps, the market and
 * bank feed cells, the reminders, and the routing of launch prompts. The callbacks keep references
 * and ask the steps for the current manager, cells or covers when they run, because these can be
 * null or change; `over` and `root` likewise give the parent widget at the moment of use. So the
 * steps, commands, door and clock must outlive the callbacks. The coroutines hold weak or guarded
 * pointers and end quietly when their document is already gone.
 */
#include "root_parts.h"

#include "tl_app/application_steps.h"
#include "tl_app/document_menu_commands.h"
#include "tl_app/shell_helpers.h"
#include "tl_bankfeed_live/simplefin.h"
#include "tl_core/io/atomic_write.h"
#include "tl_core/swallowed.h"
#include "tl_design/feedback.h"
#include "tl_document/attachment_service.h"
#include "tl_document/backup_service.h"
#include "tl_document/doctor_service.h"
#include "tl_document/document_cells.h"
#include "tl_document/document_database.h"
#include "tl_document/document_encryption.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_notices.h"
#include "tl_document/document_session.h"
#include "tl_document/recent_documents.h"
#include "tl_document/stale_key_containers.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/keychain.h"
#include "tl_market/endpoints.h"
#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"
#include "tl_secrets/credential_store.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/bankfeed/bank_feed_cells.h"
#include "tl_state/market_cells.h"
#include "tl_state/market_overrides.h"
#include "tl_store/app_database.h"
#include "tl_ui_passwords/protection_offer.h"
#include "tl_ui_settings/doctor_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcRootParts, "Application")

} // namespace

QString openDocumentPath(ApplicationSteps &steps)
{
    document::DocumentManager *documents = steps.documents();
    if (!documents)
        return {};
    // A current document without a path of its own falls back to the home path; without a manager
    // the answer is empty.
    return documents->current().path.value_or(documents->homePath());
}

QStringList recentPaths(ApplicationSteps &steps)
{
    QStringList recent;
    if (steps.recents())
        for (const auto &entry : steps.recents()->list().value())
            recent << entry.path;
    return recent;
}

// Gathers the candidates and leaves the choice to documentDialogFolder. The last one is the folder
// of the home document: a home path of /a/b/home.db gives /a/b. It stays empty while there is no
// manager.
QString documentDialogStart(ApplicationSteps &steps)
{
    std::optional<QString> open;
    QString data;
    if (document::DocumentManager *documents = steps.documents()) {
        open = documents->current().path;
        data = QFileInfo(documents->homePath()).absolutePath();
    }
    return documentDialogFolder(
        open, recentPaths(steps), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), data);
}

// The callbacks capture `steps` and `clock` by reference. The one for amount functions
// dereferences steps.state(), so it may be called only while a state exists.
SharedParts documentParts(ApplicationSteps &steps, Clock &clock)
{
    return {.documents = [&steps] { return steps.documents(); },
        .documentCells = [&steps] { return steps.documentCells(); },
        .documentPath = [&steps] { return openDocumentPath(steps); },
        .amountFunctions = [&steps, &clock] { return documentAmountFunctions(*steps.state(), clock)(); },
        .passwords = [&steps] { return &steps.passwords(); },
        .staleContainers =
            [&steps] {
                return document::findStaleTlKeysContainers(steps.documentFolder(), recentPaths(steps));
            }};
}

QCoro::Task<void> offerProtection(
    QPointer<QWidget> over, DocumentPasswords &passwords, std::shared_ptr<bool> busy)
{
    // The callers share this flag, and the coroutine holds its own pointer to it, so it stays
    // valid across the wait. Test and set need no lock because everything runs on the UI thread.
    if (*busy)
        co_return;
    *busy = true;
    try {
        (void)co_await maybeOfferProtection(over, passwords);
    } catch (const std::exception &error) {
        qCInfo(lcRootParts).noquote()
            << QStringLiteral("protection offer skipped: ") + QString::fromUtf8(error.what());
    }
    *busy = false;
}

QCoro::Task<void> detachFromSync(std::weak_ptr<document::DocumentSession> weak, QString documentUid,
    QString recentPath, document::RecentDocuments *recents)
{
    // Locking keeps the session alive until the clearing has finished. A session that is already
    // gone leaves nothing to detach.
    const std::shared_ptr<document::DocumentSession> session = weak.lock();
    if (!session)
        co_return;
    try {
        // Both clearings happen in one run on the session. The uid is captured by copy, so the
        // work does not depend on a reference into this frame.
        auto clearing = session->run([documentUid](db::AppDatabase &database) {
            document::DocumentSyncBinding binding;
            binding.clearLocalDocumentUid(database);
            binding.clearFileSide(database, documentUid);
        });
        co_await clearing;
        // The recent entry follows only after the file was cleared: if the run throws, the entry
        // keeps its uid and still agrees with the file.
        if (recents) {
            auto forgetting = recents->clearDocumentUid(recentPath);
            co_await forgetting;
        }
    } catch (...) {
        // Every exception ends in the log, so the caller sees a normal finish and cannot tell that
        // the detaching failed.
        logSwallowed(lcRootParts(), "detaching a duplicate from sync");
    }
}

QCoro::Task<void> snapshotBeforeImportOf(QPointer<document::DocumentManager> documents)
{
    if (!documents)
        co_return;
    auto backup = documents->snapshotBeforeImport();
    (void)co_await backup;
}

QCoro::Task<void> publishDoctorNoticeOf(QPointer<document::DocumentManager> documents)
{
    if (!documents)
        co_return;
    // The service is a local of the coroutine, so it lives until the awaited audit is done. Its
    // session and path are those of the document open at the start.
    document::DoctorService doctor(
        documents->current().session, document::AttachmentService(documents->currentPath()), NumberMarks {});
    // The manager may be destroyed while the audit runs, so the guarded pointer is tested again
    // before the count is set.
    auto publishing = document::publishDoctorNotice(doctor, [documents](int count) {
        if (documents)
            documents->setDoctorNoticeCount(count);
    });
    co_await publishing;
}

void publishDocumentFigures(ApplicationSteps &steps)
{
    document::DocumentManager *documents = steps.documents();
    AppState *state = steps.state();
    if (!documents || !state)
        return;
    // front() is taken as the newest, which relies on list() giving the newest first. With no
    // backups the cell is set to empty, so the time of a previously open document does not linger.
    const QList<document::BackupEntry> backups = documents->backups().list(documents->currentPath());
    state->document().lastBackupTime().set(
        backups.isEmpty() ? std::nullopt : std::optional<QDateTime>(backups.front().takenAt));
    state->navigation().badges().doctorNotices.set(documents->doctorNoticeCount());
}

// Members are initialised in the order the header declares them, and each one is built from those
// before it, so that order must stay. `where` has been moved from by then, which is why the
// preferences take `folder`.
ReminderParts::ReminderParts(
    schedule::ReminderNotifier &system, SupportFolder where, AtomicFileWriter &writer)
    : folder(std::move(where))
    , preferences(folder, writer)
    , notifier(system, preferences)
    , capability(notifier)
{
}

QString programFolder(const QString &support)
{
    QString folder;
    try {
        // Making the folder may throw; the empty result then tells marketParts that there is no
        // key file to move.
        folder = SupportFolder(support).path();
    } catch (const FileWriteFailure &) {
        qCWarning(lcRootParts) << "the program folder cannot be made under" << support;
        return {};
    }
    // For example, with /s as support, /s/market.ini is renamed into the program folder only if no
    // market.ini is there. When both exist, the one in the program folder stays and the older one
    // is left alone. A failed move is logged, and the loop goes on with the next name.
    for (const char *name : {"market.ini", "mileage.ini", "market-keys.json"}) {
        const QString here = QDir(folder).filePath(QLatin1String(name));
        const QString older = QDir(support).filePath(QLatin1String(name));
        if (!QFileInfo::exists(here) && QFileInfo::exists(older)) {
            if (QFile::rename(older, here))
                qCInfo(lcRootParts) << "moved" << older << "to" << here;
            else
                qCWarning(lcRootParts) << "could not move" << older << "to" << here;
        }
        // Asked again after the possible move, so the log names a file that was just moved as well
        // as one that was already there.
        if (QFileInfo::exists(here))
            qCInfo(lcRootParts) << "reading" << here;
    }
    return folder;
}

MarketParts marketParts(AppState &state, Clock *clock, CredentialStore &credentials, const QString &folder,
    design::SnackBarHost &snacks, std::function<QWidget *()> root)
{
    MarketParts parts;
    // Keys an older version kept in an owner-only file move into the
    // credential store before the first is read.
    const QString keyFile
        = folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("market-keys.json"));
    // Made before the market cells, which receive a raw pointer to it. The store lives on the
    // heap, so that pointer stays valid when `parts` is moved, and the header declares it first so
    // that it is destroyed after the cells.
    parts.keyStore
        = std::make_unique<CredentialKeyValueStore>(CredentialKeyValueStore::Options {.store = credentials,
            .service = QStringLiteral("tillora-atelio.market-keys"),
            .keyFile = keyFile,
            .moveFailed = [&snacks, root] {
                // `root` is called only when a move fails, so the parent widget need not exist yet
                // while the parts are built.
                snacks.showFailureSnackBarOnce(KeychainTexts(l10n(root())).keychainKeysNotMoved());
            }});
    parts.market = std::make_unique<MarketCells>(state.document().database(),
        MarketOverrides {.clock = clock,
            .http = nullptr,
            // The services' addresses: the real ones unless the program
            // folder's market.ini names others.
            .endpoints = market::marketEndpointsFrom(
                QSettings(QDir(folder).filePath(QStringLiteral("market.ini")), QSettings::IniFormat)),
            .keyStore = parts.keyStore.get()});
    // The keys an older version left in its file move at this start, as a
    // failed move's notice promises; without such a file no key is read
    // before a screen asks for one.
    if (!keyFile.isEmpty() && QFileInfo::exists(keyFile))
        (void)parts.market->apiKeys();
    return parts;
}

// These are defined here because the header only declares the types behind the unique_ptr members,
// and deleting them needs the full types.
BankFeedParts::BankFeedParts() = default;
BankFeedParts::BankFeedParts(BankFeedParts &&) noexcept = default;
BankFeedParts &BankFeedParts::operator=(BankFeedParts &&) noexcept = default;
BankFeedParts::~BankFeedParts() = default;

BankFeedParts bankFeedParts(
    AppState &state, Clock &clock, CredentialStore &credentials, const QString &cloudConfigFile)
{
    BankFeedParts parts;
    // Built from the bottom up: the provider refers to the client and the feed to the provider.
    // Members are destroyed in reverse order of declaration, so each goes before what it uses.
    parts.http = std::make_unique<net::QtHttpClient>();
    parts.provider = std::make_unique<SimpleFinProvider>(*parts.http, clock);
    // Stays an empty URL when there is no config file or when the configured value does not parse
    // as an endpoint.
    QUrl tokenPage;
    if (!cloudConfigFile.isEmpty()) {
        const QSettings config(cloudConfigFile, QSettings::IniFormat);
        if (const std::optional<net::Endpoint> bridge
            = net::parseEndpoint(config.value(QStringLiteral("feeds/simplefin")).toString()))
            tokenPage = bridge->url(QStringLiteral("/simplefin/create"));
    }
    parts.feed
        = std::make_unique<BankFeedCells>(BankFeedCells::Parts {.database = state.document().database(),
            .credentials = credentials,
            .provider = *parts.provider,
            .tokenPage = tokenPage});
    return parts;
}

CellWatch routePrompt(SettableCell<std::optional<QString>> &pending,
    SettableCell<document::CoverToken> &(document::LaunchCovers::*tokenCell)(), ApplicationSteps &steps,
    DocumentMenuCommands &commands, QObject *context, const Prompt &prompt, std::function<QWidget *()> over)
{
    // Without a prompt nothing is subscribed, and a pending path stays in its cell.
    if (!prompt)
        return {};
    return pending.subscribe([&pending, tokenCell, &steps, &commands, context, prompt, over] {
        // Clearing the cell further down notifies this subscription too; the empty value ends that
        // round here.
        if (!pending.value())
            return;
        // The zero timer lets the cell's notification finish before a prompt opens. `context`
        // bounds it: once that object is destroyed, the timer no longer fires.
        QTimer::singleShot(0, context, [&pending, tokenCell, &steps, &commands, prompt, over] {
            // The value is read again because it may have changed since the timer was set. If two
            // paths are set in quick succession, two timers run: the first takes the later path
            // and clears the cell, and the second finds nothing and returns.
            const std::optional<QString> path = pending.value();
            document::LaunchCovers *covers = steps.covers();
            if (!path || !covers)
                return;
            // The path and token are taken out of their cells before the prompt is shown, so
            // whatever is put there while it is open belongs to a new request.
            pending.set(std::nullopt);
            const document::CoverToken token = (covers->*tokenCell)().value();
            (covers->*tokenCell)().set(nullptr);
            // The cover is lowered and its owner released for a no as well as a yes, and before
            // the file is opened. The path is copied into the callback because the answer may come
            // after this function has returned.
            prompt(over(), *path, [&commands, covers, token, path = *path](bool go) {
                covers->launchCover().set(false);
                covers->releaseLaunchFileCoverOwner(token);
                if (go)
                    commands.openAnyway(path);
            });
        });
    });
}

MenuActions menuActions(
    DocumentMenuCommands &commands, ApplicationSteps &steps, ShellDoor &door, std::function<QWidget *()> over)
{
    // What is not wired here is not built yet: its command stays disabled.
    MenuActions menu;
    menu.goTo = [&door](DestinationId id) { door.goTo(id); };
    menu.newDocument = [&commands] { commands.newDocument(); };
    menu.open = [&commands] { commands.open(); };
    menu.saveCopy = [&commands] { commands.saveCopy(); };
    menu.close = [&commands] { commands.close(); };
    // over() is called when the command runs, not while the menu is built.
    menu.archive = [&commands, over] { commands.archive(over()); };
    menu.openRecent = [&commands](const document::DocumentMeta &entry) { commands.openRecent(entry.path); };
    // Makes one command per dialog. Each returned closure has its own copy of the request and of
    // `over`, so it does not depend on `opens`, which ends with this function.
    const auto opens = [&door, over](DialogRequest request) {
        return [&door, over, request] { openThrough(door, over(), request); };
    };
    menu.import = opens(ImportData {});
    menu.checkDocument = [&steps, over] {
        document::DocumentManager *documents = steps.documents();
        document::DocumentCells *cells = steps.documentCells();
        // The doctor needs both the manager and the cells; if either is missing, the command does
        // nothing.
        if (documents && cells)
            showDoctorDialog(over(), doctorServicesOf(*documents, *cells));
    };
    menu.loanCalculator = opens(LoanCalculator {});
    menu.mortgageCalculator = opens(MortgageCalculator {});
    menu.savingsCalculator = opens(SavingsCalculator {});
    return menu;
}

WelcomeActions welcomeActions(DocumentMenuCommands &commands, ApplicationSteps &steps, ShellDoor &door,
    Clock &clock, std::function<QWidget *()> over)
{
    WelcomeActions welcome;
    // Goes straight to the manager instead of through the menu commands, and does nothing while
    // there is none.
    welcome.openHome = [&steps] {
        if (document::DocumentManager *documents = steps.documents())
            documents->openHome();
    };
    welcome.newDocument = [&commands] { commands.newDocument(); };
    welcome.open = [&commands] { commands.open(); };
    welcome.import = [&door, over] { openThrough(door, over(), ImportData {}); };
    welcome.openRecent = [&commands](const QString &path) { commands.openRecent(path); };
    welcome.removeRecent = [&commands](const QString &path) { commands.removeRecent(path); };
    // The disk is asked at each call, so a file deleted or restored in the meantime is seen the
    // next time the page asks.
    welcome.fileExists = [](const QString &path) { return QFileInfo::exists(path); };
    welcome.now = [&clock] { return clock.now(); };
    return welcome;
}

} // namespace tl::ui
