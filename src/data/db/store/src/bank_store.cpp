#include "tl_store/bank_store.h"

#include "store_access.h"
#include "tl_core/ids/uid.h"

#include <QSet>

#include <algorithm>

namespace tl::db {

using namespace detail;

BankInUseException::BankInUseException(QList<std::int64_t> accountIds, QStringList accountNames)
    : StoreStateError(QStringLiteral("BankInUseException(%1 account(s))").arg(accountIds.size()))
    , m_accountIds(std::move(accountIds))
    , m_accountNames(std::move(accountNames))
{
}

void BankStore::ensureSeededBanks(const QList<CatalogBank> &entries)
{
    // One transaction: a failure part-way must not leave a partial catalog
    // that the emptiness check would then keep forever.
    m_db.transaction([&] {
        if (selectInt(m_db, QStringLiteral("SELECT 1 FROM banks LIMIT 1")))
            return;
        for (const CatalogBank &entry : entries) {
            execute(m_db,
                QStringLiteral(
                    "INSERT INTO banks (catalog_id, name, country, uid, updated_at) VALUES (?, ?, ?, ?, 0)"),
                {Value(entry.catalogId), Value(entry.name), Value(entry.country),
                    Value(derivedUid(QStringLiteral("bank:catalog"), {entry.catalogId}))});
        }
    });
}

QList<Bank> BankStore::banks()
{
    return liveByName(m_db.tables().banks());
}

void BankStore::deleteBank(std::int64_t bankId)
{
    m_db.transaction([&] {
        QList<std::int64_t> ids;
        QStringList names;
        Statement st = prepare(m_db,
            QStringLiteral("SELECT id, name FROM accounts WHERE bank_id = ? AND deleted_at IS NULL"),
            {Value(bankId)});
        while (st.step()) {
            ids.append(st.columnInt64(0));
            names.append(st.columnText(1));
        }
        if (ids.isEmpty()) {
            detachAndDeleteBank(bankId);
            return;
        }
        std::stable_sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
        throw BankInUseException(ids, names);
    });
}

void BankStore::detachAndDeleteBank(std::int64_t bankId)
{
    stamped(m_db, m_db.tables().accounts(), {.everyRow = true}, [&](std::int64_t stamp) {
        execute(m_db,
            QStringLiteral("UPDATE accounts SET bank_id = NULL, updated_at = ? WHERE bank_id = ?"),
            {Value(stamp), Value(bankId)});
    });
    stamped(m_db, m_db.tables().banks(), {.ids = {bankId}}, [&](std::int64_t stamp) {
        execute(m_db, QStringLiteral("UPDATE banks SET deleted_at = ? WHERE id = ?"),
            {Value(stamp), Value(bankId)});
    });
}

QList<std::int64_t> BankStore::unusedBankIds()
{
    const QList<std::int64_t> usedList
        = selectInts(m_db, QStringLiteral("SELECT bank_id FROM accounts WHERE bank_id IS NOT NULL"));
    const QSet<std::int64_t> used(usedList.begin(), usedList.end());
    QList<std::int64_t> out;
    for (std::int64_t id :
        selectInts(m_db, QStringLiteral("SELECT id FROM banks WHERE deleted_at IS NULL"))) {
        if (!used.contains(id))
            out.append(id);
    }
    return out;
}

QList<std::int64_t> BankStore::deleteUnusedBanks()
{
    return m_db.transaction([&] {
        const QList<std::int64_t> ids = unusedBankIds();
        for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
            stamped(m_db, m_db.tables().banks(), {.ids = chunk}, [&](std::int64_t stamp) {
                QList<Value> args {Value(stamp)};
                args += idValues(chunk);
                execute(m_db,
                    QStringLiteral("UPDATE banks SET deleted_at = ? WHERE id IN (%1)")
                        .arg(placeholders(chunk.size())),
                    args);
            });
        }
        return ids;
    });
}

void BankStore::restoreBanks(const QList<std::int64_t> &bankIds)
{
    if (bankIds.isEmpty())
        return;
    m_db.transaction([&] {
        for (const QList<std::int64_t> &chunk : chunksOf(bankIds)) {
            stamped(m_db, m_db.tables().banks(), {.ids = chunk}, [&](std::int64_t stamp) {
                QList<Value> args {Value(stamp)};
                args += idValues(chunk);
                execute(m_db,
                    QStringLiteral("UPDATE banks SET deleted_at = NULL, updated_at = ? WHERE id IN (%1) AND "
                                   "deleted_at IS NOT NULL")
                        .arg(placeholders(chunk.size())),
                    args);
            });
        }
    });
}

QList<BankFeedLink> BankStore::activeBankFeedLinks()
{
    return selectRows(m_db.tables().bankFeedLinks(), QStringLiteral("WHERE deleted_at IS NULL"));
}

QList<DocumentProtection> BankStore::liveDocumentProtections()
{
    return selectRows(
        m_db.tables().documentProtections(), QStringLiteral("WHERE deleted_at IS NULL AND protected = 1"));
}

bool BankStore::isProtectedOnAnotherDevice(const QString &deviceId)
{
    return selectInt(m_db,
        QStringLiteral("SELECT 1 FROM document_protections WHERE "
                       "deleted_at IS NULL AND protected = 1 AND NOT "
                       "(device_id = ?) LIMIT 1"),
        {Value(deviceId)})
        .has_value();
}

} // namespace tl::db
