#pragma once

#include "tl_register/register_rows.h"
#include "tl_schema/rows.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::reg {

// One split line of a schedule as the register needs it: its amount text and
// the uid of the account it transfers to, if any.
struct BillScheduleLine {
    QString amountText;
    std::optional<QString> transferAccountUid;
    std::optional<QString> comment;
};

// A schedule and its decoded split lines (none when there are none or they
// did not decode).
struct BillSchedule {
    db::ScheduledTransaction row;
    QList<BillScheduleLine> lines;
};

// The worked-out amounts of a formula schedule on one day; an absent amount
// cannot be worked out.
struct BillAmounts {
    std::optional<Decimal> amount;
    std::optional<Decimal> transferAmount;
};
using BillAmountSource = std::function<BillAmounts(const db::ScheduledTransaction &, QDate)>;

// Today plus the months, the day lowered to the target month's last day.
[[nodiscard]] QDate futureBillsHorizon(QDate today, int months);

struct BillOccurrenceOptions {
    QHash<QString, std::int64_t> accountIdByUid = {};
    std::optional<QDate> before = std::nullopt;
};

// The coming occurrences of the schedules that touch the account, up to the
// horizon, by date, schedule id and sequence. Formula schedules without an
// amount source are amount-unknown. Schedule ids beyond the bill row id
// space are left out.
[[nodiscard]] QList<BillOccurrence> billOccurrences(std::int64_t accountId, int months,
    const QList<BillSchedule> &schedules, const BillAmountSource &amounts, QDate today,
    const BillOccurrenceOptions &options = {});

} // namespace tl::reg
