/*
 * Repairs the faults an audit has found, working from the audit's code and the ids it collected.
 * The code selects a rule from one of two tables, one for columns set to NULL and one for rows
 * deleted, and a code missing from the table it is looked up in throws. The rule then goes to a
 * shared routine that, inside one transaction, selects the ids that still show the fault, writes
 * those rows in chunks and finally touches the transactions that own them where the rule asks for
 * it. Ids repaired since the audit drop out at the select.
 */
#include "tl_store/doctor_repairs.h"

#include "tl_store/purge_steps.h"
#include "tl_store/store_access.h"

#include <algorithm>
#include <stdexcept>

namespace tl::db {

using namespace detail;

namespace {

enum class Stamping {
    rows, // one stamped write of the table over the ids
    owners, // the rows get no stamp; the transactions that own them are touched
    // Neither the rows nor an owner are stamped; the attachment rule uses this, since the
    // transaction its rows name is gone.
    none,
};

// One repair: the rows of `table` among the audit's ids that still show
// the fault (`stillFaulty`, a condition on the row), and what is done to them.
struct RepairRule {
    const char *code;
    const char *table;
    // Spliced into the WHERE clause as it stands. A column without an alias inside a subquery must
    // not also exist in the subquery's own table, or SQL would bind it there instead of to the row
    // under test.
    const char *stillFaulty;
    const char *assignments; // the nulled columns; empty for a delete
    // A rule with `owners` needs a transaction_id column in its table, because the select reads
    // it.
    Stamping stamping;
};

// The IS NOT NULL guards matter: for a NULL category_id or payee_id the NOT EXISTS alone would be
// true, and rows that simply have none would be selected. `type IS NOT 3` is null-safe, so a row
// with a NULL type is covered too.
constexpr RepairRule kNullifyRules[] = {
    {"dangling.category.transactions", "transactions",
        "category_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM categories c WHERE c.id = category_id)",
        "category_id = NULL", Stamping::rows},
    {"dangling.category.splits", "transaction_splits",
        "category_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM categories c WHERE c.id = category_id)",
        "category_id = NULL", Stamping::owners},
    {"dangling.category.scheduled", "scheduled_transactions",
        "category_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM categories c WHERE c.id = category_id)",
        "category_id = NULL", Stamping::rows},
    {"dangling.payee.transactions", "transactions",
        "payee_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM payees p WHERE p.id = payee_id)",
        "payee_id = NULL", Stamping::rows},
    {"dangling.payee.scheduled", "scheduled_transactions",
        "payee_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM payees p WHERE p.id = payee_id)",
        "payee_id = NULL", Stamping::rows},
    {"transfer.shape.strayFields", "transactions",
        "type IS NOT 3 AND (transfer_account_id IS NOT NULL OR transfer_amount IS NOT NULL OR "
        "transfer_state IS NOT NULL)",
        "transfer_account_id = NULL, transfer_amount = NULL, transfer_state = NULL", Stamping::rows},
};

constexpr RepairRule kDeleteRules[] = {
    {"orphan.splits", "transaction_splits",
        "NOT EXISTS (SELECT 1 FROM transactions t WHERE t.id = transaction_id)", "", Stamping::owners},
    {"split.onTransfer", "transaction_splits",
        "EXISTS (SELECT 1 FROM transactions t WHERE t.id = transaction_id AND t.type = 3)", "",
        Stamping::owners},
    {"orphan.tagLinks", "transaction_tags",
        "NOT EXISTS (SELECT 1 FROM transactions t WHERE t.id = transaction_id) OR NOT EXISTS (SELECT 1 "
        "FROM tags g WHERE g.id = tag_id)",
        "", Stamping::owners},
    {"orphan.attachments.row", "transaction_attachments",
        "transaction_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM transactions t WHERE t.id = "
        "transaction_id)",
        "", Stamping::none},
};

// The pointer leads into a static table, so it stays valid; nullptr means no rule has exactly this
// code.
template<std::size_t N> const RepairRule *ruleFor(const RepairRule (&rules)[N], const QString &code)
{
    const auto it = std::find_if(std::begin(rules), std::end(rules),
        [&](const RepairRule &rule) { return code == QLatin1String(rule.code); });
    return it == std::end(rules) ? nullptr : it;
}

// A QSet has no fixed order; sorting gives the same chunks and the same write order for the same
// ids.
QList<std::int64_t> sortedIds(const QSet<std::int64_t> &ids)
{
    QList<std::int64_t> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

void apply(AppDatabase &db, const RepairRule &rule, const QSet<std::int64_t> &auditIds)
{
    const QString table = QString::fromLatin1(rule.table);
    const bool owned = rule.stamping == Stamping::owners;
    db.transaction([&] {
        QList<std::int64_t> ids;
        QList<std::int64_t> owners;
        // The condition stands in parentheses because the tag link rule contains an OR, which
        // would otherwise escape the id filter and match rows the audit never listed.
        for (const QList<std::int64_t> &chunk : chunksOf(sortedIds(auditIds))) {
            Statement st = prepare(db,
                QStringLiteral("SELECT id%1 FROM \"%2\" WHERE id IN (%3) AND (%4)")
                    .arg(owned ? QStringLiteral(", transaction_id") : QString(), table,
                        placeholders(chunk.size()), QString::fromLatin1(rule.stillFaulty)),
                idValues(chunk));
            while (st.step()) {
                ids.append(st.columnInt64(0));
                // Owners are gathered before the write, as a deleted row can no longer tell its
                // transaction_id. A row with a NULL there has no owner to touch.
                if (owned && !st.isNull(1))
                    owners.append(st.columnInt64(1));
            }
        }
        const bool nullify = *rule.assignments != '\0';
        for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
            const QString where = QStringLiteral(" WHERE id IN (%1)").arg(placeholders(chunk.size()));
            if (!nullify) {
                execute(db, QStringLiteral("DELETE FROM \"%1\"").arg(table) + where, idValues(chunk));
            } else if (rule.stamping == Stamping::rows) {
                db.writeStamped(table, StampedRows {.ids = chunk},
                    [&](const QDateTime &stamp) {
                        // The stamp is bound first because its placeholder in SET comes before
                        // those of the id list.
                        QList<Value> args {Value(timestampSeconds(stamp))};
                        args += idValues(chunk);
                        execute(db,
                            QStringLiteral("UPDATE \"%1\" SET %2, updated_at = ?")
                                    .arg(table, QString::fromLatin1(rule.assignments))
                                + where,
                            args);
                    });
            } else {
                execute(db,
                    QStringLiteral("UPDATE \"%1\" SET %2").arg(table, QString::fromLatin1(rule.assignments))
                        + where,
                    idValues(chunk));
            }
        }
        if (owned) {
            // Several rows may share a transaction: owners 7, 7, 9 become 7, 9, so each is passed
            // on once.
            const QList<std::int64_t> distinct = distinctIds(owners);
            PurgeSteps(db).touchTransactions(distinct);
        }
    });
}

} // namespace

void DoctorRepairs::applyDoctorRepair(const QString &code, const std::optional<RepairAction> &repair)
{
    if (!repair)
        return;
    if (const auto *rows = std::get_if<DeleteRows>(&*repair))
        applyDeleteRows(code, rows->ids);
    else if (const auto *nullify = std::get_if<NullifyColumn>(&*repair))
        applyNullifyColumn(code, nullify->ids, nullify->column);
}

// `column` appears only in the error text; the columns set to NULL come from the rule, which may
// name several, as the stray transfer fields do.
void DoctorRepairs::applyNullifyColumn(
    const QString &code, const QSet<std::int64_t> &ids, const QString &column)
{
    const RepairRule *rule = ruleFor(kNullifyRules, code);
    if (!rule)
        throw std::logic_error(QStringLiteral(
            "applyDoctorRepair: no nullify-column repair wired for code \"%1\" (column \"%2\")")
                                   .arg(code, column)
                                   .toStdString());
    apply(m_db, *rule, ids);
}

void DoctorRepairs::applyDeleteRows(const QString &code, const QSet<std::int64_t> &ids)
{
    const RepairRule *rule = ruleFor(kDeleteRules, code);
    if (!rule)
        throw std::logic_error(
            QStringLiteral("applyDoctorRepair: no delete-rows repair wired for code \"%1\"")
                .arg(code)
                .toStdString());
    apply(m_db, *rule, ids);
}

} // namespace tl::db
