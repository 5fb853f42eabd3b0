#pragma once

#include "tl_schema/rows.h"
#include "tl_sql/value.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// What the payee details dialog saves.
struct PayeeDetails {
    QString street = {};
    QString city = {};
    QString state = {};
    QString zip = {};
    QString country = {};
    QString homePhone = {};
    QString workPhone = {};
    QString mobilePhone = {};
    QString email = {};
    QString website = {};
    QString comment = {};
};

// Payees of one open document: the guarded get-or-create by name, the
// watched lists, single-field edits, trash, restore and purge, and the
// unused payees. Every write is stamped; runs on the database's thread.
class PayeeStore {
public:
    explicit PayeeStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // The live, active payee of the trimmed name; else the oldest live,
    // inactive one, made active; else a new payee. Names compare exactly.
    std::int64_t getOrCreatePayee(const QString &name);
    // The same for many names at once, in one transaction: each distinct
    // trimmed name to its payee. A long list costs a few reads, not one per
    // name, and new payees are made in the order the names come.
    QHash<QString, std::int64_t> getOrCreatePayees(const QStringList &names);

    // Live payees by name.
    [[nodiscard]] QList<Payee> payees();
    // Live, active payees of every portfolio or of the given one, by name.
    [[nodiscard]] QList<Payee> payeesInPortfolio(std::int64_t portfolioId);
    // Live payees of every portfolio or of the given one, active or not, by name.
    [[nodiscard]] QList<Payee> allPayeesInPortfolio(std::int64_t portfolioId);
    // The payees that live transactions name (split lines not looked at).
    [[nodiscard]] QSet<std::int64_t> payeeIdsInUse();
    // Each text trimmed; a blank one null, except the comment, which stays
    // empty text. Name, active flag and default category stay.
    void updatePayeeDetails(std::int64_t payeeId, const PayeeDetails &details);
    // The trash, most recently deleted first.
    [[nodiscard]] QList<Payee> deletedPayees();

    void setPayeeActive(std::int64_t payeeId, bool active);
    void setPayeeDefaultCategory(std::int64_t payeeId, std::optional<std::int64_t> categoryId);
    void setPayeePortfolio(std::int64_t payeeId, std::optional<std::int64_t> portfolioId);
    // Stores the name trimmed; no check for another payee of that name.
    void renamePayee(std::int64_t payeeId, const QString &name);
    void deletePayee(std::int64_t payeeId);
    void restorePayee(std::int64_t payeeId);
    // Restores the trashed ones among the ids; live ids and unknown ids are
    // not written.
    void restorePayees(const QList<std::int64_t> &payeeIds);
    // Removes the payee for good: references cleared, its learning rules
    // removed with a tombstone each, no tombstone for the payee itself.
    void purgePayee(std::int64_t payeeId);

    // Live, active payees that no transaction or schedule (live or in the
    // trash) names, by id.
    [[nodiscard]] QList<std::int64_t> unusedPayeeIds();
    // Moves them to the trash and gives their ids, for an undo.
    QList<std::int64_t> deleteUnusedPayees();

private:
    void writeOne(std::int64_t payeeId, const QString &assignments, QList<Value> values, bool stampUpdatedAt);

    AppDatabase &m_db;
};

} // namespace tl::db
