/*
 * Tells registered observers when the application resumes or moves into or out of the foreground.
 * The two kinds of observer are kept in separate maps but draw their handles from one counter. The
 * Qt application's state signal can drive both notifications through connectToGuiApplication, and
 * other code can also call them directly.
 */
#include "tl_app_services/app_lifecycle.h"

#include <QGuiApplication>

#include <vector>

namespace tl {

namespace {

// Each observer registered when the call began and still registered when
// its turn comes: observers may add or remove observers while they run.
template<class Observers, class Call> void notifyEach(const Observers &observers, Call call)
{
    // The handles are copied first because a callback that changes the map would otherwise disturb
    // the loop walking it.
    std::vector<int> handles;
    for (const auto &[handle, _] : observers)
        handles.push_back(handle);
    for (const int handle : handles) {
        const auto it = observers.find(handle);
        if (it != observers.end()) {
            const auto observer = it->second; // it may remove itself
            call(observer);
        }
    }
}

} // namespace

int AppLifecycle::addObserver(Observer observer)
{
    const int handle = m_next++;
    m_observers.emplace(handle, std::move(observer));
    return handle;
}

void AppLifecycle::removeObserver(int handle)
{
    m_observers.erase(handle);
}

void AppLifecycle::resumed()
{
    notifyEach(m_observers, [](const Observer &observer) { observer(); });
}

// A repeated state is dropped, so observers hear of changes only.
void AppLifecycle::setInForeground(bool foreground)
{
    if (foreground == m_foreground)
        return;
    m_foreground = foreground;
    notifyEach(m_foregroundObservers, [foreground](const auto &observer) { observer(foreground); });
}

int AppLifecycle::addForegroundObserver(std::function<void(bool)> observer)
{
    const int handle = m_next++;
    m_foregroundObservers.emplace(handle, std::move(observer));
    return handle;
}

void AppLifecycle::removeForegroundObserver(int handle)
{
    m_foregroundObservers.erase(handle);
}

// Gives an empty connection when no GUI application exists. The lambda holds a reference to the
// lifecycle, so the caller must disconnect before the lifecycle goes away.
QMetaObject::Connection connectToGuiApplication(AppLifecycle &lifecycle)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return {};
    return QObject::connect(
        app, &QGuiApplication::applicationStateChanged, app, [&lifecycle](Qt::ApplicationState state) {
            // Inactive still counts as foreground, but only active resumes; foreground observers
            // therefore run before resume observers.
            lifecycle.setInForeground(state == Qt::ApplicationActive || state == Qt::ApplicationInactive);
            if (state == Qt::ApplicationActive)
                lifecycle.resumed();
        });
}

} // namespace tl
