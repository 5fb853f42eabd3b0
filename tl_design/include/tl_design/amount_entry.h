#pragma once

#include "tl_core/money/money.h"
#include "tl_core/validation.h"

#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QValidator>

#include <functional>
#include <optional>

namespace tl {
class AppLocalizations;
class AmountFunctionResolver;
} // namespace tl

namespace tl::design {

class UnderstoodLine;

// A field's text with its selection, in UTF-16 units; -1 marks no selection.
struct EditValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;

    friend bool operator==(const EditValue &, const EditValue &) = default;
};

// A character whose dropping from a typed number leaves the same number: a
// blank or group mark (space, no-break, thin and narrow spaces, apostrophes)
// or a currency sign. Every other character reaches the field's check.
[[nodiscard]] bool dropLeavesTheNumber(char32_t c);

// The keystroke filter of every amount field: it drops only what leaves the
// same number (dropLeavesTheNumber, a "+" not inside a formula, control
// characters); a minus becomes "-". Both "." and "," always pass, whatever
// the user's marks: reading them is the parser's job, and refusing what is
// no amount ("--5", "31/02", "-5" where no negative is allowed) the check's.
struct MoneyInputFormatter {
    bool allowNegative = false; // a negative amount is allowed (the check's rule)
    bool expression = false; // operators and parentheses
    bool functions = false; // names, ";" and quoted text (with expression)

    [[nodiscard]] QString clean(const QString &text) const;
    // The value to show after an edit from `before` to `after`: an edit
    // whose every added character was dropped changes nothing at all.
    [[nodiscard]] EditValue formatEditUpdate(const EditValue &before, const EditValue &after) const;
};

// Applies a MoneyInputFormatter to the line edit it is set on.
class MoneyInputValidator final : public QValidator {
    Q_OBJECT
public:
    MoneyInputValidator(MoneyInputFormatter formatter, QLineEdit *field);
    State validate(QString &input, int &pos) const override;
    [[nodiscard]] const MoneyInputFormatter &formatter() const noexcept { return m_formatter; }

private:
    MoneyInputFormatter m_formatter;
    QLineEdit *m_field;
    // What the field held before the edit being validated.
    mutable EditValue m_accepted;
};

// An amount field: a line edit with the amount filter over it.
class AmountLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit AmountLineEdit(MoneyInputFormatter formatter = {}, QWidget *parent = nullptr);
};

// Replaces the field's text by what `evaluate` makes of it when the focus
// leaves the field; gaining the focus does nothing.
class EvaluateOnLeave final : public QObject {
    Q_OBJECT
public:
    using Evaluate = std::function<std::optional<QString>(const QString &)>;
    EvaluateOnLeave(QLineEdit *field, Evaluate evaluate);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_field;
    Evaluate m_evaluate;
};

struct UnderstoodAmountSettings {
    std::optional<int> maxDecimalPlaces = std::nullopt;
    bool refusesAmbiguity = true;
    bool expression = false;
    bool absolute = false;
    AmountFunctionResolver *functions = nullptr;
};

// "= 1,234.50" under an amount field, in the user's marks: the marks of the
// nearest SplitNumberMarks when made, and whatever setMarks gives later.
[[nodiscard]] UnderstoodLine *understoodAmountLine(
    QLineEdit *field, const UnderstoodAmountSettings &settings, QWidget *parent = nullptr);
void setUnderstoodAmountMarks(UnderstoodLine *line, const NumberMarks &marks);

// The wording of amount validation failures.
struct AmountValidationMessages {
    AmountValidationMessages() = delete;
    // The worded first error of the "amount" field.
    [[nodiscard]] static std::optional<QString> messageWith(
        const ValidationResult &result, const AppLocalizations &texts);
    // The worded first error for `field`, or of the whole result without one.
    [[nodiscard]] static std::optional<QString> messageIn(const ValidationResult &result,
        const AppLocalizations &texts, const std::optional<QString> &field = std::nullopt);
    // The two-readings sentence for a text that reads two ways, to show before saving.
    [[nodiscard]] static std::optional<QString> ambiguityMessage(const AppLocalizations &texts,
        const QString &text, const NumberMarks &marks, bool expression = false,
        std::optional<int> maxDecimalPlaces = std::nullopt);
};

} // namespace tl::design
