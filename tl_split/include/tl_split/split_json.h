#pragma once

#include "tl_split/split_model.h"

#include <QByteArray>

namespace tl::split {

// The wire form of expenses and settlements: the payload of a document's
// split records and of a shared group's documents, so keys, their order and
// the value forms are fixed. Written as compact JSON text with the keys in
// their fixed order; decimals in their shortest exact text, times in UTC
// with milliseconds.
//
// The readers take outside data: text that is not one JSON object, a required key that is missing or of the
// wrong type, a decimal or a time that does not read, fails the whole read
// with FormatFailure. An unknown method, kind or allocation name is no
// failure: it reads as equal, fee and proportional.
[[nodiscard]] QByteArray expenseToJson(const SplitExpense &expense);
[[nodiscard]] SplitExpense expenseFromJson(const QByteArray &text);
[[nodiscard]] QByteArray settlementToJson(const Settlement &settlement);
[[nodiscard]] Settlement settlementFromJson(const QByteArray &text);

// A string for compact JSON text, quotes included.
[[nodiscard]] QByteArray jsonString(const QString &text);
// A date-time in the wire's form: UTC, milliseconds, "Z".
[[nodiscard]] QString jsonDateTime(const QDateTime &at);

} // namespace tl::split
