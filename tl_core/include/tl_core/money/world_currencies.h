#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tl {

// One of the world's current currencies, as the program knows it without
// asking anyone.
struct WorldCurrency {
    QString code; // ISO 4217, upper case
    QString name; // English name
    QString symbol; // shown beside amounts; the code unless a short sign exists
    int minorDigits = 2;

    friend bool operator==(const WorldCurrency &, const WorldCurrency &) = default;

    // "EUR — Euro"; also the text form of the row.
    [[nodiscard]] QString label() const;
};

// The 154 currencies in code order, built once and kept.
[[nodiscard]] const std::vector<WorldCurrency> &worldCurrencies();

// The row of a code, trimmed and upper-cased first (" eur" finds EUR).
[[nodiscard]] std::optional<WorldCurrency> worldCurrencyByCode(QStringView code);

// The currency's decimal places; 2 for a code that is not in the table.
[[nodiscard]] int minorUnitDigitsOf(QStringView code);

// True for a code of the table and for the further valid ISO codes (funds,
// metals, test codes, withdrawn national currencies).
[[nodiscard]] bool isIsoCurrencyCode(QStringView code);

// True for the currencies whose local sign is a plain "$".
[[nodiscard]] bool hasBareDollarSign(QStringView code);

// Drops currency sign characters (with up to three letters before them: US$)
// and one leading or trailing code of the table: "USD 12.50" gives "12.50".
[[nodiscard]] QString dropCurrencySigns(const QString &text);

// For point-decimal habits, where a comma can only be a group mark: drops
// every comma, then the currency signs.
[[nodiscard]] QString stripCurrencyMarks(const QString &text);

} // namespace tl
