/*
 * Folds currencies rows whose codes are equal once trimmed and upper-cased into the one with the
 * lowest id. A first pass only plans pairs of duplicate and survivor; one transaction then moves
 * accounts, investments, rates, the default currency and the typed-rate keys over, tidies the
 * survivors' codes and deletes the duplicates. The order matters: typed rates are looked up before
 * ids change, same-day rates are deduplicated afterwards, and deletion comes last because it
 * checks for remaining users. The work on rates and their keys is partly handed to CurrencyStore
 * on the same database.
 */
#include "tl_store/currency_merge.h"

#include "tl_store/currency_store.h"
#include "tl_store/store_access.h"

#include <QLoggingCategory>

#include <algorithm>
#include <exception>

namespace tl::db {

Q_LOGGING_CATEGORY(lcCurrencyMerge, "CurrencyMerge")

using namespace detail;

// The one bound id fills all four ?1 places. No subquery looks at deleted_at, so a currency named
// only by a soft-deleted rate still counts as referenced.
bool CurrencyMerge::currencyStillReferenced(std::int64_t currencyId)
{
    Statement st = prepare(m_db,
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM accounts WHERE currency_id = ?1) OR EXISTS "
                       "(SELECT 1 FROM investments WHERE currency_id = ?1) OR EXISTS (SELECT 1 FROM "
                       "exchange_rates WHERE from_currency_id = ?1 OR to_currency_id = ?1) AS used"),
        {Value(currencyId)});
    return st.step() && st.columnInt64(0) != 0;
}

namespace {

struct CurrencyRow {
    std::int64_t id = 0;
    QString code;
    QString name;
    QString symbol;
    std::int64_t decimalPlaces = 0;
};

// Read column by column, not through the row mapping: a file made elsewhere
// may hold a NULL where this schema allows none, and one such row must not
// stop the merge (which runs while the document opens).
QList<CurrencyRow> currencyRows(AppDatabase &db)
{
    QList<CurrencyRow> rows;
    Statement st = prepare(
        db, QStringLiteral("SELECT id, code, name, symbol, decimal_places FROM currencies ORDER BY id ASC"));
    while (st.step()) {
        // Without a code there is nothing to compare, so the row becomes neither survivor nor
        // duplicate and stays in the table untouched.
        if (st.isNull(1)) {
            qCWarning(lcCurrencyMerge).noquote()
                << QStringLiteral("currencies row %1: no code, left out of the merge").arg(st.columnInt64(0));
            continue;
        }
        rows.append(
            {st.columnInt64(0), st.columnText(1), st.columnText(2), st.columnText(3), st.columnInt64(4)});
    }
    return rows;
}

} // namespace

// Returns the number of rows deleted, which is below the number of duplicates when one of them is
// still in use. Zero also stands for a document without duplicates and for a failed merge.
std::int64_t CurrencyMerge::mergeDuplicateCurrencies()
{
    const QList<CurrencyRow> rows = currencyRows(m_db);
    QMap<QString, CurrencyRow> survivorOf;
    QList<std::pair<std::int64_t, std::int64_t>> mergeMap;
    QList<CurrencyRow> survivors;
    QStringList log;
    for (const CurrencyRow &row : rows) {
        const QString canonical = row.code.trimmed().toUpper();
        const auto it = survivorOf.constFind(canonical);
        // Rows come in ascending id, so the first one with a given code survives. Rows 1 "USD", 4
        // "usd" and 7 " USD" give the pairs 4 to 1 and 7 to 1.
        if (it == survivorOf.cend()) {
            survivorOf.insert(canonical, row);
            continue;
        }
        const CurrencyRow &survivor = *it;
        mergeMap.append({row.id, survivor.id});
        // A survivor with several duplicates is listed once, so that its code is tidied and logged
        // once.
        if (!std::any_of(survivors.cbegin(), survivors.cend(),
                [&](const CurrencyRow &c) { return c.id == survivor.id; }))
            survivors.append(survivor);
        // Ids only: names and symbols are the document's text.
        if (row.decimalPlaces != survivor.decimalPlaces || row.symbol != survivor.symbol
            || row.name != survivor.name)
            log.append(QStringLiteral("%1\u2192%2 kept the survivor's name, symbol and places")
                           .arg(row.id)
                           .arg(survivor.id));
    }
    // Without a pair no transaction is opened, so a lone " usd " row keeps its code as it stands.
    if (mergeMap.isEmpty())
        return 0;

    QStringList mapText;
    for (const auto &[duplicate, survivor] : mergeMap)
        mapText.append(QStringLiteral("%1\u2192%2").arg(duplicate).arg(survivor));
    try {
        const std::int64_t deleted = m_db.transaction([&]() -> std::int64_t {
            CurrencyStore currencies(m_db);
            // Keys name a rate by its currency ids and day, so they must be matched to rows before
            // the ids below change. The ids of the rate rows themselves stay the same, which lets
            // dedupeSameDateRates use this set afterwards.
            const QSet<std::int64_t> typed = currencies.manualRateRowIds();
            // With newId, the rows that use currencyId are moved to it and stamped; without it
            // they keep their currency and only get a new updated_at.
            auto restampUsers
                = [&](const Table &table, std::int64_t currencyId, std::optional<std::int64_t> newId) {
                      stamped(m_db, table, {.everyRow = true}, [&](std::int64_t stamp) {
                          if (newId)
                              execute(m_db,
                                  QStringLiteral(
                                      "UPDATE %1 SET currency_id = ?, updated_at = ? WHERE currency_id = ?")
                                      .arg(table.sqlName()),
                                  {Value(*newId), Value(stamp), Value(currencyId)});
                          else
                              execute(m_db,
                                  QStringLiteral("UPDATE %1 SET updated_at = ? WHERE currency_id = ?")
                                      .arg(table.sqlName()),
                                  {Value(stamp), Value(currencyId)});
                      });
                  };
            for (const auto &[duplicate, survivor] : mergeMap) {
                restampUsers(m_db.tables().accounts(), duplicate, survivor);
                restampUsers(m_db.tables().investments(), duplicate, survivor);
                // Soft-deleted rates are moved as well: left behind, they would make
                // currencyStillReferenced keep the duplicate.
                execute(m_db,
                    QStringLiteral(
                        "UPDATE exchange_rates SET from_currency_id = ? WHERE from_currency_id = ?"),
                    {Value(survivor), Value(duplicate)});
                execute(m_db,
                    QStringLiteral("UPDATE exchange_rates SET to_currency_id = ? WHERE to_currency_id = ?"),
                    {Value(survivor), Value(duplicate)});
            }
            // A rate between a duplicate and its survivor now has the same currency on both sides:
            // 4 to 1 has become 1 to 1. Those already deleted are left out and keep their deletion
            // time.
            const QList<std::int64_t> selfRates = selectInts(m_db,
                QStringLiteral("SELECT id FROM exchange_rates WHERE deleted_at IS NULL AND "
                               "from_currency_id = to_currency_id"));
            for (const QList<std::int64_t> &chunk : chunksOf(selfRates)) {
                stamped(m_db, m_db.tables().exchangeRates(), {.ids = chunk}, [&](std::int64_t stamp) {
                    QList<Value> args {Value(stamp)};
                    args += idValues(chunk);
                    execute(m_db,
                        QStringLiteral("UPDATE exchange_rates SET deleted_at = ? WHERE id IN (%1)")
                            .arg(placeholders(chunk.size())),
                        args);
                });
            }
            const QString baseKey = QStringLiteral("document.defaultCurrencyId");
            bool ok = false;
            const qint64 base = m_db.getSetting(baseKey).value_or(QString()).toLongLong(&ok);
            // A missing or non-numeric setting fails to parse and is left alone. With the pair 4
            // to 1, a stored 4 becomes 1.
            if (ok) {
                for (const auto &[duplicate, survivor] : mergeMap) {
                    if (duplicate == base)
                        m_db.setSetting(baseKey, QString::number(survivor));
                }
            }
            // Moving ids can put two live rates on one pair and day: 4 to 3 and 1 to 3 both end as
            // 1 to 3. Hence keys are rewritten and rows deduplicated only after the moves.
            currencies.remapManualRateKeys(mergeMap, log);
            currencies.dedupeSameDateRates(typed, log);
            for (const CurrencyRow &survivor : survivors) {
                const QString canonical = survivor.code.trimmed().toUpper();
                if (survivor.code == canonical)
                    continue;
                execute(m_db, QStringLiteral("UPDATE currencies SET code = ? WHERE id = ?"),
                    {Value(canonical), Value(survivor.id)});
                // These rows are stamped although their currency_id stays the same. Rows moved
                // from a duplicate already point here and are included.
                restampUsers(m_db.tables().accounts(), survivor.id, std::nullopt);
                restampUsers(m_db.tables().investments(), survivor.id, std::nullopt);
                log.append(QStringLiteral("code of row %1 trimmed and upper-cased").arg(survivor.id));
            }
            std::int64_t count = 0;
            for (const auto &[duplicate, survivor] : mergeMap) {
                // Deleting a row that something still points to would leave that reference without
                // a currency, so it is kept and not counted.
                if (currencyStillReferenced(duplicate)) {
                    log.append(QStringLiteral("row %1 still referenced: kept").arg(duplicate));
                    continue;
                }
                execute(m_db, QStringLiteral("DELETE FROM currencies WHERE id = ?"), {Value(duplicate)});
                ++count;
            }
            return count;
        });
        QString line = QStringLiteral("[Q-1363] merged duplicate currency rows %1 (%2 deleted)")
                           .arg(mapText.join(QStringLiteral(", ")))
                           .arg(deleted);
        if (!log.isEmpty())
            line += QStringLiteral("; ") + log.join(QStringLiteral("; "));
        qCDebug(lcCurrencyMerge).noquote() << line;
        return deleted;
    } catch (const std::exception &error) {
        // The exception ends here, so a merge that fails this way does not stop the caller.
        qCDebug(lcCurrencyMerge).noquote()
            << QStringLiteral("[Q-1363] merging duplicate currency rows failed, nothing changed: ")
                + QString::fromUtf8(error.what());
        return 0;
    }
}

} // namespace tl::db
