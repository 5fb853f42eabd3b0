#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tl::engine {
struct StartPicture;
}

namespace tl::host::platform {

// The one top-level window. UI thread only.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    [[nodiscard]] virtual QSize clientSize() const = 0;
    // Makes `content` the child that fills the client area and gives it focus.
    virtual void setContent(QWidget *content) = 0;
    // Shows the window in its normal state; whether it was visible before.
    virtual bool show() = 0;
    // Shows the window at once with `picture` filling its client area, and
    // runs `painted` once the picture's frame has gone out. False, showing
    // nothing, when the picture does not fit the window at its screen's
    // pixel ratio.
    virtual bool showPicture(const engine::StartPicture &picture, std::function<void()> painted) = 0;
    // Lets the picture go once the content covers it.
    virtual void dropPicture() = 0;
    // Restores a minimised window and brings it to the foreground.
    virtual void bringToFront() = 0;
    virtual void setDarkTitleBar(bool dark) = 0;
    // Runs when the user or the system has destroyed the window.
    virtual void setOnDestroyed(std::function<void()> callback) = 0;
    // Runs when the system's colour settings change.
    virtual void setOnSystemThemeChanged(std::function<void()> callback) = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Dots per inch of the monitor nearest to `origin`; 96 is unscaled.
    [[nodiscard]] virtual double dpiNear(QPoint origin) = 0;
    // The user's "apps use the light theme" value, when the system has one.
    [[nodiscard]] virtual std::optional<quint32> appsUseLightTheme() = 0;
    // A hidden window with this title and rectangle in physical pixels; null when it fails.
    [[nodiscard]] virtual std::unique_ptr<NativeWindow> createWindow(
        const QString &title, const QRect &pixels)
        = 0;
    // Runs the message loop until quit(); its exit code.
    virtual int runLoop() = 0;
    virtual void quit(int code) = 0;
};

} // namespace tl::host::platform
