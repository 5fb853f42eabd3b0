/*
 * Compares the schedules in the document with the bills kept from the import and lists those that
 * differ from their bill or carry an amount of zero. Each finder builds a text key from account
 * name, date and comment, files the bills under it, counts the schedules that compete for the same
 * key, and then lets matchOf decide whether a group may speak for a schedule. The groups hold
 * pointers into the caller's lists, so those lists must stay unchanged while a finder runs.
 * findZeroAmountSchedules takes the ids already covered by findFormulaOffers, so the offers have
 * to be worked out first. The finders only report; they write nothing.
 */
#include "tl_document/doctor_finders.h"

#include "tl_core/enums.h"
#include "tl_core/finance/schedule.h"
#include "tl_store/schedule_amounts.h"
#include "tl_store/schedule_store.h"

#include <QHash>

#include <functional>

namespace tl::document {
namespace {

// Upper bound on the posting dates that postedOccurrences asks for, so a very old anchor date
// cannot make the list grow without end.
constexpr int postingDatesLimit = 20000;

using Names = QHash<std::int64_t, QString>;

Names accountNames(const QList<db::Account> &accounts)
{
    Names names;
    for (const auto &a : accounts)
        names.insert(a.id, a.name);
    return names;
}

// An id with no account gives the word "null", the same word a bill without an account name gets
// in its key, so the two sides can still meet.
QString nameIn(const Names &names, std::int64_t id)
{
    const auto it = names.constFind(id);
    return it == names.cend() ? QStringLiteral("null") : *it;
}

// Month and day are not padded: 5 March 2024 gives "2024-3-5". The text only has to be equal on
// both sides, not sortable.
QString dayText(const QDate &day)
{
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

QString matchingKey(const QString &account, const QDate &day, const QString &comment)
{
    return account + QLatin1Char('|') + dayText(day) + QLatin1Char('|') + comment;
}

// The schedule's comment is trimmed here, while the bill's memo goes into its key as it stands.
QString keyOf(const Names &names, const db::ScheduledTransaction &s)
{
    return matchingKey(nameIn(names, s.accountId), s.anchorDate, s.comment.trimmed());
}

QString keyOf(const OriginalSchedule &bill)
{
    return matchingKey(bill.accountName.value_or(QStringLiteral("null")), bill.date, bill.memo);
}

// The amount as the import wrote it: through a double and back.
QString importRuleText(const Decimal &amount)
{
    // Seventeen significant digits are enough to tell any two doubles apart. Bills and schedules
    // both pass through here, so an amount that lost digits on the way in still gives the same
    // text on both sides. Text that does not parse falls back to the exact amount.
    return Decimal::tryParse(QString::number(amount.toDouble(), 'g', 17)).value_or(amount).toString();
}

QString amountKey(const QString &account, const QDate &day, const Decimal &amount, const QString &comment)
{
    return account + QLatin1Char('|') + dayText(day) + QLatin1Char('|') + importRuleText(amount)
        + QLatin1Char('|') + comment;
}

using Groups = QHash<QString, QList<const OriginalSchedule *>>;
using Same = std::function<bool(const OriginalSchedule &, const OriginalSchedule &)>;

// The group's first bill when the group speaks for the schedule: not empty,
// of one mind on the compared fields, and not outnumbered by candidates.
const OriginalSchedule *matchOf(
    const Groups &groups, const QHash<QString, int> &candidates, const QString &key, const Same &same)
{
    // A null result covers a missing group, bills that contradict each other and too few bills. In
    // each case it is unclear which bill belongs to the schedule, and the caller must not pick
    // one.
    const auto it = groups.constFind(key);
    if (it == groups.cend() || it->isEmpty())
        return nullptr;
    const OriginalSchedule *first = it->front();
    for (const OriginalSchedule *bill : *it)
        if (!same(*first, *bill))
            return nullptr;
    // Two equal bills can answer for two schedules with this key, but not for three: one of the
    // three would then have no bill of its own, and nothing tells which.
    if (it->size() < candidates.value(key))
        return nullptr;
    return first;
}

bool live(const db::ScheduledTransaction &s)
{
    return !s.deletedAt.has_value();
}

// The values point into `rows`, which must outlive the hash. Deleted rows and rows without a uid
// are left out; if a uid occurs twice, the later row wins.
template<class T> QHash<QString, const T *> liveByUid(const QList<T> &rows)
{
    QHash<QString, const T *> byUid;
    for (const auto &row : rows)
        if (!row.deletedAt && row.uid)
            byUid.insert(*row.uid, &row);
    return byUid;
}

// The schedule's postings since its anchor that can still be found; `dates`
// is set to the number of posting dates.
QList<const db::Transaction *> postedOccurrences(const db::ScheduledTransaction &s,
    const QHash<QString, const db::Transaction *> &byUid, int *dates = nullptr)
{
    // Set before the early return below, so the caller reads 0 for a schedule that was never
    // posted.
    if (dates)
        *dates = 0;
    if (!s.uid || !s.lastPostedDate)
        return {};
    const auto frequency = fromCode<FrequencyType>(int(s.frequencyCode));
    const std::vector<QDate> days = scheduledPostingDates(
        s.anchorDate, frequency, s.anchorDate, *s.lastPostedDate, {.limit = postingDatesLimit});
    if (dates)
        *dates = int(days.size());
    QList<const db::Transaction *> found;
    // Each posting's uid is derived from the schedule's uid and the day, which is how it is found
    // again. A posting that was deleted is not in `byUid` and is skipped, so the result can be
    // shorter than `days`.
    for (const QDate &day : days)
        if (const auto *t = byUid.value(db::occurrenceTransactionUid(*s.uid, day)))
            found.append(t);
    return found;
}

QList<std::int64_t> zeroIds(const QList<const db::Transaction *> &posted)
{
    QList<std::int64_t> ids;
    for (const auto *t : posted)
        if (t->amount.isZero())
            ids.append(t->id);
    return ids;
}

bool emptyText(const std::optional<QString> &text)
{
    return !text || text->isEmpty();
}

} // namespace

// A leading equals sign does not make a formula: " = 12.50 " is stripped to "12.50" and counts as
// a plain number.
bool isPlainNumber(const QString &formulaText)
{
    QString text = formulaText.trimmed();
    if (text.startsWith(QLatin1Char('=')))
        text = text.mid(1).trimmed();
    return Decimal::tryParse(text).has_value();
}

QList<SplitBillSchedule> findSplitBillSchedules(const QList<db::Account> &accounts,
    const QList<OriginalSchedule> &legacyBills, const QList<db::ScheduledTransaction> &schedules)
{
    const Names names = accountNames(accounts);
    Groups groups;
    for (const auto &bill : legacyBills)
        groups[keyOf(bill)].append(&bill);
    // The count must be complete before the second loop, because matchOf compares it with the size
    // of the group.
    QHash<QString, int> candidates;
    for (const auto &s : schedules)
        if (live(s))
            ++candidates[keyOf(names, s)];
    QList<SplitBillSchedule> found;
    for (const auto &s : schedules) {
        if (!live(s))
            continue;
        const auto *first = matchOf(groups, candidates, keyOf(names, s), [](const auto &a, const auto &b) {
            return a.lineCount == b.lineCount && a.tagCount == b.tagCount;
        });
        // A bill with neither lines nor tags has nothing the schedule could lack, and a schedule
        // with `children` already carries its own.
        if (!first || (first->lineCount == 0 && first->tagCount == 0) || !emptyText(s.children))
            continue;
        found.append({s.id, first->lineCount, first->tagCount});
    }
    return found;
}

QList<MisimportedSchedule> findMisimportedSchedules(const QList<db::Account> &accounts,
    const QList<OriginalSchedule> &legacyBills, const QList<db::ScheduledTransaction> &schedules,
    const QList<db::Transaction> &transactions)
{
    const Names names = accountNames(accounts);
    Groups groups;
    for (const auto &bill : legacyBills) {
        const QString account = bill.accountName.value_or(QStringLiteral("null"));
        // The amount is part of this key, so a formula bill of 50 is filed under 50 and again
        // under 0. One whose amount is already 0 is filed once; twice in the same group would
        // inflate its size against the number of candidates.
        groups[amountKey(account, bill.date, bill.amount, bill.memo)].append(&bill);
        // A bill worked out by a formula may have been imported with 0.
        if (!bill.formulaText.isEmpty() && !bill.amount.isZero())
            groups[amountKey(account, bill.date, Decimal(), bill.memo)].append(&bill);
    }
    const auto keyFor = [&](const db::ScheduledTransaction &s) {
        return amountKey(nameIn(names, s.accountId), s.anchorDate, s.amount, s.comment.trimmed());
    };
    QHash<QString, int> candidates;
    for (const auto &s : schedules)
        if (live(s))
            ++candidates[keyFor(s)];
    const auto byUid = liveByUid(transactions);

    QList<MisimportedSchedule> found;
    for (const auto &s : schedules) {
        if (!live(s))
            continue;
        // Bills sharing a key must agree on every field reported below, or the first one's values
        // would be arbitrary.
        const auto *first = matchOf(groups, candidates, keyFor(s), [](const auto &a, const auto &b) {
            return a.type == b.type && a.frequencyCode == b.frequencyCode
                && a.transferAccountName == b.transferAccountName
                && a.remainingPayments == b.remainingPayments;
        });
        if (!first)
            continue;
        // Counts only when the bill names a transfer account and the schedule has none; a
        // different account on the schedule is not reported.
        const bool transferMissing = first->transferAccountName.has_value() && !s.transferAccountId;
        const bool paymentsMissing = first->remainingPayments.has_value() && !s.remainingPayments;
        if (s.type == first->type && s.frequencyCode == first->frequencyCode && !transferMissing
            && !paymentsMissing)
            continue;
        int dates = 0;
        QList<std::int64_t> postedIds;
        for (const auto *t : postedOccurrences(s, byUid, &dates))
            postedIds.append(t->id);
        // `postedIds` may be incomplete once anything was posted. It is taken as complete only for
        // frequency code 4 with a posting found for each date: 3 dates and 3 postings give false,
        // 3 dates and 2 postings give true.
        const bool lowerBound = s.lastPostedDate && !(s.frequencyCode == 4 && postedIds.size() >= dates);
        found.append({s.id, int(s.type), int(s.frequencyCode), first->type, first->frequencyCode, postedIds,
            transferMissing, paymentsMissing ? first->remainingPayments : std::nullopt,
            transferMissing ? first->transferAccountName : std::nullopt, lowerBound});
    }
    return found;
}

QList<FormulaOffer> findFormulaOffers(const QList<db::Account> &accounts,
    const QList<OriginalSchedule> &legacyBills, const QList<db::ScheduledTransaction> &schedules,
    const QList<db::Transaction> &transactions)
{
    const Names names = accountNames(accounts);
    Groups groups;
    for (const auto &bill : legacyBills)
        groups[keyOf(bill)].append(&bill);
    // A schedule that already has an expression is no candidate, so it neither gets an offer nor
    // outnumbers the bills for the others.
    const auto isCandidate = [](const db::ScheduledTransaction &s) {
        return live(s) && emptyText(s.amountExpression) && emptyText(s.transferAmountExpression);
    };
    QHash<QString, int> candidates;
    for (const auto &s : schedules)
        if (isCandidate(s))
            ++candidates[keyOf(names, s)];
    const auto byUid = liveByUid(transactions);

    QList<FormulaOffer> found;
    for (const auto &s : schedules) {
        if (!isCandidate(s))
            continue;
        const auto *first = matchOf(groups, candidates, keyOf(names, s), [](const auto &a, const auto &b) {
            return a.amountExpression == b.amountExpression
                && a.transferAmountExpression == b.transferAmountExpression;
        });
        // An offer is made only while amount and type still equal the bill's; a schedule changed
        // since then is left alone.
        if (!first || !first->amountExpression || s.amount != first->amount || s.type != first->type)
            continue;
        // Prefers the formula as it was typed. If that is empty or just a number, the transfer
        // expression is used, then the amount expression, which the check above guarantees to be
        // set.
        const QString formula = !first->formulaText.isEmpty() && !isPlainNumber(first->formulaText)
            ? first->formulaText
            : first->transferAmountExpression.value_or(*first->amountExpression);
        found.append({s.id, formula, first->amountExpression, first->transferAmountExpression,
            s.uid ? zeroIds(postedOccurrences(s, byUid)) : QList<std::int64_t> {}});
    }
    return found;
}

QList<ZeroAmountSchedule> findZeroAmountSchedules(const QList<db::Account> &accounts,
    const QSet<std::int64_t> &offeredScheduleIds, const QList<OriginalSchedule> &legacyBills,
    const QList<db::ScheduledTransaction> &schedules, const QList<db::Transaction> &transactions)
{
    const Names names = accountNames(accounts);
    Groups groups;
    for (const auto &bill : legacyBills)
        if (!bill.formulaText.isEmpty() || bill.amount.isZero())
            groups[keyOf(bill)].append(&bill);
    // Ids with a formula offer are excluded, so a schedule is not reported by both finders.
    const auto isCandidate = [&](const db::ScheduledTransaction &s) {
        return live(s) && !db::scheduleHasFormula(s) && s.amount.isZero()
            && !offeredScheduleIds.contains(s.id);
    };
    QHash<QString, int> candidates;
    for (const auto &s : schedules)
        if (isCandidate(s))
            ++candidates[keyOf(names, s)];
    const auto byUid = liveByUid(transactions);

    QList<ZeroAmountSchedule> found;
    for (const auto &s : schedules) {
        if (!isCandidate(s))
            continue;
        const auto *first = matchOf(groups, candidates, keyOf(names, s),
            [](const auto &a, const auto &b) { return a.formulaText == b.formulaText; });
        // Without a matching bill the text stays empty, and the schedule is then reported only if
        // it is automatic.
        QString formulaText = first ? first->formulaText : QString();
        if (isPlainNumber(formulaText))
            formulaText.clear();
        if (formulaText.isEmpty() && !s.automatic)
            continue;
        found.append(
            {s.id, s.uid ? zeroIds(postedOccurrences(s, byUid)) : QList<std::int64_t> {}, formulaText});
    }
    return found;
}

} // namespace tl::document
