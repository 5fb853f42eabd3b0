/*
 * Looks up, creates, edits, trashes, restores and purges payees. Edits of a single payee go
 * through writeOne, which adds the matching time stamp. Trashing sets deleted_at and leaves
 * references alone, so it can be undone, while purging clears the references and deletes the row
 * for good. Methods that write in several steps open a transaction, and some are also called from
 * inside another one, as restorePayees is by the undo of a merge, so transactions must be able to
 * nest.
 */
#include "tl_store/payee_store.h"

#include "tl_core/ids/uid.h"
#include "tl_store/purge_steps.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

#include <QSet>

namespace tl::db {

using namespace detail;

namespace {
}

// The quick look-up accepts active payees only. An unknown name, or one that only an inactive
// payee has, goes on to getOrCreatePayees, which creates or reactivates it.
std::int64_t PayeeStore::getOrCreatePayee(const QString &name)
{
    const QString trimmed = name.trimmed();
    // A name that exists is only read: no write transaction for a look-up.
    if (const auto id = selectInt(m_db,
            QStringLiteral("SELECT id FROM payees WHERE name = ? AND deleted_at IS NULL AND is_active = 1 "
                           "LIMIT 1"),
            {Value(trimmed)}))
        return *id;
    return getOrCreatePayees({trimmed}).value(trimmed);
}

QHash<QString, std::int64_t> PayeeStore::getOrCreatePayees(const QStringList &names)
{
    const QStringList wanted = distinctTrimmed(names);
    const QList<Value> keys = textValues(wanted);
    // Read and create in one transaction, so nothing can slip between.
    return m_db.transaction([&] {
        struct Found {
            std::int64_t id = 0;
            bool active = false;
        };
        // Per name its first active payee, else its oldest inactive one.
        QHash<QString, Found> found;
        found.reserve(wanted.size());
        // The sort decides which payee wins, as the callback keeps the first row per name. With
        // "Cafe" stored as 3 (inactive), 8 and 9 (both active), the rows arrive as 8, 9, 3 and 8
        // is kept. Splitting the names into chunks does not disturb this, since the names are
        // distinct and each falls into one chunk.
        forEachChunkRow(m_db,
            QStringLiteral("SELECT id, name, is_active FROM payees WHERE deleted_at IS NULL AND name IN (%1) "
                           "ORDER BY is_active DESC, id ASC"),
            keys, [&](const Statement &row) {
                if (const QString name = row.columnText(1); !found.contains(name))
                    found.insert(name, Found {row.columnInt64(0), row.columnInt64(2) == 1});
            });
        QHash<QString, std::int64_t> ids;
        ids.reserve(wanted.size());
        for (const QString &name : wanted) {
            if (const auto at = found.constFind(name); at != found.cend()) {
                // Asking for a name counts as using it again, so an inactive payee is switched
                // back on instead of getting a duplicate.
                if (!at->active)
                    setPayeeActive(at->id, true);
                ids.insert(name, at->id);
                continue;
            }
            // Reached only when no payee outside the trash has the name. A trashed payee is not
            // revived; a new row is inserted beside it.
            ids.insert(name, m_db.getOrCreateGuard().run(QStringLiteral("payee:") + name, [&] {
                return insertNamed(m_db, m_db.tables().payees(), name);
            }));
        }
        return ids;
    });
}

QList<Payee> PayeeStore::payees()
{
    return liveByName(m_db.tables().payees());
}

QList<Payee> PayeeStore::payeesInPortfolio(std::int64_t portfolioId)
{
    return liveByName(
        m_db.tables().payees(), QStringLiteral("is_active = 1 AND ") + kOfPortfolio, {portfolioId});
}

namespace {

// A payee without a portfolio belongs to every portfolio's list. Unlike payeesInPortfolio, this
// keeps inactive payees as well.
QList<Payee> allInPortfolio(AppDatabase &db, std::int64_t portfolioId)
{
    return selectRows(db.tables().payees(),
        QStringLiteral(
            "WHERE deleted_at IS NULL AND (portfolio_id IS NULL OR portfolio_id = ?) ORDER BY name ASC"),
        {Value(portfolioId)});
}

// Counts only transactions outside the trash and ignores schedules, so it is narrower than the
// check in unusedPayeeIds and must not be used to decide what may be deleted.
QSet<std::int64_t> idsInUse(AppDatabase &db)
{
    const QList<std::int64_t> ids = selectInts(db,
        QStringLiteral(
            "SELECT DISTINCT payee_id FROM transactions WHERE deleted_at IS NULL AND payee_id IS NOT NULL"));
    return QSet<std::int64_t>(ids.begin(), ids.end());
}

} // namespace

QList<Payee> PayeeStore::allPayeesInPortfolio(std::int64_t portfolioId)
{
    return allInPortfolio(m_db, portfolioId);
}

QSet<std::int64_t> PayeeStore::payeeIdsInUse()
{
    return idsInUse(m_db);
}

// Overwrites all these columns, so a caller changing one field must fill in the others with their
// current values. The values are bound by position and must stay in the order of the assignments.
// The comment is stored as trimmed text and does not go through nullIfBlank like the rest.
void PayeeStore::updatePayeeDetails(std::int64_t payeeId, const PayeeDetails &details)
{
    const auto orNull = [](const QString &text) { return Value(TransactionStore::nullIfBlank(text)); };
    writeOne(payeeId,
        QStringLiteral(
            "street = ?, city = ?, state = ?, zip = ?, country = ?, home_phone = ?, work_phone = ?, "
            "mobile_phone = ?, email = ?, website = ?, comment = ?, "),
        {orNull(details.street), orNull(details.city), orNull(details.state), orNull(details.zip),
            orNull(details.country), orNull(details.homePhone), orNull(details.workPhone),
            orNull(details.mobilePhone), orNull(details.email), orNull(details.website),
            Value(details.comment.trimmed())},
        true);
}

QList<Payee> PayeeStore::deletedPayees()
{
    return selectRows(
        m_db.tables().payees(), QStringLiteral("WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC"));
}

// Non-empty assignments must end in a comma and a space, because the stamp column is appended
// directly. For setPayeeActive(5, true) the statement becomes "UPDATE payees SET is_active = ?,
// updated_at = ? WHERE id = ?", bound to 1, the stamp and 5. With stampUpdatedAt false the stamp
// goes to deleted_at instead, which trashes the payee.
void PayeeStore::writeOne(
    std::int64_t payeeId, const QString &assignments, QList<Value> values, bool stampUpdatedAt)
{
    stamped(m_db, m_db.tables().payees(), {.ids = {payeeId}}, [&](std::int64_t stamp) {
        // The move leaves values empty, so this callback can do its work only once.
        QList<Value> args = std::move(values);
        args.append(Value(stamp));
        args.append(Value(payeeId));
        execute(m_db,
            QStringLiteral("UPDATE payees SET %1%2 = ? WHERE id = ?")
                .arg(assignments,
                    stampUpdatedAt ? QStringLiteral("updated_at") : QStringLiteral("deleted_at")),
            args);
    });
}

void PayeeStore::setPayeeActive(std::int64_t payeeId, bool active)
{
    writeOne(payeeId, QStringLiteral("is_active = ?, "), {Value(active ? 1 : 0)}, true);
}

void PayeeStore::setPayeeDefaultCategory(std::int64_t payeeId, std::optional<std::int64_t> categoryId)
{
    writeOne(payeeId, QStringLiteral("default_category_id = ?, "), {Value(categoryId)}, true);
}

// No portfolio means the payee is offered in all of them, as allInPortfolio matches a NULL
// portfolio_id for any portfolio.
void PayeeStore::setPayeePortfolio(std::int64_t payeeId, std::optional<std::int64_t> portfolioId)
{
    writeOne(payeeId, QStringLiteral("portfolio_id = ?, "), {Value(portfolioId)}, true);
}

// Trimmed because getOrCreatePayee searches for trimmed names and could miss one stored with outer
// spaces.
void PayeeStore::renamePayee(std::int64_t payeeId, const QString &name)
{
    writeOne(payeeId, QStringLiteral("name = ?, "), {Value(name.trimmed())}, true);
}

// Only deleted_at is written; updated_at and the transactions that name the payee stay as they
// are.
void PayeeStore::deletePayee(std::int64_t payeeId)
{
    writeOne(payeeId, QString(), {}, false);
}

void PayeeStore::restorePayee(std::int64_t payeeId)
{
    writeOne(payeeId, QStringLiteral("deleted_at = NULL, "), {}, true);
}

void PayeeStore::restorePayees(const QList<std::int64_t> &payeeIds)
{
    m_db.transaction([&] { restoreTrashedIds(m_db, m_db.tables().payees(), payeeIds); });
}

// References are cleared first, so that no transaction or schedule is left naming a payee that no
// longer exists. Learning rules make no sense without their payee and are deleted with it.
void PayeeStore::purgePayee(std::int64_t payeeId)
{
    m_db.transaction([&] {
        const QList<Value> id {Value(payeeId)};
        stamped(m_db, m_db.tables().transactions(), {.everyRow = true}, [&](std::int64_t stamp) {
            execute(m_db,
                QStringLiteral("UPDATE transactions SET payee_id = NULL, updated_at = ? WHERE payee_id = ?"),
                {Value(stamp), Value(payeeId)});
        });
        stamped(m_db, m_db.tables().scheduledTransactions(), {.everyRow = true}, [&](std::int64_t stamp) {
            execute(m_db,
                QStringLiteral(
                    "UPDATE scheduled_transactions SET payee_id = NULL, updated_at = ? WHERE payee_id = ?"),
                {Value(stamp), Value(payeeId)});
        });
        // Must come before the DELETE, as the tombstones are built from the uids of the rules
        // still in the table.
        PurgeSteps(m_db).queueTombstonesFor(m_db.tables().categoryLearningRules(),
            QStringLiteral("CategoryLearningRule"), QStringLiteral("payee_id = ?"), id);
        execute(m_db, QStringLiteral("DELETE FROM category_learning_rules WHERE payee_id = ?"), id);
        execute(m_db, QStringLiteral("DELETE FROM payees WHERE id = ?"), id);
    });
}

// A transaction or schedule in the trash still counts as a use, so restoring it later does not
// bring back a row whose payee was cleared away. Inactive payees are never reported, even without
// any use.
QList<std::int64_t> PayeeStore::unusedPayeeIds()
{
    QSet<std::int64_t> used;
    for (std::int64_t id : selectInts(m_db,
             QStringLiteral("SELECT DISTINCT payee_id FROM transactions "
                            "WHERE payee_id IS NOT NULL")))
        used.insert(id);
    for (std::int64_t id : selectInts(m_db,
             QStringLiteral("SELECT DISTINCT payee_id FROM scheduled_transactions "
                            "WHERE payee_id IS NOT NULL")))
        used.insert(id);
    QList<std::int64_t> unused;
    for (std::int64_t id : selectInts(m_db,
             QStringLiteral("SELECT id FROM payees WHERE deleted_at IS NULL AND "
                            "is_active = 1 ORDER BY id ASC"))) {
        if (!used.contains(id))
            unused.append(id);
    }
    return unused;
}

QList<std::int64_t> PayeeStore::deleteUnusedPayees()
{
    // Finding and trashing share one transaction, so a payee cannot gain its first use in between.
    // The returned ids can be handed to restorePayees to undo the clean-up.
    return m_db.transaction([&] {
        const QList<std::int64_t> ids = unusedPayeeIds();
        for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
            stamped(m_db, m_db.tables().payees(), {.ids = chunk}, [&](std::int64_t stamp) {
                QList<Value> args {Value(stamp)};
                args += idValues(chunk);
                execute(m_db,
                    QStringLiteral("UPDATE payees SET deleted_at = ? WHERE id IN (%1)")
                        .arg(placeholders(chunk.size())),
                    args);
            });
        }
        return ids;
    });
}

} // namespace tl::db
