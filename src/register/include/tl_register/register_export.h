#pragma once

#include "tl_core/money/money.h"
#include "tl_register/register_rows.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>

namespace tl {
class AppLocalizations;
}

namespace tl::reg {

// Copied rows as a spreadsheet takes them: one line per row, nine
// tab-separated fields (number, date, payee, category, state mark,
// withdrawal, deposit, balance, comment), amounts without a symbol. A field
// holding a tab, a line break or a quote is quoted, its quotes doubled, so
// pasting it keeps the columns.
// The one-letter mark of a row's state in copied and exported text: C, R or
// I, nothing for an uncleared row.
[[nodiscard]] QString stateLetter(TransactionState state);
[[nodiscard]] QString registerToClipboardText(const AppLocalizations &texts, const RegisterRows &rows,
    const std::function<QString(QDate)> &date, int decimalPlaces, const NumberMarks &marks);

} // namespace tl::reg
