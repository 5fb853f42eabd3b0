#include "tl_register/register_query.h"

#include "tl_core/money/amount_text.h"

#include <utility>

namespace tl::reg {
namespace {

Decimal magnitudeOf(const RegisterRow &row)
{
    return row.deposit > Decimal() ? row.deposit : row.withdrawal;
}

bool intersects(const QSet<std::int64_t> &have, const QList<std::int64_t> &wanted)
{
    for (const std::int64_t id : wanted)
        if (have.contains(id))
            return true;
    return false;
}

bool intersects(const QList<std::int64_t> &have, const QList<std::int64_t> &wanted)
{
    for (const std::int64_t id : have)
        if (wanted.contains(id))
            return true;
    return false;
}

bool isAscii(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Whether `text`, lowered, holds `needle`, which is lowered ASCII. ASCII
// text is searched in place, its letters folded as they are read, in one
// pass: a lowered copy of every row's fields, or a search that folds by the
// Unicode tables, is what a keystroke over a long register would otherwise
// spend its time on. Text past ASCII is lowered whole unless an ASCII run
// before it already holds the needle, which lowering leaves as it is.
bool holdsLowered(QStringView text, QStringView needle)
{
    const qsizetype size = text.size();
    const qsizetype length = needle.size();
    if (size < length)
        return false;
    if (length == 0)
        return true;
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    const char16_t *t = text.utf16();
    const char16_t *n = needle.utf16();
    const qsizetype lastStart = size - length;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = t[i];
        if (c >= 0x80)
            return text.toString().toLower().contains(needle);
        if (i > lastStart || fold(c) != n[0])
            continue;
        qsizetype j = 1;
        while (j < length && fold(t[i + j]) == n[j])
            ++j;
        if (j == length)
            return true;
    }
    return false;
}

// Whether the row's searched fields, lowered and joined by spaces, hold the lowered needle.
bool textMatches(const RegisterRow &row, const QString &needle, bool withSplits)
{
    // A needle with a space may run across two fields, and one that lowering
    // does not keep to ASCII may match differently alone: those see the joined text.
    if (needle.contains(QLatin1Char(' ')) || !isAscii(needle)) {
        const QChar space(QLatin1Char(' '));
        QString haystack = row.payee + space + row.category + space + row.comment.value_or(QString()) + space
            + row.number() + space + row.tagsText();
        if (withSplits)
            haystack += space + row.splitTooltip().value_or(QString());
        return isAscii(needle) ? holdsLowered(haystack, needle) : haystack.toLower().contains(needle);
    }
    if (holdsLowered(row.payee.text(), needle) || holdsLowered(row.category.text(), needle)
        || holdsLowered(row.comment.view(), needle) || holdsLowered(row.number(), needle))
        return true;
    if (!row.tagIds().isEmpty() && holdsLowered(row.tagsText(), needle))
        return true;
    if (!withSplits)
        return false;
    const std::optional<QString> splits = row.splitTooltip();
    return splits && holdsLowered(*splits, needle);
}

bool matches(const RegisterRow &row, const RegisterQuery &q, const QString &needle,
    const std::optional<Decimal> &amount)
{
    if (row.isBill && (!q.states.isEmpty() || q.unreconciledOnly))
        return false;
    if (q.dateRange && !q.dateRange->contains(row.date))
        return false;
    switch (q.type) {
    case TypeFilter::any:
        break;
    case TypeFilter::deposits:
        if (row.isTransfer || !(row.deposit > Decimal()))
            return false;
        break;
    case TypeFilter::withdrawals:
        if (row.isTransfer || !(row.withdrawal > Decimal()))
            return false;
        break;
    case TypeFilter::transfers:
        if (!row.isTransfer)
            return false;
        break;
    }
    if (!q.states.isEmpty() && !q.states.contains(row.state))
        return false;
    if (q.unreconciledOnly && row.state == TransactionState::reconciled)
        return false;
    if (q.amount && q.amount->hasBound()) {
        const Decimal m = magnitudeOf(row);
        if ((q.amount->min && m < *q.amount->min) || (q.amount->max && m > *q.amount->max))
            return false;
    }
    if (!q.payeeIds.isEmpty() && (!row.payeeId || !q.payeeIds.contains(*row.payeeId)))
        return false;
    if (!q.categoryIds.isEmpty() && !(row.categoryId && q.categoryIds.contains(*row.categoryId))
        && !intersects(row.splitCategoryIds(), q.categoryIds))
        return false;
    if (!q.tagIds.isEmpty() && !intersects(row.tagIds(), q.tagIds))
        return false;
    if (needle.isEmpty())
        return true;
    if (textMatches(row, needle, !amount))
        return true;
    return amount && *amount == magnitudeOf(row);
}

} // namespace

bool RegisterQuery::isEmpty() const
{
    return text.trimmed().isEmpty() && activeFilterCount() == 0;
}

int RegisterQuery::activeFilterCount() const
{
    return int(dateRange.has_value()) + int(!categoryIds.isEmpty()) + int(!payeeIds.isEmpty())
        + int(!tagIds.isEmpty()) + int(amount && amount->hasBound()) + int(!states.isEmpty())
        + int(type != TypeFilter::any) + int(unreconciledOnly);
}

RegisterQueryKept keptByRegisterQuery(
    const RegisterRows &rows, const RegisterQuery &query, const NumberMarks &marks)
{
    RegisterQueryKept kept;
    if (query.isEmpty()) {
        kept.count = rows.size();
        return kept; // no result line to sum for
    }
    kept.all = false;
    const QString needle = query.text.trimmed().toLower();
    std::optional<Decimal> amount;
    if (!needle.isEmpty())
        if (const auto parsed = parseAmountQuery(needle, marks))
            amount = parsed->abs();
    qsizetype at = 0;
    for (auto it = rows.begin(); it != rows.end(); ++it, ++at)
        if (matches(*it, query, needle, amount)) {
            kept.indices.append(std::int32_t(at));
            kept.net += it->deposit - it->withdrawal;
        }
    kept.count = kept.indices.size();
    return kept;
}

RegisterQueryResult applyRegisterQuery(
    const RegisterRows &rows, const RegisterQuery &query, const NumberMarks &marks)
{
    const RegisterQueryKept kept = keptByRegisterQuery(rows, query, marks);
    RegisterQueryResult result {.rows = {}, .count = kept.count, .net = kept.net};
    if (kept.all) {
        result.rows = rows;
        return result;
    }
    RegisterRows::Builder out(kept.count);
    for (const qsizetype i : kept.indices)
        out.append(rows.at(i), rows.balanceAt(i));
    result.rows = out.take();
    return result;
}

} // namespace tl::reg
