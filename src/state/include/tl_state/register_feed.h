#pragma once

#include "tl_core/async/cells.h"
#include "tl_register/register_query.h"
#include "tl_register/register_rows.h"
#include "tl_register/register_sort.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace tl {

class DocumentDatabase;
namespace db {
class AppDatabase;
struct PendingChanges;
} // namespace db

// An account as the register's picker and grid need it.
struct RegisterAccount {
    std::int64_t id = 0;
    QString name;
    std::optional<QString> uid;
    // Its type is investment, or an investment transaction (deleted ones too) names it.
    bool investment = false;
    QString currencySymbol = QStringLiteral("$");
    int decimalPlaces = 2;
    QString currencyCode = {};
    friend bool operator==(const RegisterAccount &, const RegisterAccount &) = default;
};

// One account's register: the account and its rows, bills and totals.
struct RegisterView {
    RegisterAccount account;
    reg::RegisterData data;
    // The account's transactions left out because a stored value does not read.
    int unreadableRows = 0;
    // Each read is a new view: equal only to a copy of itself.
    friend bool operator==(const RegisterView &a, const RegisterView &b)
    {
        return a.account == b.account && a.data.rows.isSharedWith(b.data.rows)
            && a.data.billRows.isSharedWith(b.data.billRows) && a.data.summary == b.data.summary
            && a.unreadableRows == b.unreadableRows;
    }
};

// A tag as the register's menu, keys and chips name it, in the tag list's order.
struct RegisterTagChoice {
    std::int64_t id = 0;
    QString name;
};

class ListCells;
// The open document's tags, empty while they are not loaded.
[[nodiscard]] QList<RegisterTagChoice> registerTagChoices(ListCells &lists);

// What picks the account shown before the user picked one.
[[nodiscard]] std::int64_t defaultRegisterAccountId(
    const QList<RegisterAccount> &accounts, const std::optional<QString> &lastAccountUid);

namespace register_feed {
// The live accounts of the portfolio, by stored order then name. On the database thread.
[[nodiscard]] QList<RegisterAccount> readAccounts(db::AppDatabase &db, std::int64_t portfolioId);
// The account's register with every row's texts; StoreStateFailure when the
// account is gone. On the database thread.
[[nodiscard]] RegisterView readView(
    db::AppDatabase &db, std::int64_t accountId, bool hideReconciled, int billMonths);

// One account's register as a watch reads it: whole at first, then, after a
// commit that wrote only some transactions and their lines, tags and
// attachments, by re-reading just those transactions and building the
// rows from what it holds. Any other change, a failure or too many rows
// read it whole again. Lives on the database thread with its watch.
class ViewReader {
public:
    ViewReader(std::int64_t accountId, bool hideReconciled, int billMonths);
    ~ViewReader();
    ViewReader(const ViewReader &) = delete;
    ViewReader &operator=(const ViewReader &) = delete;

    [[nodiscard]] RegisterView read(db::AppDatabase &db, const db::PendingChanges &pending);
    // Runs answered by a patch, not a whole read.
    [[nodiscard]] int patches() const noexcept { return m_patches; }

private:
    struct Held;
    [[nodiscard]] bool patch(db::AppDatabase &db, const db::PendingChanges &pending);
    void readWhole(db::AppDatabase &db);

    std::int64_t m_accountId;
    bool m_hideReconciled;
    int m_billMonths;
    std::unique_ptr<Held> m_held;
    int m_patches = 0;
};
} // namespace register_feed

// Whether one account's register hides its reconciled rows: false at once,
// then the stored choice, read by the account's uid; a choice made before
// the read ends wins over it. Failures to read or write are ignored.
class HideReconciledCell final : public AsyncCell<bool, DocumentDatabase *> {
public:
    HideReconciledCell(Cell<DocumentDatabase *> &database, std::int64_t accountId);
    // Shows the choice at once and stores it without waiting.
    void set(bool hide);

private:
    Cell<DocumentDatabase *> &m_database;
    std::int64_t m_accountId;
};

// Every account's search and filter, until another document opens.
class RegisterQueries {
public:
    [[nodiscard]] SettableCell<reg::RegisterQuery> &of(std::int64_t accountId);
    void reset();

private:
    std::map<std::int64_t, std::unique_ptr<SettableCell<reg::RegisterQuery>>> m_queries;
};

} // namespace tl
