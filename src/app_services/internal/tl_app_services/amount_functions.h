#pragma once

#include "tl_core/formula/amount_function.h"
#include "tl_core/money/decimal.h"
#include "tl_schema/rows.h"
#include "tl_store/schedule_amounts.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace tl {

class Clock;
namespace db {
class AppDatabase;
}

// What the functions need of an account's money style.
struct AccountMoneyStyle {
    QString currencyCode;
    int decimalPlaces = 2;
};

// Reads a date as the user writes dates (the date format in use).
using UserDateReader = std::function<std::optional<QDate>(const QString &)>;

class BoundAmountFunctions;

// A snapshot of the ledger for the Balance and Interest functions of amount
// formulas, with per-account caches built on first use. Immutable apart
// from its caches; replaced whenever what it was built from changes.
// Not thread-safe: one thread (the UI thread) uses it.
class AmountFunctionSource {
public:
    struct Inputs {
        // Absent while still loading: the source is not ready.
        std::optional<QList<db::Account>> accounts;
        std::optional<QList<db::Transaction>> transactions;
        std::optional<QList<db::TransactionSplit>> splits;
        std::optional<QList<db::ScheduledTransaction>> schedules;
        QHash<std::int64_t, AccountMoneyStyle> moneyStyles; // by account id
        UserDateReader userDates;
    };

    AmountFunctionSource(Inputs inputs, const Clock &clock);
    ~AmountFunctionSource();
    AmountFunctionSource(const AmountFunctionSource &) = delete;
    AmountFunctionSource &operator=(const AmountFunctionSource &) = delete;

    [[nodiscard]] bool ready() const noexcept { return m_ready; }

    // Bound to the account's currency and the occurrence day; stored
    // formulas read ISO dates only.
    [[nodiscard]] std::unique_ptr<BoundAmountFunctions> forSchedule(
        std::int64_t accountId, QDate date, bool isoDatesOnly = true);
    // Bound to the account's currency, without a day; dates as the user writes them.
    [[nodiscard]] std::unique_ptr<BoundAmountFunctions> forField(std::int64_t accountId);

    // The balance after every transaction (no day) or after the last one on
    // or before the day; the initial balance when none qualifies.
    [[nodiscard]] Decimal balanceOf(const db::Account &account, std::optional<QDate> day);
    // Net of the scheduled occurrences dated before the day; nothing when
    // one of them cannot be worked out.
    [[nodiscard]] std::optional<Decimal> billsBefore(const db::Account &account, QDate day);
    // Works out a schedule's amounts on a day, memoised.
    [[nodiscard]] db::ScheduleWorkedOut workedOut(const db::ScheduledTransaction &schedule, QDate day);

    [[nodiscard]] std::optional<QString> currencyOf(std::int64_t accountId) const;
    [[nodiscard]] int placesOf(std::int64_t accountId) const;
    [[nodiscard]] const QList<db::Account> &accounts() const noexcept { return m_accounts; }
    [[nodiscard]] QDate today() const;
    [[nodiscard]] const UserDateReader &userDates() const noexcept { return m_userDates; }

private:
    struct LedgerRow {
        QDate date;
        std::int64_t id;
        Decimal net;
    };
    [[nodiscard]] const std::vector<LedgerRow> &ledger(const db::Account &account);
    [[nodiscard]] db::ScheduleWorkedOut compute(const db::ScheduledTransaction &schedule, QDate day);

    bool m_ready;
    QList<db::Account> m_accounts;
    QList<db::Transaction> m_transactions;
    QList<db::TransactionSplit> m_splits;
    QList<db::ScheduledTransaction> m_schedules;
    QHash<std::int64_t, AccountMoneyStyle> m_styles;
    UserDateReader m_userDates;
    const Clock &m_clock;

    std::map<std::int64_t, std::vector<LedgerRow>> m_ledgers;
    std::optional<QHash<std::int64_t, const db::Transaction *>> m_txById;
    std::map<std::pair<std::int64_t, QDate>, db::ScheduleWorkedOut> m_memo;
    std::set<std::pair<std::int64_t, QDate>> m_working;
};

// The portfolio's accounts, its live transactions, every split line, its live
// schedules and the accounts' money styles, as a source is built from them;
// without a date reader. On the database's thread.
[[nodiscard]] AmountFunctionSource::Inputs readAmountFunctionInputs(
    db::AppDatabase &database, std::int64_t portfolioId);

// Balance and Interest bound to the account whose amount is computed.
class BoundAmountFunctions final : public AmountFunctionResolver {
public:
    BoundAmountFunctions(AmountFunctionSource &source, std::optional<QString> currency,
        std::optional<QDate> day, bool isoDatesOnly);

    FunctionAnswer balance(
        const QString &account, const std::optional<QString> &date, std::optional<int> day) override;
    FunctionAnswer interest(const QString &account) override;

private:
    [[nodiscard]] std::variant<const db::Account *, FunctionFault> find(const QString &name) const;
    [[nodiscard]] std::optional<QDate> readDate(const QString &text) const;
    [[nodiscard]] QDate dayOfMonth(int day) const;

    AmountFunctionSource &m_source;
    std::optional<QString> m_currency;
    std::optional<QDate> m_day;
    bool m_isoDatesOnly;
};

// For dialogs: looks the functions up only when a formula calls one; with
// none to be had, every call is not calculable.
class LazyAmountFunctions final : public AmountFunctionResolver {
public:
    using Lookup = std::function<std::unique_ptr<BoundAmountFunctions>()>;
    explicit LazyAmountFunctions(Lookup lookup);

    FunctionAnswer balance(
        const QString &account, const std::optional<QString> &date, std::optional<int> day) override;
    FunctionAnswer interest(const QString &account) override;

private:
    Lookup m_lookup;
};

} // namespace tl
