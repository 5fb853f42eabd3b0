#pragma once

#include "tl_core/money/decimal.h"
#include "tl_models/legacy_import/legacy_document.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl {

// The records of an import plan: what the new document will hold, every
// reference by the older document's id (a legacy id) and already resolved,
// so a plan never names a record it does not hold. Codes are this system's
// stored codes. Plain values; the import assigns the new rows.

using PlanRef = std::optional<std::int64_t>;

struct PlanCurrency {
    std::int64_t id = 0;
    QString code; // never empty
    QString name;
    QString symbol;
    std::optional<QString> uid;
    friend bool operator==(const PlanCurrency &, const PlanCurrency &) = default;
};

struct PlanAccountGroup {
    std::int64_t id = 0;
    QString name;
    int sortOrder = 0;
    std::optional<QString> uid;
    friend bool operator==(const PlanAccountGroup &, const PlanAccountGroup &) = default;
};

struct PlanBank {
    std::int64_t id = 0;
    QString name;
    std::optional<QString> uid;
    QString address, phone, webAddress, bankNumber, comment, swiftCode, transferCode;
    friend bool operator==(const PlanBank &, const PlanBank &) = default;
};

struct PlanAccount {
    std::int64_t id = 0;
    QString name;
    QString number;
    PlanRef currencyId, groupId, bankId;
    bool closed = false;
    bool hideReconciled = false;
    Decimal initialBalance, limit, apr;
    QString comment;
    int sortOrder = 0;
    std::optional<QString> uid;
    friend bool operator==(const PlanAccount &, const PlanAccount &) = default;
};

struct PlanTag {
    std::int64_t id = 0;
    QString name;
    std::int64_t color = 0; // 32-bit ARGB
    std::optional<QString> uid;
    friend bool operator==(const PlanTag &, const PlanTag &) = default;
};

struct PlanPayee {
    std::int64_t id = 0;
    QString name;
    QString comment; // the notes, address extras included
    bool isActive = false;
    PlanRef defaultCategoryId; // inferred from the payee's transactions
    std::optional<QString> uid;
    QString street, city, state, zip, country, homePhone, workPhone, mobilePhone, email, website;
    friend bool operator==(const PlanPayee &, const PlanPayee &) = default;
};

struct PlanCategory {
    std::int64_t id = 0;
    QString name;
    Decimal budgetLimit;
    std::optional<std::int64_t> budgetPeriod;
    std::optional<QString> uid;
    QString comment;
    QString code;
    Decimal vat;
    friend bool operator==(const PlanCategory &, const PlanCategory &) = default;
};

struct PlanExchangeRate {
    std::int64_t sourceCurrencyId = 0;
    std::int64_t targetCurrencyId = 0;
    Decimal rate = {};
    QDate date = {};
    std::optional<QString> uid = {};
    friend bool operator==(const PlanExchangeRate &, const PlanExchangeRate &) = default;
};

struct PlanInvestmentPrice {
    QDate date;
    Decimal price, change, open, volume, pe, eps, divYield, week52Low, week52High;
    friend bool operator==(const PlanInvestmentPrice &, const PlanInvestmentPrice &) = default;
};

struct PlanInvestment {
    std::int64_t id = 0;
    QString name = {};
    QString symbol = {};
    int type = 0; // InvestmentType code
    PlanRef currencyId = {};
    QString comment = {};
    QString quoteProvider = {}; // a provider id, or the older product's source name
    bool divideBy100 = false;
    bool autoDownload = false;
    std::optional<QString> uid = {};
    QList<PlanInvestmentPrice> prices = {};
    friend bool operator==(const PlanInvestment &, const PlanInvestment &) = default;
};

struct PlanInvestmentTransaction {
    std::int64_t investmentId = 0;
    std::int64_t accountId = 0;
    QDate date;
    int type = 0; // InvestmentTransactionType code
    Decimal count, price, commission, dividend;
    friend bool operator==(const PlanInvestmentTransaction &, const PlanInvestmentTransaction &) = default;
};

struct PlanSplit {
    PlanRef categoryId;
    PlanRef transferAccountId;
    Decimal amount; // positive goes the parent's way, negative the other way
    QString comment;
    QString amountExpression; // a bill line's formula, trimmed; "" otherwise
    QString transferAmountExpression;
    friend bool operator==(const PlanSplit &, const PlanSplit &) = default;
};

struct PlanTransaction {
    std::int64_t id = -1; // -1 when the older transaction had none
    std::int64_t accountId = 0;
    QDate date = {};
    int type = 0; // TransactionType code
    int state = 0; // TransactionState code
    PlanRef payeeId = {};
    PlanRef categoryId = {}; // none when split
    Decimal amount = {}; // never negative: the direction is in the type
    QString number = {}, transferNumber = {}, comment = {};
    PlanRef transferAccountId = {}; // transfers only
    std::optional<Decimal> transferAmount = {};
    std::optional<int> transferState = {};
    QList<PlanSplit> splits = {};
    QList<std::int64_t> tagIds = {};
    std::optional<QString> uid = {};
    friend bool operator==(const PlanTransaction &, const PlanTransaction &) = default;
};

struct PlanBill {
    std::int64_t accountId = 0;
    PlanRef payeeId = {}, categoryId = {};
    Decimal amount = {}; // never negative; zero when a formula works it out
    int type = 0; // TransactionType code
    int frequency = 0; // FrequencyType code
    QDate nextDate = {};
    bool automatic = false;
    QString comment = {};
    std::int64_t leadDays = 0;
    PlanRef transferAccountId = {};
    std::optional<Decimal> transferAmount = {};
    std::optional<std::int64_t> remainingPayments = {};
    QString sourceExpression = {}; // the older amount expression when the amount was zero
    std::optional<QString> amountExpression = {}; // canonical formula texts
    std::optional<QString> transferAmountExpression = {};
    QList<PlanSplit> splits = {};
    QList<std::int64_t> tagIds = {}; // as read, not looked up
    friend bool operator==(const PlanBill &, const PlanBill &) = default;
};

struct PlanBudgetLimitEntry {
    std::int64_t categoryId = 0;
    QDate month;
    Decimal limit;
    friend bool operator==(const PlanBudgetLimitEntry &, const PlanBudgetLimitEntry &) = default;
};

struct ImportPlan;

// The older document as an import plan with its report and kept payload.
// Pure: reads only its arguments. `extraWarnings` head the warnings;
// `rawPayload` is the text the document was read from, "" when none.
[[nodiscard]] ImportPlan mapLegacyDocument(
    const LegacyDocument &document, const QStringList &extraWarnings = {}, const QString &rawPayload = {});

// The code a legacy currency name gives: the 2-4 capitals in parentheses at
// its end, else its first 8 characters, "CUR" for a blank name.
[[nodiscard]] QString legacyCurrencyCode(const QString &name);

[[nodiscard]] QString payeeNotesWithAddressExtras(const QString &comment, const LegacyAddress &address);

// A formula that is only a number ('12.5', '-3,75'), or none.
[[nodiscard]] std::optional<Decimal> plainNumberExpression(const QString &text);

// The name by which warnings refer to a bill.
[[nodiscard]] QString scheduleLabel(const LegacyBill &bill);

} // namespace tl
