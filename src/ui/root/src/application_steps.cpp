/*
 * Carries out the start's steps against the real services, preference files and home document.
 * Launch choices are read into m_launch first, then the state is built from a copy of them;
 * attaching the services, the theme and the launch cover all need that state. The home document
 * opens on its own thread and reaches the state through m_sessions, which holds a plain pointer to
 * it. A failed attempt drops the document but keeps the state for the retry.
 */
#include "tl_ui_root/application_steps.h"

#include "tl_app_services/app_services.h"
#include "tl_design/error_boundary.h"
#include "tl_state/app_state.h"
#include "tl_state/document_database.h"
#include "tl_state/prefs/atomic_write.h"
#include "tl_state/prefs/launch_preferences.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_ui_root/platform.h"

#include "tl_data_services/data_services.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"

namespace tl::ui {
namespace {

// Makes a task of the awaiter, taken by value so that it lives in the coroutine's frame while
// suspended.
QCoro::Task<void> awaitSettled(OneShot<void>::Awaiter settled)
{
    co_await settled;
}

// Rethrows to get the type back, so `error` must hold an exception. One that is no std::exception
// is reported as "unknown" with an empty text.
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

} // namespace

// The error boundary's and the failure views' reports go to the state's
// crash reporter, which asks the user's consent at every call.
class ApplicationSteps::CrashErrorReporter final : public design::ErrorReporter {
public:
    // Built while the steps are still being constructed: it only keeps the reference here and
    // looks for the state at each report.
    explicit CrashErrorReporter(const ApplicationSteps &steps)
        : m_steps(steps)
    {
    }
    void recordFrameworkError(const QString &details) override
    {
        if (CrashReporter *reporter = target())
            reporter->recordFrameworkError(
                {.error = {QStringLiteral("FrameworkError"), details}, .stackTrace = {}});
    }
    void recordError(std::exception_ptr error, bool fatal) override
    {
        if (CrashReporter *reporter = target())
            reporter->recordError(crashErrorOf(error), std::nullopt, {.fatal = fatal});
    }

private:
    // Nothing is recorded before the state exists.
    CrashReporter *target() const
    {
        return m_steps.m_state ? m_steps.m_state->crashReporter().value() : nullptr;
    }
    const ApplicationSteps &m_steps;
};

ApplicationSteps::ApplicationSteps(Options options)
    : m_o(std::move(options))
    , m_launch(std::make_unique<AppStateOverrides>())
    , m_sessions(std::make_unique<FixedSessionSource>())
    , m_reporter(std::make_unique<CrashErrorReporter>(*this))
{
}

// Closes in the body, while the state and sessions still exist. If the owner has closed already,
// no document is left to drop.
ApplicationSteps::~ApplicationSteps()
{
    closeHomeDocument();
}

design::ErrorReporter &ApplicationSteps::errorReporter() const
{
    return *m_reporter;
}

QCoro::Task<void> ApplicationSteps::loadLaunchPreferences()
{
    // Read before the state exists, through stores of their own: the state's
    // controllers start from these values and never read the files again.
    const SupportFolder folder
        = m_o.supportBase ? SupportFolder(*m_o.supportBase) : SupportFolder::forCurrentUser();
    // The writer and the stores using it live in the coroutine's frame, so they last across the
    // three reads below.
    AtomicFileWriter writer;
    FilePreferenceStore<DateFormatChoice> dates(folder, writer);
    FilePreferenceStore<LanguageChoice> languages(folder, writer);
    FilePreferenceStore<NumberFormatChoice> numbers(folder, writer);
    m_launch->launchDateFormat = co_await loadLaunchChoice(dates);
    m_launch->launchLanguage = co_await loadLaunchChoice(languages);
    m_launch->launchNumberFormat = co_await loadLaunchChoice(numbers);
}

void ApplicationSteps::buildStateContainer()
{
    if (m_state)
        return; // a retried boot keeps the state of the first
    // A copy, so a choice loaded into m_launch after this no longer reaches the state.
    AppStateOverrides overrides = *m_launch;
    overrides.supportBase = m_o.supportBase;
    overrides.fileWriter = m_o.fileWriter;
    overrides.sessions = m_sessions.get();
    overrides.services = m_o.services.stateOverrides();
    overrides.launchSettled = [this] { return awaitSettled(m_settled.wait()); };
    m_state = std::make_unique<AppState>(std::move(overrides));
}

void ApplicationSteps::keepServicesAlive()
{
    m_o.services.attach(*m_state);
}

QCoro::Task<void> ApplicationSteps::loadTelemetryConsent()
{
    // Nothing is awaited: the consent is reloaded within the call, and the returned task is
    // already done.
    m_o.services.reloadConsent();
    co_return;
}

void ApplicationSteps::installErrorBoundary()
{
    // A retried boot comes through here again and keeps the first boundary.
    if (!m_boundary)
        m_boundary = std::make_unique<design::ErrorBoundary>(*m_reporter);
}

QCoro::Task<void> ApplicationSteps::openHomeDocument()
{
    // A retry opens a fresh database object; the failed one was dropped.
    m_home = std::make_unique<db::DatabaseThread>(db::openHomeDocumentDatabase(m_o.clock));
    // The sessions hear of the database only after seeding has succeeded. If it throws, m_home is
    // already set and discardFailedAttempt() drops it.
    co_await m_home->run([](db::AppDatabase &database) { database.ensureSeeded(); });
    m_homeDatabase = std::make_unique<ThreadDocumentDatabase>(*m_home);
    m_sessions->setDocument({});
    m_sessions->setDatabase(m_homeDatabase.get());
}

QCoro::Task<void> ApplicationSteps::loadLaunchTheme()
{
    DocumentDatabase *home = m_homeDatabase.get();
    // Qualified, because this member's own name hides the free function. The seed comes before the
    // root is built, so the first root already has the stored theme.
    const ThemeChoice theme = co_await tl::loadLaunchTheme(m_state->themeStore(), [home] {
        return home->run([](db::AppDatabase &db) { return db.getSetting(QStringLiteral("app.theme")); });
    });
    m_state->theme().seed(theme);
}

void ApplicationSteps::raiseLaunchFileCover()
{
    m_state->launchFileCover().set(true);
}

QCoro::Task<void> ApplicationSteps::releaseLaunchFileCover(const QStringList &)
{
    // The cover goes down before m_settled is set, so whoever waits for the launch to settle finds
    // it lowered.
    m_state->launchFileCover().set(false);
    m_settled.set();
    co_return;
}

QCoro::Task<void> ApplicationSteps::wireDocumentChannel()
{
    if (!m_o.channel)
        co_return;
    // Set before "ready" goes out, so a request the host sends in answer finds a handler. Paths
    // and addresses are collected in the order they arrive; other methods are ignored.
    m_o.channel->setMethodCallHandler([this](const QString &method, const QString &argument) {
        if (method == QStringLiteral("openFile") || method == QStringLiteral("openUrl"))
            m_requested << argument;
    });
    m_o.channel->invoke(QStringLiteral("ready"));
}

void ApplicationSteps::closeHomeDocument()
{
    m_o.services.detach();
    // Cleared before the database goes, or the sessions would keep a pointer to a destroyed
    // object.
    m_sessions->setDatabase(nullptr);
    // Moved out first: the failed run's caller resets them itself. The
    // database's window goes before its thread.
    auto home = std::move(m_home);
    // Locals are destroyed in reverse order, so declaring this one second makes it go before the
    // thread it uses.
    auto database = std::move(m_homeDatabase);
}

// Unlike closeHomeDocument(), leaves the services attached, since the retry goes on with them and
// the same state. That is also why the cover must be lowered here.
void ApplicationSteps::discardFailedAttempt()
{
    m_sessions->setDatabase(nullptr);
    m_homeDatabase.reset();
    m_home.reset();
    if (m_state)
        m_state->launchFileCover().set(false);
}

} // namespace tl::ui
