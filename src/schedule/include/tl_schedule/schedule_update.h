#pragma once

#include "tl_core/enums.h"
#include "tl_state/transaction_editor.h"

#include <optional>

namespace tl::db {
class AppDatabase;
struct ScheduledTransaction;
} // namespace tl::db

namespace tl::schedule {

// What the user changed, in an occurrence entered through the transaction
// dialog, that the rest of its schedule could take over.
enum class ScheduleUpdateAsk { amount, account, both };

} // namespace tl::schedule

template<> struct tl::CodedEnum<tl::schedule::ScheduleUpdateAsk> {
    using E = tl::schedule::ScheduleUpdateAsk;
    static constexpr std::string_view name = "ScheduleUpdateAsk";
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::amount, "amount", 0},
        {E::account, "account", 1},
        {E::both, "both", 2},
    }};
};

namespace tl::schedule {

// None when the entry finished the schedule, changed its type, or changed
// neither the amount nor the transfer's account. The caller asks only for
// schedules without a formula: the stored amounts are the comparison.
[[nodiscard]] std::optional<ScheduleUpdateAsk> scheduleUpdateAsk(
    const db::ScheduledTransaction &schedule, const ScheduleEntered &entered);

// One stamped update holding only what `ask` takes over, and the entered
// split lines with the schedule's own tags. On the database's thread.
void updateScheduleFrom(db::AppDatabase &database, const db::ScheduledTransaction &schedule,
    ScheduleUpdateAsk ask, const ScheduleEntered &entered);

} // namespace tl::schedule
