#pragma once

#include <QObject>

#include <functional>
#include <map>

namespace tl {

// Tells observers when the application comes back to the foreground, and
// whether it is in the foreground now. UI thread only. The application connects it to the GUI application's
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

    // True until told otherwise, and while active or merely unfocused;
    // false while hidden or suspended. Observers hear each change.
    [[nodiscard]] bool inForeground() const noexcept { return m_foreground; }
    void setInForeground(bool foreground);
    [[nodiscard]] int addForegroundObserver(std::function<void(bool)> observer);
    void removeForegroundObserver(int handle);

private:
    std::map<int, Observer> m_observers;
    std::map<int, std::function<void(bool)>> m_foregroundObservers;
    int m_next = 1;
    bool m_foreground = true;
};

// Calls resumed() each time the running GUI application becomes active,
// until the returned connection is ended (the lifecycle's owner ends it
// before the lifecycle goes); an empty connection without a GUI application.
[[nodiscard]] QMetaObject::Connection connectToGuiApplication(AppLifecycle &lifecycle);

} // namespace tl
