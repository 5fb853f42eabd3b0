/*
 * Keeps scheduled transactions and turns their due occurrences into real transactions. An
 * occurrence is booked either by this store, from the schedule's own amount, lines and tags, or by
 * a callback the caller supplies; both paths then move the schedule on within the same database
 * transaction. Callers pass the day they believe is next, and a schedule that has moved since is
 * not booked or skipped. Split lines and tags are stored as JSON that names rows by uid, so they
 * are resolved to ids on reading and back to uids on writing. A finished schedule is soft-deleted
 * and can be restored.
 */
#include "tl_store/schedule_store.h"

#include "tl_core/ids/uid.h"
#include "tl_core/validation.h"
#include "tl_core/message_ids.h"
#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace tl::db {

namespace {

// Ends in AND, so each query must append a further condition. The portfolio id has to be the first
// bound argument.
const QString kByPortfolio = QStringLiteral("WHERE \"portfolio_id\" = ? AND ");

QList<ScheduledTransaction> queryLiveSchedules(AppDatabase &db, std::int64_t portfolioId)
{
    return selectRows(db.tables().scheduledTransactions(),
        kByPortfolio + QStringLiteral("\"deleted_at\" IS NULL ORDER BY \"next_date\" ASC"), {portfolioId});
}

// The day itself counts as due, and so do earlier days that were missed. The rows come in no
// promised order.
QList<ScheduledTransaction> queryDue(AppDatabase &db, std::int64_t portfolioId, QDate day)
{
    return selectRows(db.tables().scheduledTransactions(),
        kByPortfolio + QStringLiteral("\"deleted_at\" IS NULL AND \"next_date\" <= ?"),
        {portfolioId, CalendarDayConverter::toSql(day)});
}

QList<ScheduledTransaction> queryDeletedSchedules(AppDatabase &db, std::int64_t portfolioId)
{
    return selectRows(db.tables().scheduledTransactions(),
        kByPortfolio + QStringLiteral("\"deleted_at\" IS NOT NULL ORDER BY \"deleted_at\" DESC"),
        {portfolioId});
}

// Narrows the stored 64-bit count by clamping rather than wrapping: 5000000000 becomes 2147483647,
// where a plain cast could turn it into an unrelated number. No count stays no count.
std::optional<int> paymentsOf(const std::optional<std::int64_t> &stored)
{
    if (!stored)
        return std::nullopt;
    return static_cast<int>(
        std::clamp<std::int64_t>(*stored, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The outer optional says whether the column is written, the inner one what is written. An absent
// count therefore becomes an explicit NULL instead of leaving the old count in place.
std::optional<std::optional<std::int64_t>> presentPayments(const std::optional<int> &payments)
{
    if (!payments)
        return setNull;
    return detail::present(std::optional<std::int64_t>(*payments));
}

// Zero-padded year-month-day, so 5 March 2024 gives 2024-03-05. The text goes into occurrence
// uids: changing its form would change those uids, and occurrences already booked would no longer
// be recognised.
QString dayText(QDate day)
{
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

// id to uid of the rows named; a null uid reads as empty.
QHash<std::int64_t, QString> uidsById(AppDatabase &db, const Table &table, const QList<std::int64_t> &ids)
{
    QHash<std::int64_t, QString> out;
    if (ids.isEmpty())
        return out;
    QList<Value> args;
    for (std::int64_t id : ids)
        args.append(id);
    Statement statement = detail::prepare(db,
        QStringLiteral("SELECT id, uid FROM ") + table.sqlName() + QStringLiteral(" WHERE id IN (")
            + detail::placeholders(ids.size()) + u')',
        args);
    while (statement.step())
        out.insert(statement.columnInt64(0), statement.columnOptionalText(1).value_or(QString()));
    // Runs over the requested ids, not the rows found, so an id without a row fails just like a
    // row without a uid. Otherwise an empty reference would be written into the schedule.
    for (std::int64_t id : ids) {
        if (out.value(id).isEmpty())
            throw StoreStateFailure(msg::storeRowUnnamed(),
                table.sqlName() + QStringLiteral(" row %1 has no uid: a schedule cannot name it").arg(id));
    }
    return out;
}

// Keeps the order of first appearance. The search is linear, which suits short lists.
template<class T> void appendDistinct(QList<T> &list, const T &value)
{
    if (!list.contains(value))
        list.append(value);
}

} // namespace

ScheduleLinesHeldFailure::ScheduleLinesHeldFailure(ScheduleLinesIssue issue)
    : Failure(FailureReason::internal, msg::storeScheduleLinesHeld(),
        QStringLiteral("split lines cannot be booked: ") + tl::toString(issue))
    , m_issue(issue)
{
}

ScheduleAlreadyEnteredFailure::ScheduleAlreadyEnteredFailure()
    : Failure(FailureReason::internal, msg::storeScheduleAlreadyEntered(),
          QStringLiteral("the occurrence was already entered"))
{
}

ScheduleChangedFailure::ScheduleChangedFailure()
    : Failure(FailureReason::internal, msg::storeScheduleChanged(),
          QStringLiteral("the schedule changed while its occurrence was entered"))
{
}

ScheduleFormulaFailure::ScheduleFormulaFailure(AmountExpressionFault fault, const QString &faultText)
    : Failure(
        FailureReason::internal, msg::storeScheduleFormulaNoAmount(), tl::toString(fault))
    , m_fault(fault)
    , m_faultText(faultText)
{
}

// The same schedule and day give the same uid each time. That is how both booking paths notice
// that an occurrence already has its transaction, even if the schedule's own date does not show
// it.
QString occurrenceTransactionUid(const QString &scheduleUid, QDate day)
{
    return derivedUid(QStringLiteral("sched"), {scheduleUid, dayText(day)});
}

ScheduleStore::ScheduleStore(AppDatabase &db, ScheduleStoreServices services)
    : m_db(db)
    , m_services(std::move(services))
{
    // Fills in the currency check alone. The amount routines have no default, and
    // postScheduledOccurrenceOutcome throws when they are missing.
    if (!m_services.accountsShareCurrency) {
        m_services.accountsShareCurrency = [](AppDatabase &database, std::int64_t a, std::int64_t b) {
            return CurrencyStore(database).accountsShareCurrency(a, b);
        };
    }
}

QList<ScheduledTransaction> ScheduleStore::scheduledTransactions(std::int64_t portfolioId)
{
    return queryLiveSchedules(m_db, portfolioId);
}

QList<ScheduledTransaction> ScheduleStore::dueScheduledTransactions(std::int64_t portfolioId, QDate day)
{
    return queryDue(m_db, portfolioId, day);
}

QList<ScheduledTransaction> ScheduleStore::deletedScheduledTransactions(std::int64_t portfolioId)
{
    return queryDeletedSchedules(m_db, portfolioId);
}

std::int64_t ScheduleStore::addScheduledTransaction(const ScheduledTransactionsCompanion &values)
{
    const ScheduledTransactionsTable &table = m_db.tables().scheduledTransactions();
    return detail::stamped(m_db, table, StampedRows {}, [&](const QDateTime &stamp) {
        ScheduledTransactionsCompanion row = values;
        // The stamp replaces any updatedAt the caller supplied; working on a copy leaves the
        // caller's values alone.
        row.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        return table.insert(row);
    });
}

void ScheduleStore::updateScheduledTransaction(std::int64_t id, const ScheduledTransactionsCompanion &values)
{
    const ScheduledTransactionsTable &table = m_db.tables().scheduledTransactions();
    detail::stamped(m_db, table, StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
        ScheduledTransactionsCompanion row = values;
        // The row is chosen by the id argument, so an id inside the values is dropped and cannot
        // renumber it.
        row.id = std::nullopt;
        row.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        table.update(row, QStringLiteral("\"id\" = ?"), {id});
    });
}

// A soft delete: the row stays, leaves the live and due lists and can be brought back by
// restoreScheduledTransaction.
void ScheduleStore::deleteScheduledTransaction(std::int64_t id)
{
    const ScheduledTransactionsTable &table = m_db.tables().scheduledTransactions();
    detail::stamped(m_db, table, StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
        ScheduledTransactionsCompanion row;
        row.deletedAt = detail::present(std::optional<QDateTime>(stamp));
        table.update(row, QStringLiteral("\"id\" = ?"), {id});
    });
}

// Moves the schedule past one occurrence without booking it. Nothing is written, and std::nullopt
// returned, if the row is missing, deleted or no longer at the expected date, so a repeated
// request cannot skip a second occurrence by mistake.
std::optional<QDate> ScheduleStore::skipScheduledOccurrence(std::int64_t id, QDate expected)
{
    return m_db.transaction([&]() -> std::optional<QDate> {
        const QList<ScheduledTransaction> rows
            = selectRows(m_db.tables().scheduledTransactions(), QStringLiteral("WHERE \"id\" = ?"), {id});
        if (rows.isEmpty() || rows.first().deletedAt || rows.first().nextDate != expected)
            return std::nullopt;
        const ScheduledTransaction &row = rows.first();
        const ScheduleAdvance next = advanceSchedule(row.anchorDate, row.endDate,
            fromCode<FrequencyType>(static_cast<int>(row.frequencyCode)), row.nextDate,
            paymentsOf(row.remainingPayments));
        // With no following date there is nothing to skip to. The schedule stays as it is;
        // skipping does not finish it.
        if (!next.nextDate)
            return std::nullopt;
        detail::stamped(m_db, m_db.tables().scheduledTransactions(), StampedRows {.ids = {id}},
            [&](const QDateTime &stamp) {
                ScheduledTransactionsCompanion values;
                // The next date moves alone: lastPostedDate and remainingPayments keep their
                // stored values, as nothing was posted.
                values.nextDate = *next.nextDate;
                values.updatedAt = detail::present(std::optional<QDateTime>(stamp));
                m_db.tables().scheduledTransactions().update(values, QStringLiteral("\"id\" = ?"), {id});
            });
        return next.nextDate;
    });
}

// Returns the number of occurrences skipped over all requests. A request that gets stuck ends
// early, but its earlier skips count and the next request still runs: with 3 steps asked for and
// the second refused, it adds 1.
int ScheduleStore::skipScheduledOccurrences(const QList<ScheduleSkipRequest> &requests)
{
    return m_db.transaction([&] {
        int skipped = 0;
        for (const ScheduleSkipRequest &request : requests) {
            QDate expected = request.expectedNext;
            for (int step = 0; step < request.steps; ++step) {
                const std::optional<QDate> next = skipScheduledOccurrence(request.scheduleId, expected);
                if (!next)
                    break;
                // Each step expects the date the previous one produced; with the original date the
                // second step would be refused as stale.
                expected = *next;
                ++skipped;
            }
        }
        return skipped;
    });
}

// The callback does the booking and gets the occurrence uid, which it must store on the
// transaction for later duplicate checks to find it. A schedule without a uid passes std::nullopt
// and is guarded by the date comparison alone.
std::optional<EnteredOccurrence> ScheduleStore::enterScheduledOccurrence(
    std::int64_t id, QDate day, const OccurrenceBooking &book)
{
    return m_db.transaction([&]() -> std::optional<EnteredOccurrence> {
        const QList<ScheduledTransaction> rows
            = selectRows(m_db.tables().scheduledTransactions(), QStringLiteral("WHERE \"id\" = ?"), {id});
        if (rows.isEmpty())
            throw ScheduleChangedFailure();
        const ScheduledTransaction &row = rows.first();
        std::optional<QString> occurrenceUid;
        if (row.uid && !row.uid->isEmpty()) {
            occurrenceUid = occurrenceTransactionUid(*row.uid, day);
            Statement booked = detail::prepare(m_db,
                QStringLiteral(
                    "SELECT \"deleted_at\" IS NULL FROM \"transactions\" WHERE \"uid\" = ? LIMIT 1"),
                {*occurrenceUid});
            // Tested before the date: once an occurrence is entered the schedule has normally
            // moved on, so the date test would report a change and hide that it was already
            // entered. A live transaction gives that answer, a soft-deleted one counts as a
            // change.
            if (booked.step()) {
                if (booked.columnInt64(0) != 0)
                    throw ScheduleAlreadyEnteredFailure();
                throw ScheduleChangedFailure();
            }
        }
        if (row.deletedAt || row.nextDate != day)
            throw ScheduleChangedFailure();
        const ScheduleLinesRead lines = readScheduleLines(row);
        if (lines.issue)
            throw ScheduleLinesHeldFailure(*lines.issue);
        // No id means the callback booked nothing, so the schedule must not move and the
        // occurrence stays due.
        const std::optional<std::int64_t> transactionId = book(occurrenceUid);
        if (!transactionId)
            return std::nullopt;
        const ScheduleAdvance advance = moveScheduleOn(row, id, day);
        return EnteredOccurrence {.transactionId = *transactionId, .scheduleFinished = advance.finished};
    });
}

// Returns true when a transaction was created. Both stale and advancedOnly give false, although
// advancedOnly has moved the schedule on. Lines that cannot be booked and amounts that cannot be
// worked out are thrown.
bool ScheduleStore::postScheduledOccurrence(std::int64_t id, QDate day)
{
    return postScheduledOccurrenceOutcome(id, day, {}, ScheduleBookingMode::press)
        == SchedulePostOutcome::booked;
}

// Replaces the lines and carries the stored tag uids over without looking them up. The drafts pass
// through the encoded text because that is where ids become uids. Lines made this way have no "u",
// so earlier update times are not kept. Children that do not decode contribute no tags.
std::optional<QString> ScheduleStore::childrenWithLines(
    const std::optional<QString> &children, const QList<SplitDraft> &lines)
{
    QStringList tags;
    if (const std::optional<WireChildren> current = decodeScheduleChildren(children))
        tags = current->tags;
    WireChildren next;
    if (const std::optional<QString> encoded = encodeScheduleLines(lines)) {
        if (const std::optional<WireChildren> decoded = decodeScheduleChildren(encoded))
            next.lines = decoded->lines;
    }
    next.tags = tags;
    return encodeScheduleChildren(next);
}
// Finds soft-deleted schedules too, which restoring depends on; callers that need a live one must
// check deletedAt.
ScheduledTransaction ScheduleStore::getScheduledTransaction(std::int64_t id)
{
    const QList<ScheduledTransaction> rows
        = selectRows(m_db.tables().scheduledTransactions(), QStringLiteral("WHERE \"id\" = ?"), {id});
    if (rows.isEmpty())
        throw StoreStateFailure(msg::storeRowMissing(),
            QStringLiteral("no scheduled transaction has the id %1").arg(id));
    return rows.first();
}

// Returns true when the restored schedule was one whose current date had already been posted, and
// false when it was merely undeleted with its dates and limits unchanged.
bool ScheduleStore::restoreScheduledTransaction(std::int64_t id)
{
    return m_db.transaction([&] {
        const ScheduledTransaction row = getScheduledTransaction(id);
        // moveScheduleOn leaves exactly this state when a schedule finishes: deleted, with the
        // date just posted still as nextDate. Undeleting alone would make that posted day due
        // again.
        const bool advance = row.deletedAt && row.lastPostedDate && *row.lastPostedDate == row.nextDate;
        ScheduledTransactionsCompanion values;
        if (advance) {
            const ScheduleAdvance next = advanceSchedule(row.anchorDate, row.endDate,
                fromCode<FrequencyType>(static_cast<int>(row.frequencyCode)), row.nextDate,
                paymentsOf(row.remainingPayments));
            std::optional<int> remaining = paymentsOf(row.remainingPayments);
            // A used-up count would end the schedule again, so it is cleared and the schedule runs
            // without a count. A count of 1 or more is kept.
            if (remaining && *remaining < 1)
                remaining.reset();
            std::optional<QDate> endDate = row.endDate;
            // The end date is kept only while the next date lies before it. With an end of 31 May
            // and a next date of 1 June it is cleared, since the schedule would otherwise be past
            // its end.
            if (endDate && next.nextDate && !(*next.nextDate < *endDate))
                endDate.reset();
            if (next.nextDate)
                values.nextDate = *next.nextDate;
            // Both limits are written even when cleared, as NULL; leaving them out would keep the
            // old values in the row.
            values.endDate = detail::present(endDate);
            values.remainingPayments = presentPayments(remaining);
        }
        detail::stamped(m_db, m_db.tables().scheduledTransactions(), StampedRows {.ids = {id}},
            [&](const QDateTime &stamp) {
                values.updatedAt = detail::present(std::optional<QDateTime>(stamp));
                values.deletedAt = setNull;
                m_db.tables().scheduledTransactions().update(values, QStringLiteral("\"id\" = ?"), {id});
            });
        return advance;
    });
}

// Removes the row for good, whether or not it was soft-deleted first. Restoring that id afterwards
// throws.
void ScheduleStore::purgeScheduledTransaction(std::int64_t id)
{
    detail::execute(m_db, QStringLiteral("DELETE FROM \"scheduled_transactions\" WHERE \"id\" = ?"), {id});
}

// Records that day was posted and works out what follows. Both booking paths call it inside their
// transaction, after checking that day is the schedule's nextDate, and pass the row as they read
// it, because the count and limits are taken from that copy.
ScheduleAdvance ScheduleStore::moveScheduleOn(
    const ScheduledTransaction &schedule, std::int64_t id, QDate day)
{
    const ScheduleAdvance advance = advanceSchedule(schedule.anchorDate, schedule.endDate,
        fromCode<FrequencyType>(static_cast<int>(schedule.frequencyCode)), day,
        paymentsOf(schedule.remainingPayments));
    detail::stamped(
        m_db, m_db.tables().scheduledTransactions(), StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
            ScheduledTransactionsCompanion values;
            // A finished schedule keeps its old nextDate, equal to the lastPostedDate set below;
            // restoreScheduledTransaction recognises it by that match.
            if (!advance.finished && advance.nextDate)
                values.nextDate = *advance.nextDate;
            values.remainingPayments = presentPayments(advance.remainingPayments);
            values.lastPostedDate = detail::present(std::optional<QDate>(day));
            values.updatedAt = detail::present(std::optional<QDateTime>(stamp));
            if (advance.finished)
                values.deletedAt = detail::present(std::optional<QDateTime>(stamp));
            m_db.tables().scheduledTransactions().update(values, QStringLiteral("\"id\" = ?"), {id});
        });
    return advance;
}

// Books one occurrence with the schedule's own data. The mode decides how problems surface: launch
// returns an outcome when the amount is zero or cannot be worked out, while press throws for the
// latter and books a zero. In either mode lines with an issue throw, and the schedule moves on
// just for booked and advancedOnly.
SchedulePostOutcome ScheduleStore::postScheduledOccurrenceOutcome(
    std::int64_t id, QDate day, const AmountSourceLoader &loader, ScheduleBookingMode mode)
{
    if (!m_services.amounts)
        throw std::invalid_argument("ScheduleStore: booking needs the amount routines");
    return m_db.transaction([&]() -> SchedulePostOutcome {
        const ScheduledTransaction row = getScheduledTransaction(id);
        if (row.deletedAt || row.nextDate != day)
            return SchedulePostOutcome::stale;

        std::optional<QString> occurrenceUid;
        if (row.uid && !row.uid->isEmpty()) {
            occurrenceUid = occurrenceTransactionUid(*row.uid, day);
            // Soft-deleted transactions match as well, so an occurrence whose transaction was
            // deleted is not booked again.
            const bool booked = !detail::selectInts(m_db,
                QStringLiteral("SELECT \"id\" FROM \"transactions\" WHERE "
                               "\"uid\" = ? LIMIT 1"),
                {*occurrenceUid})
                                     .isEmpty();
            if (booked) {
                // The transaction exists but the schedule still points at its day, so it only
                // needs to catch up. Without this step the day would stay due.
                moveScheduleOn(row, id, day);
                return SchedulePostOutcome::advancedOnly;
            }
        }

        const ScheduleLinesRead lines = readScheduleLines(row);
        if (lines.issue)
            throw ScheduleLinesHeldFailure(*lines.issue);

        std::unique_ptr<ScheduleAmountContext> context;
        // The context is loaded just for schedules with a formula, from the caller's loader if
        // given. Otherwise scheduleAmountOn gets a null pointer.
        if (scheduleHasFormula(row))
            context = loader ? loader(row) : m_services.amounts->loadScheduleAmountSource(m_db, row);
        const ScheduleWorkedOut worked = m_services.amounts->scheduleAmountOn(row, day, context.get());
        if (!worked.amount) {
            if (mode == ScheduleBookingMode::launch)
                return SchedulePostOutcome::cannotWorkOut;
            throw ScheduleFormulaFailure(
                worked.fault.value_or(AmountExpressionFault::notCalculable), worked.faultText);
        }

        bool sameCurrency = false;
        std::optional<Decimal> transferAmount = worked.transferAmount;
        if (row.transferAccountId) {
            sameCurrency = m_services.accountsShareCurrency(m_db, row.accountId, *row.transferAccountId);
            // Within one currency both sides move the same sum, so the magnitude of the amount
            // replaces any separate transfer amount: -25.00 gives 25.00. Across currencies the
            // worked-out transfer amount stands.
            if (sameCurrency)
                transferAmount = worked.amount->abs();
        }
        if (mode == ScheduleBookingMode::launch) {
            // The schedule is not moved, so the occurrence remains due and can still be entered by
            // hand.
            if (worked.amount->isZero())
                return SchedulePostOutcome::notPostedZero;
            // Matters across currencies alone: an amount of 10 with a transfer amount of 0 is held
            // back. In one currency the transfer amount follows the main amount, already tested
            // above.
            if (row.transferAccountId && !sameCurrency && worked.transferAmount
                && worked.transferAmount->isZero())
                return SchedulePostOutcome::notPostedZero;
        }

        TransactionStore transactions(m_db);
        const std::int64_t transactionId
            = transactions.addTransaction(NewTransaction {.accountId = row.accountId,
                                              .date = day,
                                              .type = fromCode<TransactionType>(static_cast<int>(row.type)),
                                              .amount = *worked.amount,
                                              .payeeId = row.payeeId,
                                              .categoryId = row.categoryId,
                                              .number = row.number,
                                              .comment = row.comment,
                                              .state = TransactionState::uncleared,
                                              .transferAccountId = row.transferAccountId,
                                              .transferAmount = transferAmount},
                occurrenceUid);
        // Splits and tags are attached by transaction id, so the transaction has to be added
        // first.
        if (!lines.lines.isEmpty())
            transactions.replaceSplits(transactionId, lines.lines);
        if (!lines.tagIds.isEmpty())
            transactions.replaceTransactionTags(transactionId, lines.tagIds);
        moveScheduleOn(row, id, day);
        return SchedulePostOutcome::booked;
    });
}

ScheduleLinesRead ScheduleStore::readScheduleLines(const ScheduledTransaction &schedule)
{
    return readScheduleLinesOf(
        schedule.children, schedule.amount, fromCode<TransactionType>(static_cast<int>(schedule.type)));
}

// Resolves stored children to drafts and tag ids, and names the first reason they cannot be
// booked. Apart from malformed text, lines and tags are still returned along with the issue.
// Without an amount the total is not checked.
ScheduleLinesRead ScheduleStore::readScheduleLinesOf(const std::optional<QString> &children,
    const std::optional<Decimal> &amount, std::optional<TransactionType> type)
{
    const std::optional<WireChildren> decoded = decodeScheduleChildren(children);
    if (!decoded)
        return ScheduleLinesRead {.issue = ScheduleLinesIssue::malformed};
    if (decoded->lines.isEmpty() && decoded->tags.isEmpty())
        return {};

    QStringList categoryUids;
    QStringList accountUids;
    for (const WireLine &line : decoded->lines) {
        if (line.k)
            appendDistinct(categoryUids, *line.k);
        if (line.x)
            appendDistinct(accountUids, *line.x);
    }
    // One query per table for the distinct uids, instead of a lookup for each line.
    const QHash<QString, std::int64_t> categories = idsByUid(m_db.tables().categories(), categoryUids);
    const QHash<QString, std::int64_t> accounts = idsByUid(m_db.tables().accounts(), accountUids);
    const QHash<QString, std::int64_t> tags = idsByUid(m_db.tables().tags(), decoded->tags);

    ScheduleLinesRead read;
    bool missing = false;
    std::vector<Decimal> amounts;
    for (const WireLine &line : decoded->lines) {
        SplitDraft draft;
        if (line.k) {
            if (categories.contains(*line.k))
                draft.categoryId = categories.value(*line.k);
            else
                missing = true;
        }
        if (line.x) {
            if (accounts.contains(*line.x))
                draft.transferAccountId = accounts.value(*line.x);
            else
                missing = true;
        }
        if (line.f && !line.f->isEmpty())
            read.formulas.append(*line.f);
        if (line.g && !line.g->isEmpty())
            read.formulas.append(*line.g);
        draft.amount = Decimal::tryParse(line.a).value_or(Decimal());
        draft.comment = line.c.value_or(QString());
        draft.f = line.f;
        draft.g = line.g;
        amounts.push_back(draft.amount);
        read.lines.append(draft);
    }
    for (const QString &uid : decoded->tags) {
        if (tags.contains(uid))
            read.tagIds.append(tags.value(uid));
        else
            missing = true;
    }
    // The order is the priority: a transfer schedule with a formula line reports transferSchedule,
    // not formula. Tags alone do not hold back a transfer. The total comes last, so it is checked
    // just for lines whose references were found and which hold no formula.
    if (type == TransactionType::transfer && !read.lines.isEmpty())
        read.issue = ScheduleLinesIssue::transferSchedule;
    else if (!read.formulas.isEmpty())
        read.issue = ScheduleLinesIssue::formula;
    else if (missing)
        read.issue = ScheduleLinesIssue::missingReference;
    else if (amount && !read.lines.isEmpty() && !Validate::splitsSumToParent(*amount, amounts).isValid())
        read.issue = ScheduleLinesIssue::doNotTotal;
    return read;
}

// Turns ids into uids and throws StoreStateFailure if a referenced row is missing or has no uid.
// Without lines and tags the result is std::nullopt.
std::optional<QString> ScheduleStore::encodeScheduleLines(
    const QList<SplitDraft> &lines, const QList<std::int64_t> &tagIds)
{
    QList<std::int64_t> distinctTags;
    for (std::int64_t id : tagIds)
        appendDistinct(distinctTags, id);
    if (lines.isEmpty() && distinctTags.isEmpty())
        return std::nullopt;
    QList<std::int64_t> categoryIds;
    QList<std::int64_t> accountIds;
    for (const SplitDraft &line : lines) {
        if (line.categoryId)
            appendDistinct(categoryIds, *line.categoryId);
        if (line.transferAccountId)
            appendDistinct(accountIds, *line.transferAccountId);
    }
    const QHash<std::int64_t, QString> categories = uidsById(m_db, m_db.tables().categories(), categoryIds);
    const QHash<std::int64_t, QString> accounts = uidsById(m_db, m_db.tables().accounts(), accountIds);
    const QHash<std::int64_t, QString> tags = uidsById(m_db, m_db.tables().tags(), distinctTags);

    WireChildren children;
    for (const SplitDraft &line : lines) {
        WireLine wire;
        wire.a = line.amount.toString();
        if (line.categoryId)
            wire.k = categories.value(*line.categoryId);
        if (line.transferAccountId)
            wire.x = accounts.value(*line.transferAccountId);
        wire.c = line.comment;
        wire.f = line.f;
        wire.g = line.g;
        children.lines.append(wire);
    }
    // Sorting by id makes the text independent of the order in which tags were chosen: 7, 3, 7 is
    // stored as 3, 7.
    std::sort(distinctTags.begin(), distinctTags.end());
    for (std::int64_t id : distinctTags)
        children.tags.append(tags.value(id));
    return encodeScheduleChildren(children);
}

// Uids without a row are simply left out of the result, so callers must test contains(); value()
// would give 0 for them.
QHash<QString, std::int64_t> ScheduleStore::idsByUid(const Table &table, const QStringList &uids)
{
    QStringList distinct;
    for (const QString &uid : uids)
        appendDistinct(distinct, uid);
    QHash<QString, std::int64_t> out;
    if (distinct.isEmpty())
        return out;
    QList<Value> args;
    for (const QString &uid : distinct)
        args.append(uid);
    Statement statement = detail::prepare(m_db,
        QStringLiteral("SELECT id, uid FROM ") + table.sqlName() + QStringLiteral(" WHERE uid IN (")
            + detail::placeholders(distinct.size()) + u')',
        args);
    while (statement.step()) {
        if (!statement.isNull(1))
            out.insert(statement.columnText(1), statement.columnInt64(0));
    }
    return out;
}

// Finds the schedules whose lines or tags refer to the row, soft-deleted schedules included.
// Children that do not decode are passed over.
QList<std::pair<WireChildren, ScheduledTransaction>> ScheduleStore::schedulesNaming(const QString &rowUid)
{
    // LIKE merely narrows the candidates: it also hits the uid inside a comment or a longer text,
    // and treats % and _ as wildcards. The comparison on decoded members below decides.
    const QList<ScheduledTransaction> rows = selectRows(m_db.tables().scheduledTransactions(),
        QStringLiteral("WHERE \"children\" LIKE '%' || ? || '%'"), {rowUid});
    QList<std::pair<WireChildren, ScheduledTransaction>> out;
    for (const ScheduledTransaction &row : rows) {
        const std::optional<WireChildren> children = decodeScheduleChildren(row.children);
        if (!children)
            continue;
        const bool named = std::any_of(children->lines.begin(), children->lines.end(),
                               [&](const WireLine &line) { return line.k == rowUid || line.x == rowUid; })
            || children->tags.contains(rowUid);
        if (named)
            out.append({*children, row});
    }
    return out;
}

// Replaces the whole children text. Empty children encode to std::nullopt, which is written as
// NULL and so clears the column.
void ScheduleStore::writeScheduleChildren(std::int64_t scheduleId, const WireChildren &children)
{
    detail::stamped(m_db, m_db.tables().scheduledTransactions(), StampedRows {.ids = {scheduleId}},
        [&](const QDateTime &stamp) {
            ScheduledTransactionsCompanion values;
            values.children = detail::present(encodeScheduleChildren(children));
            values.updatedAt = detail::present(std::optional<QDateTime>(stamp));
            m_db.tables().scheduledTransactions().update(values, QStringLiteral("\"id\" = ?"), {scheduleId});
        });
}

} // namespace tl::db
