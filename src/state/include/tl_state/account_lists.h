#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/stream.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_state/accounts_ledger.h"
#include "tl_state/document_reads.h"
#include "tl_state/entity_lists.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <variant>

namespace tl {

class DocumentDatabase;
namespace db {
class AppDatabase;
struct AccountRenameFormulas;
class CatalogSource;
struct PendingChanges;
class WatchedTable;
} // namespace db

// The ledger as its watch reads it: whole at first; after a commit that wrote
// only some transactions and their lines, by taking back what those
// transactions gave their accounts and adding what they give now, so only
// the balances of the accounts they touch change. A change to any other
// table it reads re-reads those small tables and keeps the sums. A failure
// or too many rows read it whole again. Lives on the database thread with
// its watch.
class LedgerReader {
public:
    LedgerReader(std::optional<std::int64_t> portfolioId, NumberMarks marks);
    ~LedgerReader();
    LedgerReader(const LedgerReader &) = delete;
    LedgerReader &operator=(const LedgerReader &) = delete;

    // What the ledger is read from: the tables its watch follows.
    [[nodiscard]] static QList<db::WatchedTable> tables();
    [[nodiscard]] AccountsLedger read(db::AppDatabase &db, const db::PendingChanges &pending);
    // Runs that kept the transactions' sums rather than reading them all.
    [[nodiscard]] int patches() const noexcept { return m_patches; }

private:
    struct Held;
    [[nodiscard]] bool patchNets(db::AppDatabase &db, const db::PendingChanges &pending);

    std::optional<std::int64_t> m_portfolioId;
    NumberMarks m_marks;
    std::unique_ptr<Held> m_held;
    int m_patches = 0;
};

// The ledger read whole, as a first run of the reader reads it.
[[nodiscard]] AccountsLedger readAccountsLedger(
    db::AppDatabase &db, std::optional<std::int64_t> portfolioId, const NumberMarks &marks);

// The bank an account form chose: a document bank, a catalogue bank or a typed name.
struct AccountBankChoice {
    std::optional<std::int64_t> bankId = {};
    QString catalogId = {};
    QString name = {};
    QString country = {};
};

// The catalogue's banks for a typed text, as the bank field offers them;
// empty when the catalogue cannot be read.
[[nodiscard]] QList<AccountBankChoice> searchBankCatalogue(
    const db::CatalogSource *catalogue, const QString &query, int limit);

// What the account form saves. `id` none adds an account.
struct AccountDraft {
    std::optional<std::int64_t> id = {};
    QString name = {}; // trimmed
    Decimal initialBalance = {};
    std::optional<std::int64_t> groupId = {};
    QString currencyCode = {};
    // Edit only: the account's stored ids, kept unless the form changed them.
    bool currencyChanged = true;
    std::optional<std::int64_t> storedCurrencyId = {};
    std::optional<std::int64_t> storedBankId = {};
    std::optional<AccountBankChoice> bank = {}; // none: the field was not touched
    QString number = {};
    bool isClosed = false;
    QString comment = {};
    Decimal balanceLimit = {};
    Decimal apr = {};
    std::optional<QString> loginUrl = {};
    std::optional<int> typeCode = {};
};

// What a rename did to schedule formulas, with what its undo needs.
struct AccountRename {
    QString oldName = {};
    QString newName = {};
    int count = 0;
    bool heldByQuote = false;
    std::shared_ptr<const db::AccountRenameFormulas> data = {};
};

enum class AccountSaveRefusal { nameExists, groupGone };
// Saved (with the rename when formulas named the account) or refused; nothing is written on a refusal.
using AccountSaveAnswer = std::variant<std::optional<AccountRename>, AccountSaveRefusal>;

// The live rows the account form offers.
struct AccountFormData {
    QList<LedgerGroup> groups = {};
    QList<LedgerBank> banks = {};
    QList<LedgerCurrency> currencies = {};
    friend bool operator==(const AccountFormData &, const AccountFormData &) = default;
};

// Accepting an account's imported transactions: how many changed, and the
// way back (answering how many could not be put back), none when nothing changed.
struct AcceptImportedDone {
    int changed = 0;
    std::function<QCoro::Task<int>()> undo = {};
};

// The ledger of the live accounts, or of one portfolio's, amounts written
// in these marks.
struct LedgerQuery {
    std::optional<std::int64_t> portfolioId = std::nullopt;
    NumberMarks marks = {};
    friend bool operator<(const LedgerQuery &a, const LedgerQuery &b)
    {
        return std::tie(a.portfolioId, a.marks.decimal, a.marks.group)
            < std::tie(b.portfolioId, b.marks.decimal, b.marks.group);
    }
};

// The reads and writes of the accounts list over the open document. Every
// write is one store transaction; with no document open a write fails with
// the closed-document failure and a read stays loading. Its reads are cells
// (DocumentReads); the object outlives the handles it gave. UI thread.
class AccountLists {
public:
    explicit AccountLists(Cell<DocumentDatabase *> &database);
    ~AccountLists();
    AccountLists(const AccountLists &) = delete;
    AccountLists &operator=(const AccountLists &) = delete;

    // Rebuilt after every commit that touched what it shows.
    [[nodiscard]] DocumentReads<LedgerQuery, AccountsLedger>::Handle ledger(const LedgerQuery &query)
    {
        return m_ledgers.get(query);
    }
    [[nodiscard]] EntityLists::DeletedItems::Handle deletedAccounts() { return m_deletedAccounts.get(); }
    // What the account form offers.
    [[nodiscard]] DocumentRead<AccountFormData>::Handle formData() { return m_formData.get(); }

    QCoro::Task<void> deleteAccount(std::int64_t id);
    QCoro::Task<void> restoreAccount(std::int64_t id);
    QCoro::Task<void> purgeAccount(std::int64_t id);
    QCoro::Task<void> setAccountClosed(std::int64_t id, bool closed);
    QCoro::Task<AcceptImportedDone> acceptImported(std::int64_t id);

    // ---- the account form
    QCoro::Task<std::int64_t> ensureDefaultGroup();
    QCoro::Task<std::optional<QString>> baseCurrencyCode();
    QCoro::Task<std::int64_t> countAmountsFinerThan(std::int64_t accountId, int places);
    // Bank, currency, group check and the account, in one transaction.
    QCoro::Task<AccountSaveAnswer> saveAccount(AccountDraft draft);
    QCoro::Task<bool> undoRename(AccountRename rename);

    // ---- groups
    // A group with the default sort order 0.
    QCoro::Task<std::int64_t> addGroup(QString name);
    // A group placed after `order`, in one transaction.
    QCoro::Task<void> addGroupLast(QString name, QList<std::int64_t> order);
    QCoro::Task<void> renameGroup(std::int64_t id, QString name);
    QCoro::Task<void> deleteGroup(std::int64_t id);
    QCoro::Task<void> reorderGroups(QList<std::int64_t> order);
    // Into `groupId` (none: out of every group) when `regroup`, then the
    // accounts of `order` renumbered; one transaction.
    QCoro::Task<void> moveAccount(
        std::int64_t accountId, bool regroup, std::optional<std::int64_t> groupId, QList<std::int64_t> order);

    // ---- the view's stored preferences
    QCoro::Task<std::optional<QString>> readSetting(QString key);
    QCoro::Task<void> writeSetting(QString key, QString value);

private:
    [[nodiscard]] DocumentDatabase &open() const;
    Cell<DocumentDatabase *> &m_database;
    DocumentReads<LedgerQuery, AccountsLedger> m_ledgers;
    EntityLists::DeletedItems m_deletedAccounts;
    DocumentRead<AccountFormData> m_formData;
};

// The per-document view preferences: the defaults at once whenever another
// document opens, then the stored ones, unless the user changed one
// meanwhile. Every change shows at once and is written without waiting.
class AccountsViewPrefsController {
public:
    explicit AccountsViewPrefsController(Cell<DocumentDatabase *> &database);
    ~AccountsViewPrefsController();
    AccountsViewPrefsController(const AccountsViewPrefsController &) = delete;
    AccountsViewPrefsController &operator=(const AccountsViewPrefsController &) = delete;

    [[nodiscard]] Cell<AccountsViewPrefs> &prefs() { return m_prefs; }
    // Only the order: the account pickers follow it alone.
    [[nodiscard]] Cell<AccountSortBy> &sortBy() { return m_sortBy; }

    void setGroupBy(AccountGroupBy groupBy);
    void setSortBy(AccountSortBy sortBy);
    void setShowClosed(bool on);
    void setHideZero(bool on);
    void setShowAvailable(bool on);
    void setCollapsed(const QString &key, bool collapsed, bool home);

private:
    void rebuild();
    QCoro::Task<void> load(DocumentDatabase *database, int generation);
    void change(AccountsViewPrefs next);

    Cell<DocumentDatabase *> &m_database;
    SettableCell<AccountsViewPrefs> m_prefs;
    SettableCell<AccountSortBy> m_sortBy {AccountSortBy::myOrder};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_touched = false;
    int m_generation = 0;
    CellWatch m_watch;
};

} // namespace tl
