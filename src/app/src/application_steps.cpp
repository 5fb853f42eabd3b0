/*
 * Carries out the steps of a start on state that ApplicationSteps keeps between calls: the launch
 * preferences, the application state, the document manager and the covers and prompts around them.
 * Preferences are loaded first and copied into the state when it is built; the document services
 * and the manager come after it, and seeding, theme and restore work on the document that manager
 * opened. The state is built once and survives a retried boot, while the manager and what listens
 * to it are made anew for each attempt. For that reason callbacks look the manager up when they
 * run, and ManagerSessions gives the state one fixed source to watch. Several steps dereference
 * what an earlier one made without checking, so the order of calls matters.
 */
#include "tl_app/application_steps.h"

#include "legacy_originals.h"
#include "split_sharing_parts.h"
#include "sync_documents.h"
#include "sync_page_actions.h"
#include "sync_wiring.h"
#include "tl_app/legacy_open_steps.h"

#include "tl_app_services/app_services.h"
#include "tl_app_services/secret_clipboard.h"
#include "tl_core/io/atomic_write.h"
#include "tl_design/error_boundary.h"
#include "tl_design/theme.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_engine/host_application.h"
#include "tl_report_grid/grid_print.h"
#include "tl_state/app_state.h"
#include "tl_state/document_passwords.h"
#include "tl_state/early_home_reads.h"
#include "tl_state/prefs/launch_preferences.h"
#include "tl_state/prefs/number_format_notice.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_state/prefs/system_region.h"
#include "tl_state/prefs/theme_choice.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_ui_home/dashboard_page.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/tillora_app.h"
#include "tl_ui_shell/app_shell.h"

#include "tl_app/document_channel.h"
#include "tl_app_services/link_opening.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_cells.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_notices.h"
#include "tl_document/document_open.h"
#include "tl_document/document_protection_service.h"
#include "tl_document/document_session.h"
#include "tl_document/last_active_document.h"
#include "tl_document/launch_covers.h"
#include "tl_document/launch_check.h"
#include "tl_document/launch_document.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_store/document_files.h"

#include "app_updater.h"
#include "tl_app_version.h"
#include "tl_cloud_rest/cloud_config.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace tl::ui {
namespace {

// Rethrows the exception to find its type. Anything not derived from std::exception comes back as
// "unknown" with an empty text. The pointer must not be null, since rethrowing a null one is
// undefined.
CrashError crashErrorOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return CrashError::from(e);
    } catch (...) {
        return {QStringLiteral("unknown"), QString()};
    }
}

// The launch document's first page is its home page: while its open waits
// at its check, the window thread draws ahead what that page's first frame
// draws, the cards' texts and the icons of the shell and the cards, in the
// root's theme.
void warmUpLaunchPage(QWidget *window, AppState *state, std::function<bool()> wanted)
{
    // Searches below the window, not the window itself. Without a root in it the icon list stays
    // empty and the pixel ratio is 1.0, but the warm-up still runs for the cards' texts.
    const QWidget *root = window ? window->findChild<TilloraApp *>() : nullptr;
    std::vector<design::IconShot> icons;
    if (root && state) {
        icons = shellFirstFrameIcons(
            design::schemeOf(root), state->settings().theme().value().mode, DestinationId::home);
        const std::vector<design::IconShot> cards = DashboardPage::cardIcons(root);
        icons.insert(icons.end(), cards.begin(), cards.end());
    }
    // The predicate goes along with the work, so the one who waits for the check decides how long
    // drawing ahead is still wanted.
    DashboardPage::warmUpWhile(std::move(icons), root ? root->devicePixelRatioF() : 1.0, std::move(wanted));
}

} // namespace

// The error boundary's and the failure views' reports go to the state's
// crash reporter, which asks the user's consent at every call.
class ApplicationSteps::CrashErrorReporter final : public design::ErrorReporter {
public:
    explicit CrashErrorReporter(const ApplicationSteps &steps)
        : m_steps(steps)
    {
    }
    void recordFrameworkError(const QString &details) override
    {
        // Framework errors carry no exception object, so they go out under the fixed type
        // "FrameworkError" with the details as text and an empty stack trace.
        if (CrashReporter *reporter = target())
            reporter->recordFrameworkError(
                {.error = {QStringLiteral("FrameworkError"), details}, .stackTrace = {}});
    }
    void recordError(std::exception_ptr error, bool fatal) override
    {
        // The exception is taken apart only when there is a reporter to receive it; no stack trace
        // is passed.
        if (CrashReporter *reporter = target())
            reporter->recordError(crashErrorOf(error), std::nullopt, {.fatal = fatal});
    }

private:
    // Nothing is recorded before the state exists.
    CrashReporter *target() const
    {
        return m_steps.m_state ? m_steps.m_state->services().crashReporter().value() : nullptr;
    }
    // Read again at each report: the reporter is made in the constructor of the steps, when
    // m_state is still empty, and starts to deliver once the state is there.
    const ApplicationSteps &m_steps;
};

// The open document of whichever manager the current attempt made: the
// state is built once and follows the manager of a retried boot too.
class ApplicationSteps::ManagerSessions final : public QObject, public DocumentSessionSource {
public:
    ManagerSessions()
    {
        // A binding rather than a stored pointer: it reads m_manager and that manager's open
        // database, so it is worked out again when either changes. Without a manager the database
        // is null.
        m_database.setBinding([this]() -> DocumentDatabase * {
            document::DocumentManager *manager = m_manager.value();
            return manager ? manager->openDatabase().value() : nullptr;
        });
    }
    [[nodiscard]] QBindable<DocumentDatabase *> openDatabase() override
    {
        // The property behind this lives on a binding; setting a value through the returned
        // bindable would remove it and cut the state off from the manager.
        return QBindable<DocumentDatabase *>(&m_database);
    }
    void follow(document::DocumentManager *manager)
    {
        // The old manager's connection goes before the new manager is set, so a late change of the
        // old one cannot overwrite the document published below.
        QObject::disconnect(m_changes);
        // Set before anything is published: whoever reacts to the document then finds the database
        // property already on the same manager.
        m_manager = manager;
        if (!manager) {
            publishDocument({});
            return;
        }
        // The qualified call names the DocumentSessionSource member, whatever DocumentManager
        // itself declares under that name.
        m_changes = connect(manager, &document::DocumentManager::sessionChanged, this,
            [this, manager] { publishDocument(manager->DocumentSessionSource::openDocument().value()); });
        // The signal reports later changes only, so the document the manager has now is published
        // by hand.
        publishDocument(manager->DocumentSessionSource::openDocument().value());
    }

private:
    QProperty<document::DocumentManager *> m_manager {nullptr};
    QProperty<DocumentDatabase *> m_database;
    QMetaObject::Connection m_changes;
};

// The open command of the current attempt's manager.
class ApplicationSteps::ManagerOpener final : public document::DocumentOpener {
public:
    explicit ManagerOpener(const ApplicationSteps &steps)
        : m_steps(steps)
    {
    }
    QCoro::Task<void> openExistingDocument(const QString &path, document::OpenReactions reactions) override
    {
        // Looked up at the call, so the one opener that handoff() gives out serves the manager of
        // a retried boot as well.
        document::DocumentManager *manager = m_steps.m_manager.get();
        if (!manager)
            co_return; // between a failed attempt and its retry nothing opens
        auto open = document::openExistingDocument(*manager, path, std::move(reactions));
        co_await open;
    }

private:
    const ApplicationSteps &m_steps;
};

// The callbacks given out here capture this and read m_manager, m_state and m_protection when they
// are called, because none of the three exists yet. Until then they answer with no manager, no
// user, or an exception for the device id.
ApplicationSteps::ApplicationSteps(Options options)
    : m_o(std::move(options))
    , m_launch(std::make_unique<AppStateOverrides>())
    , m_sessions(std::make_unique<ManagerSessions>())
    , m_reporter(std::make_unique<CrashErrorReporter>(*this))
    , m_prompts(std::make_unique<document::DocumentPromptCells>())
    , m_passwords(std::make_unique<DocumentPasswords>(
          DocumentPasswords::Options {.manager = [this] { return m_manager.get(); },
              .copySecret = [this](QString text) -> QCoro::Task<void> {
                  auto copying = m_o.services.secretClipboard().copy(std::move(text));
                  (void)co_await copying;
              },
              .currentUser = [this]() -> std::optional<QString> {
                  // No state and nobody signed in look the same to the caller: an empty optional.
                  return m_state ? m_state->identity().currentUserUid().value() : std::nullopt;
              },
              .enrollmentDeviceId = [this]() -> QCoro::Task<QString> {
                  // Made with the document services; none before them.
                  if (!m_protection)
                      throw std::runtime_error("the device identity is not known yet");
                  auto id = m_protection->enrollmentDeviceId();
                  co_return co_await id;
              }}))
    , m_opener(std::make_unique<ManagerOpener>(*this))
{
    // The pointer is written back into the options, so the later steps can dereference
    // m_o.fileWriter without asking whose writer it is. m_ownWriter keeps the fallback alive.
    if (!m_o.fileWriter) {
        m_ownWriter = std::make_unique<AtomicFileWriter>();
        m_o.fileWriter = m_ownWriter.get();
    }
}

ApplicationSteps::~ApplicationSteps()
{
    // The page's calls end with the sync services they run on.
    if (m_syncPage)
        m_syncPage->attach(std::nullopt);
    // The handler reaches the boundary, which goes with this.
    if (m_boundary && m_o.uncaughtErrors)
        m_o.uncaughtErrors->setHandler({});
    // The channel was given a handoff that refers to the covers, the prompts and the opener; it
    // goes while they still exist and before the document is closed.
    m_channel.reset();
    closeHomeDocument();
}

QCoro::Task<bool> ApplicationSteps::attemptCrashLoopRollback()
{
    // No window function means no updater at all. An updater already made means the check has run,
    // so a retried boot does not roll back a second time.
    if (!m_o.window || m_updater)
        co_return false;
    // Only the making of the updater is guarded. If it throws, m_updater stays empty,
    // startUpdater() does nothing and a later call tries again; an exception from atStart() goes
    // on to the awaiting caller.
    try {
        const QString support = m_o.supportBase ? SupportFolder(*m_o.supportBase).path()
                                                : SupportFolder::forCurrentUser().path();
        m_updater = std::make_unique<app::AppUpdater>(app::AppUpdater::Options {.clock = m_o.clock,
            .writer = *m_o.fileWriter,
            .supportDirectory = support,
            .cloudConfigFile = cloud::cloudConfigPath(support),
            .runningVersion = QStringLiteral(TL_APP_VERSION),
            .runningSequence = TL_APP_UPDATE_SEQUENCE});
    } catch (const std::exception &) {
        co_return false; // no support or recovery folder: no updater
    }
    auto rolled = m_updater->atStart();
    co_return co_await rolled;
}

void ApplicationSteps::startUpdater()
{
    // Works only after both attemptCrashLoopRollback() has made an updater and
    // buildStateContainer() the state; otherwise it returns silently. The window passed on may be
    // null.
    if (m_updater && m_state)
        m_updater->attach(m_state->services(), m_o.window ? m_o.window() : nullptr);
}

design::ErrorReporter &ApplicationSteps::errorReporter() const
{
    return *m_reporter;
}

QString ApplicationSteps::documentFolder() const
{
    // The folder of the home database, the recent list and the last active document. A support
    // base from the options redirects all of them together.
    return m_o.supportBase ? SupportFolder(*m_o.supportBase).path() : db::documentSupportFolder();
}

db::DatabaseThread *ApplicationSteps::homeDocument() const
{
    // Null before the first attempt, between attempts and while no session is open. The pointer is
    // borrowed from the session and ends with it; openSession() hands out shared ownership
    // instead.
    return m_manager && m_manager->current().session ? &m_manager->current().session->database() : nullptr;
}

// Fills m_launch, which buildStateContainer() copies into the state's overrides. It has to finish
// before that copy, as a value set later would not reach the state.
QCoro::Task<void> ApplicationSteps::loadLaunchPreferences()
{
    // Read before the state exists, through stores of their own: the state's
    // controllers start from these values and never read the files again.
    const SupportFolder folder
        = m_o.supportBase ? SupportFolder(*m_o.supportBase) : SupportFolder::forCurrentUser();
    // Before anything reads or writes there: what writes killed before
    // their rename left behind.
    try {
        (void)sweepLeftoverWrites(folder.path());
    } catch (const FileWriteFailure &) {
        // No folder: nothing to sweep, and every read below finds nothing.
    }
    // The writer and the stores that refer to it are locals of the coroutine, so they stay alive
    // across every wait below and are gone when the step ends.
    AtomicFileWriter writer;
    FilePreferenceStore<DateFormatChoice> dates(folder, writer);
    FilePreferenceStore<LanguageChoice> languages(folder, writer);
    FilePreferenceStore<NumberFormatChoice> numbers(folder, writer);
    FilePreferenceStore<NumberFormatNoticeState> notices(folder, writer);
    const LocaleNameSources locale = LocaleNameSources::forThisProcess();
    m_launch->launchDateFormat = co_await loadLaunchChoice(dates);
    m_launch->launchLanguage = co_await loadLaunchChoice(languages);
    // The region is read from the system's own sources first; when that yields nothing, the region
    // of the system locale takes its place. The number region below follows the same rule.
    const std::optional<RegionLocale> region = readSystemRegion(locale);
    m_launch->regionLocale = region ? region : regionFromSystemLocale();
    m_launch->launchNumberFormat = co_await loadLaunchChoice(numbers);
    // Decided before the home document exists: only a folder an earlier
    // version used owes the notice. That folder is where the home document lives.
    const SupportFolder installed(QFileInfo(documentFolder()).absolutePath());
    (void)co_await loadLaunchNumberFormatNotice(notices, numbers, installed);
    const std::optional<RegionLocale> numberRegion = readSystemNumberRegion(locale);
    m_launch->numberRegionLocale = numberRegion ? numberRegion : regionFromSystemLocale();
    // Kept beside the value, because numberRegionLocale may hold the fallback: the value alone
    // does not tell whether the system's number region was really read.
    m_launch->numberRegionRead = systemNumberRegionWasRead(locale);
}

void ApplicationSteps::registerPrintFontLicense()
{
    reports::registerPrintFontLicense();
}

void ApplicationSteps::buildStateContainer()
{
    if (m_state)
        return; // a retried boot keeps the state of the first
    // A copy, so m_launch keeps the loaded values.
    AppStateOverrides overrides = *m_launch;
    overrides.supportBase = m_o.supportBase;
    overrides.fileWriter = m_o.fileWriter;
    overrides.sessions = m_sessions.get();
    overrides.services = m_o.services.stateOverrides();
    overrides.identity = m_o.identity;
    // Handed over before m_covers exists, since the covers are made from the state's own cells.
    // waitForLaunchSettled() returns at once in that gap.
    overrides.launchSettled = [this] { return waitForLaunchSettled(); };
    // The state takes the page's pointer while it is being built, but the services behind the page
    // need the finished state. So the page is made empty here and attached at the end of this
    // method.
    if (m_o.credentials) {
        m_syncPage = std::make_unique<app::SyncPageServices>();
        overrides.sync.actions = m_syncPage.get();
    }
    m_state = std::make_unique<AppState>(std::move(overrides));
    m_splitSharing
        = std::make_unique<app::SplitSharingParts>(app::SplitSharingParts::Options {.state = *m_state,
            .clock = m_o.clock,
            .auth = m_o.identity.authService,
            .config = m_o.services.cloudConfig(),
            .store = m_o.services.cloudStore(),
            .window = m_o.window});
    // Made from cells of the state, so the covers follow it and, like it, are kept for a retried
    // boot.
    m_covers = std::make_unique<document::LaunchCovers>(
        m_state->document().launchFileCover(), m_state->document().launchCover());
    // Without credentials neither the wiring nor the sync documents nor the page's services are
    // made, and ensureDocumentServices() has no device identity to take from here.
    if (m_o.credentials)
        m_syncWiring = std::make_unique<app::SyncWiring>(app::SyncWiring::Options {.state = *m_state,
            .clock = m_o.clock,
            .lifecycle = m_o.services.lifecycle(),
            .killSwitch = m_o.services.syncKillSwitch(),
            .auth = m_o.identity.authService,
            .config = m_o.services.cloudConfig(),
            .credentials = m_o.credentials,
            .openSession = [this] { return openSession(); }});
    if (m_syncWiring)
        m_syncDocuments = std::make_unique<app::SyncDocuments>(app::SyncDocuments::Options {.state = *m_state,
            .wiring = *m_syncWiring,
            .clock = m_o.clock,
            .openSession = [this] { return openSession(); },
            .reconcileProtection = [this]() -> QCoro::Task<void> {
                // Between attempts there is no manager and nothing to reconcile; the task then
                // simply completes.
                if (m_manager)
                    co_await m_manager->reconcileProtectionForActiveDocument();
            }});
    if (m_syncPage && m_syncDocuments)
        m_syncPage->attach(app::SyncPageServices::Services {
            .state = *m_state, .wiring = *m_syncWiring, .documents = *m_syncDocuments, .manager = [this] {
                return m_manager.get();
            }});
}

std::shared_ptr<document::DocumentSession> ApplicationSteps::openSession() const
{
    // Shares ownership: a caller holding the result keeps the session alive even if the manager
    // moves on to another document.
    return m_manager ? m_manager->current().session : nullptr;
}

QCoro::Task<void> ApplicationSteps::waitForLaunchSettled()
{
    // Without covers nothing can hold the launch back, so it counts as settled.
    if (!m_covers)
        co_return;
    auto settled = m_covers->waitForLaunchSettled();
    co_await settled;
}

void ApplicationSteps::keepServicesAlive()
{
    // Needs the state, which is dereferenced unchecked. closeHomeDocument() undoes this with
    // detach().
    m_o.services.attach(*m_state);
}

QCoro::Task<void> ApplicationSteps::loadTelemetryConsent()
{
    // The reload is done by the time the call returns; the task is already complete and exists to
    // fit the awaited steps.
    m_o.services.reloadConsent();
    co_return;
}

void ApplicationSteps::installErrorBoundary()
{
    // A retried boot keeps the first boundary and the handler installed with it.
    if (m_boundary)
        return;
    m_boundary = std::make_unique<design::ErrorBoundary>(*m_reporter);
    if (m_o.uncaughtErrors)
        m_o.uncaughtErrors->setHandler(
            [](std::exception_ptr error) { design::reportUncaughtError(std::move(error)); });
}

void ApplicationSteps::ensureDocumentServices()
{
    // m_backups stands for the whole group: once it is set, the services are kept and shared by
    // the managers of all later attempts.
    if (m_backups)
        return;
    const QString folder = documentFolder();
    // The parent of the document folder: for /a/support/documents this is /a/support.
    const QString applicationSupport = QFileInfo(folder).absolutePath();
    m_backups = std::make_unique<document::BackupService>(folder, applicationSupport, m_o.clock);
    m_probe = std::make_unique<document::SystemProcessProbe>();
    m_machine = std::make_unique<document::MachineIdentity>(applicationSupport);
    // The lock is built on the probe and the machine identity, so both are made before it.
    m_lock = std::make_unique<document::DocumentLock>(*m_probe, *m_machine, m_o.clock);
    m_recents = std::make_unique<document::RecentDocuments>(
        QDir(folder).filePath(QStringLiteral("recent_documents.json")), *m_o.fileWriter);
    m_lastActive = std::make_unique<document::LastActiveDocumentStore>(folder, *m_o.fileWriter);
    // The identity from the options wins, then the one of the sync wiring, then one that stands
    // for no device. The choice is written into m_o and made once, so buildStateContainer() must
    // run earlier or the wiring's identity is missed.
    if (!m_o.deviceIdentity && m_syncWiring)
        m_o.deviceIdentity = &m_syncWiring->deviceIdentity();
    if (!m_o.deviceIdentity) {
        m_ownDeviceIdentity = std::make_unique<document::NoDeviceSyncIdentity>();
        m_o.deviceIdentity = m_ownDeviceIdentity.get();
    }
    m_protection = std::make_unique<document::DocumentProtectionService>(
        [this]() -> std::optional<QString> {
            return m_state ? m_state->identity().currentUserUid().value() : std::nullopt;
        },
        *m_o.deviceIdentity);
}

void ApplicationSteps::startLastActiveDocumentRecorder()
{
    ensureDocumentServices();
    if (m_recorder)
        return;
    // The home path is asked for at each use and is empty while there is no manager, so one
    // recorder serves every attempt.
    m_recorder = std::make_unique<document::LastActiveDocumentRecorder>(
        *m_lastActive, [this] { return m_manager ? m_manager->homePath() : QString(); });
}

void ApplicationSteps::startDocumentManager()
{
    ensureDocumentServices();
    // A retry makes a fresh manager; the failed attempt's was dropped.
    m_userWatch.reset();
    // Like the user watch above, the cells refer to the manager they were made for, so both go
    // before m_manager is assigned.
    m_documentCells.reset();
    // The launch check and the launch reads are swapped for null as they are handed over: the
    // first manager gets them, and one made by a retry starts without. Without a state the manager
    // has no crash reporter.
    m_manager = std::make_unique<document::DocumentManager>(document::DocumentManagerOptions {
        .clock = &m_o.clock,
        .backups = m_backups.get(),
        .crashReporter = m_state ? m_state->services().crashReporter().value() : nullptr,
        .homePath = QDir(documentFolder()).filePath(QStringLiteral("tillora.db")),
        .steps = legacyImportOpenSteps(),
        .lock = m_lock.get(),
        .recents = m_recents.get(),
        .sodium = m_o.sodium,
        .protection = m_protection.get(),
        .startEarlyReads = startOrTakeEarlyHomeReads,
        .takeEarlyCount = takeEarlyTransactionCount,
        .launchCheck = std::exchange(m_o.launchCheck, nullptr),
        .launchReads = std::exchange(m_o.launchReads, nullptr),
        .whileLaunchCheckRuns =
            [this](std::function<bool()> wanted) {
                warmUpLaunchPage(m_o.window ? m_o.window() : nullptr, m_state.get(), std::move(wanted));
            },
    });
    // The callbacks below may hold this raw pointer: the user watch and the cells are reset before
    // the manager, and the two connections end with it because it is both their sender and their
    // context.
    document::DocumentManager *manager = m_manager.get();
    m_notices = std::make_unique<document::DocumentNotices>(*manager, m_covers.get(), m_recents.get());
    m_sessions->follow(manager);
    if (m_state) {
        // A new user runs the protection hook; a sign-out does not.
        m_userWatch = m_state->identity().currentUserUid().listen(
            [manager](const std::optional<QString> &, const std::optional<QString> &next) {
                manager->signedInUserChanged(next);
            });
        m_documentCells = std::make_unique<document::DocumentCells>(
            *manager, m_state->document().database(), m_state->settings().numberMarks(),
            [this, manager](QString path) {
                // The folder of the document open at the call.
                return openAttachment(
                    m_o.services.links(), manager->attachmentService().directory().path(), std::move(path));
            },
            originalSchedulesOf);
    }
    // The notices, the sessions, the user watch and the cells already listen at this point, so
    // they can follow what the start publishes.
    manager->start();
    // The home document the start published is no change to record.
    QObject::connect(manager, &document::DocumentManager::openNoticeChanged, manager, [this, manager] {
        // Only a notice that is there is passed on; when the manager clears its own, the prompt's
        // cell keeps the last one.
        if (manager->openNotice())
            m_prompts->openNotice.set(manager->openNotice());
    });
    QObject::connect(manager, &document::DocumentManager::sessionChanged, manager, [this, manager] {
        const document::OpenDocument &open = manager->current();
        // A placeholder document is recorded as showing the welcome page. The recorder is optional
        // here, as startLastActiveDocumentRecorder() may not have run.
        if (m_recorder)
            m_recorder->sessionChanged({.path = open.path, .showWelcome = open.isPlaceholder});
        m_recents->reload();
    });
}

namespace {

// The root's theme is worked out while the home document opens on its own
// thread: from the stored choice, or the default one, which is what a start
// without a stored choice shows unless its document still holds an older one.
QCoro::Task<void> prepareLaunchTheme(PreferenceStore<ThemeChoice> &store)
{
    // The store is held by reference across the wait. Nobody awaits this task, so the store must
    // outlive it; seedHomeDocument() passes the one of the state.
    auto load = store.load();
    const std::optional<ThemeChoice> stored = co_await load;
    prepareRootTheme(stored.value_or(ThemeChoice {}));
}

} // namespace

std::vector<QFont> ApplicationSteps::firstPageFonts()
{
    return DashboardPage::pageFonts();
}

QCoro::Task<void> ApplicationSteps::seedHomeDocument()
{
    if (m_state)
        [[maybe_unused]] auto theme = prepareLaunchTheme(m_state->themeStore()); // runs on
    document::DocumentManager *manager = m_manager.get();
    // The home document's own open has just seeded it; what its chain does
    // after that (the recent list, a pending audit) goes on behind the
    // first frame.
    auto prepared = manager->homeSeeded();
    if (co_await prepared)
        co_return;
    // Reached when the quick path did not seed the document: wait for the whole boot, then seed
    // through the session that is current by then. A session must be open at that point.
    auto booted = manager->bootFinished();
    co_await booted;
    auto seeded = manager->current().session->run([](db::AppDatabase &database) { database.ensureSeeded(); });
    co_await seeded;
}

QCoro::Task<void> ApplicationSteps::loadLaunchTheme()
{
    // Needs an open database, so it belongs after seedHomeDocument(); the pointer is used
    // unchecked inside the callback.
    DocumentDatabase *open = m_state->document().database().value();
    // The tl:: is needed, as the bare name would find this member. The document's "app.theme"
    // setting is read through a callback, so the query runs only if the loader asks for it.
    const ThemeChoice theme = co_await tl::loadLaunchTheme(m_state->themeStore(), [open] {
        return open->run([](db::AppDatabase &db) { return db.getSetting(QStringLiteral("app.theme")); });
    });
    m_state->settings().theme().seed(theme);
}

QCoro::Task<void> ApplicationSteps::markLaunchDocumentPendingIfStored()
{
    // Needs the covers from buildStateContainer() and the store from ensureDocumentServices().
    auto marked = m_covers->markLaunchDocumentPendingIfStored(*m_lastActive);
    co_await marked;
}

void ApplicationSteps::raiseLaunchFileCover()
{
    m_covers->raiseLaunchFileCover();
}

document::LaunchHandoff ApplicationSteps::handoff()
{
    // The references point into this object and its state, so a handoff must not outlive either,
    // and the state must exist before one is made. The current session is a callback instead: it
    // follows a replaced manager and gives an empty view while there is none.
    return {.covers = *m_covers,
        .prompts = *m_prompts,
        .opener = *m_opener,
        .crashReporter = *m_state->services().crashReporter().value(),
        .currentSession = [this]() -> document::OpenDocumentView {
            if (!m_manager)
                return {};
            return {.path = m_manager->current().path, .showWelcome = m_manager->current().isPlaceholder};
        }};
}

QCoro::Task<void> ApplicationSteps::wireDocumentChannel()
{
    if (!m_o.messenger) {
        // No host: nothing can arrive, so "ready" counts as answered.
        m_readiness = std::make_shared<document::ChannelReadiness>();
        m_readiness->answered();
        co_return;
    }
    // A retried boot keeps its channel and wires it again, which gives it a new readiness to wait
    // for.
    if (!m_channel)
        m_channel = std::make_unique<document::DocumentOpenChannel>(
            *m_o.messenger, handoff(), m_splitSharing.get());
    // Stored before the wait because releaseLaunchFileCover() and restoreLastActiveDocument() pass
    // the same readiness on.
    m_readiness = m_channel->wire();
    auto ready = m_readiness->wait();
    co_await ready;
}

void ApplicationSteps::captureLaunchArguments(const QStringList &arguments)
{
    if (m_splitSharing)
        m_splitSharing->captureLaunchArguments(arguments);
    // Arguments that name no document file end the step here, after split sharing has seen them.
    const std::optional<QString> path = document::desktopLaunchFilePath(arguments);
    if (!path)
        return;
    // The task is not awaited. Object and path are parameters, not captures: parameters are kept
    // in the coroutine's frame, whereas captures would vanish with the temporary lambda at the end
    // of this statement.
    [](ApplicationSteps *self, QString launchPath) -> QCoro::Task<void> {
        try {
            auto open = document::openLaunchDocument(self->handoff(), launchPath);
            co_await open;
        } catch (...) {
            // Nobody awaits the open, so an exception not caught here would go unnoticed. It is
            // recorded as not fatal and the start goes on.
            self->m_reporter->recordError(std::current_exception(), false);
        }
    }(this, *path);
}

QCoro::Task<void> ApplicationSteps::releaseLaunchFileCover(const QStringList &arguments)
{
    auto released = m_covers->releaseLaunchFileCover(m_readiness, arguments);
    co_await released;
}

QCoro::Task<void> ApplicationSteps::restoreLastActiveDocument(const QStringList &arguments)
{
    // A document that cannot be restored must not fail the boot: the error is recorded as not
    // fatal and the step completes normally.
    try {
        auto restored = document::restoreLastActiveDocument(handoff(), *m_lastActive, arguments, m_readiness);
        co_await restored;
    } catch (...) {
        m_reporter->recordError(std::current_exception(), false);
    }
}

void ApplicationSteps::closeHomeDocument()
{
    // The services let go first, then the watch, the cells, the sessions and the notices, since
    // all of these lean on the manager that is closed last.
    m_o.services.detach();
    m_userWatch.reset();
    m_documentCells.reset();
    m_sessions->follow(nullptr);
    // Moved out first: the failed run's caller resets it itself. The
    // manager closes its database as it goes; the file's lock goes with it,
    // so the next start finds the document free.
    m_notices.reset();
    // From here on m_manager is null, so callbacks that look it up find no manager while this one
    // is closing.
    auto manager = std::move(m_manager);
    // Path and key are read from the manager while the local still holds it. Without a path there
    // is no lock to release.
    if (manager && manager->current().path)
        document::DocumentLock::release(*manager->current().path, manager->documentKey());
}

void ApplicationSteps::discardFailedAttempt()
{
    // Drops what belongs to one attempt, listeners before the manager. The state, the document
    // services and the channel stay for the retry.
    m_userWatch.reset();
    m_documentCells.reset();
    m_sessions->follow(nullptr);
    m_notices.reset();
    m_manager.reset();
    // Lowered so that a cover raised for a launch file does not stay up after the attempt that
    // should have opened it. Before the state is built there are no covers.
    if (m_covers)
        m_covers->launchFileCover().set(false);
}

} // namespace tl::ui
