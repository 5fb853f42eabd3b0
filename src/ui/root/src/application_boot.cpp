#include "tl_ui_root/application_boot.h"

#include "tl_core/swallowed.h"
#include "tl_startup/boot_step.h"
#include "tl_startup/root_page.h"
#include "tl_startup/window_bounds.h"
#include "tl_ui_root/boot_failure_app.h"
#include "tl_ui_root/platform.h"

#include "tl_core/failure.h"
#include "tl_core/io/atomic_write.h"

#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLoggingCategory>

#include <memory>
#include <optional>

namespace tl::ui {

namespace {
Q_LOGGING_CATEGORY(lcBootFailure, "BootFailure")
} // namespace
namespace {

// Owns the steps' tasks, so it outlives nothing it reaches through `this`.
QCoro::Task<void> reportSettled(QCoro::Task<void> channel, QCoro::Task<void> released,
    QCoro::Task<void> restored, QCoro::Task<void> launch, std::function<void()> settled)
{
    try {
        co_await channel;
        co_await released;
        co_await restored;
        co_await launch;
    } catch (...) {
        // A step's failure is its own to report; the start has settled all the same.
        logSwallowed(lcBoot(), "a start step");
    }
    settled();
}

} // namespace

QCoro::Task<void> runBootSequence(std::function<QCoro::Task<void>()> boot,
    std::function<void(std::exception_ptr)> failureApp, BootErrorRecorder recordError,
    std::function<void()> booted, std::function<void(int)> exitProcess)
{
    std::exception_ptr failure;
    try {
        co_await boot();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        booted();
        co_return;
    }
    try {
        recordError(failure);
        qCDebug(lcBoot).noquote() << QStringLiteral("[Q-422] boot failed, showing the failure UI: ")
                + describeException(failure);
        failureApp(failure);
    } catch (...) {
        qCDebug(lcBoot).noquote() << QStringLiteral("[Q-422] boot failure UI itself failed: ")
                + describeException(std::current_exception());
        exitProcess(1);
    }
}

ApplicationBoot::ApplicationBoot(Options options)
    : m_o(std::move(options))
{
    if (!m_o.fileWriter) {
        m_ownWriter = std::make_unique<AtomicFileWriter>();
        m_o.fileWriter = m_ownWriter.get();
    }
}

ApplicationBoot::~ApplicationBoot() = default;

QCoro::Task<void> ApplicationBoot::start()
{
    // Debug output is for development runs only.
    if (qEnvironmentVariableIsEmpty("TL_DEBUG"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    StartupSteps &steps = *m_o.steps;
    steps.registerPrintFontLicense();
    if (co_await steps.attemptCrashLoopRollback()) {
        m_o.exitProcess(0);
        co_return;
    }
    // No result of its own: true once it ran, or once it was given up.
    co_await boundedBootStep<bool>(*m_o.clock, QStringLiteral("restoreSession (prod)"),
        [&steps]() -> QCoro::Task<bool> {
            co_await steps.restoreSession();
            co_return true;
        },
        true, {.onGiveUp = [&steps] { steps.abandonRestore(); }});
    steps.createIdentityClients();
    m_syncIdentity = co_await boundedBootStep<QString>(
        *m_o.clock, QStringLiteral("checkSyncIdentityBinding"),
        [&steps]() { return steps.checkSyncIdentityBinding(); },
        QStringLiteral("skippedIdentifierUnavailable"));
    try {
        co_await steps.initializeReminders();
    } catch (...) {
        // Reminders stay uninitialised; the start goes on.
        logSwallowed(lcBoot(), "initialising the reminders");
    }
    co_await setUpWindow();
    steps.createCloudSwitches();
    co_await steps.loadLaunchPreferences();
    steps.buildStateContainer();
    steps.keepServicesAlive();
    co_await steps.loadTelemetryConsent();
    co_await attemptBoot();
}

QCoro::Task<void> ApplicationBoot::setUpWindow()
{
    WindowHost &window = *m_o.window;
    const WindowState state(m_o.supportDirectory, *m_o.fileWriter);
    // The saved bounds as they are; without them, centred.
    const std::optional<QRectF> saved = state.load();
    const std::optional<QRectF> bounds = startBounds(saved, window.displays());
    // Built before the co_await: this compiler evaluates both arms of a
    // conditional of class type inside a co_await's operand.
    const QSizeF size = bounds ? bounds->size() : kDefaultWindowSize;
    co_await window.waitUntilReadyToShow({.size = size,
                                             .centre = !bounds,
                                             .minimumSize = kMinimumWindowSize,
                                             .title = AppLocalizationsEn().shellApplicationTitle()},
        [&window, bounds] {
            if (bounds)
                window.setBounds(*bounds);
        });
    // Showing the window reports the bounds it was given, more than once:
    // bounds the file already holds are not written again.
    window.onBoundsChanged([&window, state, last = std::make_shared<std::optional<QRectF>>(saved)] {
        const QRectF now = window.bounds();
        if (*last == now)
            return;
        *last = now;
        [[maybe_unused]] auto saving = state.save(now); // runs on; failures are dropped
    });
}

QCoro::Task<void> ApplicationBoot::attemptBoot()
{
    ++m_attempts;
    co_await runBootSequence([this]() { return bootBody(); },
        [this](std::exception_ptr e) {
            if (!m_abandoned)
                showFailure(e);
        },
        [this](std::exception_ptr e) {
            if (!m_abandoned)
                m_o.recordError(e);
        },
        [this] {
            if (!m_abandoned)
                booted();
        },
        [this](int code) {
            if (!m_abandoned)
                m_o.exitProcess(code);
        });
}

QCoro::Task<void> ApplicationBoot::bootBody()
{
    StartupSteps &steps = *m_o.steps;
    try {
        steps.installErrorBoundary();
        steps.startTwoStepResetNoticeSync();
        steps.startLastActiveDocumentRecorder();
        steps.startDocumentManager();
        // The document opens on its own thread; meanwhile the text engine
        // loads its fonts, which the first frames need and would otherwise
        // load after the open: the application's, then the type scale's and
        // the first page's own for as long as the open lasts.
        if (m_o.beforeText)
            m_o.beforeText();
        (void)QFontMetrics(QApplication::font()).height();
        std::shared_ptr<void> fonts = design::loadTypeScaleFonts(steps.firstPageFonts());
        co_await steps.seedHomeDocument();
        fonts.reset();
        co_await steps.loadLaunchTheme();
        co_await steps.markLaunchDocumentPendingIfStored();
        steps.raiseLaunchFileCover();
    } catch (...) {
        steps.discardFailedAttempt();
        throw;
    }
}

void ApplicationBoot::booted()
{
    m_o.mount(m_o.buildRoot());
    StartupSteps &steps = *m_o.steps;
    m_o.afterFirstFrame([this, &steps] {
        m_o.window->showAndFocus();
        // Started in order, none awaited by the next: "ready" goes out after
        // the window was asked to show, and the two later steps wait for it.
        auto channel = steps.wireDocumentChannel();
        steps.captureLaunchArguments(m_o.arguments);
        auto released = steps.releaseLaunchFileCover(m_o.arguments);
        auto restored = steps.restoreLastActiveDocument(m_o.arguments);
        steps.startUpdater();
        if (m_o.settled)
            reportSettled(std::move(channel), std::move(released), std::move(restored), steps.launchSettled(),
                m_o.settled);
    });
}

void ApplicationBoot::showFailure(std::exception_ptr error)
{
    // Only a failure's own sentence reaches the screen; anything else (a
    // message that may hold a path or a trace) stays with the recorder.
    std::optional<Message> message;
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        message = f.message();
    } catch (...) {
        logSwallowed(lcBootFailure(), "taking the sentence of a boot failure that is no Failure");
    }
    // The retry runs after the click has been handled: a successful boot
    // replaces this screen.
    m_o.mount(new BootFailureApp(
        *m_o.channel, std::move(message),
        [this] {
            QMetaObject::invokeMethod(
                qApp, [this] { attemptBoot(); }, Qt::QueuedConnection);
        },
        [this] { m_o.exitProcess(1); }));
}

} // namespace tl::ui
