/*
 * Filters what is typed into amount fields and words the errors found in them. MoneyInputValidator
 * hands each edit, together with the last accepted one, to MoneyInputFormatter and writes the
 * result back into the line edit. EvaluateOnLeave may replace the text when the focus leaves, and
 * an UnderstoodLine describes how the text is read under number marks that can be swapped later.
 * The message helpers choose one error and give an ambiguous amount a sentence with both readings.
 */
#include "tl_design/amount_entry.h"

#include "tl_design/feedback.h"
#include "tl_design/split_number_marks.h"

#include "tl_core/money/amount_text.h"
#include "tl_l10n/app_localizations.h"

#include <QEvent>
#include <QFocusEvent>

#include <algorithm>

namespace tl::design {
namespace {

constexpr char32_t kMinusSign = 0x2212;

bool isAsciiLetter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

} // namespace

// Blanks and apostrophes that group digits, and any currency symbol. Point and comma are not among
// them, since either can be the decimal mark; they stay in the text.
bool dropLeavesTheNumber(char32_t c)
{
    switch (c) {
    case U' ':
    case U'\u00A0':
    case U'\u2009':
    case U'\u202F':
    case U'\'':
    case U'\u2019':
        return true;
    default:
        return QChar::category(c) == QChar::Symbol_Currency;
    }
}

namespace {

// The first match wins; a missing name gives an empty string, not an error.
QString argOf(const TextArgs &args, const QString &name)
{
    for (const auto &[key, value] : args)
        if (key == name)
            return value;
    return {};
}

// Only the ambiguity error is worded anew from its arguments; any other keeps the message it came
// with.
std::optional<QString> worded(const AppLocalizations &texts, const std::optional<ValidationError> &error)
{
    if (!error)
        return std::nullopt;
    if (error->code == QLatin1String("amount.ambiguous"))
        return texts.amountTwoReadingsMessage(argOf(error->args, QStringLiteral("typed")),
            argOf(error->args, QStringLiteral("decimalReading")),
            argOf(error->args, QStringLiteral("wholeReading")));
    return error->message;
}

std::optional<ValidationError> firstFor(const ValidationResult &result, const QString &field)
{
    for (const ValidationError &e : result.errors())
        if (e.field == field)
            return e;
    return std::nullopt;
}

} // namespace

// Reads from left to right and decides on each character by what came before it, never by what
// follows, surrogate pairs aside. formatEditUpdate relies on this when it cleans a prefix to place
// the caret.
QString MoneyInputFormatter::clean(const QString &text) const
{
    QString out;
    out.reserve(text.size());
    int kept = 0;
    bool inQuotes = false;
    const auto keep = [&](QStringView units) {
        out += units;
        ++kept;
    };
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 1;
        char32_t c = text.at(i).unicode();
        // Joins a surrogate pair so that the currency test sees the whole character and both
        // halves are kept or dropped together.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            length = 2;
        }
        const QStringView units = QStringView(text).mid(i, length);
        i += length;
        // With functions on, quoted text keeps its blanks, and letters and semicolons pass outside
        // quotes. SUM("a b"; 1 000) becomes SUM("a b";1000).
        if (functions) {
            if (inQuotes) {
                if (c == U'"')
                    inQuotes = false;
                if (c >= 32 && c != 127)
                    keep(units);
                continue;
            }
            if (c == U'"') {
                inQuotes = true;
                keep(units);
                continue;
            }
            if (isAsciiLetter(c) || c == U';') {
                keep(units);
                continue;
            }
        }
        // Only what leaves the same number is dropped: a blank or group mark,
        // a currency sign, a leading plus. Anything else stays (a letter, a
        // second minus, a slash, another script's digit), so the field's check
        // refuses the text as typed: "1e5" is never 15, "-5" never 5.
        const bool minus = c == U'-' || c == kMinusSign;
        // Both minus signs become the ASCII hyphen, so whatever reads the text later meets only
        // one form.
        if (minus) {
            keep(u"-");
            continue;
        }
        if (c == U'+') {
            // A plus is dropped only while nothing has been kept: "+5+3" becomes "5+3".
            if (kept > 0)
                keep(units);
            continue;
        }
        if (c < 32 || c == 127 || dropLeavesTheNumber(c))
            continue;
        keep(units);
    }
    return out;
}

// Gives back the edit untouched if there was nothing to drop, the earlier value if the edit added
// only dropped characters, and otherwise the cleaned text with its caret moved to match.
EditValue MoneyInputFormatter::formatEditUpdate(const EditValue &before, const EditValue &after) const
{
    const QString cleaned = clean(after.text);
    if (cleaned == after.text)
        return after;
    // A blank typed after "12" cleans back to "12", so the old value returns with its old caret.
    if (cleaned == before.text && before.text.size() < after.text.size())
        return before;
    EditValue out {cleaned, after.selectionBase, after.selectionExtent};
    if (after.selectionBase >= 0 && after.selectionExtent >= 0) {
        // The caret goes to the length of the cleaned text before it: in "1 234" at offset 4, "1
        // 23" cleans to "123", so it lands at 3. Negative offsets are passed on unchanged.
        const auto map = [&](int offset) {
            return int(clean(after.text.left(std::min<qsizetype>(offset, after.text.size()))).size());
        };
        out.selectionBase = map(after.selectionBase);
        out.selectionExtent = map(after.selectionExtent);
    }
    return out;
}

MoneyInputValidator::MoneyInputValidator(MoneyInputFormatter formatter, QLineEdit *field)
    : QValidator(field)
    , m_formatter(formatter)
    , m_field(field)
    , m_accepted {field->text(), int(field->cursorPosition()), int(field->cursorPosition())}
{
}

// Never answers Intermediate: an edit is either refused or taken over in its cleaned form. Whether
// the text is a valid amount is not decided here.
QValidator::State MoneyInputValidator::validate(QString &input, int &pos) const
{
    const EditValue shown = m_formatter.formatEditUpdate(m_accepted, {input, pos, pos});
    // The line edit undoes a refused edit itself, caret included.
    if (shown == m_accepted && input != m_accepted.text)
        return Invalid;
    input = shown.text;
    pos = std::clamp(shown.selectionExtent, 0, int(input.size()));
    // Becomes the "before" of the next edit, so it has to be stored with each accepted one.
    m_accepted = {input, pos, pos};
    return Acceptable;
}

AmountLineEdit::AmountLineEdit(MoneyInputFormatter formatter, QWidget *parent)
    : QLineEdit(parent)
{
    setValidator(new MoneyInputValidator(formatter, this));
    setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
}

EvaluateOnLeave::EvaluateOnLeave(QLineEdit *field, Evaluate evaluate)
    : QObject(field)
    , m_field(field)
    , m_evaluate(std::move(evaluate))
{
    field->installEventFilter(this);
}

// Leaving for a popup such as the context menu does not count, so the text is not rewritten under
// an open menu. The event is passed on afterwards, so the field still handles its own loss of
// focus.
bool EvaluateOnLeave::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
        const QString text = m_field->text();
        const std::optional<QString> replacement = m_evaluate(text);
        // No value means leave the text alone, and an equal one is skipped so that no needless
        // change is signalled.
        if (replacement && *replacement != text) {
            m_field->setText(*replacement);
            m_field->setCursorPosition(int(replacement->size()));
        }
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// The marks an amount line reads with; kept on the line so they can change.
struct AmountLineMarks : QObject {
    using QObject::QObject;
    NumberMarks marks;
};

} // namespace

UnderstoodLine *understoodAmountLine(
    QLineEdit *field, const UnderstoodAmountSettings &settings, QWidget *parent)
{
    auto *line = new UnderstoodLine(field, {}, parent);
    auto *marks = new AmountLineMarks(line);
    // The struct has no Q_OBJECT, so a search by type sees just a QObject; the name is what finds
    // it in setUnderstoodAmountMarks.
    marks->setObjectName(QStringLiteral("amountLineMarks"));
    if (const SplitNumberMarks *found = splitNumberMarks(field))
        marks->marks = found->marks();
    // Captures the pointer, not the marks, so a later swap takes effect on the next description.
    // The holder is a child of the line and lives as long as it does.
    line->setDescribe([marks, settings](const QString &text) {
        return understoodAmount(text, marks->marks, settings.maxDecimalPlaces,
            {.absolute = settings.absolute,
                .expression = settings.expression,
                .functions = settings.functions,
                .refusesAmbiguity = settings.refusesAmbiguity});
    });
    return line;
}

// Does nothing for a line without the holder. The refresh is needed because the marks changed
// while the text did not.
void setUnderstoodAmountMarks(UnderstoodLine *line, const NumberMarks &marks)
{
    if (auto *held
        = line->findChild<AmountLineMarks *>(QStringLiteral("amountLineMarks"), Qt::FindDirectChildrenOnly)) {
        held->marks = marks;
        line->refresh();
    }
}

std::optional<QString> AmountValidationMessages::messageWith(
    const ValidationResult &result, const AppLocalizations &texts)
{
    return worded(texts, firstFor(result, QStringLiteral("amount")));
}

// Without a field name, the first error of any field is used.
std::optional<QString> AmountValidationMessages::messageIn(
    const ValidationResult &result, const AppLocalizations &texts, const std::optional<QString> &field)
{
    return worded(texts, field ? firstFor(result, *field) : result.first());
}

// An expression goes through the full check, but only its ambiguity error is reported; other
// errors give no message here. Plain text is tested for its two readings directly.
std::optional<QString> AmountValidationMessages::ambiguityMessage(const AppLocalizations &texts,
    const QString &text, const NumberMarks &marks, bool expression, std::optional<int> maxDecimalPlaces)
{
    if (expression && looksLikeAmountExpression(text)) {
        const ValidationResult result
            = Validate::amount(text, marks, {.expression = true, .maxDecimalPlaces = maxDecimalPlaces});
        for (const ValidationError &e : result.errors())
            if (e.code == QLatin1String("amount.ambiguous"))
                return worded(texts, e);
        return std::nullopt;
    }
    const std::optional<AmountAmbiguity> two = amountAmbiguity(text, marks, maxDecimalPlaces);
    if (!two)
        return std::nullopt;
    return texts.amountTwoReadingsMessage(two->typed, two->decimalReading, two->wholeReading);
}

} // namespace tl::design
