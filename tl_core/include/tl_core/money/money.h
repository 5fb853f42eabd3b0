#pragma once

#include "tl_core/money/decimal.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

// The user's decimal and group marks, with which amounts are written and read.
struct NumberMarks {
    QString decimal = QStringLiteral(".");
    QString group = QStringLiteral(","); // may be empty: no grouping

    friend bool operator==(const NumberMarks &, const NumberMarks &) = default;

    // NumberMarks(decimal: ".", group: ",")
    [[nodiscard]] QString toString() const;
    // 1,234.56 in these marks, for previews of a number format.
    [[nodiscard]] QString sample() const;
};

struct FormatAmountOptions {
    QString symbol = QStringLiteral("$");
    int decimalPlaces = 2; // held to 0..kMaxDecimalPlaces
    NumberMarks marks = {};
};

// Money text: -$1,234.50, CHF 1,234.50. An amount that rounds to zero never
// shows a minus sign.
[[nodiscard]] QString formatAmount(const Decimal &amount, const FormatAmountOptions &options = {});

// As formatAmount, but with every digit of the amount: places fewer than its
// own widen to them, even past kMaxDecimalPlaces. For echoing typed text,
// whose digits are never rounded away.
[[nodiscard]] QString formatAmountWithEveryDigit(
    const Decimal &amount, const FormatAmountOptions &options = {});

// A count with group marks: -1,234.
[[nodiscard]] QString groupedInt(std::int64_t n, const NumberMarks &marks = {});

// `text` uses "." as its point; the first one becomes the user's decimal mark.
[[nodiscard]] QString withDecimalMark(const QString &text, const NumberMarks &marks = {});

struct AmountEntryOptions {
    std::optional<int> decimalPlaces = std::nullopt; // held to 0..kMaxDecimalPlaces
};

// The editable text of an amount field: no symbol, no group marks.
[[nodiscard]] QString amountEntryText(
    const Decimal &amount, const NumberMarks &marks = {}, const AmountEntryOptions &options = {});

} // namespace tl
