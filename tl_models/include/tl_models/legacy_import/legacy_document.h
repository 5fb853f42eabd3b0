#pragma once

#include "tl_core/money/decimal.h"
#include "tl_models/legacy_import/legacy_value.h"

#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

// The older product's document in one shape, whatever it was read from (its
// JSON export, its XML export, its data file). Built from the JSON form by
// the fromJson constructors, which never reject a value: a missing key, a
// value of the wrong kind or a text that does not parse takes the field's
// default. Judging what was dropped is the mapper's work. Plain immutable
// values; the document owns all of its records.

using LegacyId = std::optional<std::int64_t>; // 0 never stands for a reference

struct LegacyCurrency {
    std::optional<QString> uid;
    LegacyId id;
    QString name;
    QString symbol; // the older product's currency code, such as EUR
    [[nodiscard]] static LegacyCurrency fromJson(const LegacyMap &json);
};

struct LegacyAccountGroup {
    std::optional<QString> uid;
    LegacyId id;
    QString name;
};

// A money field whose text is no number the older product writes (a
// decimal comma, say): its name and text. The field reads as 0, and the
// mapper says so.
struct LegacyUnreadNumber {
    QString field;
    QString text;
    friend bool operator==(const LegacyUnreadNumber &, const LegacyUnreadNumber &) = default;
};

struct LegacyAccount {
    std::optional<QString> uid;
    LegacyId id;
    QString name;
    QString number;
    LegacyId currencyId;
    LegacyId bankId;
    LegacyId groupId;
    bool closed = false;
    Decimal initialBalance;
    QList<LegacyUnreadNumber> unreadNumbers;
    Decimal limit;
    Decimal apr;
    QString comment;
    bool hideReconciled = false;
    [[nodiscard]] static LegacyAccount fromJson(const LegacyMap &json);
};

struct LegacyAddress {
    QString street, city, state, zip, country, homePhone, workPhone, mobilePhone, fax, pager, email, webSite,
        comment;
    [[nodiscard]] static LegacyAddress fromJson(const LegacyMap &json);
};

struct LegacyPayee {
    std::optional<QString> uid;
    LegacyId id;
    QString name;
    QString comment;
    std::int64_t state = 0; // the older product's payee state code
    LegacyAddress address;
    [[nodiscard]] static LegacyPayee fromJson(const LegacyMap &json);
};

struct LegacyCategory {
    std::optional<QString> uid;
    LegacyId id;
    QString name;
    QString fullName;
    QString comment;
    Decimal budgetLimit;
    std::optional<std::int64_t> budgetPeriod;
    QString code;
    QString vat;
    [[nodiscard]] static LegacyCategory fromJson(const LegacyMap &json);
};

struct LegacyTag {
    std::optional<QString> uid;
    LegacyId id;
    QString name;
    std::int64_t color = 0xFF888888;
    [[nodiscard]] static LegacyTag fromJson(const LegacyMap &json);
};

struct LegacyBank {
    std::optional<QString> uid;
    LegacyId id;
    QString name, address, phone, webAddress, bankNumber, swiftCode, transferCode, comment;
    [[nodiscard]] static LegacyBank fromJson(const LegacyMap &json);
};

struct LegacySplit {
    LegacyId categoryId;
    Decimal amount;
    QList<LegacyUnreadNumber> unreadNumbers;
    QString comment;
    LegacyId transferAccountId;
    std::optional<Decimal> transferAmount;
    std::optional<std::int64_t> transferStatus;
    QString expression; // not trimmed
    QString transferExpression;
    [[nodiscard]] static LegacySplit fromJson(const LegacyMap &json);
};

struct LegacyInvestmentTransaction {
    std::int64_t type = 1;
    LegacyId investmentId;
    Decimal count;
    Decimal price;
    Decimal commission;
    Decimal dividend;
    [[nodiscard]] static LegacyInvestmentTransaction fromJson(const LegacyMap &json);
};

struct LegacyTransaction {
    std::optional<QString> uid;
    LegacyId id;
    std::optional<std::int64_t> accountId; // 0 stays 0
    QDate date;
    std::int64_t type = 2;
    LegacyId payeeId;
    LegacyId categoryId;
    Decimal amount;
    QList<LegacyUnreadNumber> unreadNumbers;
    QString comment;
    std::int64_t status = 0;
    QString number;
    QString transferNumber;
    LegacyId transferAccountId;
    std::optional<Decimal> transferAmount;
    std::optional<std::int64_t> transferStatus;
    std::int64_t extType = 0; // 1 marks an investment transaction
    std::optional<LegacyInvestmentTransaction> investmentTransaction;
    QList<std::int64_t> tagIds;
    QList<LegacySplit> splits;
    [[nodiscard]] static LegacyTransaction fromJson(const LegacyMap &json);
};

struct LegacyExchangeRate {
    std::optional<QString> uid;
    LegacyId sourceCurrencyId;
    LegacyId targetCurrencyId;
    Decimal rate;
    std::optional<QDate> date;
    [[nodiscard]] static LegacyExchangeRate fromJson(const LegacyMap &json);
};

struct LegacyInvestmentPrice {
    QDate date;
    Decimal price, change, open, volume, pe, eps, divYield, week52Low, week52High;
    [[nodiscard]] static LegacyInvestmentPrice fromJson(const LegacyMap &json);
};

struct LegacyInvestment {
    std::optional<QString> uid;
    LegacyId id;
    QString name;
    QString symbol;
    std::int64_t type = 0;
    LegacyId currencyId;
    QString comment;
    QString extractor; // the quote source the older product used
    bool divideBy100 = false;
    bool autoDownloadEnabled = false;
    QList<LegacyInvestmentPrice> prices;
    [[nodiscard]] static LegacyInvestment fromJson(const LegacyMap &json);
};

// A scheduled transaction of the older product; it has no uid.
struct LegacyBill {
    LegacyId id;
    QString name;
    LegacyId accountId;
    LegacyId payeeId;
    LegacyId categoryId;
    Decimal amount;
    std::int64_t type = 2;
    std::int64_t frequency = 4;
    QDate nextDate;
    bool automatic = false;
    QString comment;
    std::int64_t leadDays = 0;
    LegacyId transferAccountId;
    std::optional<Decimal> transferAmount;
    std::int64_t numberOfPayments = 0;
    QString expression; // trimmed
    QString transferExpression; // trimmed
    QList<LegacySplit> splits;
    QList<std::int64_t> tagIds;
    [[nodiscard]] static LegacyBill fromJson(const LegacyMap &json);
};

struct LegacyBudgetLimit {
    LegacyId categoryId;
    QDate month; // the first day of the budget month
    Decimal limit;
};

struct LegacyDocument {
    QList<LegacyCurrency> currencies;
    QList<LegacyAccountGroup> accountGroups;
    QList<LegacyAccount> accounts;
    QList<LegacyPayee> payees;
    QList<LegacyCategory> categories;
    QList<LegacyTransaction> transactions;
    QList<LegacyExchangeRate> exchangeRates;
    QList<LegacyBank> banks;
    QList<LegacyTag> tags;
    QList<LegacyBill> bills;
    QList<LegacyInvestment> investments;
    LegacyValue::List importRules; // the raw lists, elements unchanged
    LegacyValue::List favoriteReports;
    LegacyValue::List transactionCategories;
    LegacyValue::List receipts;
    QList<LegacyBudgetLimit> budgetLimits;
    LegacyMap userSettings;
    LegacyId defaultCurrencyId;
    LegacyMap raw; // the whole top-level object the document was built from

    // Throws FormatFailure only for a date beyond the calendar's range.
    [[nodiscard]] static LegacyDocument fromJson(const LegacyMap &json);

    // The start of the older document's fiscal year: both or neither.
    [[nodiscard]] std::optional<std::int64_t> fiscalYearMonth() const;
    [[nodiscard]] std::optional<std::int64_t> fiscalYearDay() const;
};

// The integer text rule of the older product's readers: an optional sign and
// decimal digits, or hexadecimal digits after 0x, white space around ignored,
// within 64 bits.
[[nodiscard]] std::optional<std::int64_t> legacyIntegerText(QStringView text);

// Plain decimal notation (sign, digits, point, digits, exponent) as a
// decimal; none for anything else, a comma or an inner blank included.
[[nodiscard]] std::optional<Decimal> legacyDecimalText(QStringView text);

// Whether the first character after leading white space is `c`; a byte-order
// mark counts as white space.
[[nodiscard]] bool legacyTextBeginsWith(QStringView text, QChar c);

// Year, month and day with an out-of-range month or day rolling over; throws
// FormatFailure beyond the calendar's range.
[[nodiscard]] QDate legacyRolledDate(std::int64_t year, std::int64_t month, std::int64_t day);

// A JSON export's text as a document; throws FormatFailure on text that is not
// JSON or whose top-level value is not an object.
[[nodiscard]] LegacyDocument readLegacyJson(QStringView text);

// A payload kept by an import read back, or none when it is not a kept JSON
// payload or does not read. Never throws.
[[nodiscard]] std::optional<LegacyDocument> readKeptExport(QStringView text);

} // namespace tl
