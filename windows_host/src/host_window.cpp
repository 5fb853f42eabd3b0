/*
 * Owns the main window, the engine's view controller and the document channel, and decides when
 * they come and go. createScaledWindow makes the window; if a start picture can be shown, the
 * engine waits for it, otherwise it starts at once. The engine's next frame then calls show.
 * Relayed arguments reach forwardArguments only after the application has called "ready" on the
 * channel. The window may be destroyed before this object, so m_destroyed guards later calls.
 */
#include "tl_host/host_window.h"

#include "tl_host/document_channel.h"
#include "tl_host/instance_relay.h"
#include "tl_host/native_plugins.h"
#include "tl_host/platform/window_system.h"
#include "tl_host/url_scheme.h"
#include "tl_host/window_geometry.h"

#include "tl_engine/method_channel.h"
#include "tl_engine/start_picture.h"
#include "tl_engine/view_controller.h"

#include <QLoggingCategory>
#include <QWidget>

#include <chrono>

namespace tl::host {

Q_LOGGING_CATEGORY(lcHostWindow, "HostWindow")

QString documentMethodFor(std::string_view argument)
{
    return argument.starts_with(kUrlSchemePrefix) ? QStringLiteral("openUrl") : QStringLiteral("openFile");
}

HostWindow::HostWindow(engine::Project project, InstanceRelay *relay, platform::WindowSystem &windows)
    : m_windows(windows)
    , m_project(std::move(project))
    , m_relay(relay)
{
}

HostWindow::~HostWindow()
{
    // The channel uses the engine's messenger and the controller's view sits in the window, so
    // they go in this order.
    m_channel.reset();
    m_controller.reset();
    m_window.reset();
}

bool HostWindow::createScaledWindow(const QString &title, QPoint origin, QSize size)
{
    destroyHostWindow();
    QRect pixels = scaledWindowRect(origin, size, m_windows.dpiNear(origin));
    const std::optional<engine::StartPicture> picture = engine::readStartPicture(m_project.startPicture);
    if (picture) {
        const QRect &g = picture->geometry;
        // The picture's position is multiplied by its ratio: x = 10 at 1.5 gives 15. Its pixel
        // size is taken as it is.
        pixels = QRect(
            QPoint(qRound(g.x() * picture->ratio), qRound(g.y() * picture->ratio)), picture->pixelSize);
    }
    m_window = m_windows.createWindow(title, pixels);
    if (!m_window)
        return false;
    m_destroyed = false;
    m_window->setOnDestroyed([this] {
        // Set before the teardown, so that a late picture callback does not start an engine for a
        // window that is gone.
        m_destroyed = true;
        handleDestroy();
        if (m_quitWhenClosed)
            m_windows.quit(0);
    });
    m_window->setOnSystemThemeChanged([this] { applySystemTheme(); });
    applySystemTheme();
    // Returning true here means the engine starts later, in pictureShown; a failure there can only
    // end the loop with code 1.
    if (picture && m_window->showPicture(*picture, [this] { pictureShown(); }))
        return true;
    return startEngine();
}

void HostWindow::pictureShown()
{
    m_project.startPictureShownAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                        .count();
    if (!m_destroyed && !startEngine())
        m_windows.quit(1);
}

bool HostWindow::startEngine()
{
    // Emptied before it is called, so the hook runs at most once for each time it is set.
    if (m_beforeEngine)
        std::exchange(m_beforeEngine, nullptr)();
    return handleCreate();
}

bool HostWindow::handleCreate()
{
    const QSize client = m_window->clientSize();
    // A channel of an earlier engine must not outlive that engine.
    m_channel.reset();
    m_controller = std::make_unique<engine::ViewController>(client.width(), client.height(), m_project);
    auto *engine = m_controller->engine();
    if (!engine || !m_controller->view()) {
        qCWarning(lcHostWindow) << "the engine did not start:" << m_controller->failure();
        return false;
    }
    registerNativePlugins(*engine);
    m_window->setContent(m_controller->view());
    m_channel
        = std::make_unique<engine::MethodChannel>(engine->messenger(), QString::fromLatin1(kDocumentChannel));
    m_channel->setMethodCallHandler([this](const engine::MethodCall &call, engine::MethodResult result) {
        handleDocumentsCall(call, std::move(result));
    });
    engine->setNextFrameCallback([this] { show(); });
    m_controller->forceRedraw();
    return true;
}

void HostWindow::handleDestroy()
{
    m_channel.reset();
    m_controller.reset();
}

void HostWindow::destroyHostWindow()
{
    handleDestroy();
    m_window.reset();
}

bool HostWindow::show()
{
    if (!m_window || m_destroyed)
        return false;
    // The module asks for this before its first text; one that did not
    // has it by its first frame.
    if (m_project.beforeText)
        m_project.beforeText();
    m_window->dropPicture();
    return m_window->show();
}

void HostWindow::bringToFront()
{
    if (m_window && !m_destroyed)
        m_window->bringToFront();
}

void HostWindow::applySystemTheme()
{
    // An unknown theme setting gives no value and leaves the title bar as it is.
    if (const auto dark = darkTitleBarFor(m_windows.appsUseLightTheme()); dark && m_window)
        m_window->setDarkTitleBar(*dark);
}

void HostWindow::handleDocumentsCall(const engine::MethodCall &call, engine::MethodResult result)
{
    // Queued lists go out inside this call, so the application sees them
    // before the answer to "ready".
    if (call.method == QLatin1String("ready") && m_relay)
        m_relay->setArgumentHandler([this](ArgumentList list) { forwardArguments(std::move(list)); });
    // Any method gets a success answer, also one not handled here.
    result.success();
}

void HostWindow::forwardArguments(ArgumentList arguments)
{
    // Without a channel the list is dropped; the relay has already handed it over.
    if (!m_channel)
        return;
    for (const auto &a : arguments)
        m_channel->invokeMethod(documentMethodFor(a), QString::fromStdString(a));
}

} // namespace tl::host
