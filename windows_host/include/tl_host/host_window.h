#pragma once

#include "tl_host/relay_payload.h"

#include "tl_engine/project.h"

#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace tl::engine {
class MethodChannel;
class MethodResult;
class ViewController;
struct MethodCall;
} // namespace tl::engine

namespace tl::host {

class InstanceRelay;
namespace platform {
class NativeWindow;
class WindowSystem;
} // namespace platform

// The one top-level window: scaled to the monitor's DPI, with the user's
// light or dark title bar, hosting the engine's view. Creating it starts the
// engine, registers the native plugins, opens the document channel and shows
// the window once the engine has drawn its first frame. When the project
// names a start picture the module kept, the window shows that at once, in
// the rectangle it was drawn in, and the engine starts after its frame has
// gone out. UI thread only.
class HostWindow {
public:
    HostWindow(engine::Project project, InstanceRelay *relay, platform::WindowSystem &windows);
    // Releases the document channel, then the engine, then the native window.
    ~HostWindow();
    HostWindow(const HostWindow &) = delete;
    HostWindow &operator=(const HostWindow &) = delete;

    // Creates the hidden native window at origin and size (logical pixels)
    // and starts the engine in it. False when the window, the engine or its
    // view could not be made.
    [[nodiscard]] bool createScaledWindow(const QString &title, QPoint origin, QSize size);
    // Whether the window was visible before.
    bool show();
    void bringToFront();
    void setQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }
    // Runs once, right before the engine loads the module.
    void setBeforeEngine(std::function<void()> work) { m_beforeEngine = std::move(work); }

    [[nodiscard]] engine::ViewController *controller() const { return m_controller.get(); }
    [[nodiscard]] platform::NativeWindow *nativeWindow() const { return m_window.get(); }

private:
    void pictureShown();
    bool startEngine();
    bool handleCreate();
    void handleDestroy();
    void destroyHostWindow();
    void applySystemTheme();
    void handleDocumentsCall(const engine::MethodCall &call, engine::MethodResult result);
    void forwardArguments(ArgumentList arguments);

    platform::WindowSystem &m_windows;
    std::unique_ptr<platform::NativeWindow> m_window;
    bool m_quitWhenClosed = false;
    std::function<void()> m_beforeEngine;
    bool m_destroyed = false;
    engine::Project m_project;
    std::unique_ptr<engine::ViewController> m_controller;
    InstanceRelay *m_relay;
    std::unique_ptr<engine::MethodChannel> m_channel;
};

} // namespace tl::host
