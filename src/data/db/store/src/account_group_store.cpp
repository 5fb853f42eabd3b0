#include "tl_store/account_group_store.h"

#include "store_access.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_store/database.h"

namespace tl::db {

namespace {

QList<AccountGroup> queryLive(AppDatabase &db)
{
    return selectRows(db.tables().accountGroups(),
        QStringLiteral("WHERE \"deleted_at\" IS NULL ORDER BY \"sort_order\" ASC, \"name\" ASC"));
}

} // namespace

QList<AccountGroup> AccountGroupStore::accountGroups()
{
    return queryLive(m_db);
}

Watch AccountGroupStore::watchAccountGroups(QObject *context, OnResult<QList<AccountGroup>> onResult)
{
    AppDatabase *db = &m_db;
    return detail::watchStoreQuery<QList<AccountGroup>>(
        m_db.connection(), {QStringLiteral("account_groups")}, [db](Connection &) { return queryLive(*db); },
        context, std::move(onResult));
}

std::int64_t AccountGroupStore::addAccountGroup(const QString &name)
{
    const AccountGroupsTable &groups = m_db.tables().accountGroups();
    return detail::stamped(m_db, groups, detail::insertOnly, [&](const QDateTime &stamp) {
        AccountGroupsCompanion c;
        c.name = name;
        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        return groups.insert(c);
    });
}

void AccountGroupStore::renameAccountGroup(std::int64_t groupId, const QString &name)
{
    const AccountGroupsTable &groups = m_db.tables().accountGroups();
    detail::stamped(m_db, groups, detail::idRow(groupId), [&](const QDateTime &stamp) {
        AccountGroupsCompanion c;
        c.name = name;
        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        groups.update(c, QStringLiteral("\"id\" = ?"), {groupId});
    });
}

void AccountGroupStore::deleteAccountGroup(std::int64_t groupId)
{
    const AccountsTable &accounts = m_db.tables().accounts();
    detail::stamped(m_db, accounts, detail::everyRow, [&](const QDateTime &stamp) {
        AccountsCompanion c;
        c.groupId = setNull;
        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        accounts.update(c, QStringLiteral("\"group_id\" = ?"), {groupId});
    });
    const AccountGroupsTable &groups = m_db.tables().accountGroups();
    detail::stamped(m_db, groups, detail::idRow(groupId), [&](const QDateTime &stamp) {
        AccountGroupsCompanion c;
        c.deletedAt = detail::present(std::optional<QDateTime>(stamp));
        groups.update(c, QStringLiteral("\"id\" = ?"), {groupId});
    });
}

void AccountGroupStore::reorderGroups(const QList<std::int64_t> &orderedIds)
{
    detail::reorderRows(m_db, m_db.tables().accountGroups(), orderedIds);
}

void AccountGroupStore::setAccountGroup(std::int64_t accountId, std::optional<std::int64_t> groupId)
{
    const AccountsTable &accounts = m_db.tables().accounts();
    detail::stamped(m_db, accounts, detail::idRow(accountId), [&](const QDateTime &stamp) {
        AccountsCompanion c;
        c.groupId = detail::present(groupId);
        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        accounts.update(c, QStringLiteral("\"id\" = ?"), {accountId});
    });
}

} // namespace tl::db
