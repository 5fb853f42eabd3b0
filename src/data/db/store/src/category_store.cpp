#include "tl_store/category_store.h"

#include "store_access.h"
#include "tl_core/ids/uid.h"

namespace tl::db {

using namespace detail;

std::int64_t CategoryStore::getOrCreateCategory(const QString &name)
{
    const QString trimmed = name.trimmed();
    return m_db.getOrCreateGuard().run(QStringLiteral("category:") + trimmed, [&] {
        return m_db.transaction([&]() -> std::int64_t {
            if (auto id = selectInt(m_db,
                    QStringLiteral("SELECT id FROM categories WHERE name = ? AND deleted_at IS NULL "
                                   "LIMIT 1"),
                    {Value(trimmed)}))
                return *id;
            return insertNamed(m_db, m_db.tables().categories(), trimmed);
        });
    });
}

QList<Category> CategoryStore::categories()
{
    return liveByName(m_db.tables().categories());
}

QList<Category> CategoryStore::categoriesInPortfolio(std::int64_t portfolioId)
{
    return liveByName(m_db.tables().categories(), kOfPortfolio, {portfolioId});
}

void CategoryStore::learn(const QString &keyColumn, const Value &key, std::int64_t categoryId)
{
    m_db.transaction([&] {
        Statement st = prepare(m_db,
            QStringLiteral(
                "SELECT id, category_id, hit_count FROM category_learning_rules WHERE %1 = ? LIMIT 1")
                .arg(keyColumn),
            {key});
        if (!st.step()) {
            st.reset();
            stamped(m_db, m_db.tables().categoryLearningRules(), {}, [&](std::int64_t stamp) {
                execute(m_db,
                    QStringLiteral("INSERT INTO category_learning_rules (%1, category_id, uid, updated_at) "
                                   "VALUES (?, ?, ?, ?)")
                        .arg(keyColumn),
                    {key, Value(categoryId), Value(newUid()), Value(stamp)});
            });
            return;
        }
        const std::int64_t ruleId = st.columnInt64(0);
        const std::int64_t hits = st.columnInt64(1) == categoryId ? st.columnInt64(2) + 1 : 1;
        st.reset();
        // A rule in the trash would stay invisible to the lookups, so
        // learning into it brings it back.
        stamped(m_db, m_db.tables().categoryLearningRules(), {.ids = {ruleId}}, [&](std::int64_t stamp) {
            execute(m_db,
                QStringLiteral(
                    "UPDATE category_learning_rules SET category_id = ?, hit_count = ?, updated_at = ?, "
                    "deleted_at = NULL WHERE id = ?"),
                {Value(categoryId), Value(hits), Value(stamp), Value(ruleId)});
        });
    });
}

void CategoryStore::learnCategoryForPayee(std::int64_t payeeId, std::int64_t categoryId)
{
    learn(QStringLiteral("payee_id"), Value(payeeId), categoryId);
}

void CategoryStore::learnCategoryForDescription(const QString &normalizedDescription, std::int64_t categoryId)
{
    if (normalizedDescription.isEmpty())
        return;
    learn(QStringLiteral("normalized_description"), Value(normalizedDescription), categoryId);
}

std::optional<std::int64_t> CategoryStore::lookupLearnedCategoryForPayee(std::int64_t payeeId)
{
    return selectInt(m_db,
        QStringLiteral("SELECT category_id FROM category_learning_rules WHERE payee_id = ? AND "
                       "deleted_at IS NULL LIMIT 1"),
        {Value(payeeId)});
}

std::optional<std::int64_t> CategoryStore::lookupLearnedCategoryForDescription(
    const QString &normalizedDescription)
{
    if (normalizedDescription.isEmpty())
        return std::nullopt;
    return selectInt(m_db,
        QStringLiteral("SELECT category_id FROM category_learning_rules WHERE normalized_description = ? "
                       "AND deleted_at IS NULL LIMIT 1"),
        {Value(normalizedDescription)});
}

void CategoryStore::restoreCategories(const QList<std::int64_t> &categoryIds)
{
    m_db.transaction([&] { restoreTrashedIds(m_db, m_db.tables().categories(), categoryIds); });
}

} // namespace tl::db
