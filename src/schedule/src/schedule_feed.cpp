/*
 * Turns a portfolio's stored schedules into list items, calendar days and form choices, and
 * carries out what the user does with them. Watches on the database deliver fresh listings when
 * the tables they read change; a listing also keeps its rows and formula figures, so the calendar
 * can be walked from it later. The actions of ScheduleService get the document through open(), do
 * their work in a function run on its database and await the result. Refusals the user should read
 * travel back from there as messages, which postNow and entry throw and save returns.
 */
#include "tl_schedule/schedule_feed.h"

#include "split_drafts.h"
#include "tl_core/finance/schedule.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schedule/next_date_edit.h"
#include "tl_schedule/schedule_calendar.h"
#include "tl_schedule/scheduled_amount.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_state/areas/schedules/schedule_cells.h"
#include "tl_state/register_commands.h"
#include "tl_state/undo_stack.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/schedule_children.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

#include <QHash>

#include <algorithm>
#include <memory>
#include <optional>

#include <variant>

namespace tl::schedule {

using db::TableRegistry;

// The rows behind a listing and the figures their formulas read: the
// calendar walks and works out from these.
class ScheduleRows {
public:
    QList<db::ScheduledTransaction> rows;
    // Stays null while no schedule has a formula; watchSchedules takes that null as leave to skip
    // changes to transactions alone.
    std::shared_ptr<db::ScheduleAmountContext> amounts;
};

namespace {

// One cache for the application: walks depend only on a schedule's dates.
ScheduleOccurrenceCache &occurrenceCache()
{
    static ScheduleOccurrenceCache cache;
    return cache;
}

// Shown where an account cannot be found among the live ones, for instance because it is in the
// trash.
const QString missingName = QStringLiteral("?");

Message linesRefusal(db::ScheduleLinesIssue issue)
{
    return issue == db::ScheduleLinesIssue::formula ? msg::scheduleLinesFormula()
                                                    : msg::scheduleLinesUnusable();
}

Message reasonMessage(AmountExpressionFault fault, const QString &detail)
{
    switch (fault) {
    case AmountExpressionFault::unknownAccount:
        return msg::scheduleFormulaReasonUnknownAccount(detail);
    case AmountExpressionFault::ambiguousAccountName:
        return msg::scheduleFormulaReasonAmbiguousAccount(detail);
    case AmountExpressionFault::otherCurrency:
        return msg::scheduleFormulaReasonOtherCurrency(detail);
    case AmountExpressionFault::badDate:
        return msg::scheduleFormulaReasonBadDate(detail);
    default:
        return msg::doctorScheduleHeldFormulaReasonOther();
    }
}

// Live accounts, payees, categories and the currencies go into hashes first, so the loop over the
// schedules needs no query per row for names. A trashed payee or category leaves the name unset,
// while a trashed account shows as missingName.
ScheduleListing readListing(db::AppDatabase &d, std::int64_t portfolioId, QDateTime now)
{
    db::TableRegistry &t = d.tables();
    QHash<std::int64_t, db::Account> accounts;
    for (const db::Account &a : db::selectRows(t.accounts(), QStringLiteral("WHERE deleted_at IS NULL")))
        accounts.insert(a.id, a);
    QHash<std::int64_t, QString> payees;
    for (const db::Payee &p : db::selectRows(t.payees(), QStringLiteral("WHERE deleted_at IS NULL")))
        payees.insert(p.id, p.name);
    QHash<std::int64_t, QString> categories;
    for (const db::Category &c : db::selectRows(t.categories(), QStringLiteral("WHERE deleted_at IS NULL")))
        categories.insert(c.id, c.name);
    QHash<std::int64_t, db::Currency> currencies;
    for (const db::Currency &c : db::selectRows(t.currencies()))
        currencies.insert(c.id, c);

    auto rows = std::make_shared<ScheduleRows>();
    rows->rows = db::ScheduleStore(d).scheduledTransactions(portfolioId);
    const ManualClock clock(now);
    for (const db::ScheduledTransaction &s : rows->rows) {
        // The first schedule with a formula is enough to load the figures, which then serve the
        // whole listing. Without one the load is saved and amounts stays null.
        if (db::scheduleHasFormula(s)) {
            rows->amounts = loadScheduleAmountSource(d, s, &clock);
            break;
        }
    }
    ScheduleListing listing;
    listing.rows = rows;
    for (const db::ScheduledTransaction &s : rows->rows) {
        ScheduleItem item;
        item.id = s.id;
        item.type = fromCode<TransactionType>(static_cast<int>(s.type));
        if (s.payeeId && payees.contains(*s.payeeId))
            item.payeeName = payees.value(*s.payeeId);
        item.accountId = s.accountId;
        item.accountName = accounts.contains(s.accountId) ? accounts.value(s.accountId).name : missingName;
        item.transferAccountId = s.transferAccountId;
        // Filled for transfers only; a transfer without a live target account shows missingName.
        if (item.type == TransactionType::transfer)
            item.transferAccountName = s.transferAccountId && accounts.contains(*s.transferAccountId)
                ? accounts.value(*s.transferAccountId).name
                : missingName;
        if (s.categoryId && categories.contains(*s.categoryId))
            item.categoryName = categories.value(*s.categoryId);
        // A schedule whose children decode to nothing, or to no lines, counts as unsplit.
        const std::optional<db::WireChildren> children = db::decodeScheduleChildren(s.children);
        item.split = children && !children->lines.isEmpty();
        item.frequency = fromCode<FrequencyType>(static_cast<int>(s.frequencyCode));
        if (s.remainingPayments)
            item.remainingPayments = static_cast<int>(*s.remainingPayments);
        item.anchorDate = s.anchorDate;
        item.nextDate = s.nextDate;
        item.automatic = s.automatic;
        item.reminderLeadDays = static_cast<int>(s.reminderLeadDays);
        item.storedAmount = s.amount;
        item.storedTransferAmount = s.transferAmount;
        // Worked out for the next date, as a formula's result may differ from one date to another.
        // The amounts as stored go along in their own fields, and the worked-out amount can come
        // back empty.
        const db::ScheduleWorkedOut worked = scheduleAmountOn(s, s.nextDate, rows->amounts.get());
        item.amount = worked.amount;
        item.fromFormula = worked.fromFormula;
        item.amountFormula = s.amountExpression.value_or(QString());
        item.transferAmountFormula = s.transferAmountExpression.value_or(QString());
        item.comment = s.comment;
        // The contains calls come first because operator[] on a QHash inserts a default row for an
        // unknown key. Without a live account and a known currency, symbol and places keep the
        // defaults of ScheduleItem.
        if (accounts.contains(s.accountId)) {
            const db::Account &a = accounts[s.accountId];
            if (a.currencyId && currencies.contains(*a.currencyId)) {
                const db::Currency &c = currencies[*a.currencyId];
                item.symbol = c.symbol.isEmpty() ? c.code : c.symbol;
                item.places = static_cast<int>(c.decimalPlaces);
            }
        }
        listing.schedules.append(item);
    }
    return listing;
}

} // namespace

SchedulePrefill SchedulePrefill::fromRow(const db::HydratedTransaction &transaction,
    QList<BookedSplitLine> lines, QSet<std::int64_t> tagIds, QDate today)
{
    return fromCopy(TransactionCopy {.id = transaction.row.id,
                        .accountId = transaction.row.accountId,
                        .date = transaction.row.date,
                        .duplicate = TransactionPrefill::duplicateOf(transaction),
                        .tagIds = std::move(tagIds),
                        .lines = std::move(lines)},
        today);
}

SchedulePrefill SchedulePrefill::fromCopy(const TransactionCopy &copy, QDate today)
{
    const TransactionPrefill &values = copy.duplicate;
    SchedulePrefill p;
    p.accountId = copy.accountId;
    p.type = values.type;
    p.amount = values.amount;
    // Steps monthly from the copied transaction's date and takes one occurrence, as seen from
    // today, for the start. When there is none, the schedule starts today.
    const std::vector<QDate> next = nextOccurrences(FrequencyType::oneMonth, copy.date, today, 1);
    p.startDate = next.empty() ? today : next.front();
    p.payeeName = values.payeeName;
    p.categoryName = values.categoryName;
    p.comment = values.comment;
    p.transferAccountId = values.transferAccountId;
    p.transferAmount = values.transferAmount;
    p.lines = copy.lines;
    p.tagIds = copy.tagIds;
    return p;
}

// The switch has no default, so the compiler can warn when a frequency is added without a label. A
// value outside the enumerators gets an empty label.
QString frequencyLabel(FrequencyType frequency)
{
    switch (frequency) {
    case FrequencyType::oneDay:
        return QStringLiteral("Daily");
    case FrequencyType::oneWeek:
        return QStringLiteral("Weekly");
    case FrequencyType::twoWeeks:
        return QStringLiteral("Every 2 weeks");
    case FrequencyType::oneMonth:
        return QStringLiteral("Monthly");
    case FrequencyType::twiceAMonth:
        return QStringLiteral("Twice a month");
    case FrequencyType::quarter:
        return QStringLiteral("Quarterly");
    case FrequencyType::oneYear:
        return QStringLiteral("Yearly");
    case FrequencyType::once:
        return QStringLiteral("Once");
    case FrequencyType::twoMonths:
        return QStringLiteral("Every 2 months");
    case FrequencyType::sixMonths:
        return QStringLiteral("Every 6 months");
    case FrequencyType::fourWeeks:
        return QStringLiteral("Every 4 weeks");
    case FrequencyType::fourMonths:
        return QStringLiteral("Every 4 months");
    case FrequencyType::twoYears:
        return QStringLiteral("Every 2 years");
    case FrequencyType::threeWeeks:
        return QStringLiteral("Every 3 weeks");
    }
    return {};
}

// Works from the rows and figures the listing keeps, so the caller hands over no database. The
// shared cache supplies the entries by day, and each is cut down to its id, flags and amount. A
// listing without rows gives an empty map.
std::map<QDate, QList<CalendarOccurrence>> calendarOccurrences(
    const ScheduleListing &listing, QDate firstDay, QDate lastDay, QDate today)
{
    std::map<QDate, QList<CalendarOccurrence>> days;
    if (!listing.rows)
        return days;
    for (const auto &[day, entries] :
        occurrenceCache().byDay(listing.rows->rows, firstDay, lastDay, listing.rows->amounts.get(), today)) {
        QList<CalendarOccurrence> &out = days[day];
        for (const CalendarEntry &e : entries)
            out.append({e.schedule.id, e.isNext, e.overdue, e.workedOut.amount, e.fromFormula()});
    }
    return days;
}

QDate calendarFirstMonthOf(const ScheduleListing &listing, QDate today)
{
    return calendarFirstMonth(listing.rows ? listing.rows->rows : QList<db::ScheduledTransaction>(), today);
}

ScheduleActionFailure::ScheduleActionFailure(Message message, const QString &detail)
    : Failure(FailureReason::invalid, std::move(message), detail)
{
}

namespace {

// The last listing lives behind a shared_ptr, so copies of the read function see the same one. The
// moment is taken from the clock when the watch is set up, and later reads use that same moment.
std::unique_ptr<Subscription> watchSchedules(DocumentDatabase &db, std::int64_t portfolioId,
    const Clock *clock, std::function<void(AsyncValue<ScheduleListing>)> deliver)
{
    // The transactions are read for the formulas alone: while no schedule
    // has one, a commit that wrote only transactions leaves the listing as
    // it was.
    return db.watchChanges<ScheduleListing>(
        {&TableRegistry::scheduledTransactions, &TableRegistry::accounts, &TableRegistry::payees,
            &TableRegistry::categories, &TableRegistry::currencies, &TableRegistry::transactions,
            &TableRegistry::transactionSplits},
        [portfolioId, now = clock->now(), last = std::make_shared<std::optional<ScheduleListing>>()](
            db::AppDatabase &d, const db::PendingChanges &pending) {
            const QString transactions = d.tables().transactions().sqlName();
            const QString lines = d.tables().transactionSplits().sqlName();
            const bool transactionsAlone = !pending.everything
                && std::all_of(pending.changes.tables.cbegin(), pending.changes.tables.cend(),
                    [&](const QString &table) { return table == transactions || table == lines; });
            // Reuse needs an earlier listing, changes to the transaction tables alone, and no
            // formula figures in that listing. A commit to transactions and accounts together
            // fails the second test and reads anew. Adding a formula writes the schedules table,
            // so the null amounts are renewed in that case.
            if (!(*last && transactionsAlone && (*last)->rows && !(*last)->rows->amounts)) {
                last->reset(); // a failed read reads whole next time
                *last = readListing(d, portfolioId, now);
            }
            return **last;
        },
        std::move(deliver));
}

// A payee that is itself in the trash gives no name, so the entry comes through with an empty
// optional.
std::unique_ptr<Subscription> watchDeleted(DocumentDatabase &db, std::int64_t portfolioId,
    std::function<void(AsyncValue<ScheduleService::DeletedSchedules>)> deliver)
{
    using Items = ScheduleService::DeletedSchedules;
    return db.watch<Items>(
        {&TableRegistry::scheduledTransactions, &TableRegistry::payees},
        [portfolioId](db::AppDatabase &d) {
            QHash<std::int64_t, QString> payees;
            for (const db::Payee &p :
                db::selectRows(d.tables().payees(), QStringLiteral("WHERE deleted_at IS NULL")))
                payees.insert(p.id, p.name);
            Items items;
            for (const db::ScheduledTransaction &s :
                db::ScheduleStore(d).deletedScheduledTransactions(portfolioId))
                items.append({s.id,
                    s.payeeId && payees.contains(*s.payeeId) ? std::optional(payees.value(*s.payeeId))
                                                             : std::nullopt});
            return items;
        },
        std::move(deliver));
}

std::unique_ptr<Subscription> watchFormLists(DocumentDatabase &db, std::int64_t portfolioId,
    std::function<void(AsyncValue<ScheduleFormLists>)> deliver)
{
    // The four tables watched are the ones read below. A table added to the read must be added
    // here too, or its changes would not refresh the lists.
    return db.watch<ScheduleFormLists>(
        {&TableRegistry::accounts, &TableRegistry::payees, &TableRegistry::categories,
            &TableRegistry::currencies},
        [portfolioId](db::AppDatabase &d) {
            db::TableRegistry &t = d.tables();
            QHash<std::int64_t, db::Currency> currencies;
            for (const db::Currency &c : db::selectRows(t.currencies()))
                currencies.insert(c.id, c);
            ScheduleFormLists lists;
            for (const db::Account &a :
                db::selectRows(t.accounts(),
                    QStringLiteral("WHERE portfolio_id = ? AND deleted_at IS NULL ORDER BY sort_order, name"),
                    {portfolioId})) {
                // An account without a known currency is offered as USD with two places; the
                // values are overwritten when the currency row is found.
                ScheduleAccountChoice choice {a.id, a.name, QStringLiteral("USD"), QStringLiteral("$"), 2};
                if (a.currencyId && currencies.contains(*a.currencyId)) {
                    const db::Currency &c = currencies[*a.currencyId];
                    choice.currencyCode = c.code.trimmed().toUpper();
                    choice.symbol = c.symbol.isEmpty() ? c.code : c.symbol;
                    choice.places = static_cast<int>(c.decimalPlaces);
                }
                lists.accounts.append(choice);
            }
            // A payee or category without a portfolio is shared between portfolios, so it is
            // listed beside the portfolio's own. Accounts have no such shared rows: their query
            // above asks for an exact match.
            const QString scoped = QStringLiteral(
                "WHERE deleted_at IS NULL AND (portfolio_id IS NULL OR portfolio_id = ?) ORDER BY name");
            for (const db::Payee &p : db::selectRows(t.payees(), scoped, {portfolioId}))
                lists.payees << p.name;
            for (const db::Category &c : db::selectRows(t.categories(), scoped, {portfolioId}))
                lists.categories << c.name;
            return lists;
        },
        std::move(deliver));
}

} // namespace

ScheduleService::ScheduleService(ScheduleCells &area, const Clock &clock)
    : ScheduleService(area.m_database, area.undo(), clock)
{
}

// The three subscriptions are keyed by portfolio id. The one for schedules keeps the clock's
// address, so the clock has to outlive the service.
ScheduleService::ScheduleService(Cell<DocumentDatabase *> &database, UndoStack &undo, const Clock &clock)
    : m_database(database)
    , m_undo(undo)
    , m_clock(clock)
    , m_schedules(database,
          [clock = &clock](DocumentDatabase &db, const std::int64_t &portfolio, auto deliver) {
              return watchSchedules(db, portfolio, clock, std::move(deliver));
          })
    , m_deleted(database,
          [](DocumentDatabase &db, const std::int64_t &portfolio, auto deliver) {
              return watchDeleted(db, portfolio, std::move(deliver));
          })
    , m_formLists(database, [](DocumentDatabase &db, const std::int64_t &portfolio, auto deliver) {
        return watchFormLists(db, portfolio, std::move(deliver));
    })
{
}

ScheduleService::~ScheduleService() = default;

// Throwing rather than returning null spares the actions a check of their own. As they are
// coroutines, the failure reaches whoever awaits the task.
DocumentDatabase &ScheduleService::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

// nextDate names the occurrence the caller means and goes to the store with the id. Formula and
// line refusals become a message inside the database call and are thrown as ScheduleActionFailure
// once it is back; other failures pass through as they are.
QCoro::Task<void> ScheduleService::postNow(std::int64_t id, QDate nextDate, QString label)
{
    auto posting = open().run([id, nextDate, label](db::AppDatabase &d) -> std::optional<Message> {
        DocumentScheduleAmounts amounts;
        try {
            (void)db::ScheduleStore(d, {.amounts = &amounts}).postScheduledOccurrence(id, nextDate);
        } catch (const db::ScheduleFormulaFailure &f) {
            return msg::scheduleNotPostedFormula(label, reasonMessage(f.fault(), f.faultText()));
        } catch (const db::ScheduleLinesHeldFailure &f) {
            return linesRefusal(f.issue());
        }
        return std::nullopt;
    });
    if (const std::optional<Message> refusal = co_await std::move(posting))
        throw ScheduleActionFailure(*refusal, QStringLiteral("posting schedule %1 was refused").arg(id));
}

// Prepares the form for entering one occurrence and writes nothing itself. The database call
// returns either the entry or a refusal, and both the amount and the split lines are checked
// before the entry is built.
QCoro::Task<ScheduleEntry> ScheduleService::entry(std::int64_t id, QDate nextDate, QString label)
{
    using Read = std::variant<ScheduleEntry, Message>;
    auto reading = open().run([id, nextDate, label, clock = &m_clock](db::AppDatabase &d) -> Read {
        db::ScheduleStore store(d);
        const db::ScheduledTransaction s = store.getScheduledTransaction(id);
        const std::unique_ptr<db::ScheduleAmountContext> source
            = db::scheduleHasFormula(s) ? loadScheduleAmountSource(d, s, clock) : nullptr;
        const db::ScheduleWorkedOut worked = scheduleAmountOn(s, nextDate, source.get());
        // A schedule that gives no amount is refused here, so the form does not open without one.
        // When no fault is recorded, notCalculable stands in, which reasonMessage words as its
        // general reason.
        if (!worked.amount)
            return msg::scheduleNotPostedFormula(label,
                reasonMessage(worked.fault.value_or(AmountExpressionFault::notCalculable), worked.faultText));
        const db::ScheduleLinesRead lines = store.readScheduleLines(s);
        if (lines.issue)
            return linesRefusal(*lines.issue);
        db::TableRegistry &t = d.tables();
        // Gives an empty name for a null id or a row that is gone. Trashed rows still match, as
        // the query does not filter on deleted_at, so a trashed category keeps its name in the
        // form.
        const auto categoryName = [&t](std::optional<std::int64_t> rowId) {
            const QList<db::Category> rows = rowId
                ? db::selectRows(t.categories(), QStringLiteral("WHERE \"id\" = ?"), {*rowId})
                : QList<db::Category>();
            return rows.isEmpty() ? QString() : rows.first().name;
        };
        const QList<db::Payee> payee = s.payeeId
            ? db::selectRows(t.payees(), QStringLiteral("WHERE \"id\" = ?"), {*s.payeeId})
            : QList<db::Payee>();
        ScheduleEntry entry;
        entry.accountId = s.accountId;
        QList<db::HydratedSplitLine> splitLines;
        for (const db::SplitDraft &line : lines.lines)
            splitLines.append({.categoryName = categoryName(line.categoryId),
                .amount = line.amount,
                .transferAccountId = line.transferAccountId,
                .comment = line.comment.isEmpty() ? std::nullopt : std::optional(line.comment)});
        entry.prefill = TransactionPrefill::ofSchedule(s, categoryName(s.categoryId),
            payee.isEmpty() ? QString() : payee.first().name, splitLines,
            QSet<std::int64_t>(lines.tagIds.begin(), lines.tagIds.end()), worked);
        // The occurrence the user chose to enter, as read when the action was offered.
        entry.prefill.date = nextDate;
        // Keeps the payee and category ids, which the prefill was given only as names, together
        // with the schedule and date they belong to.
        entry.request
            = {.scheduleId = id, .payeeId = s.payeeId, .categoryId = s.categoryId, .nextDate = nextDate};
        return entry;
    });
    Read read = co_await std::move(reading);
    if (const Message *refusal = std::get_if<Message>(&read))
        throw ScheduleActionFailure(*refusal, QStringLiteral("entering schedule %1 was refused").arg(id));
    co_return std::get<ScheduleEntry>(std::move(read));
}

// Gives no question when the schedule has finished, is gone or in the trash, or has a formula.
// Otherwise scheduleUpdateAsk decides from the row and what was entered.
QCoro::Task<std::optional<ScheduleUpdateAsk>> ScheduleService::updateAsk(
    std::int64_t id, ScheduleEntered entered)
{
    if (entered.scheduleFinished)
        co_return std::nullopt;
    auto reading = open().run([id, entered](db::AppDatabase &d) -> std::optional<ScheduleUpdateAsk> {
        const QList<db::ScheduledTransaction> rows = db::selectRows(d.tables().scheduledTransactions(),
            QStringLiteral("WHERE \"id\" = ? AND \"deleted_at\" IS NULL"), {id});
        // A formula works the amount out afresh each time: nothing to take over.
        if (rows.isEmpty() || db::scheduleHasFormula(rows.first()))
            return std::nullopt;
        return scheduleUpdateAsk(rows.first(), entered);
    });
    co_return co_await std::move(reading);
}

// The row is read again in the same database call that writes, so the update starts from the
// schedule as it is now and not as it was when the question was asked.
QCoro::Task<void> ScheduleService::updateFrom(std::int64_t id, ScheduleUpdateAsk ask, ScheduleEntered entered)
{
    auto writing = open().run([id, ask, entered](db::AppDatabase &d) {
        updateScheduleFrom(d, db::ScheduleStore(d).getScheduledTransaction(id), ask, entered);
    });
    co_await std::move(writing);
}

QCoro::Task<int> ScheduleService::skip(std::int64_t id, QDate expectedNext, int steps)
{
    auto skipping = open().run([id, expectedNext, steps](db::AppDatabase &d) {
        // The request is filled by position: the expected date comes first, then the id and the
        // number of steps.
        return db::ScheduleStore(d).skipScheduledOccurrences({{expectedNext, id, steps}});
    });
    co_return co_await std::move(skipping);
}

QCoro::Task<int> ScheduleService::skip(QList<SkipStep> steps)
{
    QList<db::ScheduleSkipRequest> requests;
    requests.reserve(steps.size());
    for (const SkipStep &step : steps)
        requests.push_back({step.expectedNext, step.id, step.steps});
    auto skipping = open().run(
        [requests](db::AppDatabase &d) { return db::ScheduleStore(d).skipScheduledOccurrences(requests); });
    co_return co_await std::move(skipping);
}

// The undo is pushed only after the deletion has succeeded. A failure thrown by the awaited call
// leaves the method before that, so the stack gets no entry for a deletion that did not happen.
QCoro::Task<void> ScheduleService::moveToTrash(std::int64_t id, QString undoLabel)
{
    auto deleting
        = open().run([id](db::AppDatabase &d) { db::ScheduleStore(d).deleteScheduledTransaction(id); });
    co_await std::move(deleting);
    // The undo outlives the page: it reaches the document through the state.
    Cell<DocumentDatabase *> *database = &m_database;
    // Holds the cell and not the database pointer, and looks the document up when the undo runs;
    // if none is open by then, it does nothing. The store's answer is ignored.
    m_undo.push(undoLabel, [database, id]() -> QCoro::Task<void> {
        DocumentDatabase *db = database->value();
        if (!db)
            co_return;
        auto restoring = db->run(
            [id](db::AppDatabase &d) { return db::ScheduleStore(d).restoreScheduledTransaction(id); });
        (void)co_await std::move(restoring);
    });
}

QCoro::Task<bool> ScheduleService::restore(std::int64_t id)
{
    auto restoring = open().run(
        [id](db::AppDatabase &d) { return db::ScheduleStore(d).restoreScheduledTransaction(id); });
    co_return co_await std::move(restoring);
}

// Unlike moveToTrash, this pushes no undo entry.
QCoro::Task<void> ScheduleService::purge(std::int64_t id)
{
    auto purging
        = open().run([id](db::AppDatabase &d) { db::ScheduleStore(d).purgeScheduledTransaction(id); });
    co_await std::move(purging);
}

// Ids that are gone or in the trash are absent from the result, so a caller must allow for a
// missing key instead of expecting one entry per id. Duplicate ids collapse into one entry.
QCoro::Task<QHash<std::int64_t, FrequencyType>> ScheduleService::liveFrequencies(QList<std::int64_t> ids)
{
    auto reading = open().run([ids](db::AppDatabase &d) {
        QHash<std::int64_t, FrequencyType> out;
        for (const std::int64_t id : ids)
            for (const db::ScheduledTransaction &row : db::selectRows(d.tables().scheduledTransactions(),
                     QStringLiteral("WHERE \"id\" = ? AND \"deleted_at\" IS NULL"), {id}))
                out.insert(id, fromCode<FrequencyType>(static_cast<int>(row.frequencyCode)));
        return out;
    });
    co_return co_await std::move(reading);
}

// Goes through readListing for the whole portfolio, so the item is built by the same rules as in
// the list. The portfolio comes from the row itself, and an id the listing lacks gives nullopt.
QCoro::Task<std::optional<ScheduleItem>> ScheduleService::item(std::int64_t id)
{
    auto reading = open().run([id, now = m_clock.now()](db::AppDatabase &d) -> std::optional<ScheduleItem> {
        const db::ScheduledTransaction row = db::ScheduleStore(d).getScheduledTransaction(id);
        for (const ScheduleItem &item : readListing(d, row.portfolioId, now).schedules)
            if (item.id == id)
                return item;
        return std::nullopt;
    });
    co_return co_await std::move(reading);
}

// Creates the schedule when the draft has no id and updates it otherwise. The work is one
// transaction, so a throw part way also takes back a payee or category created for it. A refusal
// comes back as a message and success as nullopt.
QCoro::Task<std::optional<Message>> ScheduleService::save(
    ScheduleDraft draft, std::int64_t portfolioId, AtelioDateFormat dates)
{
    auto saving = open().run([draft, portfolioId, dates](db::AppDatabase &d) -> std::optional<Message> {
        return d.transaction([&]() -> std::optional<Message> {
            db::ScheduleStore store(d);
            std::optional<NextDateEdit> next;
            // Comes before the payee and category are created, because a refusal returns normally
            // instead of throwing: nothing may have been written by then.
            if (draft.id) {
                const db::ScheduledTransaction row = store.getScheduledTransaction(*draft.id);
                next = nextDateForEdit(dates, row, draft.startDate, draft.frequency);
                if (const auto *refused = std::get_if<NextDateRefused>(&*next))
                    return msg::scheduleRefusedNoOccurrence(
                        refused->posted ? QStringLiteral("posted") : QStringLiteral("scheduled"),
                        refused->format.shortText(refused->bound));
            }
            // A blank name gives a null id instead of a nameless row. Other names are trimmed
            // before the lookup, so " Rent " and "Rent" ask for the same payee.
            std::optional<std::int64_t> payeeId;
            if (!draft.payeeName.trimmed().isEmpty())
                payeeId = db::PayeeStore(d).getOrCreatePayee(draft.payeeName.trimmed());
            std::optional<std::int64_t> categoryId;
            if (!draft.categoryName.trimmed().isEmpty())
                categoryId = db::CategoryStore(d).getOrCreateCategory(draft.categoryName.trimmed());
            // A field assigned through present() counts as set even when its value is null, which
            // clears it. A field left unassigned, as some are for an edit, keeps what the row has.
            db::ScheduledTransactionsCompanion c;
            c.accountId = draft.accountId;
            c.type = code(draft.type);
            c.amount = draft.amount;
            c.payeeId = db::detail::present(payeeId);
            c.categoryId = db::detail::present(categoryId);
            c.transferAccountId = db::detail::present(draft.transferAccountId);
            c.transferAmount = db::detail::present(draft.transferAmount);
            c.comment = draft.comment.trimmed();
            c.frequencyCode = code(draft.frequency);
            c.automatic = draft.automatic;
            c.reminderLeadDays = draft.reminderLeadDays;
            c.amountExpression = db::detail::present(draft.amountFormula);
            c.transferAmountExpression = db::detail::present(draft.transferAmountFormula);
            // A new schedule starts with its anchor and next date on the same day. Split lines and
            // tags are encoded here only; the edit path below leaves children unassigned.
            if (!draft.id) {
                c.portfolioId = portfolioId;
                c.anchorDate = draft.startDate;
                c.nextDate = draft.startDate;
                c.remainingPayments = db::detail::present(draft.remainingPayments
                        ? std::optional<std::int64_t>(*draft.remainingPayments)
                        : std::nullopt);
                c.children = db::detail::present(
                    store.encodeScheduleLines(splitDraftsOf(draft.lines), draft.tagIds));
                (void)store.addScheduledTransaction(c);
                return std::nullopt;
            }
            // next is filled here, since this point is reached only with an id. When no new date
            // was computed, anchor and next date both stay unassigned and the schedule keeps its
            // dates.
            if (const auto *computed = std::get_if<NextDateComputed>(&*next)) {
                c.anchorDate = draft.startDate;
                c.nextDate = computed->nextDate;
            }
            // The count is written only for a repeating schedule whose draft does not say
            // countUnchanged; an empty count then goes in as null.
            if (draft.frequency != FrequencyType::once && !draft.countUnchanged)
                c.remainingPayments = db::detail::present(draft.remainingPayments
                        ? std::optional<std::int64_t>(*draft.remainingPayments)
                        : std::nullopt);
            store.updateScheduledTransaction(*draft.id, c);
            return std::nullopt;
        });
    });
    co_return co_await std::move(saving);
}

} // namespace tl::schedule
