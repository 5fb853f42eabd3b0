#include "tl_state/entity_items.h"

#include "tl_core/enums.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tl {

std::uint32_t shownTagColor(std::int64_t stored)
{
    if (stored == 0)
        return 0xFF888888u;
    if (stored >= 1 && stored <= 0xFFFFFF) {
        const auto v = std::uint32_t(stored);
        const std::uint32_t red = v & 0xFF, green = (v >> 8) & 0xFF, blue = (v >> 16) & 0xFF;
        return 0xFF000000u | (red << 16) | (green << 8) | blue;
    }
    return std::uint32_t(std::uint64_t(stored) & 0xFFFFFFFFu);
}

std::vector<BudgetFigure> budgetFiguresFor(const QList<std::int64_t> &accountIds,
    const QList<CategoryItem> &categories, const QList<MonthlyAmount> &monthRecords, const QDateTime &now,
    const QList<BudgetSplitLine> &splits, const QList<BudgetTransaction> &transactions,
    const BudgetConversion &conversion, const LocalZone &zone)
{
    std::vector<BudgetCategory> budgetCategories;
    budgetCategories.reserve(categories.size());
    for (const auto &c : categories)
        budgetCategories.push_back({.id = c.id, .path = c.name, .limit = c.budgetLimit, .period = c.period});
    std::vector<BudgetMonthRecord> records;
    records.reserve(monthRecords.size());
    for (const auto &r : monthRecords)
        records.push_back({.categoryId = r.categoryId, .month = r.month, .limit = r.limit});

    const QSet<std::int64_t> accounts(accountIds.begin(), accountIds.end());
    QHash<std::int64_t, QList<const BudgetSplitLine *>> linesOf;
    for (const auto &line : splits)
        linesOf[line.transactionId].push_back(&line);
    const int deposit = code(TransactionType::deposit);
    const int withdrawal = code(TransactionType::withdrawal);

    // Each account's rate into the base currency (none: the amounts are
    // the base's), and its currency when there is no rate and its amounts
    // count at face value.
    struct AccountRate {
        std::optional<Decimal> rate = {};
        std::optional<std::int64_t> unrated = {};
    };
    QHash<std::int64_t, AccountRate> rateOf;
    if (conversion.baseCurrencyId) {
        const std::int64_t base = sameCurrencyId(conversion.sameCurrencyIds, *conversion.baseCurrencyId);
        for (std::int64_t accountId : accountIds) {
            const auto currency = conversion.accountCurrencies.constFind(accountId);
            if (currency == conversion.accountCurrencies.cend())
                continue;
            const std::int64_t from = sameCurrencyId(conversion.sameCurrencyIds, *currency);
            if (from == base)
                continue;
            const FxLookup lookup = findRateDetailed(conversion.rates, from, base);
            if (lookup.source == FxRateSource::fallback)
                rateOf.insert(accountId, {.unrated = from});
            else
                rateOf.insert(accountId, {.rate = lookup.rate});
        }
    }

    const BudgetActualsFor actuals = [&](const DateRange &window) {
        BudgetActuals net;
        for (const auto &t : transactions) {
            if (!accounts.contains(t.accountId) || !window.contains(t.date))
                continue;
            if (t.typeCode != deposit && t.typeCode != withdrawal)
                continue; // a transfer moves money without spending it
            const bool in = t.typeCode == deposit;
            const auto found = rateOf.constFind(t.accountId);
            const AccountRate *rate = found == rateOf.cend() ? nullptr : &*found;
            const auto add = [&](std::optional<std::int64_t> category, const Decimal &amount) {
                if (!category)
                    return;
                const Decimal size = rate && rate->rate ? amount.abs() * *rate->rate : amount.abs();
                net.amounts[*category] = net.amounts.value(*category) + (in ? size : -size);
                if (rate && rate->unrated)
                    net.unratedCurrencyIds[*category].insert(*rate->unrated);
            };
            const auto lines = linesOf.constFind(t.id);
            if (lines == linesOf.cend() || lines->isEmpty()) {
                add(t.categoryId, t.amount);
                continue;
            }
            for (const BudgetSplitLine *line : *lines)
                if (!line->transferAccountId)
                    add(line->categoryId, line->amount);
        }
        return net;
    };
    return budgetFigures(budgetCategories, actuals, records, now, zone);
}

std::vector<BudgetFigure> homeBudgetRows(const std::vector<BudgetFigure> &figures, int limit)
{
    std::vector<BudgetFigure> rows;
    for (const BudgetFigure &f : figures) {
        const qsizetype colon = f.path.indexOf(QLatin1Char(':'));
        if ((colon < 0 || colon == 0) && !f.budget.isZero())
            rows.push_back(f);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const BudgetFigure &a, const BudgetFigure &b) {
        const int folded = a.path.toLower().compare(b.path.toLower());
        return folded != 0 ? folded < 0 : a.path < b.path;
    });
    if (rows.size() > std::size_t(std::max(0, limit)))
        rows.resize(std::size_t(std::max(0, limit)));
    return rows;
}

} // namespace tl
