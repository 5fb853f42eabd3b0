/*
 * Builds the update service, the engine over it and the lifecycle over the engine, and ties them
 * to the application's window and state cells. Engine status flows through an observer into the
 * cells, and the cells' actions lead back to the engine and the window. A window close is caught
 * by an event filter, held until the lifecycle has handled it, then sent again. `atStart` belongs
 * before `attach`, and neither starts any update work while the service is disabled.
 */
#include "app_updater.h"

#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"
#include "tl_state/areas/service_cells.h"
#include "tl_update/update_log.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

namespace tl::app {

namespace {

UpdatePhase phaseOf(const update::UpdateEngineStatus &status)
{
    // A phase counts only during a check: a status that still carries `downloading` with
    // `checking` false gives idle, and so does a running check without a phase.
    if (!status.checking || !status.phase)
        return UpdatePhase::idle;
    switch (*status.phase) {
    case update::UpdateCyclePhase::checking:
        return UpdatePhase::checking;
    case update::UpdateCyclePhase::downloading:
        return UpdatePhase::downloading;
    case update::UpdateCyclePhase::verifying:
        return UpdatePhase::verifying;
    }
    // Reached only by a value outside the three cases. With no default in the switch, a compiler
    // can warn when an enumerator is added.
    return UpdatePhase::checking;
}

std::optional<update::UpdateFeed> feedFrom(const QString &cloudConfigFile)
{
    // An empty path, a missing file or a folder of that name all select the feed without settings
    // and with the development feed disallowed.
    if (cloudConfigFile.isEmpty() || !QFileInfo(cloudConfigFile).isFile())
        return update::selectUpdateFeed(nullptr, false);
    const QSettings config(cloudConfigFile, QSettings::IniFormat);
    return update::selectUpdateFeed(&config, update::isDevelopmentFeedAllowed());
}

} // namespace

AppUpdater::AppUpdater(Options options)
    : m_o(std::move(options))
    , m_http(std::make_unique<net::QtHttpClient>())
{
    // The blanks are filled in `m_o` first, because the update roots and the swap setup below are
    // read from it.
    if (m_o.installDirectory.isEmpty())
        m_o.installDirectory = update::currentInstallDirectory();
    if (m_o.executableName.isEmpty())
        m_o.executableName = update::currentExecutableBaseName();
    if (m_o.recoveryDirectory.isEmpty())
        m_o.recoveryDirectory = update::updateRecoveryDirectory();
    if (!m_o.launcher) {
        // `m_o.launcher` is a bare pointer, so the launcher made here needs an owner that lasts as
        // long as the lifecycle using it.
        m_ownLauncher = std::make_unique<update::SystemProcessLauncher>();
        m_o.launcher = m_ownLauncher.get();
    }
    std::optional<update::UpdateFeed> feed = m_o.feed ? m_o.feed : feedFrom(m_o.cloudConfigFile);
    m_service = std::make_unique<update::UpdateService>(
        update::UpdateServiceOptions {.supportDirectory = m_o.supportDirectory,
            .feed = std::move(feed),
            .runningVersion = m_o.runningVersion,
            .runningSequence = m_o.runningSequence},
        *m_http, m_o.writer);
    m_engine = std::make_unique<update::UpdateEngine>(*m_service, m_o.clock,
        update::UpdateEngineOptions {
            .roots = update::chooseUpdateRoots(m_o.installDirectory, m_o.supportDirectory)});
    m_lifecycle = std::make_unique<update::UpdateLifecycle>(*m_engine, *m_o.launcher,
        update::SwapSetup {.installDirectory = m_o.installDirectory,
            .executableName = m_o.executableName,
            .recoveryDirectory = m_o.recoveryDirectory,
            .pid = QCoreApplication::applicationPid()},
        m_o.clock);
}

AppUpdater::~AppUpdater()
{
    if (m_window)
        m_window->removeEventFilter(this);
    // The actions and the status observer capture `this`; both are emptied while the engine still
    // exists, so neither can call into a destroyed updater.
    if (m_cells)
        m_cells->updateActions() = {};
    m_engine->setStatusObserver({});
}

QCoro::Task<bool> AppUpdater::atStart()
{
    // Off, the updater leaves no trace: no count, no state file.
    if (!m_service->isEnabled())
        co_return false;
    auto rolled = m_lifecycle->atStart();
    co_return co_await rolled;
}

void AppUpdater::attach(ServiceCells &cells, QWidget *window)
{
    if (m_cells)
        return;
    // Set before the enabled check, so a disabled updater also counts as attached and a later call
    // returns at once.
    m_cells = &cells;
    if (!m_service->isEnabled())
        return;
    m_window = window;
    if (window)
        window->installEventFilter(this);
    cells.updateActions() = {.runOneCycle = [this] { (void)m_engine->runOneCycle(); },
        .restartToUpdate =
            [this] {
                // An ordinary close, so it passes through `eventFilter` and gets the same handling
                // as a close by the user.
                if (m_window)
                    m_window->close();
            }};
    // The observer is in place before `afterFirstFrame`, so a status change that call brings about
    // reaches the cells.
    m_engine->setStatusObserver([this](const update::UpdateEngineStatus &status) { publish(status); });
    m_lifecycle->afterFirstFrame();
}

void AppUpdater::publish(const update::UpdateEngineStatus &status)
{
    if (!m_cells)
        return;
    const bool enabled = m_service->isEnabled();
    m_cells->updateStatus().set({.enabled = enabled,
        .phase = phaseOf(status),
        .lastCheckedAt = status.lastCheckedAt,
        .signatureFailure = status.signatureFailureDiagnosticTripped,
        .stale = status.staleDiagnosticTripped,
        .installFailure = status.installFailureDiagnosticTripped});
    // A disabled updater clears the ready version, even if the status still names one.
    m_cells->updateReadyVersion().set(enabled ? status.readyToInstallVersion : std::nullopt);
}

bool AppUpdater::eventFilter(QObject *watched, QEvent *event)
{
    // `m_letClose` lets the repeated close through; without it the filter would hold back its own
    // request again.
    if (watched != m_window || event->type() != QEvent::Close || m_letClose)
        return QObject::eventFilter(watched, event);
    // Held back until the close handling has run; a second close joins it.
    event->ignore();
    // Two quick closes start one handling: the first sets `m_closing`, the second is only ignored.
    // The flag is not reset, so the handling starts once per updater.
    if (!m_closing) {
        m_closing = true;
        closeAfterHandling();
    }
    return true;
}

QCoro::Task<void> AppUpdater::closeAfterHandling()
{
    // The updater may be destroyed while the handling is awaited; the members are touched again
    // only if this pointer still holds.
    const QPointer<AppUpdater> self(this);
    auto handled = m_lifecycle->handleClose();
    co_await handled;
    if (!self)
        co_return;
    m_letClose = true;
    // On the next turn: the handling may have finished inside the close
    // request it held back, where a second close is dropped.
    QTimer::singleShot(0, this, [this] {
        // The window may have gone by the time the timer fires, and the timer itself is dropped if
        // the updater goes first.
        if (m_window)
            m_window->close();
    });
}

} // namespace tl::app
