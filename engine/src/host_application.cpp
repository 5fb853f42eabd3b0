#include "tl_engine/host_application.h"

namespace tl::engine {

HostApplication::HostApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool HostApplication::notify(QObject *receiver, QEvent *event)
{
    return m_errors.deliver([&] { return QApplication::notify(receiver, event); });
}

UncaughtErrorHook *HostApplication::hookOfInstance()
{
    auto *app = dynamic_cast<HostApplication *>(QCoreApplication::instance());
    return app ? &app->uncaughtErrors() : nullptr;
}

} // namespace tl::engine
