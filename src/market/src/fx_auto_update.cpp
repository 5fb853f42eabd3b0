/*
 * Keeps a document's exchange rates current, both on timers and on request. A trigger is debounced
 * into a run, which checks that the document is open, updating is enabled and some rate is out of
 * date, and then downloads. Downloads go through one shared flight, so callers that arrive while
 * it is under way wait for the same outcome. Codes that an answer leaves out are held back for
 * growing periods, which the due check respects. The updater must be owned by a shared_ptr,
 * because its timers hold weak references and its coroutines strong ones.
 */
#include "tl_market/fx_auto_update.h"

#include "tl_core/failure.h"
#include "tl_core/money/world_currencies.h"
#include "tl_core/time/local_day.h"

#include <QLoggingCategory>

#include <algorithm>
#include <vector>

namespace tl::market {

Q_LOGGING_CATEGORY(lcFxUpdate, "tl.market.fx")

namespace {

QString normalCode(const QString &code)
{
    return code.trimmed().toUpper();
}

// Needs a non-null exception, so it is called from inside catch blocks. A Failure's detail is
// preferred to its what() text.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return failure.detail().isEmpty() ? QString::fromUtf8(failure.what()) : failure.detail();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Waits by back-off level: 1 hour, 6 hours, 24 hours. noteAnswers clamps its level to these three
// entries.
constexpr std::int64_t kBackOffSeconds[] = {3600, 21600, 86400};

} // namespace

// Picks the currencies to ask for; none when the document has no base. Codes are compared trimmed
// and in upper case, but each target keeps its row as stored.
std::optional<FxUpdatePlan> planFxUpdate(const FxDocumentRows &rows)
{
    if (!rows.base)
        return std::nullopt;
    FxUpdatePlan plan {.base = *rows.base, .targets = {}, .hasCustom = false};
    const QString baseCode = normalCode(rows.base->code);
    // Starting with the base's code keeps the base itself, or another row with the same code, from
    // becoming a target.
    QSet<QString> seen {baseCode};
    QList<FxCurrencyRow> sorted = rows.currencies;
    // The lowest id wins among duplicates: with " usd" as id 3 and "USD" as id 2, only id 2
    // becomes a target.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    for (const FxCurrencyRow &row : sorted) {
        const QString code = normalCode(row.code);
        if (!isIsoCurrencyCode(code)) {
            if (code != baseCode)
                plan.hasCustom = true;
            continue;
        }
        if (seen.contains(code))
            continue;
        seen.insert(code);
        plan.targets.append(row);
    }
    return plan;
}

// True as soon as one target that is not backing off has no rate, or only rates older than today.
// An empty backingOff holds nothing back.
bool fxUpdateDue(const FxUpdatePlan &plan, const QList<FxRateRow> &rates, QDate today,
    const std::function<bool(const QString &)> &backingOff)
{
    for (const FxCurrencyRow &target : plan.targets) {
        if (backingOff && backingOff(normalCode(target.code)))
            continue;
        QDate latest;
        for (const FxRateRow &rate : rates) {
            // A rate stored in either direction counts, so a USD to EUR row also covers a EUR base
            // with a USD target.
            const bool pair = (rate.fromId == plan.base.id && rate.toId == target.id)
                || (rate.fromId == target.id && rate.toId == plan.base.id);
            if (pair && rate.day.isValid() && (!latest.isValid() || rate.day > latest))
                latest = rate.day;
        }
        if (!latest.isValid() || latest < today)
            return true;
    }
    return false;
}

// Only a failing fetcher becomes FxFetchFailed; exceptions from reading or writing the document
// reach the caller.
QCoro::Task<FxUpdateOutcome> updateExchangeRates(FxDocument &document, FxFetcher fetcher)
{
    auto pendingRows = document.readRows();
    const FxDocumentRows rows = co_await std::move(pendingRows);
    const auto plan = planFxUpdate(rows);
    if (!plan)
        co_return FxNoBase {};
    if (plan->targets.isEmpty()) {
        if (plan->hasCustom)
            co_return FxOnlyCustom {};
        co_return FxNothingToConvert {plan->base.code};
    }
    QStringList codes;
    // Keyed by the same normalized codes the fetcher is given, so writeDownloadedRates can find
    // the currency of each returned rate.
    QHash<QString, std::int64_t> ids;
    for (const FxCurrencyRow &target : plan->targets) {
        codes.append(normalCode(target.code));
        ids.insert(normalCode(target.code), target.id);
    }
    std::optional<FrankfurterResult> answer;
    try {
        const QString base = normalCode(plan->base.code);
        auto pending = fetcher(base, codes);
        answer = co_await std::move(pending);
    } catch (...) {
        qCInfo(lcFxUpdate).noquote() << "[Q-1372] exchange-rate download failed:" << describe(std::current_exception());
        answer.reset();
    }
    if (!answer)
        co_return FxFetchFailed {};
    QList<FetchedRate> pairs;
    QSet<QString> fetched;
    for (const FetchedRate &rate : answer->rates) {
        pairs.append(rate);
        fetched.insert(normalCode(rate.code));
    }
    auto pendingWrite = writeDownloadedRates(document, plan->base.id, ids, answer->date, pairs);
    const FxWriteCounts counts = co_await std::move(pendingWrite);
    // The total counts the targets asked for, not the rates received, so it can exceed updated
    // plus kept.
    co_return FxUpdated {.updated = counts.updated,
        .kept = counts.kept,
        .total = int(plan->targets.size()),
        .date = answer->date,
        .fetchedCodes = fetched};
}

// ---- the updater ---------------------------------------------------------------

struct FxAutoUpdater::Flight {
    // Set after outcome or error is filled in, since await_resume reads them without a further
    // check.
    bool done = false;
    std::optional<FxUpdateOutcome> outcome;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

// Holds the flight by shared_ptr, so the result outlives the updater's own reference to it. A
// failed flight rethrows the same exception to each waiter.
struct FxAutoUpdater::FlightAwaiter {
    std::shared_ptr<Flight> flight;
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> waiter) { flight->waiters.push_back(waiter); }
    FxUpdateOutcome await_resume() const
    {
        if (flight->error)
            std::rethrow_exception(flight->error);
        return *flight->outcome;
    }
};

std::shared_ptr<FxAutoUpdater> FxAutoUpdater::create(std::shared_ptr<FxDocument> document, FxFetcher fetcher,
    Clock &clock, std::chrono::milliseconds checkEvery, std::chrono::milliseconds debounce)
{
    // Shared ownership is needed from the start, as weak_from_this and shared_from_this are used
    // throughout.
    return std::make_shared<FxAutoUpdater>(Private {}, std::move(document), std::move(fetcher), clock, checkEvery, debounce);
}

FxAutoUpdater::FxAutoUpdater(Private, std::shared_ptr<FxDocument> document, FxFetcher fetcher, Clock &clock,
    std::chrono::milliseconds checkEvery, std::chrono::milliseconds debounce)
    : m_document(std::move(document))
    , m_fetcher(std::move(fetcher))
    , m_clock(clock)
    , m_checkEvery(checkEvery)
    , m_debounce(debounce)
{
}

FxAutoUpdater::~FxAutoUpdater() = default;

void FxAutoUpdater::start()
{
    trigger();
    if (!m_periodicTimer)
        armPeriodic();
}

void FxAutoUpdater::armPeriodic()
{
    std::weak_ptr<FxAutoUpdater> weak = weak_from_this();
    // Each tick arms the next one. The weak pointer keeps a waiting timer from holding the updater
    // alive.
    m_periodicTimer = m_clock.startTimer(m_checkEvery, [weak] {
        const auto self = weak.lock();
        if (!self || self->m_disposed)
            return;
        self->armPeriodic();
        self->trigger();
    });
}

void FxAutoUpdater::trigger()
{
    if (m_disposed)
        return;
    std::weak_ptr<FxAutoUpdater> weak = weak_from_this();
    m_debounceTimer = m_clock.startTimer(m_debounce, [weak] {
        if (const auto self = weak.lock())
            (void)self->run();
    });
}

QCoro::Task<void> FxAutoUpdater::run()
{
    if (m_disposed)
        co_return;
    // A trigger during a run is remembered as a single flag, so several of them lead to just one
    // more run afterwards.
    if (m_running) {
        m_rerun = true;
        co_return;
    }
    // Keeps the updater alive across the awaits below, even if its owner lets go meanwhile.
    const auto self = shared_from_this();
    m_running = true;
    try {
        auto pending = runIfDue();
        (void)co_await std::move(pending);
    } catch (...) {
        // Swallowed here so that m_running is cleared below; left set, it would turn every later
        // run into a mere rerun request.
        qCInfo(lcFxUpdate).noquote() << "[Q-1372] automatic exchange-rate update failed:"
                                     << describe(std::current_exception());
    }
    m_running = false;
    ++m_runs;
    if (m_rerun && !m_disposed) {
        m_rerun = false;
        trigger();
    }
}

QCoro::Task<std::optional<FxUpdateOutcome>> FxAutoUpdater::runIfDue()
{
    if (m_disposed || !m_document->isOpen())
        co_return std::nullopt;
    auto pendingEnabled = m_document->autoUpdateEnabled();
    if (!co_await std::move(pendingEnabled))
        co_return std::nullopt;
    auto pendingRows = m_document->readRows();
    const FxDocumentRows rows = co_await std::move(pendingRows);
    const auto plan = planFxUpdate(rows);
    if (!plan || plan->targets.isEmpty())
        co_return std::nullopt;
    // One reading of the clock serves both the day and the back-off test, so the two cannot
    // disagree around midnight.
    const QDateTime now = m_clock.now();
    const bool due = fxUpdateDue(*plan, rows.rates, localDay(now), [this, now](const QString &code) {
        const auto entry = m_backOff.constFind(code);
        return entry != m_backOff.cend() && entry->until > now;
    });
    if (!due)
        co_return std::nullopt;
    auto pending = download();
    co_return co_await std::move(pending);
}

// Skips the enabled and due checks. Clearing the back-off also resets the levels, so a code missed
// again starts over at 1 hour.
QCoro::Task<FxUpdateOutcome> FxAutoUpdater::runNow()
{
    m_backOff.clear();
    auto pending = download();
    co_return co_await std::move(pending);
}

QCoro::Task<FxUpdateOutcome> FxAutoUpdater::download()
{
    std::shared_ptr<Flight> flight = m_flight;
    if (!flight || flight->done) {
        flight = std::make_shared<Flight>();
        // Stored before fly starts, because fly may finish without suspending and then clears
        // m_flight itself; the local copy still holds the result.
        m_flight = flight;
        (void)fly(shared_from_this(), flight);
    }
    FlightAwaiter awaiter {flight};
    co_return co_await awaiter;
}

QCoro::Task<void> FxAutoUpdater::fly(std::shared_ptr<FxAutoUpdater> self, std::shared_ptr<Flight> flight)
{
    try {
        auto pendingRows = self->m_document->readRows();
        const FxDocumentRows rows = co_await std::move(pendingRows);
        const auto plan = planFxUpdate(rows);
        auto pendingUpdate = updateExchangeRates(*self->m_document, self->m_fetcher);
        const FxUpdateOutcome outcome = co_await std::move(pendingUpdate);
        if (std::holds_alternative<FxFetchFailed>(outcome))
            qCInfo(lcFxUpdate) << "[Q-1372] exchange-rate update: the rate services did not answer; retried later";
        // Only an answer changes the back-off. After a wholly failed download the levels stay as
        // they were.
        if (const auto *updated = std::get_if<FxUpdated>(&outcome); updated && plan)
            self->noteAnswers(*plan, *updated);
        flight->outcome = outcome;
    } catch (...) {
        flight->error = std::current_exception();
    }
    // The flight is marked done and detached before anyone resumes, so a waiter that asks for
    // another download starts a new flight instead of joining this one.
    flight->done = true;
    if (self->m_flight == flight)
        self->m_flight.reset();
    const auto waiters = std::move(flight->waiters);
    for (const auto waiter : waiters)
        waiter.resume();
}

void FxAutoUpdater::noteAnswers(const FxUpdatePlan &plan, const FxUpdated &updated)
{
    const QDateTime now = m_clock.now();
    for (const FxCurrencyRow &target : plan.targets) {
        const QString code = normalCode(target.code);
        if (updated.fetchedCodes.contains(code)) {
            m_backOff.remove(code);
            continue;
        }
        const auto existing = m_backOff.constFind(code);
        // A first miss gives level 0, the next ones 1 and 2, where it stays: missed at 10:00, a
        // code waits until 11:00; missed again at 11:00, until 17:00.
        const int level = existing == m_backOff.cend() ? 0 : std::clamp(existing->level + 1, 0, 2);
        const BackOff entry {.level = level, .until = now.addSecs(kBackOffSeconds[level])};
        m_backOff.insert(code, entry);
        qCInfo(lcFxUpdate).noquote() << "[Q-1380] the rate services did not answer" << code
                                     << "; not asked again before" << entry.until.toString(Qt::ISODate);
    }
}

// Ends the timers and blocks new runs; a flight already under way still completes and answers its
// waiters.
void FxAutoUpdater::dispose()
{
    m_disposed = true;
    m_debounceTimer.reset();
    m_periodicTimer.reset();
}

} // namespace tl::market
