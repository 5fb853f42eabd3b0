/*
 * Reads and writes a document's currencies and exchange rates, and records which rates were
 * entered by hand. That mark is not in the rate row but a from:to:day key in one JSON setting, so
 * saving, deleting or re-pointing a rate has to keep row and key in step. Rates are deleted by
 * setting deleted_at, and saving the same pair and day again revives the row. For merging
 * duplicate currencies, manualRateRowIds runs before currency ids change, remapManualRateKeys and
 * dedupeSameDateRates after.
 */
#include "tl_store/currency_store.h"

#include "tl_core/message_ids.h"

#include "tl_core/money/decimal.h"
#include "tl_core/money/world_currencies.h"
#include "tl_schema/table_classes.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"

#include "tl_core/ids/uid.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <stdexcept>

namespace tl::db {

using namespace detail;

namespace {

// Holds a JSON array of from:to:day texts, where from and to are currency ids in the direction the
// rate row is stored.
const QString kManualKeys = QStringLiteral("fx.manualRateKeys");

// The currencies of the document, their places held to the range every
// amount is written with: a document may say anything.
QList<Currency> readCurrencies(AppDatabase &db, const QString &clause, const QList<Value> &args = {})
{
    QList<Currency> rows = selectRows(db.tables().currencies(), clause, args);
    for (Currency &row : rows)
        row.decimalPlaces = clampDecimalPlaces(row.decimalPlaces);
    return rows;
}

std::optional<Currency> firstOf(const QList<Currency> &rows)
{
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

// Empty, non-numeric and out-of-range text all give none, so callers can pass a missing setting as
// an empty string.
std::optional<std::int64_t> parseId(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

} // namespace

std::optional<Currency> CurrencyStore::firstCurrency()
{
    return firstOf(readCurrencies(m_db, QStringLiteral("ORDER BY id ASC LIMIT 1")));
}

// Falls back to the currency with the lowest id when the setting is missing, is not a number or
// names a row that does not exist. The result is empty only when the table is.
std::optional<Currency> CurrencyStore::baseCurrencyRow()
{
    if (auto id
        = parseId(m_db.getSetting(QStringLiteral("document.defaultCurrencyId")).value_or(QString()))) {
        if (auto row = firstOf(readCurrencies(m_db, QStringLiteral("WHERE id = ?"), {Value(*id)})))
            return row;
    }
    return firstCurrency();
}

// Compares the code exactly as given, so callers pass it trimmed and upper-cased. Among duplicates
// the lowest id wins, the same row mergeDuplicateCurrencies keeps.
std::optional<Currency> CurrencyStore::lowestCurrencyWithCode(const QString &code)
{
    return firstOf(
        readCurrencies(m_db, QStringLiteral("WHERE code = ? ORDER BY id ASC LIMIT 1"), {Value(code)}));
}

std::optional<std::int64_t> CurrencyStore::lowestCurrencyIdWithCode(const QString &code)
{
    if (auto row = lowestCurrencyWithCode(code.trimmed().toUpper()))
        return row->id;
    return std::nullopt;
}

std::optional<std::int64_t> CurrencyStore::usdCurrencyId()
{
    if (auto row = lowestCurrencyWithCode(QStringLiteral("USD")))
        return row->id;
    return std::nullopt;
}

// Compares codes rather than ids, so accounts on two duplicate rows of one currency still match.
// An account without a currency, or whose currency row is gone, counts as USD. An account that
// does not exist matches nothing.
bool CurrencyStore::accountsShareCurrency(std::int64_t accountId, std::int64_t otherAccountId)
{
    auto codeOf = [&](std::int64_t id) -> std::optional<QString> {
        Statement st
            = prepare(m_db, QStringLiteral("SELECT currency_id FROM accounts WHERE id = ?"), {Value(id)});
        if (!st.step())
            return std::nullopt;
        const std::optional<qint64> currencyId = st.columnOptionalInt64(0);
        st.reset();
        if (!currencyId)
            return QStringLiteral("USD");
        Statement code
            = prepare(m_db, QStringLiteral("SELECT code FROM currencies WHERE id = ?"), {Value(*currencyId)});
        if (!code.step())
            return QStringLiteral("USD");
        return code.columnText(0).trimmed().toUpper();
    };
    // Checked on its own because two missing accounts would otherwise compare equal, none with
    // none. If only the second is missing, the comparison below is false anyway.
    const std::optional<QString> first = codeOf(accountId);
    if (!first)
        return false;
    return codeOf(otherAccountId) == first;
}

QList<Currency> CurrencyStore::currencies()
{
    return readCurrencies(m_db, QStringLiteral("ORDER BY code ASC"));
}

namespace {

// True when rounding would change the amount: at 2 places 12.345 counts and 12.34 does not. A NULL
// or unparsable amount does not count.
bool finerThan(const std::optional<QString> &stored, int places)
{
    if (!stored)
        return false;
    const std::optional<Decimal> amount = Decimal::tryParse(*stored);
    return amount && amount->rounded(places) != *amount;
}

} // namespace

// Does not look for an existing row with the code; findOrCreateCurrency and createCustomCurrency
// do that first, in the same transaction as the insert.
std::int64_t CurrencyStore::insertCurrency(
    const QString &code, const QString &name, const QString &symbol, int decimalPlaces)
{
    const QString normalized = code.trimmed().toUpper();
    // A blank name is replaced by the code; any other is stored as passed, blanks included.
    const QString shownName = name.trimmed().isEmpty() ? normalized : name;
    // Currencies carry no deleted_at, so a stamped insert names no rows.
    return stamped(m_db, m_db.tables().currencies(), {}, [&](std::int64_t stamp) {
        execute(m_db,
            QStringLiteral(
                "INSERT INTO currencies (code, name, symbol, decimal_places, uid, updated_at) VALUES "
                "(?, ?, ?, ?, ?, ?)"),
            {Value(normalized), Value(shownName), Value(symbol), Value(decimalPlaces), Value(newUid()),
                Value(stamp)});
        // Read straight after the insert, since a later insert on this connection would replace
        // the value.
        return m_db.connection().lastInsertRowId();
    });
}

// Lookup and insert share a transaction, so that the answer still holds when the row is added.
// Existing rows are tried first, which means a custom code already in the document is found
// although the world list lacks it. A code in neither place throws.
std::int64_t CurrencyStore::findOrCreateCurrency(const QString &code)
{
    const QString normalized = code.trimmed().toUpper();
    return m_db.transaction([&] {
        if (auto row = lowestCurrencyWithCode(normalized))
            return row->id;
        const std::optional<WorldCurrency> world = worldCurrencyByCode(normalized);
        if (!world)
            throw std::invalid_argument(
                (QStringLiteral("code: not a known currency (") + code + u')').toStdString());
        // Stamped, so that the pending-change tracker sees the row above the
        // table's sync cursor.
        return insertCurrency(world->code, world->name, world->symbol, world->minorDigits);
    });
}

// Checks the code, then the name, then the places, and the first problem decides which exception
// the caller gets. Problems with code or name come as CustomCurrencyFailure, a bad number of
// places as std::invalid_argument.
std::int64_t CurrencyStore::createCustomCurrency(
    const QString &code, int decimalPlaces, const QString &name, const QString &symbol)
{
    const QString normalized = code.trimmed().toUpper();
    return m_db.transaction([&] {
        QSet<QString> taken;
        Statement st = prepare(m_db, QStringLiteral("SELECT code FROM currencies"));
        while (st.step())
            taken.insert(st.columnText(0));
        st.reset();
        if (auto problem = customCurrencyCodeProblemKind(normalized, taken))
            throw CustomCurrencyFailure(*problem, normalized);
        if (name.trimmed().isEmpty())
            throw CustomCurrencyFailure(CustomCurrencyProblem::nameRequired, normalized);
        // insertCurrency takes any number, so the range is enforced here; 0 and 4 are both
        // allowed.
        if (decimalPlaces < 0 || decimalPlaces > 4)
            throw std::invalid_argument(
                QStringLiteral("decimalPlaces: must be 0 to 4 (%1)").arg(decimalPlaces).toStdString());
        return insertCurrency(normalized, name.trimmed(), symbol.trimmed(), decimalPlaces);
    });
}

// Counts amounts, not rows, that rounding to places would change. At 2 places, an initial balance
// of 10.005, a limit of 500 and one transaction of 3.333 split into 1.111 and 2.222 give 1 + 0 + 1
// + 2 = 4. An unknown account gives 0 from the first query.
std::int64_t CurrencyStore::countAmountsFinerThan(std::int64_t accountId, int places)
{
    std::int64_t count = 0;
    const QList<Value> account {Value(accountId)};
    {
        Statement st = prepare(m_db,
            QStringLiteral("SELECT initial_balance, balance_limit FROM accounts WHERE id = ?"), account);
        if (st.step())
            count += int(finerThan(st.columnOptionalText(0), places))
                + int(finerThan(st.columnOptionalText(1), places));
    }
    QList<std::int64_t> ownTransactions;
    // A row can name the account on either side, and each side has its own amount: amount belongs
    // to account_id, transfer_amount to transfer_account_id. keepOwn collects the ids whose splits
    // are counted afterwards.
    const auto countRows = [&](const QString &table, bool keepOwn) {
        Statement st = prepare(m_db,
            QStringLiteral(
                "SELECT %1, account_id, amount, transfer_account_id, transfer_amount FROM %2 WHERE "
                "deleted_at IS NULL AND (account_id = ? OR transfer_account_id = ?)")
                .arg(QStringLiteral("id"), table),
            {Value(accountId), Value(accountId)});
        while (st.step()) {
            if (st.columnInt64(1) == accountId) {
                count += int(finerThan(st.columnOptionalText(2), places));
                if (keepOwn)
                    ownTransactions.append(st.columnInt64(0));
            }
            // Not an else branch: a row with the account on both sides has both amounts checked. A
            // NULL transfer account compares unequal to the id.
            if (st.columnOptionalInt64(3) == std::optional<qint64>(accountId))
                count += int(finerThan(st.columnOptionalText(4), places));
        }
    };
    countRows(QStringLiteral("transactions"), true);
    // Only transactions booked on this account are here. For a transfer coming in from another
    // account, the splits are left out and just transfer_amount has been counted.
    for (const QList<std::int64_t> &chunk : chunksOf(ownTransactions)) {
        Statement st = prepare(m_db,
            QStringLiteral("SELECT amount FROM transaction_splits WHERE transaction_id IN (%1)")
                .arg(placeholders(chunk.size())),
            idValues(chunk));
        while (st.step())
            count += int(finerThan(st.columnOptionalText(0), places));
    }
    countRows(QStringLiteral("scheduled_transactions"), false);
    return count;
}

// Keeps to one row for a pair and day where it can: an existing row is updated, even a deleted
// one, and only without one is a row inserted. The direction matters, so 1 to 4 and 4 to 1 are
// different pairs. Throws before touching the database if pair or day is absent.
void CurrencyStore::upsertExchangeRate(const ExchangeRatesCompanion &companion)
{
    if (!companion.fromCurrencyId || !companion.toCurrencyId || !companion.date)
        throw std::invalid_argument(
            "upsertExchangeRate: fromCurrencyId, toCurrencyId and date must be present");
    const ExchangeRatesTable &table = m_db.tables().exchangeRates();
    m_db.transaction([&] {
        // A live row comes before deleted ones, then the highest id wins. With row 5 live and row
        // 9 deleted, 5 is taken; with both deleted, 9.
        const auto existing = selectInt(m_db,
            QStringLiteral(
                "SELECT id FROM exchange_rates WHERE from_currency_id = ? AND to_currency_id = ? AND "
                "date = ? ORDER BY (deleted_at IS NULL) DESC, id DESC LIMIT 1"),
            {Value(*companion.fromCurrencyId), Value(*companion.toCurrencyId),
                Value(CalendarDayConverter::toSql(*companion.date))});
        if (!existing) {
            ExchangeRatesCompanion values = companion;
            // A uid from the caller is kept. Otherwise one is asked for by pair and day, and if
            // there is none the field stays absent.
            if (!values.uid) {
                if (auto uid = naturalKeyUid(m_db.naturalKeyUids().rate, m_db, *companion.fromCurrencyId,
                        *companion.toCurrencyId, *companion.date))
                    values.uid = std::optional<QString>(*uid);
            }
            stamped(m_db, table, {}, [&](std::int64_t stamp) {
                values.updatedAt = std::optional<QDateTime>(timestampOfSeconds(stamp));
                table.insert(values);
            });
            return;
        }
        stamped(m_db, table, {.ids = {*existing}}, [&](std::int64_t stamp) {
            ExchangeRatesCompanion values = companion;
            // The row keeps its uid: another would orphan its copy on the
            // server.
            values.uid = std::nullopt;
            values.updatedAt = std::optional<QDateTime>(timestampOfSeconds(stamp));
            // Revives the row if it was deleted; without this the new rate would be stored but
            // left out by liveRates.
            values.deletedAt = setNull;
            table.update(values, QStringLiteral("id = ?"), {Value(*existing)});
        });
    });
}

// Leaves the typed-rate key alone; deleteRate removes both. Deleting a second time changes
// nothing, because the deleted_at condition keeps the first deletion time.
void CurrencyStore::deleteExchangeRate(std::int64_t rateId)
{
    stamped(m_db, m_db.tables().exchangeRates(), {.ids = {rateId}}, [&](std::int64_t stamp) {
        execute(m_db,
            QStringLiteral("UPDATE exchange_rates SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL"),
            {Value(stamp), Value(rateId)});
    });
}

QList<CurrencyInfo> CurrencyStore::currencyInfos()
{
    QList<CurrencyInfo> out;
    for (const Currency &c : readCurrencies(m_db, QStringLiteral("ORDER BY id ASC")))
        out.push_back({.id = c.id,
            .code = c.code,
            .name = c.name,
            .symbol = c.symbol,
            .decimalPlaces = int(c.decimalPlaces)});
    return out;
}

QList<StoredRate> CurrencyStore::liveRates()
{
    QList<StoredRate> out;
    for (const ExchangeRate &r :
        selectRows(m_db.tables().exchangeRates(), QStringLiteral("WHERE deleted_at IS NULL")))
        out.push_back({.fromCurrencyId = r.fromCurrencyId,
            .toCurrencyId = r.toCurrencyId,
            .date = r.date,
            .rate = r.rate});
    return out;
}

// Returns the id in the setting without checking that such a currency exists, unlike
// baseCurrencyRow. The lowest id is used only when the setting does not parse.
std::optional<std::int64_t> CurrencyStore::defaultCurrencyId()
{
    if (auto id = parseId(m_db.getSetting(QStringLiteral("document.defaultCurrencyId")).value_or(QString())))
        return id;
    if (auto first = firstCurrency())
        return first->id;
    return std::nullopt;
}

namespace {

// None when the stored list is not a JSON array of texts.
std::optional<QSet<QString>> readManualKeys(AppDatabase &db)
{
    const QString text = db.getSetting(kManualKeys).value_or(QString());
    QSet<QString> keys;
    // A missing setting means no typed rates and gives an empty set, which callers must tell apart
    // from none, an unreadable list.
    if (text.isEmpty())
        return keys;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    for (const QJsonValue &entry : doc.array()) {
        // One entry that is not text makes the whole list unreadable, because a set written back
        // without it would lose that entry.
        if (!entry.isString())
            return std::nullopt;
        keys.insert(entry.toString());
    }
    return keys;
}

void saveManualKeys(AppDatabase &db, const QSet<QString> &keys)
{
    // No keys are stored as no setting at all, which readManualKeys reads back as an empty set.
    if (keys.isEmpty()) {
        db.clearSetting(kManualKeys);
        return;
    }
    // A QSet has no fixed order, so sorting is what makes equal sets give the same stored text.
    QStringList sorted(keys.cbegin(), keys.cend());
    std::sort(sorted.begin(), sorted.end()); // text order: 10:1:… before 2:1:…
    db.setSetting(kManualKeys,
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact)));
}

} // namespace

// For callers that write the set back: throwing on an unreadable list keeps them from replacing it
// with just their own keys.
QSet<QString> CurrencyStore::loadManualRateKeys()
{
    if (auto keys = readManualKeys(m_db))
        return *keys;
    throw StoreStateFailure(msg::storeTypedRatesUnreadable(), QStringLiteral("fx.manualRateKeys"));
}

// An unreadable list looks the same as an empty one here, so the result must not be passed to
// saveManualKeys, which would then overwrite or clear what is stored.
QSet<QString> CurrencyStore::loadManualRateKeysOrNone()
{
    return readManualKeys(m_db).value_or(QSet<QString>());
}

// None means the list could not be read, so the answer is unknown rather than no. The ids must be
// in the direction the rate is stored: a key for 4 to 1 does not answer for 1 to 4.
std::optional<bool> CurrencyStore::isRateTyped(std::int64_t fromId, std::int64_t toId, QDate day)
{
    const auto keys = readManualKeys(m_db);
    if (!keys)
        return std::nullopt;
    return keys->contains(manualRateKey(fromId, toId, day));
}

// Changes only the key and does not check that a rate exists. An unreadable list is left as it is,
// without an error, and nothing is written when the mark already has the wanted state.
void CurrencyStore::setRateTyped(std::int64_t fromId, std::int64_t toId, QDate day, bool typed)
{
    m_db.transaction([&] {
        auto keys = readManualKeys(m_db);
        if (!keys)
            return;
        const QString key = manualRateKey(fromId, toId, day);
        if (keys->contains(key) == typed)
            return;
        if (typed)
            keys->insert(key);
        else
            keys->remove(key);
        saveManualKeys(m_db, *keys);
    });
}

// Picks the direction in which a pair is saved. With base 1 and other 4, a live 4 to 1 rate on any
// day gives 4 to 1; in every other case, also when no rate exists yet, it is 1 to 4.
StoredPair CurrencyStore::storedDirection(std::int64_t baseId, std::int64_t otherId)
{
    const auto towardsBase = selectInt(m_db,
        QStringLiteral("SELECT id FROM exchange_rates WHERE from_currency_id = ? AND to_currency_id = ? AND "
                       "deleted_at IS NULL LIMIT 1"),
        {Value(otherId), Value(baseId)});
    return towardsBase ? StoredPair {otherId, baseId} : StoredPair {baseId, otherId};
}

StoredPair CurrencyStore::saveManualRate(
    std::int64_t baseId, QDate day, std::int64_t fromId, const Decimal &rate, std::int64_t toId)
{
    // Zero has to be refused before the inverse is taken below, where it would be the divisor.
    if (rate.signum() <= 0)
        throw std::invalid_argument("rate: must be above zero (" + rate.toStdString() + ")");
    // Exactly one side must be the base. With base 1, the pair 4 to 1 gives other 4 and passes; 1
    // to 1 gives other 1 and is refused; 4 to 5 gives other 4 but has no base in it and is refused
    // too.
    const std::int64_t other = fromId == baseId ? toId : fromId;
    if (other == baseId || (fromId != baseId && toId != baseId))
        throw std::invalid_argument("a manual rate is between the base currency and one other");
    return m_db.transaction([&] {
        const StoredPair pair = storedDirection(baseId, other);
        // A rate entered against the stored direction is inverted: with base 1 and 4 to 1 stored,
        // entering 0.8 for 1 to 4 saves 1 / 0.8 = 1.25.
        const Decimal value = pair.from == fromId ? rate : Decimal(1).dividedBy(rate, kInverseRatePlaces);
        upsertExchangeRate(
            {.fromCurrencyId = pair.from, .toCurrencyId = pair.to, .date = day, .rate = value});
        // Throws on an unreadable list, and as this happens inside the transaction, the rate just
        // written is not kept without its mark.
        QSet<QString> keys = loadManualRateKeys();
        // The key uses the stored pair, not fromId and toId; otherwise it would not match the row
        // when the entered rate was inverted.
        keys.insert(manualRateKey(pair.from, pair.to, day));
        saveManualKeys(m_db, keys);
        return pair;
    });
}

// The old rate goes first, so storedDirection no longer sees it. If it was the only live rate from
// the other currency to the base, the new one is saved from the base to the other. One transaction
// spans both steps, so a rate that saveManualRate refuses does not cost the old one.
StoredPair CurrencyStore::replaceManualRate(const ExchangeRate &old, std::int64_t baseId, QDate day,
    std::int64_t fromId, const Decimal &rate, std::int64_t toId)
{
    return m_db.transaction([&] {
        deleteRate(old);
        return saveManualRate(baseId, day, fromId, rate, toId);
    });
}

// Loads the keys even for a rate that was not typed, so an unreadable list stops the deletion as
// well.
void CurrencyStore::deleteRate(const ExchangeRate &rate)
{
    m_db.transaction([&] {
        deleteExchangeRate(rate.id);
        QSet<QString> keys = loadManualRateKeys();
        // The setting is rewritten only if the rate had a key.
        if (keys.remove(manualRateKey(rate.fromCurrencyId, rate.toCurrencyId, rate.date)))
            saveManualKeys(m_db, keys);
    });
}

// Gives the entries as stored, including those that are not text, so that a rewrite can carry them
// over. None stands for both an empty setting and an unreadable one.
std::optional<QJsonArray> CurrencyStore::manualRateKeysList()
{
    const QString text = m_db.getSetting(kManualKeys).value_or(QString());
    if (text.isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return doc.array();
}

// Matches keys to live rates by currency ids and day, so it must run before a merge changes either
// side. It is more lenient than readManualKeys: entries that are not text are skipped, and an
// unreadable list gives no ids instead of an error.
QSet<std::int64_t> CurrencyStore::manualRateRowIds()
{
    QSet<QString> keys;
    if (auto list = manualRateKeysList()) {
        for (const QJsonValue &entry : *list) {
            if (entry.isString())
                keys.insert(entry.toString());
        }
    }
    QSet<std::int64_t> ids;
    if (keys.isEmpty())
        return ids;
    for (const ExchangeRate &rate :
        selectRows(m_db.tables().exchangeRates(), QStringLiteral("WHERE deleted_at IS NULL"))) {
        if (keys.contains(manualRateKey(rate.fromCurrencyId, rate.toCurrencyId, rate.date)))
            ids.insert(rate.id);
    }
    return ids;
}

void CurrencyStore::remapManualRateKeys(
    const QList<std::pair<std::int64_t, std::int64_t>> &idMap, QStringList &log)
{
    // Tested separately because manualRateKeysList gives none here too, and a document without
    // typed rates should not be logged as having a bad list.
    if (m_db.getSetting(kManualKeys).value_or(QString()).isEmpty())
        return;
    const auto list = manualRateKeysList();
    if (!list) {
        log.append(QStringLiteral("fx.manualRateKeys is not a JSON list: left as it is"));
        return;
    }
    writeRemappedManualRateKeys(*list, idMap);
}

// Keeps the order of the list. With 4 mapped to 1, 4:3 and 1:3 on one day both become 1:3 and are
// stored once, while 4:1 becomes 1:1 and is dropped.
void CurrencyStore::writeRemappedManualRateKeys(
    const QJsonArray &keys, const QList<std::pair<std::int64_t, std::int64_t>> &idMap)
{
    // Ids are looked up once, not followed through a chain: pairs 7 to 4 and 4 to 1 would leave 7
    // at 4. The merge builds no such chain, since its survivors are not duplicates themselves.
    QMap<std::int64_t, std::int64_t> map;
    for (const auto &[from, to] : idMap)
        map.insert(from, to);
    QJsonArray out;
    QSet<QString> produced;
    for (const QJsonValue &entry : keys) {
        const QStringList parts = entry.isString() ? entry.toString().split(u':') : QStringList();
        const auto from = parts.size() == 3 ? parseId(parts[0]) : std::nullopt;
        const auto to = parts.size() == 3 ? parseId(parts[1]) : std::nullopt;
        // Entries that are not text or not in three parts with numeric ids are carried over
        // unchanged rather than lost.
        if (!from || !to) {
            out.append(entry);
            continue;
        }
        const std::int64_t newFrom = map.value(*from, *from);
        const std::int64_t newTo = map.value(*to, *to);
        if (newFrom == newTo)
            continue;
        const QString rebuilt = QStringLiteral("%1:%2:%3").arg(newFrom).arg(newTo).arg(parts[2]);
        if (produced.contains(rebuilt))
            continue;
        produced.insert(rebuilt);
        out.append(rebuilt);
    }
    m_db.setSetting(kManualKeys, QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
}

// Leaves one live rate for each pair and day and soft-deletes the rest. It opens no transaction
// over all groups itself; the merge calls it inside its own. typedRateIds must hold row ids
// gathered before the merge.
void CurrencyStore::dedupeSameDateRates(const QSet<std::int64_t> &typedRateIds, QStringList &log)
{
    // Keeps the groups in the order of their lowest row id for the log; the map alone would go by
    // key text.
    QStringList order;
    QMap<QString, QList<ExchangeRate>> groups;
    for (const ExchangeRate &rate : selectRows(
             m_db.tables().exchangeRates(), QStringLiteral("WHERE deleted_at IS NULL ORDER BY id ASC"))) {
        const QString key = QStringLiteral("%1|%2|%3")
                                .arg(rate.fromCurrencyId)
                                .arg(rate.toCurrencyId)
                                .arg(rate.date.toString(Qt::ISODate));
        if (!groups.contains(key))
            order.append(key);
        groups[key].append(rate);
    }
    for (const QString &key : order) {
        const QList<ExchangeRate> &group = groups[key];
        if (group.size() < 2)
            continue;
        // The highest id stays unless a typed rate is in the group, and among several typed ones
        // the highest of those stays. For rows 3, 8 and 12 with 3 and 8 typed, 8 is kept; with
        // none typed, 12.
        std::int64_t survivor = group.last().id;
        for (const ExchangeRate &rate : group) {
            if (typedRateIds.contains(rate.id))
                survivor = rate.id;
        }
        QList<std::int64_t> dropped;
        QStringList droppedText;
        for (const ExchangeRate &rate : group) {
            if (rate.id != survivor) {
                dropped.append(rate.id);
                droppedText.append(QString::number(rate.id));
            }
        }
        // The group has at least two rows and one survivor, so dropped is not empty and the IN
        // list has at least one placeholder.
        stamped(m_db, m_db.tables().exchangeRates(), {.ids = dropped}, [&](std::int64_t stamp) {
            QList<Value> args {Value(stamp)};
            args += idValues(dropped);
            execute(m_db,
                QStringLiteral("UPDATE exchange_rates SET deleted_at = ? WHERE id IN (%1)")
                    .arg(placeholders(dropped.size())),
                args);
        });
        const ExchangeRate &first = group.first();
        log.append(QStringLiteral("rate %1\u2192%2 on %3: kept row %4, dropped %5")
                       .arg(first.fromCurrencyId)
                       .arg(first.toCurrencyId)
                       .arg(first.date.toString(Qt::ISODate).left(10))
                       .arg(survivor)
                       .arg(droppedText.join(u',')));
    }
}

} // namespace tl::db
