#pragma once

#include "tl_schema/rows.h"
#include "tl_sql/value.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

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

    // Live, by name.
    [[nodiscard]] QList<Category> categories();
    // Live, of every portfolio or of the given one, by name.
    [[nodiscard]] QList<Category> categoriesInPortfolio(std::int64_t portfolioId);

    // Records the category for the key (a payee, or a normalised
    // description): the first rule of the key is updated, and revived when
    // it was in the trash; otherwise a rule is added.
    void learnCategoryForPayee(std::int64_t payeeId, std::int64_t categoryId);
    void learnCategoryForDescription(const QString &normalizedDescription, std::int64_t categoryId);
    [[nodiscard]] std::optional<std::int64_t> lookupLearnedCategoryForPayee(std::int64_t payeeId);
    [[nodiscard]] std::optional<std::int64_t> lookupLearnedCategoryForDescription(
        const QString &normalizedDescription);

    // Restores the trashed ones among the ids.
    void restoreCategories(const QList<std::int64_t> &categoryIds);

private:
    void learn(const QString &keyColumn, const Value &key, std::int64_t categoryId);

    AppDatabase &m_db;
};

} // namespace tl::db
