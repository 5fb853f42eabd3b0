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

QMetaObject::Connection connectToGuiApplication(AppLifecycle &lifecycle)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return {};
    return QObject::connect(
        app, &QGuiApplication::applicationStateChanged, app, [&lifecycle](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                lifecycle.resumed();
        });
}

} // namespace tl
