/*
 * Reads and edits account groups, and the link from an account to its group. Every write goes
 * through a shared helper that supplies the edit stamp or the new order, and a companion object
 * carries the columns to be written.
 */
#include "tl_store/account_group_store.h"

#include "tl_store/store_access.h"

namespace tl::db {

using namespace detail;

QList<AccountGroup> AccountGroupStore::accountGroups()
{
    return liveInListOrder(m_db.tables().accountGroups());
}

std::int64_t AccountGroupStore::addAccountGroup(const QString &name)
{
    AccountGroupsCompanion c;
    c.name = name;
    return insertStamped(m_db, m_db.tables().accountGroups(), c);
}

void AccountGroupStore::renameAccountGroup(std::int64_t groupId, const QString &name)
{
    AccountGroupsCompanion c;
    c.name = name;
    updateStamped(m_db, m_db.tables().accountGroups(), groupId, c);
}

void AccountGroupStore::deleteAccountGroup(std::int64_t groupId)
{
    // One transaction covers both updates, so a failure in the second also undoes the first.
    // Deleted accounts lose the group as well, since the condition looks at group_id alone.
    m_db.transaction([&] {
        const AccountsTable &accounts = m_db.tables().accounts();
        stamped(m_db, accounts, {.everyRow = true}, [&](const QDateTime &stamp) {
            AccountsCompanion c;
            c.groupId = setNull;
            c.updatedAt = present(std::optional<QDateTime>(stamp));
            accounts.update(c, QStringLiteral("\"group_id\" = ?"), {groupId});
        });
        const AccountGroupsTable &groups = m_db.tables().accountGroups();
        stamped(m_db, groups, {.ids = {groupId}}, [&](const QDateTime &stamp) {
            AccountGroupsCompanion c;
            c.deletedAt = present(std::optional<QDateTime>(stamp));
            groups.update(c, QStringLiteral("\"id\" = ?"), {groupId});
        });
    });
}

void AccountGroupStore::reorderGroups(const QList<std::int64_t> &orderedIds)
{
    reorderRows(m_db, m_db.tables().accountGroups(), orderedIds);
}

void AccountGroupStore::setAccountGroup(std::int64_t accountId, std::optional<std::int64_t> groupId)
{
    AccountsCompanion c;
    // An empty groupId is written too, as NULL, which takes the account out of its group.
    c.groupId = present(groupId);
    updateStamped(m_db, m_db.tables().accounts(), accountId, c);
}

} // namespace tl::db
