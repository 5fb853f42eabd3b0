#pragma once

#include "tl_schedule/schedule_feed.h"

#include <QCoro/QCoroTask>

#include <cstdint>

class QWidget;

namespace tl::ui {

// "You changed the amount. Use it for the rest of this schedule?" and its
// kin: true only for Yes.
[[nodiscard]] QCoro::Task<bool> askScheduleUpdate(QWidget *parent, schedule::ScheduleUpdateAsk ask);

// After an occurrence of the schedule was entered: asks whether the schedule
// takes over what the user changed, and on Yes updates it. A failure is
// shown once in a failure snack bar; the entered occurrence stands either
// way. Shows nothing once `parent` has gone.
QCoro::Task<void> offerScheduleUpdate(
    QWidget *parent, schedule::ScheduleService &service, std::int64_t scheduleId, ScheduleEntered entered);

} // namespace tl::ui
