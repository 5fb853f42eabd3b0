#pragma once

#include "tl_core/money/decimal.h"

#include <QDate>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace tl {

// The one record every statement reader and live feed produces: a line of a
// bank statement, before it is matched against the document. Immutable; a
// changed copy is built anew.

struct SplitItemInfo {
    QString category = {}; // empty for a transfer split
    Decimal amount = {}; // signed as the transaction's amount
    QString memo = {};
    QString transferAccount = {}; // the other account's name, else empty

    friend bool operator==(const SplitItemInfo &, const SplitItemInfo &) = default;
};

struct TransactionInfo {
    QDate date = {}; // the calendar day, no time of day
    QString payee = {};
    QString category = {}; // always empty for a transfer
    QString checkNumber = {};
    QString memo = {};
    Decimal amount = {}; // positive into the account, negative out of it
    bool isTransfer = false;
    QString transferAccount = {};
    QString status = {}; // the clearing status as the file writes it
    QString fitId = {}; // the bank's own id of the line
    QList<SplitItemInfo> splits = {};

    friend bool operator==(const TransactionInfo &, const TransactionInfo &) = default;
};

// Code branches on the order of the members.
enum class BankFeedFormat { qif, ofx, csv, unknown };
enum class QifDateFormat { monthDayYear, dayMonthYear, yearMonthDay };
enum class QifDecimalSeparator { period, comma };

struct QifOptions {
    QifDateFormat dateFormat = QifDateFormat::monthDayYear;
    QifDecimalSeparator decimalSeparator = QifDecimalSeparator::period;

    friend bool operator==(const QifOptions &, const QifOptions &) = default;
};

// The text without control characters (C0, C1, DEL) and without the marks
// that reorder text (bidirectional embeddings, overrides and isolates), so a
// payee cannot turn round what the screens show after it; tabs and line
// breaks become one space.
[[nodiscard]] QString cleanStatementText(const QString &text);
// The line with its payee and memo cleaned so, and those of its split lines.
[[nodiscard]] TransactionInfo withCleanTexts(TransactionInfo line);

// "BankFeedFormat.ofx", "QifDateFormat.dayMonthYear", "QifDecimalSeparator.comma".
[[nodiscard]] QString textForm(BankFeedFormat format);
[[nodiscard]] QString textForm(QifDateFormat format);
[[nodiscard]] QString textForm(QifDecimalSeparator separator);

} // namespace tl
