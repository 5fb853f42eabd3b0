#pragma once

#include "tl_core/finance/currency_identity.h"
#include "tl_core/finance/exchange.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/period.h"
#include "tl_reports/report_rows.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::reports {

// Turns amounts of an account or a currency into the base currency with the
// current rates, and remembers the currencies that had no rate and passed
// at face value. One per computation: its caches make it unfit to share
// between threads.
class BaseConverter {
public:
    // `rates` on canonical ids already (canonicalRates); `identities` is the
    // document's same-currency map.
    BaseConverter(QHash<std::int64_t, std::optional<std::int64_t>> accountCurrencies, QList<FxRate> rates,
        std::optional<std::int64_t> baseCurrencyId, std::optional<std::int64_t> defaultCurrencyId,
        SameCurrencyMap identities);

    // Callers pass the base currency, the USD currency for accounts without
    // one and the latest rates; the rates are reduced to canonical ids here.
    [[nodiscard]] static BaseConverter forAccounts(const QList<ReportAccount> &accounts,
        std::optional<std::int64_t> baseCurrencyId, std::optional<std::int64_t> defaultCurrencyId,
        const QList<FxRate> &rates, const SameCurrencyMap &identities);

    [[nodiscard]] Decimal toBase(const Decimal &amount, std::int64_t accountId);
    // None for an account the converter was not built with, or when neither
    // the account nor the default has a currency.
    [[nodiscard]] std::optional<std::int64_t> currencyOfAccount(std::int64_t accountId) const;
    // An absent currency reads as the default currency.
    [[nodiscard]] Decimal toBaseFromCurrency(const Decimal &amount, std::optional<std::int64_t> currencyId);
    // The amount of a canonical currency in the base currency.
    [[nodiscard]] Decimal convert(const Decimal &amount, std::optional<std::int64_t> currencyId);

    [[nodiscard]] std::optional<std::int64_t> baseCurrencyId() const { return m_baseCurrencyId; }
    [[nodiscard]] std::optional<std::int64_t> defaultCurrencyId() const { return m_defaultCurrencyId; }
    [[nodiscard]] const QList<FxRate> &rates() const { return m_rates; }
    [[nodiscard]] const QSet<std::int64_t> &convertedWithoutRate() const { return m_convertedWithoutRate; }

private:
    struct Factor {
        bool same = true; // no conversion: the amount passes as it is
        Decimal rate {};
        std::optional<std::int64_t> unrated {}; // noted when used
    };
    [[nodiscard]] Factor factorFor(std::optional<std::int64_t> currencyId) const;
    [[nodiscard]] Decimal apply(const Factor &factor, const Decimal &amount);

    QHash<std::int64_t, std::optional<std::int64_t>> m_accountCurrencies;
    QList<FxRate> m_rates;
    std::optional<std::int64_t> m_baseCurrencyId;
    std::optional<std::int64_t> m_defaultCurrencyId;
    SameCurrencyMap m_identities;
    QSet<std::int64_t> m_convertedWithoutRate;
    // Per account and per currency, the factor found the first time.
    QHash<std::int64_t, Factor> m_byAccount;
    QHash<std::int64_t, Factor> m_byCurrency;
};

// Which accounts are in a report's scope, when transfers take part.
class TransferSides {
public:
    explicit TransferSides(QSet<std::int64_t> accountsInScope)
        : m_accounts(std::move(accountsInScope))
    {
    }
    [[nodiscard]] bool accepts(std::optional<std::int64_t> accountId) const
    {
        return accountId && m_accounts.contains(*accountId);
    }

private:
    QSet<std::int64_t> m_accounts;
};

struct CashflowPoint {
    QDate start {};
    QString label {};
    Decimal net {};
    Decimal running {};

    friend bool operator==(const CashflowPoint &, const CashflowPoint &) = default;
};

struct IncomeExpense {
    Decimal income {};
    Decimal expense {};

    [[nodiscard]] Decimal net() const { return income - expense; }
    friend bool operator==(const IncomeExpense &, const IncomeExpense &) = default;
};

struct CashflowOptions {
    std::function<QString(QDate)> dayLabel {};
    Decimal opening {};
    const TransferSides *transfers = nullptr; // not owned
};

// Per day, or per month once the range touches more than two months.
[[nodiscard]] QList<CashflowPoint> cashflowSeries(const Rows<ReportTransaction> &transactions,
    const Rows<ReportSplit> &splits, const DateRange &range, BaseConverter &converter,
    const CashflowOptions &options = {});

// Transfers and transfer lines take no part.
[[nodiscard]] IncomeExpense incomeExpense(
    const Rows<ReportTransaction> &transactions, const Rows<ReportSplit> &splits, BaseConverter &converter);

// The first day of every month the range touches.
[[nodiscard]] QList<QDate> monthStarts(const DateRange &range);

} // namespace tl::reports
