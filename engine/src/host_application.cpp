/*
 * Runs each event delivery inside the uncaught-error hook, and hands that whole delivery to the
 * step timing when it is switched on.
 */
#include "tl_engine/host_application.h"

namespace tl::engine {

HostApplication::HostApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_steps(EventSteps::fromEnvironment())
{
}

bool HostApplication::notify(QObject *receiver, QEvent *event)
{
    const auto delivery
        = [&] { return m_errors.deliver([&] { return QApplication::notify(receiver, event); }); };
    return m_steps ? m_steps->deliver(receiver, event, delivery) : delivery();
}

UncaughtErrorHook *HostApplication::hookOfInstance()
{
    // The cast gives null both without an application and with one of another class.
    auto *app = dynamic_cast<HostApplication *>(QCoreApplication::instance());
    return app ? &app->uncaughtErrors() : nullptr;
}

} // namespace tl::engine
