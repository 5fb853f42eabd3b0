#include "tl_state/ledger_reader.h"

#include "account_lists_common.h"
#include "tl_state/early_home_reads_internal.h"
#include "tl_state/investment_data.h"
#include "tl_state/transaction_scan_parts.h"

#include "tl_core/enums.h"
#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"
#include "tl_data_services/catalog_source.h"
#include "tl_data_services/transaction_batch.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_sql/small_cache_scope.h"
#include "tl_sql/statement.h"
#include "tl_sql/watched_query.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/store_failure.h"

#include <QThreadPool>
#include <QVarLengthArray>

#include <future>

#include <algorithm>
#include <limits>
#include <vector>

#include <string_view>

namespace tl {
namespace ledger_rows {

LedgerAccount ledgerAccountOf(const db::Account &row)
{
    return {.id = row.id,
        .uid = row.uid,
        .name = row.name,
        .portfolioId = row.portfolioId,
        .groupId = row.groupId,
        .currencyId = row.currencyId,
        .bankId = row.bankId,
        .typeCode = row.accountType ? std::optional<int>(int(*row.accountType)) : std::nullopt,
        .isClosed = row.isClosed,
        .initialBalance = row.initialBalance,
        .balanceLimit = row.balanceLimit,
        .apr = row.apr,
        .number = row.number,
        .comment = row.comment,
        .loginUrl = row.loginUrl,
        .sortOrder = row.sortOrder};
}

QList<LedgerGroup> groupsOf(db::AppDatabase &d)
{
    QList<LedgerGroup> out;
    for (const db::AccountGroup &g : db::AccountGroupStore(d).accountGroups())
        out.push_back({.id = g.id, .uid = g.uid, .name = g.name, .sortOrder = g.sortOrder});
    return out;
}

QList<LedgerBank> banksOf(db::AppDatabase &d)
{
    QList<LedgerBank> out;
    for (const db::Bank &b : db::BankStore(d).banks())
        out.push_back({.id = b.id, .uid = b.uid, .name = b.name, .website = b.website});
    return out;
}

QList<LedgerCurrency> currenciesOf(db::AppDatabase &d)
{
    QList<LedgerCurrency> out;
    for (const db::Currency &c : db::CurrencyStore(d).currencies())
        out.push_back({.id = c.id,
            .code = c.code,
            .name = c.name,
            .symbol = c.symbol,
            .decimalPlaces = int(c.decimalPlaces)});
    return out;
}

} // namespace ledger_rows

namespace {

constexpr int kScanCacheKiB = 2048;
// A reader of a part reads each page once but for the table's upper levels.
constexpr int kReaderCacheKiB = 64;

using db::TableRegistry;
using namespace ledger_rows;

// An exact amount: most stored amounts are plain decimals of a few places,
// kept as a count of 10^-8 so that summing them allocates nothing; any other
// text keeps its Decimal.
struct Amount {
    std::int64_t units = 0;
    std::optional<Decimal> exact = std::nullopt;
};

constexpr std::int64_t kUnitsPerOne = 100'000'000;

// "[-]digits[.digits]" with at most 10 integer and 8 fraction digits.
std::optional<std::int64_t> unitsOf(std::string_view text)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    i += negative ? 1 : 0;
    std::int64_t whole = 0;
    int digits = 0;
    // Past the digits it takes, a number goes to the exact reading before it
    // could overflow here.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        if (digits < 10)
            whole = whole * 10 + (text[i] - '0');
    if (digits == 0 || digits > 10)
        return std::nullopt;
    std::int64_t fraction = 0;
    int places = 0;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++places)
            if (places < 8)
                fraction = fraction * 10 + (text[i] - '0');
        if (places == 0 || places > 8)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    for (int p = places; p < 8; ++p)
        fraction *= 10;
    const std::int64_t units = whole * kUnitsPerOne + fraction;
    return negative ? -units : units;
}

std::optional<Amount> amountAt(const db::Statement &s, int column)
{
    if (s.isNull(column))
        return std::nullopt;
    const std::string_view text = s.columnUtf8(column);
    if (const auto units = unitsOf(text))
        return Amount {.units = *units};
    if (auto exact = Decimal::tryParse(text))
        return Amount {.exact = std::move(*exact)};
    return std::nullopt;
}

Amount magnitude(const Amount &a)
{
    return a.exact ? Amount {.exact = a.exact->abs()} : Amount {.units = a.units < 0 ? -a.units : a.units};
}

Amount negated(Amount a)
{
    if (a.exact)
        a.exact = -*a.exact;
    a.units = -a.units;
    return a;
}

// A running exact sum: the units in 128 bits, anything else as a Decimal.
struct Sum {
    __int128 units = 0;
    std::optional<Decimal> exact = std::nullopt;

    void add(const Amount &a, int sign)
    {
        if (!a.exact) {
            units += sign * __int128(a.units);
            return;
        }
        const Decimal d = sign > 0 ? *a.exact : -*a.exact;
        exact = exact ? *exact + d : d;
    }

    void add(const Sum &o)
    {
        units += o.units;
        if (o.exact)
            exact = exact ? *exact + *o.exact : *o.exact;
    }

    [[nodiscard]] Decimal value() const
    {
        const bool negative = units < 0;
        const unsigned __int128 size = negative ? -(unsigned __int128)units : (unsigned __int128)units;
        // Written backwards: eight places, the point, the whole part, the sign.
        char buffer[64];
        char *end = buffer + sizeof buffer;
        char *at = end;
        unsigned __int128 rest = size;
        for (int place = 0; place < 8; ++place, rest /= 10)
            *--at = char('0' + int(rest % 10));
        *--at = '.';
        do {
            *--at = char('0' + int(rest % 10));
            rest /= 10;
        } while (rest > 0);
        if (negative)
            *--at = '-';
        const std::string_view text(at, std::size_t(end - at));
        Decimal out = Decimal::parse(text);
        return exact ? out + *exact : out;
    }
};

// What one live transaction gives the accounts: its own amount, the
// transfer into its target and its transfer lines into other accounts; and
// the imported marks it counts. Kept per transaction so that a patch can take
// back what a transaction gave before it was written.
struct Shares {
    QVarLengthArray<std::pair<std::int64_t, Amount>, 2> nets;
    QVarLengthArray<std::int64_t, 1> imported;
    QVarLengthArray<std::int64_t, 1> lines;
};

constexpr const char *kTransactionColumns
    = "account_id, type, amount, transfer_account_id, transfer_amount, state, transfer_state";

// From the columns of kTransactionColumns starting at `at`; an unreadable
// amount gives nothing.
Shares sharesOf(const db::Statement &s, int at)
{
    static const int deposit = code(TransactionType::deposit);
    static const int transfer = code(TransactionType::transfer);
    static const int imported = code(TransactionState::imported);
    Shares out;
    const std::int64_t account = s.columnInt64(at);
    const int type = int(s.columnInt64(at + 1));
    const std::optional<Amount> amount = amountAt(s, at + 2);
    const std::optional<std::int64_t> target = s.columnOptionalInt64(at + 3);
    const bool toOther = type == transfer && target && *target != account;
    if (amount) {
        const Amount size = magnitude(*amount);
        out.nets.push_back({account, type == deposit ? size : negated(size)});
        if (toOther) {
            const std::optional<Amount> other = amountAt(s, at + 4);
            out.nets.push_back({*target, magnitude(other ? *other : *amount)});
        }
    }
    if (s.columnInt64(at + 5) == imported)
        out.imported.push_back(account);
    if (toOther && s.columnOptionalInt64(at + 6) == imported)
        out.imported.push_back(*target);
    return out;
}

// A transfer line into `target` of a transaction of `account`.
void addLine(Shares &shares, std::int64_t lineId, std::int64_t account, std::int64_t target,
    const std::optional<Amount> &amount)
{
    shares.lines.push_back(lineId);
    if (target != account && amount)
        shares.nets.push_back({target, magnitude(*amount)});
}

void readSmallInputs(
    db::AppDatabase &d, std::optional<std::int64_t> portfolioId, const NumberMarks &marks, LedgerInputs &in)
{
    in.marks = marks;
    in.accounts.clear();
    db::AccountStore accounts(d);
    for (const db::Account &a :
        portfolioId ? accounts.accountsInPortfolio(*portfolioId) : accounts.accounts())
        in.accounts.push_back(ledgerAccountOf(a));
    in.groups = groupsOf(d);
    in.banks = banksOf(d);
    in.currencies = currenciesOf(d);
    db::CurrencyStore currencies(d);
    in.rates = latestFxRates(currencies.liveRates(), currencies.loadManualRateKeysOrNone());
    in.baseCurrencyId = currencies.defaultCurrencyId();
}

// The largest number of transactions a patch re-reads; more reads them all.
constexpr qsizetype kPatchLimit = 512;

// The shares of most transactions in three machine words: an own amount in
// an account whose id fits 32 bits, and their imported marks. A transfer
// into one other account keeps that side apart (CompactTarget), so the many
// plain transactions of a large document do not each carry room for one.
struct CompactShares {
    std::int64_t id = 0;
    std::int64_t own = 0;
    std::int32_t account = 0;
    bool hasTarget = false;
    bool ownImported = false;
    bool targetImported = false;
};
static_assert(sizeof(CompactShares) <= 3 * sizeof(std::int64_t));

struct CompactTarget {
    std::int64_t id = 0;
    std::int64_t target = 0;
    std::int64_t other = 0;
};

bool fits32(std::int64_t v)
{
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

std::optional<std::pair<CompactShares, std::optional<CompactTarget>>> compactOf(
    std::int64_t id, const Shares &s)
{
    if (!s.lines.empty() || s.nets.empty() || s.nets.size() > 2 || !fits32(s.nets[0].first))
        return std::nullopt;
    for (const auto &net : s.nets)
        if (net.second.exact)
            return std::nullopt;
    CompactShares c {.id = id, .own = s.nets[0].second.units, .account = std::int32_t(s.nets[0].first)};
    std::optional<CompactTarget> t;
    if (s.nets.size() == 2) {
        c.hasTarget = true;
        t = CompactTarget {.id = id, .target = s.nets[1].first, .other = s.nets[1].second.units};
    }
    for (const std::int64_t a : s.imported) {
        if (a == c.account && !c.ownImported)
            c.ownImported = true;
        else if (t && a == t->target && !c.targetImported)
            c.targetImported = true;
        else
            return std::nullopt;
    }
    return std::pair {c, t};
}

Shares sharesOf(const CompactShares &c, const CompactTarget *t)
{
    Shares out;
    out.nets.push_back({c.account, Amount {.units = c.own}});
    if (t)
        out.nets.push_back({t->target, Amount {.units = t->other}});
    if (c.ownImported)
        out.imported.push_back(c.account);
    if (t && c.targetImported)
        out.imported.push_back(t->target);
    return out;
}

template<class T> bool byId(const T &c, std::int64_t id)
{
    return c.id < id;
}

// Into a list sorted by id, where reads mostly append.
template<class T> void insertById(std::vector<T> &list, const T &item)
{
    if (list.empty() || list.back().id < item.id)
        list.push_back(item);
    else
        list.insert(std::lower_bound(list.begin(), list.end(), item.id, byId<T>), item);
}

// What the live transactions of a run of ids gave: the accounts' sums and
// imported counts, and each transaction's shares, most of them compact, by
// id; the rest (transfer lines, amounts that are not plain decimals) whole.
struct Gathered {
    QHash<std::int64_t, Sum> sums;
    QHash<std::int64_t, int> importedCounts;
    std::vector<CompactShares> compact;
    std::vector<CompactTarget> targets; // of the compact ones with a transfer, by id
    QHash<std::int64_t, Shares> extra;
    // Which live transaction each transfer line belongs to, for the lines a
    // commit deletes (they can no longer be read).
    QHash<std::int64_t, std::int64_t> transactionOfLine;

    // The imported marks counted into `counts`.
    void add(std::int64_t id, Shares shares, QSet<std::int64_t> *touched, QHash<std::int64_t, int> &counts)
    {
        for (const auto &[account, amount] : shares.nets) {
            sums[account].add(amount, 1);
            if (touched)
                touched->insert(account);
        }
        for (const std::int64_t account : shares.imported)
            ++counts[account];
        for (const std::int64_t line : shares.lines)
            transactionOfLine.insert(line, id);
        if (const auto c = compactOf(id, shares)) {
            insertById(compact, c->first);
            if (c->second)
                insertById(targets, *c->second);
        } else {
            extra.insert(id, std::move(shares));
        }
    }

    // Those of a later run of ids after these.
    void append(Gathered &&later)
    {
        for (auto it = later.sums.cbegin(); it != later.sums.cend(); ++it)
            sums[it.key()].add(*it);
        for (auto it = later.importedCounts.cbegin(); it != later.importedCounts.cend(); ++it)
            importedCounts[it.key()] += *it;
        compact.insert(compact.end(), later.compact.begin(), later.compact.end());
        targets.insert(targets.end(), later.targets.begin(), later.targets.end());
        extra.insert(later.extra);
        transactionOfLine.insert(later.transactionOfLine);
    }
};

// A transfer line of a live transaction, read before the transactions.
struct Line {
    std::int64_t id = 0, account = 0, target = 0;
    std::optional<Amount> amount;
};

// The live transactions `s` steps through (id, then kTransactionColumns),
// with their transfer lines.
void gather(db::Statement &s, const QHash<std::int64_t, QList<Line>> &linesOf, Gathered &into)
{
    while (s.step()) {
        const std::int64_t id = s.columnInt64(0);
        Shares shares = sharesOf(s, 1);
        if (const auto lines = linesOf.constFind(id); lines != linesOf.cend())
            for (const Line &l : *lines)
                addLine(shares, l.id, l.account, l.target, l.amount);
        into.add(id, std::move(shares), nullptr, into.importedCounts);
    }
}

// Each live transaction's transfer lines, by transaction.
QHash<std::int64_t, QList<Line>> transferLinesOf(db::Connection &c)
{
    QHash<std::int64_t, QList<Line>> linesOf;
    db::Statement lines
        = c.prepare("SELECT s.id, s.transaction_id, t.account_id, s.transfer_account_id, s.amount "
                    "FROM transaction_splits s JOIN transactions t ON t.id = s.transaction_id "
                    "WHERE s.transfer_account_id IS NOT NULL AND t.deleted_at IS NULL");
    while (lines.step())
        linesOf[lines.columnInt64(1)].push_back(
            {lines.columnInt64(0), lines.columnInt64(2), lines.columnInt64(3), amountAt(lines, 4)});
    return linesOf;
}

std::string netsSelect()
{
    // Appended, not added up: GCC 12 misreads a sum of temporaries as out of bounds.
    std::string select = "SELECT id, ";
    select += kTransactionColumns;
    select += " FROM transactions WHERE deleted_at IS NULL";
    return select;
}

// The parts' gatherings as one, in id order.
Gathered joined(std::vector<Gathered> &gathered)
{
    std::size_t size = 0;
    for (const Gathered &part : gathered)
        size += part.compact.size();
    Gathered all = std::move(gathered.front());
    all.compact.reserve(size);
    for (auto part = std::next(gathered.begin()); part != gathered.end(); ++part)
        all.append(std::move(*part));
    return all;
}

// The live transactions' shares on the document's connection, in parts side
// by side when the table is long.
Gathered gatherNets(db::AppDatabase &d)
{
    // Passes over whole tables: through a small cache, so their pages do
    // not each stay in memory after them.
    const db::SmallCacheScope smallCache(d.connection(), kScanCacheKiB);
    db::Connection &c = d.connection();
    const QHash<std::int64_t, QList<Line>> linesOf = transferLinesOf(c);
    const std::string select = netsSelect();
    const TransactionScanParts parts(d);
    std::vector<Gathered> gathered(std::size_t(parts.count()));
    const bool split
        = parts.count() > 1 && parts.run(d, kReaderCacheKiB, [&](int k, db::Connection &connection) {
              db::Statement s = connection.prepare(select + parts.clause(k) + " ORDER BY id");
              gather(s, linesOf, gathered[std::size_t(k)]);
          });
    if (split)
        return joined(gathered);
    gathered.clear();
    Gathered all;
    {
        db::Statement count = c.prepare("SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL");
        if (count.step())
            all.compact.reserve(std::size_t(count.columnInt64(0)));
    }
    db::Statement s = c.prepare(select + " ORDER BY id");
    gather(s, linesOf, all);
    return all;
}

} // namespace

struct LedgerReader::Held : Gathered {
    // The imported counts are the inputs': Gathered's own stay empty.
    LedgerInputs inputs;
    AccountsLedger ledger;

    void add(std::int64_t id, Shares shares, QSet<std::int64_t> *touched)
    {
        Gathered::add(id, std::move(shares), touched, inputs.importedCounts);
    }

    void take(std::int64_t id, QSet<std::int64_t> &touched)
    {
        Shares found;
        if (const auto at = std::lower_bound(compact.begin(), compact.end(), id, byId<CompactShares>);
            at != compact.end() && at->id == id) {
            auto t = at->hasTarget ? std::lower_bound(targets.begin(), targets.end(), id, byId<CompactTarget>)
                                   : targets.end();
            if (t != targets.end() && t->id != id)
                t = targets.end();
            found = sharesOf(*at, t != targets.end() ? &*t : nullptr);
            compact.erase(at);
            if (t != targets.end())
                targets.erase(t);
        } else if (const auto it = extra.find(id); it != extra.end()) {
            found = std::move(*it);
            extra.erase(it);
        } else {
            return;
        }
        for (const auto &[account, amount] : found.nets) {
            sums[account].add(amount, -1);
            touched.insert(account);
        }
        // No entry for an account without imported rows, as a whole read gives.
        for (const std::int64_t account : found.imported)
            if (const auto count = inputs.importedCounts.find(account); --*count == 0)
                inputs.importedCounts.erase(count);
        for (const std::int64_t line : found.lines)
            transactionOfLine.remove(line);
    }

    // Each live transaction's shares and its transfer lines, by one pass over
    // narrow columns each, or as an early pass found them.
    void readNets(db::AppDatabase &d)
    {
        inputs.nets.clear();
        inputs.importedCounts.clear();
        sums.clear();
        compact.clear();
        targets.clear();
        extra.clear();
        transactionOfLine.clear();
        EarlyHomeReads *early = EarlyHomeReads::of(d);
        const auto found = std::static_pointer_cast<Gathered>(early ? early->takeLedger() : nullptr);
        Gathered all = found ? std::move(*found) : gatherNets(d);
        inputs.importedCounts = std::exchange(all.importedCounts, {});
        static_cast<Gathered &>(*this) = std::move(all);
        for (auto it = sums.cbegin(); it != sums.cend(); ++it)
            inputs.nets.insert(it.key(), it->value());
    }

    // The nets of these accounts from their sums.
    void settle(const QSet<std::int64_t> &accounts)
    {
        for (const std::int64_t a : accounts)
            inputs.nets.insert(a, sums.value(a).value());
    }

    // The balances from the sums, and the totals again.
    void rebalance() { balanceLedger(inputs, ledger); }

    // Securities, trades, prices and trade cash, and whether their value counts.
    InvestmentData investments;
    bool addInvestmentValue = true;

    // Each account's open lots, kept while only prices change: worked out
    // again after a trade, a security, a trade's cash or the currencies change.
    std::vector<AccountPositions> positions;
    int lotRuns = 0;

    [[nodiscard]] bool valued() const { return addInvestmentValue && !investments.trades.isEmpty(); }

    // The lots again, from the investment data and the inputs.
    void reposition()
    {
        positions.clear();
        if (!valued())
            return;
        std::vector<AccountInfo> accounts;
        accounts.reserve(std::size_t(inputs.accounts.size()));
        for (const LedgerAccount &a : std::as_const(inputs.accounts))
            accounts.push_back({.id = a.id, .currencyId = a.currencyId});
        std::optional<std::int64_t> usd;
        for (const LedgerCurrency &c : std::as_const(inputs.currencies))
            if (c.code == QLatin1String("USD") && (!usd || c.id < *usd))
                usd = c.id;
        positions = openPositionsByAccount(accounts, inputs.baseCurrencyId, investments.cashByTrade,
            investments.investments, usd, sameCurrencyIdsOf(inputs.currencies), investments.trades);
        ++lotRuns;
    }

    // The holdings' value per account: the kept lots at the latest prices.
    void revalue()
    {
        inputs.holdings.clear();
        if (!valued())
            return;
        const QHash<std::int64_t, PriceInfo> &latest = investments.latestPrices;
        const PriceLookup price = [&latest](std::int64_t investmentId) -> std::optional<Decimal> {
            const auto it = latest.constFind(investmentId);
            return it == latest.cend() ? std::nullopt : std::optional<Decimal>(it->price);
        };
        for (auto &[account, value] :
            valuePositions(positions, price, inputs.rates, sameCurrencyIdsOf(inputs.currencies)))
            inputs.holdings.insert(account, std::move(value));
    }
};

LedgerReader::LedgerReader(std::optional<std::int64_t> portfolioId, NumberMarks marks)
    : m_portfolioId(portfolioId)
    , m_marks(std::move(marks))
{
}

LedgerReader::~LedgerReader() = default;

int LedgerReader::lotRuns() const noexcept
{
    return m_held ? m_held->lotRuns : 0;
}

QList<db::WatchedTable> LedgerReader::tables()
{
    return {&TableRegistry::accounts, &TableRegistry::accountGroups, &TableRegistry::banks,
        &TableRegistry::currencies, &TableRegistry::exchangeRates, &TableRegistry::transactions,
        &TableRegistry::transactionSplits, &TableRegistry::settings, &TableRegistry::investments,
        &TableRegistry::investmentTransactions, &TableRegistry::investmentPrices};
}

AccountsLedger LedgerReader::read(db::AppDatabase &db, const db::PendingChanges &pending)
{
    try {
        if (m_held && !pending.everything && patchNets(db, pending)) {
            ++m_patches;
            return m_held->ledger;
        }
        auto held = std::make_unique<Held>();
        readSmallInputs(db, m_portfolioId, m_marks, held->inputs);
        held->readNets(db);
        held->investments = readInvestmentData(db);
        held->addInvestmentValue = addInvestmentValueEnabled(db.getSetting(kAddInvestmentValueSetting));
        held->lotRuns = m_held ? m_held->lotRuns : 0;
        held->reposition();
        held->revalue();
        held->ledger = accountsLedgerFrom(held->inputs);
        m_held = std::move(held);
        return m_held->ledger;
    } catch (...) {
        m_held.reset(); // half patched: the next run reads whole
        throw;
    }
}

bool LedgerReader::patchNets(db::AppDatabase &db, const db::PendingChanges &pending)
{
    const QString transactions = db::WatchedTable(&TableRegistry::transactions).sqlNameIn(db.tables());
    const QString lines = db::WatchedTable(&TableRegistry::transactionSplits).sqlNameIn(db.tables());
    const QString securities = db::WatchedTable(&TableRegistry::investments).sqlNameIn(db.tables());
    const QString trades = db::WatchedTable(&TableRegistry::investmentTransactions).sqlNameIn(db.tables());
    const QString prices = db::WatchedTable(&TableRegistry::investmentPrices).sqlNameIn(db.tables());
    Held &held = *m_held;
    bool tradesChanged = false, pricesChanged = false;
    db::Connection &c = db.connection();
    QSet<std::int64_t> written;
    bool others = false;
    db::Statement owner = c.prepare("SELECT transaction_id FROM transaction_splits WHERE id = ?");
    for (const QString &table : pending.changes.tables) {
        if (table == securities || table == trades) {
            tradesChanged = true;
            continue;
        }
        if (table == prices) {
            pricesChanged = true;
            continue;
        }
        if (table != transactions && table != lines) {
            others = true;
            continue;
        }
        const auto found = pending.changes.rows.find(table);
        if (found == pending.changes.rows.end() || found->second.wholeTable
            || found->second.size() > std::size_t(kPatchLimit))
            return false;
        const db::RowChanges &rows = found->second;
        for (const std::vector<qint64> *list : {&rows.inserted, &rows.updated, &rows.deleted}) {
            for (const qint64 id : *list) {
                if (table == transactions) {
                    written.insert(id);
                    continue;
                }
                // The transaction a line was in, and the one it is in now.
                if (const auto was = held.transactionOfLine.constFind(id);
                    was != held.transactionOfLine.cend())
                    written.insert(*was);
                owner.bindInt64(1, id);
                if (owner.step()) {
                    if (!owner.isNull(0))
                        written.insert(owner.columnInt64(0));
                    owner.reset();
                }
            }
        }
    }
    if (written.size() > kPatchLimit)
        return false;
    if (others) {
        // Names, groups, rates and the like: small tables, read again; the
        // transactions' sums stand.
        readSmallInputs(db, m_portfolioId, m_marks, held.inputs);
    }
    QSet<std::int64_t> touched;
    for (const std::int64_t id : std::as_const(written))
        held.take(id, touched);
    db::Statement row = c.prepare(std::string("SELECT ") + kTransactionColumns
        + " FROM transactions WHERE id = ? AND deleted_at IS NULL");
    db::Statement linesOf = c.prepare("SELECT id, transfer_account_id, amount FROM transaction_splits "
                                      "WHERE transaction_id = ? AND transfer_account_id IS NOT NULL");
    for (const std::int64_t id : std::as_const(written)) {
        row.bindInt64(1, id);
        if (!row.step())
            continue; // gone or in the trash: it gives nothing
        Shares shares = sharesOf(row, 0);
        const std::int64_t account = row.columnInt64(0);
        row.reset();
        linesOf.bindInt64(1, id);
        while (linesOf.step())
            addLine(shares, linesOf.columnInt64(0), account, linesOf.columnInt64(1), amountAt(linesOf, 2));
        held.add(id, std::move(shares), &touched);
    }
    held.settle(touched);
    // A price upsert re-reads the prices alone; trades and their cash are
    // read again only when they (or, for the cash, the transactions) change.
    if (tradesChanged) {
        held.investments.investments = investmentsOf(db);
        held.investments.trades = tradesOf(db);
    }
    if (pricesChanged)
        held.investments.latestPrices = latestPricesOf(db);
    // An edited transaction changes the lots only when it is a trade's cash.
    bool cashChanged = false;
    if (tradesChanged || (!written.isEmpty() && !held.investments.trades.isEmpty())) {
        QHash<std::int64_t, Decimal> cash = cashByTradeOf(db);
        cashChanged = cash != held.investments.cashByTrade;
        held.investments.cashByTrade = std::move(cash);
    }
    if (others)
        held.addInvestmentValue = addInvestmentValueEnabled(db.getSetting(kAddInvestmentValueSetting));
    if (others || tradesChanged || cashChanged)
        held.reposition();
    if (others || tradesChanged || cashChanged || pricesChanged)
        held.revalue();
    if (others)
        held.ledger = accountsLedgerFrom(held.inputs);
    else
        held.rebalance();
    return true;
}

std::future<std::shared_ptr<void>> startEarlyLedger(
    EarlyReaderOpener open, const TransactionScanParts &parts, std::future<std::optional<qint64>> &rows)
{
    auto promise = std::make_shared<std::promise<std::shared_ptr<void>>>();
    std::future<std::shared_ptr<void>> out = promise->get_future();
    auto counted = std::make_shared<std::promise<std::optional<qint64>>>();
    rows = counted->get_future();
    earlyPassPool().start([open = std::move(open), parts, promise, counted] {
        std::shared_ptr<Gathered> found;
        try {
            const std::unique_ptr<db::Connection> first = open(0, kReaderCacheKiB);
            const QHash<std::int64_t, QList<Line>> linesOf = transferLinesOf(*first);
            const std::string select = netsSelect();
            std::vector<Gathered> gathered(std::size_t(parts.count()));
            if (parts.runOn(
                    *first, [&open](int k) { return open(k, kReaderCacheKiB); },
                    [&](int k, db::Connection &connection) {
                        db::Statement s = connection.prepare(select + parts.clause(k) + " ORDER BY id");
                        gather(s, linesOf, gathered[std::size_t(k)]);
                    }))
                found = std::make_shared<Gathered>(joined(gathered));
        } catch (...) {
            found.reset();
        }
        // Each live transaction is either compact or kept whole.
        counted->set_value(
            found ? std::optional<qint64>(qint64(found->compact.size()) + found->extra.size()) : std::nullopt);
        promise->set_value(std::move(found));
    });
    return out;
}

AccountsLedger readAccountsLedger(
    db::AppDatabase &db, std::optional<std::int64_t> portfolioId, const NumberMarks &marks)
{
    LedgerReader reader(portfolioId, marks);
    return reader.read(db, db::PendingChanges {.everything = true, .changes = {}});
}

} // namespace tl
