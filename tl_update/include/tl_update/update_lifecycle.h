#pragma once

#include "tl_update/update_engine.h"
#include "tl_update/update_install.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace tl::update {

// The updater's steps through one run of the application, over the engine's
// one service: the rollback check at the start, the confirmation and the
// re-check after the first frame, and the close handling.
class UpdateLifecycle {
public:
    UpdateLifecycle(UpdateEngine &engine, ProcessLauncher &launcher, SwapSetup setup, Clock &clock,
        std::chrono::milliseconds confirmDelay = std::chrono::seconds(10));
    ~UpdateLifecycle();
    UpdateLifecycle(const UpdateLifecycle &) = delete;
    UpdateLifecycle &operator=(const UpdateLifecycle &) = delete;

    // Before anything else starts; true when a rollback started and the
    // process should end at once.
    [[nodiscard]] QCoro::Task<bool> atStart();
    // Once the first frame is shown: the scheduled cycles, and after the
    // delay the swap's result, this launch's confirmation and the staged
    // update's re-check, in that order.
    void afterFirstFrame();
    // The close handling, once per process; later calls join it. Stops the
    // cycle, confirms this launch (a clean close is a good launch however
    // short) and installs a staged update. Never throws.
    [[nodiscard]] QCoro::Task<void> handleClose();
    // Completes when the steps after the first frame have run.
    [[nodiscard]] QCoro::Task<void> whenSettled();

private:
    QCoro::Task<void> settle();
    QCoro::Task<void> close();
    QCoro::Task<void> confirmOnce();

    UpdateEngine *m_engine;
    ProcessLauncher *m_launcher;
    SwapSetup m_setup;
    Clock *m_clock;
    std::chrono::milliseconds m_confirmDelay;
    std::unique_ptr<Timer> m_confirmTimer;
    bool m_confirmed = false;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tl::update
