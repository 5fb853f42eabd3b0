#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/identity/two_step_reset.h"
#include "tl_core/time/clock.h"

#include <chrono>
#include <memory>

namespace tl {

class AppLifecycle;
class CloudDocumentReader;

// The followed user's two-step reset notice, read through the cloud store:
// at once when the user changes, every poll period and on every return to
// the foreground. Each read is numbered; one that returns after a newer
// read landed, or after the followed user changed, is dropped. A failed
// read keeps the last notice. The reader, the lifecycle and the clock
// outlive it. UI thread.
class RestTwoStepResetNoticeSource final : public TwoStepResetNoticeSource {
public:
    static constexpr std::chrono::seconds kPollPeriod {900};

    RestTwoStepResetNoticeSource(CloudDocumentReader &reader, AppLifecycle &lifecycle, Clock &clock);
    ~RestTwoStepResetNoticeSource() override;
    RestTwoStepResetNoticeSource(const RestTwoStepResetNoticeSource &) = delete;
    RestTwoStepResetNoticeSource &operator=(const RestTwoStepResetNoticeSource &) = delete;

    [[nodiscard]] Cell<std::optional<TwoStepResetNotice>> &notice() override { return m_notice; }
    void watchUid(const std::optional<QString> &uid) override;
    [[nodiscard]] QCoro::Task<void> refresh() override;

private:
    [[nodiscard]] QCoro::Task<void> poll(QString uid);
    void armTimer();

    CloudDocumentReader &m_reader;
    AppLifecycle &m_lifecycle;
    Clock &m_clock;
    int m_observer = 0;
    SettableCell<std::optional<TwoStepResetNotice>> m_notice {std::nullopt};
    std::optional<QString> m_uid;
    std::unique_ptr<Timer> m_timer;
    quint64 m_issued = 0;
    quint64 m_applied = 0;
    LifeGuard m_life;
};

} // namespace tl
