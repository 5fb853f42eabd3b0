#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/subscription.h"
#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_core/money/decimal.h"
#include "tl_schedule/schedule_update.h"
#include "tl_state/document_reads.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/transaction_editor.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tl {
class Clock;
class ScheduleCells;
class DocumentDatabase;
class UndoStack;
struct TransactionCopy;
} // namespace tl

namespace tl::schedule {

// The fixed English label of a frequency.
[[nodiscard]] QString frequencyLabel(FrequencyType frequency);

// One schedule as the schedules page shows it: names resolved, the amount
// worked out on its next date.
struct ScheduleItem {
    std::int64_t id = 0;
    TransactionType type = TransactionType::withdrawal;
    std::optional<QString> payeeName = std::nullopt; // none: no payee, or it is gone
    QString accountName = {}; // "?" when the account is gone
    std::optional<QString> transferAccountName = std::nullopt; // a transfer's; "?" when none or gone
    std::optional<std::int64_t> accountId = std::nullopt;
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<QString> categoryName = std::nullopt;
    bool split = false; // its children hold split lines
    FrequencyType frequency = FrequencyType::oneMonth;
    std::optional<int> remainingPayments = std::nullopt;
    QDate anchorDate = {};
    QDate nextDate = {};
    bool automatic = false;
    int reminderLeadDays = 0;
    Decimal storedAmount = {};
    std::optional<Decimal> storedTransferAmount = std::nullopt;
    std::optional<Decimal> amount = std::nullopt; // none: a formula that cannot be worked out
    bool fromFormula = false;
    // The formula texts as stored, for the form.
    QString amountFormula = {};
    QString transferAmountFormula = {};
    QString comment = {};
    QString symbol = QStringLiteral("$");
    int places = 2;
    friend bool operator==(const ScheduleItem &, const ScheduleItem &) = default;
};

// One occurrence on the calendar.
struct CalendarOccurrence {
    std::int64_t scheduleId = 0;
    bool isNext = false;
    bool overdue = false;
    std::optional<Decimal> amount = std::nullopt;
    bool fromFormula = false;
    friend bool operator==(const CalendarOccurrence &, const CalendarOccurrence &) = default;
};

class ScheduleRows;

// The live schedules of a portfolio, next date first, and what the
// calendar needs to walk them.
struct ScheduleListing {
    QList<ScheduleItem> schedules = {};
    std::shared_ptr<ScheduleRows> rows = {};
    friend bool operator==(const ScheduleListing &a, const ScheduleListing &b)
    {
        return a.schedules == b.schedules;
    }
};

// The occurrences of the listed schedules by day, both ends included,
// ascending by schedule id on each day. Walks are kept between calls.
[[nodiscard]] std::map<QDate, QList<CalendarOccurrence>> calendarOccurrences(
    const ScheduleListing &listing, QDate firstDay, QDate lastDay, QDate today);
// The earliest month the calendar offers for these schedules.
[[nodiscard]] QDate calendarFirstMonthOf(const ScheduleListing &listing, QDate today);

// What the schedule form chooses from.
struct ScheduleAccountChoice {
    std::int64_t id = 0;
    QString name = {};
    QString currencyCode = {};
    QString symbol = QStringLiteral("$");
    int places = 2;
    friend bool operator==(const ScheduleAccountChoice &, const ScheduleAccountChoice &) = default;
};
struct ScheduleFormLists {
    QList<ScheduleAccountChoice> accounts = {};
    QStringList payees = {};
    QStringList categories = {};
    friend bool operator==(const ScheduleFormLists &, const ScheduleFormLists &) = default;
};

// A register transaction as a new schedule's opening values: monthly from
// its date, starting with the first occurrence after today.
struct SchedulePrefill {
    std::int64_t accountId = 0;
    TransactionType type = TransactionType::withdrawal;
    Decimal amount = {}; // not negative
    QDate startDate = {};
    QString payeeName = {};
    QString categoryName = {};
    QString comment = {};
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<Decimal> transferAmount = std::nullopt; // not negative
    QList<BookedSplitLine> lines = {};
    QSet<std::int64_t> tagIds = {};

    [[nodiscard]] static SchedulePrefill fromRow(const db::HydratedTransaction &transaction,
        QList<BookedSplitLine> lines, QSet<std::int64_t> tagIds, QDate today);
    // The register's copy of a stored transaction.
    [[nodiscard]] static SchedulePrefill fromCopy(const TransactionCopy &copy, QDate today);
};

// What the form saves. `id` set: an edit of that schedule.
struct ScheduleDraft {
    std::optional<std::int64_t> id = std::nullopt;
    std::int64_t accountId = 0;
    TransactionType type = TransactionType::withdrawal;
    Decimal amount = {};
    std::optional<QString> amountFormula = std::nullopt;
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<Decimal> transferAmount = std::nullopt;
    std::optional<QString> transferAmountFormula = std::nullopt;
    QString payeeName = {};
    QString categoryName = {};
    QString comment = {};
    FrequencyType frequency = FrequencyType::oneMonth;
    QDate startDate = {};
    std::optional<int> remainingPayments = std::nullopt;
    bool countUnchanged = false; // an edit leaves the stored payments left
    int reminderLeadDays = 0;
    bool automatic = false;
    // A new schedule from a prefill: its split lines and tags.
    QList<BookedSplitLine> lines = {};
    QList<std::int64_t> tagIds = {};
};

// The transaction dialog's start for entering a schedule's next occurrence.
struct ScheduleEntry {
    std::int64_t accountId = 0;
    TransactionPrefill prefill;
    ScheduleEntryRequest request;
};

// A user's schedule action refused, with its sentence.
class ScheduleActionFailure : public Failure {
public:
    ScheduleActionFailure(Message message, const QString &detail);
};

// The schedules of the open document as screens and the register use them:
// the watched lists of a portfolio as cells (DocumentReads, the service
// outlives the handles it gave), and the actions on one schedule or
// occurrence. Each write goes through the store; a refusal throws
// ScheduleActionFailure with its sentence, any other failure goes on as it
// is. UI thread.
class ScheduleService {
public:
    ScheduleService(Cell<DocumentDatabase *> &database, UndoStack &undo, const Clock &clock);
    // Over the schedules area's document and undo.
    ScheduleService(ScheduleCells &area, const Clock &clock);
    ~ScheduleService();
    ScheduleService(const ScheduleService &) = delete;
    ScheduleService &operator=(const ScheduleService &) = delete;

    [[nodiscard]] DocumentReads<std::int64_t, ScheduleListing>::Handle schedules(std::int64_t portfolioId)
    {
        return m_schedules.get(portfolioId);
    }
    // In the trash, most recently deleted first: id and label (the payee's name or none).
    using DeletedSchedules = QList<std::pair<std::int64_t, std::optional<QString>>>;
    [[nodiscard]] DocumentReads<std::int64_t, DeletedSchedules>::Handle deleted(std::int64_t portfolioId)
    {
        return m_deleted.get(portfolioId);
    }
    [[nodiscard]] DocumentReads<std::int64_t, ScheduleFormLists>::Handle formLists(std::int64_t portfolioId)
    {
        return m_formLists.get(portfolioId);
    }

    // Books the occurrence of `nextDate` now, a zero amount included.
    QCoro::Task<void> postNow(std::int64_t id, QDate nextDate, QString label);
    // Skips up to `steps` occurrences from `expectedNext`; the number skipped.
    QCoro::Task<int> skip(std::int64_t id, QDate expectedNext, int steps = 1);
    struct SkipStep {
        std::int64_t id = 0;
        QDate expectedNext;
        int steps = 1;
    };
    // Several schedules in one write, so a reader sees all of them moved or none.
    QCoro::Task<int> skip(QList<SkipStep> steps);
    // To the trash at once, undone through the undo stack under the
    // caller's worded sentence.
    QCoro::Task<void> moveToTrash(std::int64_t id, QString undoLabel);
    // True when the schedule had finished and was moved on one occurrence.
    QCoro::Task<bool> restore(std::int64_t id);
    QCoro::Task<void> purge(std::int64_t id);
    // The occurrence of `nextDate` as the transaction dialog enters it,
    // amounts worked out on that day; refused for a formula that cannot be
    // worked out and for split lines that cannot be booked.
    QCoro::Task<ScheduleEntry> entry(std::int64_t id, QDate nextDate, QString label);
    // What the schedule could take over from its occurrence as entered;
    // none for a schedule with a formula, one that is gone, or nothing to take.
    QCoro::Task<std::optional<ScheduleUpdateAsk>> updateAsk(std::int64_t id, ScheduleEntered entered);
    // The schedule takes over what `ask` names from the entered occurrence.
    QCoro::Task<void> updateFrom(std::int64_t id, ScheduleUpdateAsk ask, ScheduleEntered entered);
    // The frequency of each of the schedules that is live; a cheap read for menus.
    QCoro::Task<QHash<std::int64_t, FrequencyType>> liveFrequencies(QList<std::int64_t> ids);
    // The schedule as it is now, for the form after a restore.
    QCoro::Task<std::optional<ScheduleItem>> item(std::int64_t id);
    // Adds or updates in one transaction; the refusal sentence of an edit
    // whose new series has no occurrence late enough, else none.
    QCoro::Task<std::optional<Message>> save(
        ScheduleDraft draft, std::int64_t portfolioId, AtelioDateFormat dates);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    UndoStack &m_undo;
    const Clock &m_clock;
    DocumentReads<std::int64_t, ScheduleListing> m_schedules;
    DocumentReads<std::int64_t, DeletedSchedules> m_deleted;
    DocumentReads<std::int64_t, ScheduleFormLists> m_formLists;
};

} // namespace tl::schedule
