#include "tl_ui_root/application_steps.h"

#include "tl_ui_root/platform.h"
#include "tl_ui_root/root_state.h"

#include "tl_data_services/data_services.h"
#include "tl_store/database.h"
#include "tl_store/database_thread.h"

namespace tl::ui {

ApplicationSteps::ApplicationSteps(Clock &clock, RootState &root, DocumentChannel *channel)
    : m_clock(clock)
    , m_root(root)
    , m_channel(channel)
{
}

ApplicationSteps::~ApplicationSteps() = default;

QCoro::Task<void> ApplicationSteps::openHomeDocument()
{
    // A retry opens a fresh database object; the failed one was dropped.
    m_home = std::make_unique<db::DatabaseThread>(db::openHomeDocumentDatabase(m_clock));
    co_await m_home->run([](db::AppDatabase &database) { database.ensureSeeded(); });
    m_root.setDocument({});
}

void ApplicationSteps::raiseLaunchFileCover()
{
    m_root.setLaunchFileCoverUp(true);
}

QCoro::Task<void> ApplicationSteps::releaseLaunchFileCover(const QStringList &)
{
    m_root.setLaunchFileCoverUp(false);
    co_return;
}

QCoro::Task<void> ApplicationSteps::wireDocumentChannel()
{
    if (!m_channel)
        co_return;
    m_channel->setMethodCallHandler([this](const QString &method, const QString &argument) {
        if (method == QStringLiteral("openFile") || method == QStringLiteral("openUrl"))
            m_requested << argument;
    });
    m_channel->invoke(QStringLiteral("ready"));
}

void ApplicationSteps::closeHomeDocument()
{
    // Moved out first: the failed run's caller resets m_home itself.
    auto home = std::move(m_home);
}

void ApplicationSteps::discardFailedAttempt()
{
    m_home.reset();
    m_root.setLaunchFileCoverUp(false);
}

} // namespace tl::ui
