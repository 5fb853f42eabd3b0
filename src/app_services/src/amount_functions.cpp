/*
 * Works out what balance and interest calls in amount formulas return, from lists of accounts,
 * transactions, splits and schedules read beforehand. A name is first resolved to one account in
 * the formula's currency, then the source sums that account's ledger and, for interest, the
 * scheduled postings still to come. Those postings can have formulas of their own, so the
 * calculation calls itself for earlier days. Ledgers and schedule results are cached in the source
 * and hold for the lists it was built with. Faults travel back as values.
 */
#include "tl_app_services/amount_functions.h"

#include "tl_core/enums.h"
#include "tl_core/finance/schedule.h"
#include "tl_core/time/clock.h"
#include "tl_core/validation.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"

#include <QRegularExpression>

#include <algorithm>

namespace tl {
namespace {

// By default the detail is present but empty, not absent.
FunctionFault fault(AmountExpressionFault kind, std::optional<QString> detail = QString())
{
    return FunctionFault {kind, std::move(detail)};
}

// An absent expression and an empty one both count as no formula.
bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Carries no amount, which is how billsBefore recognises a schedule it cannot add up.
db::ScheduleWorkedOut notCalculable()
{
    return {.fromFormula = true, .fault = AmountExpressionFault::notCalculable};
}

} // namespace

// ---- the source ---------------------------------------------------------------

AmountFunctionSource::Inputs readAmountFunctionInputs(db::AppDatabase &database, std::int64_t portfolioId)
{
    db::TableRegistry &t = database.tables();
    const QList<db::Value> portfolio {portfolioId};
    AmountFunctionSource::Inputs inputs;
    inputs.accounts = db::selectRows(t.accounts(),
        QStringLiteral("WHERE portfolio_id = ? AND deleted_at IS NULL ORDER BY sort_order, name"), portfolio);
    // Not limited to the portfolio, so a transfer from an account outside it still reaches the
    // ledger of an account inside it.
    inputs.transactions = db::selectRows(t.transactions(), QStringLiteral("WHERE deleted_at IS NULL"));
    // Splits are read without a filter; those of deleted transactions drop out in ledger(), where
    // their parent is not found.
    inputs.splits = db::selectRows(t.transactionSplits());
    inputs.schedules = db::selectRows(t.scheduledTransactions(),
        QStringLiteral("WHERE portfolio_id = ? AND deleted_at IS NULL ORDER BY next_date"), portfolio);
    QHash<std::int64_t, db::Currency> currencies;
    for (const db::Currency &c : db::selectRows(t.currencies()))
        currencies.insert(c.id, c);
    for (const db::Account &a : *inputs.accounts) {
        // Used for an account without a currency or with an id that is not in the currency table,
        // so each account read here gets a style.
        AccountMoneyStyle style {QStringLiteral("USD"), 2};
        if (a.currencyId && currencies.contains(*a.currencyId)) {
            const db::Currency &c = currencies.value(*a.currencyId);
            style = {c.code.trimmed().toUpper(), static_cast<int>(c.decimalPlaces)};
        }
        inputs.moneyStyles.insert(a.id, style);
    }
    return inputs;
}

// Ready means that all four lists were delivered; an empty list counts as delivered, an absent one
// does not. Money styles and the user's date reader are not part of that test.
AmountFunctionSource::AmountFunctionSource(Inputs inputs, const Clock &clock)
    : m_ready(inputs.accounts && inputs.transactions && inputs.splits && inputs.schedules)
    , m_accounts(inputs.accounts.value_or(QList<db::Account>()))
    , m_transactions(inputs.transactions.value_or(QList<db::Transaction>()))
    , m_splits(inputs.splits.value_or(QList<db::TransactionSplit>()))
    , m_schedules(inputs.schedules.value_or(QList<db::ScheduledTransaction>()))
    , m_styles(std::move(inputs.moneyStyles))
    , m_userDates(std::move(inputs.userDates))
    , m_clock(clock)
{
}

AmountFunctionSource::~AmountFunctionSource() = default;

// The clock's instant is turned into local time before the date is taken, so the day changes at
// local midnight.
QDate AmountFunctionSource::today() const
{
    return m_clock.now().toLocalTime().date();
}

// No value for an account without a style; find() then refuses the account instead of assuming a
// currency.
std::optional<QString> AmountFunctionSource::currencyOf(std::int64_t accountId) const
{
    const auto it = m_styles.constFind(accountId);
    if (it == m_styles.constEnd())
        return std::nullopt;
    return it->currencyCode.trimmed().toUpper();
}

int AmountFunctionSource::placesOf(std::int64_t accountId) const
{
    const auto it = m_styles.constFind(accountId);
    return it == m_styles.constEnd() ? 2 : it->decimalPlaces;
}

std::unique_ptr<BoundAmountFunctions> AmountFunctionSource::forSchedule(
    std::int64_t accountId, QDate date, bool isoDatesOnly)
{
    return std::make_unique<BoundAmountFunctions>(*this, currencyOf(accountId), date, isoDatesOnly);
}

// Leaves the day open, so interest is worked out as of today, and lets dates be read in the user's
// own format.
std::unique_ptr<BoundAmountFunctions> AmountFunctionSource::forField(std::int64_t accountId)
{
    return std::make_unique<BoundAmountFunctions>(*this, currencyOf(accountId), std::nullopt, false);
}

// Builds the account's rows as signed changes to its balance, sorted by date, on first use and
// returns the cached rows afterwards.
const std::vector<AmountFunctionSource::LedgerRow> &AmountFunctionSource::ledger(const db::Account &account)
{
    const auto cached = m_ledgers.find(account.id);
    if (cached != m_ledgers.end())
        return cached->second;

    std::vector<LedgerRow> rows;
    for (const db::Transaction &t : m_transactions) {
        const TransactionType type = fromCode<TransactionType>(static_cast<int>(t.type));
        if (t.accountId == account.id) {
            const Decimal amount = t.amount.abs();
            // The stored sign is ignored and the type decides: a deposit of 50 adds 50, anything
            // else, outgoing transfers included, subtracts it.
            rows.push_back({t.date, t.id, type == TransactionType::deposit ? amount : -amount});
        } else if (type == TransactionType::transfer && t.transferAccountId == account.id) {
            // The receiving side takes the transfer amount where there is one: 100 sent with a
            // transfer amount of 92 adds 92 here, and 100 without it.
            rows.push_back({t.date, t.id, t.transferAmount.value_or(t.amount).abs()});
        }
    }
    // Split lines of other accounts' transactions that transfer into this one.
    if (!m_txById) {
        // Built once and shared by the ledgers of all accounts. It points into m_transactions, so
        // that list must not change after this.
        m_txById.emplace();
        for (const db::Transaction &t : m_transactions)
            m_txById->insert(t.id, &t);
    }
    for (const db::TransactionSplit &s : m_splits) {
        if (s.transferAccountId != account.id)
            continue;
        const db::Transaction *parent = m_txById->value(s.transactionId, nullptr);
        // If the parent belongs to this account, its full amount is already in the ledger and the
        // split must not count again.
        if (!parent || parent->accountId == account.id)
            continue;
        // The negated id keeps split rows apart from transaction rows, whose ids come from another
        // table.
        rows.push_back({parent->date, -s.id, s.amount.abs()});
    }
    // balanceOf stops at the first row after its day, so the date order is required; the id makes
    // the order within a day repeatable.
    std::sort(rows.begin(), rows.end(), [](const LedgerRow &a, const LedgerRow &b) {
        return a.date != b.date ? a.date < b.date : a.id < b.id;
    });
    return m_ledgers.emplace(account.id, std::move(rows)).first->second;
}

// Counts rows up to and including the day, or all rows without one. With an initial 100, +50 on
// the 1st and -20 on the 5th, the balance on the 1st is 150 and without a day 130.
Decimal AmountFunctionSource::balanceOf(const db::Account &account, std::optional<QDate> day)
{
    Decimal balance = account.initialBalance;
    for (const LedgerRow &row : ledger(account)) {
        if (day && row.date > *day)
            break;
        balance += row.net;
    }
    return balance;
}

// Nets the scheduled postings from each schedule's next date up to the day before the given one. A
// single formula that cannot be worked out makes the whole sum unavailable, so no partial total is
// passed on.
std::optional<Decimal> AmountFunctionSource::billsBefore(const db::Account &account, QDate day)
{
    Decimal total;
    for (const db::ScheduledTransaction &s : m_schedules) {
        if (s.deletedAt)
            continue;
        const TransactionType type = fromCode<TransactionType>(static_cast<int>(s.type));
        const bool own = s.accountId == account.id;
        // Own takes precedence, so a transfer whose two sides are the same account is counted
        // once, as outgoing.
        const bool incoming = !own && type == TransactionType::transfer && s.transferAccountId == account.id;
        if (!own && !incoming)
            continue;
        const std::vector<QDate> dates = scheduledPostingDates(s.anchorDate,
            fromCode<FrequencyType>(static_cast<int>(s.frequencyCode)), s.nextDate, day.addDays(-1),
            {.endDate = s.endDate,
                .remainingPayments
                = s.remainingPayments ? std::optional<int>(int(*s.remainingPayments)) : std::nullopt});
        for (const QDate &date : dates) {
            if (date >= day)
                break;
            std::optional<Decimal> amount = s.amount;
            std::optional<Decimal> transferAmount = s.transferAmount;
            if (db::scheduleHasFormula(s)) {
                // Can lead back here through an interest call in the formula, but then for days
                // before this posting date, so each level looks at earlier dates than the one
                // above.
                const db::ScheduleWorkedOut w = workedOut(s, date);
                if (!w.amount)
                    return std::nullopt;
                amount = w.amount;
                transferAmount = w.transferAmount;
            }
            if (own)
                total += type == TransactionType::deposit ? amount->abs() : -amount->abs();
            else
                total += transferAmount.value_or(*amount).abs();
        }
    }
    return total;
}

// Returns the memoised result for a schedule and day, or computes it. The key stays in m_working
// meanwhile, so a nested request for the same pair gets a fault instead of endless recursion.
db::ScheduleWorkedOut AmountFunctionSource::workedOut(const db::ScheduledTransaction &schedule, QDate day)
{
    const std::pair key {schedule.id, day};
    const auto memo = m_memo.find(key);
    if (memo != m_memo.end())
        return memo->second;
    // This answer is not memoised: it describes the moment of the call, not the schedule.
    if (!m_ready || m_working.contains(key))
        return notCalculable();
    m_working.insert(key);
    db::ScheduleWorkedOut result;
    try {
        result = compute(schedule, day);
    } catch (...) {
        // Without this the key would stay marked as in progress and later requests for it would be
        // refused.
        m_working.erase(key);
        throw;
    }
    m_working.erase(key);
    // Results with a fault are kept too, so a broken formula is evaluated once per day asked for.
    m_memo.emplace(key, result);
    return result;
}

// Works out the account's side first, then the receiving side of a transfer. A fault in either
// formula ends the work and no amount is returned, even if the other side succeeded.
db::ScheduleWorkedOut AmountFunctionSource::compute(const db::ScheduledTransaction &schedule, QDate day)
{
    Decimal amount = schedule.amount;
    if (hasText(schedule.amountExpression)) {
        auto functions = forSchedule(schedule.accountId, day);
        const AmountExpressionResult r = evaluateCanonicalFormula(
            *schedule.amountExpression, placesOf(schedule.accountId), functions.get());
        if (r.fault) {
            // The detail can hold something other than text; in that case the fault goes out with
            // an empty text.
            const auto *text = std::get_if<QString>(&r.detail);
            return {.fromFormula = true, .fault = r.fault, .faultText = text ? *text : QString()};
        }
        // The direction comes from the schedule's type, so a formula giving -40 is stored as 40.
        amount = r.value->abs();
    }
    std::optional<Decimal> transferAmount = schedule.transferAmount;
    if (schedule.transferAccountId) {
        const bool sameCurrency = currencyOf(schedule.accountId) == currencyOf(*schedule.transferAccountId);
        // Within one currency the second formula is not evaluated; without a transfer amount,
        // billsBefore uses the amount for both sides.
        if (sameCurrency && hasText(schedule.transferAmountExpression))
            return {.amount = amount, .transferAmount = std::nullopt, .fromFormula = true};
        if (hasText(schedule.transferAmountExpression)) {
            // Bound to the receiving account, so its currency and decimal places apply to this
            // formula.
            auto functions = forSchedule(*schedule.transferAccountId, day);
            const AmountExpressionResult r = evaluateCanonicalFormula(
                *schedule.transferAmountExpression, placesOf(*schedule.transferAccountId), functions.get());
            if (r.fault) {
                const auto *text = std::get_if<QString>(&r.detail);
                return {.fromFormula = true, .fault = r.fault, .faultText = text ? *text : QString()};
            }
            transferAmount = r.value->abs();
        }
    }
    return {
        .amount = amount, .transferAmount = transferAmount, .fromFormula = db::scheduleHasFormula(schedule)};
}

// ---- bound functions ------------------------------------------------------------

BoundAmountFunctions::BoundAmountFunctions(AmountFunctionSource &source, std::optional<QString> currency,
    std::optional<QDate> day, bool isoDatesOnly)
    : m_source(source)
    , m_currency(std::move(currency))
    , m_day(day)
    , m_isoDatesOnly(isoDatesOnly)
{
}

// Matches names without regard to case, and demands exactly one match, so "Cash" and "cash" in one
// portfolio make either spelling ambiguous. The pointer returned refers to the source's own list.
std::variant<const db::Account *, FunctionFault> BoundAmountFunctions::find(const QString &name) const
{
    if (!m_source.ready())
        return fault(AmountExpressionFault::notCalculable);
    const QString wanted = name.toLower();
    const db::Account *match = nullptr;
    int matches = 0;
    for (const db::Account &a : m_source.accounts()) {
        if (a.name.toLower() == wanted) {
            match = &a;
            ++matches;
        }
    }
    if (matches == 0)
        return fault(AmountExpressionFault::unknownAccount, name);
    if (matches > 1)
        return fault(AmountExpressionFault::ambiguousAccountName, name);
    const std::optional<QString> currency = m_source.currencyOf(match->id);
    // Amounts are not converted, so both currencies must be known and equal.
    if (!currency || !m_currency || *currency != *m_currency)
        return fault(AmountExpressionFault::otherCurrency, name);
    return match;
}

// Tries the user's date format first, unless only ISO dates are allowed, and falls back to the ISO
// form when that reader finds no date.
std::optional<QDate> BoundAmountFunctions::readDate(const QString &text) const
{
    if (!m_isoDatesOnly && m_source.userDates()) {
        if (const auto d = m_source.userDates()(text))
            return d;
    }
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const auto m = iso.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks digits alone: 2025-02-30 matches it but is no date.
    if (!d.isValid())
        return std::nullopt;
    return d;
}

// Takes the day in the current month once it has been reached, otherwise in the month before, cut
// to that month's length. On 10 March 2025, day 5 gives 5 March and day 31 gives 28 February.
QDate BoundAmountFunctions::dayOfMonth(int day) const
{
    const QDate today = m_source.today();
    QDate month(today.year(), today.month(), 1);
    if (today.day() < day)
        month = month.addMonths(-1);
    return QDate(month.year(), month.month(), std::min(day, month.daysInMonth()));
}

// A day number wins over a date text; with neither, the balance covers the whole ledger, rows
// dated in the future included.
FunctionAnswer BoundAmountFunctions::balance(
    const QString &account, const std::optional<QString> &date, std::optional<int> day)
{
    const auto found = find(account);
    if (const auto *f = std::get_if<FunctionFault>(&found))
        return *f;
    const db::Account &a = *std::get<const db::Account *>(found);
    std::optional<QDate> on;
    if (day) {
        on = dayOfMonth(*day);
    } else if (date) {
        on = readDate(*date);
        if (!on)
            return fault(AmountExpressionFault::badDate, *date);
    }
    return FunctionValue {m_source.balanceOf(a, on)};
}

// Applies a month's rate to the size of the balance after the bills due before the day, so a debt
// gives a positive result too. A balance of -12000 at an apr of 18 gives 12000 * 18 / 1200 = 180.
FunctionAnswer BoundAmountFunctions::interest(const QString &account)
{
    const auto found = find(account);
    if (const auto *f = std::get_if<FunctionFault>(&found))
        return *f;
    const db::Account &a = *std::get<const db::Account *>(found);
    const QDate on = m_day.value_or(m_source.today());
    const std::optional<Decimal> bills = m_source.billsBefore(a, on);
    if (!bills)
        return fault(AmountExpressionFault::notCalculable);
    const Decimal balance = m_source.balanceOf(a, std::nullopt) + *bills;
    // One month of the annual rate, a percentage.
    return FunctionValue {(balance.abs() * a.apr).dividedBy(Decimal(1200), 20).rounded(2)};
}

LazyAmountFunctions::LazyAmountFunctions(Lookup lookup)
    : m_lookup(std::move(lookup))
{
}

// Looks the functions up on each call, so a formula follows whatever source is current; without a
// lookup or a result from it, the call is not calculable.
FunctionAnswer LazyAmountFunctions::balance(
    const QString &account, const std::optional<QString> &date, std::optional<int> day)
{
    const auto functions = m_lookup ? m_lookup() : nullptr;
    if (!functions)
        return fault(AmountExpressionFault::notCalculable);
    return functions->balance(account, date, day);
}

FunctionAnswer LazyAmountFunctions::interest(const QString &account)
{
    const auto functions = m_lookup ? m_lookup() : nullptr;
    if (!functions)
        return fault(AmountExpressionFault::notCalculable);
    return functions->interest(account);
}

} // namespace tl
