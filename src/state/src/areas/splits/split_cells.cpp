/*
 * Keeps the split book of the open document in memory and writes its changes to the database.
 * SplitCells watches the split record tables and hands each read to SplitStore::take. A change
 * goes into the book first and to the database second, through write, which calls an undo if
 * saving fails. A round token and a count of pending writes keep these two paths from overwriting
 * each other, also when the document changes in the middle of a write.
 */
#include "tl_state/areas/splits/split_cells.h"

#include "tl_core/ids/uid.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/split_record_rows.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_split/split_json.h"
#include "tl_store/store_failure.h"

namespace tl {

SplitStore::SplitStore(std::function<DocumentDatabase *()> database, const Clock &clock)
    : m_database(std::move(database))
    , m_clock(clock)
{
    m_round = m_life.newRound();
}

SplitStore::~SplitStore() = default;

// Loading clears the book, an error keeps the last book and records the failure, and data replaces
// the book as a whole.
void SplitStore::take(const AsyncValue<split::SplitBook> &read)
{
    if (read.isLoading()) {
        // Another document: nothing of the last one may stay on screen.
        m_book = {};
        // Writes of the old round no longer count themselves down. With two in flight the count
        // goes from 2 to 0 here and stays there when they finish, instead of reaching -2.
        m_pending = 0;
        m_status = Status::loading;
        m_failure = nullptr;
        m_round = m_life.newRound();
    } else if (read.hasError()) {
        m_status = Status::failed;
        m_failure = read.errorOrNull();
    } else if (m_pending == 0) {
        m_book = *read.dataOrNull();
        m_status = Status::ready;
        m_failure = nullptr;
    } else {
        // The read may predate a write still under way and would take the change just made out of
        // the book, so it is dropped without a signal.
        return;
    }
    Q_EMIT changed();
}

std::optional<split::SplitExpense> SplitStore::expense(const QString &uid) const
{
    const split::SplitExpense *e = m_book.expenses.find(uid);
    return e ? std::optional(*e) : std::nullopt;
}

split::MemberMap<QList<split::Transfer>> SplitStore::balances() const
{
    return split::pairBalances(expenses(), settlements());
}

// Throws when no document is open, so callers get a valid reference or leave by exception.
DocumentDatabase &SplitStore::open() const
{
    DocumentDatabase *db = m_database();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

// The caller has already changed the book when it calls this; undo must put back exactly that
// change. Failures are rethrown after the undo, so the caller still learns of them.
QCoro::Task<void> SplitStore::write(Write record, std::function<void()> undo)
{
    DocumentDatabase *db = nullptr;
    try {
        db = &open();
    } catch (...) {
        // Nothing was counted as pending yet, so undoing the change is all there is to take back.
        undo();
        throw;
    }
    // A write that outlives its document must not touch the next one's memory.
    const LifeGuard::Token alive = m_round;
    ++m_pending;
    try {
        auto task = db->run([record](db::AppDatabase &d) {
            db::SplitRecordRows(d).upsert(record.kind, record.uid, record.payload, record.deleted);
        });
        co_await std::move(task);
    } catch (...) {
        // Once the round has ended, the book and the count belong to another document, so both are
        // left alone and only the error goes on.
        if (alive) {
            --m_pending;
            undo();
        }
        throw;
    }
    if (!alive)
        co_return;
    --m_pending;
    Q_EMIT changed();
}

QCoro::Task<void> SplitStore::saveExpense(split::SplitExpense expense)
{
    // Copied before the put below replaces it; an empty value means the uid was new, and undo then
    // removes the entry.
    const std::optional<split::SplitExpense> previous = this->expense(expense.uid);
    const QString uid = expense.uid;
    m_book.expenses.put(uid, expense);
    // Made before the co_await: GCC 12 mishandles temporaries inside one.
    auto task = write({split::kExpenseKind, uid, split::expenseToJson(expense)}, [this, uid, previous] {
        if (previous)
            m_book.expenses.put(uid, *previous);
        else
            m_book.expenses.remove(uid);
    });
    co_await std::move(task);
}

QCoro::Task<split::SplitPerson> SplitStore::addPerson(QString name)
{
    const split::SplitPerson person {.uid = newUid(), .name = name.trimmed()};
    m_book.people.put(person.uid, person);
    auto task = write({split::kPersonKind, person.uid, split::personPayload(person)},
        [this, uid = person.uid] { m_book.people.remove(uid); });
    co_await std::move(task);
    co_return person;
}

QCoro::Task<void> SplitStore::savePerson(split::SplitPerson person)
{
    // The pointer leads into the book that the put below changes, so the person is copied out
    // first.
    const split::SplitPerson *held = m_book.people.find(person.uid);
    std::optional<split::SplitPerson> before = held ? std::optional(*held) : std::nullopt;
    m_book.people.put(person.uid, person);
    auto task = write(
        {split::kPersonKind, person.uid, split::personPayload(person)}, [this, uid = person.uid, before] {
            if (before)
                m_book.people.put(uid, *before);
            else
                m_book.people.remove(uid);
        });
    co_await std::move(task);
}

QCoro::Task<void> SplitStore::addSettlement(split::Settlement settlement)
{
    m_book.settlements.append(settlement);
    auto task = write({split::kSettlementKind, settlement.uid, split::settlementToJson(settlement)},
        [this, uid = settlement.uid] {
            // Searched by uid because other settlements may have been appended during the wait, so
            // the last entry need not be this one.
            for (qsizetype i = m_book.settlements.size() - 1; i >= 0; --i)
                if (m_book.settlements[i].uid == uid) {
                    m_book.settlements.removeAt(i);
                    return;
                }
        });
    co_await std::move(task);
}

QCoro::Task<void> SplitStore::deleteExpense(QString uid)
{
    // An unknown uid ends here with nothing written.
    const std::optional<split::SplitExpense> previous = expense(uid);
    if (!previous)
        co_return;
    split::SplitExpense deleted = *previous;
    // Through the wire form, so the held time is the one the payload keeps.
    deleted.deletedAt = QDateTime::fromString(split::jsonDateTime(now()), Qt::ISODateWithMs);
    // The expense stays in the book under its uid, marked by deletedAt; its record is likewise
    // written with the deleted flag, not removed.
    m_book.expenses.put(uid, deleted);
    auto task = write({split::kExpenseKind, uid, split::expenseToJson(deleted), true},
        [this, uid, previous] { m_book.expenses.put(uid, *previous); });
    co_await std::move(task);
}

QCoro::Task<QString> SplitStore::shareGroupId(QString expenseUid)
{
    const QString held = m_book.groupIds.value(expenseUid);
    if (!held.isEmpty())
        co_return held;
    const QString groupId = newUid();
    // Held before the write starts, so a second call during the wait gets the same id and not a
    // new one. This path bypasses write, so it neither counts as pending nor has an undo.
    m_book.groupIds.insert(expenseUid, groupId);
    DocumentDatabase &db = open();
    // The id stays held even when its record fails to be written: the next
    // write of it reuses the same id.
    auto task = db.run([groupId, expenseUid](db::AppDatabase &d) {
        db::SplitRecordRows(d).upsert(split::kGroupMetaKind, split::groupMetaRecordUid(expenseUid),
            split::groupMetaPayload(groupId, expenseUid), false);
    });
    co_await std::move(task);
    co_return groupId;
}

SplitCells::SplitCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared)
    : SharedReads(shared)
    , m_database(database)
    , m_records([db = &database] { return db->value(); },
          [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
              // Without a document there is nothing to watch, so no subscription is made.
              if (!db)
                  return nullptr;
              return db->watch<split::SplitBook>(
                  db::SplitRecordRows::tables(),
                  [](db::AppDatabase &d) { return split::readSplitRecords(db::SplitRecordRows(d).all()); },
                  std::move(deliver));
          })
{
}

SplitCells::~SplitCells() = default;

SplitStore &SplitCells::store()
{
    // Built on first use. The store must exist before the subscription, whose callback
    // dereferences it; the direct take then hands over the value already present.
    if (!m_store) {
        m_store = std::make_unique<SplitStore>([db = &m_database] { return db->value(); });
        m_watch = m_records.subscribe([this] { m_store->take(m_records.value()); });
        m_store->take(m_records.value());
    }
    return *m_store;
}

} // namespace tl

namespace tl {

// Returns the epoch from before the step: with 4 held, the cell becomes 5 and the caller gets 4.
int SplitCells::bumpCaptureEpoch()
{
    const int before = m_epoch.value();
    m_epoch.set(before + 1);
    return before;
}

} // namespace tl
