#pragma once

#include "tl_core/money/money.h"
#include "tl_core/validation.h"
#include "tl_register/register_rows.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tl::reg {

// The columns that may ever be edited in place.
[[nodiscard]] const QStringList &inlineEditableFields();

// The one table both rules share: a column by the kind of its row. Only the
// side that carries the amount is editable, and a transfer or a split keeps
// its amount, payee or category for the dialog.
struct InlineRowKind {
    bool depositSide = false; // the deposit is not zero
    bool withdrawalSide = false; // the withdrawal is not zero
    bool imported = false;
    bool split = false;
    bool transfer = false;
};
[[nodiscard]] bool editableByKind(const QString &field, const InlineRowKind &kind);

// Whether a displayed row's cell may be edited in place: never on a bill row
// or another account's split line, else by the table. `field` is a column id
// ("payee").
[[nodiscard]] bool isInlineEditable(const RegisterRow &row, const QString &field);

// The text an editor starts with; amounts in entry form (no group marks).
[[nodiscard]] QString inlineInitialText(const RegisterRow &row, const QString &field, const NumberMarks &marks = {});

// The check of typed text for a column; valid for "date" and "s". Amounts
// are required, positive, without formula functions; `maxDecimalPlaces`
// and `ambiguityDecimalPlaces` apply when given.
[[nodiscard]] ValidationResult inlineValidate(const QString &field, const QString &text, const NumberMarks &marks,
    std::optional<int> maxDecimalPlaces = std::nullopt, std::optional<int> ambiguityDecimalPlaces = std::nullopt);

// The typed amount's value, arithmetic worked out to `places`; none when
// unreadable.
[[nodiscard]] std::optional<Decimal> inlineAmount(
    const QString &text, const NumberMarks &marks, std::optional<int> places = std::nullopt);

// The column Tab moves to from `column` among the shown ones in display
// order: the next (previous when backward) one with an editor; none at the
// end of the row, which Tab never leaves.
[[nodiscard]] std::optional<QString> nextTabField(const QStringList &shownColumns, const QString &column,
    const std::function<bool(const QString &)> &hasEditor, bool backward = false);

// The names a payee or category editor offers for its text: those holding
// the trimmed text in any letter case, in their given order, without the
// one typed exactly, at most eight.
inline constexpr int maxInlineSuggestions = 8;
[[nodiscard]] QStringList inlineNameSuggestions(const QStringList &names, const QString &text);

} // namespace tl::reg
