#pragma once

#include "tl_core/failure.h"
#include "tl_core/finance/currency_identity.h"
#include "tl_core/money/custom_currency.h"
#include "tl_schema/companions.h"
#include "tl_schema/rows.h"

#include <QDate>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

using tl::manualRateKey;

// Currencies and exchange rates of one open document, with the bookkeeping
// of typed rates in "fx.manualRateKeys". Runs on the database's thread.
// The direction in which the rate of a pair is stored.
struct StoredPair {
    std::int64_t from = 0;
    std::int64_t to = 0;
    friend bool operator==(const StoredPair &, const StoredPair &) = default;
};

class CurrencyStore {
public:
    explicit CurrencyStore(AppDatabase &db)
        : m_db(db)
    {
    }

    [[nodiscard]] std::optional<Currency> baseCurrencyRow();
    [[nodiscard]] std::optional<Currency> firstCurrency();
    [[nodiscard]] std::optional<std::int64_t> usdCurrencyId();
    // The code trimmed and upper-cased first.
    [[nodiscard]] std::optional<std::int64_t> lowestCurrencyIdWithCode(const QString &code);
    // The code compared exactly.
    [[nodiscard]] std::optional<Currency> lowestCurrencyWithCode(const QString &code);
    [[nodiscard]] bool accountsShareCurrency(std::int64_t accountId, std::int64_t otherAccountId);
    // Every row, by code.
    [[nodiscard]] QList<Currency> currencies();
    // Every row as the pure rules read it, by id.
    [[nodiscard]] QList<CurrencyInfo> currencyInfos();
    // The live exchange-rate rows, as stored.
    [[nodiscard]] QList<StoredRate> liveRates();

    // The lowest-id row of the trimmed, upper-cased code, else a new row
    // from the world-currency table. std::invalid_argument for a code the
    // table does not know; nothing is written then.
    std::int64_t findOrCreateCurrency(const QString &code);
    // The one insert of a currency row, for the store and the base-currency
    // adoption alike: the code trimmed and upper-cased, a blank name
    // replaced by that code, a new uid, stamped so that the pending-change
    // tracker sees it. Checks nothing else.
    std::int64_t insertCurrency(
        const QString &code, const QString &name, const QString &symbol, int decimalPlaces);
    // Throws CustomCurrencyFailure for a refused code or a blank name, and
    // std::invalid_argument for places outside 0 to 4.
    std::int64_t createCustomCurrency(
        const QString &code, int decimalPlaces, const QString &name, const QString &symbol);
    // Stored amounts of the account (its own balances, its live
    // transactions and their split lines, its live schedules) with a
    // non-zero digit after `places` decimals.
    [[nodiscard]] std::int64_t countAmountsFinerThan(std::int64_t accountId, int places);

    // One rate per pair and day: the live row, else the newest deleted one,
    // is updated (keeping its uid) and revived; else a row is inserted.
    // std::invalid_argument without the pair or the day.
    void upsertExchangeRate(const ExchangeRatesCompanion &companion);
    void deleteExchangeRate(std::int64_t rateId);

    // "document.defaultCurrencyId" when it is a number, even of a row that
    // is gone; else the lowest currency id.
    [[nodiscard]] std::optional<std::int64_t> defaultCurrencyId();

    // ---- typed rates: each write and its key-list edit in one transaction ----
    // StoreStateFailure when the stored list is not a JSON array of texts.
    [[nodiscard]] QSet<QString> loadManualRateKeys();
    // The empty set for a list that cannot be read.
    [[nodiscard]] QSet<QString> loadManualRateKeysOrNone();
    // None when the list cannot be read.
    [[nodiscard]] std::optional<bool> isRateTyped(std::int64_t fromId, std::int64_t toId, QDate day);
    // Leaves a list that cannot be read alone.
    void setRateTyped(std::int64_t fromId, std::int64_t toId, QDate day, bool typed);
    // (other, base) when a live row already runs that way, else (base, other).
    [[nodiscard]] StoredPair storedDirection(std::int64_t baseId, std::int64_t otherId);
    // One unit of `fromId` is worth `rate` units of `toId` on `day`; stored in
    // the pair's direction (inverted to 10 places when needed) and marked
    // typed. std::invalid_argument for a rate not above zero or a pair that is
    // not the base and one other currency; nothing is written then.
    StoredPair saveManualRate(
        std::int64_t baseId, QDate day, std::int64_t fromId, const Decimal &rate, std::int64_t toId);
    // The old row deleted and the new rate saved, or neither.
    StoredPair replaceManualRate(const ExchangeRate &old, std::int64_t baseId, QDate day, std::int64_t fromId,
        const Decimal &rate, std::int64_t toId);
    // To the trash, its typed mark (if any) dropped with it.
    void deleteRate(const ExchangeRate &rate);

    [[nodiscard]] QSet<std::int64_t> manualRateRowIds();
    [[nodiscard]] std::optional<QJsonArray> manualRateKeysList();
    void remapManualRateKeys(const QList<std::pair<std::int64_t, std::int64_t>> &idMap, QStringList &log);
    void writeRemappedManualRateKeys(
        const QJsonArray &keys, const QList<std::pair<std::int64_t, std::int64_t>> &idMap);
    // Keeps one live rate per pair and day, preferring a typed one, then the
    // highest id.
    void dedupeSameDateRates(const QSet<std::int64_t> &typedRateIds, QStringList &log);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
