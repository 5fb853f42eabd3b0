/*
 * Turns transactions and their split lines into report figures: totals and month tables by
 * category or payee, a flat ledger list, and counts per day. Money reaches the totals as
 * allocations, which one pass files under groups found by name; the group order is worked out when
 * the result is read. The kept totals can then be patched with rows that went or came, or refuse,
 * and a refusal means the whole pass has to be run again. Roll-ups work on finished results and
 * merge rows by top-level name. The ledger list does not use allocations but picks a layout per
 * transaction and writes its rows directly.
 */
#include "tl_reports/aggregations.h"

#include "allocation.h"

#include "tl_core/finance/budget_engine.h"

#include <algorithm>
#include <numeric>

namespace tl::reports {

QString unassignedName()
{
    return QStringLiteral("(Unassigned)");
}

QString noPayeeName()
{
    return QStringLiteral("(No payee)");
}

QString rolledName(const QString &name)
{
    static const QString unassigned = unassignedName();
    return name == unassigned ? name : topLevelName(name);
}

namespace {

// Rows by name in the order first met, with each id's row remembered so a
// name is looked up once per id, not once per piece of money.
class NameSlots {
public:
    explicit NameSlots(const NamesById &names, QString missing)
        : m_names(names)
        , m_missing(std::move(missing))
    {
    }

    // The slot of the id's name, or of the stand-in name; a new slot is
    // made (and `fresh` set) on first use.
    int slotOf(std::optional<std::int64_t> id, bool &fresh)
    {
        // Reset on each call, so a caller may read `fresh` as "this call made a slot" and append
        // its own matching entry.
        fresh = false;
        if (!id)
            return named(m_missing, m_missingSlot, fresh);
        if (const auto found = m_byId.constFind(*id); found != m_byId.cend())
            return *found;
        const auto name = m_names.constFind(*id);
        int slot = -1;
        // An id missing from the map shares the slot of money with no id at all. For a known name
        // `slot` goes in as -1, which forces the lookup by name, so two ids with the same name end
        // in one slot.
        slot = name == m_names.cend() ? named(m_missing, m_missingSlot, fresh) : named(*name, slot, fresh);
        m_byId.insert(*id, slot);
        return slot;
    }
    int slotOfName(const QString &name, bool &fresh)
    {
        int unused = -1;
        return named(name, unused, fresh);
    }
    [[nodiscard]] const QStringList &names() const { return m_order; }

private:
    // Answers from `cached` when that is already set, then from the names met so far, and
    // otherwise makes a slot. Slot numbers run from 0 without gaps and are positions in `m_order`;
    // callers keep parallel lists by relying on that.
    int named(const QString &name, int &cached, bool &fresh)
    {
        if (cached >= 0)
            return cached;
        if (const auto found = m_byName.constFind(name); found != m_byName.cend())
            return cached = *found;
        fresh = true;
        cached = int(m_order.size());
        m_byName.insert(name, cached);
        m_order.push_back(name);
        return cached;
    }

    const NamesById &m_names;
    QString m_missing;
    int m_missingSlot = -1;
    QHash<std::int64_t, int> m_byId;
    QHash<QString, int> m_byName;
    QStringList m_order;
};

// Sorted by a key computed once per row, largest first.
template<class Row, class Key> void sortByMagnitude(QList<Row> &rows, Key key)
{
    // Each key is paired with the row's old position, so the sort moves small pairs and the rows
    // themselves are moved once at the end.
    std::vector<std::pair<Decimal, qsizetype>> keys;
    keys.reserve(std::size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i)
        keys.emplace_back(key(rows.at(i)).abs(), i);
    // Stable, so rows of equal size stay in the order they came in.
    std::stable_sort(
        keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<Row> sorted;
    sorted.reserve(rows.size());
    for (const auto &k : keys)
        sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
}

// The slot of a piece of money among payees: transfer sides have none.
int payeeSlot(NameSlots &slots, const detail::Allocation &a, bool &fresh)
{
    // Transfer sides go under "(Unassigned)" even in a payee report, apart from the "(No payee)"
    // group that takes ordinary money without a payee.
    static const QString unassigned = unassignedName();
    return a.transferSide ? slots.slotOfName(unassigned, fresh) : slots.slotOf(a.payeeId, fresh);
}

Decimal averageOf(const Decimal &total, int months, int places)
{
    // No months to average over gives zero instead of a division by zero.
    if (months <= 0)
        return {};
    return total.dividedBy(Decimal(months), kBudgetPlaces).rounded(places);
}

int categorySlot(NameSlots &slots, const detail::Allocation &a, bool &fresh)
{
    return slots.slotOf(a.categoryId, fresh);
}

} // namespace

QList<CategoryTotal> categoryTotals(const Rows<ReportTransaction> &transactions,
    const Rows<ReportSplit> &splits, const NamesById &categoryNames, BaseConverter &converter,
    const TransferSides *sides)
{
    return KeptTotals::of(
        KeptTotals::Key::category, transactions, groupSplits(splits), categoryNames, converter, sides)
        .totals();
}

KeptTotals KeptTotals::of(Key key, const Rows<ReportTransaction> &transactions,
    const SplitsByTransaction &splits, const NamesById &names, BaseConverter &converter,
    const TransferSides *sides, std::optional<QList<QDate>> months)
{
    KeptTotals out;
    out.m_key = key;
    out.m_months = std::move(months);
    // Months are numbered as year * 12 + month - 1, so distances work across years: March 2024 is
    // 24290 and January 2025 is 24300, which is index 10.
    if (out.m_months && !out.m_months->isEmpty())
        out.m_firstMonth = out.m_months->first().year() * 12 + out.m_months->first().month() - 1;
    NameSlots slots(names, key == Key::category ? unassignedName() : noPayeeName());
    const auto slotOf = key == Key::category ? categorySlot : payeeSlot;
    std::optional<std::int64_t> last;
    for (const ReportTransaction &t : transactions) {
        // Patching compares transaction ids to tell which row met a group first, and that holds
        // only if the input came in strictly rising id order. A repeated or falling id leaves the
        // totals usable but rules out patching.
        if (last && t.id <= *last)
            out.m_patchable = false;
        last = t.id;
        // Numbers the allocations within one transaction, so two groups first met in the same
        // transaction still have distinct places.
        int piece = 0;
        detail::allocateOne(t, splits, converter, sides, [&](const detail::Allocation &a) {
            bool fresh = false;
            const int slot = slotOf(slots, a, fresh);
            // A fresh slot is the next free number, so the group has to be appended here, before
            // the index below is used, or slots and groups would fall out of step.
            if (fresh) {
                out.m_groups.push_back({.first = {t.id, piece}});
                if (out.m_months)
                    out.m_groups.back().byMonth.resize(std::size_t(out.m_months->size()));
            }
            out.add(out.m_groups[std::size_t(slot)], a, true);
            ++piece;
        });
    }
    for (std::size_t i = 0; i < out.m_groups.size(); ++i) {
        out.m_groups[i].name = slots.names().at(qsizetype(i));
        out.m_byName.insert(out.m_groups[i].name, qsizetype(i));
    }
    // A pass that converted some currency without a rate is not patchable either; `patched`
    // applies the same test to the rows it is handed.
    out.m_unrated = converter.convertedWithoutRate();
    out.m_patchable = out.m_patchable && out.m_unrated.isEmpty();
    return out;
}

// Works on a copy: subtracts the rows that went, adds those that came, then settles where each
// group is now first met. A changed row belongs in both lists. Rows that went are allocated afresh
// to be subtracted, so splits, names, rates and sides must still give them the pieces they were
// added with. An empty result means the caller has to run `of` again.
std::optional<KeptTotals> KeptTotals::patched(std::span<const ReportTransaction> gone,
    std::span<const ReportTransaction> came, const SplitsByTransaction &splits, const NamesById &names,
    const BaseConverter &converter, const TransferSides *sides) const
{
    if (!m_patchable)
        return std::nullopt;
    KeptTotals out = *this;
    // Names are read as the whole pass reads them.
    NameSlots naming(names, m_key == Key::category ? unassignedName() : noPayeeName());
    const auto slotOf = m_key == Key::category ? categorySlot : payeeSlot;
    // Slots in `naming` are numbered in the order met here and do not match positions in
    // `m_groups`, so groups are reached by name through `m_byName`.
    const auto nameOf = [&](const detail::Allocation &a) {
        bool fresh = false;
        return naming.names().at(slotOf(naming, a, fresh));
    };
    // Each row's own converter, so that a currency passed without a rate is
    // seen in the row that passed it.
    bool unrated = false;
    const auto pieces = [&](const ReportTransaction &t, const auto &sink) {
        BaseConverter own = converter;
        detail::allocateOne(t, splits, own, sides, sink);
        unrated = unrated || !own.convertedWithoutRate().isEmpty();
    };
    // The groups that lost the row they were first met in, with that row's id.
    QHash<qsizetype, std::int64_t> lost;
    for (const ReportTransaction &t : gone) {
        bool known = true;
        pieces(t, [&](const detail::Allocation &a) {
            const auto at = out.m_byName.constFind(nameOf(a));
            // A piece whose group is unknown or already empty cannot have been counted here. The
            // copy may be half changed by then, but it is dropped when the function returns empty.
            if (at == out.m_byName.cend() || out.m_groups[std::size_t(*at)].pieces == 0) {
                known = false;
                return;
            }
            Group &g = out.m_groups[std::size_t(*at)];
            out.add(g, a, false);
            // `g.first` goes stale at this point and is put right by the last loop, once the rows
            // that came are known.
            if (g.first.first == t.id)
                lost.insert(*at, t.id);
        });
        if (!known)
            return std::nullopt; // not a row these totals hold
    }
    // Where the rows that came first meet each group, and which groups held
    // no piece before they came.
    QHash<qsizetype, Place> met;
    QSet<qsizetype> empty;
    for (const ReportTransaction &t : came) {
        int piece = 0;
        pieces(t, [&](const detail::Allocation &a) {
            const QString name = nameOf(a);
            auto at = out.m_byName.constFind(name);
            if (at == out.m_byName.cend()) {
                // The new group has no valid place yet; it holds no pieces, so it is noted as
                // empty below and gets its place at the end.
                at = out.m_byName.insert(name, qsizetype(out.m_groups.size()));
                out.m_groups.push_back({.name = name});
                if (out.m_months)
                    out.m_groups.back().byMonth.resize(std::size_t(out.m_months->size()));
            }
            Group &g = out.m_groups[std::size_t(*at)];
            // Has to be asked before the add below, which raises `pieces` above zero.
            if (g.pieces == 0 && !met.contains(*at))
                empty.insert(*at);
            out.add(g, a, true);
            const Place here {t.id, piece++};
            // The smallest place is kept, so the rows that came need not be in id order.
            if (const auto m = met.find(*at); m == met.end())
                met.insert(*at, here);
            else if (here < *m)
                *m = here;
        });
    }
    if (unrated)
        return std::nullopt;
    // A group that lost its first row is first met in a row that came, if
    // that row lies no later than the lost one: every row kept lies after.
    for (auto it = lost.cbegin(); it != lost.cend(); ++it) {
        // A group left without pieces is skipped when results are read, and one refilled from
        // nothing holds only rows that came, so its first place is known for certain.
        if (out.m_groups[std::size_t(it.key())].pieces == 0 || empty.contains(it.key()))
            continue;
        const auto m = met.constFind(it.key());
        // The places of kept rows are not stored. Say a group was first met in row 5, which went:
        // if row 5 comes back changed, it is still the first. If only row 7 comes, a kept row 6
        // might precede it, so the patch is refused.
        if (m == met.cend() || m->first > *it)
            return std::nullopt;
    }
    for (auto it = met.cbegin(); it != met.cend(); ++it) {
        Group &g = out.m_groups[std::size_t(it.key())];
        // The place is replaced when the old one is void, because the group was empty or lost its
        // first row, or when a row that came lies earlier.
        if (empty.contains(it.key()) || lost.contains(it.key()) || *it < g.first)
            g.first = *it;
    }
    return out;
}

// Adds a piece to a group or takes it out again; the two branches must mirror each other exactly,
// or a patched total would drift from a full pass. `pieces` counts each allocation and decides
// whether the group shows, while `count` rises only for those marked as counted.
void KeptTotals::add(Group &g, const detail::Allocation &a, bool in) const
{
    const Decimal &amount = a.amount;
    Decimal &side = a.inflow ? g.income : g.expense;
    if (in) {
        side += amount;
        g.count += a.counted ? 1 : 0;
        ++g.pieces;
    } else {
        side -= amount;
        g.count -= a.counted ? 1 : 0;
        --g.pieces;
    }
    if (!m_months)
        return;
    const int at = a.date.year() * 12 + a.date.month() - 1 - m_firstMonth;
    // Money dated outside the months still stands in income and expense but in no month column.
    if (at < 0 || at >= m_months->size())
        return;
    Decimal &sum = g.byMonth[std::size_t(at)];
    // The month sum is net: money in being added and money out being removed both raise it, the
    // other two cases lower it.
    if (a.inflow == in)
        sum += amount;
    else
        sum -= amount;
}

template<class Size> std::vector<std::size_t> KeptTotals::order(Size size) const
{
    std::vector<std::pair<Decimal, std::size_t>> keys;
    keys.reserve(m_groups.size());
    // Groups emptied by a patch stay in the list, so that positions held in `m_byName` remain
    // valid, and are passed over here.
    for (std::size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].pieces > 0)
            keys.emplace_back(size(m_groups[i]).abs(), i);
    std::sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        // Ties go by the place first met, not by list position, since a patch appends new groups
        // at the end whatever their place.
        return m_groups[a.second].first < m_groups[b.second].first;
    });
    std::vector<std::size_t> out;
    out.reserve(keys.size());
    for (const auto &k : keys)
        out.push_back(k.second);
    return out;
}

QList<CategoryTotal> KeptTotals::totals() const
{
    QList<CategoryTotal> out;
    // Ranked by the size of the net: income 500 with expense 480 counts as 20 and comes after a
    // plain expense of 30.
    for (const std::size_t i : order([](const Group &g) { return g.income - g.expense; })) {
        const Group &g = m_groups[i];
        out.push_back({.name = g.name, .income = g.income, .expense = g.expense, .count = g.count});
    }
    return out;
}

CategoryByMonth KeptTotals::byMonth(std::optional<int> averageMonths, int averagePlaces) const
{
    CategoryByMonth out;
    out.months = m_months.value_or(QList<QDate> {});
    out.averageMonths = averageMonths.value_or(int(out.months.size()));
    // Totals come from the month columns, not from income less expense, so a row always equals the
    // sum of its cells. A group with money only outside the months still gets a row, of zeros.
    const auto total = [](const Group &g) {
        Decimal sum;
        for (const Decimal &m : g.byMonth)
            sum += m;
        return sum;
    };
    out.monthTotals = QList<Decimal>(out.months.size());
    for (const std::size_t i : order(total)) {
        const Group &g = m_groups[i];
        CategoryMonthRow row {.name = g.name, .total = total(g)};
        row.amounts = QList<Decimal>(g.byMonth.cbegin(), g.byMonth.cend());
        row.average = averageOf(row.total, out.averageMonths, averagePlaces);
        for (qsizetype m = 0; m < row.amounts.size(); ++m)
            out.monthTotals[m] += row.amounts.at(m);
        // Sums the rounded averages, so the foot agrees with the column above it rather than with
        // an average of the grand total.
        out.averageTotal += row.average;
        out.rows.push_back(std::move(row));
    }
    return out;
}

QList<CategoryTotal> rolledUp(const QList<CategoryTotal> &totals)
{
    QList<CategoryTotal> out;
    QHash<QString, qsizetype> at;
    for (const CategoryTotal &t : totals) {
        const QString name = rolledName(t.name);
        auto found = at.constFind(name);
        if (found == at.cend()) {
            found = at.insert(name, out.size());
            out.push_back({.name = name});
        }
        // Taken after the append above, which may move the list's storage and would leave an
        // earlier reference dangling.
        CategoryTotal &sum = out[*found];
        sum.income += t.income;
        sum.expense += t.expense;
        sum.count += t.count;
    }
    // Merging changes the sizes, so the incoming order no longer holds: children of 30 and 40 make
    // 70 and overtake a row of 50.
    sortByMagnitude(out, [](const CategoryTotal &t) { return t.net(); });
    return out;
}

// Nets by category id, in the order the ids are first met, with money in counted as positive.
// Pieces without a category are left out, and ids that share a name stay apart.
std::vector<std::pair<std::int64_t, Decimal>> categoryNetById(
    const Rows<ReportTransaction> &transactions, const Rows<ReportSplit> &splits, BaseConverter &converter)
{
    std::vector<std::pair<std::int64_t, Decimal>> out;
    QHash<std::int64_t, std::size_t> at;
    detail::allocate(transactions, groupSplits(splits), converter, nullptr, [&](const detail::Allocation &a) {
        if (!a.categoryId)
            return;
        auto found = at.constFind(*a.categoryId);
        if (found == at.cend()) {
            found = at.insert(*a.categoryId, out.size());
            out.emplace_back(*a.categoryId, Decimal {});
        }
        if (a.inflow)
            out[*found].second += a.amount;
        else
            out[*found].second -= a.amount;
    });
    return out;
}

// Reuses the category result type and drops its count; ties and order are those of
// `KeptTotals::totals`.
QList<PayeeTotal> payeeTotals(const Rows<ReportTransaction> &transactions, const Rows<ReportSplit> &splits,
    const NamesById &payeeNames, BaseConverter &converter, const TransferSides *sides)
{
    QList<PayeeTotal> out;
    for (CategoryTotal &t : KeptTotals::of(
             KeptTotals::Key::payee, transactions, groupSplits(splits), payeeNames, converter, sides)
                                .totals())
        out.push_back(
            {.name = std::move(t.name), .income = std::move(t.income), .expense = std::move(t.expense)});
    return out;
}

// The range sets the month columns but does not filter the rows: a transaction outside it can
// still bring in a row of zeros.
CategoryByMonth categoryByMonth(const Rows<ReportTransaction> &transactions, const Rows<ReportSplit> &splits,
    const NamesById &categoryNames, const DateRange &range, std::optional<int> averageMonths,
    int averagePlaces, BaseConverter &converter)
{
    return KeptTotals::of(KeptTotals::Key::category, transactions, groupSplits(splits), categoryNames,
        converter, nullptr, monthStarts(range))
        .byMonth(averageMonths, averagePlaces);
}

CategoryByMonth payeeByMonth(const Rows<ReportTransaction> &transactions, const Rows<ReportSplit> &splits,
    const NamesById &payeeNames, const DateRange &range, std::optional<int> averageMonths, int averagePlaces,
    BaseConverter &converter, const TransferSides *sides)
{
    return KeptTotals::of(KeptTotals::Key::payee, transactions, groupSplits(splits), payeeNames, converter,
        sides, monthStarts(range))
        .byMonth(averageMonths, averagePlaces);
}

CategoryByMonth rolledUpByMonth(const CategoryByMonth &report, int averagePlaces)
{
    CategoryByMonth out;
    out.months = report.months;
    // Copied as they are, since merging rows moves money between rows and never between months.
    out.monthTotals = report.monthTotals;
    out.averageMonths = report.averageMonths;
    const qsizetype monthCount = report.months.size();
    QHash<QString, qsizetype> at;
    for (const CategoryMonthRow &row : report.rows) {
        const QString name = rolledName(row.name);
        auto found = at.constFind(name);
        if (found == at.cend()) {
            found = at.insert(name, out.rows.size());
            out.rows.push_back({.name = name, .amounts = QList<Decimal>(monthCount)});
        }
        CategoryMonthRow &sum = out.rows[*found];
        // A row with fewer amounts than months counts as zero in the months it lacks.
        for (qsizetype m = 0; m < monthCount && m < row.amounts.size(); ++m)
            sum.amounts[m] += row.amounts.at(m);
    }
    // Averages are taken again from the merged totals, not added up. Three children of 10 over 3
    // months, at 0 places, show 3 each, but their parent of 30 shows 10 and not 9.
    for (CategoryMonthRow &row : out.rows) {
        row.total = std::accumulate(row.amounts.cbegin(), row.amounts.cend(), Decimal {});
        row.average = averageOf(row.total, out.averageMonths, averagePlaces);
        out.averageTotal += row.average;
    }
    sortByMagnitude(out.rows, [](const CategoryMonthRow &r) { return r.total; });
    return out;
}

namespace {

// Writes the rows of one transaction into the list.
class ListWriter {
public:
    ListWriter(const TransactionListInputs &in, QList<TxnRow> &out)
        : m_in(in)
        , m_out(out)
    {
    }

    // Without transfer sides no account is in scope; `transfer` and `lineByLine` are called only
    // when they are set.
    [[nodiscard]] bool inScope(std::optional<std::int64_t> account) const
    {
        return m_in.sides && m_in.sides->accepts(account);
    }

    // One account's view of moved money: the other account's name, worded by the direction's text
    // function if there is one, stands in the payee column, and the amount fills just one of the
    // two columns.
    void side(const ReportTransaction &t, std::int64_t account, std::int64_t other, const QString &category,
        const Decimal &amount, bool outgoing)
    {
        const QString otherName = m_in.accountNames.value(other);
        const auto &text = outgoing ? m_in.outgoingText : m_in.incomingText;
        m_out.push_back({.transactionId = t.id,
            .date = t.date,
            .account = m_in.accountNames.value(account),
            .payee = (text ? text(otherName) : otherName).trimmed(),
            .category = category,
            .withdrawal = outgoing ? amount : Decimal {},
            .deposit = outgoing ? Decimal {} : amount,
            .accountId = account});
    }

    // The split amount keeps its sign, unlike in `whole`: a line of -5 in a withdrawal shows as a
    // withdrawal of -5.
    void line(const ReportTransaction &t, const ReportSplit &s)
    {
        const bool deposit = t.kind() == TransactionType::deposit;
        m_out.push_back({.transactionId = t.id,
            .date = t.date,
            .account = m_in.accountNames.value(t.accountId),
            .payee = t.payeeId ? m_in.payeeNames.value(*t.payeeId) : QString(),
            .category = s.categoryId ? m_in.categoryNames.value(*s.categoryId) : QString(),
            .withdrawal = deposit ? Decimal {} : s.amount,
            .deposit = deposit ? s.amount : Decimal {},
            .accountId = t.accountId});
    }

    // Gives one row per account in scope, so two, one or none, with the outgoing row first. The
    // incoming row prefers the transfer's own target amount, as the two accounts may see different
    // figures.
    void transfer(const ReportTransaction &t)
    {
        const QString category = t.categoryId ? m_in.categoryNames.value(*t.categoryId) : QString();
        if (inScope(t.accountId))
            side(t, t.accountId, t.transferAccountId.value_or(0), category, t.amount.abs(), true);
        if (t.transferAccountId && inScope(t.transferAccountId))
            side(t, *t.transferAccountId, t.accountId, category,
                t.transferAmount ? t.transferAmount->abs() : t.amount.abs(), false);
    }

    // Walks all lines of a transaction that has at least one transfer line. `kept` is only a
    // filter on the plain lines; when a filter is set and `kept` is null, no plain line passes.
    void lineByLine(
        const ReportTransaction &t, const QList<ReportSplit> &lines, const QList<ReportSplit> *kept)
    {
        for (const ReportSplit &s : lines) {
            if (!s.transferAccountId) {
                if (!inScope(t.accountId))
                    continue;
                if (m_in.keptSplits
                    && (!kept || std::none_of(kept->cbegin(), kept->cend(), [&](const ReportSplit &k) {
                           return k.id == s.id;
                       })))
                    continue;
                line(t, s);
                continue;
            }
            // While split lines are being filtered, transfer lines are left out altogether.
            if (m_in.keptSplits)
                continue;
            // The sign turns the direction round. A line of 40 in a deposit comes in from the
            // other account and -40 goes out to it; in a withdrawal 40 goes out and -40 comes in.
            const bool intoTransaction = (t.kind() == TransactionType::deposit) != s.amount.isNegative();
            const std::int64_t source = intoTransaction ? *s.transferAccountId : t.accountId;
            const std::int64_t destination = intoTransaction ? t.accountId : *s.transferAccountId;
            const QString category = s.categoryId ? m_in.categoryNames.value(*s.categoryId) : QString();
            if (inScope(source))
                side(t, source, destination, category, s.amount.abs(), true);
            if (inScope(destination))
                side(t, destination, source, category, s.amount.abs(), false);
        }
    }

    void whole(const ReportTransaction &t)
    {
        const TransactionType type = t.kind();
        const QString ownName = m_in.accountNames.value(t.accountId);
        // A transfer whose own account has no name in the map, while its target has one, is told
        // from the target's side: as a deposit there, in the target amount if one is stored.
        const bool onTarget = type == TransactionType::transfer && !m_in.accountNames.isEmpty()
            && ownName.isEmpty() && t.transferAccountId
            && !m_in.accountNames.value(*t.transferAccountId).isEmpty();
        // "Split" takes precedence over the transaction's own category.
        TxnRow row {.transactionId = t.id,
            .date = t.date,
            .account = onTarget ? m_in.accountNames.value(*t.transferAccountId) : ownName,
            .payee = t.payeeId ? m_in.payeeNames.value(*t.payeeId) : QString(),
            .category = m_in.withSplits.contains(t.id) ? QStringLiteral("Split")
                : t.categoryId                         ? m_in.categoryNames.value(*t.categoryId)
                                                       : QString(),
            .accountId = onTarget ? *t.transferAccountId : t.accountId};
        if (onTarget)
            row.deposit = t.transferAmount ? t.transferAmount->abs() : t.amount.abs();
        else if (type == TransactionType::deposit)
            row.deposit = t.amount.abs();
        else
            row.withdrawal = t.amount.abs();
        m_out.push_back(std::move(row));
    }

private:
    const TransactionListInputs &m_in;
    QList<TxnRow> &m_out;
};

} // namespace

// Picks the layout in a fixed order: transfers by side, then transactions with a transfer line,
// then kept split lines, then one whole row. The first two need `sides`; without them a transfer
// always becomes one whole row.
QList<TxnRow> transactionsList(const Rows<ReportTransaction> &transactions, const TransactionListInputs &in)
{
    QList<TxnRow> out;
    ListWriter writer(in, out);
    for (const ReportTransaction &t : transactions) {
        const bool transfer = t.kind() == TransactionType::transfer;
        if (transfer && in.sides) {
            writer.transfer(t);
            continue;
        }
        const auto all = in.allSplits.constFind(t.id);
        const QList<ReportSplit> *kept = nullptr;
        if (in.keptSplits)
            if (const auto found = in.keptSplits->constFind(t.id); found != in.keptSplits->cend())
                kept = &*found;
        if (in.sides && all != in.allSplits.cend()
            && std::any_of(all->cbegin(), all->cend(),
                [](const ReportSplit &s) { return s.transferAccountId.has_value(); })) {
            writer.lineByLine(t, *all, kept);
            continue;
        }
        // A transaction with no kept lines, whether its entry is absent or empty, falls through to
        // the whole row.
        if (kept && !kept->isEmpty() && !transfer) {
            for (const ReportSplit &s : *kept)
                writer.line(t, s);
            continue;
        }
        writer.whole(t);
    }
    // A ledger reads by date, then in the order of entry; the rows of one
    // transaction keep theirs.
    std::stable_sort(out.begin(), out.end(), [](const TxnRow &a, const TxnRow &b) {
        return std::pair(a.date, a.transactionId) < std::pair(b.date, b.transactionId);
    });
    return out;
}

// Days without a transaction have no entry. A transfer counts once even if both its accounts are
// accepted, and not at all when `sides` is null.
QMap<QDate, int> transactionCountsByDay(
    const Rows<ReportTransaction> &transactions, const DateRange &range, const TransferSides *sides)
{
    QMap<QDate, int> out;
    for (const ReportTransaction &t : transactions) {
        if (t.kind() == TransactionType::transfer
            && (!sides || (!sides->accepts(t.accountId) && !sides->accepts(t.transferAccountId))))
            continue;
        if (range.contains(t.date))
            ++out[t.date];
    }
    return out;
}

} // namespace tl::reports
