/*
 * Derives the uids of investment prices, budget months, exchange rates and reconciliations from
 * each row's natural key and the document's key. The insert helpers do this for a new row, and
 * rewriteNaturalKeyUids does it for the rows already stored. The rewrite records a mark made of
 * document uid and key, once per table and once for all tables, and the two query functions
 * compare that mark with the current one. Because two rows cannot both take one derived uid,
 * keepOneSurvivorPerNaturalKeyOf trashes live duplicates, and the rewrite handles live rows before
 * trashed ones.
 */
#include "tl_data_services/natural_key_uids.h"

#include "tl_core/ids/natural_key_uid.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_schema/syncable_tables.h"
#include "tl_store/store_access.h"

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <functional>

namespace tl::db {

Q_LOGGING_CATEGORY(lcNaturalKeyUids, "NaturalKeyUids")

namespace {

// A row whose natural key cannot be read; it keeps the uid it has.
struct KeyUnreadable { };

// The statement's ending balance in its one text form. Only the table and the
// row's id are logged, never the value.
QString endingBalanceKey(Statement &st, int column, std::int64_t id)
{
    // A null balance and a text that does not parse end the same way. The rewrite catches the
    // exception and leaves the row's uid alone; the survivor pass catches it and gives the row a
    // key of its own.
    const std::optional<Decimal> balance
        = st.isNull(column) ? std::nullopt : Decimal::tryParse(st.columnText(column));
    if (!balance) {
        qCWarning(lcNaturalKeyUids).noquote()
            << QStringLiteral("reconciliations row %1: ending balance unreadable, keyed by itself").arg(id);
        throw KeyUnreadable {};
    }
    return balance->toString();
}

// Gives a uid only if it has the opaque form. A parent with any other uid counts as having none,
// the same rule opaqueParent applies during the rewrite, so no derived uid is built on it.
std::optional<QString> uidOf(AppDatabase &db, const QString &table, std::int64_t id)
{
    Statement st = detail::prepare(db, QStringLiteral("SELECT uid FROM %1 WHERE id = ?").arg(table), {id});
    if (!st.step() || st.isNull(0))
        return std::nullopt;
    const QString uid = st.columnText(0);
    if (!isOpaqueUid(uid))
        return std::nullopt;
    return uid;
}

// Changes when either the document uid or the key changes, so a stored mark that differs means the
// uids were derived from something else. Base64 has no colon, so the last colon is where the
// document uid ends.
QString keyMark(const DocumentUidKeyState &state)
{
    return state.documentUid + QLatin1Char(':') + QString::fromLatin1(state.key.toBase64());
}

// The day is part of each of the four natural keys, so uids derived before the stored dates are
// corrected would be built on the wrong day. No result yet, or any result other than these two,
// counts as not settled.
bool datesSettled(AppDatabase &db)
{
    const std::optional<DatesCorrectionResult> &r = db.datesCorrectionResult();
    return r && (*r == DatesCorrectionResult::nothingToDo || *r == DatesCorrectionResult::corrected);
}

// Kept apart from KeyUnreadable because the outcome differs: a live row with this problem holds
// back its table's mark, since the parent may still get a usable uid.
struct ParentUidMissing { };

QString opaqueParent(Statement &st, int column)
{
    // A null column becomes an empty string, which fails the pattern below and so throws as well.
    const QString uid = st.isNull(column) ? QString() : st.columnText(column);
    if (!isOpaqueUid(uid))
        throw ParentUidMissing {};
    return uid;
}

// One table's share of the rewrite. The loop reads columns by position, so each query must give
// id, uid, date, deleted_at and updated_at as columns 0 to 4, with the remaining parts of the key
// from column 5 on.
struct Pass {
    QString table;
    QString query;
    std::function<QString(Statement &, const QByteArray &key)> uid;
};

// "da IS NOT NULL" is 0 for a live row and 1 for a trashed one, so live rows come first and get
// the first claim on a uid. The inner joins drop rows whose parent row is gone; those are neither
// rewritten nor counted as blocked.
QList<Pass> passes()
{
    const auto day = [](Statement &st) { return calendarDayOfStoredSeconds(st.columnInt64(2)); };
    return {
        {QStringLiteral("investment_prices"),
            QStringLiteral(
                "SELECT p.id AS id, p.uid AS uid, p.date AS d, p.deleted_at AS da, p.updated_at AS ua, "
                "i.uid AS pu FROM investment_prices p JOIN investments i ON i.id = p.investment_id "
                "ORDER BY da IS NOT NULL, id"),
            [day](Statement &st, const QByteArray &key) {
                return priceUid(key, day(st), opaqueParent(st, 5));
            }},
        {QStringLiteral("budget_limit_history"),
            QStringLiteral(
                "SELECT b.id AS id, b.uid AS uid, b.month AS d, b.deleted_at AS da, b.updated_at AS "
                "ua, c.uid AS pu FROM budget_limit_history b JOIN categories c ON c.id = "
                "b.category_id ORDER BY da IS NOT NULL, id"),
            [day](Statement &st, const QByteArray &key) {
                return budgetMonthUid(key, opaqueParent(st, 5), day(st));
            }},
        {QStringLiteral("exchange_rates"),
            QStringLiteral(
                "SELECT e.id AS id, e.uid AS uid, e.date AS d, e.deleted_at AS da, e.updated_at AS ua, "
                "f.code AS fc, t.code AS tc FROM exchange_rates e JOIN currencies f ON f.id = "
                "e.from_currency_id JOIN currencies t ON t.id = e.to_currency_id ORDER BY da IS NOT "
                "NULL, id"),
            [day](Statement &st, const QByteArray &key) {
                // Keyed by the two currency codes instead of a parent uid, so this pass cannot
                // throw ParentUidMissing. The codes go in as from, then to, so a rate and its
                // reverse are passed differently.
                return rateUid(key, day(st), st.columnText(5), st.columnText(6));
            }},
        {QStringLiteral("reconciliations"),
            QStringLiteral(
                "SELECT x.id AS id, x.uid AS uid, x.date AS d, x.deleted_at AS da, x.updated_at AS "
                "ua, x.ending_balance AS eb, a.uid AS pu FROM reconciliations x JOIN accounts a ON "
                "a.id = x.account_id ORDER BY da IS NOT NULL, id"),
            [day](Statement &st, const QByteArray &key) {
                // Here the balance sits in column 5 and moves the parent's uid to column 6.
                return reconciliationUid(
                    key, opaqueParent(st, 6), day(st), endingBalanceKey(st, 5, st.columnInt64(0)));
            }},
    };
}

// True when the table was completed under a different mark and its sync cursor has moved past 0.
// With an old mark stored, a cursor of 17 gives true; a cursor of 0, a missing one or one that
// does not parse gives false. A table that was never marked gives false too.
bool releasedUnderAnotherKey(AppDatabase &db, const QString &table, const QString &mark)
{
    const std::optional<QString> tableMark = db.getSetting(kRewrittenForSetting + QLatin1Char('.') + table);
    if (!tableMark || *tableMark == mark)
        return false;
    return detail::parseInteger(db.getSetting(QStringLiteral("sync.cursor.") + table)).value_or(0) > 0;
}

} // namespace

const QStringList &naturalKeyTables()
{
    // Has to name the same tables as passes(): the rewrite fills in missing updated_at values from
    // this list and then runs the passes.
    static const QStringList tables {QStringLiteral("investment_prices"),
        QStringLiteral("budget_limit_history"), QStringLiteral("exchange_rates"),
        QStringLiteral("reconciliations")};
    return tables;
}

// Accepts 32 lowercase hex digits. A UUID written with dashes or capital letters does not match.
bool isOpaqueUid(const QString &uid)
{
    static const QRegularExpression opaque(QStringLiteral("^[0-9a-f]{32}$"));
    return opaque.match(uid).hasMatch();
}

// Has to build the uid from the same parts as the reconciliations pass, including the balance
// through toString(), or the next rewrite would change it again. With no key, or an account
// without an opaque uid, it returns none, and the stored row is left to a later rewrite.
std::optional<QString> reconciliationUidForInsert(
    AppDatabase &db, std::int64_t accountId, QDate day, const Decimal &endingBalance)
{
    const std::optional<QByteArray> key = DocumentUidKeyStore(db).readKey();
    if (!key)
        return std::nullopt;
    const std::optional<QString> account = uidOf(db, QStringLiteral("accounts"), accountId);
    if (!account)
        return std::nullopt;
    return reconciliationUid(*key, *account, day, endingBalance.toString());
}

std::optional<QString> rateUidForInsert(
    AppDatabase &db, std::int64_t fromCurrencyId, std::int64_t toCurrencyId, QDate day)
{
    const std::optional<QByteArray> key = DocumentUidKeyStore(db).readKey();
    if (!key)
        return std::nullopt;
    // The WHERE picks one row from each side of the cross join, so a result comes back only if
    // both currencies exist. The same id given twice still works and yields its code twice.
    Statement st = detail::prepare(db,
        QStringLiteral(
            "SELECT f.code AS fc, t.code AS tc FROM currencies f, currencies t WHERE f.id = ? AND t.id = ?"),
        {fromCurrencyId, toCurrencyId});
    if (!st.step())
        return std::nullopt;
    return rateUid(*key, day, st.columnText(0), st.columnText(1));
}

std::optional<QString> priceUidForInsert(AppDatabase &db, std::int64_t investmentId, QDate day)
{
    const std::optional<QByteArray> key = DocumentUidKeyStore(db).readKey();
    if (!key)
        return std::nullopt;
    // The uid goes into the key because a row id is handed out by this database alone and means
    // nothing in another.
    const std::optional<QString> investment = uidOf(db, QStringLiteral("investments"), investmentId);
    if (!investment)
        return std::nullopt;
    return priceUid(*key, day, *investment);
}

std::optional<QString> budgetMonthUidForInsert(AppDatabase &db, std::int64_t categoryId, QDate month)
{
    const std::optional<QByteArray> key = DocumentUidKeyStore(db).readKey();
    if (!key)
        return std::nullopt;
    const std::optional<QString> category = uidOf(db, QStringLiteral("categories"), categoryId);
    if (!category)
        return std::nullopt;
    return budgetMonthUid(*key, *category, month);
}

// Plain function pointers with no state. Each call asks the key store again, so a key that arrives
// later is picked up by the next insert.
NaturalKeyUidSource naturalKeyUidSource()
{
    return {.price = &priceUidForInsert,
        .rate = &rateUidForInsert,
        .budgetMonth = &budgetMonthUidForInsert,
        .reconciliation = &reconciliationUidForInsert};
}

// Runs as one transaction, so uids, queued changes and marks are stored together. Unsettled dates
// or a missing key return an empty result before anything is written. Otherwise the mark is
// returned even if some rows were blocked; only the stored settings show whether the work was
// completed.
NaturalKeyRewriteResult rewriteNaturalKeyUids(AppDatabase &db, const std::optional<QString> &documentUid)
{
    return db.transaction([&]() -> NaturalKeyRewriteResult {
        if (!datesSettled(db))
            return {};
        const std::optional<DocumentUidKeyState> state = DocumentUidKeyStore(db).readState(documentUid);
        if (!state)
            return {};
        const QString mark = keyMark(*state);
        const std::int64_t nowSecs = db.now().toSecsSinceEpoch();
        int blocked = 0;
        // A missing time becomes 1, one second after the epoch, so the row has a value to compare
        // yet counts as older than rows with a real stamp. This comes before the passes, which
        // read updated_at.
        for (const QString &table : naturalKeyTables())
            detail::execute(
                db, QStringLiteral("UPDATE %1 SET updated_at = 1 WHERE updated_at IS NULL").arg(table));
        for (const Pass &pass : passes()) {
            // Has to be read before this table's mark is overwritten at the end of the pass.
            const bool released = releasedUnderAnotherKey(db, pass.table, mark);
            const std::optional<QString> recordType = recordTypeOfTable(pass.table);
            int tableBlocked = 0;
            Statement st = detail::prepare(db, pass.query);
            while (st.step()) {
                const std::int64_t id = st.columnInt64(0);
                const std::optional<QString> oldUid
                    = st.isNull(1) ? std::nullopt : std::optional(st.columnText(1));
                const bool live = st.isNull(3);
                QString newUid;
                try {
                    newUid = pass.uid(st, state->key);
                } catch (const ParentUidMissing &) {
                    // Only live rows hold the table back; a trashed row without a usable parent is
                    // passed over.
                    tableBlocked += live ? 1 : 0;
                    continue;
                } catch (const KeyUnreadable &) {
                    // Matches no other row, so its random uid is already its
                    // own key: nothing to wait for.
                    continue;
                }
                // Makes the rewrite repeatable: a row that already has its derived uid causes no
                // write and no queued change.
                if (oldUid == newUid)
                    continue;
                // Another row holds the uid, so taking it would give two rows the same one. Say
                // live row 7 and trashed row 3 share a natural key: 7 comes first and takes the
                // uid, then 3 is skipped without being counted. If 3 already held it, 7 is the one
                // skipped, and it counts as blocked.
                if (detail::selectInt(db,
                        QStringLiteral("SELECT 1 FROM %1 WHERE uid = ? AND id != ? LIMIT 1").arg(pass.table),
                        {newUid, id})) {
                    tableBlocked += live ? 1 : 0;
                    continue;
                }
                detail::execute(
                    db, QStringLiteral("UPDATE %1 SET uid = ? WHERE id = ?").arg(pass.table), {newUid, id});
                // Under the earlier key the row may have been synced with its old uid, so a
                // deletion is queued for that uid and a change for the new one. REPLACE lets the
                // deletion override an entry already queued for the old uid, while IGNORE keeps an
                // entry already there for the new one. The new entry carries the row's own
                // updated_at, so the move does not look like a fresh edit.
                if (released && recordType && oldUid && live) {
                    detail::execute(db,
                        QStringLiteral(
                            "INSERT OR REPLACE INTO pending_changes (record_uid, record_type, updated_at, "
                            "deleted_at) VALUES (?, ?, ?, 1)"),
                        {*oldUid, *recordType, nowSecs});
                    detail::execute(db,
                        QStringLiteral(
                            "INSERT OR IGNORE INTO pending_changes (record_uid, record_type, updated_at, "
                            "deleted_at) VALUES (?, ?, ?, 0)"),
                        {newUid, *recordType, st.isNull(4) ? nowSecs : st.columnInt64(4)});
                }
            }
            // A blocked table keeps its former mark. The next run then still sees it as released
            // under another key and queues changes for the rows it moves at that point.
            if (tableBlocked == 0)
                db.setSetting(kRewrittenForSetting + QLatin1Char('.') + pass.table, mark);
            blocked += tableBlocked;
        }
        // Written only when no table had a blocked row. Until then naturalKeyRewriteDue keeps
        // returning true and the rewrite can be tried again.
        if (blocked == 0)
            db.setSetting(kRewrittenForSetting, mark);
        return {mark};
    });
}

// A setting that was never written differs from the mark and so counts as due. Dates are not
// looked at here, so this can be true while the rewrite returns at once because they are
// unsettled.
bool naturalKeyRewriteDue(AppDatabase &db, const std::optional<QString> &documentUid)
{
    const std::optional<DocumentUidKeyState> state = DocumentUidKeyStore(db).readState(documentUid);
    if (!state)
        return false;
    return db.getSetting(kRewrittenForSetting) != keyMark(*state);
}

// Looks at this table's own mark, so a blocked row in one table does not hold back the others. The
// key must also be confirmed, which the rewrite does not ask for.
bool naturalKeyTableReleased(AppDatabase &db, const QString &table)
{
    if (!datesSettled(db))
        return false;
    const std::optional<DocumentUidKeyState> state = DocumentUidKeyStore(db).readState();
    if (!state || !state->confirmed)
        return false;
    return db.getSetting(kRewrittenForSetting + QLatin1Char('.') + table) == keyMark(*state);
}

void keepOneSurvivorPerNaturalKeyOf(AppDatabase &db)
{
    // The query reads id, updated_at and deleted_at as columns 0 to 2, so keyColumns start at
    // column 3 and their order must match what key reads.
    struct Survivors {
        QString table;
        // SQL expression for a quick search for possible duplicates. It may be coarser than key
        // but not finer, or real duplicates would go unseen. Whole-number division by 86400 turns
        // seconds into a day: 1704067200 and 1704070800, an hour apart, both give 19723.
        QString grouping;
        // The natural key of a live row and its updated_at; read in SQL from
        // the same day reading the row type uses.
        std::function<QString(Statement &)> key;
        QString keyColumns;
    };
    // Month and day are not padded, as in 2024-1-5. That is enough because keys are only compared
    // for equality, not sorted.
    const auto dayText = [](std::int64_t secs) {
        const QDate d = calendarDayOfStoredSeconds(secs);
        return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day());
    };
    const QList<Survivors> tables {
        {QStringLiteral("investment_prices"), QStringLiteral("investment_id, date / 86400"),
            [dayText](Statement &st) {
                return QString::number(st.columnInt64(3)) + QLatin1Char('|') + dayText(st.columnInt64(4));
            },
            QStringLiteral("investment_id, date")},
        {QStringLiteral("budget_limit_history"),
            QStringLiteral("category_id, strftime('%Y-%m', month, 'unixepoch')"),
            [](Statement &st) {
                // Only year and month count, so for category 12 the days 1 and 15 March 2024 both
                // give "12|2024-3".
                const QDate d = calendarDayOfStoredSeconds(st.columnInt64(4));
                return QStringLiteral("%1|%2-%3").arg(st.columnInt64(3)).arg(d.year()).arg(d.month());
            },
            QStringLiteral("category_id, month")},
        {QStringLiteral("exchange_rates"), QStringLiteral("from_currency_id, to_currency_id, date / 86400"),
            [dayText](Statement &st) {
                // The date sits between the two currency ids in keyColumns, hence column 5 is read
                // before column 4.
                return QStringLiteral("%1|%2|").arg(st.columnInt64(3)).arg(st.columnInt64(5))
                    + dayText(st.columnInt64(4));
            },
            QStringLiteral("from_currency_id, date, to_currency_id")},
        {QStringLiteral("reconciliations"), QStringLiteral("account_id, date / 86400"),
            [dayText](Statement &st) {
                const std::int64_t id = st.columnInt64(0);
                QString balance;
                try {
                    balance = endingBalanceKey(st, 5, id);
                } catch (const KeyUnreadable &) {
                    // A key of its own: the row survives beside any other.
                    return QStringLiteral("?%1").arg(id);
                }
                return QStringLiteral("%1|").arg(st.columnInt64(3)) + dayText(st.columnInt64(4))
                    + QLatin1Char('|') + balance;
            },
            QStringLiteral("account_id, date, ending_balance")},
    };
    db.transaction([&] {
        for (const Survivors &t : tables) {
            // Run at each open, one per table: kept out of the statement cache.
            const QString twinsSql = QStringLiteral(
                "SELECT 1 FROM %1 WHERE deleted_at IS NULL GROUP BY %2 HAVING COUNT(*) > 1 LIMIT 1")
                                         .arg(t.table, t.grouping);
            Statement twins = db.connection().prepareOnce(twinsSql.toStdString());
            // No group has more than one live row, so the table is done without loading its rows.
            if (!twins.step())
                continue;
            Statement st = detail::prepare(db,
                QStringLiteral("SELECT id, updated_at, deleted_at, %1 FROM %2 WHERE deleted_at IS NULL")
                    .arg(t.keyColumns, t.table));
            // A QHash has no fixed iteration order, so the keys are also kept in the order they
            // were first seen.
            QList<QString> order;
            QHash<QString, QList<std::pair<std::int64_t, std::int64_t>>> groups;
            while (st.step()) {
                const QString key = t.key(st);
                if (!groups.contains(key))
                    order.append(key);
                // A missing updated_at counts as 0 and loses to any row with a later time.
                groups[key].append({st.columnInt64(0), st.isNull(1) ? 0 : st.columnInt64(1)});
            }
            QList<std::int64_t> losers;
            for (const QString &key : order) {
                const auto &rows = groups[key];
                if (rows.size() < 2)
                    continue;
                // The latest updated_at wins and a tie goes to the higher id. Of rows 4 and 9
                // stamped 100 and row 2 stamped 50, row 9 stays and rows 4 and 2 are trashed.
                auto survivor = rows.first();
                for (const auto &row : rows) {
                    if (row.second > survivor.second
                        || (row.second == survivor.second && row.first > survivor.first))
                        survivor = row;
                }
                for (const auto &row : rows) {
                    if (row.first != survivor.first)
                        losers.append(row.first);
                }
            }
            // Reached when the SQL grouping found candidates but their full keys differ, so no
            // stamped write is started.
            if (losers.isEmpty())
                continue;
            db.writeStamped(t.table, {.ids = losers}, [&](const QDateTime &stamp) {
                // SQLite limits the number of bound values in a statement, so a long list is
                // split. Each chunk binds the shared stamp first and its ids after it, in the
                // order of the placeholders.
                for (const QList<std::int64_t> &chunk : detail::chunksOf(losers)) {
                    QList<Value> args {detail::stampSeconds(stamp)};
                    args.append(detail::idValues(chunk));
                    detail::execute(db,
                        QStringLiteral("UPDATE %1 SET deleted_at = ? WHERE id IN (%2)")
                            .arg(t.table, detail::placeholders(chunk.size())),
                        args);
                }
            });
        }
    });
}

} // namespace tl::db
