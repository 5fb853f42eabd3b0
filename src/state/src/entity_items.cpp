/*
 * Nets deposits against withdrawals per budget category, converting each account's amounts to the
 * base currency where a rate is known, and turns stored tag colors into ARGB for display. The two
 * public figure functions differ in their row types and share one template, which settles the
 * rates once and then hands budgetFigures a callback that sums whichever date window it is asked
 * about. homeBudgetRows works on finished figures and cuts them down to a short sorted list.
 * Nothing is kept between calls.
 */
#include "tl_state/entity_items.h"

#include "budget_feed_figures.h"

#include "tl_core/enums.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tl {

std::uint32_t shownTagColor(std::int64_t stored)
{
    if (stored == 0)
        return 0xFF888888u;
    // A value that fits in 24 bits holds red in its lowest byte, so the outer bytes change places
    // and full alpha is added: 0x336699 becomes 0xFF996633.
    if (stored >= 1 && stored <= 0xFFFFFF) {
        const auto v = std::uint32_t(stored);
        const std::uint32_t red = v & 0xFF, green = (v >> 8) & 0xFF, blue = (v >> 16) & 0xFF;
        return 0xFF000000u | (red << 16) | (green << 8) | blue;
    }
    // Negative and larger values carry ARGB in their low 32 bits, whichever sign they were stored
    // with: -65536 and 4294901760 both give 0xFFFF0000.
    return std::uint32_t(std::uint64_t(stored) & 0xFFFFFFFFu);
}

namespace {

// The figures over any rows that carry a transaction's id, account, date,
// stored type code, category and amount, and lines that carry their
// transaction's id, category, transfer account and amount. Each window
// looks at its own transactions first, so lines of the rest cost one
// lookup each.
template<class Transactions, class Lines, class TypeCodeOf>
std::vector<BudgetFigure> figuresOver(const QList<std::int64_t> &accountIds, const QList<CategoryItem> &categories,
    const QList<MonthlyAmount> &monthRecords, const QDateTime &now, const Lines &splits,
    const Transactions &transactions, TypeCodeOf typeCodeOf, const BudgetConversion &conversion,
    const LocalZone &zone)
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
    const int deposit = code(TransactionType::deposit);
    const int withdrawal = code(TransactionType::withdrawal);

    // Each account's rate into the base currency (none: the amounts are
    // the base's), and its currency when there is no rate and its amounts
    // count at face value.
    struct AccountRate {
        std::optional<Decimal> rate = {};
        std::optional<std::int64_t> unrated = {};
    };
    // An account has no entry when there is no base currency, when its own currency is not known
    // or when that is the base. Its amounts then count at face value and nothing is reported as
    // unrated.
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
            // A fallback rate is not applied. The currency is remembered instead, so each category
            // it touches can name it in unratedCurrencyIds.
            if (lookup.source == FxRateSource::fallback)
                rateOf.insert(accountId, {.unrated = from});
            else
                rateOf.insert(accountId, {.rate = lookup.rate});
        }
    }

    // Captures the locals above by reference, so it may be called only while this function runs,
    // as budgetFigures does below.
    const BudgetActualsFor actuals = [&](const DateRange &window) {
        // The window's spending and income of the scoped accounts; a
        // transfer moves money without spending it.
        struct Counted {
            std::optional<std::int64_t> categoryId;
            Decimal amount;
            std::int64_t accountId = 0;
            bool in = false;
            bool split = false;
        };
        QHash<std::int64_t, Counted> counted;
        for (const auto &t : transactions) {
            if (!window.contains(t.date) || !accounts.contains(t.accountId))
                continue;
            const int type = typeCodeOf(t);
            if (type != deposit && type != withdrawal)
                continue;
            // Keyed by id so that a line finds its transaction in one lookup; a repeated id
            // replaces the earlier row instead of counting twice.
            counted.insert(
                t.id, {.categoryId = t.categoryId, .amount = t.amount, .accountId = t.accountId, .in = type == deposit});
        }
        BudgetActuals net;
        const auto add = [&](const Counted &t, std::optional<std::int64_t> category, const Decimal &amount) {
            if (!category)
                return;
            const auto found = rateOf.constFind(t.accountId);
            const AccountRate *rate = found == rateOf.cend() ? nullptr : &*found;
            // The sign comes from the transaction's type, not from the stored amount. A withdrawal
            // of 100 at a rate of 1.5 adds -150; a deposit of 40 at face value then brings that
            // category to -110.
            const Decimal size = rate && rate->rate ? amount.abs() * *rate->rate : amount.abs();
            net.amounts[*category] = net.amounts.value(*category) + (t.in ? size : -size);
            if (rate && rate->unrated)
                net.unratedCurrencyIds[*category].insert(*rate->unrated);
        };
        if (counted.isEmpty())
            return net;
        // A transaction with lines counts its lines, its transfer lines none.
        for (const auto &line : splits) {
            const auto t = counted.find(line.transactionId);
            if (t == counted.end())
                continue;
            // Set for a transfer line as well, so a transaction with nothing but transfer lines
            // adds nothing, not even under its own category.
            t->split = true;
            if (!line.transferAccountId)
                add(*t, line.categoryId, line.amount);
        }
        for (const Counted &t : std::as_const(counted))
            if (!t.split)
                add(t, t.categoryId, t.amount);
        return net;
    };
    return budgetFigures(budgetCategories, actuals, records, now, zone);
}

} // namespace

std::vector<BudgetFigure> budgetFiguresFor(const QList<std::int64_t> &accountIds,
    const QList<CategoryItem> &categories, const QList<MonthlyAmount> &monthRecords, const QDateTime &now,
    const QList<BudgetSplitLine> &splits, const QList<BudgetTransaction> &transactions,
    const BudgetConversion &conversion, const LocalZone &zone)
{
    return figuresOver(accountIds, categories, monthRecords, now, splits, transactions,
        [](const BudgetTransaction &t) { return t.typeCode; }, conversion, zone);
}

std::vector<BudgetFigure> budgetFiguresOfFeed(
    const BudgetInputs &in, const QDateTime &now, const ReportFeedRows &feed, const LocalZone &zone)
{
    return figuresOver(in.accountIds, in.categories, in.records, now, feed.splits, feed.transactions,
        [](const reports::ReportTransaction &t) { return t.type; }, in.conversion, zone);
}

std::vector<BudgetFigure> homeBudgetRows(const std::vector<BudgetFigure> &figures, int limit)
{
    std::vector<BudgetFigure> rows;
    for (const BudgetFigure &f : figures) {
        const qsizetype colon = f.path.indexOf(QLatin1Char(':'));
        // Keeps paths without a parent and those that begin with a colon: "Food" stays and
        // "Food:Dining" goes. A zero budget drops the row in either case.
        if ((colon < 0 || colon == 0) && !f.budget.isZero())
            rows.push_back(f);
    }
    // Case is ignored first and breaks ties after, so the order does not depend on the input's
    // when paths differ only in case.
    std::stable_sort(rows.begin(), rows.end(), [](const BudgetFigure &a, const BudgetFigure &b) {
        const int folded = a.path.toLower().compare(b.path.toLower());
        return folded != 0 ? folded < 0 : a.path < b.path;
    });
    // Cut only after sorting, so the first rows by name survive; a negative limit counts as 0.
    if (rows.size() > std::size_t(std::max(0, limit)))
        rows.resize(std::size_t(std::max(0, limit)));
    return rows;
}

} // namespace tl
