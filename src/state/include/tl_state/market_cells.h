#pragma once

#include "tl_state/exchange_rates.h"

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/expected.h"
#include "tl_core/failure.h"
#include "tl_core/money/currency_info.h"
#include "tl_core/time/clock.h"
#include "tl_market/api_keys.h"
#include "tl_market/fx_auto_update.h"
#include "tl_market/quote_service.h"
#include "tl_secrets/secure_key_value_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tl {

class DocumentDatabase;
// The services and clients the cells use instead of their own; its header is
// the composition root's and the tests'.
struct MarketOverrides;

// The open document's currencies and every live rate, typed ones marked.
struct RatesSnapshot {
    QList<CurrencyInfo> currencies; // by id
    std::optional<std::int64_t> baseCurrencyId;
    QList<RateInfo> rates;
    friend bool operator==(const RatesSnapshot &, const RatesSnapshot &) = default;
};

// Quotes and exchange rates of the open document: the rate updater that
// runs while it is open, the market-data keys (in the credential store,
// keyed by the document), the default link site, the quote download, the
// rates and their typed-rate writes.
class MarketCells {
public:
    MarketCells(Cell<DocumentDatabase *> &database, MarketOverrides overrides);
    ~MarketCells();
    MarketCells(const MarketCells &) = delete;
    MarketCells &operator=(const MarketCells &) = delete;

    [[nodiscard]] Clock &clock();
    [[nodiscard]] market::MarketContext context();

    // ---- exchange rates ----
    [[nodiscard]] Cell<AsyncValue<RatesSnapshot>> &rates();
    // Downloads now, whatever the setting; fails without a document.
    [[nodiscard]] QCoro::Task<market::FxUpdateOutcome> runFxNow();
    // The open document's updater; null without one.
    [[nodiscard]] market::FxAutoUpdater *fxUpdater();
    [[nodiscard]] Cell<AsyncValue<bool>> &fxAutoUpdateEnabled();
    // The new value at once; on a failed write the stored one again, and
    // the failure thrown to the caller.
    QCoro::Task<void> setFxAutoUpdate(bool on);

    QCoro::Task<void> saveManualRate(
        std::int64_t baseId, QDate day, std::int64_t fromId, Decimal rate, std::int64_t toId);
    QCoro::Task<void> replaceManualRate(RateInfo existing, std::int64_t baseId, QDate day,
        std::int64_t fromId, Decimal rate, std::int64_t toId);
    QCoro::Task<void> deleteRate(RateInfo rate);
    QCoro::Task<void> createCustomCurrency(QString code, int decimalPlaces, QString name, QString symbol);
    // The base currency by its code, creating the currency from the world
    // list when the document lacks it.
    QCoro::Task<std::int64_t> findOrCreateCurrency(QString code);

    // ---- market-data keys and link sites ----
    // All empty until the open document's keys are read, which the first
    // call here (or to the calls below) starts.
    [[nodiscard]] Cell<market::ApiKeys> &apiKeys();
    // The open document's keys once read; empty ones when they cannot be.
    [[nodiscard]] QCoro::Task<market::ApiKeys> loadedApiKeys();
    // The new key at once; written to the credential store, a failure
    // thrown to the caller (the state keeps the new value).
    QCoro::Task<void> setApiKey(QString field, QString value);
    [[nodiscard]] SecureKeyValueStore::Kind keyStoreKind() const;
    // False once the store failed a read or a write, true again once one
    // succeeds; no key is ever kept elsewhere in its stead.
    [[nodiscard]] Cell<bool> &keyStoreReachable();
    [[nodiscard]] Cell<QString> &defaultLinkSite();
    QCoro::Task<void> setDefaultLinkSite(QString id);

    // ---- quotes ----
    [[nodiscard]] QCoro::Task<Expected<market::QuoteUpdateResult, Failure>> updateQuotes();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tl
