#pragma once

#include "tl_market/fx_rates.h"

#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tl::market {

struct FxCurrencyRow {
    std::int64_t id = 0;
    QString code; // as stored
};

struct FxRateRow {
    std::int64_t fromId = 0;
    std::int64_t toId = 0;
    QDate day;
};

// What the update reads of the open document.
struct FxDocumentRows {
    std::optional<FxCurrencyRow> base; // the document's base row, else its lowest id
    QList<FxCurrencyRow> currencies; // ascending id
    QList<FxRateRow> rates; // not in the trash
};

// The document as the update reaches it; the state implements it.
class FxDocument : public FxRateSink {
public:
    [[nodiscard]] virtual bool isOpen() const = 0;
    [[nodiscard]] virtual QCoro::Task<FxDocumentRows> readRows() = 0;
    // On unless the setting is exactly "false".
    [[nodiscard]] virtual QCoro::Task<bool> autoUpdateEnabled() = 0;
};

// The setting "fx.autoUpdate": on unless exactly "false".
inline constexpr const char *kFxAutoUpdateSetting = "fx.autoUpdate";
[[nodiscard]] inline bool fxAutoUpdateOn(const std::optional<QString> &stored)
{
    return stored != QStringLiteral("false");
}

struct FxUpdatePlan {
    FxCurrencyRow base;
    QList<FxCurrencyRow> targets; // one row per ISO code, the lowest id
    bool hasCustom = false;
};

[[nodiscard]] std::optional<FxUpdatePlan> planFxUpdate(const FxDocumentRows &rows);
// True when a target that is not backing off has no rate dated today.
[[nodiscard]] bool fxUpdateDue(const FxUpdatePlan &plan, const QList<FxRateRow> &rates, QDate today,
    const std::function<bool(const QString &)> &backingOff);

struct FxUpdated {
    int updated = 0;
    int kept = 0;
    int total = 0;
    QDate date;
    QSet<QString> fetchedCodes;
    friend bool operator==(const FxUpdated &, const FxUpdated &) = default;
};
struct FxNothingToConvert {
    QString baseCode; // as stored
    friend bool operator==(const FxNothingToConvert &, const FxNothingToConvert &) = default;
};
struct FxOnlyCustom {
    friend bool operator==(const FxOnlyCustom &, const FxOnlyCustom &) = default;
};
struct FxNoBase {
    friend bool operator==(const FxNoBase &, const FxNoBase &) = default;
};
struct FxFetchFailed {
    friend bool operator==(const FxFetchFailed &, const FxFetchFailed &) = default;
};
using FxUpdateOutcome = std::variant<FxUpdated, FxNothingToConvert, FxOnlyCustom, FxNoBase, FxFetchFailed>;

// Base code and codes → the rates, or none.
using FxFetcher = std::function<QCoro::Task<std::optional<FrankfurterResult>>(QString, QStringList)>;

[[nodiscard]] QCoro::Task<FxUpdateOutcome> updateExchangeRates(FxDocument &document, FxFetcher fetcher);

inline constexpr std::chrono::milliseconds kFxCheckEvery {3'600'000};
inline constexpr std::chrono::milliseconds kFxDebounce {3'000};

// Keeps one open document's rates current: a run shortly after start, every
// hour and on every trigger, debounced, one run at a time with at most one
// more queued. Codes the services did not answer back off 1 h, 6 h, 24 h.
// A download in flight keeps the updater and its document alive to its end,
// so the owner may drop it at any time; the clock must outlive both.
class FxAutoUpdater : public std::enable_shared_from_this<FxAutoUpdater> {
    struct Private {};

public:
    [[nodiscard]] static std::shared_ptr<FxAutoUpdater> create(std::shared_ptr<FxDocument> document, FxFetcher fetcher,
        Clock &clock, std::chrono::milliseconds checkEvery = kFxCheckEvery,
        std::chrono::milliseconds debounce = kFxDebounce);
    FxAutoUpdater(Private, std::shared_ptr<FxDocument> document, FxFetcher fetcher, Clock &clock,
        std::chrono::milliseconds checkEvery, std::chrono::milliseconds debounce);
    ~FxAutoUpdater();
    FxAutoUpdater(const FxAutoUpdater &) = delete;
    FxAutoUpdater &operator=(const FxAutoUpdater &) = delete;

    void start();
    void trigger();
    [[nodiscard]] QCoro::Task<std::optional<FxUpdateOutcome>> runIfDue();
    // Forgets the back-off and downloads, whatever the setting; failures
    // outside the fetch reach the caller.
    [[nodiscard]] QCoro::Task<FxUpdateOutcome> runNow();
    void dispose();

    struct BackOff {
        int level = 0;
        QDateTime until;
    };
    [[nodiscard]] const QHash<QString, BackOff> &backOff() const { return m_backOff; }
    [[nodiscard]] bool isRunning() const { return m_running; }
    // Completed runs, for the tests and the diagnostics.
    [[nodiscard]] int runCount() const { return m_runs; }

private:
    struct Flight;
    struct FlightAwaiter;
    QCoro::Task<void> run();
    QCoro::Task<FxUpdateOutcome> download();
    static QCoro::Task<void> fly(std::shared_ptr<FxAutoUpdater> self, std::shared_ptr<Flight> flight);
    void armPeriodic();
    void noteAnswers(const FxUpdatePlan &plan, const FxUpdated &updated);

    std::shared_ptr<FxDocument> m_document;
    FxFetcher m_fetcher;
    Clock &m_clock;
    std::chrono::milliseconds m_checkEvery;
    std::chrono::milliseconds m_debounce;
    std::unique_ptr<Timer> m_debounceTimer;
    std::unique_ptr<Timer> m_periodicTimer;
    bool m_running = false;
    bool m_rerun = false;
    bool m_disposed = false;
    int m_runs = 0;
    std::shared_ptr<Flight> m_flight;
    QHash<QString, BackOff> m_backOff;
};

} // namespace tl::market
