/*
 * Turns the fields of a schedule into the short texts and badges that the views show: date, type,
 * amount and title. The functions keep no state and take the day, texts and formats as arguments,
 * so the caller decides what counts as today.
 */
#include "tl_ui_schedules/schedule_texts.h"

#include "tl_l10n/app_localizations.h"

namespace tl::ui {

QString nextDateLabel(
    const AppLocalizations &texts, QDate next, bool due, QDate today, const AtelioDateFormat &dates)
{
    if (!due)
        return dates.shortText(next);
    // Positive when next lies in the past: next on 3 March with today 5 March gives 2 days
    // overdue.
    const qint64 days = next.daysTo(today);
    return days == 0 ? texts.scheduleDueToday() : texts.scheduleOverdueDays(int(days));
}

design::RowBadge scheduleTypeBadge(TransactionType type)
{
    using Tone = design::RowBadge::Tone;
    switch (type) {
    case TransactionType::deposit:
        return {.icon = design::IconName::arrowDownward, .tone = Tone::primary};
    case TransactionType::withdrawal:
        return {.icon = design::IconName::arrowUpward, .tone = Tone::error};
    default:
        return {.icon = design::IconName::syncAlt, .tone = Tone::secondary};
    }
}

QString scheduleAmountText(TransactionType type, const std::optional<Decimal> &amount, const QString &symbol,
    int places, const NumberMarks &marks)
{
    if (!amount)
        return QStringLiteral("—");
    // The sign comes from the type alone: a withdrawal stored as 12 or as -12 reads the same.
    const QString written
        = formatAmount(amount->abs(), {.symbol = symbol, .decimalPlaces = places, .marks = marks});
    switch (type) {
    case TransactionType::deposit:
        return u'+' + written;
    case TransactionType::withdrawal:
        return QChar(0x2212) + written;
    default:
        return written;
    }
}

QString scheduleTitle(const AppLocalizations &texts, const schedule::ScheduleItem &item)
{
    if (item.type == TransactionType::transfer)
        return texts.scheduleTransferTo(item.transferAccountName.value_or(QStringLiteral("?")));
    return item.payeeName ? *item.payeeName : QStringLiteral("—");
}

} // namespace tl::ui
