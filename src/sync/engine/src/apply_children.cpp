/*
 * Handles the split lines and tags of a transaction that arrives by sync: weighs them against the
 * local ones, turns the uids of their parents into local ids and rewrites the child tables.
 * Resolving comes before writing, since writeChildren takes only what resolveChildren produced,
 * and a result with its missing field set names a parent that is not here yet. An absent list and
 * an empty one differ throughout: absent leaves the stored rows alone, empty removes them.
 */
#include "apply_parts.h"

#include "tl_cloud/sync_record_codec.h"
#include "tl_core/ids/uid.h"
#include "tl_core/money/decimal.h"
#include "tl_core/validation.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"
#include "tl_sync_engine/syncable_rows.h"

#include <vector>

namespace tl::sync {

namespace {

const QString kAmount = QStringLiteral("amount");

// Only text is parsed. An amount held as a JSON number gives none, just like one that is absent or
// malformed.
std::optional<Decimal> decimalOf(const QJsonValue &value)
{
    return value.isString() ? Decimal::tryParse(value.toString()) : std::nullopt;
}
std::optional<Decimal> decimalOf(const json::Value &value)
{
    return value.isText() ? Decimal::tryParse(value.toString()) : std::nullopt;
}

// A gone parent is known to be deleted and resolves to null; a missing one is unknown here and
// stops the resolving.
enum class Found { here, gone, missing };

// A parent by uid: its id, gone (null), or missing.
std::pair<Found, std::optional<std::int64_t>> parentOf(
    db::AppDatabase &db, const QString &table, const QString &uid)
{
    // A table name cannot be bound as a parameter, so it is put into the text; the callers in this
    // namespace pass literals only. The uid is bound.
    if (const std::optional<std::int64_t> id = db::detail::selectInt(
            db, QStringLiteral("SELECT id FROM ") + table + QStringLiteral(" WHERE uid = ?"), {uid}))
        return {Found::here, id};
    return {isGone(db, uid) ? Found::gone : Found::missing, std::nullopt};
}

} // namespace

ChildDecisions decideChildrenAtTie(db::AppDatabase &db, std::int64_t localId, const QJsonObject &localRow,
    const json::Object &incoming, const WireChildren &children)
{
    const WireChildren local = readLocalChildren(db, localId, false);
    const QJsonValue stored = localRow.value(kAmount);
    // A local amount that cannot be parsed counts as "0".
    const QString localAmount = decimalOf(stored) ? stored.toString() : QStringLiteral("0");
    const json::Value incomingAmount = incoming.value("amount");
    // A record without an amount in text is judged with the local amount on both sides, so that
    // only the children can make the difference.
    return decideChildren(
        children, incomingAmount.isText() ? incomingAmount.toString() : localAmount, local, localAmount);
}

// Tells whether the local transaction has lines or tags that the record does not mention and that
// are still worth keeping beside the incoming row. Lines decide when there are any: they must sum
// up to the amount the row will have, and if they do not, the answer is false even when tags are
// missing too. Tags alone are enough for true.
bool holdsChildrenTheRecordLacks(db::AppDatabase &db, std::int64_t localId, const QJsonObject &localRow,
    const json::Object &incoming, const std::optional<WireChildren> &children)
{
    const bool linesMissing = !children || !children->lines;
    const bool tagsMissing = !children || !children->tags;
    if (!linesMissing && !tagsMissing)
        return false;
    const WireChildren local = readLocalChildren(db, localId, false);
    const bool linesCount = linesMissing && !local.lines->isEmpty();
    const bool tagsCount = tagsMissing && !local.tags->isEmpty();
    if (!linesCount && !tagsCount)
        return false;
    if (linesCount) {
        // The incoming amount goes first, then the local one, then 0 if neither can be parsed.
        const Decimal amount = decimalOf(incoming.value("amount"))
                                   .value_or(decimalOf(localRow.value(kAmount)).value_or(Decimal(0)));
        std::vector<Decimal> amounts;
        for (const WireLine &line : *local.lines) {
            const std::optional<Decimal> value = Decimal::tryParse(line.a);
            // With one unreadable line no sum can be formed, so the lines are not claimed to fit.
            if (!value)
                return false;
            amounts.push_back(*value);
        }
        return Validate::splitsSumToParent(amount, amounts).isValid();
    }
    return true;
}

bool childrenFitTheBucket(SyncableRows &rows, const QString &transactionUid)
{
    std::optional<QJsonObject> row;
    try {
        // The row is read the way a push would read it, so that what is measured is what would be
        // sent. A parent that is not available counts as not fitting, as does a row that comes
        // back without its children.
        row = rows.readRowForPush(QStringLiteral("Transaction"), transactionUid, {.forMeasure = true});
    } catch (const WireParentUnavailable &) {
        return false;
    }
    return row && row->contains(QStringLiteral("$children"))
        && cloud::syncRecordFitsBucket(QStringLiteral("Transaction"), *row);
}

// Stops at the first missing parent. Each list is put into the result only once it is complete,
// but lines may already be there when a tag turns out missing, so the missing field has to be
// checked before anything is written.
ResolvedChildren resolveChildren(db::AppDatabase &db, const WireChildren &toWrite)
{
    ResolvedChildren resolved;
    const auto reference
        = [&](const std::optional<QString> &uid, const QString &table, std::optional<std::int64_t> &id) {
              if (!uid)
                  return true;
              const auto [found, localId] = parentOf(db, table, *uid);
              if (found == Found::missing) {
                  resolved.missing = table + QLatin1Char(':') + *uid;
                  return false;
              }
              // Null for a gone parent: the line is kept, with its amount, and only loses the
              // reference.
              id = localId;
              return true;
          };
    if (toWrite.lines) {
        QList<ResolvedLine> lines;
        for (const WireLine &line : *toWrite.lines) {
            ResolvedLine out {.a = line.a, .c = line.c, .u = line.uSeconds};
            if (!reference(line.k, QStringLiteral("categories"), out.categoryId)
                || !reference(line.x, QStringLiteral("accounts"), out.transferAccountId))
                return resolved;
            lines.append(std::move(out));
        }
        resolved.lines = std::move(lines);
    }
    if (toWrite.tags) {
        QList<std::int64_t> ids;
        for (const QString &tag : *toWrite.tags) {
            const auto [found, id] = parentOf(db, QStringLiteral("tags"), tag);
            if (found == Found::missing) {
                resolved.missing = QStringLiteral("tags:") + tag;
                return resolved;
            }
            // A link to a tag that is gone has nothing left to say, so it is dropped, whereas a
            // line would be kept.
            if (id)
                ids.append(*id);
        }
        resolved.tagIds = std::move(ids);
    }
    return resolved;
}

// Replaces the stored children instead of merging them, and gives every inserted row a new uid. A
// line keeps its own time if it has one and otherwise takes the record's; tags take the record's.
// No transaction is opened here, so the caller must hold one if the delete and the inserts are to
// stand or fall together.
void writeChildren(db::AppDatabase &db, const QString &transactionUid, std::int64_t incomingSeconds,
    const ResolvedChildren &children)
{
    const std::optional<std::int64_t> id = db::detail::selectInt(
        db, QStringLiteral("SELECT id FROM transactions WHERE uid = ?"), {transactionUid});
    if (!id)
        return;
    if (children.lines) {
        db::detail::execute(
            db, QStringLiteral("DELETE FROM transaction_splits WHERE transaction_id = ?"), {*id});
        for (const ResolvedLine &line : *children.lines)
            db::detail::execute(db,
                QStringLiteral(
                    "INSERT INTO transaction_splits (transaction_id, category_id, transfer_account_id, "
                    "amount, comment, uid, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {*id, line.categoryId, line.transferAccountId, line.a, line.c, newUid(),
                    line.u.value_or(incomingSeconds)});
        // Reported for an empty list as well, because the delete alone may have changed the table.
        db.connection().markUpdated(QStringLiteral("transaction_splits"));
    }
    if (children.tagIds) {
        db::detail::execute(
            db, QStringLiteral("DELETE FROM transaction_tags WHERE transaction_id = ?"), {*id});
        for (const std::int64_t tag : *children.tagIds)
            db::detail::execute(db,
                QStringLiteral("INSERT INTO transaction_tags (transaction_id, tag_id, uid, updated_at) "
                               "VALUES (?, ?, ?, ?)"),
                {*id, tag, newUid(), incomingSeconds});
        db.connection().markUpdated(QStringLiteral("transaction_tags"));
    }
}

} // namespace tl::sync
