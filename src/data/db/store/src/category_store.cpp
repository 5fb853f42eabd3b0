/*
 * Keeps categories and the rules learned for them in SQL tables, reading live rows and writing
 * changes inside stamped blocks that supply the time value for the row. Removal has two stages: a
 * delete sets deleted_at and leaves references alone, and only a row so marked can be purged,
 * which first clears or deletes what points at it. Single-field edits share one update helper, and
 * the learning calls all end in one template that merges repeated keys in memory before writing.
 * The search for unused categories gathers uses from several tables, then spares parents of used
 * names.
 */
#include "tl_store/category_store.h"

#include "tl_core/ids/uid.h"
#include "tl_store/purge_steps.h"
#include "tl_store/schedule_children.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"

#include <QSet>

namespace tl::db {

using namespace detail;

// Tries a plain read first and falls back to the batch method, which looks the name up again
// inside its transaction, so a category created between the two steps is found there.
std::int64_t CategoryStore::getOrCreateCategory(const QString &name)
{
    const QString trimmed = name.trimmed();
    // A name that exists is only read: no write transaction for a look-up.
    if (const auto id = selectInt(m_db,
            QStringLiteral("SELECT id FROM categories WHERE name = ? AND deleted_at IS NULL LIMIT 1"),
            {Value(trimmed)}))
        return *id;
    // The batch result is keyed by trimmed name, so the lookup must use the trimmed text too;
    // value() yields 0 if the key is absent.
    return getOrCreateCategories({trimmed}).value(trimmed);
}

// Returns ids keyed by the trimmed names, not by the caller's original spelling, with duplicates
// folded into one entry. Reading and inserting share one transaction, so the names found missing
// are still missing when they are inserted.
QHash<QString, std::int64_t> CategoryStore::getOrCreateCategories(const QStringList &names)
{
    const QStringList wanted = distinctTrimmed(names);
    const QList<Value> keys = textValues(wanted);
    return m_db.transaction([&] {
        QHash<QString, std::int64_t> ids;
        ids.reserve(wanted.size());
        forEachChunkRow(m_db,
            QStringLiteral(
                "SELECT id, name FROM categories WHERE deleted_at IS NULL AND name IN (%1) ORDER BY id"),
            keys, [&](const Statement &row) {
                // Rows arrive by ascending id, so when two live categories share a name the lowest
                // id is kept and later ones are ignored.
                if (const QString name = row.columnText(1); !ids.contains(name))
                    ids.insert(name, row.columnInt64(0));
            });
        for (const QString &name : wanted) {
            // Only names without a live row reach the insert. A trashed category of the same name
            // does not count, because the query above filters on deleted_at.
            if (!ids.contains(name))
                ids.insert(name, m_db.getOrCreateGuard().run(QStringLiteral("category:") + name, [&] {
                    return insertNamed(m_db, m_db.tables().categories(), name);
                }));
        }
        return ids;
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

// Merges a batch of learned pairs into one rule per key, in three steps: load existing rules, fold
// the batch into them in memory, then update or insert. keyColumn becomes part of the SQL text, so
// it must be a column name whose type fits Key; the keys themselves are bound as values.
template<class Key>
void CategoryStore::learnAll(const QString &keyColumn, const QList<LearnedCategory<Key>> &learned)
{
    if (learned.isEmpty())
        return;
    // A key's first rule, by id, and what the learning leaves in it.
    struct Rule {
        // Stays empty when no row exists for the key, which later decides between UPDATE and
        // INSERT.
        std::optional<std::int64_t> id;
        std::int64_t categoryId = 0;
        std::int64_t hits = 0;
    };
    // Remembers keys by first appearance, since QHash iteration has no defined order and the
    // writes below should follow the batch.
    QList<Key> order;
    QHash<Key, Rule> rules;
    for (const LearnedCategory<Key> &one : learned) {
        if (!rules.contains(one.key)) {
            rules.insert(one.key, {});
            order.append(one.key);
        }
    }
    QList<Value> keys;
    keys.reserve(order.size());
    for (const Key &key : order)
        keys.append(Value(key));
    // The two-argument arg() fills both places in one pass: %1 becomes the column and %2 becomes a
    // literal %1 for the chunk helper to fill. With payee_id the text ends up as "WHERE payee_id
    // IN (%1)"; two chained arg() calls would replace that new marker as well.
    m_db.transaction([&] {
        // The trash is read too: a rule there would stay invisible to the
        // lookups, so learning into it brings it back.
        forEachChunkRow(m_db,
            QStringLiteral(
                "SELECT id, %1, category_id, hit_count FROM category_learning_rules WHERE %1 IN (%2) "
                "ORDER BY id")
                .arg(keyColumn, QStringLiteral("%1")),
            keys, [&](const Statement &row) {
                Key key;
                // Key is QString for descriptions and a 64-bit integer for payees, so the column
                // has to be read with the matching accessor at compile time.
                if constexpr (std::is_same_v<Key, QString>)
                    key = row.columnText(1);
                else
                    key = row.columnInt64(1);
                Rule &rule = rules[key];
                // Once an id is set, further rows of the same key are skipped, so the lowest id is
                // the rule that gets updated.
                if (!rule.id)
                    rule = {row.columnInt64(0), row.columnInt64(2), row.columnInt64(3)};
            });
        for (const LearnedCategory<Key> &one : learned) {
            if (one.times <= 0)
                continue;
            Rule &rule = rules[one.key];
            // Hits add up only while the category stays the same; a different category restarts
            // the count. With a stored rule of category 5 and 3 hits, learning 5 twice gives 5
            // hits, and then learning 8 once leaves category 8 with 1 hit.
            rule.hits = (rule.hits > 0 && rule.categoryId == one.categoryId ? rule.hits : 0) + one.times;
            rule.categoryId = one.categoryId;
        }
        // The ids are collected up front because the stamped call needs to be told which rows its
        // body will change.
        QList<std::int64_t> updated;
        for (const Key &key : order) {
            if (const std::optional<std::int64_t> id = rules.value(key).id)
                updated.append(*id);
        }
        if (!updated.isEmpty()) {
            stamped(m_db, m_db.tables().categoryLearningRules(), {.ids = updated}, [&](std::int64_t stamp) {
                for (const Key &key : order) {
                    const Rule &rule = rules[key];
                    if (rule.id)
                        execute(m_db,
                            QStringLiteral(
                                "UPDATE category_learning_rules SET category_id = ?, hit_count = ?, "
                                "updated_at = ?, deleted_at = NULL WHERE id = ?"),
                            {Value(rule.categoryId), Value(rule.hits), Value(stamp), Value(*rule.id)});
                }
            });
        }
        // Equal sizes mean each distinct key already had a rule, so there is nothing to insert.
        if (updated.size() == order.size())
            return;
        // New rows have no ids yet, so this call passes none; each row gets a fresh uid along with
        // the stamp.
        stamped(m_db, m_db.tables().categoryLearningRules(), {}, [&](std::int64_t stamp) {
            const QString insert = QStringLiteral(
                "INSERT INTO category_learning_rules (%1, category_id, hit_count, uid, updated_at) "
                "VALUES (?, ?, ?, ?, ?)")
                                       .arg(keyColumn);
            for (const Key &key : order) {
                const Rule &rule = rules[key];
                if (!rule.id)
                    execute(m_db, insert,
                        {Value(key), Value(rule.categoryId), Value(rule.hits), Value(newUid()),
                            Value(stamp)});
            }
        });
    });
}

void CategoryStore::learnCategoryForPayee(std::int64_t payeeId, std::int64_t categoryId)
{
    learnCategories({{.key = payeeId, .categoryId = categoryId}}, {});
}

void CategoryStore::learnCategoryForDescription(const QString &normalizedDescription, std::int64_t categoryId)
{
    learnCategories({}, {{.key = normalizedDescription, .categoryId = categoryId}});
}

// Both kinds of key go through one outer transaction, so payee rules and description rules from
// the same batch belong together. Either list may be empty, which is how the two single-rule
// methods use it.
void CategoryStore::learnCategories(
    const QList<LearnedCategory<std::int64_t>> &byPayee, const QList<LearnedCategory<QString>> &byDescription)
{
    QList<LearnedCategory<QString>> described;
    described.reserve(byDescription.size());
    for (const LearnedCategory<QString> &one : byDescription) {
        // An empty description would become one rule shared by all entries without text; the
        // lookup refuses the empty key in the same way.
        if (!one.key.isEmpty())
            described.append(one);
    }
    m_db.transaction([&] {
        learnAll(QStringLiteral("payee_id"), byPayee);
        learnAll(QStringLiteral("normalized_description"), described);
    });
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

// Builds one UPDATE from a fragment of assignments. Its placeholders must match values in number
// and order, because the stamp and the id are appended after them. A budget change thus binds four
// values: limit, period, stamp, id. There is no filter on deleted_at, so trashed rows are written
// as well.
void CategoryStore::writeOne(std::int64_t categoryId, const QString &assignments, QList<Value> values)
{
    stamped(m_db, m_db.tables().categories(), {.ids = {categoryId}}, [&](std::int64_t stamp) {
        values.append(Value(stamp));
        values.append(Value(categoryId));
        execute(m_db,
            QStringLiteral("UPDATE categories SET %1, updated_at = ? WHERE id = ?").arg(assignments), values);
    });
}

// Moves the category to the trash by setting deleted_at alone. Transactions, splits and payees
// keep pointing at it, so a restore brings it back with its uses in place.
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

// Removes a trashed category for good and returns false, changing nothing, when the id is unknown
// or the category is still live. All steps share one transaction, so references are not cleared
// without the row going too.
bool CategoryStore::purgeCategory(std::int64_t categoryId)
{
    return m_db.transaction([&] {
        Statement row = prepare(m_db,
            QStringLiteral("SELECT uid FROM categories WHERE id = ? AND deleted_at IS NOT NULL"),
            {Value(categoryId)});
        if (!row.step())
            return false;
        // The uid is taken before the reset, as the row's columns cannot be read afterwards.
        const std::optional<QString> uid = row.columnOptionalText(0);
        row.reset();
        const QList<Value> id {Value(categoryId)};

        // Schedule lines name a category by uid rather than by id, so they need their own pass.
        // The check matters: two empty optionals compare equal, and without it a missing uid would
        // match lines that have no category.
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
                // Schedules whose lines did not change are not written back.
                if (changed)
                    schedules.writeScheduleChildren(schedule.id, children);
            }
        }
        // Clears a nullable column that holds this category's id and stamps the rows it touches.
        // The affected ids are not collected first, so the call is made with everyRow instead of a
        // list.
        const auto clearEverywhere = [&](const Table &table, const QString &column) {
            stamped(m_db, table, {.everyRow = true}, [&](std::int64_t stamp) {
                execute(m_db,
                    QStringLiteral("UPDATE %1 SET %2 = NULL, updated_at = ? WHERE %2 = ?")
                        .arg(table.sqlName(), column),
                    {Value(stamp), Value(categoryId)});
            });
        };
        clearEverywhere(m_db.tables().transactions(), QStringLiteral("category_id"));
        // The owning transactions must be read before the splits are cleared, since afterwards the
        // condition on category_id finds none of them.
        const QList<std::int64_t> owners = distinctIds(selectInts(
            m_db, QStringLiteral("SELECT transaction_id FROM transaction_splits WHERE category_id = ?"), id));
        execute(m_db,
            QStringLiteral("UPDATE transaction_splits SET category_id = NULL WHERE category_id = ?"), id);
        PurgeSteps steps(m_db);
        // The split update sets no stamp of its own, so the change is recorded on the owning
        // transactions.
        steps.touchTransactions(owners);
        clearEverywhere(m_db.tables().scheduledTransactions(), QStringLiteral("category_id"));
        clearEverywhere(m_db.tables().payees(), QStringLiteral("default_category_id"));

        // Tombstones are queued by the same condition the DELETE uses, so they must come first,
        // while the rows still exist to match. The budget history below follows the same order.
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

// Returns live categories that nothing refers to, by ascending id. References from transactions,
// splits, schedules, budget history and payees count, as does a non-zero budget limit; learned
// rules do not keep a category alive.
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
    // Here only live history rows count, whereas the other queries take references from trashed
    // rows too, so restoring such a row does not find its category gone.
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
        // Trashed categories are read as well, because a used one among them can still keep its
        // live parent.
        Statement st = prepare(m_db,
            QStringLiteral("SELECT id, uid, name, budget_limit, deleted_at IS NULL "
                           "FROM categories ORDER BY id ASC"));
        while (st.step()) {
            // Column 3, the limit, is parsed separately below; column 4 is the result of the
            // deleted_at test, 1 for a live row.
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
                // The contains test keeps an unknown uid from adding the id 0 that value() would
                // return.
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
        // The colon marks a level in the name, so with "food:fruit" in use "food" is kept, while
        // "foo" is not, as "foo:" is no prefix of it. Deeper names protect each ancestor, and
        // lower-casing both sides makes the match ignore case.
        const QString prefix = row.lowerName + u':';
        const bool parentOfUsed = std::any_of(usedNames.cbegin(), usedNames.cend(),
            [&](const QString &name) { return name.startsWith(prefix); });
        if (!parentOfUsed)
            out.append(row.id);
    }
    return out;
}

// Finds and trashes in one transaction, so the list still holds when it is applied. The returned
// ids can be handed to restoreCategories to undo the step.
QList<std::int64_t> CategoryStore::deleteUnusedCategories()
{
    return m_db.transaction([&] {
        const QList<std::int64_t> ids = unusedCategoryIds();
        for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
            stamped(m_db, m_db.tables().categories(), {.ids = chunk}, [&](std::int64_t stamp) {
                // The stamp is bound first, matching the SET clause, and the chunk's ids follow
                // for the IN list.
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
    // Text that is blank after trimming is stored as NULL, so an empty code and no code are the
    // same; notes follow the same rule.
    const QString trimmed = code.trimmed();
    writeOne(categoryId, QStringLiteral("code = ?"), {trimmed.isEmpty() ? Value() : Value(trimmed)});
}

void CategoryStore::setCategoryNotes(std::int64_t categoryId, const QString &notes)
{
    const QString trimmed = notes.trimmed();
    writeOne(categoryId, QStringLiteral("notes = ?"), {trimmed.isEmpty() ? Value() : Value(trimmed)});
}

// A limit of zero counts as no budget when unused categories are searched; any other value keeps
// the category from being trashed there.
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
