/*
 * Lists, creates, edits and deletes tags. Creating and updating are single stamped writes, and
 * getOrCreateTag puts a lookup in front of addTag. Deleting reaches further: it takes the tag out
 * of schedules, removes its links and its row, and then touches the transactions that carried it.
 * Those steps depend on their order, because the later ones need facts that the deletes erase.
 */
#include "tl_store/tag_store.h"

#include "tl_core/ids/uid.h"
#include "tl_store/purge_steps.h"
#include "tl_store/schedule_children.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"

namespace tl::db {

using namespace detail;

namespace {
}

QList<Tag> TagStore::tags()
{
    return selectRows(m_db.tables().tags(), QStringLiteral("ORDER BY name ASC"));
}

std::int64_t TagStore::getOrCreateTag(const QString &name)
{
    const QString trimmed = name.trimmed();
    // The guard's key and the lookup both use the trimmed name, so " Food " and "Food" wait on the
    // same key and find the same row.
    return m_db.getOrCreateGuard().run(QStringLiteral("tag:") + trimmed, [&] {
        return m_db.transaction([&]() -> std::int64_t {
            if (auto id = selectInt(
                    m_db, QStringLiteral("SELECT id FROM tags WHERE name = ? LIMIT 1"), {Value(trimmed)}))
                return *id;
            return addTag(trimmed);
        });
    });
}

// Stores the name as given, neither trimming it nor looking for a tag that already has it;
// getOrCreateTag does both beforehand.
std::int64_t TagStore::addTag(const QString &name, std::int64_t color)
{
    return stamped(m_db, m_db.tables().tags(), {}, [&](std::int64_t stamp) {
        execute(m_db, QStringLiteral("INSERT INTO tags (name, color, uid, updated_at) VALUES (?, ?, ?, ?)"),
            {Value(name), Value(color), Value(newUid()), Value(stamp)});
        return m_db.connection().lastInsertRowId();
    });
}

void TagStore::updateTag(std::int64_t tagId, const QString &name, std::int64_t color)
{
    stamped(m_db, m_db.tables().tags(), {.ids = {tagId}}, [&](std::int64_t stamp) {
        execute(m_db, QStringLiteral("UPDATE tags SET name = ?, color = ?, updated_at = ? WHERE id = ?"),
            {Value(name), Value(color), Value(stamp), Value(tagId)});
    });
}

void TagStore::deleteTag(std::int64_t tagId)
{
    // One transaction: a failure part-way must not leave links gone and
    // their transactions unstamped.
    m_db.transaction([&] {
        const QList<Value> id {Value(tagId)};
        Statement uidRead = prepare(m_db, QStringLiteral("SELECT uid FROM tags WHERE id = ?"), id);
        // Both a missing row and a NULL uid leave this empty, and the schedules are then skipped.
        const std::optional<QString> uid = uidRead.step() ? uidRead.columnOptionalText(0) : std::nullopt;
        // Ends the read, so that no open cursor remains on tags when the row is deleted below.
        uidRead.reset();
        if (uid) {
            ScheduleStore schedules(m_db);
            // Schedules refer to a tag by its uid, not its id, so deleting the link rows would not
            // reach them.
            for (const auto &[children, schedule] : schedules.schedulesNaming(*uid)) {
                const auto rewritten = rewriteScheduleChildren(
                    children, {.keepTag = [&](const QString &tag) { return tag != *uid; }});
                if (rewritten)
                    schedules.writeScheduleChildren(schedule.id, *rewritten);
            }
        }
        // Read before the links go, as nothing afterwards tells which transactions had the tag.
        const QList<std::int64_t> carriers = selectInts(m_db,
            QStringLiteral("SELECT DISTINCT transaction_id FROM transaction_tags WHERE tag_id = ?"), id);
        execute(m_db, QStringLiteral("DELETE FROM transaction_tags WHERE tag_id = ?"), id);
        // The rows are chosen by a condition on tags, so this has to run while the tag's row still
        // exists.
        PurgeSteps(m_db).queueTombstonesFor(
            m_db.tables().tags(), QStringLiteral("Tag"), QStringLiteral("id = ?"), id);
        execute(m_db, QStringLiteral("DELETE FROM tags WHERE id = ?"), id);
        PurgeSteps(m_db).touchTransactions(carriers);
        // A transaction left without tags must push an explicit empty list,
        // or other devices keep the tag on it.
        for (const QList<std::int64_t> &chunk : chunksOf(carriers)) {
            // Runs after the links are deleted, so it sees what is left: a transaction that had
            // tags 3 and 5 and loses 3 is not listed, one that had only 3 is.
            const QList<std::int64_t> bare = selectInts(m_db,
                QStringLiteral("SELECT t.id FROM transactions t WHERE t.id IN (%1) AND NOT EXISTS "
                               "(SELECT 1 FROM transaction_tags l WHERE l.transaction_id = t.id)")
                    .arg(placeholders(chunk.size())),
                idValues(chunk));
            // The same "t" mark that replaceTransactionTags sets when it empties a transaction's
            // tags.
            for (std::int64_t transactionId : bare)
                m_db.markChildrenCleared(transactionId, QStringLiteral("t"));
        }
    });
}

} // namespace tl::db
