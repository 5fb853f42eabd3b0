#pragma once

#include "tl_host/platform/instance_mutex.h"
#include "tl_host/platform/relay_endpoint.h"
#include "tl_host/platform/url_scheme_registry.h"
#include "tl_host/platform/window_system.h"

#include "tl_engine/start_picture.h"

#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

namespace tl::host::testing {

// In the mode fails the result has neither a handle nor the flag. In alreadyHeld it carries both,
// so a caller has to go by the flag and not by a missing handle. The name is noted in each mode.
struct FakeMutexes final : platform::InstanceMutexFactory {
    enum class Mode { first, alreadyHeld, fails };
    Mode mode = Mode::first;
    QStringList created;

    platform::MutexAcquisition create(const QString &name) override
    {
        created << name;
        if (mode == Mode::fails)
            return {};
        return {std::make_unique<platform::InstanceMutex>(), mode == Mode::alreadyHeld};
    }
};

struct FakeRelay final : platform::RelayTransport {
    platform::RelaySendOutcome outcome = platform::RelaySendOutcome::noReceiver;
    bool listenFails = false;
    std::vector<platform::RelayMessage> sent;
    std::chrono::milliseconds lastTimeout {0};
    QString listenedName;
    std::function<void(const platform::RelayMessage &)> receive;

    // A refused listen leaves the name and the callback as they were. After a successful one the
    // test calls receive to deliver a message, on its own thread and without delay.
    std::unique_ptr<platform::RelayEndpoint> listen(
        const QString &name, std::function<void(const platform::RelayMessage &)> on) override
    {
        if (listenFails)
            return nullptr;
        listenedName = name;
        receive = std::move(on);
        return std::make_unique<platform::RelayEndpoint>();
    }

    // The message is noted whatever the outcome, so a test can also check what was sent to a
    // receiver that did not answer.
    platform::RelaySendOutcome send(
        const QString &, const platform::RelayMessage &message, std::chrono::milliseconds timeout) override
    {
        sent.push_back(message);
        lastTimeout = timeout;
        return outcome;
    }
};

struct FakeUrlScheme final : platform::UrlSchemeRegistry {
    QStringList registered;
    void registerScheme(const QString &path) override { registered << path; }
};

struct FakeWindowSystem;

struct FakeNativeWindow final : platform::NativeWindow {
    explicit FakeNativeWindow(FakeWindowSystem &windows)
        : system(windows)
    {
    }
    ~FakeNativeWindow() override;

    // The destructor reads this reference, so the window system has to outlive its windows.
    FakeWindowSystem &system;
    QString title;
    QRect pixels;
    QWidget *content = nullptr;
    int shows = 0;
    int raises = 0;
    std::optional<engine::StartPicture> picture;
    std::optional<bool> dark;
    std::function<void()> onDestroyed;
    std::function<void()> onTheme;

    QSize clientSize() const override { return pixels.size(); }
    // As a child of the frame the content takes part in its geometry, and Qt deletes it with the
    // frame if it is still there by then.
    void setContent(QWidget *c) override
    {
        content = c;
        c->setParent(&frame);
    }
    // Returns whether the window had been shown before: false on the first call, true from then
    // on. A picture shown earlier counts too, as it raises the same counter.
    bool show() override { return shows++ > 0; }
    bool showPicture(const engine::StartPicture &p, std::function<void()> done) override
    {
        // A picture of another size changes nothing, and its callback is dropped without being
        // called.
        if (p.pixelSize != pixels.size())
            return false;
        picture = p;
        ++shows;
        // The frame has gone out at the next turn.
        QMetaObject::invokeMethod(&frame, std::move(done), Qt::QueuedConnection);
        return true;
    }
    void dropPicture() override { picture.reset(); }
    void bringToFront() override { ++raises; }
    void setDarkTitleBar(bool d) override { dark = d; }
    void setOnDestroyed(std::function<void()> cb) override { onDestroyed = std::move(cb); }
    void setOnSystemThemeChanged(std::function<void()> cb) override { onTheme = std::move(cb); }

    QWidget frame;
};

struct FakeWindowSystem final : platform::WindowSystem {
    double dpi = 96;
    std::optional<quint32> lightTheme;
    bool createFails = false;
    // The last one made while the host keeps it (owned by the host); null
    // once the host has let it go.
    FakeNativeWindow *window = nullptr;
    // Stands for the whole event loop. A test puts its steps here, because the host's window
    // exists while the loop runs and may be gone once the host returns.
    std::function<int()> loop = [] { return 0; };
    std::optional<int> quitCode;
    int loopsRun = 0;

    double dpiNear(QPoint) override { return dpi; }
    std::optional<quint32> appsUseLightTheme() override { return lightTheme; }
    std::unique_ptr<platform::NativeWindow> createWindow(const QString &title, const QRect &pixels) override
    {
        if (createFails)
            return nullptr;
        auto w = std::make_unique<FakeNativeWindow>(*this);
        w->title = title;
        w->pixels = pixels;
        window = w.get();
        return w;
    }
    int runLoop() override
    {
        ++loopsRun;
        return loop();
    }
    // Only notes the code and does not end the loop; the test's loop has to return it itself.
    void quit(int code) override { quitCode = code; }
};

// Defined down here because it needs the complete window system type. The comparison matters when
// a second window is made before the first has gone: the older one must not clear the pointer to
// the newer.
inline FakeNativeWindow::~FakeNativeWindow()
{
    if (system.window == this)
        system.window = nullptr;
}

} // namespace tl::host::testing
