#pragma once

#include "tl_ui_root/application_boot.h"

#include <memory>

namespace tl::db {
class DatabaseThread;
}

namespace tl::ui {

class RootState;

// The start-up arms that exist so far: the home document opened on its own
// database thread and seeded. The other arms keep their do-nothing defaults
// until their parts plug in.
class ApplicationSteps : public StartupSteps {
public:
    ApplicationSteps(Clock &clock, RootState &root);
    ~ApplicationSteps() override;

    QCoro::Task<void> openHomeDocument() override;
    void raiseLaunchFileCover() override;
    QCoro::Task<void> releaseLaunchFileCover(const QStringList &arguments) override;
    void discardFailedAttempt() override;

    [[nodiscard]] db::DatabaseThread *homeDocument() const { return m_home.get(); }

private:
    Clock &m_clock;
    RootState &m_root;
    std::unique_ptr<db::DatabaseThread> m_home;
};

} // namespace tl::ui
