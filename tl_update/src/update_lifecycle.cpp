/*
 * Ties the update steps to the program's start, first frame and close. atStart decides on a
 * rollback, afterFirstFrame starts the engine and a delay, and settle then reads the last swap's
 * outcome, confirms the boot and rechecks the staged update. handleClose stops the running cycle,
 * confirms the boot if that has not happened yet, and tries the install. Coroutines that may
 * outlast the object hold the Shared block and test its alive flag before using members again.
 */
#include "tl_update/update_lifecycle.h"
#include "tl_update/update_log.h"

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"

namespace tl::update {

struct UpdateLifecycle::Shared {
    bool alive = true;
    // Set when settle begins and not cleared, so a later frame cannot arm the timer again.
    bool settling = false;
    OneShot<void> settled;
    // Null until the first handleClose, so it also tells whether closing has begun.
    std::unique_ptr<OneShot<void>> closed;
};

UpdateLifecycle::UpdateLifecycle(UpdateEngine &engine, ProcessLauncher &launcher, SwapSetup setup,
    Clock &clock, std::chrono::milliseconds confirmDelay)
    : m_engine(&engine)
    , m_launcher(&launcher)
    , m_setup(std::move(setup))
    , m_clock(&clock)
    , m_confirmDelay(confirmDelay)
    , m_shared(std::make_shared<Shared>())
{
}

UpdateLifecycle::~UpdateLifecycle()
{
    m_shared->alive = false;
}

QCoro::Task<bool> UpdateLifecycle::atStart()
{
    auto rolled = attemptCrashLoopRollback(m_engine->service(), *m_launcher, m_setup, *m_clock);
    co_return co_await rolled;
}

void UpdateLifecycle::afterFirstFrame()
{
    // Repeated calls do nothing while the timer exists or once settling has begun.
    if (m_confirmTimer || m_shared->settling)
        return;
    m_engine->start();
    // The delay is the proof of a good boot: a crash before it ends leaves the boot attempt
    // counted.
    m_confirmTimer = m_clock->startTimer(m_confirmDelay, [this] { settle(); });
}

QCoro::Task<void> UpdateLifecycle::settle()
{
    // This local copy stays valid if the object is destroyed during one of the awaits below.
    const std::shared_ptr<Shared> shared = m_shared;
    shared->settling = true;
    // Once closing has begun these steps are skipped, since close confirms the boot itself.
    if (!m_engine->gate().isClosing()) {
        // The outcome comes first, so the record of a finished swap is gone before the engine
        // rehydrates staged state.
        auto consumed = consumeSwapOutcome(m_engine->service(), m_setup.recoveryDirectory);
        co_await consumed;
        if (!shared->alive)
            co_return;
        auto confirmed = confirmOnce();
        co_await confirmed;
        if (!shared->alive)
            co_return;
        auto rechecked = m_engine->rehydrateStaged();
        co_await rechecked;
    }
    shared->settled.set();
}

QCoro::Task<void> UpdateLifecycle::whenSettled()
{
    co_await m_shared->settled.wait();
}

QCoro::Task<void> UpdateLifecycle::confirmOnce()
{
    if (m_confirmed)
        co_return;
    // Set before the first await, so settle and close cannot both run the confirmation when they
    // overlap.
    m_confirmed = true;
    auto confirmed = confirmSuccessfulBoot(m_engine->service(), m_setup.installDirectory);
    co_await confirmed;
}

QCoro::Task<void> UpdateLifecycle::handleClose()
{
    const std::shared_ptr<Shared> shared = m_shared;
    if (!shared->closed) {
        // Created before close is called, because close sets it and may finish without suspending.
        // Later calls skip this block and wait for the same close.
        shared->closed = std::make_unique<OneShot<void>>();
        close();
    }
    co_await shared->closed->wait();
}

QCoro::Task<void> UpdateLifecycle::close()
{
    const std::shared_ptr<Shared> shared = m_shared;
    // Dropped first so that the delay does not start settle in the middle of closing.
    m_confirmTimer.reset();
    try {
        // The running cycle is stopped before the install reads the staged record and hashes its
        // tree. If stopping fails, closing still goes on.
        auto stopped = m_engine->gate().cancelAndWait();
        co_await stopped;
    } catch (const std::exception &e) {
        updateLog(QStringLiteral("could not stop the running update cycle before the quit-time install"), &e);
    }
    if (shared->alive) {
        // A session closed before the delay ran out counts as a good boot too. This also clears
        // the old ".old" tree before the install below names that path for its new backup.
        auto confirmed = confirmOnce();
        co_await confirmed;
    }
    if (shared->alive) {
        try {
            auto installed = attemptInstallOnQuit(
                m_engine->service(), *m_launcher, m_setup, m_engine->options().readyCheck);
            co_await installed;
        } catch (const std::exception &e) {
            updateLog(QStringLiteral("the quit-time install threw"), &e);
        }
    }
    // Reached after logged failures as well, so waiting callers are released even when the install
    // did not work.
    shared->closed->set();
}

} // namespace tl::update
