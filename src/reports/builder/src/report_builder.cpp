/*
 * Builds each kind of report from a filtered view, and keeps the sums that make rebuilding cheap.
 * buildReport puts view, style, texts and one converter into a Build and hands it to the layout
 * for the kind. Account nets and totals by name can each be worked out in full or patched with the
 * rows gone and come, and a patch holds only if it uses the same splits and date limits as the
 * full sum. Totals passed in are used when they fit the kind and its months; otherwise
 * Build::totals works out its own.
 */
#include "report_build.h"

#include "tl_core/finance/account_value.h"
#include "tl_core/money/money.h"
#include "tl_reports/budget_report.h"
#include "tl_reports/subtotals.h"

#include <algorithm>
#include <vector>

namespace tl::reports {
namespace {

using namespace detail;

// ---- account balances -------------------------------------------------------

ReportData accountReport(Build &b)
{
    // Lists the balance of each account in the view, in its own currency, with a subtotal per
    // group when asked for. Only the last total cell may be converted to the base currency,
    // depending on which currencies are present.
    const FilteredReportView &v = b.view;
    std::vector<AccountInfo> infos;
    infos.reserve(std::size_t(v.accounts.size()));
    // Holds pointers into v.accounts, which is const and outlives this call.
    QHash<std::int64_t, const ReportScopeAccount *> byId;
    for (const ReportScopeAccount &a : v.accounts) {
        infos.push_back({a.id, a.name, a.currencyId, a.initialBalance});
        byId.insert(a.id, &a);
    }
    // Nets kept by the caller are used when given, otherwise they are summed here. They come from
    // scopeTransactions and not from the filtered rows, as a balance needs every row of the
    // account and not just those matching a payee or text filter.
    const AccountBalances balances = accountBalances(infos,
        b.style.accountNets
            ? *b.style.accountNets
            : accountNets(v.scopeTransactions, v.allSplitsByTransaction, accountNetsThrough(v)),
        b.style.holdingsValues,
        {.baseCurrencyId = v.baseCurrencyId,
            .noCurrencyId = v.defaultCurrencyId,
            .rates = v.fxRates,
            .sameCurrency = v.sameCurrencyIds});

    const auto cellsOf = [&](const AccountBalanceRow &row) {
        QString group;
        QString bank;
        // An id not in the hash gives a null pointer, which leaves both names empty. A group or
        // bank without a known name also gives an empty cell.
        if (const ReportScopeAccount *a = byId.value(row.accountId)) {
            if (a->groupId)
                group = v.groupNames.value(*a->groupId);
            if (a->bankId)
                bank = v.bankNames.value(*a->bankId);
        }
        return QStringList {row.name, group, bank, b.currencyStyle(row.currencyId).format(row.balance)};
    };

    ReportData data;
    data.title = b.texts.reportsTitleAccountBalances();
    data.grid.columns = {b.texts.reportsColumnAccount(), b.texts.reportsColumnGroup(),
        b.texts.reportsColumnBank(), b.texts.reportsColumnBalance()};
    data.grid.numeric = {false, false, false, true};
    const auto shown = [&](const AccountBalanceRow &row) { return !b.hideZero() || !row.balance.isZero(); };
    if (subtotalsOn(v.criteria, ReportKind::account)) {
        // Remembers each row's place in balances.rows, so that the groups can be ordered by where
        // their accounts stood.
        QHash<std::int64_t, qsizetype> position;
        for (qsizetype i = 0; i < balances.rows.size(); ++i)
            position.insert(balances.rows[i].accountId, i);
        const auto lines = withSubtotals<AccountBalanceRow>(
            balances.rows, accountGroupOrder<AccountBalanceRow>([&](const AccountBalanceRow &row) {
                return position.value(row.accountId);
            }),
            [](const AccountBalanceRow &x, const AccountBalanceRow &y) {
                return compareNames(x.name, y.name);
            },
            [&](const AccountBalanceRow &row) {
                // The name stays unset when the account has no group or the group's name isn't
                // known, so both cases get the same treatment from accountGroupKey.
                std::optional<QString> name;
                if (const ReportScopeAccount *a = byId.value(row.accountId); a && a->groupId)
                    if (const auto it = v.groupNames.constFind(*a->groupId); it != v.groupNames.cend())
                        name = *it;
                return accountGroupKey(name, row.accountId);
            },
            shown);
        SubtotalGridRows grid
            = subtotalGrid<AccountBalanceRow>(lines, cellsOf, [&](const QList<AccountBalanceRow> &rows) {
                  QList<GroupBalance> group;
                  for (const AccountBalanceRow &row : rows)
                      group.push_back({row.accountId, row.currencyId, row.balance});
                  // The group's balances may be in several currencies, so the sum is left to
                  // accountGroupSubtotal with the shared converter and a way to format by
                  // currency.
                  return QStringList {b.texts.reportsRowSubtotal(), QString(), QString(),
                      accountGroupSubtotal(group, b.converter,
                          [&](const Decimal &amount, std::optional<std::int64_t> currency) {
                              return b.currencyStyle(currency).format(amount);
                          })};
              });
        data.grid.rows = std::move(grid.rows);
        data.grid.boldRows = std::move(grid.boldRows);
    } else {
        for (const AccountBalanceRow &row : balances.rows)
            if (shown(row))
                data.grid.rows.push_back(cellsOf(row));
    }

    QString total;
    // One currency that isn't the base is treated like a mix: with accounts only in dollars and a
    // euro base, the total is given in euros with the converted suffix, as long as a base total
    // exists.
    const bool singleForeign = balances.baseTotal && balances.byCurrency.size() == 1
        && balances.byCurrency.front().first != v.baseCurrencyId;
    if (balances.mixedCurrency() || singleForeign) {
        // Without a base total the amounts can't be put into one figure, so a text stands in its
        // place.
        total = balances.baseTotal ? b.base(*balances.baseTotal) + b.texts.reportsConvertedSuffix()
                                   : b.texts.reportsMixedCurrencies();
    } else {
        const Decimal sum = balances.grandTotal().value_or(Decimal {});
        // A single known currency keeps its own format. When the accounts have no currency, or
        // there are none at all, the base format is used.
        const bool ownStyle = balances.byCurrency.size() == 1 && balances.byCurrency.front().first;
        total = ownStyle ? b.currencyStyle(balances.byCurrency.front().first).format(sum) : b.base(sum);
    }
    data.grid.totals = QStringList {b.texts.reportsRowTotal(), QString(), QString(), total};
    // The missing rates were met while working out the balances, so they are taken from there and
    // not from b.converter.
    data.fallbackCodes = b.codesOf(balances.currenciesWithoutRate);
    return data;
}

// ---- cash flow and the last 30 days ---------------------------------------

ReportGrid cashflowGrid(const Build &b, const QList<CashflowPoint> &points, const Decimal &netSum)
{
    // Shared by the screen grid and the export grid, which differ in their points' labels. The
    // running column has no total, since adding up running sums would count the same money many
    // times.
    ReportGrid grid;
    grid.columns
        = {b.texts.reportsColumnPeriod(), b.texts.reportsColumnNet(), b.texts.reportsColumnRunning()};
    grid.numeric = {false, true, true};
    for (const CashflowPoint &p : points)
        grid.rows.push_back({p.label, b.base(p.net), b.base(p.running)});
    grid.totals = QStringList {b.texts.reportsRowTotal(), b.base(netSum), QString()};
    return grid;
}

ReportData cashflowReport(Build &b)
{
    // Runs the same series twice: once with day labels in the reader's style for the screen, once
    // with default labels for the export. Rows, range and transfer sides are the same, so one net
    // sum serves both grids.
    const FilteredReportView &v = b.view;
    CashflowOptions shown {.transfers = b.transfers()};
    // A style without its own day format falls back to month and day, such as 03-15.
    shown.dayLabel
        = b.style.monthDay ? b.style.monthDay : [](QDate d) { return d.toString(QStringLiteral("MM-dd")); };
    const QList<CashflowPoint> display
        = cashflowSeries(v.transactions, v.splitLines, v.range, b.converter, shown);
    const QList<CashflowPoint> file
        = cashflowSeries(v.transactions, v.splitLines, v.range, b.converter, {.transfers = b.transfers()});
    Decimal netSum;
    QStringList labels;
    std::vector<double> values;
    for (const CashflowPoint &p : display) {
        netSum += p.net;
        // Longer labels lose their first five characters, so 2024-03 becomes 03. A label of
        // exactly five, such as 03-15, is left whole.
        labels.push_back(p.label.size() > 5 ? p.label.mid(5) : p.label);
        values.push_back(p.net.toDouble());
    }
    ReportData data;
    data.title = b.texts.reportsTitleCashFlow();
    data.grid = cashflowGrid(b, display, netSum);
    data.exportGrid = cashflowGrid(b, file, netSum);
    data.chart = barChart(b, labels, values, 200);
    data.fallbackCodes = b.fallbackCodes();
    return data;
}

ReportData last30DaysReport(Build &b)
{
    // One row per point of the cash flow series, with the number of transactions beside it. Screen
    // and export grids are filled together and differ in the date's format alone.
    const FilteredReportView &v = b.view;
    const QList<CashflowPoint> points
        = cashflowSeries(v.transactions, v.splitLines, v.range, b.converter, {.transfers = b.transfers()});
    // Uses the same rows, range and transfer sides as the series, so counts and amounts describe
    // the same transactions. A day missing from the map reads as 0 below.
    const QMap<QDate, int> counts = transactionCountsByDay(v.transactions, v.range, b.transfers());
    ReportData data;
    data.title = b.texts.reportsTitleLast30Days();
    ReportGrid grid;
    grid.columns = {b.texts.reportsColumnDate(), b.texts.reportsColumnCount(),
        b.texts.reportsColumnPeriodTotal(), b.texts.reportsColumnTotal()};
    grid.numeric = numericAfterFirst(4);
    ReportGrid file = grid;
    int countSum = 0;
    Decimal netSum;
    bool any = false;
    QStringList labels;
    std::vector<double> values;
    for (const CashflowPoint &p : points) {
        // A skipped day also stays out of the count sum, the net sum and the chart, so the totals
        // match the rows listed.
        if (b.hideZero() && p.net.isZero())
            continue;
        any = true;
        const int count = counts.value(p.start);
        countSum += count;
        netSum += p.net;
        const QStringList tail {QString::number(count), b.base(p.net), b.base(p.running)};
        grid.rows.push_back(QStringList {b.shortDate(p.start)} + tail);
        file.rows.push_back(QStringList {Build::isoDay(p.start)} + tail);
        labels.push_back(p.start.toString(QStringLiteral("MM-dd")));
        values.push_back(p.net.toDouble());
    }
    // Read from the last point even if that day was hidden: a day with zero net leaves the running
    // sum as it was. With no row shown it is zero.
    const Decimal running = any && !points.isEmpty() ? points.last().running : Decimal {};
    grid.totals
        = QStringList {b.texts.reportsRowTotal(), QString::number(countSum), b.base(netSum), b.base(running)};
    file.totals = grid.totals;
    data.grid = std::move(grid);
    data.exportGrid = std::move(file);
    data.chart = barChart(b, labels, values, 200);
    data.fallbackCodes = b.fallbackCodes();
    return data;
}

// ---- transactions -----------------------------------------------------------

ReportData transactionsReport(Build &b)
{
    // Lists the filtered transactions one by one. Amounts are in each account's own currency, so
    // there is no total row.
    const FilteredReportView &v = b.view;
    TransactionListInputs in {.accountNames = v.accountNames,
        .categoryNames = v.categoryNames,
        .keptSplits = v.splitLinesByTransaction,
        .payeeNames = v.payeeNames,
        .allSplits = v.allSplitsByTransaction,
        .withSplits = v.splitTransactionIds,
        .incomingText = b.style.transferFromText,
        .outgoingText = b.style.transferToText,
        .sides = b.transfers()};
    // The style may bring its own wording for transfers; otherwise the texts are used. The lambda
    // keeps a copy of them and so doesn't depend on b.
    if (!in.incomingText)
        in.incomingText
            = [texts = b.texts](const QString &name) { return texts.reportsTransferFromName(name); };
    if (!in.outgoingText)
        in.outgoingText
            = [texts = b.texts](const QString &name) { return texts.reportsTransferToName(name); };
    const QList<TxnRow> rows = transactionsList(v.transactions, in);
    // Decides on the Account column for header and rows alike. Both must test it, or the cells
    // would slide under the wrong headings.
    const bool withAccount = v.criteria->includeTransfers;
    ReportData data;
    data.title = b.texts.reportsTitleTransactions();
    ReportGrid grid;
    grid.columns = {b.texts.reportsColumnDate()};
    if (withAccount)
        grid.columns.push_back(b.texts.reportsColumnAccount());
    grid.columns += QStringList {b.texts.reportsColumnPayee(), b.texts.reportsColumnCategory(),
        b.texts.reportsColumnWithdrawal(), b.texts.reportsColumnDeposit()};
    grid.numeric = std::vector<bool>(std::size_t(grid.columns.size()), false);
    // Withdrawal and deposit are counted from the end, which is right with or without the Account
    // column: places 3 and 4 of five, or 4 and 5 of six.
    grid.numeric[std::size_t(grid.columns.size() - 1)] = true;
    grid.numeric[std::size_t(grid.columns.size() - 2)] = true;
    // Copied once columns and flags are complete and before the first row, so both grids start out
    // equal.
    ReportGrid file = grid;
    for (const TxnRow &row : rows) {
        const MoneyStyle money = b.accountStyle(row.accountId);
        QStringList tail;
        if (withAccount)
            tail.push_back(row.account);
        tail += QStringList {row.payee, row.category,
            row.withdrawal.isZero() ? QString() : money.format(row.withdrawal),
            row.deposit.isZero() ? QString() : money.format(row.deposit)};
        // The row's index is the grid's size before the row is added, so this has to come ahead of
        // the push below.
        if (row.date > v.today())
            data.futureRows.insert(int(grid.rows.size()));
        grid.rows.push_back(QStringList {b.shortDate(row.date)} + tail);
        file.rows.push_back(QStringList {Build::isoDay(row.date)} + tail);
    }
    data.grid = std::move(grid);
    data.exportGrid = std::move(file);
    return data;
}

} // namespace

namespace {

// Sums by account. Accounts are few and their ids small, so each has a slot
// of its own and a row costs no hash look-up; a larger id goes to the hash.
class AccountSums {
public:
    // Gives the sum for an account, made on first use. The reference may go stale at the next
    // call, since a larger id can move the vector's storage; finish with one sum before asking for
    // another.
    Decimal &operator[](std::int64_t id)
    {
        // Ids from 0 to 65535 get a slot. Negative and larger ones go to the hash, so one huge id
        // can't make the vector huge.
        if (id < 0 || id >= kDenseIds)
            return m_sparse[id];
        const auto at = std::size_t(id);
        if (at >= m_dense.size()) {
            // Both vectors grow together, since an index valid in one is used in the other
            // unchecked.
            m_dense.resize(at + 1);
            m_seen.resize(at + 1, false);
        }
        // Marks slots really asked for. Growing to id 9 also creates unused slots below it, and a
        // sum of zero can't tell those from an account whose rows cancel out.
        m_seen[at] = true;
        return m_dense[at];
    }
    QHash<std::int64_t, Decimal> take()
    {
        // Starts from the hash and adds the used slots; no id can be in both. The hash is moved
        // out, so call this once, when the adding is done.
        QHash<std::int64_t, Decimal> out = std::move(m_sparse);
        for (std::size_t id = 0; id < m_dense.size(); ++id)
            if (m_seen[id])
                out.insert(std::int64_t(id), m_dense[id]);
        return out;
    }

private:
    static constexpr std::int64_t kDenseIds = 1 << 16;
    std::vector<Decimal> m_dense;
    std::vector<bool> m_seen;
    QHash<std::int64_t, Decimal> m_sparse;
};

// Adds the size of `amount` to `sum`, or takes it away, without making the size first.
void addMagnitude(Decimal &sum, const Decimal &amount, bool into)
{
    // Both signs are folded into one test. Adding -5 subtracts a negative and raises the sum by 5;
    // taking away 5 subtracts it directly. Taking away -5 adds it, which lowers the sum by 5.
    if (amount.isNegative() == into)
        sum -= amount;
    else
        sum += amount;
}

// What one row adds to its accounts' nets (`into` false: takes away, for a row gone).
template<class Sums>
void addRow(Sums &nets, const ReportTransaction &t, const SplitsByTransaction &splits, bool into)
{
    // The sign of an amount doesn't matter for the row itself: its kind decides the direction.
    // Passing into as false turns every step round, so a row taken away undoes exactly what adding
    // it did.
    switch (t.kind()) {
    case TransactionType::transfer:
        addMagnitude(nets[t.accountId], t.amount, !into);
        // The receiving account may get a different figure, as between currencies: 100 leaves one
        // account and 92 reaches the other. Without a transferAmount both sides use the same
        // amount.
        if (t.transferAccountId)
            addMagnitude(nets[*t.transferAccountId], t.transferAmount ? *t.transferAmount : t.amount, into);
        // Both accounts are settled by now, so a transfer's split lines are never looked at.
        return;
    case TransactionType::deposit:
        addMagnitude(nets[t.accountId], t.amount, into);
        break;
    // Any kind other than transfer and deposit takes money out of its account.
    default:
        addMagnitude(nets[t.accountId], t.amount, !into);
        break;
    }
    // Saves the look-up for each row when there are no splits at all.
    if (splits.isEmpty())
        return;
    const auto lines = splits.constFind(t.id);
    if (lines == splits.cend())
        return;
    for (const ReportSplit &s : *lines) {
        // The row's whole amount was already booked to its own account, so a line matters here
        // only if it names another one.
        if (!s.transferAccountId)
            continue;
        // A line that brings money into the transaction takes it from the other account.
        const bool intoTransaction = (t.kind() == TransactionType::deposit) != s.amount.isNegative();
        // A withdrawal's line of 30 gives the other account 30, and a line of -30 takes 30 from
        // it. For a deposit it is the other way round: a line of 30 takes 30 from the other
        // account.
        addMagnitude(nets[*s.transferAccountId], s.amount, intoTransaction ? !into : into);
    }
}

} // namespace

// Gives the change of each account through its transactions up to and including the given day, or
// over all of them without one. Opening balances aren't part of it; accountReport passes those
// separately. An account that no counted row touches has no entry.
QHash<std::int64_t, Decimal> accountNets(const Rows<ReportTransaction> &transactions,
    const SplitsByTransaction &splits, std::optional<QDate> through)
{
    AccountSums nets;
    for (const ReportTransaction &t : transactions)
        if (!through || t.date <= *through)
            addRow(nets, t, splits, true);
    return nets.take();
}

// Brings earlier nets up to date without a pass over all rows. The day limit must be the one the
// nets were made with, and splits must still hold the lines the gone rows had, or what is taken
// away won't match what was added. An edited row is in both lists. An account left without rows
// keeps an entry of zero.
QHash<std::int64_t, Decimal> accountNetsPatched(QHash<std::int64_t, Decimal> nets,
    std::span<const ReportTransaction> gone, std::span<const ReportTransaction> came,
    const SplitsByTransaction &splits, std::optional<QDate> through)
{
    for (const ReportTransaction &t : gone)
        if (!through || t.date <= *through)
            addRow(nets, t, splits, false);
    for (const ReportTransaction &t : came)
        if (!through || t.date <= *through)
            addRow(nets, t, splits, true);
    return nets;
}

std::optional<QDate> accountNetsThrough(const FilteredReportView &view)
{
    // A report for a period gives the balances at its end: later rows wait.
    return view.criteria->useDateFilter ? std::optional<QDate>(view.range.end()) : std::nullopt;
}

// Keeps positive amounts only, as a pie can't draw zero or negative parts, and puts the largest
// first. The stable sort leaves equal amounts in their given order, so colours don't swap between
// builds.
QList<ChartSlice> pieSlices(const QList<std::pair<QString, Decimal>> &pairs, const std::vector<QRgb> &palette)
{
    QList<std::pair<QString, Decimal>> kept;
    for (const auto &pair : pairs)
        if (pair.second.signum() > 0)
            kept.push_back(pair);
    std::stable_sort(
        kept.begin(), kept.end(), [](const auto &x, const auto &y) { return x.second > y.second; });
    QList<ChartSlice> slices;
    // Colours go by rank and start again when they run out: with 10 colours, slice 11 gets the
    // first. An empty palette gives grey and also avoids a remainder by zero.
    for (qsizetype i = 0; i < kept.size(); ++i)
        slices.push_back({kept[i].first, kept[i].second.toDouble(),
            palette.empty() ? QRgb(0xff808080) : palette[std::size_t(i) % palette.size()]});
    return slices;
}

namespace {

// The totals by name a kind is laid out from.
std::optional<KeptTotals::Key> totalsKey(ReportKind kind)
{
    // Kinds that share a key and a monthly setting can share kept totals: category, subcategory
    // and both budget kinds read the same sums. Kinds that aren't laid out from totals by name
    // give nullopt.
    switch (kind) {
    case ReportKind::category:
    case ReportKind::subcategory:
    case ReportKind::budgetCategory:
    case ReportKind::budgetSubcategory:
    case ReportKind::categoryByMonth:
    case ReportKind::subcategoryByMonth:
        return KeptTotals::Key::category;
    case ReportKind::payee:
    case ReportKind::payeeByMonth:
        return KeptTotals::Key::payee;
    default:
        return std::nullopt;
    }
}

bool byMonth(ReportKind kind)
{
    return kind == ReportKind::categoryByMonth || kind == ReportKind::subcategoryByMonth
        || kind == ReportKind::payeeByMonth;
}

const NamesById &namesOf(KeptTotals::Key key, const FilteredReportView &view)
{
    return key == KeptTotals::Key::category ? view.categoryNames : view.payeeNames;
}

// Categories by month never see transfers.
const TransferSides *sidesOf(KeptTotals::Key key, bool monthly, const TransferSides *sides)
{
    return key == KeptTotals::Key::category && monthly ? nullptr : sides;
}

// Whether totals kept are those the kind is laid out from over the view.
bool fits(const KeptTotals &totals, ReportKind kind, const FilteredReportView &view)
{
    // The kind's key, whether it is split by month, and the months themselves must all agree.
    // Whether the totals were made from this very view isn't tested, so that is up to the caller.
    return totalsKey(kind) == totals.key() && byMonth(kind) == totals.months().has_value()
        && (!totals.months() || *totals.months() == monthStarts(view.range));
}

} // namespace

namespace detail {

KeptTotals totalsOf(
    ReportKind kind, const FilteredReportView &view, BaseConverter &converter, const TransferSides *sides)
{
    // Callers are expected to pass a kind that has a key, as keptTotals checks first; the fallback
    // merely gives value_or something to return.
    const KeptTotals::Key key = totalsKey(kind).value_or(KeptTotals::Key::category);
    const bool monthly = byMonth(kind);
    // Reads the filtered transactions, unlike the account nets. The converter comes in by
    // reference, so the caller's own one is used for the amounts.
    return KeptTotals::of(key, view.transactions, view.splitLinesGrouped(), namesOf(key, view), converter,
        sidesOf(key, monthly, sides), monthly ? std::optional(monthStarts(view.range)) : std::nullopt);
}

const KeptTotals &Build::totals(ReportKind kind)
{
    // Kept totals did their converting elsewhere, which is why fallbackCodes adds their currencies
    // to those of this build's converter.
    if (kept)
        return *kept;
    // The result lives in the Build, so the returned reference lasts as long as b, but a second
    // call replaces what it refers to.
    own = totalsOf(kind, view, converter, transfers());
    return *own;
}

} // namespace detail

// Makes totals that the caller can hold and pass to a later buildReport. Kinds that need none give
// nullopt.
std::optional<KeptTotals> keptTotals(ReportKind kind, const FilteredReportView &view)
{
    if (!totalsKey(kind))
        return std::nullopt;
    BaseConverter converter = view.converter();
    const std::optional<TransferSides> sides = view.transferSides();
    return detail::totalsOf(kind, view, converter, sides ? &*sides : nullptr);
}

std::optional<KeptTotals> patchedTotals(
    const KeptTotals &kept, const FilteredReportView &before, const FilteredReportView &after)
{
    // New months would need sums for columns the kept totals never had, so a moved range calls for
    // a full count.
    if (kept.months() && *kept.months() != monthStarts(after.range))
        return std::nullopt;
    // Compares the filtered rows of both views, since kept was summed from those; it must belong
    // to before.
    const std::optional<TransactionChanges> changes
        = transactionChanges(before.transactions, after.transactions);
    if (!changes)
        return std::nullopt;
    const std::optional<TransferSides> sides = after.transferSides();
    // Gone and new rows are both handled with the splits, names, rates and sides of after, so the
    // two views should differ in their transactions alone.
    return kept.patched(changes->gone, changes->came, after.splitLinesGrouped(), namesOf(kept.key(), after),
        after.converter(), sidesOf(kept.key(), kept.months().has_value(), sides ? &*sides : nullptr));
}

// Picks the layout for the kind and returns the finished report. Budgets and performance are used
// just by their own kinds, and totals may be null.
ReportData buildReport(const std::optional<std::vector<CategoryBudget>> &budgets, ReportKind kind,
    const std::optional<PerformanceReport> &performance, const ReportStyle &style, const ReportsTexts &texts,
    const FilteredReportView &view, const KeptTotals *totals)
{
    // Holds references to style, texts and view, so it mustn't outlive this call. The one
    // converter is shared by the whole build, which lets fallbackCodes report on it at the end.
    detail::Build b {style, texts, view, view.converter(), view.transferSides()};
    // Totals that don't fit are passed over without an error, which costs time and doesn't change
    // the result.
    if (totals && fits(*totals, kind, view))
        b.kept = totals;
    switch (kind) {
    case ReportKind::account:
        return accountReport(b);
    case ReportKind::cashflow:
        return cashflowReport(b);
    case ReportKind::last30Days:
        return last30DaysReport(b);
    case ReportKind::transactions:
        return transactionsReport(b);
    case ReportKind::category:
    case ReportKind::subcategory:
        return detail::categoryReport(b, kind);
    case ReportKind::categoryByMonth:
    case ReportKind::subcategoryByMonth:
    case ReportKind::payeeByMonth:
        return detail::byMonthReport(b, kind);
    case ReportKind::payee:
        return detail::payeeReport(b);
    case ReportKind::budgetCategory:
    case ReportKind::budgetSubcategory:
        // Missing budgets act as an empty list, so the report is still laid out.
        return detail::budgetReportData(b, kind, budgets.value_or(std::vector<CategoryBudget> {}));
    case ReportKind::performanceByInvestments:
        return detail::performanceReportData(b, performance.value_or(PerformanceReport {}));
    }
    // Reached only by a value outside the cases above, which gives an empty report.
    return {};
}

} // namespace tl::reports
