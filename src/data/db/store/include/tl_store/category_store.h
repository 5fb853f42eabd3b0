#pragma once

#include "tl_core/finance/budget_period.h"
#include "tl_core/money/decimal.h"
#include "tl_schema/rows.h"
#include "tl_sql/value.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// A key's category learned `times` times in a row.
template<class Key> struct LearnedCategory {
    Key key;
    std::int64_t categoryId = 0;
    std::int64_t times = 1;
};

// Categories of one open document: guarded get-or-create, the watched
// lists and category learning with its lookups. Runs on the database's
// thread.
class CategoryStore {
public:
    explicit CategoryStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // The live category of the trimmed name (a path is one name), else a new
    // one; a trashed one is never revived.
    std::int64_t getOrCreateCategory(const QString &name);
    // The same for many names at once, in one transaction: each distinct
    // trimmed name to its category, new ones made in the order given.
    QHash<QString, std::int64_t> getOrCreateCategories(const QStringList &names);

    // Live, by name.
    [[nodiscard]] QList<Category> categories();
    // Live, of every portfolio or of the given one, by name.
    [[nodiscard]] QList<Category> categoriesInPortfolio(std::int64_t portfolioId);

    // Records the category for the key (a payee, or a normalised
    // description): the first rule of the key is updated, and revived when
    // it was in the trash; otherwise a rule is added.
    void learnCategoryForPayee(std::int64_t payeeId, std::int64_t categoryId);
    void learnCategoryForDescription(const QString &normalizedDescription, std::int64_t categoryId);
    // What those calls, made for each entry in order, would leave behind,
    // with one write per key: for a long import.
    void learnCategories(const QList<LearnedCategory<std::int64_t>> &byPayee,
        const QList<LearnedCategory<QString>> &byDescription);
    [[nodiscard]] std::optional<std::int64_t> lookupLearnedCategoryForPayee(std::int64_t payeeId);
    [[nodiscard]] std::optional<std::int64_t> lookupLearnedCategoryForDescription(
        const QString &normalizedDescription);

    // Restores the trashed ones among the ids.
    void restoreCategories(const QList<std::int64_t> &categoryIds);

    // --- trash, purge and edits ------------------------------------------
    // To the trash: deleted_at takes the stamp, updated_at stays.
    void deleteCategory(std::int64_t categoryId);
    void restoreCategory(std::int64_t categoryId);
    // The trash, most recently deleted first.
    [[nodiscard]] QList<Category> deletedCategories();
    // Deletes a category in the trash for good, after clearing every
    // reference to it; its learning rules and budget month records go with
    // it, each with a tombstone. A live or unknown category is left alone
    // (false): other devices would keep a live one that vanished here.
    [[nodiscard]] bool purgeCategory(std::int64_t categoryId);
    // Live categories that nothing uses, neither itself nor through a used
    // subcategory (live or trashed), by id.
    [[nodiscard]] QList<std::int64_t> unusedCategoryIds();
    // Moves them to the trash and gives their ids, for an undo.
    QList<std::int64_t> deleteUnusedCategories();
    // Stored trimmed; no check for an empty or a duplicate name, and
    // subcategories keep their names.
    void renameCategory(std::int64_t categoryId, const QString &name);
    // Trimmed; a blank text stores null.
    void setCategoryCode(std::int64_t categoryId, const QString &code);
    void setCategoryNotes(std::int64_t categoryId, const QString &notes);
    void setCategoryBudget(std::int64_t categoryId, const Decimal &limit, BudgetPeriod period);
    void setCategoryPortfolio(std::int64_t categoryId, std::optional<std::int64_t> portfolioId);

private:
    template<class Key> void learnAll(const QString &keyColumn, const QList<LearnedCategory<Key>> &learned);
    void writeOne(std::int64_t categoryId, const QString &assignments, QList<Value> values);

    AppDatabase &m_db;
};

} // namespace tl::db
