#pragma once

#include "tl_engine/project.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace tl::engine {

class BinaryMessenger;
class MessengerPair;
class PluginRegistrar;

// A running application module: the messenger between host and module, the
// plugin registrars in the order they were handed out, and the next-frame
// callback. Owned by its view controller; UI thread only.
class Engine {
public:
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // The host's end of the messenger.
    [[nodiscard]] BinaryMessenger &messenger();
    // A registrar for the named plugin; the name is recorded in order.
    [[nodiscard]] PluginRegistrar &registrarForPlugin(const QString &pluginName);
    [[nodiscard]] QStringList registeredPlugins() const;
    // Runs `callback` once, after the module's root widget has next been painted.
    void setNextFrameCallback(std::function<void()> callback);

private:
    friend class ViewController;
    Engine();
    struct Private;
    std::unique_ptr<Private> d;
};

// Loads the project's application module, calls its entry point with the
// project's arguments and hosts the root widget it returns inside the view.
// When the module is missing, lacks the entry point or returns no widget,
// engine() and view() are null and failure() says why (for the log).
class ViewController {
public:
    ViewController(int width, int height, const Project &project);
    ~ViewController();
    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    [[nodiscard]] Engine *engine() const;
    // The view that holds the root widget; owned by the controller until the
    // host makes it the child of its window (then by the window).
    [[nodiscard]] QWidget *view() const;
    [[nodiscard]] const QString &failure() const { return m_failure; }

    // Draws a frame now, even while the view is hidden, so the next-frame
    // callback can show the window.
    void forceRedraw();

private:
    std::unique_ptr<Engine> m_engine;
    QPointer<QWidget> m_view;
    QString m_failure;
};

} // namespace tl::engine
