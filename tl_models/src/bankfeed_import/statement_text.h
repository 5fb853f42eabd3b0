#pragma once

// The text rules the statement readers share: numbers, dates and amounts as
// a person writes them.

#include "tl_core/ascii.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QChar>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tl {

// ASCII digits only, at most nine of them; none for anything else.
[[nodiscard]] std::optional<int> wholeNumber(QStringView text);

// The trimmed parts of a date text: hyphens, periods, apostrophes and white
// space all separate like a slash; empty parts are dropped.
[[nodiscard]] QStringList dateParts(const QString &text);

// Three numbers in the given order (or a day, a month's name in English or
// German and a year) (a four-digit first part is always a
// year first), two-digit years pivoting at 30, and only a day that exists.
[[nodiscard]] std::optional<QDate> parseStatementDate(const QString &text, QifDateFormat order);

// An amount in the given decimal mark. The other mark counts as a thousands
// mark only where it groups the whole part in threes; anywhere else the text
// is not read, so 12.5 under the comma never becomes 125.
[[nodiscard]] std::optional<Decimal> parseStatementAmount(const QString &text, QifDecimalSeparator mark);

} // namespace tl
