/*
 * Decides whether a bank-feed line is already in the document, turns lines into rows to insert,
 * and pairs OFX statements with local accounts. The engine groups existing transactions once by
 * unsigned amount, type and transfer direction; each check then tests only the group of its line
 * by date, check number, feed id and payee. A match claims its row for the engine's lifetime, so
 * results depend on the order of the lines, and checking the same line twice can claim a second
 * row.
 */
#include "tl_models/bankfeed_import/dedup.h"

#include "tl_core/time/calendar_days.h"

#include <cstdlib>

namespace tl {

namespace {

constexpr std::int64_t kDayWindow = 2;
constexpr std::int64_t kCheckDayWindow = 14;

TransactionType lineType(const TransactionInfo &line)
{
    if (line.isTransfer)
        return TransactionType::transfer;
    // A zero amount counts as a deposit.
    return line.amount < Decimal() ? TransactionType::withdrawal : TransactionType::deposit;
}

// Money into the account from another account of the document.
bool bringsMoneyIn(const TransactionInfo &line)
{
    return line.isTransfer && line.amount > Decimal();
}

} // namespace

QString normalizePayee(const QString &name)
{
    // Only ASCII letters and digits survive: "Café #12" becomes "caf12", and a name without any
    // becomes empty, which payeesCompatible accepts against every name.
    const QString lower = name.toLower();
    QString kept;
    kept.reserve(lower.size());
    for (const QChar c : lower) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            kept += c;
    }
    return kept;
}

bool payeesCompatible(const QString &normalizedA, const QString &normalizedB)
{
    if (normalizedA.isEmpty() || normalizedB.isEmpty())
        return true;
    // Containment lets a short name match a longer bank text, as "shell" does "shelloil4411".
    return normalizedA.contains(normalizedB) || normalizedB.contains(normalizedA);
}

int statusToStateCode(const QString &status)
{
    const QString upper = status.toUpper();
    if (upper == u"C" || upper == u"*")
        return code(TransactionState::cleared);
    if (upper == u"R" || upper == u"X")
        return code(TransactionState::reconciled);
    if (upper == u"I")
        return code(TransactionState::imported);
    return 0;
}

TransactionToInsert infoToTransaction(const TransactionInfo &line)
{
    TransactionToInsert row;
    row.date = line.date;
    row.type = lineType(line);
    // The row's amount is unsigned; for a line that is no transfer, the type carries the
    // direction.
    row.amount = line.amount.abs();
    if (line.isTransfer)
        row.transferAmount = row.amount;
    row.state = statusToStateCode(line.status);
    row.payee = line.payee;
    row.category = line.category;
    row.checkNumber = line.checkNumber;
    row.memo = line.memo;
    row.transferAccount = line.transferAccount;
    // A line's amount is signed as the file writes it; the row's lines are
    // signed against the row, so a refund line inside a withdrawal stays
    // negative and the lines add up to the row's amount.
    for (const SplitItemInfo &split : line.splits)
        row.splits.append({line.amount.isNegative() ? -split.amount : split.amount, split.category,
            split.memo, split.transferAccount});
    return row;
}

std::size_t DedupEngine::KeyHash::operator()(const Key &key) const noexcept
{
    // Doubling frees the lowest bit for the direction flag.
    return (std::hash<Decimal>()(key.amount) * 31u + static_cast<std::size_t>(key.type)) * 2u
        + std::size_t(key.incoming);
}

DedupEngine::DedupEngine(QList<ExistingTransaction> existing)
    : m_existing(std::move(existing))
    , m_claimed(static_cast<std::size_t>(m_existing.size()), false)
{
    m_normalizedPayees.reserve(static_cast<std::size_t>(m_existing.size()));
    m_buckets.reserve(static_cast<std::size_t>(m_existing.size()));
    for (qsizetype i = 0; i < m_existing.size(); ++i) {
        const ExistingTransaction &row = m_existing.at(i);
        m_normalizedPayees.push_back(normalizePayee(row.payeeName));
        // Amounts are keyed as given while check looks up the absolute value, so a row must come
        // with an unsigned amount to be found. Indexes go in ascending, so earlier rows are tried
        // first.
        m_buckets[Key {row.amount, row.type, row.incoming}].rows.push_back(i);
    }
}

DedupResult DedupEngine::check(const TransactionInfo &line)
{
    const auto bucket = m_buckets.find(Key {line.amount.abs(), code(lineType(line)), bringsMoneyIn(line)});
    if (bucket == m_buckets.end())
        return {};
    Bucket &candidates = bucket->second;
    // Skips the claimed rows at the front for good, so many equal lines don't rescan them.
    while (candidates.firstUnclaimed < candidates.rows.size()
        && m_claimed[static_cast<std::size_t>(candidates.rows[candidates.firstUnclaimed])])
        ++candidates.firstUnclaimed;

    const QString payee = normalizePayee(line.payee);
    for (std::size_t k = candidates.firstUnclaimed; k < candidates.rows.size(); ++k) {
        const auto at = static_cast<std::size_t>(candidates.rows[k]);
        // Rows can be claimed out of order, so claimed ones may also lie past firstUnclaimed.
        if (m_claimed[at])
            continue;
        const ExistingTransaction &row = m_existing.at(static_cast<qsizetype>(at));
        const bool bothNumbered = !line.checkNumber.isEmpty() && !row.number.isEmpty();
        const std::int64_t window = bothNumbered ? kCheckDayWindow : kDayWindow;
        // The limit is inclusive: two days apart still matches, three only when both sides have a
        // check number.
        if (std::llabs(calendarDaysBetween(line.date, row.date)) > window)
            continue;
        if (bothNumbered && line.checkNumber.compare(row.number, Qt::CaseInsensitive) != 0)
            continue;
        // Differing ids rule a row out, but equal ids don't excuse it from the other tests.
        if (!line.fitId.isEmpty() && !row.fitid.isEmpty() && line.fitId != row.fitid)
            continue;
        // Each side of a transfer is named by its own program ("Transfer to
        // Savings", "From Checking"): the amount, direction and day decide.
        if (!line.isTransfer && !payeesCompatible(payee, m_normalizedPayees[at]))
            continue;
        // Claiming makes two identical lines need two existing rows. The first fitting row wins,
        // even if a later one is closer in date.
        m_claimed[at] = true;
        const bool handTyped = !row.incoming && row.state != code(TransactionState::cleared)
            && row.state != code(TransactionState::reconciled)
            && row.state != code(TransactionState::imported);
        return {true, row.id, handTyped ? std::optional<std::int64_t>(row.id) : std::nullopt};
    }
    return {};
}

QList<OfxAccountMatch> matchOfxAccounts(
    const QList<OfxStatement> &statements, const QList<LocalAccountRef> &accounts)
{
    QList<OfxAccountMatch> matches;
    for (const OfxStatement &statement : statements) {
        OfxAccountMatch match {statement, std::nullopt};
        // Without this test, an empty statement id would match an account whose stored number is
        // empty.
        if (!statement.accountId.isEmpty()) {
            for (const LocalAccountRef &account : accounts) {
                if (account.number && *account.number == statement.accountId) {
                    match.localAccountId = account.id;
                    break;
                }
            }
        }
        matches.append(std::move(match));
    }
    return matches;
}

} // namespace tl
