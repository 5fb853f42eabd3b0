/*
 * Works out which symbol, places and marks each currency's amounts are shown with.
 * documentMoneyStyles makes one pass to find the base currency's dollar rule and a second to build
 * the styles, each from MoneyStyle::of and then adjusted by ruledSymbol. The result is keyed by
 * currency id, with a separate style for amounts that have no currency, and styleOfCurrency looks
 * styles up with a fallback.
 */
#include "tl_core/money/money_style.h"

#include "tl_core/money/world_currencies.h"

#include "money_text.h"

#include <QHashFunctions>

namespace tl {
namespace {

std::optional<QString> worldSymbolOf(const QString &code)
{
    if (const std::optional<WorldCurrency> world = worldCurrencyByCode(code))
        return world->symbol;
    return std::nullopt;
}

struct DollarRule {
    QString code; // trimmed, upper-cased
    QString symbol;
};

// Keeps other currencies from sharing the base currency's symbol. With base CAD shown as "$", a
// USD row that also has "$" becomes "US$", an AUD row with "$" becomes "A$", and a EUR row with
// "€" is untouched. The order matters: the base is settled first, and the table symbol is used
// only if it does not clash again.
QString ruledSymbol(const MoneyStyle &plain, const std::optional<DollarRule> &rule)
{
    if (!rule)
        return plain.symbol;
    const QString code = plain.code.trimmed().toUpper();
    if (code == rule->code)
        return rule->symbol;
    if (plain.symbol != rule->symbol)
        return plain.symbol;
    if (const std::optional<QString> world = worldSymbolOf(code); world && *world != rule->symbol)
        return *world;
    if (hasBareDollarSign(code))
        return code.left(2) + QLatin1Char('$');
    return plain.code.trimmed();
}

} // namespace

QString MoneyStyle::format(const Decimal &amount) const
{
    if (pending)
        return {};
    return formatAmountWith(amount, symbol, decimalPlaces, marks);
}

QString MoneyStyle::prefix() const
{
    return symbol + QLatin1Char(' ');
}

QString MoneyStyle::toString() const
{
    if (pending)
        return QStringLiteral("MoneyStyle.pending");
    return QStringLiteral("MoneyStyle(%1, %2, %3, %4)")
        .arg(code, symbol)
        .arg(decimalPlaces)
        .arg(marks.sample());
}

// The row's own symbol wins unless it is blank or just repeats the code. For CAD, a blank or "cad"
// gives "CA$" from the table, while "C$" stays. A blank symbol on a code outside the table falls
// back to the code.
MoneyStyle MoneyStyle::of(const CurrencyInfo &row, const NumberMarks &marks)
{
    const std::optional<QString> world = worldSymbolOf(row.code);
    const QString own = row.symbol.trimmed();
    QString symbol;
    if (own.isEmpty())
        symbol = world.value_or(row.code);
    else if (world && own.toUpper() == row.code.trimmed().toUpper())
        symbol = *world; // a symbol that merely repeats the code
    else
        symbol = own;
    return {.code = row.code, .symbol = symbol, .decimalPlaces = row.decimalPlaces, .marks = marks};
}

MoneyStyle MoneyStyle::pendingStyle()
{
    return {.code = {}, .symbol = {}, .decimalPlaces = 2, .marks = {}, .pending = true};
}

std::size_t qHash(const MoneyStyle &style, std::size_t seed) noexcept
{
    return qHashMulti(seed, style.code, style.symbol, style.decimalPlaces, style.marks.decimal,
        style.marks.group, style.pending);
}

DocumentMoneyStyles documentMoneyStyles(
    std::span<const CurrencyInfo> rows, std::optional<std::int64_t> baseCurrencyId, const NumberMarks &marks)
{
    std::optional<DollarRule> rule;
    if (baseCurrencyId) {
        for (const CurrencyInfo &row : rows) {
            if (row.id != *baseCurrencyId)
                continue;
            const QString code = row.code.trimmed().toUpper();
            if (hasBareDollarSign(code)) {
                const QString plain = MoneyStyle::of(row, marks).symbol;
                // A base symbol equal to the table's is shortened to "$", so "CA$" becomes "$"; a
                // custom one such as "C$" is kept.
                rule = DollarRule {
                    .code = code, .symbol = plain == worldSymbolOf(code) ? QStringLiteral("$") : plain};
            }
            break;
        }
    }

    DocumentMoneyStyles out;
    out.byCurrencyId.reserve(qsizetype(rows.size()));
    const CurrencyInfo *lowestUsd = nullptr;
    for (const CurrencyInfo &row : rows) {
        MoneyStyle style = MoneyStyle::of(row, marks);
        style.symbol = ruledSymbol(style, rule);
        out.byCurrencyId.insert(row.id, style);
        // The lowest id wins, so the choice among several USD rows does not depend on their order.
        if (row.code.trimmed().toUpper() == QLatin1String("USD") && (!lowestUsd || row.id < lowestUsd->id))
            lowestUsd = &row;
    }
    if (lowestUsd) {
        out.noCurrency = out.byCurrencyId.value(lowestUsd->id);
    } else {
        out.noCurrency = MoneyStyle {.marks = marks};
        // The default style passes through the same rule, so it cannot take the base's symbol
        // unnoticed.
        out.noCurrency.symbol = ruledSymbol(out.noCurrency, rule);
    }
    return out;
}

MoneyStyle styleOfCurrency(const QHash<std::int64_t, MoneyStyle> &styles,
    std::optional<std::int64_t> currencyId, const std::optional<MoneyStyle> &fallback)
{
    if (currencyId)
        if (const auto it = styles.constFind(*currencyId); it != styles.cend())
            return *it;
    return fallback.value_or(MoneyStyle {});
}

// Returns a reference into the hash or to the fallback, so both must outlive its use; a temporary
// fallback would dangle after the full expression.
const MoneyStyle &styleOfCurrency(const QHash<std::int64_t, MoneyStyle> &styles,
    std::optional<std::int64_t> currencyId, const MoneyStyle &fallback)
{
    if (currencyId)
        if (const auto it = styles.constFind(*currencyId); it != styles.cend())
            return *it;
    return fallback;
}

} // namespace tl
