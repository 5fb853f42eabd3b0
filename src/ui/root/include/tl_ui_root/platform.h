#pragma once

#include "tl_startup/window_bounds.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tl::ui {

// What the window is given before it is shown.
struct WindowOptions {
    QSizeF size;
    bool centre = false; // on its display's work area
    QSizeF minimumSize;
    QString title;
};

// The window the application lives in, as the host's window manager offers it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Once the window exists, applies the options and then runs
    // readyToShow (which may set the exact bounds); completes after that.
    virtual QCoro::Task<void> waitUntilReadyToShow(WindowOptions options, std::function<void()> readyToShow)
        = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual void setBounds(const QRectF &bounds) = 0;
    [[nodiscard]] virtual QRectF bounds() const = 0;
    // Restores a minimised window, then shows and focuses it.
    virtual void showAndFocus() = 0;
    [[nodiscard]] virtual std::vector<Display> displays() const = 0;
    // Called after each completed move or resize.
    virtual void onBoundsChanged(std::function<void()> listener) = 0;
};

// The application's end of the document channel with the host.
class DocumentChannel {
public:
    virtual ~DocumentChannel() = default;
    // Every call from the host (method name, text argument) goes here; the
    // channel answers each with an empty success.
    virtual void setMethodCallHandler(
        std::function<void(const QString &method, const QString &argument)> handler)
        = 0;
    // Sends "ready" (or another method) without waiting for the answer.
    virtual void invoke(const QString &method) = 0;
};

// A channel with nobody at the other end.
class UnconnectedDocumentChannel final : public DocumentChannel {
public:
    void setMethodCallHandler(std::function<void(const QString &, const QString &)>) override { }
    void invoke(const QString &) override { }
};

// The window that holds `root` (its top-level widget) through Qt's own calls,
// with the screens Qt reports. Inside the host, root is put into the host's
// window right after the module's entry point returns it, so the window is
// ready once root has a top-level other than itself.
class WidgetWindowHost final : public WindowHost {
public:
    enum class Placement {
        own, // root is, or already sits in, its window
        inHostWindow, // the host puts root into its window after the entry point
    };
    explicit WidgetWindowHost(QWidget &root, Placement placement = Placement::own)
        : m_root(root)
        , m_placement(placement)
    {
    }
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions options, std::function<void()> readyToShow) override;
    void setTitle(const QString &title) override;
    void setBounds(const QRectF &bounds) override;
    [[nodiscard]] QRectF bounds() const override;
    void showAndFocus() override;
    [[nodiscard]] std::vector<Display> displays() const override;
    void onBoundsChanged(std::function<void()> listener) override;

private:
    QWidget &m_root;
    Placement m_placement;
};

} // namespace tl::ui
