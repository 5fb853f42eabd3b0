#pragma once

#include "tl_startup/window_bounds.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tl::engine {
class BinaryMessenger;
class MethodChannel;
} // namespace tl::engine

namespace tl::ui {

// The window the application lives in, as the host's window manager offers it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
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

// "tillora/documents" over the module's messenger end, for the screens
// that answer the host themselves (the boot failure screen). Setting a
// handler takes the channel over from whoever had it; the document open
// channel takes it back when a retried boot succeeds.
class MessengerDocumentChannel final : public DocumentChannel {
public:
    explicit MessengerDocumentChannel(engine::BinaryMessenger &messenger);
    ~MessengerDocumentChannel() override;
    void setMethodCallHandler(std::function<void(const QString &, const QString &)> handler) override;
    void invoke(const QString &method) override;

private:
    std::unique_ptr<engine::MethodChannel> m_channel;
};

// A channel with nobody at the other end.
class UnconnectedDocumentChannel final : public DocumentChannel {
public:
    void setMethodCallHandler(std::function<void(const QString &, const QString &)>) override { }
    void invoke(const QString &) override { }
};

// The window that holds `root` (its top-level widget) through Qt's own calls,
// with the screens Qt reports.
class WidgetWindowHost final : public WindowHost {
public:
    explicit WidgetWindowHost(QWidget &root)
        : m_root(root)
    {
    }
    void setTitle(const QString &title) override;
    void setBounds(const QRectF &bounds) override;
    [[nodiscard]] QRectF bounds() const override;
    void showAndFocus() override;
    [[nodiscard]] std::vector<Display> displays() const override;
    void onBoundsChanged(std::function<void()> listener) override;

private:
    QWidget &m_root;
};

} // namespace tl::ui
