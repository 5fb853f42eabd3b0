#pragma once

#include "tl_schema/rows.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// Account groups: the headings the accounts list shows accounts under. On
// the database's thread.
class AccountGroupStore {
public:
    explicit AccountGroupStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // Live groups of every portfolio, by sort order then name.
    [[nodiscard]] QList<AccountGroup> accountGroups();

    std::int64_t addAccountGroup(const QString &name);
    void renameAccountGroup(std::int64_t groupId, const QString &name);
    // Ungroups its accounts (trashed ones too) and moves the group to the
    // trash, in one transaction.
    void deleteAccountGroup(std::int64_t groupId);
    // Writes only the groups whose position changed.
    void reorderGroups(const QList<std::int64_t> &orderedIds);
    // None takes the account out of every group; the group is not checked.
    void setAccountGroup(std::int64_t accountId, std::optional<std::int64_t> groupId);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
