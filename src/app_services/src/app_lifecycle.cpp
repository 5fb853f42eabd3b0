#include "tl_app_services/app_lifecycle.h"

#include <QGuiApplication>

#include <vector>

namespace tl {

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
    std::vector<int> handles;
    for (const auto &[handle, _] : m_observers)
        handles.push_back(handle);
    for (const int handle : handles) {
        const auto it = m_observers.find(handle);
        if (it != m_observers.end()) {
            const Observer observer = it->second; // it may remove itself
            observer();
        }
    }
}

void AppLifecycle::setInForeground(bool foreground)
{
    if (foreground == m_foreground)
        return;
    m_foreground = foreground;
    std::vector<int> handles;
    for (const auto &[handle, _] : m_foregroundObservers)
        handles.push_back(handle);
    for (const int handle : handles) {
        const auto it = m_foregroundObservers.find(handle);
        if (it != m_foregroundObservers.end()) {
            const auto observer = it->second; // it may remove itself
            observer(foreground);
        }
    }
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

QMetaObject::Connection connectToGuiApplication(AppLifecycle &lifecycle)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return {};
    return QObject::connect(
        app, &QGuiApplication::applicationStateChanged, app, [&lifecycle](Qt::ApplicationState state) {
            lifecycle.setInForeground(state == Qt::ApplicationActive || state == Qt::ApplicationInactive);
            if (state == Qt::ApplicationActive)
                lifecycle.resumed();
        });
}

} // namespace tl
