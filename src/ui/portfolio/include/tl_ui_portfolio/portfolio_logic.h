#pragma once

// What the portfolio screens compute from the investments area's values:
// the export grids, the base-currency valuation, the allocation slices, the
// holding tile's texts and the quote update's result lines. Pure.

#include "tl_core/finance/currency_identity.h"
#include "tl_core/finance/exchange.h"
#include "tl_core/finance/holding_valuation.h"
#include "tl_core/finance/holdings.h"
#include "tl_core/money/money_style.h"
#include "tl_report_grid/report_grid.h"
#include "tl_state/portfolio_lists.h"

#include <QColor>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl {
class AppLocalizations;
class PortfolioTexts;
namespace market {
struct QuoteUpdateResult;
}
} // namespace tl

namespace tl::ui {

// The three text writers of a grid.
struct GridWriters {
    std::function<QString(QDate)> date;
    std::function<QString(const Decimal &, int places)> money;
    // Takes a number already written with "." as its decimal mark.
    std::function<QString(const QString &)> number;

    // Dates as given, amounts and numbers in the user's marks.
    [[nodiscard]] static GridWriters readable(std::function<QString(QDate)> date, const NumberMarks &marks);
    // ISO days, "." as decimal mark and no group marks.
    [[nodiscard]] static GridWriters plain();
};

// A price written with the currency's places, or with its own up to 4 when it has more.
[[nodiscard]] int pricePlaces(const Decimal &value, int currencyPlaces);

// Investment id → the holding in the base currency, for every holding given.
[[nodiscard]] QHash<std::int64_t, ConvertedHolding> convertPositions(const QList<HoldingRow> &holdings,
    const AccountCurrencyMap &accountCurrencies, std::optional<std::int64_t> baseCurrencyId,
    const QList<FxRate> &latestRates, const SameCurrencyMap &same);

// Holdings with trades, then the watchlist; a totals row in the base
// currency when any holding has trades.
[[nodiscard]] reports::ReportGrid holdingsGrid(const QList<HoldingRow> &holdings, const QString &baseCode,
    int basePlaces, const QHash<std::int64_t, ConvertedHolding> &converted,
    const std::function<QString(std::optional<std::int64_t>)> &codeOf,
    const std::function<int(std::optional<std::int64_t>)> &placesOf, const GridWriters &writers,
    const PortfolioTexts &texts);

// A trade as the transactions list and its grid show it.
struct TradeLine {
    TradeInfo trade;
    QString comment = {};
};

// One row per trade in the order given.
[[nodiscard]] reports::ReportGrid investmentTransactionsGrid(const QList<TradeLine> &trades,
    const QHash<std::int64_t, QString> &accountNames, const std::function<int(const TradeInfo &)> &placesOf,
    const QHash<std::int64_t, QString> &symbols, const GridWriters &writers, const PortfolioTexts &texts);

// Latest day first; on one day the highest id first.
[[nodiscard]] QList<TradeLine> tradesNewestFirst(QList<TradeLine> trades);

// The English word of a kind of security.
[[nodiscard]] QString investmentTypeWord(const PortfolioTexts &texts, InvestmentType type);

struct AllocationSlice {
    QString label;
    Decimal value;
    friend bool operator==(const AllocationSlice &, const AllocationSlice &) = default;
};
// The chart's slices over the held rows, largest first.
[[nodiscard]] QList<AllocationSlice> allocationSlices(AllocationMode mode, const QList<HoldingRow> &rows,
    const QHash<std::int64_t, QString> &accountNames, const PortfolioTexts &texts,
    const std::function<Decimal(const HoldingRow &)> &valueOf);

// The summary's figures in the base currency.
struct HoldingsTotals {
    Decimal value = {};
    Decimal gain = {};
    Decimal today = {};
    double todayPercent = 0;
    QStringList convertedOneToOne = {};
    QStringList countedAtCost = {};
    bool anyConverted = false; // a held row is in a currency other than the base
    friend bool operator==(const HoldingsTotals &, const HoldingsTotals &) = default;
};
[[nodiscard]] HoldingsTotals holdingsTotals(const QList<HoldingRow> &heldRows,
    const QHash<std::int64_t, ConvertedHolding> &converted, std::optional<std::int64_t> baseCurrencyId,
    const SameCurrencyMap &same, const QHash<std::int64_t, QString> &codeById);

// ---- the holding tile --------------------------------------------------------

// "12.5 sh", "Cost $1,000.00", then the quote source's name; "Watching" for a watched row.
[[nodiscard]] QStringList holdingSubtitleParts(
    const AppLocalizations &table, const HoldingRow &row, const MoneyStyle &style);
// The price is dated and not today.
[[nodiscard]] bool isStale(const HoldingRow &row, QDate today);
// "+$12.00 (4.0%)", "+$1.00 (0.5%) today" or "no price"; whether it reads as a gain.
struct TileFigure {
    QString text;
    bool positive = true;
    friend bool operator==(const TileFigure &, const TileFigure &) = default;
};
[[nodiscard]] TileFigure holdingFigure(const AppLocalizations &table, const HoldingRow &row, const MoneyStyle &style);
// The site a tile opens and the words of its button: an id that names no
// site opens the default site under "Open on the web".
struct TileLink {
    QString address;
    QString label;
};
[[nodiscard]] TileLink holdingLink(const AppLocalizations &table, const HoldingRow &row, const QString &linkSiteId);

// ---- the quote update ---------------------------------------------------------

struct QuoteLines {
    QString result;
    QString noSource; // empty: none
};
[[nodiscard]] QuoteLines quoteLines(const AppLocalizations &table, const market::QuoteUpdateResult &result);

} // namespace tl::ui
