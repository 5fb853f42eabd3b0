#pragma once

// The accounts list's reads and writes over the open document, and the
// values the account form and the page exchange with them.

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/stream.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_state/accounts_ledger.h"
#include "tl_state/accounts_view_prefs.h"
#include "tl_state/document_reads.h"
#include "tl_state/entity_items.h"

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
struct AccountRenameFormulas;
class CatalogSource;
} // namespace db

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

// The reads and writes of the accounts list over the open document. Owned
// by a page or the state's list area, on the UI thread; no signals: its
// reads are cells (DocumentReads) and it outlives the handles it gave. Every
// write is one store transaction; with no document open a write fails with
// the closed-document failure and a read stays loading.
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
    [[nodiscard]] DeletedItemsRead::Handle deletedAccounts() { return m_deletedAccounts.get(); }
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
    DeletedItemsRead m_deletedAccounts;
    DocumentRead<AccountFormData> m_formData;
};

} // namespace tl
