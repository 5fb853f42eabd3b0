/*
 * Merges and renames payees in bulk and can take the last run back. A plan is worked out from the
 * active payees, the transactions and optional import rules. Applying it hides the merged payees,
 * points their transactions, schedules and learning rules at the surviving payee, and stores the
 * earlier values as a JSON journal in a setting. Undo decodes that journal, writes the old values
 * back and clears the setting. The array positions written by apply and read by the decoder must
 * stay in step.
 */
#include "tl_data_services/payee_tidy_service.h"

#include "tl_core/message_ids.h"
#include "tl_store/store_access.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tl::db {

namespace {

// One setting holds one journal, so each applied plan replaces the journal of the run before it.
const QString kJournal = QStringLiteral("payee_tidy_undo_v1");

// A missing id is stored as JSON null, which the decoder's optionalId turns back into an empty
// optional.
QJsonValue idOrNull(const std::optional<std::int64_t> &id)
{
    return id ? QJsonValue(static_cast<qint64>(*id)) : QJsonValue();
}

Value valueOf(const std::optional<std::int64_t> &id)
{
    return id ? Value(*id) : Value();
}

struct PayeeRow {
    QString name;
    bool active = true;
    std::optional<std::int64_t> defaultCategory;
};

// There is no filter on is_active or deleted_at, because undo must find the payees that apply has
// hidden. An id is absent from the result just when its row is gone from the table.
QHash<std::int64_t, PayeeRow> allPayees(AppDatabase &db)
{
    QHash<std::int64_t, PayeeRow> out;
    Statement st
        = detail::prepare(db, QStringLiteral("SELECT id, name, is_active, default_category_id FROM payees"));
    while (st.step()) {
        out.insert(st.columnInt64(0),
            {st.columnText(1), st.columnInt64(2) != 0,
                st.isNull(3) ? std::nullopt : std::optional<std::int64_t>(st.columnInt64(3))});
    }
    return out;
}

// One stamp over the whole table, as a bulk edit by condition takes it.
template<class F> void stampedOverTable(AppDatabase &db, const QString &table, F &&body)
{
    // The body gets the stamp as an integer and binds it to updated_at, so all rows written in one
    // call carry the same time.
    db.writeStamped(
        table, {.everyRow = true}, [&](const QDateTime &stamp) { body(detail::stampSeconds(stamp)); });
}

// Returns pairs of row id and the payee id the row holds now. The ids are bound in chunks, so the
// rows are sorted within a chunk but not across chunks. The table name is put into the SQL text,
// since a name cannot be bound; the callers pass literals.
QList<std::pair<std::int64_t, std::int64_t>> rowsNaming(
    AppDatabase &db, const QString &table, const QList<std::int64_t> &payeeIds)
{
    QList<std::pair<std::int64_t, std::int64_t>> out;
    for (const QList<std::int64_t> &chunk : detail::chunksOf(payeeIds)) {
        Statement st = detail::prepare(db,
            QStringLiteral(
                "SELECT id, payee_id FROM %1 WHERE deleted_at IS NULL AND payee_id IN (%2) ORDER BY id")
                .arg(table, detail::placeholders(chunk.size())),
            detail::idValues(chunk));
        while (st.step())
            out.append({st.columnInt64(0), st.columnInt64(1)});
    }
    return out;
}

// A group of one payee with the reason unchanged gives false; two or more payees give true
// whatever the reason. Apply uses this to recognise a plan that has nothing to do.
bool renames(const PayeeTidyGroup &group)
{
    return group.reason != PayeeTidyReason::unchanged || group.payeeIds.size() > 1;
}

// The payee's values from before the tidy. Undo writes all of them back, including those that the
// tidy left alone.
struct JournalPayee {
    std::int64_t id = 0;
    QString name;
    bool active = true;
    std::optional<std::int64_t> category;
};

// Both sides are kept because undo compares the present values with the after values to see
// whether someone has edited the transaction since. The payee before may be null, but the payee
// after is a surviving payee and so has an id.
struct JournalTransaction {
    std::int64_t id = 0;
    std::optional<std::int64_t> payeeBefore;
    QString commentBefore;
    std::int64_t payeeAfter = 0;
    QString commentAfter;
};

// A schedule's or learning rule's payee before and after.
struct JournalMove {
    std::int64_t id = 0;
    // Not optional, because rowsNaming selects by payee_id IN a list, which a null never matches.
    std::int64_t before = 0;
    std::int64_t after = 0;
};

struct UndoJournal {
    QList<JournalPayee> payees;
    QList<JournalTransaction> tx;
    QList<JournalMove> sched;
    QList<JournalMove> learn;
};

// Reads the whole journal before anything is written, so a misshapen one
// changes nothing; the detail names where it went wrong, never its text.
class JournalDecoder {
public:
    explicit JournalDecoder(const QJsonObject &o)
        : m_o(o)
    {
    }

    // The widths equal the number of fields read per entry, so the readers can index without a
    // bounds check. Braced initialisers are evaluated from left to right, so the first bad field
    // of an entry is the one reported.
    UndoJournal decode()
    {
        UndoJournal j;
        each(QStringLiteral("payees"), 4, [&](const QJsonArray &a) {
            j.payees.append({id(a, 0), text(a, 1), flag(a, 2), optionalId(a, 3)});
        });
        each(QStringLiteral("tx"), 5, [&](const QJsonArray &a) {
            j.tx.append({id(a, 0), optionalId(a, 1), text(a, 2), id(a, 3), text(a, 4)});
        });
        each(QStringLiteral("sched"), 3, [&](const QJsonArray &a) {
            j.sched.append({id(a, 0), id(a, 1), id(a, 2)});
        });
        each(QStringLiteral("learn"), 3, [&](const QJsonArray &a) {
            j.learn.append({id(a, 0), id(a, 1), id(a, 2)});
        });
        return j;
    }

private:
    [[noreturn]] void fail(const QString &what) const
    {
        throw PayeeTidyUndoError(PayeeTidyUndoProblem::journalUnreadable,
            QStringLiteral("payee tidy journal: %1%2 %3").arg(m_list, m_at, what));
    }
    // Each entry of the list as an array of at least `width`; an absent list
    // is an empty one.
    template<class F> void each(const QString &key, qsizetype width, F &&read)
    {
        m_list = key;
        // Without this, a list of the wrong type would be reported with the position of the last
        // entry of the list before it.
        m_at.clear();
        const QJsonValue list = m_o.value(key);
        if (list.isUndefined())
            return;
        if (!list.isArray())
            fail(QStringLiteral("is not a list"));
        const QJsonArray entries = list.toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            m_at = QStringLiteral("[%1]").arg(i);
            // Longer entries are accepted and their extra elements ignored; shorter ones would
            // make the readers index past the end.
            if (!entries.at(i).isArray() || entries.at(i).toArray().size() < width)
                fail(QStringLiteral("is not an array of %1").arg(width));
            read(entries.at(i).toArray());
        }
    }
    std::optional<std::int64_t> optionalId(const QJsonArray &a, qsizetype i)
    {
        // Null has to be tested first, since id rejects anything that is not a number.
        if (a.at(i).isNull())
            return std::nullopt;
        return id(a, i);
    }
    std::int64_t id(const QJsonArray &a, qsizetype i)
    {
        const QJsonValue v = a.at(i);
        // toInteger falls back to its default for a fraction or a number
        // outside 64 bits; two defaults tell those from a real id.
        if (!v.isDouble() || v.toInteger(0) != v.toInteger(1))
            failAt(i, QStringLiteral("is not an id"));
        return v.toInteger();
    }
    QString text(const QJsonArray &a, qsizetype i)
    {
        if (!a.at(i).isString())
            failAt(i, QStringLiteral("is not text"));
        return a.at(i).toString();
    }
    bool flag(const QJsonArray &a, qsizetype i)
    {
        if (!a.at(i).isBool())
            failAt(i, QStringLiteral("is not true or false"));
        return a.at(i).toBool();
    }
    // Adds the field's index to the entry's position. A bad second field in the fourth transaction
    // entry is reported as "tx[3][1] is not an id".
    [[noreturn]] void failAt(qsizetype i, const QString &what)
    {
        m_at += QStringLiteral("[%1]").arg(i);
        fail(what);
    }

    // Held by reference, so the object must outlive the decoder. In undoLast the temporary object
    // lives until the end of the full expression, which includes the call to decode.
    const QJsonObject &m_o;
    QString m_list;
    QString m_at;
};

} // namespace

// Reads the database and writes nothing. The grouping itself is left to the planner, which gets
// everything it needs as arguments.
PayeeTidyPlan PayeeTidyService::plan(const QSet<QString> &approvedClusters)
{
    QHash<std::int64_t, int> counts;
    Statement c = detail::prepare(m_db,
        QStringLiteral(
            "SELECT payee_id AS p, COUNT(*) AS c FROM transactions WHERE deleted_at IS NULL AND payee_id IS "
            "NOT NULL GROUP BY payee_id"));
    while (c.step())
        counts.insert(c.columnInt64(0), static_cast<int>(c.columnInt64(1)));
    QList<TidyPayee> payees;
    Statement p = detail::prepare(m_db,
        QStringLiteral("SELECT id, name FROM payees WHERE deleted_at IS NULL AND is_active = 1 ORDER BY id"));
    // A payee without live transactions has no entry in the counts, so value gives it 0.
    while (p.step())
        payees.append({p.columnInt64(0), p.columnText(1), counts.value(p.columnInt64(0))});
    // The payee's own state is not checked here, so a transaction can name a hidden payee that is
    // not in the list above.
    QList<TidyTransaction> transactions;
    Statement t = detail::prepare(m_db,
        QStringLiteral(
            "SELECT id, payee_id, comment FROM transactions WHERE deleted_at IS NULL AND payee_id IS NOT "
            "NULL ORDER BY id"));
    while (t.step())
        transactions.append({t.columnInt64(0), t.columnInt64(1), t.isNull(2) ? QString() : t.columnText(2)});
    QList<TidyRule> rules;
    // Both the stored payload and the callable that reads rules from it are needed; if either is
    // missing, the planner runs with an empty rule list.
    if (const std::optional<QString> payload = m_db.getSetting(QStringLiteral("legacy_import_payload_v1"));
        payload && m_rules)
        rules = m_rules(*payload);
    return m_planner(payees, rules, {.transactions = transactions, .approvedClusters = approvedClusters});
}

PayeeTidyOutcome PayeeTidyService::apply(const PayeeTidyPlan &plan)
{
    // Taken from the plan before anything is written, so the third number counts planned changes,
    // not updated rows.
    const PayeeTidyOutcome outcome {
        plan.stats.payeesBefore, plan.stats.payeesAfter, static_cast<int>(plan.changes.size())};
    QList<std::int64_t> disappearing;
    bool anyRename = false;
    for (const PayeeTidyGroup &group : plan.groups) {
        anyRename |= renames(group);
        for (std::int64_t id : group.payeeIds) {
            if (id != group.keepPayeeId)
                disappearing.append(id);
        }
    }
    // Returning before the transaction leaves the journal of an earlier run in place, so that run
    // can still be undone.
    if (disappearing.isEmpty() && plan.changes.isEmpty() && !anyRename)
        return {plan.stats.payeesBefore, plan.stats.payeesAfter, 0};

    // Old values are read and journalled before the first update; read afterwards, they would
    // already be the new ones. The journal and the changes it describes share one transaction.
    m_db.transaction([&] {
        const QHash<std::int64_t, PayeeRow> payees = allPayees(m_db);
        QHash<QString, std::int64_t> categories;
        Statement cat = detail::prepare(
            m_db, QStringLiteral("SELECT id, name FROM categories WHERE deleted_at IS NULL"));
        while (cat.step())
            categories.insert(cat.columnText(1), cat.columnInt64(0));

        QJsonArray journalPayees, journalTx, journalSched, journalLearn;
        struct PayeeUpdate {
            std::int64_t id;
            std::optional<QString> name;
            // The outer optional tells whether to write the category at all, the inner one which
            // value to write, where empty stands for no category.
            std::optional<std::optional<std::int64_t>> category;
            bool hide = false;
        };
        QList<PayeeUpdate> updates;
        const auto journal = [&](std::int64_t id, const PayeeRow &row) {
            journalPayees.append(
                QJsonArray {static_cast<qint64>(id), row.name, row.active, idOrNull(row.defaultCategory)});
        };
        // The plan was made earlier, so a payee it names may have gone since. All calls come
        // before the first write, so the failure is raised while the tables are still untouched.
        const auto rowOf = [&](std::int64_t id) {
            const auto found = payees.constFind(id);
            if (found == payees.cend())
                throw Failure(FailureReason::internal, msg::payeesTidyPayeeMissing());
            return *found;
        };
        for (const PayeeTidyGroup &group : plan.groups) {
            const PayeeRow survivor = rowOf(group.keepPayeeId);
            PayeeUpdate update {group.keepPayeeId, std::nullopt, std::nullopt};
            // Spaces at the ends do not count as a difference: a stored " Cafe " with the planned
            // name "Cafe" is left as it is.
            if (survivor.name.trimmed() != group.name)
                update.name = group.name;
            // The category is changed just for a group made by a rule, and when the rule's
            // category exists under exactly that name. A survivor without a default category
            // compares unequal to any id, so it gets the rule's category too.
            if (group.reason == PayeeTidyReason::rule && !group.category.isEmpty()
                && categories.contains(group.category)
                && categories.value(group.category) != survivor.defaultCategory)
                update.category = std::optional<std::int64_t>(categories.value(group.category));
            // A survivor that keeps its name and category is not journalled, so undo will not
            // touch it either.
            if (update.name || update.category) {
                journal(group.keepPayeeId, survivor);
                updates.append(update);
            }
            // Merged payees are hidden, not deleted. Their rows stay in the table, which lets undo
            // make them active again under the same ids.
            for (std::int64_t id : group.payeeIds) {
                if (id == group.keepPayeeId)
                    continue;
                journal(id, rowOf(id));
                updates.append({id, std::nullopt, std::nullopt, true});
            }
        }

        // The present values are read from the table rather than taken from the plan, so the
        // journal records what the update is about to replace.
        QHash<std::int64_t, std::pair<std::optional<std::int64_t>, QString>> before;
        QList<std::int64_t> changedIds;
        for (const TidyTransactionChange &change : plan.changes)
            changedIds.append(change.transactionId);
        for (const QList<std::int64_t> &chunk : detail::chunksOf(changedIds)) {
            Statement st = detail::prepare(m_db,
                QStringLiteral("SELECT id, payee_id, comment FROM transactions WHERE id IN (%1)")
                    .arg(detail::placeholders(chunk.size())),
                detail::idValues(chunk));
            while (st.step()) {
                before.insert(st.columnInt64(0),
                    {st.isNull(1) ? std::nullopt : std::optional<std::int64_t>(st.columnInt64(1)),
                        st.columnText(2)});
            }
        }
        QList<std::tuple<std::int64_t, std::int64_t, QString>> txUpdates;
        for (const TidyTransactionChange &change : plan.changes) {
            const auto found = before.constFind(change.transactionId);
            // A transaction whose row is gone is neither journalled nor updated.
            if (found == before.cend())
                continue;
            // The index is a position in the plan's own group list, so that list must not be
            // reordered or shortened between planning and applying.
            const std::int64_t survivor = plan.groups.at(change.groupIndex).keepPayeeId;
            // The order is id, payee before, comment before, payee after, comment after, as the
            // decoder reads it.
            journalTx.append(QJsonArray {static_cast<qint64>(change.transactionId), idOrNull(found->first),
                found->second, static_cast<qint64>(survivor), change.memo});
            txUpdates.append({change.transactionId, survivor, change.memo});
        }

        // Covers each id of each group, survivors included. The disappearing ids come from the
        // same lists, so the lookups below find an entry and do not fall back to 0.
        QHash<std::int64_t, std::int64_t> mapped;
        for (const PayeeTidyGroup &group : plan.groups) {
            for (std::int64_t id : group.payeeIds)
                mapped.insert(id, group.keepPayeeId);
        }
        // Collected once and used for both the journal and the updates, so the two name the same
        // rows.
        const auto schedules = rowsNaming(m_db, QStringLiteral("scheduled_transactions"), disappearing);
        const auto rules = rowsNaming(m_db, QStringLiteral("category_learning_rules"), disappearing);
        for (const auto &[id, payee] : schedules)
            journalSched.append(QJsonArray {static_cast<qint64>(id), static_cast<qint64>(payee),
                static_cast<qint64>(mapped.value(payee))});
        for (const auto &[id, payee] : rules)
            journalLearn.append(QJsonArray {static_cast<qint64>(id), static_cast<qint64>(payee),
                static_cast<qint64>(mapped.value(payee))});

        // Keys in a fixed order: v, at, payeesBefore, payeesAfter, payees, tx, sched, learn.
        const auto compact = [](const QJsonArray &a) {
            return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
        };
        // The text is assembled by hand because QJsonObject sorts its keys. The four arrays must
        // go in through a single arg call: it replaces its markers in one pass, whereas chained
        // calls would also replace a "%5" that happens to stand in a payee name or comment.
        const QString journalText
            = QStringLiteral("{\"v\":1,\"at\":\"%1\",\"payeesBefore\":%2,\"payeesAfter\":%3,"
                             "\"payees\":%4,\"tx\":%5,\"sched\":%6,\"learn\":%7}")
                  .arg(m_db.now().toUTC().toString(Qt::ISODateWithMs))
                  .arg(plan.stats.payeesBefore)
                  .arg(plan.stats.payeesAfter)
                  .arg(compact(journalPayees), compact(journalTx), compact(journalSched),
                      compact(journalLearn));
        m_db.setSetting(kJournal, journalText);

        stampedOverTable(m_db, QStringLiteral("payees"), [&](std::int64_t stamp) {
            for (const PayeeUpdate &u : updates) {
                // A hidden payee carries neither a new name nor a category, so there is nothing
                // more to write for it.
                if (u.hide) {
                    detail::execute(m_db,
                        QStringLiteral("UPDATE payees SET is_active = 0, updated_at = ? WHERE id = ?"),
                        {stamp, u.id});
                    continue;
                }
                // Name and category are written independently; a payee that changes both gets two
                // updates with the same stamp.
                if (u.name)
                    detail::execute(m_db,
                        QStringLiteral("UPDATE payees SET name = ?, updated_at = ? WHERE id = ?"),
                        {*u.name, stamp, u.id});
                if (u.category)
                    detail::execute(m_db,
                        QStringLiteral(
                            "UPDATE payees SET default_category_id = ?, updated_at = ? WHERE id = ?"),
                        {valueOf(*u.category), stamp, u.id});
            }
        });
        // With no rows to change, no stamp is taken for the table; the loop below does the same.
        if (!txUpdates.isEmpty()) {
            stampedOverTable(m_db, QStringLiteral("transactions"), [&](std::int64_t stamp) {
                for (const auto &[id, payee, comment] : txUpdates)
                    detail::execute(m_db,
                        QStringLiteral(
                            "UPDATE transactions SET payee_id = ?, comment = ?, updated_at = ? WHERE id = ?"),
                        {payee, comment, stamp, id});
            });
        }
        // Plain references, not structured bindings: clang 14 cannot capture those.
        for (const auto &tableRows : {std::pair {QStringLiteral("scheduled_transactions"), schedules},
                 std::pair {QStringLiteral("category_learning_rules"), rules}}) {
            const QString &table = tableRows.first;
            const auto &rows = tableRows.second;
            if (rows.isEmpty())
                continue;
            stampedOverTable(m_db, table, [&](std::int64_t stamp) {
                for (const auto &[id, payee] : rows)
                    detail::execute(m_db,
                        QStringLiteral("UPDATE %1 SET payee_id = ?, updated_at = ? WHERE id = ?").arg(table),
                        {mapped.value(payee), stamp, id});
            });
        }
    });
    return outcome;
}

// Gives an empty result for an absent or malformed journal instead of throwing. It checks just the
// header values and that tx is an array, so undoLast can still reject the entries of a journal
// that is reported here.
std::optional<PayeeTidyLog> PayeeTidyService::lastTidy()
{
    const std::optional<QString> text = m_db.getSetting(kJournal);
    if (!text)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QDateTime at = QDateTime::fromString(o.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs);
    const QJsonValue before = o.value(QStringLiteral("payeesBefore"));
    const QJsonValue after = o.value(QStringLiteral("payeesAfter"));
    const auto isInt = [](const QJsonValue &v) {
        // A fraction fails the comparison: for 12.5, toInteger falls back to 0, which is not equal
        // to 12.5.
        return v.isDouble() && v.toDouble() == static_cast<double>(v.toInteger());
    };
    if (!at.isValid() || !isInt(before) || !isInt(after) || !o.value(QStringLiteral("tx")).isArray())
        return std::nullopt;
    // The journal holds the time in UTC; the caller gets it in local time.
    return PayeeTidyLog {
        at.toLocalTime(), static_cast<int>(before.toInteger()), static_cast<int>(after.toInteger())};
}

// Returns the number of transactions restored; payees, schedules and learning rules are not part
// of it.
int PayeeTidyService::undoLast()
{
    const std::optional<QString> text = m_db.getSetting(kJournal);
    if (!text)
        throw PayeeTidyUndoError(PayeeTidyUndoProblem::nothingToUndo);
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        throw PayeeTidyUndoError(
            PayeeTidyUndoProblem::journalUnreadable, QStringLiteral("payee tidy journal: not a JSON object"));
    // Decoded before the transaction is opened, so a malformed entry stops the undo ahead of any
    // write.
    const UndoJournal journal = JournalDecoder(doc.object()).decode();
    return m_db.transaction([&] {
        const QHash<std::int64_t, PayeeRow> existing = allPayees(m_db);
        // Checked for all payees before the first update, because an UPDATE by id that matches no
        // row raises no error. One missing payee stops the whole undo, while a hidden or
        // soft-deleted one still counts as present.
        for (const JournalPayee &entry : journal.payees) {
            if (!existing.contains(entry.id))
                throw PayeeTidyUndoError(PayeeTidyUndoProblem::payeeDeleted);
        }
        // Payees get their journalled values back without a comparison with the present ones,
        // unlike the transactions below.
        stampedOverTable(m_db, QStringLiteral("payees"), [&](std::int64_t stamp) {
            for (const JournalPayee &entry : journal.payees) {
                detail::execute(m_db,
                    QStringLiteral("UPDATE payees SET name = ?, is_active = ?, default_category_id = ?, "
                                   "updated_at = ? WHERE "
                                   "id = ?"),
                    {entry.name, entry.active ? 1 : 0, valueOf(entry.category), stamp, entry.id});
            }
        });
        int restored = 0;
        if (!journal.tx.isEmpty()) {
            stampedOverTable(m_db, QStringLiteral("transactions"), [&](std::int64_t stamp) {
                for (const JournalTransaction &entry : journal.tx) {
                    Statement st = detail::prepare(m_db,
                        QStringLiteral("SELECT payee_id, comment FROM transactions WHERE id = ?"),
                        {entry.id});
                    // A transaction that no longer exists is passed over and not counted.
                    if (!st.step())
                        continue;
                    const std::optional<std::int64_t> payeeNow
                        = st.isNull(0) ? std::nullopt : std::optional<std::int64_t>(st.columnInt64(0));
                    const QString commentNow = st.columnText(1);
                    // A payee that has been cleared since is an empty optional, which is not equal
                    // to any id, so it counts as edited.
                    const bool payeeStill = payeeNow == entry.payeeAfter;
                    const bool commentStill = commentNow == entry.commentAfter;
                    // Payee and comment are judged separately, and the row is left alone when both
                    // were edited. If a tidy set payee 7 and comment "A" and the comment was later
                    // changed to "B", the payee goes back, "B" stays, and the row counts as one
                    // restored.
                    if (!payeeStill && !commentStill)
                        continue;
                    detail::execute(m_db,
                        QStringLiteral(
                            "UPDATE transactions SET payee_id = ?, comment = ?, updated_at = ? WHERE id = ?"),
                        {payeeStill ? valueOf(entry.payeeBefore) : valueOf(payeeNow),
                            commentStill ? entry.commentBefore : commentNow, stamp, entry.id});
                    ++restored;
                }
            });
        }
        const std::pair<const QList<JournalMove> *, QString> moves[] {
            {&journal.sched, QStringLiteral("scheduled_transactions")},
            {&journal.learn, QStringLiteral("category_learning_rules")}};
        for (const auto &move : moves) {
            const QList<JournalMove> &rows = *move.first;
            const QString &table = move.second;
            if (rows.isEmpty())
                continue;
            stampedOverTable(m_db, table, [&](std::int64_t stamp) {
                for (const JournalMove &entry : rows) {
                    // The second condition makes the same check in SQL: a row that was given
                    // another payee since the tidy matches nothing and keeps it.
                    detail::execute(m_db,
                        QStringLiteral(
                            "UPDATE %1 SET payee_id = ?, updated_at = ? WHERE id = ? AND payee_id = ?")
                            .arg(table),
                        {entry.before, stamp, entry.id, entry.after});
                }
            });
        }
        // Reached when all the restores have gone through; an exception above leaves the journal
        // where it is.
        m_db.clearSetting(kJournal);
        return restored;
    });
}

} // namespace tl::db
