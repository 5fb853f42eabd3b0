#pragma once

#include <QObject>

#include <functional>
#include <map>

namespace tl {

// Tells observers when the application comes back to the foreground.
// UI thread only. The application connects it to the GUI application's
// state (connectToGuiApplication); tests call resumed() themselves.
class AppLifecycle {
public:
    using Observer = std::function<void()>;

    AppLifecycle() = default;
    AppLifecycle(const AppLifecycle &) = delete;
    AppLifecycle &operator=(const AppLifecycle &) = delete;

    // A handle for removeObserver.
    [[nodiscard]] int addObserver(Observer observer);
    void removeObserver(int handle);

    // Observers may add or remove observers while they run.
    void resumed();

private:
    std::map<int, Observer> m_observers;
    int m_next = 1;
};

// Calls resumed() each time the running GUI application becomes active,
// until the returned connection is ended (the lifecycle's owner ends it
// before the lifecycle goes); an empty connection without a GUI application.
[[nodiscard]] QMetaObject::Connection connectToGuiApplication(AppLifecycle &lifecycle);

} // namespace tl
