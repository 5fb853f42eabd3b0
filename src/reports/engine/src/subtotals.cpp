/*
 * Orders names, builds keys that tell grouped accounts from ungrouped ones, and writes group
 * subtotals, converting to the base currency only when balances differ in currency.
 */
#include "tl_reports/subtotals.h"

namespace tl::reports {

int compareNames(const QString &a, const QString &b)
{
    if (const int folded = a.toLower().compare(b.toLower()); folded != 0)
        return folded;
    // Names that differ only in case still get a fixed order, so 0 means identical text.
    return a.compare(b);
}

QString accountGroupKey(const std::optional<QString> &groupName, std::int64_t accountId)
{
    if (groupName && !groupName->isEmpty())
        return *groupName;
    // The leading null character marks the key for isUngroupedKey and keeps account 12 apart from
    // a group named "12".
    return QChar(u'\0') + QString::number(accountId);
}

bool isUngroupedKey(const QString &key)
{
    return key.startsWith(QChar(u'\0'));
}

QString accountGroupSubtotal(
    const QList<GroupBalance> &balances, BaseConverter &converter, const WriteAmount &write)
{
    if (balances.isEmpty())
        return write(Decimal {}, std::nullopt);
    const std::optional<std::int64_t> first = balances.first().currencyId;
    const bool oneCurrency = std::all_of(
        balances.cbegin(), balances.cend(), [&](const GroupBalance &b) { return b.currencyId == first; });
    Decimal sum;
    if (oneCurrency) {
        for (const GroupBalance &b : balances)
            sum += b.balance;
        return write(sum, first);
    }
    // Converts by account, since the converter knows each account's currency.
    for (const GroupBalance &b : balances)
        sum += converter.toBase(b.balance, b.accountId);
    return write(sum, converter.baseCurrencyId()) + QStringLiteral(" (converted)");
}

} // namespace tl::reports
