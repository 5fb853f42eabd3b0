#include "tl_store/category_store.h"

#include "tl_core/ids/uid.h"
#include "tl_store/purge_steps.h"
#include "tl_store/schedule_children.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"

#include <QSet>

namespace tl::db {

using namespace detail;

std::int64_t CategoryStore::getOrCreateCategory(const QString &name)
{
    const QString trimmed = name.trimmed();
    const auto existing = [&] {
        return selectInt(m_db,
            QStringLiteral("SELECT id FROM categories WHERE name = ? AND deleted_at IS NULL LIMIT 1"),
            {Value(trimmed)});
    };
    // A name that exists is only read: no write transaction for a look-up.
    if (const auto id = existing())
        return *id;
    return m_db.getOrCreateGuard().run(QStringLiteral("category:") + trimmed, [&] {
        return m_db.transaction([&]() -> std::int64_t {
            if (const auto id = existing())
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

void CategoryStore::writeOne(std::int64_t categoryId, const QString &assignments, QList<Value> values)
{
    stamped(m_db, m_db.tables().categories(), {.ids = {categoryId}}, [&](std::int64_t stamp) {
        values.append(Value(stamp));
        values.append(Value(categoryId));
        execute(m_db,
            QStringLiteral("UPDATE categories SET %1, updated_at = ? WHERE id = ?").arg(assignments), values);
    });
}

void CategoryStore::deleteCategory(std::int64_t categoryId)
{
    stamped(m_db, m_db.tables().categories(), {.ids = {categoryId}}, [&](std::int64_t stamp) {
        execute(m_db, QStringLiteral("UPDATE categories SET deleted_at = ? WHERE id = ?"),
            {Value(stamp), Value(categoryId)});
    });
}

void CategoryStore::restoreCategory(std::int64_t categoryId)
{
    writeOne(categoryId, QStringLiteral("deleted_at = NULL"), {});
}

QList<Category> CategoryStore::deletedCategories()
{
    return selectRows(
        m_db.tables().categories(), QStringLiteral("WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC"));
}

bool CategoryStore::purgeCategory(std::int64_t categoryId)
{
    return m_db.transaction([&] {
        Statement row = prepare(m_db,
            QStringLiteral("SELECT uid FROM categories WHERE id = ? AND deleted_at IS NOT NULL"),
            {Value(categoryId)});
        if (!row.step())
            return false;
        const std::optional<QString> uid = row.columnOptionalText(0);
        row.reset();
        const QList<Value> id {Value(categoryId)};

        if (uid) {
            ScheduleStore schedules(m_db);
            for (auto [children, schedule] : schedules.schedulesNaming(*uid)) {
                bool changed = false;
                for (WireLine &line : children.lines) {
                    if (line.k == uid) {
                        line.k.reset();
                        changed = true;
                    }
                }
                if (changed)
                    schedules.writeScheduleChildren(schedule.id, children);
            }
        }
        const auto clearEverywhere = [&](const Table &table, const QString &column) {
            stamped(m_db, table, {.everyRow = true}, [&](std::int64_t stamp) {
                execute(m_db,
                    QStringLiteral("UPDATE %1 SET %2 = NULL, updated_at = ? WHERE %2 = ?")
                        .arg(table.sqlName(), column),
                    {Value(stamp), Value(categoryId)});
            });
        };
        clearEverywhere(m_db.tables().transactions(), QStringLiteral("category_id"));
        const QList<std::int64_t> owners = distinctIds(selectInts(
            m_db, QStringLiteral("SELECT transaction_id FROM transaction_splits WHERE category_id = ?"), id));
        execute(m_db,
            QStringLiteral("UPDATE transaction_splits SET category_id = NULL WHERE category_id = ?"), id);
        PurgeSteps steps(m_db);
        steps.touchTransactions(owners);
        clearEverywhere(m_db.tables().scheduledTransactions(), QStringLiteral("category_id"));
        clearEverywhere(m_db.tables().payees(), QStringLiteral("default_category_id"));

        steps.queueTombstonesFor(m_db.tables().categoryLearningRules(),
            QStringLiteral("CategoryLearningRule"), QStringLiteral("category_id = ?"), id);
        execute(m_db, QStringLiteral("DELETE FROM category_learning_rules WHERE category_id = ?"), id);
        steps.queueTombstonesFor(m_db.tables().budgetLimitHistory(), QStringLiteral("BudgetLimitHistory"),
            QStringLiteral("category_id = ?"), id);
        execute(m_db, QStringLiteral("DELETE FROM budget_limit_history WHERE category_id = ?"), id);
        execute(m_db, QStringLiteral("DELETE FROM categories WHERE id = ?"), id);
        return true;
    });
}

QList<std::int64_t> CategoryStore::unusedCategoryIds()
{
    QSet<std::int64_t> used;
    const auto addAll = [&](const QString &sql) {
        for (std::int64_t id : selectInts(m_db, sql))
            used.insert(id);
    };
    addAll(QStringLiteral("SELECT DISTINCT category_id FROM transactions WHERE category_id IS NOT NULL"));
    addAll(
        QStringLiteral("SELECT DISTINCT category_id FROM transaction_splits WHERE category_id IS NOT NULL"));
    addAll(QStringLiteral(
        "SELECT DISTINCT category_id FROM scheduled_transactions WHERE category_id IS NOT NULL"));
    addAll(QStringLiteral("SELECT DISTINCT category_id FROM budget_limit_history WHERE deleted_at IS NULL"));
    addAll(QStringLiteral("SELECT DISTINCT default_category_id FROM payees WHERE default_category_id IS NOT "
                          "NULL"));

    struct Row {
        std::int64_t id;
        std::optional<QString> uid;
        QString lowerName;
        bool live;
    };
    QList<Row> categories;
    QHash<QString, std::int64_t> idByUid;
    {
        Statement st = prepare(m_db,
            QStringLiteral("SELECT id, uid, name, budget_limit, deleted_at IS NULL "
                           "FROM categories ORDER BY id ASC"));
        while (st.step()) {
            Row row {st.columnInt64(0), st.columnOptionalText(1), st.columnText(2).toLower(),
                st.columnInt64(4) != 0};
            // An unreadable limit is kept as a use rather than trashed on a guess.
            const std::optional<Decimal> limit = Decimal::tryParse(st.columnText(3));
            if (!limit || !limit->isZero())
                used.insert(row.id);
            if (row.uid)
                idByUid.insert(*row.uid, row.id);
            categories.append(row);
        }
    }
    {
        Statement st = prepare(
            m_db, QStringLiteral("SELECT children FROM scheduled_transactions WHERE children IS NOT NULL"));
        while (st.step()) {
            const std::optional<WireChildren> children = decodeScheduleChildren(st.columnOptionalText(0));
            if (!children)
                continue;
            for (const WireLine &line : children->lines) {
                if (line.k && idByUid.contains(*line.k))
                    used.insert(idByUid.value(*line.k));
            }
        }
    }
    QStringList usedNames;
    for (const Row &row : std::as_const(categories)) {
        if (used.contains(row.id))
            usedNames.append(row.lowerName);
    }
    QList<std::int64_t> out;
    for (const Row &row : std::as_const(categories)) {
        if (!row.live || used.contains(row.id))
            continue;
        const QString prefix = row.lowerName + u':';
        const bool parentOfUsed = std::any_of(usedNames.cbegin(), usedNames.cend(),
            [&](const QString &name) { return name.startsWith(prefix); });
        if (!parentOfUsed)
            out.append(row.id);
    }
    return out;
}

QList<std::int64_t> CategoryStore::deleteUnusedCategories()
{
    return m_db.transaction([&] {
        const QList<std::int64_t> ids = unusedCategoryIds();
        for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
            stamped(m_db, m_db.tables().categories(), {.ids = chunk}, [&](std::int64_t stamp) {
                QList<Value> args {Value(stamp)};
                args += idValues(chunk);
                execute(m_db,
                    QStringLiteral("UPDATE categories SET deleted_at = ? WHERE id IN (%1)")
                        .arg(placeholders(chunk.size())),
                    args);
            });
        }
        return ids;
    });
}

void CategoryStore::renameCategory(std::int64_t categoryId, const QString &name)
{
    writeOne(categoryId, QStringLiteral("name = ?"), {Value(name.trimmed())});
}

void CategoryStore::setCategoryCode(std::int64_t categoryId, const QString &code)
{
    const QString trimmed = code.trimmed();
    writeOne(categoryId, QStringLiteral("code = ?"), {trimmed.isEmpty() ? Value() : Value(trimmed)});
}

void CategoryStore::setCategoryNotes(std::int64_t categoryId, const QString &notes)
{
    const QString trimmed = notes.trimmed();
    writeOne(categoryId, QStringLiteral("notes = ?"), {trimmed.isEmpty() ? Value() : Value(trimmed)});
}

void CategoryStore::setCategoryBudget(std::int64_t categoryId, const Decimal &limit, BudgetPeriod period)
{
    writeOne(categoryId, QStringLiteral("budget_limit = ?, budget_period = ?"),
        {Value(DecimalConverter::toSql(limit)), Value(static_cast<std::int64_t>(code(period)))});
}

void CategoryStore::setCategoryPortfolio(std::int64_t categoryId, std::optional<std::int64_t> portfolioId)
{
    writeOne(categoryId, QStringLiteral("portfolio_id = ?"), {portfolioId ? Value(*portfolioId) : Value()});
}

} // namespace tl::db
