#pragma once

// The categories of the open document with their budgets.
// Owned by whoever reads the lists (a page, a dialog, a test), on the UI
// thread; no signals: its reads are cells (DocumentReads), loading while no
// document is open, and it outlives the handles it gave. Every write is one
// store transaction; with no document open a write fails with the
// closed-document failure.

#include "tl_state/document_reads.h"
#include "tl_state/entity_items.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace tl {

class DocumentDatabase;

class CategoryLists {
public:
    CategoryLists(Cell<DocumentDatabase *> &database, const Clock &clock);
    ~CategoryLists();
    CategoryLists(const CategoryLists &) = delete;
    CategoryLists &operator=(const CategoryLists &) = delete;

    // The categories offered in a portfolio, with their figures.
    [[nodiscard]] DocumentReads<std::int64_t, CategoryListing>::Handle categories(std::int64_t portfolioId)
    {
        return m_categories.get(portfolioId);
    }
    // What the figures need besides the transactions, for a reader that
    // holds the transactions already; not rerun for a transaction's write.
    [[nodiscard]] DocumentReads<std::int64_t, BudgetInputs>::Handle budgetInputs(std::int64_t portfolioId)
    {
        return m_budgetInputs.get(portfolioId);
    }
    [[nodiscard]] DeletedItemsRead::Handle deletedCategories() { return m_deletedCategories.get(); }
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

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    DocumentReads<std::int64_t, CategoryListing> m_categories;
    DocumentReads<std::int64_t, BudgetInputs> m_budgetInputs;
    DeletedItemsRead m_deletedCategories;
};

} // namespace tl
