/*
 * Merges one category into another and can undo it from the record the merge returns. The merge
 * first checks the pair, then notes every reference to the source, then moves the references and
 * marks the source deleted, all in one transaction. References are the category of transactions,
 * schedules and splits, the default category of payees, and lines inside the schedules' children,
 * which name a category by uid instead of id. Undo moves back just what still points to the
 * target, so changes made after the merge are kept.
 */
#include "tl_store/category_merge.h"

#include "tl_core/message_ids.h"
#include "tl_store/store_access.h"
#include "tl_store/category_store.h"
#include "tl_store/purge_steps.h"
#include "tl_store/schedule_children.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_failure.h"

#include <QHash>
#include <QSet>

namespace tl::db {

using namespace detail;

namespace {

// The recorded ids of a table whose `column` still holds the target.
QList<std::int64_t> stillOn(AppDatabase &db, const QString &table, const QString &column,
    const QList<std::int64_t> &ids, std::int64_t target)
{
    // Filters out rows that were given another category, or removed, since the merge: of five
    // recorded ids with one moved elsewhere, four come back.
    QList<std::int64_t> out;
    for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
        QList<Value> args = idValues(chunk);
        args.append(Value(target));
        out += selectInts(db,
            QStringLiteral("SELECT id FROM %1 WHERE id IN (%2) AND %3 = ?")
                .arg(table, placeholders(chunk.size()), column),
            args);
    }
    return out;
}

// Table and column names are placed into the SQL as text, so callers must pass fixed names. The
// ids are not checked again here; the caller must have selected them in the same transaction.
void setByIds(AppDatabase &db, const Table &table, const QString &column, const QList<std::int64_t> &ids,
    std::int64_t value)
{
    for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
        stamped(db, table, {.ids = chunk}, [&](std::int64_t stamp) {
            QList<Value> args {Value(value), Value(stamp)};
            args += idValues(chunk);
            execute(db,
                QStringLiteral("UPDATE %1 SET %2 = ?, updated_at = ? WHERE id IN (%3)")
                    .arg(table.sqlName(), column, placeholders(chunk.size())),
                args);
        });
    }
}

// Reads deleted categories too. Undo depends on this, because the source is marked deleted at that
// point.
std::optional<QString> uidOf(AppDatabase &db, std::int64_t categoryId)
{
    Statement st
        = prepare(db, QStringLiteral("SELECT uid FROM categories WHERE id = ?"), {Value(categoryId)});
    return st.step() ? st.columnOptionalText(0) : std::nullopt;
}

} // namespace

// Each refusal is returned before the first write, so a refused merge changes nothing.
MergeOutcome CategoryMerge::mergeCategories(std::int64_t sourceId, std::int64_t targetId)
{
    return m_db.transaction([&]() -> MergeOutcome {
        struct Named {
            QString lowerName;
            std::optional<QString> uid;
        };
        QHash<std::int64_t, Named> pair;
        {
            Statement st = prepare(m_db,
                QStringLiteral(
                    "SELECT id, name, uid FROM categories WHERE id IN (?, ?) AND deleted_at IS NULL"),
                {Value(sourceId), Value(targetId)});
            while (st.step())
                pair.insert(st.columnInt64(0), {st.columnText(1).toLower(), st.columnOptionalText(2)});
        }
        // Also covers a category that is missing or deleted, as the query then finds fewer than
        // two rows.
        if (sourceId == targetId || pair.size() != 2)
            return unexpected(MergeRefusal::notDistinct);
        const Named source = pair.value(sourceId);
        const Named target = pair.value(targetId);
        // Subcategories are recognised by name: for a source "Food" the prefix is "food:", so
        // "Food:Bakery" counts as inside it and "Foodstuff" does not.
        const QString prefix = source.lowerName + u':';
        {
            // The target is left out here because a target inside the source has its own refusal
            // below. The source itself cannot match, since its name lacks the colon.
            Statement st = prepare(m_db,
                QStringLiteral("SELECT id, name FROM categories WHERE deleted_at IS NULL AND id <> ?"),
                {Value(targetId)});
            while (st.step()) {
                if (st.columnText(1).toLower().startsWith(prefix))
                    return unexpected(MergeRefusal::sourceHasSubcategories);
            }
        }
        if (target.lowerName.startsWith(prefix))
            return unexpected(MergeRefusal::targetInsideSource);

        MergeResult result;
        result.sourceIds = {sourceId};
        result.targetId = targetId;
        const QList<Value> src {Value(sourceId)};
        // Notes each matching row with the source as its earlier category and returns the ids for
        // the move. The queries do not look at deleted_at, so deleted rows move as well and none
        // keeps a reference to the deleted source.
        const auto record = [&](QMap<std::int64_t, std::int64_t> &map, const QString &sql) {
            QList<std::int64_t> ids = selectInts(m_db, sql, src);
            for (std::int64_t id : ids)
                map.insert(id, sourceId);
            return ids;
        };
        const QList<std::int64_t> transactions = record(result.transactionRefsBefore,
            QStringLiteral("SELECT id FROM transactions WHERE category_id = ? ORDER BY id"));
        const QList<std::int64_t> schedules = record(result.scheduleRefsBefore,
            QStringLiteral("SELECT id FROM scheduled_transactions WHERE category_id = ? ORDER BY id"));
        const QList<std::int64_t> splits = record(result.splitCategoriesBefore,
            QStringLiteral("SELECT id FROM transaction_splits WHERE category_id = ? ORDER BY id"));
        // Splits are updated without a stamp of their own, so their transactions are collected to
        // be touched instead. DISTINCT works within a chunk; distinctIds later removes repeats
        // across chunks.
        QList<std::int64_t> owners;
        for (const QList<std::int64_t> &chunk : chunksOf(splits))
            owners += selectInts(m_db,
                QStringLiteral("SELECT DISTINCT t.id FROM transactions t JOIN transaction_splits s ON "
                               "s.transaction_id = t.id WHERE s.id IN (%1)")
                    .arg(placeholders(chunk.size())),
                idValues(chunk));
        const QList<std::int64_t> payees = record(result.payeeDefaultsBefore,
            QStringLiteral("SELECT id FROM payees WHERE default_category_id = ? ORDER BY id"));

        ScheduleStore scheduleStore(m_db);
        QList<std::pair<std::int64_t, WireChildren>> rewritten;
        // Lines refer to categories by uid, so without both uids there is nothing to match or to
        // write in its place.
        if (source.uid && target.uid) {
            // The children are taken by value, so the edits stay in this copy until they are
            // written below.
            for (auto [children, schedule] : scheduleStore.schedulesNaming(*source.uid)) {
                QList<MergedScheduleLine> lines;
                for (qsizetype i = 0; i < children.lines.size(); ++i) {
                    WireLine &line = children.lines[i];
                    if (line.k != source.uid)
                        continue;
                    // Index, amount and comment are kept so that undo can tell whether the line at
                    // that position is still the same one.
                    lines.append({.lineIndex = i, .amount = line.a, .comment = line.c});
                    line.k = *target.uid;
                }
                if (lines.isEmpty())
                    continue;
                result.scheduleLines.insert(schedule.id, lines);
                rewritten.append({schedule.id, children});
            }
        }

        if (!transactions.isEmpty())
            setByIds(
                m_db, m_db.tables().transactions(), QStringLiteral("category_id"), transactions, targetId);
        if (!schedules.isEmpty())
            setByIds(m_db, m_db.tables().scheduledTransactions(), QStringLiteral("category_id"), schedules,
                targetId);
        // The split rows change first, then each owning transaction is touched once, even if
        // several of its splits moved.
        if (!splits.isEmpty()) {
            for (const QList<std::int64_t> &chunk : chunksOf(splits)) {
                QList<Value> args {Value(targetId)};
                args += idValues(chunk);
                execute(m_db,
                    QStringLiteral("UPDATE transaction_splits SET category_id = ? WHERE id IN (%1)")
                        .arg(placeholders(chunk.size())),
                    args);
            }
            const QList<std::int64_t> distinct = distinctIds(owners);
            PurgeSteps(m_db).touchTransactions(distinct);
        }
        if (!payees.isEmpty())
            setByIds(m_db, m_db.tables().payees(), QStringLiteral("default_category_id"), payees, targetId);
        for (const auto &[scheduleId, children] : rewritten)
            scheduleStore.writeScheduleChildren(scheduleId, children);
        // Comes last, after all recorded references have left the source.
        stamped(m_db, m_db.tables().categories(), {.ids = {sourceId}}, [&](std::int64_t stamp) {
            execute(m_db, QStringLiteral("UPDATE categories SET deleted_at = ? WHERE id = ?"),
                {Value(stamp), Value(sourceId)});
        });
        return result;
    });
}

// Returns the number of transactions, schedules, splits and schedule lines moved back. Payees are
// restored too but not counted: 4 transactions, 1 schedule, 2 splits and 1 line give 8. It returns
// 0 when the source row no longer exists.
std::int64_t CategoryMerge::undoMergeCategories(const MergeResult &result)
{
    // A record with several sources is refused, because the steps below return everything to a
    // single category.
    if (result.sourceIds.size() != 1)
        throw StoreStateFailure(msg::storeMergeUndoUnfit(),
            QStringLiteral("a category merge is undone with exactly one source category (this record "
                           "holds %1)")
                .arg(result.sourceIds.size()));
    const std::int64_t source = result.sourceIds.first();
    const std::int64_t target = result.targetId;
    return m_db.transaction([&]() -> std::int64_t {
        if (!selectInt(m_db, QStringLiteral("SELECT 1 FROM categories WHERE id = ?"), {Value(source)}))
            return 0;
        // The candidates are collected before the writes below, so each test sees the state the
        // user left, not a half-undone one.
        const QList<std::int64_t> transactions = stillOn(m_db, QStringLiteral("transactions"),
            QStringLiteral("category_id"), result.transactionRefsBefore.keys(), target);
        const QList<std::int64_t> schedules = stillOn(m_db, QStringLiteral("scheduled_transactions"),
            QStringLiteral("category_id"), result.scheduleRefsBefore.keys(), target);
        QList<std::int64_t> splits;
        QList<std::int64_t> owners;
        for (const QList<std::int64_t> &chunk : chunksOf(result.splitCategoriesBefore.keys())) {
            QList<Value> args = idValues(chunk);
            args.append(Value(target));
            Statement st = prepare(m_db,
                QStringLiteral("SELECT id, transaction_id FROM transaction_splits WHERE id IN (%1) "
                               "AND category_id = ?")
                    .arg(placeholders(chunk.size())),
                args);
            while (st.step()) {
                splits.append(st.columnInt64(0));
                owners.append(st.columnInt64(1));
            }
        }

        const std::optional<QString> sourceUid = uidOf(m_db, source);
        const std::optional<QString> targetUid = uidOf(m_db, target);
        QList<std::pair<std::int64_t, WireChildren>> plannedLines;
        std::int64_t linesPutBack = 0;
        if (sourceUid && targetUid) {
            for (auto it = result.scheduleLines.cbegin(); it != result.scheduleLines.cend(); ++it) {
                Statement st = prepare(m_db,
                    QStringLiteral("SELECT children FROM scheduled_transactions WHERE id = ?"),
                    {Value(it.key())});
                if (!st.step())
                    continue;
                // Reads the children afresh instead of restoring a saved copy, so other edits to
                // the schedule since the merge survive. A schedule that is gone or whose children
                // cannot be decoded is skipped.
                auto children = decodeScheduleChildren(st.columnOptionalText(0));
                st.reset();
                if (!children)
                    continue;
                std::int64_t replaced = 0;
                for (const MergedScheduleLine &merged : it.value()) {
                    // The list of lines may have become shorter since the merge, so a recorded
                    // index can lie past its end.
                    if (merged.lineIndex < 0 || merged.lineIndex >= children->lines.size())
                        continue;
                    WireLine &line = children->lines[merged.lineIndex];
                    if (line.k != targetUid || line.a != merged.amount || line.c != merged.comment)
                        continue;
                    line.k = *sourceUid;
                    ++replaced;
                }
                // Schedules in which no line matched are not rewritten.
                if (replaced > 0) {
                    plannedLines.append({it.key(), *children});
                    linesPutBack += replaced;
                }
            }
        }
        const QList<std::int64_t> ownerIds = distinctIds(owners);
        // Holds the owners whose transaction row still exists; whether it is marked deleted is not
        // tested.
        QList<std::int64_t> liveOwners;
        for (const QList<std::int64_t> &chunk : chunksOf(ownerIds))
            liveOwners += selectInts(m_db,
                QStringLiteral("SELECT id FROM transactions WHERE id IN (%1)")
                    .arg(placeholders(chunk.size())),
                idValues(chunk));

        setByIds(m_db, m_db.tables().transactions(), QStringLiteral("category_id"), transactions, source);
        setByIds(
            m_db, m_db.tables().scheduledTransactions(), QStringLiteral("category_id"), schedules, source);
        for (const QList<std::int64_t> &chunk : chunksOf(splits)) {
            QList<Value> args {Value(source)};
            args += idValues(chunk);
            execute(m_db,
                QStringLiteral("UPDATE transaction_splits SET category_id = ? WHERE id IN (%1)")
                    .arg(placeholders(chunk.size())),
                args);
        }
        PurgeSteps(m_db).touchTransactions(liveOwners);
        const QList<std::int64_t> payees = stillOn(m_db, QStringLiteral("payees"),
            QStringLiteral("default_category_id"), result.payeeDefaultsBefore.keys(), target);
        setByIds(m_db, m_db.tables().payees(), QStringLiteral("default_category_id"), payees, source);
        ScheduleStore scheduleStore(m_db);
        for (const auto &[scheduleId, children] : plannedLines)
            scheduleStore.writeScheduleChildren(scheduleId, children);
        // Brings the source category back once the references point to it again, within the same
        // transaction, so a failure here also rolls back the moves.
        CategoryStore(m_db).restoreCategories({source});
        return transactions.size() + schedules.size() + splits.size() + linesPutBack;
    });
}

} // namespace tl::db
