/*
 * Keeps the banks, ties local accounts to accounts of a bank feed, and reads the document
 * protection rows. Banks and feed links are ended by setting deleted_at, which lets restoreBanks
 * and setBankFeedLink bring a row back. Apart from the seeding, writes run inside stamped or
 * writeStamped, which hand the time stamp to the lambda. Accounts refer to a bank through bank_id,
 * and that reference decides whether a bank may be deleted.
 */
#include "tl_store/bank_store.h"

#include "tl_core/ids/uid.h"
#include "tl_core/message_ids.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

#include <QSet>

#include <algorithm>

namespace tl::db {

using namespace detail;

Message BankInUse::message() const
{
    return msg::storeBankInUse(accountIds.size());
}

void BankStore::ensureSeededBanks(const QList<CatalogBank> &entries)
{
    // One transaction: a failure part-way must not leave a partial catalog
    // that the emptiness check would then keep forever.
    m_db.transaction([&] {
        // A single row is enough to skip the seeding, even one marked deleted, so a user who
        // deleted all banks does not get the catalog back.
        if (selectInt(m_db, QStringLiteral("SELECT 1 FROM banks LIMIT 1")))
            return;
        for (const CatalogBank &entry : entries) {
            // The uid is derived from the catalog id, so two databases seeded from the same entry
            // agree on it. With updated_at at 0, a row edited later carries a newer stamp than any
            // seeded copy.
            execute(m_db,
                QStringLiteral(
                    "INSERT INTO banks (catalog_id, name, country, uid, updated_at) VALUES (?, ?, ?, ?, 0)"),
                {Value(entry.id), Value(entry.name), Value(entry.country),
                    Value(derivedUid(QStringLiteral("bank:catalog"), {entry.id}))});
        }
    });
}

QList<Bank> BankStore::banks()
{
    return liveByName(m_db.tables().banks());
}

// Refuses while a live account uses the bank and returns those accounts instead, with nothing
// changed. Accounts marked deleted do not block it; they are detached along with the deletion.
Expected<void, BankInUse> BankStore::deleteBank(std::int64_t bankId)
{
    return m_db.transaction([&]() -> Expected<void, BankInUse> {
        QList<std::int64_t> ids;
        QStringList names;
        Statement st = prepare(m_db,
            QStringLiteral("SELECT id, name FROM accounts WHERE bank_id = ? AND deleted_at IS NULL"),
            {Value(bankId)});
        while (st.step()) {
            ids.append(st.columnInt64(0));
            names.append(st.columnText(1));
        }
        if (ids.isEmpty()) {
            detachAndDeleteBank(bankId);
            return {};
        }
        // Only the names are sorted, while the ids stay in query order, so after this step the two
        // lists must not be paired by index.
        std::stable_sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
        return unexpected(BankInUse {std::move(ids), std::move(names)});
    });
}

// Detaches the accounts before marking the bank, so no account keeps pointing to a deleted bank.
// Must run inside the caller's transaction, or a failure between the two writes would leave the
// accounts detached from a bank that still exists.
void BankStore::detachAndDeleteBank(std::int64_t bankId)
{
    stamped(m_db, m_db.tables().accounts(), {.everyRow = true}, [&](std::int64_t stamp) {
        execute(m_db, QStringLiteral("UPDATE accounts SET bank_id = NULL, updated_at = ? WHERE bank_id = ?"),
            {Value(stamp), Value(bankId)});
    });
    stamped(m_db, m_db.tables().banks(), {.ids = {bankId}}, [&](std::int64_t stamp) {
        execute(m_db, QStringLiteral("UPDATE banks SET deleted_at = ? WHERE id = ?"),
            {Value(stamp), Value(bankId)});
    });
}

// Counts a reference from any account, including one marked deleted. A bank held only by a deleted
// account is therefore not in this list, although deleteBank would accept it.
QList<std::int64_t> BankStore::unusedBankIds()
{
    const QList<std::int64_t> usedList
        = selectInts(m_db, QStringLiteral("SELECT bank_id FROM accounts WHERE bank_id IS NOT NULL"));
    // The NULL filter in SQL and the set make each test a plain lookup instead of a query per
    // bank.
    const QSet<std::int64_t> used(usedList.begin(), usedList.end());
    QList<std::int64_t> out;
    for (std::int64_t id :
        selectInts(m_db, QStringLiteral("SELECT id FROM banks WHERE deleted_at IS NULL"))) {
        if (!used.contains(id))
            out.append(id);
    }
    return out;
}

// Finds and deletes in one transaction, so no account can take up a bank between the two steps.
// The returned ids are in the form restoreBanks takes.
QList<std::int64_t> BankStore::deleteUnusedBanks()
{
    return m_db.transaction([&] {
        const QList<std::int64_t> ids = unusedBankIds();
        for (const QList<std::int64_t> &chunk : chunksOf(ids)) {
            stamped(m_db, m_db.tables().banks(), {.ids = chunk}, [&](std::int64_t stamp) {
                QList<Value> args {Value(stamp)};
                args += idValues(chunk);
                execute(m_db,
                    QStringLiteral("UPDATE banks SET deleted_at = ? WHERE id IN (%1)")
                        .arg(placeholders(chunk.size())),
                    args);
            });
        }
        return ids;
    });
}

// Clears the deletion mark only. Accounts that deleteBank detached stay without a bank, since
// their former bank_id is not kept here.
void BankStore::restoreBanks(const QList<std::int64_t> &bankIds)
{
    if (bankIds.isEmpty())
        return;
    m_db.transaction([&] {
        for (const QList<std::int64_t> &chunk : chunksOf(bankIds)) {
            stamped(m_db, m_db.tables().banks(), {.ids = chunk}, [&](std::int64_t stamp) {
                QList<Value> args {Value(stamp)};
                args += idValues(chunk);
                // The last condition keeps this update away from banks that are already live, so a
                // repeated restore does not give them a new updated_at.
                execute(m_db,
                    QStringLiteral("UPDATE banks SET deleted_at = NULL, updated_at = ? WHERE id IN (%1) AND "
                                   "deleted_at IS NOT NULL")
                        .arg(placeholders(chunk.size())),
                    args);
            });
        }
    });
}

// Looks for a live bank by catalog id first, then by exact name, then by name without regard to
// case, and inserts one if all three fail. The name is still tried when a catalog id was given but
// not found. An existing bank is returned unchanged; country and catalog id are used just for a
// new row.
std::int64_t BankStore::getOrCreateBank(
    const QString &name, const std::optional<QString> &catalogId, const QString &country)
{
    const QString trimmed = name.trimmed();
    const bool hasCatalog = catalogId && !catalogId->isEmpty();
    // The key names what is being looked up, so that equal requests share it: " Alpha " and
    // "alpha" both give "bank:alpha".
    const QString key
        = hasCatalog ? QStringLiteral("bank:cat:") + *catalogId : QStringLiteral("bank:") + trimmed.toLower();
    return m_db.getOrCreateGuard().run(key, [&]() -> std::int64_t {
        if (hasCatalog) {
            if (auto id = selectInt(m_db,
                    QStringLiteral(
                        "SELECT id FROM banks WHERE catalog_id = ? AND deleted_at IS NULL LIMIT 1"),
                    {Value(*catalogId)}))
                return *id;
        }
        // Holds the lowest id that matches apart from case, while the loop goes on looking for an
        // exact match. With 3 "alpha" and 7 "Alpha" stored, "Alpha" gives 7 and "ALPHA" gives 3.
        std::optional<std::int64_t> caseless;
        {
            Statement st = prepare(
                m_db, QStringLiteral("SELECT id, name FROM banks WHERE deleted_at IS NULL ORDER BY id ASC"));
            while (st.step()) {
                const QString stored = st.columnText(1).trimmed();
                if (stored == trimmed)
                    return st.columnInt64(0);
                if (!caseless && stored.toLower() == trimmed.toLower())
                    caseless = st.columnInt64(0);
            }
        }
        if (caseless)
            return *caseless;
        // Stamped, so that the pending-change tracker finds the new bank.
        return stamped(m_db, m_db.tables().banks(), {}, [&](std::int64_t stamp) {
            execute(m_db,
                QStringLiteral(
                    "INSERT INTO banks (name, catalog_id, country, uid, updated_at) VALUES (?, ?, ?, ?, ?)"),
                {Value(trimmed), Value(catalogId), Value(country), Value(newUid()), Value(stamp)});
            return m_db.connection().lastInsertRowId();
        });
    });
}

namespace {

// The order must match kBankColumns and the SET list in updateBank, because the values are bound
// by position. The last four go through nullIfBlank; the first five are passed on as they are.
QList<Value> bankValues(const BankDetails &d)
{
    return {Value(d.name), Value(d.country), Value(d.address), Value(d.phone), Value(d.website),
        Value(TransactionStore::nullIfBlank(d.comment)), Value(TransactionStore::nullIfBlank(d.bankNumber)),
        Value(TransactionStore::nullIfBlank(d.swiftCode)),
        Value(TransactionStore::nullIfBlank(d.transferCode))};
}

const QString kBankColumns = QStringLiteral(
    "name, country, address, phone, website, comment, bank_number, swift_code, transfer_code");

} // namespace

// Does not look for an existing bank of the same name, unlike getOrCreateBank. The nine details
// plus uid and updated_at make the eleven placeholders.
std::int64_t BankStore::addBank(const BankDetails &details)
{
    return stamped(m_db, m_db.tables().banks(), {}, [&](std::int64_t stamp) {
        QList<Value> args = bankValues(details);
        args += {Value(newUid()), Value(stamp)};
        execute(m_db,
            QStringLiteral("INSERT INTO banks (%1, uid, updated_at) VALUES (%2)")
                .arg(kBankColumns, placeholders(args.size())),
            args);
        return m_db.connection().lastInsertRowId();
    });
}

// Overwrites all nine details, so the caller must pass the complete set: a field left empty
// replaces what was stored.
void BankStore::updateBank(std::int64_t bankId, const BankDetails &details)
{
    stamped(m_db, m_db.tables().banks(), {.ids = {bankId}}, [&](std::int64_t stamp) {
        QList<Value> args = bankValues(details);
        args += {Value(stamp), Value(bankId)};
        execute(m_db,
            QStringLiteral(
                "UPDATE banks SET name = ?, country = ?, address = ?, phone = ?, website = ?, comment = ?, "
                "bank_number = ?, swift_code = ?, transfer_code = ?, updated_at = ? WHERE id = ?"),
            args);
    });
}

// Points a feed account to a local account and leaves a single live link for it. Rows are found by
// the uid derived from the current salt, by the uids from the alternate salts, or by the pair of
// item and feed account, so a link made under another salt is reused instead of doubled.
void BankStore::setBankFeedLink(const QString &localAccountUid, const QString &itemId,
    const QString &feedAccountId, const QString &uidSalt, const QStringList &alternateSalts)
{
    const QString linkUid = derivedUid(QStringLiteral("bankfeedlink"), {uidSalt, itemId, feedAccountId});
    QStringList candidates {linkUid};
    for (const QString &salt : alternateSalts)
        candidates.append(derivedUid(QStringLiteral("bankfeedlink"), {salt, itemId, feedAccountId}));
    const QString kLinks = QStringLiteral("bank_feed_links");
    m_db.transaction([&] {
        struct Link {
            std::int64_t id;
            QString uid;
            bool live;
        };
        QList<Link> links;
        {
            // The order of the arguments follows the SQL: with two alternate salts there are three
            // uids for the IN list, then the item id and the feed account id.
            QList<Value> args;
            for (const QString &uid : candidates)
                args.append(Value(uid));
            args += {Value(itemId), Value(feedAccountId)};
            Statement st = prepare(m_db,
                QStringLiteral("SELECT id, uid, deleted_at IS NULL FROM bank_feed_links WHERE uid IN (%1) OR "
                               "(plaid_item_id = ? AND plaid_account_id = ?) ORDER BY id ASC")
                    .arg(placeholders(candidates.size())),
                args);
            while (st.step())
                links.append({st.columnInt64(0), st.columnText(1), st.columnInt64(2) != 0});
        }
        QStringList uids = candidates;
        // Rows found by the item and account pair may carry a uid that is not among the
        // candidates, so their uids are added before the write is announced.
        for (const Link &link : std::as_const(links))
            uids.append(link.uid);
        StampedRows rows {.uids = uids};
        m_db.writeStamped(kLinks, rows, [&](const QDateTime &stampTime) {
            const std::int64_t stamp = timestampSeconds(stampTime);
            if (links.isEmpty()) {
                execute(m_db,
                    QStringLiteral(
                        "INSERT INTO bank_feed_links (account_uid, plaid_account_id, plaid_item_id, uid, "
                        "updated_at) VALUES (?, ?, ?, ?, ?)"),
                    {Value(localAccountUid), Value(feedAccountId), Value(itemId), Value(linkUid),
                        Value(stamp)});
                return;
            }
            // Live before ended, the current uid first within each; then by id.
            std::stable_sort(links.begin(), links.end(), [&](const Link &a, const Link &b) {
                if (a.live != b.live)
                    return a.live;
                return (a.uid == linkUid) && (b.uid != linkUid);
            });
            // The first row takes the new account, and is revived if it had ended. It keeps its
            // own uid, even when that is not linkUid.
            execute(m_db,
                QStringLiteral("UPDATE bank_feed_links SET account_uid = ?, updated_at = ?, deleted_at = "
                               "NULL WHERE id = ?"),
                {Value(localAccountUid), Value(stamp), Value(links.first().id)});
            // Ends the other live links. Take 4 ended with linkUid, 6 live with another uid and 9
            // live with linkUid: sorted they are 9, 6, 4, so 9 is updated, 6 is ended and 4 is not
            // touched.
            for (qsizetype i = 1; i < links.size(); ++i) {
                if (!links[i].live)
                    continue;
                execute(m_db,
                    QStringLiteral("UPDATE bank_feed_links SET updated_at = ?, deleted_at = ? WHERE id = ?"),
                    {Value(stamp), Value(stamp), Value(links[i].id)});
            }
        });
    });
}

// Returns the result of the update, or 0 when the item has no live link; in that case writeStamped
// is not called at all. A row without a uid is still ended by its id.
std::int64_t BankStore::endBankFeedLinksForItem(const QString &itemId)
{
    const QString kLinks = QStringLiteral("bank_feed_links");
    return m_db.transaction([&]() -> std::int64_t {
        StampedRows rows;
        {
            Statement st = prepare(m_db,
                QStringLiteral(
                    "SELECT id, uid FROM bank_feed_links WHERE plaid_item_id = ? AND deleted_at IS NULL"),
                {Value(itemId)});
            while (st.step()) {
                rows.ids.append(st.columnInt64(0));
                if (!st.isNull(1))
                    rows.uids.append(st.columnText(1));
            }
        }
        if (rows.ids.isEmpty())
            return 0;
        return m_db.writeStamped(kLinks, rows, [&](const QDateTime &stampTime) {
            const std::int64_t stamp = timestampSeconds(stampTime);
            QList<Value> args {Value(stamp), Value(stamp)};
            for (qint64 id : rows.ids)
                args.append(Value(id));
            return execute(m_db,
                QStringLiteral("UPDATE bank_feed_links SET updated_at = ?, deleted_at = ? WHERE id IN (%1)")
                    .arg(placeholders(rows.ids.size())),
                args);
        });
    });
}

QList<BankFeedLink> BankStore::activeBankFeedLinks()
{
    return selectRows(m_db.tables().bankFeedLinks(), QStringLiteral("WHERE deleted_at IS NULL"));
}

QList<DocumentProtection> BankStore::liveDocumentProtections()
{
    return selectRows(
        m_db.tables().documentProtections(), QStringLiteral("WHERE deleted_at IS NULL AND protected = 1"));
}

// The device_id comparison is NULL for a row without a device id, and NOT leaves it NULL, so such
// a row does not count as another device.
bool BankStore::isProtectedOnAnotherDevice(const QString &deviceId)
{
    return selectInt(m_db,
        QStringLiteral("SELECT 1 FROM document_protections WHERE "
                       "deleted_at IS NULL AND protected = 1 AND NOT "
                       "(device_id = ?) LIMIT 1"),
        {Value(deviceId)})
        .has_value();
}

} // namespace tl::db
