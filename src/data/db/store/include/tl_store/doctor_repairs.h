#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace tl::db {

class AppDatabase;

// The mechanical fix the doctor's audit attaches to a finding. Which table
// the ids belong to, and which columns a nullify clears, follow from the
// finding's code, not from these values.
struct DeleteRows {
    QSet<std::int64_t> ids = {};
    friend bool operator==(const DeleteRows &, const DeleteRows &) = default;
};
struct NullifyColumn {
    QSet<std::int64_t> ids = {};
    QString column = {}; // "categoryId", "payeeId" or "transferAccountId"
    friend bool operator==(const NullifyColumn &, const NullifyColumn &) = default;
};
using RepairAction = std::variant<DeleteRows, NullifyColumn>;

// Carries out the doctor's repairs. Every repair runs in one transaction (or
// joins the caller's) and checks again, row by row, that the fault the audit
// saw is still there: a pull or an edit since the audit leaves a row that is
// now sound untouched. On the database's thread.
class DoctorRepairs {
public:
    explicit DoctorRepairs(AppDatabase &db)
        : m_db(db)
    {
    }

    // Nothing without an action. std::logic_error for a code that has no
    // repair of the action's kind; nothing is written then.
    void applyDoctorRepair(const QString &code, const std::optional<RepairAction> &repair);
    void applyNullifyColumn(const QString &code, const QSet<std::int64_t> &ids, const QString &column);
    void applyDeleteRows(const QString &code, const QSet<std::int64_t> &ids);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
