#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/time/clock.h"
#include "tl_split/balance_engine.h"
#include "tl_split/split_book.h"
#include "tl_split/split_sharing.h"
#include "tl_state/areas/shared_reads.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>

namespace tl {

class DocumentDatabase;

template<class T> using DocumentSequence = SequenceCell<T, DocumentDatabase *>;

// The people, expenses and settlements of the open document, held in memory
// for the split screens and written through to its split records.
//
// A change goes into memory first, so a second change made while the first
// is still being written sees it; then its record is written. A failed write
// puts memory back exactly as it was and the failure reaches the caller;
// `changed` is told only after a write that succeeded. Records that arrive
// from elsewhere (another device) are taken in whenever no write is pending.
class SplitStore final : public QObject {
    Q_OBJECT
public:
    enum class Status { loading, failed, ready };

    // `database` gives the open document's database; null while none is.
    explicit SplitStore(std::function<DocumentDatabase *()> database, const Clock &clock = systemClock());
    ~SplitStore() override;

    // The time a new or deleted record is stamped with, in UTC.
    [[nodiscard]] QDateTime now() const { return m_clock.now().toUTC(); }

    // The read of the records: loading, a failure (a damaged record fails the
    // whole read), or the book. The area feeds it.
    void take(const AsyncValue<split::SplitBook> &read);

    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] std::exception_ptr failure() const { return m_failure; }

    // Live people by name, live expenses newest first, live settlements.
    [[nodiscard]] QList<split::SplitPerson> people() const { return m_book.livePeople(); }
    [[nodiscard]] QList<split::SplitExpense> expenses() const { return m_book.liveExpenses(); }
    [[nodiscard]] QList<split::Settlement> settlements() const { return m_book.liveSettlements(); }
    // Any expense held, deleted ones too.
    [[nodiscard]] std::optional<split::SplitExpense> expense(const QString &uid) const;
    [[nodiscard]] split::MemberName nameOf(const QString &memberId) const { return m_book.nameOf(memberId); }
    // Who owes whom per currency over the live records.
    [[nodiscard]] split::MemberMap<QList<split::Transfer>> balances() const;

    // Creates or replaces the expense.
    QCoro::Task<void> saveExpense(split::SplitExpense expense);
    // A new person with a new uid and the trimmed name.
    QCoro::Task<split::SplitPerson> addPerson(QString name);
    QCoro::Task<void> addSettlement(split::Settlement settlement);
    // Creates or replaces the person under their uid.
    QCoro::Task<void> savePerson(split::SplitPerson person);
    // Soft-deletes the expense, in its payload and its record; nothing for a
    // uid not held.
    QCoro::Task<void> deleteExpense(QString uid);
    // The expense's cloud group id, made and written on first use; the same
    // id ever after. Tells no one.
    QCoro::Task<QString> shareGroupId(QString expenseUid);

Q_SIGNALS:
    void changed();

private:
    struct Write {
        QString kind;
        QString uid;
        QByteArray payload;
        bool deleted = false;
    };
    // Writes one record; on failure runs `undo` and rethrows.
    QCoro::Task<void> write(Write record, std::function<void()> undo);
    [[nodiscard]] DocumentDatabase &open() const;

    std::function<DocumentDatabase *()> m_database;
    const Clock &m_clock;
    split::SplitBook m_book;
    Status m_status = Status::loading;
    std::exception_ptr m_failure;
    int m_pending = 0;
    LifeGuard::Token m_round;
    LifeGuard m_life;
};

// The splits area: the records of the open document, re-read after every
// commit to them and on the next document, and the store over them.
class SplitCells final : public SharedReads {
public:
    SplitCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared);
    ~SplitCells();

    // Built on first use; follows the open document from then on.
    [[nodiscard]] SplitStore &store();

    // Sharing, put in by the application when a cloud is set up; none
    // otherwise. The capture epoch grows with every invite link kept, so
    // the splits page asks about each one. The split name is what the
    // user's groups show them as.
    [[nodiscard]] SettableCell<split::SplitShareService *> &shareService() { return m_share; }
    [[nodiscard]] SettableCell<split::SplitClaimService *> &claimService() { return m_claims; }
    [[nodiscard]] SettableCell<split::SplitTextPreference *> &splitName() { return m_splitName; }
    [[nodiscard]] SettableCell<int> &captureEpoch() { return m_epoch; }
    // The value before the increment.
    int bumpCaptureEpoch();

private:
    Cell<DocumentDatabase *> &m_database;
    DocumentSequence<split::SplitBook> m_records;
    std::unique_ptr<SplitStore> m_store;
    CellWatch m_watch;
    SettableCell<split::SplitShareService *> m_share {nullptr};
    SettableCell<split::SplitClaimService *> m_claims {nullptr};
    SettableCell<split::SplitTextPreference *> m_splitName {nullptr};
    SettableCell<int> m_epoch {0};
};

} // namespace tl
