/*
 * Implements the window and the message loop on Qt Widgets. The start may first show a picture
 * painted straight onto the window; real content is then added to the layout, and dropping the
 * picture returns painting to the widget. Closing the window does not end the loop: it runs the
 * destroyed callback, and the loop's exit code comes from quit(). The window's callbacks run on
 * the UI thread from Qt's event handlers.
 */
#include "tl_host/platform/native_platform.h"
#include "tl_host/platform/window_system.h"

#include "tl_engine/start_picture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#if defined(_WIN32)
#include <dwmapi.h>
#include <windows.h>
#endif

namespace tl::host::platform {
namespace {

// The top-level window on Qt Widgets. Qt places widgets in device-independent
// pixels, so the physical rectangle is divided by the screen's pixel ratio.
class QtNativeWindow final : public QWidget, public NativeWindow {
public:
    QtNativeWindow(const QString &title, const QRect &pixels)
    {
        setWindowTitle(title);
        auto *layout = new QVBoxLayout(this);
        // Without margins the content added later covers the whole client area, as the picture
        // did.
        layout->setContentsMargins(0, 0, 0, 0);
        const QScreen *screen = QGuiApplication::screenAt(pixels.topLeft());
        const double ratio = screen ? screen->devicePixelRatio() : 1.0;
        // At a ratio of 1.5, a physical 1200 by 900 becomes 800 by 600; fractions are cut off. A
        // corner that lies on no screen counts as ratio 1.
        setGeometry(int(pixels.x() / ratio), int(pixels.y() / ratio), int(pixels.width() / ratio),
            int(pixels.height() / ratio));
    }

    QSize clientSize() const override { return size(); }

    void setContent(QWidget *content) override
    {
        layout()->addWidget(content);
        content->setFocus();
    }

    bool show() override
    {
        const bool was = isVisible();
        showNormal();
        return was;
    }

    bool showPicture(const engine::StartPicture &picture, std::function<void()> painted) override
    {
        // Both sizes are in device-independent pixels. The ratio is compared as well, because
        // equal logical sizes can still mean different pixel counts.
        if (picture.geometry.size() != size() || !qFuzzyCompare(picture.ratio, devicePixelRatioF()))
            return false;
        m_picture = picture;
        m_painted = std::move(painted);
        // Nothing below the picture is ever seen: no background fill first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        showNormal();
        return true;
    }

    void dropPicture() override
    {
        m_picture.reset();
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

    void bringToFront() override
    {
        // A hidden window stays hidden. Qt counts a minimised window as visible, so that one
        // passes and is restored below.
        if (!isVisible())
            return;
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
    }

    void setDarkTitleBar([[maybe_unused]] bool dark) override
    {
#if defined(_WIN32)
        const BOOL value = dark ? TRUE : FALSE;
        DwmSetWindowAttribute(reinterpret_cast<HWND>(winId()), 20, &value, sizeof value);
#endif
    }

    void setOnDestroyed(std::function<void()> callback) override
    {
        m_onDestroyed = std::move(callback);
    }
    void setOnSystemThemeChanged(std::function<void()> callback) override
    {
        m_onTheme = std::move(callback);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_picture)
            return QWidget::paintEvent(event);
        QPainter painter(this);
        m_picture->paint(painter);
        // Queued, so the callback runs after this paint event has returned to the event loop. The
        // exchange empties the member, so later repaints of the same picture do not run it again.
        if (m_painted)
            QMetaObject::invokeMethod(this, std::exchange(m_painted, nullptr), Qt::QueuedConnection);
    }

    void closeEvent(QCloseEvent *event) override
    {
        QWidget::closeEvent(event);
        // Runs on an accepted close, while the widget still exists; a close that was ignored does
        // not count.
        if (event->isAccepted() && m_onDestroyed)
            m_onDestroyed();
    }

    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::ThemeChange && m_onTheme)
            m_onTheme();
        QWidget::changeEvent(event);
    }

private:
    std::function<void()> m_onDestroyed;
    std::function<void()> m_onTheme;
    std::optional<engine::StartPicture> m_picture;
    std::function<void()> m_painted;
};

class QtWindowSystem final : public WindowSystem {
public:
    // The host ends the loop itself when its window goes, not Qt.
    QtWindowSystem() { QGuiApplication::setQuitOnLastWindowClosed(false); }

    double dpiNear(QPoint origin) override
    {
        // An origin on no screen falls back to the primary one, and without any screen the result
        // is 96. A ratio of 1.5 gives 144.
        const QScreen *screen = QGuiApplication::screenAt(origin);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        return screen ? 96.0 * screen->devicePixelRatio() : 96.0;
    }

    std::optional<quint32> appsUseLightTheme() override
    {
#if defined(_WIN32)
        DWORD value = 0;
        DWORD size = sizeof value;
        // A value that is missing or not a DWORD gives no answer instead of a default, so the
        // caller can tell "not set" from 0.
        if (RegGetValueW(HKEY_CURRENT_USER,
                L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", L"AppsUseLightTheme",
                RRF_RT_REG_DWORD, nullptr, &value, &size)
            != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return quint32(value);
#else
        return std::nullopt; // no system-wide title-bar theme to follow here
#endif
    }

    std::unique_ptr<NativeWindow> createWindow(const QString &title, const QRect &pixels) override
    {
        // A new top-level widget starts hidden, so nothing appears until show() or showPicture().
        return std::make_unique<QtNativeWindow>(title, pixels);
    }

    int runLoop() override
    {
        return QApplication::exec();
    }
    void quit(int code) override
    {
        QCoreApplication::exit(code);
    }
};

} // namespace

std::unique_ptr<WindowSystem> makeQtWindowSystem()
{
    return std::make_unique<QtWindowSystem>();
}

} // namespace tl::host::platform
