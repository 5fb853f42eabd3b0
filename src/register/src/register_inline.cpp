/*
 * Holds the rules for editing a register row in its cells: which cells open, with what text, what
 * input passes, where Tab goes and which names are offered. Cells are addressed by string ids such
 * as "date" or "s". isInlineEditable boils a row down to an InlineRowKind and leaves the decision
 * to editableByKind, which can therefore also be asked without a row.
 */
#include "tl_register/register_inline.h"

#include "tl_core/money/amount_text.h"

namespace tl::reg {
namespace {

bool is(const QString &field, const char *id)
{
    return field == QLatin1String(id);
}

} // namespace

// A field added here needs its own branch in editableByKind as well, which refuses ids it does not
// know.
const QStringList &inlineEditableFields()
{
    static const QStringList fields {QStringLiteral("date"), QStringLiteral("payee"), QStringLiteral("category"),
        QStringLiteral("s"), QStringLiteral("withdrawal"), QStringLiteral("deposit"), QStringLiteral("num"),
        QStringLiteral("comment")};
    return fields;
}

bool editableByKind(const QString &field, const InlineRowKind &kind)
{
    if (is(field, "date") || is(field, "num") || is(field, "comment"))
        return true;
    if (is(field, "s"))
        return !kind.imported;
    if (is(field, "payee"))
        return !kind.transfer;
    if (is(field, "category"))
        return !kind.split;
    // An amount can be edited only on the side that already holds money: a row with withdrawal 20
    // and deposit 0 opens its withdrawal cell, not its deposit cell. A row with zero on both sides
    // opens neither.
    if (is(field, "withdrawal"))
        return !kind.transfer && !kind.split && kind.withdrawalSide;
    if (is(field, "deposit"))
        return !kind.transfer && !kind.split && kind.depositSide;
    return false;
}

bool isInlineEditable(const RegisterRow &row, const QString &field)
{
    // Bills are turned away both by their flag and by their id range, before the kind of row
    // matters.
    if (row.id < 0 || row.isBill || isBillRowId(row.id))
        return false;
    return editableByKind(field,
        {.depositSide = !row.deposit.isZero(),
            .withdrawalSide = !row.withdrawal.isZero(),
            .imported = row.state == TransactionState::imported,
            .split = row.splitTooltip().has_value(),
            .transfer = row.isTransfer});
}

QString inlineInitialText(const RegisterRow &row, const QString &field, const NumberMarks &marks)
{
    if (is(field, "num"))
        return row.number();
    if (is(field, "comment"))
        return row.comment.value_or(QString());
    if (is(field, "withdrawal"))
        return amountEntryText(row.withdrawal, marks);
    if (is(field, "deposit"))
        return amountEntryText(row.deposit, marks);
    if (is(field, "payee"))
        return row.payee;
    if (is(field, "category"))
        return row.category;
    // The date and s fields end up here, so they get no starting text from this function.
    return {};
}

std::optional<Decimal> inlineAmount(const QString &text, const NumberMarks &marks, std::optional<int> places)
{
    // Arithmetic is accepted here just as in inlineValidate; the two must agree, or text that
    // passes the check might give no amount.
    return parseAmount(text, marks, {.decimalPlaces = places, .expression = true});
}

ValidationResult inlineValidate(const QString &field, const QString &text, const NumberMarks &marks,
    std::optional<int> maxDecimalPlaces, std::optional<int> ambiguityDecimalPlaces)
{
    // Empty text passes, since none of these fields is required; only the length is limited.
    const auto optionalText = [&](const char *label, int max) {
        return Validate::text(text, field, QString::fromLatin1(label), {.max = max, .required = false});
    };
    if (is(field, "num"))
        return optionalText("Number", 40);
    if (is(field, "comment"))
        return optionalText("Comment", 500);
    if (is(field, "payee"))
        return optionalText("Payee", 200);
    if (is(field, "category"))
        return optionalText("Category", 200);
    if (is(field, "withdrawal") || is(field, "deposit"))
        // Arithmetic is worked out to its value; a stored formula has no
        // place in a cell.
        return Validate::amount(text, marks,
            {.allowNegative = false,
                .allowZero = false,
                .ambiguityDecimalPlaces = ambiguityDecimalPlaces,
                .expression = true,
                .field = QStringLiteral("amount"),
                .maxDecimalPlaces = maxDecimalPlaces});
    // Fields without a rule above, date and s among them, count as valid whatever the text.
    return ValidationResult::valid();
}

std::optional<QString> nextTabField(const QStringList &shownColumns, const QString &column,
    const std::function<bool(const QString &)> &hasEditor, bool backward)
{
    const qsizetype at = shownColumns.indexOf(column);
    if (at < 0)
        return std::nullopt;
    const qsizetype step = backward ? -1 : 1;
    // The search stops at either end and does not wrap. With columns date, payee, num and no
    // editor for payee, Tab from date gives num, and Tab from num gives nothing.
    for (qsizetype i = at + step; i >= 0 && i < shownColumns.size(); i += step)
        if (hasEditor(shownColumns.at(i)))
            return shownColumns.at(i);
    return std::nullopt;
}

QStringList inlineNameSuggestions(const QStringList &names, const QString &text)
{
    const QString trimmed = text.trimmed();
    const QString query = trimmed.toLower();
    QStringList out;
    for (const QString &name : names) {
        if (out.size() == maxInlineSuggestions)
            break;
        // Empty text matches every name, so the first names are offered in their given order up to
        // the limit.
        if (!query.isEmpty() && !name.toLower().contains(query))
            continue;
        // This comparison minds case, unlike the search: typing "Rent" no longer offers "Rent",
        // but typing "rent" still does.
        if (name == trimmed)
            continue;
        out.append(name);
    }
    return out;
}

} // namespace tl::reg
