#pragma once

#include "tl_update/update_engine.h"
#include "tl_update/update_install.h"
#include "tl_update/update_lifecycle.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tl {
class AtomicFileWriter;
class Clock;
class ServiceCells;
namespace net {
class HttpClient;
}
} // namespace tl

namespace tl::app {

// The updater inside the application: its one service, engine and run steps,
// the status in the state's cells, and the window's close held back until a
// staged update has been handed to the swap helper.
class AppUpdater final : public QObject {
public:
    struct Options {
        Clock &clock;
        AtomicFileWriter &writer;
        // Where the updater's state files live.
        QString supportDirectory;
        // cloud.ini, which a development build may take its feed from.
        QString cloudConfigFile = {};
        // The running installation; the executable's folder unless a test
        // stands in another.
        QString installDirectory = {};
        QString executableName = {};
        QString recoveryDirectory = {};
        QString runningVersion = {};
        qint64 runningSequence = 0;
        // None: the system's.
        update::ProcessLauncher *launcher = nullptr;
        std::optional<update::UpdateFeed> feed = std::nullopt; // a test's; else the selected one
    };

    explicit AppUpdater(Options options);
    ~AppUpdater() override;

    [[nodiscard]] update::UpdateEngine &engine() { return *m_engine; }
    [[nodiscard]] update::UpdateLifecycle &lifecycle() { return *m_lifecycle; }

    // Before anything is shown; true when a rollback started.
    [[nodiscard]] QCoro::Task<bool> atStart();
    // After the first frame: the status goes into the cells, the section's
    // buttons reach the engine, and the window's close runs the close
    // handling first.
    void attach(ServiceCells &cells, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> closeAfterHandling();
    void publish(const update::UpdateEngineStatus &status);

    Options m_o;
    std::unique_ptr<net::HttpClient> m_http;
    std::unique_ptr<update::ProcessLauncher> m_ownLauncher;
    std::unique_ptr<update::UpdateService> m_service;
    std::unique_ptr<update::UpdateEngine> m_engine;
    std::unique_ptr<update::UpdateLifecycle> m_lifecycle;
    ServiceCells *m_cells = nullptr;
    QPointer<QWidget> m_window;
    bool m_closing = false;
    bool m_letClose = false;
};

} // namespace tl::app
