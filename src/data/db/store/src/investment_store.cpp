/*
 * Reads and writes investments, their prices and their trades. The lists leave out rows whose
 * deleted_at is set; a deletion sets that mark instead of removing the row, so it can be cleared
 * again. A write copies the caller's values, puts the stamp it gets from detail::stamped into the
 * copy and hands that to the table class. A price is first looked up by investment and day, and a
 * trade goes to the trash in one transaction with its linked cash entry.
 */
#include "tl_store/investment_store.h"

#include "tl_core/message_ids.h"
#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_store/app_database.h"
#include "tl_store/purge_steps.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"

namespace tl::db {

namespace {

const std::optional<std::optional<QDateTime>> stampOf(const QDateTime &stamp)
{
    // The outer optional says whether the column is written at all, the inner one whether it gets
    // a value or NULL; a stamp fills both.
    return detail::present(std::optional<QDateTime>(stamp));
}

} // namespace

QList<Investment> InvestmentStore::investments(int *unreadable)
{
    return selectRowsCounting(m_db.tables().investments(),
        QStringLiteral("WHERE \"deleted_at\" IS NULL ORDER BY \"symbol\" ASC"), {}, unreadable);
}
QList<InvestmentPrice> InvestmentStore::allInvestmentPrices(int *unreadable)
{
    return selectRowsCounting(m_db.tables().investmentPrices(),
        QStringLiteral("WHERE \"deleted_at\" IS NULL ORDER BY \"date\" DESC"), {}, unreadable);
}
QList<InvestmentTransaction> InvestmentStore::allInvestmentTransactions(int *unreadable)
{
    return selectRowsCounting(m_db.tables().investmentTransactions(),
        QStringLiteral("WHERE \"deleted_at\" IS NULL ORDER BY \"date\" ASC"), {}, unreadable);
}

std::int64_t InvestmentStore::addInvestment(const InvestmentsCompanion &values)
{
    const InvestmentsTable &table = m_db.tables().investments();
    return detail::stamped(m_db, table, StampedRows {}, [&](const QDateTime &stamp) {
        InvestmentsCompanion c = values;
        c.updatedAt = stampOf(stamp);
        return table.insert(c);
    });
}

void InvestmentStore::updateInvestment(std::int64_t id, const InvestmentsCompanion &values)
{
    const InvestmentsTable &table = m_db.tables().investments();
    detail::stamped(m_db, table, StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
        InvestmentsCompanion c = values;
        // An id among the values is dropped, so the row keeps the one it is addressed by.
        c.id.reset();
        c.updatedAt = stampOf(stamp);
        table.update(c, QStringLiteral("\"id\" = ?"), {id});
    });
}

void InvestmentStore::deleteInvestment(std::int64_t id)
{
    const InvestmentsTable &table = m_db.tables().investments();
    detail::stamped(m_db, table, StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
        InvestmentsCompanion c;
        c.deletedAt = stampOf(stamp);
        table.update(c, QStringLiteral("\"id\" = ?"), {id});
    });
}

void InvestmentStore::restoreInvestment(std::int64_t id)
{
    const InvestmentsTable &table = m_db.tables().investments();
    detail::stamped(m_db, table, StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
        InvestmentsCompanion c;
        c.updatedAt = stampOf(stamp);
        // setNull writes NULL; a field left unset would stay out of the update and the row would
        // remain in the trash.
        c.deletedAt = setNull;
        table.update(c, QStringLiteral("\"id\" = ?"), {id});
    });
}

void InvestmentStore::upsertInvestmentPrice(const InvestmentPricesCompanion &values)
{
    // The two values are the key the price is looked up by, so their absence is refused before any
    // read or write.
    if (!values.investmentId || !values.date)
        throw std::invalid_argument("upsertInvestmentPrice: investmentId and date must be present");
    const std::int64_t investmentId = *values.investmentId;
    const QDate day = *values.date;
    const InvestmentPricesTable &table = m_db.tables().investmentPrices();
    // SQLite sorts NULL first in ascending order, so a live row is picked before a trashed one of
    // the same investment and day. A trashed row is found too and is brought back by the update
    // below.
    const QList<std::int64_t> existing = detail::selectInts(m_db,
        QStringLiteral(
            "SELECT \"id\" FROM \"investment_prices\" WHERE \"investment_id\" = ? AND \"date\" = ? ORDER "
            "BY \"deleted_at\" ASC LIMIT 1"),
        {investmentId, CalendarDayConverter::toSql(day)});
    if (existing.isEmpty()) {
        InvestmentPricesCompanion c = values;
        // A uid that is absent or NULL is replaced by the one naturalKeyUid derives from
        // investment and day; when it gives none, the field stays unset. A uid the caller set is
        // kept.
        if (!c.uid || !*c.uid) {
            c.uid.reset();
            if (const std::optional<QString> uid
                = naturalKeyUid(m_db.naturalKeyUids().price, m_db, investmentId, day))
                c.uid = detail::present(uid);
        }
        detail::stamped(m_db, table, StampedRows {}, [&](const QDateTime &stamp) {
            c.updatedAt = stampOf(stamp);
            table.insert(c);
        });
        return;
    }
    const std::int64_t id = existing.first();
    detail::stamped(m_db, table, StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
        InvestmentPricesCompanion c = values;
        c.id.reset();
        // The row keeps its uid: another one would orphan the copy the
        // server holds under the old uid.
        c.uid.reset();
        c.updatedAt = stampOf(stamp);
        c.deletedAt = setNull;
        table.update(c, QStringLiteral("\"id\" = ?"), {id});
    });
}

QHash<std::int64_t, Decimal> InvestmentStore::investmentCashAmounts()
{
    // The inner join drops trades without a linked entry, and the two conditions drop trades and
    // entries in the trash, so an id missing from the hash has no live cash entry.
    Statement statement = detail::prepare(m_db,
        QStringLiteral("SELECT \"investment_transactions\".\"id\", \"transactions\".\"amount\" FROM "
                       "\"investment_transactions\" INNER JOIN \"transactions\" ON \"transactions\".\"id\" = "
                       "\"investment_transactions\".\"linked_transaction_id\" WHERE "
                       "\"investment_transactions\".\"deleted_at\" IS NULL AND "
                       "\"transactions\".\"deleted_at\" IS NULL"));
    QHash<std::int64_t, Decimal> out;
    // The sign is dropped: entries of -250.00 and 250.00 both give 250.00.
    while (statement.step())
        out.insert(statement.columnInt64(0), DecimalConverter::fromSql(statement.columnText(1)).abs());
    return out;
}

std::int64_t InvestmentStore::addInvestmentTransactionRaw(const InvestmentTransactionsCompanion &values)
{
    const InvestmentTransactionsTable &table = m_db.tables().investmentTransactions();
    return detail::stamped(m_db, table, StampedRows {}, [&](const QDateTime &stamp) {
        InvestmentTransactionsCompanion c = values;
        c.updatedAt = stampOf(stamp);
        return table.insert(c);
    });
}

void InvestmentStore::deleteInvestmentTransaction(std::int64_t id)
{
    m_db.transaction([&] {
        const InvestmentTransactionsTable &table = m_db.tables().investmentTransactions();
        // The read does not look at the trash mark, so a trade already in the trash is stamped
        // again; an unknown id throws before anything is written. The row also supplies the link
        // used at the end.
        const QList<InvestmentTransaction> found
            = selectRows(table, QStringLiteral("WHERE \"id\" = ?"), {id});
        if (found.isEmpty())
            throw StoreStateFailure(
                msg::storeRowMissing(), QStringLiteral("no investment transaction has the id %1").arg(id));
        detail::stamped(m_db, table, StampedRows {.ids = {id}}, [&](const QDateTime &stamp) {
            InvestmentTransactionsCompanion c;
            c.deletedAt = stampOf(stamp);
            table.update(c, QStringLiteral("\"id\" = ?"), {id});
        });
        // Still inside the transaction: if this throws, the trade's own mark is rolled back with
        // it.
        if (found.first().linkedTransactionId)
            PurgeSteps(m_db).softDeleteTransaction(*found.first().linkedTransactionId);
    });
}

} // namespace tl::db
