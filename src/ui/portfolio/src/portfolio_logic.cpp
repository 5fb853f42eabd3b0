/*
 * Turns holdings, trades and exchange rates into what the portfolio shows, prints and exports:
 * text grids, allocation slices, totals, tile texts and links. The functions hold no state of
 * their own and take their data and words as arguments. A set of writers decides how dates, money
 * and numbers look, so one grid builder can yield a readable or a plain grid from the same rows.
 * Amounts in different currencies go through convertPositions first, and its result, keyed by
 * investment id, is what holdingsGrid and holdingsTotals add up.
 */
#include "tl_ui_portfolio/portfolio_logic.h"

#include "tl_app_services/enumeration_labels.h"
#include "tl_core/enums.h"
#include "tl_core/finance/investment_calc.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_market/api_keys.h"
#include "tl_market/quote_service.h"
#include "tl_market/quotes.h"
#include "tl_state/prefs/formats.h"

#include <QSet>

#include <algorithm>

namespace tl::ui {

namespace {

// Share counts are written through here and not through a money writer, so a fraction of a share
// is not cut to a currency's decimal places.
QString exactText(const Decimal &value)
{
    return value.toString();
}

// The 'f' format of QString::number writes a dot whatever the locale, so callers pass the result
// on to a number writer or withDecimalMark. For example, 7.5 with 2 places gives 7.50.
QString percentText(double percent, int places)
{
    return QString::number(percent, 'f', places);
}

} // namespace

// Writers for people to read: money and numbers carry the given marks. The symbol is left empty,
// so a money cell holds the figure alone.
GridWriters GridWriters::readable(std::function<QString(QDate)> date, const NumberMarks &marks)
{
    // The marks are captured by value because the writers may outlive the caller's reference.
    return {.date = std::move(date),
        .money =
            [marks](const Decimal &amount, int places) {
                return formatAmount(amount, {.symbol = QString(), .decimalPlaces = places, .marks = marks});
            },
        .number = [marks](const QString &text) { return withDecimalMark(text, marks); }};
}

// Writers that ignore the reader's settings: ISO dates, a fixed number of decimals for money, and
// number text passed through unchanged.
GridWriters GridWriters::plain()
{
    return {.date = [](QDate day) { return AtelioDateFormat::iso(day); },
        .money = [](const Decimal &amount, int places) { return amount.toFixed(places); },
        .number = [](const QString &text) { return text; }};
}

// A price may show more decimals than its currency, but the extra ones stop at 4. With a currency
// of 2 places, a scale of 1 gives 2, a scale of 3 gives 3 and a scale of 6 gives 4. A currency
// with more than 4 places keeps its own count.
int pricePlaces(const Decimal &value, int currencyPlaces)
{
    return std::max(currencyPlaces, std::min(value.scale(), 4));
}

// Values each holding in the base currency and keys the result by investment id. If two rows
// shared an id, the later one would replace the earlier.
QHash<std::int64_t, ConvertedHolding> convertPositions(const QList<HoldingRow> &holdings,
    const AccountCurrencyMap &accountCurrencies, std::optional<std::int64_t> baseCurrencyId,
    const QList<FxRate> &latestRates, const SameCurrencyMap &same)
{
    // The rates are brought to canonical form once, before the loop, and every holding is
    // converted with that same list.
    const QList<FxRate> rates = canonicalRates(latestRates, same);
    QHash<std::int64_t, ConvertedHolding> out;
    out.reserve(holdings.size());
    for (const HoldingRow &h : holdings)
        out.insert(h.investmentId, convertHolding(h, accountCurrencies, baseCurrencyId, rates, same));
    return out;
}

// Each row is written in its holding's own currency, while the totals row is in the base currency
// and comes from the converted amounts. A row's cells, the headings, the numeric flags and the
// totals must keep the same nine positions.
reports::ReportGrid holdingsGrid(const QList<HoldingRow> &holdings, const QString &baseCode, int basePlaces,
    const QHash<std::int64_t, ConvertedHolding> &converted,
    const std::function<QString(std::optional<std::int64_t>)> &codeOf,
    const std::function<int(std::optional<std::int64_t>)> &placesOf, const GridWriters &writers,
    const PortfolioTexts &texts)
{
    reports::ReportGrid grid;
    grid.columns = {texts.gridSymbol(), texts.gridName(), texts.gridLastPrice(), texts.gridChange(),
        texts.gridQuantity(), texts.gridTotal(), texts.gridGain(), texts.gridGainPercent(),
        texts.gridCurrency()};
    grid.numeric = {false, false, true, true, true, true, true, true, false};
    // Held rows go first and watched ones after them, each group in its incoming order. The
    // pointers refer into the caller's list, which is not changed here.
    QList<const HoldingRow *> ordered;
    for (const HoldingRow &h : holdings)
        if (h.hasTransactions)
            ordered.push_back(&h);
    // Taken between the two loops, this marks the end of the held rows, so the totals below can
    // stop before the watched ones.
    const qsizetype held = ordered.size();
    for (const HoldingRow &h : holdings)
        if (!h.hasTransactions)
            ordered.push_back(&h);
    for (const HoldingRow *h : ordered) {
        const int places = placesOf(h->currencyId);
        grid.rows.push_back({h->symbol, h->name,
            h->price ? writers.money(*h->price, pricePlaces(*h->price, places)) : QString(),
            h->change ? writers.money(*h->change, pricePlaces(*h->change, places)) : QString(),
            writers.number(exactText(h->shares)), writers.money(h->totalValue(), places),
            writers.money(h->gain(), places), writers.number(percentText(h->gainPercent(), 2)),
            codeOf(h->currencyId)});
    }
    // With nothing held, the grid is returned without a totals row.
    if (held > 0) {
        Decimal value;
        Decimal gain;
        Decimal today;
        for (qsizetype i = 0; i < held; ++i) {
            // A held row that has no converted entry still appears in the grid but adds nothing to
            // the totals.
            const auto it = converted.constFind(ordered[i]->investmentId);
            if (it == converted.cend())
                continue;
            value += it->value;
            gain += it->gain;
            today += it->dayChange;
        }
        // The cost is derived from the two sums: a value of 120 with a gain of 20 gives a cost of
        // 100 and so 20.00 percent. A zero cost gives 0 percent instead of a division by zero.
        const Decimal cost = value - gain;
        const double percent = cost.isZero() ? 0.0 : gain.toDouble() / cost.toDouble() * 100.0;
        grid.totals = QStringList {texts.gridTotal(), QString(), QString(), writers.money(today, basePlaces),
            QString(), writers.money(value, basePlaces), writers.money(gain, basePlaces),
            writers.number(percentText(percent, 2)), baseCode};
    }
    return grid;
}

// Writes one row per trade in the order given, so sorting and filtering are up to the caller. An
// investment or account id that is not in its map is shown as a question mark.
reports::ReportGrid investmentTransactionsGrid(const QList<TradeLine> &trades,
    const QHash<std::int64_t, QString> &accountNames, const std::function<int(const TradeInfo &)> &placesOf,
    const QHash<std::int64_t, QString> &symbols, const GridWriters &writers, const PortfolioTexts &texts)
{
    reports::ReportGrid grid;
    grid.columns = {texts.gridDate(), texts.gridAction(), texts.gridSymbol(), texts.gridAccount(),
        texts.gridDividend(), texts.gridPrice(), texts.gridQuantity(), texts.gridCommission(),
        texts.gridTotal(), texts.gridComment()};
    grid.numeric = {false, false, false, false, true, true, true, true, true, false};
    const QString unknown = QStringLiteral("?");
    for (const TradeLine &line : trades) {
        const TradeInfo &t = line.trade;
        const int places = placesOf(t);
        const InvestmentTransactionType type = fromCode<InvestmentTransactionType>(t.typeCode);
        // Price and quantity are left blank only when both are zero. Ten shares at a price of zero
        // still show both cells.
        const bool noShares = t.count.isZero() && t.price.isZero();
        // The total is the trade's effect on cash, worked out from all its parts. Its sign is
        // dropped when the cell is written, so the column shows only the size.
        const Decimal effect = investmentCashEffect({.type = type,
            .count = t.count,
            .price = t.price,
            .commission = t.commission,
            .dividend = t.dividend});
        grid.rows.push_back({writers.date(t.date), investmentTransactionTypeLabelIn(texts.table(), type),
            symbols.value(t.investmentId, unknown), accountNames.value(t.accountId, unknown),
            t.dividend.isZero() ? QString() : writers.money(t.dividend, places),
            noShares ? QString() : writers.money(t.price, pricePlaces(t.price, places)),
            noShares ? QString() : writers.number(exactText(t.count)), writers.money(t.commission, places),
            writers.money(effect.abs(), places), line.comment});
    }
    return grid;
}

// Orders by date, newest first, and puts the higher id first within one day. The list is taken by
// value, so the caller's own order stays as it was.
QList<TradeLine> tradesNewestFirst(QList<TradeLine> trades)
{
    std::stable_sort(trades.begin(), trades.end(), [](const TradeLine &a, const TradeLine &b) {
        if (a.trade.date != b.trade.date)
            return a.trade.date > b.trade.date;
        return a.trade.id > b.trade.id;
    });
    return trades;
}

QString investmentTypeWord(const PortfolioTexts &texts, InvestmentType type)
{
    switch (type) {
    case InvestmentType::other:
        return texts.portfolioTypeOther();
    case InvestmentType::stock:
        return texts.portfolioTypeStock();
    case InvestmentType::mutualFund:
        return texts.portfolioTypeMutualFund();
    case InvestmentType::bond:
        return texts.portfolioTypeBond();
    case InvestmentType::indexFund:
        return texts.portfolioTypeIndexFund();
    case InvestmentType::commodity:
        return texts.portfolioTypeCommodity();
    case InvestmentType::currency:
        return texts.portfolioTypeCurrency();
    case InvestmentType::realEstate:
        return texts.portfolioTypeRealEstate();
    case InvestmentType::trust:
        return texts.portfolioTypeTrust();
    case InvestmentType::options:
        return texts.portfolioTypeOptions();
    case InvestmentType::futures:
        return texts.portfolioTypeFutures();
    case InvestmentType::internationalStock:
        return texts.portfolioTypeInternationalStock();
    case InvestmentType::internationalBond:
        return texts.portfolioTypeInternationalBond();
    }
    // Reached when the value matches none of the cases, as an enum converted from a number can; it
    // is then worded as other.
    return texts.portfolioTypeOther();
}

// Groups the rows by the key that the mode picks and sizes the slices with valueOf, so the caller
// decides in which currency they are measured.
QList<AllocationSlice> allocationSlices(AllocationMode mode, const QList<HoldingRow> &rows,
    const QHash<std::int64_t, QString> &accountNames, const PortfolioTexts &texts,
    const std::function<Decimal(const HoldingRow &)> &valueOf)
{
    // The first argument, an amount supplied by allocationByKey, is ignored on purpose: valueOf
    // alone sets a row's weight.
    const auto value = [&valueOf](const Decimal &, const HoldingRow &row) { return valueOf(row); };
    QList<AllocationSlice> out;
    // Generic because the slice type differs with the key type; only the label and the value are
    // carried over.
    const auto take = [&out](const auto &slices) {
        for (const auto &s : slices)
            out.push_back({s.label, s.value});
    };
    switch (mode) {
    case AllocationMode::byInvestment:
        // The key is the symbol and not the id, so two investments with the same symbol have the
        // same key.
        take(allocationByKey<QString>(
            rows, [](const HoldingRow &r) { return std::optional<QString>(r.symbol); },
            [](const std::optional<QString> &key) { return key.value_or(QString()); }, value));
        break;
    case AllocationMode::byAccount:
        take(allocationByKey<std::int64_t>(
            rows,
            [&accountNames](const HoldingRow &r) -> std::optional<std::int64_t> {
                // An account that has no known name is treated like no account at all, so it falls
                // under the unassigned label and not under a blank one.
                if (r.accountId && accountNames.contains(*r.accountId))
                    return r.accountId;
                return std::nullopt;
            },
            [&](const std::optional<std::int64_t> &key) {
                return key ? accountNames.value(*key) : texts.portfolioUnassigned();
            },
            value));
        break;
    case AllocationMode::byType:
        take(allocationByKey<InvestmentType>(
            rows, [](const HoldingRow &r) { return std::optional<InvestmentType>(r.type); },
            [&texts](const std::optional<InvestmentType> &key) {
                return investmentTypeWord(texts, key.value_or(InvestmentType::other));
            },
            value));
        break;
    }
    return out;
}

// Adds up the converted figures of the held rows and gathers which currencies lacked a rate, so
// that the view can say so. A row without a converted entry adds no amount but can still set
// anyConverted.
HoldingsTotals holdingsTotals(const QList<HoldingRow> &heldRows,
    const QHash<std::int64_t, ConvertedHolding> &converted, std::optional<std::int64_t> baseCurrencyId,
    const SameCurrencyMap &same, const QHash<std::int64_t, QString> &codeById)
{
    HoldingsTotals out;
    QSet<std::int64_t> oneToOne;
    QList<std::int64_t> oneToOneOrder;
    QList<std::int64_t> atCostOrder;
    // Both sides of the later comparison go through sameCurrencyId, so two ids that map to the
    // same currency do not count as a conversion.
    const std::optional<std::int64_t> base
        = baseCurrencyId ? std::optional(sameCurrencyId(same, *baseCurrencyId)) : std::nullopt;
    for (const HoldingRow &row : heldRows) {
        const auto it = converted.constFind(row.investmentId);
        if (it != converted.cend()) {
            out.value += it->value;
            out.gain += it->gain;
            out.today += it->dayChange;
            if (it->missingRateCurrencyId && !atCostOrder.contains(*it->missingRateCurrencyId))
                atCostOrder.push_back(*it->missingRateCurrencyId);
            // Sorted because a container of ids may not iterate in a fixed order; the codes then
            // come out the same from one run to the next.
            QList<std::int64_t> ids(
                it->missingRateAccountCurrencyIds.cbegin(), it->missingRateAccountCurrencyIds.cend());
            std::sort(ids.begin(), ids.end());
            for (std::int64_t id : ids)
                if (!oneToOne.contains(id)) {
                    oneToOne.insert(id);
                    oneToOneOrder.push_back(id);
                }
        }
        // Without a base currency, any row that has a currency sets the flag. A row without one
        // leaves it alone.
        if (row.currencyId && (!base || sameCurrencyId(same, *row.currencyId) != *base))
            out.anyConverted = true;
    }
    // The percentage is measured against the value before today's change: a value of 110 with 10
    // gained today gives 100 before and so 10 percent. If that earlier value is zero, the
    // percentage is 0.
    const Decimal before = out.value - out.today;
    out.todayPercent = before.isZero() ? 0.0 : out.today.toDouble() / before.toDouble() * 100.0;
    // Ids become codes in the order they were met. An id without a code is dropped, and a code
    // shared by two ids is listed once.
    const auto codes = [&codeById](const QList<std::int64_t> &ids) {
        QStringList list;
        for (std::int64_t id : ids) {
            const auto code = codeById.constFind(id);
            if (code != codeById.cend() && !list.contains(*code))
                list.push_back(*code);
        }
        return list;
    };
    out.convertedOneToOne = codes(oneToOneOrder);
    out.countedAtCost = codes(atCostOrder);
    return out;
}

// A watched row says so in place of its share count and cost. The quote source is added in either
// case, unless its name is empty.
QStringList holdingSubtitleParts(
    const AppLocalizations &table, const HoldingRow &row, const MoneyStyle &style)
{
    const PortfolioTexts texts(table);
    QStringList parts;
    if (!row.hasTransactions) {
        parts.push_back(texts.portfolioWatching());
    } else {
        parts.push_back(table.portfolioSharesCount(withDecimalMark(exactText(row.shares), style.marks)));
        parts.push_back(table.portfolioCostBasis(style.format(row.cost)));
    }
    if (!row.quoteSourceName.isEmpty())
        parts.push_back(row.quoteSourceName);
    return parts;
}

// A row without a price date does not count as stale. Any other day than today does, a later one
// included.
bool isStale(const HoldingRow &row, QDate today)
{
    return row.priceDate && *row.priceDate != today;
}

// Picks a tile's main figure: the total gain for a held row, the day's change for a watched one.
// The flag beside the text is true for zero as well as for a gain, and it is set even when there
// is no price to show.
TileFigure holdingFigure(const AppLocalizations &table, const HoldingRow &row, const MoneyStyle &style)
{
    // Only the plus is added here, and zero gets one too; a negative amount relies on the style to
    // write its sign.
    const auto signedMoney = [&style](const Decimal &value) {
        return (value.isNegative() ? QString() : QStringLiteral("+")) + style.format(value);
    };
    const auto percent
        = [&style](double value) { return withDecimalMark(percentText(value, 1), style.marks); };
    if (!row.hasTransactions) {
        // A missing change is counted as zero, so the tile reads it as not negative.
        const Decimal change = row.change.value_or(Decimal());
        if (!row.price)
            return {PortfolioTexts(table).portfolioNoPrice(), !change.isNegative()};
        return {table.portfolioChangeToday(signedMoney(change), percent(row.dayChangePercent())),
            !change.isNegative()};
    }
    const Decimal gain = row.gain();
    if (!row.price)
        return {PortfolioTexts(table).portfolioNoPrice(), !gain.isNegative()};
    return {signedMoney(gain) + QStringLiteral(" (") + percent(row.gainPercent()) + QStringLiteral("%)"),
        !gain.isNegative()};
}

// The label is settled before the fallback site is looked up. An unknown site id therefore gets
// the general web label together with the default site's address, and the address is empty if that
// site is not found either.
TileLink holdingLink(const AppLocalizations &table, const HoldingRow &row, const QString &linkSiteId)
{
    const market::LinkSite *site = market::linkSiteById(linkSiteId);
    const QString label
        = site ? table.portfolioOpenOn(site->displayName) : PortfolioTexts(table).portfolioOpenOnWeb();
    if (!site)
        site = market::linkSiteById(QString::fromLatin1(market::kDefaultLinkSite));
    return {.address
        = site ? market::linkSiteUrl(*site, row.symbol, row.exchange.value_or(QString())) : QString(),
        .label = label};
}

// Builds the lines shown after an update. The first one tells apart having nothing to try from
// having tried and updated none.
QuoteLines quoteLines(const AppLocalizations &table, const market::QuoteUpdateResult &result)
{
    QuoteLines out;
    out.result = result.attempted == 0 ? PortfolioTexts(table).portfolioNoAutoQuotes()
                                       : table.portfolioQuotesUpdated(result.updated, result.attempted);
    // Why the others were not updated, each reason once.
    if (result.needKey > 0)
        out.result += QLatin1Char(' ') + PortfolioTexts(table).portfolioQuotesNeedKey(result.needKey);
    if (!result.unreached.isEmpty())
        out.result += QLatin1Char(' ')
            + PortfolioTexts(table).portfolioQuotesUnreached(
                result.unreached.size(), result.unreached.join(QStringLiteral(", ")));
    // The line about a missing source can name only one, so it is written when exactly one source
    // is unknown and its count is at least 2.
    if (result.unknownSources.size() == 1 && result.unknownSources.front().second >= 2)
        out.noSource = table.portfolioQuotesNoSource(
            result.unknownSources.front().second, result.unknownSources.front().first);
    return out;
}

} // namespace tl::ui
