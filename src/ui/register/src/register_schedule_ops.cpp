// The register's operations on bill rows and copies of rows: skipping
// bills through the schedule service, duplicating a transaction through the
// transaction dialog, and a transaction as a new schedule's opening values.
// None takes the batch slot.
#include "tl_ui_register/register_operations.h"

#include "tl_ui_register/register_body.h"

#include "tl_core/swallowed.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_ui_register/register_table_model.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QTableView>

#include <algorithm>
#include <utility>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcRegisterBills, "Register")

// Bits 22 to 49 of the id above 2^32.
std::int64_t scheduleIdOfBill(std::int64_t rowId)
{
    return ((rowId - (std::int64_t(1) << 32)) % (std::int64_t(1) << 50)) / (std::int64_t(1) << 22);
}

} // namespace

QCoro::Task<std::optional<TransactionCopy>> RegisterOperations::rowToCopy(std::optional<std::int64_t> id)
{
    auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
    const std::optional<std::int64_t> row = id ? id : m_body.currentRowId();
    if (!row) {
        m_actions->fail(l10n(&m_body).registerSelectRowFirst());
        co_return std::nullopt;
    }
    if (refusesBillRow(*row))
        co_return std::nullopt;
    if (*row < 0) {
        failForeignSplit(*row);
        co_return std::nullopt;
    }
    const std::int64_t target = *row;
    auto reading = m_actions->commands().readForCopy(target);
    std::optional<TransactionCopy> found = co_await reading;
    if (!self)
        co_return std::nullopt;
    if (!found)
        m_actions->fail(l10n(&m_body).registerSelectRowFirst());
    co_return found;
}

QCoro::Task<void> RegisterOperations::duplicate(std::optional<std::int64_t> id)
{
    // Named, not a temporary of the awaited call: the compiler destroys those twice.
    auto run = [this, id]() -> QCoro::Task<void> {
        auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
        auto reading = rowToCopy(id);
        const std::optional<TransactionCopy> source = co_await reading;
        if (!self || !source)
            co_return;
        // A transfer seen from its other side is copied in the account that holds it.
        Q_EMIT duplicateRequested(source->accountId, source->duplicate);
    };
    auto running = m_actions->guarded(run);
    co_await running;
}

QCoro::Task<void> RegisterOperations::addToSchedule(std::optional<std::int64_t> id)
{
    auto run = [this, id]() -> QCoro::Task<void> {
        auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
        auto reading = rowToCopy(id);
        const std::optional<TransactionCopy> source = co_await reading;
        if (!self || !source)
            co_return;
        const Clock *clock = m_actions->services().clock;
        const QDate today = clock ? clock->now().date() : source->date;
        // The lines go to the schedule by category id, which the copy holds.
        Q_EMIT addToScheduleRequested(schedule::SchedulePrefill::fromCopy(*source, today));
    };
    auto running = m_actions->guarded(run);
    co_await running;
}

QCoro::Task<void> RegisterOperations::splitBill(std::optional<std::int64_t> id)
{
    auto run = [this, id]() -> QCoro::Task<void> {
        auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
        auto reading = rowToCopy(id);
        const std::optional<TransactionCopy> source = co_await reading;
        const RegisterServices &services = m_actions->services();
        if (!self || !source || !services.splitBill)
            co_return;
        // A transfer seen from its other side is split in the holding account's currency.
        QString currency;
        for (const RegisterAccount &a : m_cells.accounts().item().value_or(QList<RegisterAccount> {}))
            if (a.id == source->accountId)
                currency = a.currencyCode;
        services.splitBill(&m_body, source->duplicate, currency);
    };
    auto running = m_actions->guarded(run);
    co_await running;
}

QCoro::Task<void> RegisterOperations::enterBill(std::int64_t billRowId)
{
    const RegisterServices &services = m_actions->services();
    if (!reg::isBillRowId(billRowId) || !services.database || !services.undo || !services.clock
        || !services.enterOccurrence)
        co_return;
    auto run = [this, billRowId, services]() -> QCoro::Task<void> {
        auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
        schedule::ScheduleService schedules(*services.database, *services.undo, *services.clock);
        std::optional<schedule::ScheduleItem> item;
        try {
            auto reading = schedules.item(scheduleIdOfBill(billRowId));
            item = co_await reading;
        } catch (...) {
            // A bill whose schedule is gone is not entered.
            logSwallowed(lcRegisterBills(), "reading a bill's schedule");
        }
        if (!self || !item)
            co_return;
        const QString label = item->payeeName.value_or(
            item->comment.trimmed().isEmpty() ? item->accountName : item->comment.trimmed());
        auto working = schedules.entry(item->id, item->nextDate, label);
        schedule::ScheduleEntry entry = co_await working;
        if (!self)
            co_return;
        auto entering = services.enterOccurrence(&m_body, std::move(entry));
        const std::optional<ScheduleEntered> entered = co_await entering;
        if (!self || !entered)
            co_return;
        // The read that brings the new row may still be on its way.
        m_body.selectWhenShown(entered->transactionId);
    };
    auto running = m_actions->guarded(run);
    co_await running;
}

QCoro::Task<void> RegisterOperations::skipBills()
{
    const RegisterServices &services = m_actions->services();
    if (!services.database || !services.undo || !services.clock)
        co_return;
    // Selected bill rows per schedule, in the order first seen.
    QList<std::pair<std::int64_t, int>> counts;
    QSet<std::int64_t> skipped;
    for (const std::int64_t id : m_body.rawTargetIds()) {
        if (!reg::isBillRowId(id))
            continue;
        skipped.insert(id);
        const std::int64_t schedule = scheduleIdOfBill(id);
        const auto it = std::find_if(
            counts.begin(), counts.end(), [schedule](const auto &c) { return c.first == schedule; });
        if (it == counts.end())
            counts.push_back({schedule, 1});
        else
            ++it->second;
    }
    if (counts.isEmpty())
        co_return;
    // The selection goes to the row that takes the first skipped bill's place.
    m_body.selectAfterSkip(skipped);
    auto run = [this, counts, services]() -> QCoro::Task<void> {
        auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
        schedule::ScheduleService schedules(*services.database, *services.undo, *services.clock);
        using Step = schedule::ScheduleService::SkipStep;
        QList<Step> steps;
        for (const auto &[id, count] : counts) {
            std::optional<schedule::ScheduleItem> item;
            try {
                auto reading = schedules.item(id);
                item = co_await reading;
            } catch (...) {
                // A schedule deleted since the rows were read is dropped.
                logSwallowed(lcRegisterBills(), "reading a bill's schedule");
            }
            if (!self)
                co_return;
            // A schedule that happens once has nothing to skip to.
            if (item && item->frequency != FrequencyType::once)
                steps.push_back({.id = id, .expectedNext = item->nextDate, .steps = count});
        }
        std::stable_sort(steps.begin(), steps.end(),
            [](const Step &a, const Step &b) { return a.expectedNext < b.expectedNext; });
        int total = 0;
        try {
            // One write: a read between two schedules' moves would take the
            // selection to a row the next move takes away.
            auto skipping = schedules.skip(steps);
            total = co_await skipping;
            if (!self)
                co_return;
        } catch (...) {
            // The frame shows the failure; the selection stays where it is.
            if (self)
                m_body.dropPendingAfterSkip();
            throw;
        }
        if (total == 0)
            m_body.dropPendingAfterSkip();
    };
    auto running = m_actions->guarded(run);
    co_await running;
}

// "Enter into register" needs the clicked bill's schedule, "Skip" one selected
// bill of a schedule that repeats; both are known once the schedules are read.
QCoro::Task<void> RegisterOperations::refineBillEntries(
    QPointer<QAction> enter, QPointer<QAction> skip, std::int64_t rowId)
{
    const RegisterServices &services = m_actions->services();
    if (!services.database || !services.undo || !services.clock)
        co_return;
    auto self = LifeGuard::Ptr<RegisterOperations>(this, m_life.token());
    QList<std::int64_t> selected;
    for (const std::int64_t id : m_body.rawTargetIds())
        if (reg::isBillRowId(id) && !selected.contains(scheduleIdOfBill(id)))
            selected << scheduleIdOfBill(id);
    const std::optional<std::int64_t> clicked
        = reg::isBillRowId(rowId) ? std::optional(scheduleIdOfBill(rowId)) : std::nullopt;
    QList<std::int64_t> wanted = selected;
    if (clicked && !wanted.contains(*clicked))
        wanted << *clicked;
    schedule::ScheduleService schedules(*services.database, *services.undo, *services.clock);
    QHash<std::int64_t, FrequencyType> live;
    try {
        auto reading = schedules.liveFrequencies(wanted);
        live = co_await reading;
    } catch (...) {
        // The actions themselves say what went wrong.
        logSwallowed(lcRegisterBills(), "reading the schedules of a bill menu");
        co_return;
    }
    if (!self)
        co_return;
    if (enter)
        enter->setEnabled(clicked && live.contains(*clicked) && services.enterOccurrence);
    if (skip)
        skip->setEnabled(std::any_of(selected.begin(), selected.end(),
            [&live](std::int64_t id) { return live.contains(id) && live.value(id) != FrequencyType::once; }));
}

} // namespace tl::ui
