/*
 * Decides whether a typed check number should raise a question about duplicates, and finds which
 * accounts see a transaction as imported. Numbers are trimmed on both sides of each comparison and
 * compared as text, so "0012" and "12" are different numbers.
 */
#include "tl_data_services/check_number.h"

#include "tl_store/store_access.h"

#include <QRegularExpression>

namespace tl::db {

bool isCheckNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text.trimmed()).hasMatch();
}

bool isCheckNumberUsed(
    AppDatabase &db, std::int64_t accountId, std::optional<std::int64_t> excludedId, const QString &number)
{
    // A null here switches the exclusion off, so a new transaction is checked against every live
    // row of the account. The value is bound twice because the condition tests it and then
    // compares with it.
    const Value excluded = excludedId ? Value(*excludedId) : Value();
    Statement st = detail::prepare(db,
        QStringLiteral("SELECT 1 AS hit FROM transactions\n"
                       "WHERE deleted_at IS NULL\n"
                       "AND (? IS NULL OR id != ?)\n"
                       "AND account_id = ?\n"
                       "AND TRIM(number) = ?\n"
                       "LIMIT 1"),
        {excluded, excluded, accountId, number.trimmed()});
    return st.step();
}

bool shouldAskDuplicateCheckNumber(AppDatabase &db, std::int64_t accountId,
    std::optional<std::int64_t> transactionId, const QString &typed, const QString &previous)
{
    const QString number = typed.trimmed();
    // An unchanged number is not asked about again, even if another row has it, and text that is
    // not all digits is not looked up.
    if (!isCheckNumber(number) || number == previous.trimmed())
        return false;
    return isCheckNumberUsed(db, accountId, transactionId, number);
}

QList<std::int64_t> importedSideAccounts(const Transaction &row)
{
    constexpr std::int64_t imported = 3;
    QList<std::int64_t> out;
    if (row.deletedAt)
        return out;
    if (row.state == imported)
        out.append(row.accountId);
    // The far side counts only for type 3 with a different account, so an account is listed at
    // most once per row.
    if (row.transferAccountId && row.type == 3 && *row.transferAccountId != row.accountId
        && row.transferState == imported)
        out.append(*row.transferAccountId);
    return out;
}

QMap<std::int64_t, int> importedCountsOf(const QList<Transaction> &rows)
{
    QMap<std::int64_t, int> counts;
    for (const Transaction &row : rows) {
        // A row imported on both sides adds one to each of its two accounts. Accounts with no
        // imported side get no entry, not a zero.
        for (std::int64_t account : importedSideAccounts(row))
            ++counts[account];
    }
    return counts;
}

} // namespace tl::db
