/*
 * Decides whether the signs of a stored split's lines can be corrected from the kept legacy
 * export. keptSplitsOf reads the export and groups its splits under a header key; classifySplit
 * takes one stored split with the candidates found for it and returns a verdict. The sizes of the
 * amounts always come from the stored lines and only the signs from the export. Nothing is written
 * here: a correction is returned as a list of fixes.
 */
#include "tl_data_import/split_sign_correction.h"

#include "tl_data_import/import_number_rule.h"
#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/legacy_document.h"

#include <QSet>

namespace tl {

namespace {

bool splitAddsUp(const StoredSplit &split)
{
    Decimal sum;
    for (const StoredSplitLine &line : split.lines)
        sum += line.amount;
    return byTheImportRule(sum) == byTheImportRule(split.amount.abs());
}

// Both splits must have the same number of lines, since kept.lines is indexed by the stored count.
// Lines are compared by position. A stored 10 matches a kept -10, its sign having been lost, and a
// stored -10 matches it too, but a stored -10 does not match a kept 10.
bool splitLinesMatch(const StoredSplit &split, const KeptSplit &kept)
{
    for (qsizetype i = 0; i < split.lines.size(); ++i) {
        const StoredSplitLine &s = split.lines[i];
        const KeptSplitLine &k = kept.lines[i];
        const Decimal stored = byTheImportRule(s.amount);
        if (stored != byTheImportRule(k.amount.abs()) && stored != byTheImportRule(k.amount))
            return false;
        if (s.categoryName != k.categoryName || s.transferAccountName != k.transferAccountName
            || s.comment != k.comment)
            return false;
    }
    return true;
}

// Sets didNotAddUp to true without checking, so it may be used only after splitAddsUp has failed.
SplitVerdict leftAs(const StoredSplit &split, SplitLeftReason reason, bool found)
{
    return {.id = split.id,
        .outcome = SplitOutcome::left,
        .reason = reason,
        .fixes = {},
        .didNotAddUp = true,
        .foundInExport = found};
}

} // namespace

QString splitLeftReasonName(SplitLeftReason reason)
{
    switch (reason) {
    case SplitLeftReason::noKeptExport:
        return QStringLiteral("noKeptExport");
    case SplitLeftReason::notInTheExport:
        return QStringLiteral("notInTheExport");
    case SplitLeftReason::lineCountDiffers:
        return QStringLiteral("lineCountDiffers");
    case SplitLeftReason::lineDiffers:
        return QStringLiteral("lineDiffers");
    case SplitLeftReason::ambiguous:
        return QStringLiteral("ambiguous");
    case SplitLeftReason::movesAnotherAccount:
        return QStringLiteral("movesAnotherAccount");
    case SplitLeftReason::doNotAddUp:
        return QStringLiteral("doNotAddUp");
    }
    // Reached only by a value outside the enum. Having no default label lets the compiler warn
    // when a new reason is not handled above.
    return QStringLiteral("doNotAddUp");
}

// Leaves the sign out of the amount, so a header matches whichever sign either side holds. The
// three texts go into one arg call because that replaces them in a single pass: a comment
// containing "%7" stays as it is.
QString splitHeaderKey(const Decimal &amount, const QString &comment, QDate date, const QString &number, int type)
{
    return QStringLiteral("%1-%2-%3|%4|%5|%6|%7")
        .arg(date.year())
        .arg(date.month())
        .arg(date.day())
        .arg(type)
        .arg(byTheImportRule(amount.abs()).toString(), comment, number);
}

// Narrows the candidates step by step, and the first step that leaves none gives the reason.
// exportMissing matters only when there are no candidates, to tell a missing export from a split
// that is not in it.
SplitVerdict classifySplit(const StoredSplit &split, const QList<KeptSplit> &candidates, bool exportMissing)
{
    if (splitAddsUp(split))
        return {.id = split.id, .outcome = SplitOutcome::alreadyRight};
    if (candidates.isEmpty())
        return leftAs(split, exportMissing ? SplitLeftReason::noKeptExport : SplitLeftReason::notInTheExport, false);
    // This filter is what makes the indexing in splitLinesMatch valid.
    QList<const KeptSplit *> sameCount;
    for (const KeptSplit &k : candidates)
        if (k.lines.size() == split.lines.size())
            sameCount.append(&k);
    if (sameCount.isEmpty())
        return leftAs(split, SplitLeftReason::lineCountDiffers, true);
    QList<const KeptSplit *> matching;
    for (const KeptSplit *k : sameCount)
        if (splitLinesMatch(split, *k))
            matching.append(k);
    if (matching.isEmpty())
        return leftAs(split, SplitLeftReason::lineDiffers, true);
    // Several matches are no problem as long as they agree on the signs. Two candidates that both
    // read "+-" give one pattern, whereas "+-" and "-+" leave no way to choose.
    QSet<QString> patterns;
    for (const KeptSplit *k : matching) {
        QString pattern;
        for (const KeptSplitLine &line : k->lines)
            pattern += line.amount.isNegative() ? QLatin1Char('-') : QLatin1Char('+');
        patterns.insert(pattern);
    }
    if (patterns.size() > 1)
        return leftAs(split, SplitLeftReason::ambiguous, true);

    // All matches share one sign pattern, so the first can speak for them.
    const KeptSplit &first = *matching.first();
    QList<db::SplitLineFix> fixes;
    bool movesAnother = false;
    Decimal total;
    for (qsizetype i = 0; i < split.lines.size(); ++i) {
        const StoredSplitLine &line = split.lines[i];
        const Decimal corrected = first.lines[i].amount.isNegative() ? -line.amount.abs() : line.amount.abs();
        total += corrected;
        if (corrected != line.amount) {
            fixes.append({.splitId = line.id, .amountAsRead = line.amount, .correctedAmount = corrected});
            // Counts only lines whose amount would change; a transfer line that already has the
            // right sign does not block the correction.
            movesAnother = movesAnother || line.transferAccountName.has_value();
        }
    }
    if (!fixes.isEmpty() && movesAnother)
        return leftAs(split, SplitLeftReason::movesAnotherAccount, true);
    // The corrected lines must add up to the header, or the split is left alone even though the
    // export agrees on the signs.
    if (!fixes.isEmpty() && byTheImportRule(total) == byTheImportRule(split.amount.abs()))
        return {.id = split.id,
            .outcome = SplitOutcome::corrected,
            .reason = std::nullopt,
            .fixes = fixes,
            .didNotAddUp = true,
            .foundInExport = true};
    if (!fixes.isEmpty())
        return leftAs(split, SplitLeftReason::doNotAddUp, true);
    // The signs already agree with the export, so there is nothing to fix even though the lines do
    // not add up; didNotAddUp records that.
    return {.id = split.id, .outcome = SplitOutcome::alreadyRight, .didNotAddUp = true, .foundInExport = true};
}

// Gives nullopt when the export cannot be read or mapped, and an empty hash when it can but has no
// splits.
std::optional<QHash<QString, QList<KeptSplit>>> keptSplitsOf(const QString &payload)
{
    const std::optional<LegacyDocument> document = readKeptExport(payload);
    if (!document)
        return std::nullopt;
    ImportPlan plan;
    try {
        plan = mapLegacyDocument(*document);
    } catch (...) {
        return std::nullopt;
    }
    QHash<std::int64_t, QString> categories, accounts;
    for (const PlanCategory &c : plan.categories)
        categories.insert(c.id, c.name);
    for (const PlanAccount &a : plan.accounts)
        accounts.insert(a.id, a.name);
    const auto nameOf = [](const QHash<std::int64_t, QString> &names, const PlanRef &ref) {
        // A missing reference and an unknown id both give no name, so they compare as equal in
        // splitLinesMatch.
        if (!ref)
            return std::optional<QString>();
        const auto it = names.constFind(*ref);
        return it == names.cend() ? std::optional<QString>() : std::optional<QString>(*it);
    };
    QHash<QString, QList<KeptSplit>> kept;
    for (const PlanTransaction &t : plan.transactions) {
        if (t.splits.isEmpty())
            continue;
        KeptSplit split;
        for (const PlanSplit &s : t.splits)
            split.lines.append({.amount = s.amount,
                .categoryName = nameOf(categories, s.categoryId),
                .transferAccountName = nameOf(accounts, s.transferAccountId),
                .comment = s.comment});
        // Splits with the same key are collected in a list instead of replacing one another, so
        // that classifySplit can notice when they disagree.
        kept[splitHeaderKey(t.amount, t.comment, t.date, t.number, t.type)].append(split);
    }
    return kept;
}

} // namespace tl
