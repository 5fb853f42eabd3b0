/*
 * Merges payees into one target and can undo that later. The merge records which transactions and
 * schedules pointed at which source, moves them to the target and puts the sources in the trash,
 * all in one transaction. The undo takes that record back, but moves only rows that nobody has
 * reassigned since, and then restores the source payees. The MergeResult is the only link between
 * the two, so it must be kept for as long as undo is offered.
 */
#include "tl_store/payee_merge.h"

#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"

#include <QSet>

namespace tl::db {

using namespace detail;

namespace {

// Id → payee of the rows of a table whose payee is one of the sources.
QMap<std::int64_t, std::int64_t> refsOfSources(
    AppDatabase &db, const QString &table, const QList<std::int64_t> &sources)
{
    // Trashed rows are included, since the query has no deleted_at condition; they too would
    // otherwise keep pointing at a merged payee.
    QMap<std::int64_t, std::int64_t> refs;
    Statement st = prepare(db,
        QStringLiteral("SELECT id, payee_id FROM %1 WHERE payee_id IN (%2)")
            .arg(table, placeholders(sources.size())),
        idValues(sources));
    while (st.step())
        refs.insert(st.columnInt64(0), st.columnInt64(1));
    return refs;
}

// The ids name the rows being stamped, while the UPDATE finds them again by their payee. Both
// describe the same set only because the ids were read from the same sources earlier in the same
// transaction.
void repoint(AppDatabase &db, const Table &table, const QList<std::int64_t> &ids,
    const QList<std::int64_t> &sources, std::int64_t target)
{
    stamped(db, table, {.ids = ids}, [&](std::int64_t stamp) {
        QList<Value> args {Value(target), Value(stamp)};
        args += idValues(sources);
        execute(db,
            QStringLiteral("UPDATE %1 SET payee_id = ?, updated_at = ? WHERE payee_id IN (%2)")
                .arg(table.sqlName(), placeholders(sources.size())),
            args);
    });
}

// Of the recorded rows, those still on the target whose former payee still
// exists, grouped by that payee.
QMap<std::int64_t, QList<std::int64_t>> stillOnTarget(AppDatabase &db, const QString &table,
    const QMap<std::int64_t, std::int64_t> &before, std::int64_t target, const QSet<std::int64_t> &existing)
{
    // With recorded rows 10 → 4 and 11 → 7 and target 2, if row 11 was meanwhile given payee 9,
    // the query returns only 10 and the result is {4: [10]}. Row 11 keeps the newer choice.
    QMap<std::int64_t, QList<std::int64_t>> bySource;
    for (const QList<std::int64_t> &chunk : chunksOf(before.keys())) {
        QList<Value> args = idValues(chunk);
        args.append(Value(target));
        for (std::int64_t id : selectInts(db,
                 QStringLiteral("SELECT id FROM %1 WHERE id IN (%2) AND payee_id = ?")
                     .arg(table, placeholders(chunk.size())),
                 args)) {
            const std::int64_t source = before.value(id);
            if (existing.contains(source))
                bySource[source].append(id);
        }
    }
    return bySource;
}

void pointBack(AppDatabase &db, const Table &table, const QList<std::int64_t> &ids, std::int64_t source)
{
    for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
        stamped(db, table, {.ids = chunk}, [&](std::int64_t stamp) {
            QList<Value> args {Value(source), Value(stamp)};
            args += idValues(chunk);
            execute(db,
                QStringLiteral("UPDATE %1 SET payee_id = ?, updated_at = ? WHERE id IN (%2)")
                    .arg(table.sqlName(), placeholders(chunk.size())),
                args);
        });
    }
}

} // namespace

MergeOutcome PayeeMerge::mergePayees(const QList<std::int64_t> &sourceIds, std::int64_t targetId)
{
    return m_db.transaction([&]() -> MergeOutcome {
        const QList<std::int64_t> sources = distinctIds(sourceIds);
        if (sources.isEmpty() || sources.contains(targetId))
            return unexpected(MergeRefusal::notDistinct);
        QList<std::int64_t> all = sources;
        all.append(targetId);
        // The target is not among the distinct sources, so the count matches only if every payee
        // exists and is not in the trash. For sources 4 and 7 and target 2, three are expected; a
        // trashed 7 gives 2 and the merge is refused before anything is written.
        const auto live = selectInt(m_db,
            QStringLiteral("SELECT count(*) FROM payees WHERE id IN (%1) AND deleted_at IS NULL")
                .arg(placeholders(all.size())),
            idValues(all));
        if (live.value_or(0) != all.size())
            return unexpected(MergeRefusal::notDistinct);

        MergeResult result;
        result.sourceIds = sources;
        result.targetId = targetId;
        // Both maps must be filled before repointing, because afterwards no row names a source any
        // more and the former payee could not be recovered.
        result.transactionRefsBefore = refsOfSources(m_db, QStringLiteral("transactions"), sources);
        result.scheduleRefsBefore = refsOfSources(m_db, QStringLiteral("scheduled_transactions"), sources);
        if (!result.transactionRefsBefore.isEmpty())
            repoint(
                m_db, m_db.tables().transactions(), result.transactionRefsBefore.keys(), sources, targetId);
        if (!result.scheduleRefsBefore.isEmpty())
            repoint(m_db, m_db.tables().scheduledTransactions(), result.scheduleRefsBefore.keys(), sources,
                targetId);
        // The sources go to the trash instead of being deleted, which is what lets undoMergePayees
        // bring them back.
        stamped(m_db, m_db.tables().payees(), {.ids = sources}, [&](std::int64_t stamp) {
            QList<Value> args {Value(stamp)};
            args += idValues(sources);
            execute(m_db,
                QStringLiteral("UPDATE payees SET deleted_at = ? WHERE id IN (%1)")
                    .arg(placeholders(sources.size())),
                args);
        });
        return result;
    });
}

// Returns how many transactions and schedules were pointed back, not how many payees were
// restored.
std::int64_t PayeeMerge::undoMergePayees(const MergeResult &result)
{
    return m_db.transaction([&]() -> std::int64_t {
        QList<std::int64_t> existing;
        // There is no deleted_at condition here, because the merge itself trashed the sources.
        // Only payees whose row is gone altogether drop out, and their former rows stay on the
        // target.
        for (const QList<std::int64_t> &chunk : chunksOf(result.sourceIds))
            existing += selectInts(m_db,
                QStringLiteral("SELECT id FROM payees WHERE id IN (%1)").arg(placeholders(chunk.size())),
                idValues(chunk));
        const QSet<std::int64_t> existingSet(existing.begin(), existing.end());

        const auto transactions = stillOnTarget(
            m_db, QStringLiteral("transactions"), result.transactionRefsBefore, result.targetId, existingSet);
        const auto schedules = stillOnTarget(m_db, QStringLiteral("scheduled_transactions"),
            result.scheduleRefsBefore, result.targetId, existingSet);
        std::int64_t count = 0;
        for (std::int64_t source : existing) {
            const QList<std::int64_t> ownTransactions = transactions.value(source);
            const QList<std::int64_t> ownSchedules = schedules.value(source);
            pointBack(m_db, m_db.tables().transactions(), ownTransactions, source);
            pointBack(m_db, m_db.tables().scheduledTransactions(), ownSchedules, source);
            count += ownTransactions.size() + ownSchedules.size();
        }
        PayeeStore(m_db).restorePayees(existing);
        return count;
    });
}

} // namespace tl::db
