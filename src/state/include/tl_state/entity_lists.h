#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/stream.h"
#include "tl_core/finance/budget_figures.h"
#include "tl_core/finance/budget_period.h"
#include "tl_core/message.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/clock.h"
#include "tl_state/document_reads.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tl {

class DocumentDatabase;
namespace db {
class CatalogSource;
}

// ---- what the list pages show, filled from the document's rows ---------------

struct CategoryItem {
    std::int64_t id = 0;
    QString name = {}; // the full path, levels joined by ":"
    std::optional<std::int64_t> portfolioId = {};
    Decimal budgetLimit = {}; // negative: spending, positive: income, zero: none
    BudgetPeriod period = BudgetPeriod::oneMonth;
    // The stored code when it names no period the editor offers by default.
    std::optional<int> storedPeriodCode = {};
    QString notes = {};
    QString code = {};
    friend bool operator==(const CategoryItem &, const CategoryItem &) = default;
};

// The categories offered in a portfolio with the budget figure of every path.
struct CategoryListing {
    QList<CategoryItem> categories = {};
    std::vector<BudgetFigure> figures = {};
    // How the base currency writes budget amounts.
    QString baseSymbol = QStringLiteral("$");
    int basePlaces = 2;
    friend bool operator==(const CategoryListing &, const CategoryListing &) = default;
};

struct MonthlyAmount {
    std::int64_t id = 0;
    std::int64_t categoryId = 0;
    QDate month = {};
    Decimal limit = {};
    friend bool operator==(const MonthlyAmount &, const MonthlyAmount &) = default;
};

struct PayeeDetailsText {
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
    QString notes = {};
    friend bool operator==(const PayeeDetailsText &, const PayeeDetailsText &) = default;
};

struct PayeeItem {
    std::int64_t id = 0;
    QString name = {};
    std::optional<std::int64_t> portfolioId = {};
    bool active = true;
    std::optional<std::int64_t> defaultCategoryId = {};
    bool usedByTransactions = false;
    PayeeDetailsText details = {};
    friend bool operator==(const PayeeItem &, const PayeeItem &) = default;
};

// The payees shown and the category names they may take as default.
struct PayeeListing {
    QList<PayeeItem> payees = {};
    QList<std::pair<std::int64_t, QString>> categories = {}; // of the portfolio, by name
    friend bool operator==(const PayeeListing &, const PayeeListing &) = default;
};

struct TagItem {
    std::int64_t id = 0;
    QString name = {};
    std::int64_t storedColor = 0;
    friend bool operator==(const TagItem &, const TagItem &) = default;
};

struct BankFields {
    QString name = {};
    QString country = {};
    QString address = {};
    QString phone = {};
    QString website = {};
    QString comment = {};
    QString bankNumber = {};
    QString swiftCode = {};
    QString transferCode = {};
    friend bool operator==(const BankFields &, const BankFields &) = default;
};

struct BankItem {
    std::int64_t id = 0;
    BankFields fields = {};
    friend bool operator==(const BankItem &, const BankItem &) = default;
};

struct DeletedItem {
    std::int64_t id = 0;
    QString name = {};
    friend bool operator==(const DeletedItem &, const DeletedItem &) = default;
};

// The shown colour of a stored tag colour, as 0xAARRGGBB: grey for 0, the
// older 0x00BBGGRR order turned round for 1 to 0xFFFFFF, else the low 32 bits.
[[nodiscard]] std::uint32_t shownTagColor(std::int64_t stored);

// The figures of the categories in the window of each figure that holds
// `now`; actuals from the transactions of the given accounts.
struct BudgetTransaction {
    std::int64_t id = 0;
    std::int64_t accountId = 0;
    QDate date = {};
    int typeCode = 0; // deposit 1, withdrawal 2, transfer 3
    std::optional<std::int64_t> categoryId = {};
    Decimal amount = {};
};
struct BudgetSplitLine {
    std::int64_t transactionId = 0;
    std::optional<std::int64_t> categoryId = {};
    std::optional<std::int64_t> transferAccountId = {};
    Decimal amount = {};
};
[[nodiscard]] std::vector<BudgetFigure> budgetFiguresFor(const QList<std::int64_t> &accountIds,
    const QList<CategoryItem> &categories, const QList<MonthlyAmount> &monthRecords, const QDateTime &now,
    const QList<BudgetSplitLine> &splits, const QList<BudgetTransaction> &transactions,
    const LocalZone &zone = thisComputer());
// The rows of the home budget card: the top-level figures (no colon, or one
// in front) with a budget, by path ignoring case, equal ones by the path
// itself; at most `limit`.
[[nodiscard]] std::vector<BudgetFigure> homeBudgetRows(
    const std::vector<BudgetFigure> &figures, int limit = 6);

// ---- outcomes the pages word ------------------------------------------------------

// A merge that was done, with the way back.
struct MergeDone {
    QString sourceName = {}; // empty for a merge of several payees
    int sourceCount = 1;
    QString targetName = {};
    std::int64_t replacements = 0;
    std::function<QCoro::Task<void>()> undo = {};
};
enum class MergeRefusalCode { notDistinct, sourceHasSubcategories, targetInsideSource };
using MergeAnswer = std::variant<MergeDone, MergeRefusalCode>;

// Removed for good, or refused because live accounts use the bank.
struct BankDeleteRefused {
    QStringList accountNames = {}; // sorted ignoring case
};

// The category editor's answer, written in one transaction.
struct CategoryEdit {
    std::int64_t id = 0;
    QString name = {}; // trimmed
    Decimal limit = {}; // signed
    BudgetPeriod period = BudgetPeriod::oneMonth;
    QString notes = {}; // trimmed
    QString code = {}; // trimmed
};

// The reads and writes of the categories, payees, tags and banks pages over
// the open document. Every write is one store transaction; a write with no
// document open fails with the closed-document failure. Its reads are cells
// (DocumentReads), loading while no document is open; the object outlives
// the handles it gave. UI thread.
class EntityLists {
public:
    EntityLists(Cell<DocumentDatabase *> &database, const Clock &clock);
    ~EntityLists();
    EntityLists(const EntityLists &) = delete;
    EntityLists &operator=(const EntityLists &) = delete;

    using DeletedItems = DocumentRead<QList<DeletedItem>>;

    // ---- categories
    // The categories offered in a portfolio, with their figures.
    [[nodiscard]] DocumentReads<std::int64_t, CategoryListing>::Handle categories(std::int64_t portfolioId)
    {
        return m_categories.get(portfolioId);
    }
    [[nodiscard]] DeletedItems::Handle deletedCategories() { return m_deletedCategories.get(); }
    // False when the trimmed name is blank or a live category has it.
    QCoro::Task<bool> addCategory(QString name);
    QCoro::Task<void> deleteCategory(std::int64_t id);
    QCoro::Task<void> restoreCategory(std::int64_t id);
    QCoro::Task<void> purgeCategory(std::int64_t id);
    QCoro::Task<void> setCategoryPortfolio(std::int64_t id, std::optional<std::int64_t> portfolioId);
    QCoro::Task<MergeAnswer> mergeCategories(std::int64_t sourceId, std::int64_t targetId);
    QCoro::Task<QList<std::int64_t>> unusedCategoryIds();
    QCoro::Task<QList<std::int64_t>> deleteUnusedCategories();
    QCoro::Task<void> restoreCategories(QList<std::int64_t> ids);
    // Writes what differs from `before`, all in one transaction.
    QCoro::Task<void> saveCategory(CategoryItem before, CategoryEdit edit);
    QCoro::Task<QList<MonthlyAmount>> monthlyAmounts(std::int64_t categoryId);
    // Sets, changes or (with zero) removes the amount of the month holding `month`.
    QCoro::Task<void> setMonthlyAmount(std::int64_t categoryId, QDate month, Decimal limit);
    QCoro::Task<void> removeMonthlyAmount(std::int64_t id);

    // ---- payees
    // The document's "payees.showInactive" setting; none while it loads,
    // off when absent or unreadable.
    [[nodiscard]] Cell<std::optional<bool>> &showInactive() { return m_showInactive; }
    // The payees of a portfolio, the inactive ones too while the setting
    // says so; loading until the setting is read.
    using PayeesCell = SequenceCell<PayeeListing, std::pair<DocumentDatabase *, std::optional<bool>>>;
    // Out of line: the cell's source names the database, which only the
    // source file knows whole.
    [[nodiscard]] CellFamily<std::int64_t, PayeesCell>::Handle payees(std::int64_t portfolioId);
    [[nodiscard]] DeletedItems::Handle deletedPayees() { return m_deletedPayees.get(); }
    QCoro::Task<void> setShowInactive(bool on);
    QCoro::Task<void> addPayee(QString name);
    QCoro::Task<void> renamePayee(std::int64_t id, QString name);
    QCoro::Task<void> deletePayee(std::int64_t id);
    QCoro::Task<void> restorePayee(std::int64_t id);
    QCoro::Task<void> purgePayee(std::int64_t id);
    QCoro::Task<void> setPayeeActive(std::int64_t id, bool active);
    QCoro::Task<void> setPayeePortfolio(std::int64_t id, std::optional<std::int64_t> portfolioId);
    // A blank name clears the default; another is found or made as a category.
    QCoro::Task<void> setPayeeDefaultCategory(std::int64_t id, QString categoryName);
    QCoro::Task<void> savePayeeDetails(std::int64_t id, PayeeDetailsText details);
    QCoro::Task<MergeAnswer> mergePayees(QList<std::int64_t> sourceIds, std::int64_t targetId);
    QCoro::Task<QList<std::int64_t>> unusedPayeeIds();
    QCoro::Task<QList<std::int64_t>> deleteUnusedPayees();
    QCoro::Task<void> restorePayees(QList<std::int64_t> ids);

    // ---- tags
    [[nodiscard]] DocumentRead<QList<TagItem>>::Handle tags() { return m_tags.get(); }
    QCoro::Task<void> addTag(QString name, std::uint32_t color);
    QCoro::Task<void> updateTag(std::int64_t id, QString name, std::uint32_t color);
    QCoro::Task<void> deleteTag(std::int64_t id);

    // ---- banks
    [[nodiscard]] DocumentRead<QList<BankItem>>::Handle banks() { return m_banks.get(); }
    QCoro::Task<void> addBank(BankFields fields);
    QCoro::Task<void> updateBank(std::int64_t id, BankFields fields);
    QCoro::Task<std::optional<BankDeleteRefused>> deleteBank(std::int64_t id);
    QCoro::Task<QList<std::int64_t>> unusedBankIds();
    QCoro::Task<QList<std::int64_t>> deleteUnusedBanks();
    QCoro::Task<void> restoreBanks(QList<std::int64_t> ids);
    // Fills an empty banks table once from the catalog (up to 500 banks, by
    // name), in one transaction.
    QCoro::Task<void> seedBanks(const db::CatalogSource *catalog);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    const Clock &m_clock;
    DocumentReads<std::int64_t, CategoryListing> m_categories;
    DeletedItems m_deletedCategories;
    SequenceCell<bool, DocumentDatabase *> m_showInactiveRead;
    ValueCell<std::optional<bool>> m_showInactive;
    CellFamily<std::int64_t, PayeesCell> m_payees;
    DeletedItems m_deletedPayees;
    DocumentRead<QList<TagItem>> m_tags;
    DocumentRead<QList<BankItem>> m_banks;
};

} // namespace tl
