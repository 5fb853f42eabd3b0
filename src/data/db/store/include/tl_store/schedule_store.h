#pragma once

#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_core/finance/schedule.h"
#include "tl_core/formula/amount_function.h"
#include "tl_core/money/decimal.h"
#include "tl_schema/companions.h"
#include "tl_schema/rows.h"
#include "tl_store/new_transaction.h"
#include "tl_store/schedule_amounts.h"
#include "tl_store/schedule_children.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tl::db {

class AppDatabase;
class Table;

enum class ScheduleBookingMode { launch, press };
enum class SchedulePostOutcome { booked, advancedOnly, cannotWorkOut, notPostedZero, stale };
// In the order the checks give them.
enum class ScheduleLinesIssue { malformed, transferSchedule, formula, missingReference, doNotTotal };

} // namespace tl::db

template<> struct tl::CodedEnum<tl::db::SchedulePostOutcome> {
    using E = tl::db::SchedulePostOutcome;
    static constexpr std::string_view name = "SchedulePostOutcome";
    static constexpr std::array<CodedValue<E>, 5> values {{
        {E::booked, "booked", 0},
        {E::advancedOnly, "advancedOnly", 1},
        {E::cannotWorkOut, "cannotWorkOut", 2},
        {E::notPostedZero, "notPostedZero", 3},
        {E::stale, "stale", 4},
    }};
};

template<> struct tl::CodedEnum<tl::db::ScheduleLinesIssue> {
    using E = tl::db::ScheduleLinesIssue;
    static constexpr std::string_view name = "ScheduleLinesIssue";
    static constexpr std::array<CodedValue<E>, 5> values {{
        {E::malformed, "malformed", 0},
        {E::transferSchedule, "transferSchedule", 1},
        {E::formula, "formula", 2},
        {E::missingReference, "missingReference", 3},
        {E::doNotTotal, "doNotTotal", 4},
    }};
};

namespace tl::db {

// An occurrence would be booked from lines that cannot be booked.
class ScheduleLinesHeldFailure : public Failure {
public:
    explicit ScheduleLinesHeldFailure(ScheduleLinesIssue issue);
    [[nodiscard]] ScheduleLinesIssue issue() const noexcept { return m_issue; }

private:
    ScheduleLinesIssue m_issue;
};

// The occurrence was entered already: its transaction is live.
class ScheduleAlreadyEnteredFailure : public Failure {
public:
    ScheduleAlreadyEnteredFailure();
};

// The schedule is gone, in the trash, due on another day, or its
// occurrence's transaction is in the trash.
class ScheduleChangedFailure : public Failure {
public:
    ScheduleChangedFailure();
};

// A formula gave no amount at the user's explicit post.
class ScheduleFormulaFailure : public Failure {
public:
    ScheduleFormulaFailure(AmountExpressionFault fault, const QString &faultText);
    [[nodiscard]] AmountExpressionFault fault() const noexcept { return m_fault; }
    // The reason in words, for a screen that names the schedule beside it.
    [[nodiscard]] const QString &faultText() const noexcept { return m_faultText; }

private:
    AmountExpressionFault m_fault;
    QString m_faultText = {};
};

// A schedule's lines read with ids in place of uids.
struct ScheduleLinesRead {
    QList<SplitDraft> lines = {};
    QList<std::int64_t> tagIds = {}; // in the stored order of the tags that resolved
    QStringList formulas = {}; // non-empty f then g of each line
    std::optional<ScheduleLinesIssue> issue = std::nullopt;
    friend bool operator==(const ScheduleLinesRead &, const ScheduleLinesRead &) = default;
};

// Skip up to `steps` occurrences of a schedule, the first falling on
// `expectedNext`.
struct ScheduleSkipRequest {
    QDate expectedNext = {};
    std::int64_t scheduleId = 0;
    int steps = 0;
};

// An occurrence entered through the transaction dialog.
struct EnteredOccurrence {
    std::int64_t transactionId = 0;
    bool scheduleFinished = false; // it was the last; the schedule is in the trash
    friend bool operator==(const EnteredOccurrence &, const EnteredOccurrence &) = default;
};

// Saves the occurrence as a transaction under the given uid (none for a
// schedule without uid); the new transaction's id, or none when the user's
// save did not happen.
using OccurrenceBooking = std::function<std::optional<std::int64_t>(const std::optional<QString> &uid)>;

// The uid of the transaction booking one occurrence: the same on every
// device for the same schedule and day.
[[nodiscard]] QString occurrenceTransactionUid(const QString &scheduleUid, QDate day);

// Booking a schedule needs the amount routines; the other operations do
// not. The currency test of two accounts defaults to the document's own.
struct ScheduleStoreServices {
    ScheduleAmounts *amounts = nullptr;
    std::function<bool(AppDatabase &, std::int64_t, std::int64_t)> accountsShareCurrency = {};
};

using AmountSourceLoader
    = std::function<std::unique_ptr<ScheduleAmountContext>(const ScheduledTransaction &)>;

// Scheduled transaction rows: watched lists, restore and purge, booking one
// occurrence, moving a schedule on, and the translation of schedule lines
// between uids (stored) and ids (booked). On the database's thread.
class ScheduleStore {
public:
    explicit ScheduleStore(AppDatabase &db, ScheduleStoreServices services = {});

    // Live, by next date.
    [[nodiscard]] QList<ScheduledTransaction> scheduledTransactions(std::int64_t portfolioId);
    // Live with a next date on or before the day.
    [[nodiscard]] QList<ScheduledTransaction> dueScheduledTransactions(std::int64_t portfolioId, QDate day);
    // In the trash, most recently deleted first.
    [[nodiscard]] QList<ScheduledTransaction> deletedScheduledTransactions(std::int64_t portfolioId);

    std::int64_t addScheduledTransaction(const ScheduledTransactionsCompanion &values);
    // The present fields; an id that names no row changes nothing.
    void updateScheduledTransaction(std::int64_t id, const ScheduledTransactionsCompanion &values);
    // To the trash: deleted_at takes the stamp, updated_at stays.
    void deleteScheduledTransaction(std::int64_t id);
    // All in one transaction; the number of occurrences skipped. A skip
    // moves only next_date: payments left, the last posted day and the end
    // stay as they were.
    int skipScheduledOccurrences(const QList<ScheduleSkipRequest> &requests);
    // Books the occurrence of `day` through the caller's save and moves the
    // schedule on, in one transaction that a failure of the save rolls back.
    // Throws ScheduleChangedFailure, ScheduleAlreadyEnteredFailure or
    // ScheduleLinesHeldFailure; none when the save did not happen.
    std::optional<EnteredOccurrence> enterScheduledOccurrence(
        std::int64_t id, QDate day, const OccurrenceBooking &book);
    // The user's "post now": true exactly when a transaction was booked.
    bool postScheduledOccurrence(std::int64_t id, QDate day);
    // The children text with the given lines and the tags it held.
    [[nodiscard]] std::optional<QString> childrenWithLines(
        const std::optional<QString> &children, const QList<SplitDraft> &lines);

    // StoreStateFailure when no schedule has the id.
    [[nodiscard]] ScheduledTransaction getScheduledTransaction(std::int64_t id);
    // True when the schedule had finished and was moved on one occurrence.
    bool restoreScheduledTransaction(std::int64_t id);
    // For good; nothing is queued for sync.
    void purgeScheduledTransaction(std::int64_t id);

    // Books the occurrence of `day` in one transaction. Throws
    // ScheduleLinesHeldFailure for lines that cannot be booked and, in
    // press mode, ScheduleFormulaFailure for a formula without an amount.
    SchedulePostOutcome postScheduledOccurrenceOutcome(
        std::int64_t id, QDate day, const AmountSourceLoader &loader, ScheduleBookingMode mode);
    ScheduleAdvance moveScheduleOn(const ScheduledTransaction &schedule, std::int64_t id, QDate day);

    [[nodiscard]] ScheduleLinesRead readScheduleLines(const ScheduledTransaction &schedule);
    [[nodiscard]] ScheduleLinesRead readScheduleLinesOf(const std::optional<QString> &children,
        const std::optional<Decimal> &amount, std::optional<TransactionType> type);
    // None when there are no lines and no tags. StoreStateFailure when a
    // category, account or tag named has no uid.
    [[nodiscard]] std::optional<QString> encodeScheduleLines(
        const QList<SplitDraft> &lines, const QList<std::int64_t> &tagIds = {});

    [[nodiscard]] QHash<QString, std::int64_t> idsByUid(const Table &table, const QStringList &uids);
    // The schedules whose lines or tags name the uid (trash included), with
    // their decoded children.
    [[nodiscard]] QList<std::pair<WireChildren, ScheduledTransaction>> schedulesNaming(const QString &rowUid);
    void writeScheduleChildren(std::int64_t scheduleId, const WireChildren &children);

private:
    std::optional<QDate> skipScheduledOccurrence(std::int64_t id, QDate expected);

    AppDatabase &m_db;
    ScheduleStoreServices m_services;
};

} // namespace tl::db
