/*
 * Records an investment trade together with the cash it moves in the account.
 * addInvestmentTransaction works out the signed cash effect, settles the amount when security and
 * account differ in currency, books a deposit or withdrawal and then stores the trade linked to
 * it, all in one transaction. planCash follows the same effect, currency check and conversion but
 * writes nothing. Both get the currencies from currencyContext and the decimal places from
 * accountMoneyStyleOf.
 */
#include "tl_data_services/investment_service.h"

#include "tl_core/finance/currency_identity.h"
#include "tl_core/finance/holdings.h"
#include "tl_core/finance/investment_calc.h"
#include "tl_core/message_ids.h"
#include "tl_schema/select.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

#include <vector>

namespace tl::db {
namespace {

// The currencies of one trade as worked out from the account, the security and the document's
// defaults. cross says that the cash effect is not in the account's currency and cannot be booked
// there as it stands.
struct CurrencyContext {
    std::optional<std::int64_t> accountCurrencyId;
    std::optional<std::int64_t> baseCurrencyId;
    bool cross = false;
    SameCurrencyMap same;
    std::optional<std::int64_t> securityCurrencyId;
};

template<class Table> auto rowById(Table &table, std::int64_t id)
{
    auto rows = selectRows(table, QStringLiteral("WHERE id = ?"), {Value(id)});
    return rows.isEmpty() ? std::nullopt : std::optional(rows.first());
}

// Gives none when the account or the investment is not found; both callers then go on as if there
// were no currency difference.
std::optional<CurrencyContext> currencyContext(
    AppDatabase &db, std::int64_t investmentId, std::int64_t accountId)
{
    const auto account = rowById(db.tables().accounts(), accountId);
    const auto investment = rowById(db.tables().investments(), investmentId);
    if (!account || !investment)
        return std::nullopt;
    CurrencyStore currencies(db);
    CurrencyContext c;
    c.same = sameCurrencyIdsOf(currencies.currencyInfos());
    const std::optional<std::int64_t> usd = currencies.usdCurrencyId();
    const std::optional<std::int64_t> base = currencies.defaultCurrencyId();
    const std::optional<std::int64_t> own = account->currencyId;
    const std::optional<std::int64_t> security = investment->currencyId;
    c.accountCurrencyId = effectiveAccountCurrencyId(own, base, usd, c.same);
    c.securityCurrencyId = effectiveSecurityCurrencyId(own, base, usd, c.same, security);
    c.cross = isCrossCurrency(own, base, usd, c.same, security);
    c.baseCurrencyId = sameCurrencyId(c.same, base);
    return c;
}

QList<FxRate> latestRates(AppDatabase &db, const SameCurrencyMap &same)
{
    CurrencyStore currencies(db);
    return latestFxRates(currencies.liveRates(), currencies.loadManualRateKeysOrNone(), same);
}

Decimal cashEffectOf(const NewTrade &t)
{
    return investmentCashEffect({.type = t.type,
        .count = t.count,
        .price = t.price,
        .commission = t.commission,
        .dividend = t.dividend});
}

// The text for the cash row, such as "Buy 10 XYZ", or "Buy 10 investment" when there is no symbol.
// add and remove give an empty string.
QString defaultComment(InvestmentTransactionType type, const Decimal &count, const QString &symbol)
{
    using T = InvestmentTransactionType;
    const QString label = symbol.isEmpty() ? QStringLiteral("investment") : symbol;
    const QString dash = QStringLiteral(" \u2014 ");
    switch (type) {
    case T::buy:
        return QStringLiteral("Buy ") + count.toString() + QLatin1Char(' ') + label;
    case T::sell:
        return QStringLiteral("Sell ") + count.toString() + QLatin1Char(' ') + label;
    case T::dividend:
        return QStringLiteral("Dividend") + dash + label;
    case T::reinvest:
        return QStringLiteral("Reinvested dividend") + dash + label;
    case T::shortTermCapitalGain:
        return QStringLiteral("Short-term capital gain") + dash + label;
    case T::longTermCapitalGain:
        return QStringLiteral("Long-term capital gain") + dash + label;
    case T::reinvestShortTermCapitalGain:
        return QStringLiteral("Reinvested short-term capital gain") + dash + label;
    case T::reinvestLongTermCapitalGain:
        return QStringLiteral("Reinvested long-term capital gain") + dash + label;
    case T::add:
    case T::remove:
        break;
    }
    return {};
}

// Thrown inside the transaction to undo it; handed back as the refusal.
struct Refused {
    Message message;
};

} // namespace

// An account that is not found gets the style for no currency, so callers need no check of their
// own.
MoneyStyle accountMoneyStyleOf(AppDatabase &db, std::int64_t accountId, const NumberMarks &marks)
{
    const auto account = rowById(db.tables().accounts(), accountId);
    CurrencyStore currencies(db);
    const DocumentMoneyStyles styles
        = documentMoneyStyles(currencies.currencyInfos(), currencies.defaultCurrencyId(), marks);
    return styleOfCurrency(styles.byCurrencyId,
        account ? std::optional<std::int64_t>(account->currencyId) : std::nullopt, styles.noCurrency);
}

// Stores both rows or neither: a refusal is thrown as Refused, which undoes the transaction and
// comes back as the error value, while other exceptions pass on to the caller. When the effect is
// zero no cash row is made and the trade is stored without a link.
Expected<AddedTrade, Message> InvestmentService::addInvestmentTransaction(const NewTrade &trade)
{
    try {
        return m_db.transaction([&] {
            const Decimal effect = cashEffectOf(trade);
            AddedTrade added;
            std::optional<std::int64_t> cashId;
            if (!effect.isZero()) {
                // The cash row holds a positive amount, and the sign of effect lives on as deposit
                // or withdrawal. Without a currency difference this amount is booked as it is and
                // trade.cashAmount is not looked at.
                Decimal amount = effect.abs();
                const std::optional<CurrencyContext> context
                    = currencyContext(m_db, trade.investmentId, trade.accountId);
                if (context && context->cross) {
                    const int places = accountMoneyStyleOf(m_db, trade.accountId).decimalPlaces;
                    std::optional<Decimal> cash = trade.cashAmount;
                    if (!cash && trade.allowUnconverted && context->securityCurrencyId
                        && context->accountCurrencyId) {
                        // The import's trades carry no cash amount: convert
                        // at the latest rate rather than book one currency's
                        // amount as another's.
                        cash = convertCashAtLatestRate(amount, context->baseCurrencyId, places,
                            *context->securityCurrencyId, latestRates(m_db, context->same),
                            *context->accountCurrencyId);
                        // A cash side too small to show in the account is
                        // booked as the security's amount, never refused.
                        if (cash && cash->rounded(places).signum() <= 0)
                            cash.reset();
                        // Tells the caller that no usable conversion was found and that amount is
                        // still in the security's currency.
                        added.bookedUnconverted = !cash;
                    }
                    if (cash) {
                        // Two checks, because a positive amount can still vanish: with two decimal
                        // places 0.004 rounds to 0.00. A converted amount was already tested
                        // above, so these refusals concern cash the caller gave.
                        if (cash->signum() <= 0)
                            throw Refused {msg::tradeCashAmountNeeded()};
                        amount = cash->rounded(places);
                        if (amount.signum() <= 0)
                            throw Refused {msg::tradeCashRoundsToZero()};
                    } else if (!trade.allowUnconverted) {
                        throw Refused {msg::tradeCashAmountNeeded()};
                    }
                }
                // Added before the trade, because the trade row stores this id as its link.
                cashId = TransactionStore(m_db).addTransaction({.accountId = trade.accountId,
                    .date = trade.date,
                    .type = effect.signum() > 0 ? TransactionType::deposit : TransactionType::withdrawal,
                    .amount = amount,
                    .comment = defaultComment(trade.type, trade.count, trade.symbol),
                    .state = TransactionState::uncleared});
            }
            InvestmentTransactionsCompanion row;
            row.accountId = trade.accountId;
            row.investmentId = trade.investmentId;
            row.date = trade.date;
            row.type = code(trade.type);
            row.count = trade.count;
            row.price = trade.price;
            row.commission = trade.commission;
            row.dividend = trade.dividend;
            row.comment = QString();
            row.linkedTransactionId = detail::present(cashId);
            added.tradeId = InvestmentStore(m_db).addInvestmentTransactionRaw(row);
            return Expected<AddedTrade, Message>(added);
        });
    } catch (const Refused &refused) {
        return unexpected(refused.message);
    }
}

// cashEffect keeps its sign, but convertedCash is made from the absolute value, so the direction
// must be read from cashEffect. convertedCash stays empty when either currency is unknown, and no
// refusal is raised here.
TradeCashPlan InvestmentService::planCash(std::int64_t accountId, const Decimal &commission,
    const Decimal &count, const Decimal &dividend, std::int64_t investmentId, const Decimal &price,
    InvestmentTransactionType type)
{
    const Decimal effect = investmentCashEffect(
        {.type = type, .count = count, .price = price, .commission = commission, .dividend = dividend});
    const std::optional<CurrencyContext> context = currencyContext(m_db, investmentId, accountId);
    if (!context || !context->cross)
        return {.cashEffect = effect};
    // No cash moves, so neither the rates nor the account's decimal places are looked up.
    if (effect.isZero())
        return {.cashEffect = effect, .crossCurrency = true};
    const int places = accountMoneyStyleOf(m_db, accountId).decimalPlaces;
    std::optional<Decimal> converted;
    if (context->securityCurrencyId && context->accountCurrencyId)
        converted = convertCashAtLatestRate(effect.abs(), context->baseCurrencyId, places,
            *context->securityCurrencyId, latestRates(m_db, context->same), *context->accountCurrencyId);
    return {.cashEffect = effect,
        .crossCurrency = true,
        .convertedCash = converted,
        .accountDecimalPlaces = places};
}

} // namespace tl::db
