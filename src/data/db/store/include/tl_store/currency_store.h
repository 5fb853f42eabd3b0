#pragma once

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

// The natural-key uid a new rate row gets; std::nullopt while the document
// has no uid key or a currency has no row.
using RateUidForInsert = std::function<std::optional<QString>(
    std::int64_t fromCurrencyId, std::int64_t toCurrencyId, QDate day)>;

// "from:to:yyyy-MM-dd" of a typed rate, the year unpadded.
[[nodiscard]] QString manualRateKey(std::int64_t fromCurrencyId, std::int64_t toCurrencyId, QDate day);
// True for a code that is not an ISO currency code.
[[nodiscard]] bool isCustomCurrencyCode(const QString &code);

// Currencies and exchange rates of one open document, with the bookkeeping
// of typed rates in "fx.manualRateKeys". Runs on the database's thread.
class CurrencyStore {
public:
    explicit CurrencyStore(AppDatabase &db, RateUidForInsert rateUid = {})
        : m_db(db)
        , m_rateUid(std::move(rateUid))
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

    // One rate per pair and day: the live row, else the newest deleted one,
    // is updated (keeping its uid) and revived; else a row is inserted.
    // std::invalid_argument without the pair or the day.
    void upsertExchangeRate(const ExchangeRatesCompanion &companion);
    void deleteExchangeRate(std::int64_t rateId);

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
    RateUidForInsert m_rateUid;
};

} // namespace tl::db
