#pragma once

#include "tl_design/date_picker.h"
#include "tl_state/exchange_rates.h"
#include "tl_state/prefs/formats.h"

#include "tl_core/money/decimal.h"
#include "tl_core/time/clock.h"
#include "tl_core/money/money.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

// ---- the rule of the rate in use and the way a rate is written ---------------

struct CurrencyRates {
    std::optional<RateInfo> inUse;
    QList<RateInfo> all; // the pair's rates, newest first
};

// The rates between one currency and the base. In use: the newest typed
// rate, else the newest stored from the currency to the base, else the
// newest. Rates of one day keep their stored order.
[[nodiscard]] CurrencyRates ratesForCurrency(
    const QList<RateInfo> &all, std::int64_t baseId, std::int64_t currencyId);
// Units of the base one unit of the currency is worth by this rate: exact
// when the inverse has a finite expansion, else cut to 10 places.
[[nodiscard]] Decimal unitsOfBase(const RateInfo &rate, std::int64_t currencyId);
// Rounded to 6 places, trailing zeros dropped, in the user's decimal mark.
[[nodiscard]] QString formatRate(const Decimal &value, const NumberMarks &marks);

inline constexpr int kRatePlaces = 10;

// What the rate dialog starts with when it edits a rate.
struct RateEditStart {
    bool currencyToBase = true; // one unit of the currency = text units of the base
    QString text;
};
// The exact stored value, never rounded to what formatRate shows: stored the
// other way, its inverse when that is not cut to nothing, else the stored
// value in its own direction.
[[nodiscard]] RateEditStart rateEditStart(
    const RateInfo &rate, std::int64_t currencyId, const NumberMarks &marks);

// ---- where the panel and the dialogs read and write ---------------------------

// The open document's currencies and rates, with the writes
// of typed rates and custom currencies. Emits changed after every change.
class RatesBook : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Today, for a new rate's day and the latest day it may carry.
    [[nodiscard]] virtual const Clock &clock() const = 0;
    [[nodiscard]] virtual QList<CurrencyInfo> currencies() const = 0;
    [[nodiscard]] virtual std::optional<std::int64_t> baseCurrencyId() const = 0;
    [[nodiscard]] virtual QList<RateInfo> rates() const = 0;

    // One unit of `fromId` is worth `rate` units of `toId` on `day`; the
    // store keeps the pair's stored direction and records the rate as typed.
    virtual QCoro::Task<void> saveManualRate(
        std::int64_t baseId, QDate day, std::int64_t fromId, Decimal rate, std::int64_t toId)
        = 0;
    // Deletes `existing` and saves the new rate, in one transaction.
    virtual QCoro::Task<void> replaceManualRate(RateInfo existing, std::int64_t baseId, QDate day,
        std::int64_t fromId, Decimal rate, std::int64_t toId)
        = 0;
    virtual QCoro::Task<void> deleteRate(RateInfo rate) = 0;
    // Throws CustomCurrencyFailure or std::invalid_argument when refused.
    virtual QCoro::Task<void> createCustomCurrency(
        QString code, int decimalPlaces, QString name, QString symbol)
        = 0;

Q_SIGNALS:
    void changed();
};

// How the screens show and pick dates for the user's preferences.
struct DateTexts {
    AtelioDateFormat format;
    design::DatePickerSettings picker;
};

// The week's first day in a region; none without a region.
[[nodiscard]] std::optional<Qt::DayOfWeek> firstWeekdayForRegion(const std::optional<RegionLocale> &region);
// "dd/mm/yyyy", "mm/dd/yyyy" or "yyyy-mm-dd".
[[nodiscard]] QString dateEntryHint(DateOrder order);
[[nodiscard]] DateTexts dateTextsFor(
    const AtelioDateFormat &format, const std::optional<RegionLocale> &region);

} // namespace tl
