// The document uid key, natural-key uids of new and existing rows, and the
// one survivor per natural key.

#include "services_fixture.h"
#include "tl_core/ids/natural_key_uid.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_data_services/natural_key_uids.h"
#include "tl_store/budget_store.h"
#include "tl_store/investment_store.h"

using namespace tl;
using namespace tl::db;

namespace {

// The uid the fixture stores as the document's own. It returns as the "d" field of the stored key
// and as the part before the colon in the rewrite mark.
const QString kDoc = QStringLiteral("d0c");

class NaturalKeysTest : public ServicesFixture {
protected:
    // A test begins with a document uid but no key, so what happens before a key exists can be
    // checked by simply not calling save().
    NaturalKeysTest() { db.setSetting(QStringLiteral("sync.documentUid"), kDoc); }
    // 32 bytes is the length the key store accepts; 31 and 33 are refused below. Another fill
    // character gives a different key of valid length.
    QByteArray key(char fill = 'k') { return QByteArray(32, fill); }
    std::int64_t investment(const QString &uid)
    {
        exec(QStringLiteral("INSERT INTO investments (symbol, uid) VALUES ('X', ?)"), {uid});
        return db.connection().lastInsertRowId();
    }
    // An updatedAt of 0 is written as NULL, a row without a stamp, and an absent deletedAt leaves
    // the row live. A date of 1735725600 is 10:00 UTC on 1 January 2025.
    std::int64_t price(std::int64_t inv, std::int64_t date, std::int64_t updatedAt,
        std::optional<std::int64_t> deletedAt = {})
    {
        exec(QStringLiteral("INSERT INTO investment_prices (investment_id, date, price, updated_at, "
                            "deleted_at) VALUES (?, ?, "
                            "'1', ?, ?)"),
            {inv, date, updatedAt ? Value(updatedAt) : Value(), deletedAt ? Value(*deletedAt) : Value()});
        return db.connection().lastInsertRowId();
    }
    // The table name is put in by arg() because SQL can't bind an identifier; the id is bound as
    // usual.
    bool trashed(const QString &table, std::int64_t id)
    {
        return value(QStringLiteral("SELECT deleted_at FROM %1 WHERE id = ?").arg(table), {id})->isNull()
            == false;
    }
    void settleDates() { (void)db.correctDatesAtOpen(); }
    // Initialized before the constructor's body stores the document uid, so the store has to look
    // that uid up when it is used, not when it is built.
    DocumentUidKeyStore keys {db};
};

TEST_F(NaturalKeysTest, AKeyReadsOnlyForItsDocumentAndWhenWellFormed)
{
    keys.save(false, kDoc, key());
    EXPECT_EQ(keys.readState(), (DocumentUidKeyState {kDoc, key(), false}));
    EXPECT_TRUE(keys.seen(kDoc));
    // The text is compared whole, which pins the field names, their order and the spacing as well
    // as the values.
    EXPECT_EQ(db.getSetting(QStringLiteral("uidkey.key")),
        QStringLiteral("{\"d\":\"d0c\",\"k\":\"%1\",\"c\":false}")
            .arg(QString::fromLatin1(key().toBase64())));

    struct Case {
        const char *name;
        QString json;
    };
    // The first entry holds a full 32-byte key, so its "d" is the sole reason to refuse it. The
    // next two name the right document and miss the length by one byte on either side.
    const QList<Case> unreadable {
        {"other document",
            QStringLiteral("{\"d\":\"other\",\"k\":\"%1\",\"c\":true}")
                .arg(QString::fromLatin1(key().toBase64()))},
        {"31 bytes",
            QStringLiteral("{\"d\":\"d0c\",\"k\":\"%1\"}")
                .arg(QString::fromLatin1(QByteArray(31, 'k').toBase64()))},
        {"33 bytes",
            QStringLiteral("{\"d\":\"d0c\",\"k\":\"%1\"}")
                .arg(QString::fromLatin1(QByteArray(33, 'k').toBase64()))},
        {"not json", QStringLiteral("{d0c")},
    };
    for (const Case &c : unreadable) {
        SCOPED_TRACE(c.name);
        db.setSetting(QStringLiteral("uidkey.key"), c.json);
        EXPECT_FALSE(keys.readState());
        EXPECT_FALSE(keys.readKey());
    }
    // Here "c" is the string "true" and not the JSON boolean, and it must not count as confirmed.
    db.setSetting(QStringLiteral("uidkey.key"),
        QStringLiteral("{\"d\":\"d0c\",\"k\":\"%1\",\"c\":\"true\"}")
            .arg(QString::fromLatin1(key().toBase64())));
    EXPECT_FALSE(keys.confirmed());
    keys.setConfirmed(true);
    EXPECT_TRUE(keys.confirmed());
    const std::optional<QString> written = db.getSetting(QStringLiteral("uidkey.key"));
    // Confirming a key that is already confirmed leaves the stored text as it was.
    keys.setConfirmed(true);
    EXPECT_EQ(db.getSetting(QStringLiteral("uidkey.key")), written);

    // A table's mark says its uids were made under a key, so clearing the key has to take the mark
    // away too.
    db.setSetting(kRewrittenForSetting + QStringLiteral(".exchange_rates"), QStringLiteral("m"));
    keys.clear();
    EXPECT_FALSE(keys.readState());
    EXPECT_FALSE(db.getSetting(QStringLiteral("uidkey.seen")));
    EXPECT_FALSE(db.getSetting(kRewrittenForSetting + QStringLiteral(".exchange_rates")));
}

TEST_F(NaturalKeysTest, NewRowsTakeKeyedUidsOnceThereIsAKey)
{
    // 32 lowercase hex digits, the form a security's uid needs before a price uid can be derived
    // from it.
    const QString invUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    const std::int64_t inv = investment(invUid);
    // Taken before a key is saved and used again afterwards, so the source must look up the key at
    // the call and not keep what it found when it was made.
    const NaturalKeyUidSource source = naturalKeyUidSource();
    EXPECT_FALSE(source.price(db, inv, QDate(2025, 1, 2)));
    keys.save(true, kDoc, key());
    EXPECT_EQ(source.price(db, inv, QDate(2025, 1, 2)), priceUid(key(), QDate(2025, 1, 2), invUid));
    const std::int64_t sloppy = investment(QStringLiteral("NOT-OPAQUE"));
    // The key is there, but the security's uid has the wrong form, so no price uid can be derived.
    EXPECT_FALSE(source.price(db, sloppy, QDate(2025, 1, 2)));
}

TEST_F(NaturalKeysTest, RewriteUnderTheKeyAndItsMarks)
{
    settleDates();
    const QString invUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    const std::int64_t inv = investment(invUid);
    const std::int64_t live = price(inv, 1735725600, 0); // 2025-01-01, no stamp yet
    // Without a key there is nothing to derive uids from, and the rewrite reports no mark.
    EXPECT_FALSE(rewriteNaturalKeyUids(db).keyMark);

    keys.save(true, kDoc, key());
    EXPECT_TRUE(naturalKeyRewriteDue(db));
    // The mark joins the document uid and the key, so a change of either makes the stored mark
    // differ and the rewrite due again.
    const QString mark = kDoc + QStringLiteral(":") + QString::fromLatin1(key().toBase64());
    EXPECT_EQ(rewriteNaturalKeyUids(db).keyMark, mark);
    EXPECT_EQ(uidOf(QStringLiteral("investment_prices"), live), priceUid(key(), QDate(2025, 1, 1), invUid));
    // The row had no updated_at; the rewrite gives it the stamp 1, so a real edit from any later
    // second still counts as newer.
    EXPECT_EQ(updatedSecs(QStringLiteral("investment_prices"), live), 1);
    EXPECT_EQ(db.getSetting(kRewrittenForSetting), mark);
    EXPECT_FALSE(naturalKeyRewriteDue(db));
    EXPECT_TRUE(naturalKeyTableReleased(db, QStringLiteral("investment_prices")));

    // A live price whose security has no opaque uid blocks its table and the
    // document mark; the others still get theirs.
    db.clearSetting(kRewrittenForSetting);
    // Same day as the first price but another security, so it is no duplicate. "XYZ" can't yield a
    // keyed uid, which is what blocks the table.
    price(investment(QStringLiteral("XYZ")), 1735725600, 5);
    // The earlier rewrite left this mark. It has to go first, or its presence below would say
    // nothing about the blocked run.
    db.clearSetting(kRewrittenForSetting + QStringLiteral(".investment_prices"));
    (void)rewriteNaturalKeyUids(db);
    EXPECT_FALSE(db.getSetting(kRewrittenForSetting));
    EXPECT_FALSE(db.getSetting(kRewrittenForSetting + QStringLiteral(".investment_prices")));
    EXPECT_EQ(db.getSetting(kRewrittenForSetting + QStringLiteral(".exchange_rates")), mark);
}

TEST_F(NaturalKeysTest, AKeyChangeOnASyncedTableQueuesTheOldAndNewUids)
{
    settleDates();
    const std::int64_t inv = investment(QStringLiteral("0123456789abcdef0123456789abcdef"));
    const std::int64_t live = price(inv, 1735725600, 77);
    keys.save(true, kDoc, key('a'));
    (void)rewriteNaturalKeyUids(db);
    const QString oldUid = *uidOf(QStringLiteral("investment_prices"), live);
    // A cursor makes the table count as synced. It is set after the first rewrite, so the change
    // from key a to key b is the one that queues anything.
    db.setSetting(QStringLiteral("sync.cursor.investment_prices"), QStringLiteral("5"));
    keys.save(true, kDoc, key('b'));
    // The table's mark still names the old key, so the table is held back until the next rewrite.
    EXPECT_FALSE(naturalKeyTableReleased(db, QStringLiteral("investment_prices")));
    (void)rewriteNaturalKeyUids(db);
    const QString newUid = *uidOf(QStringLiteral("investment_prices"), live);
    // The old uid is queued as a deletion with the stamp 1, and the new one as a live record with
    // the row's own 77, not the time of the rewrite.
    EXPECT_EQ(
        intAt(QStringLiteral("SELECT deleted_at FROM pending_changes WHERE record_uid = ?"), {oldUid}), 1);
    EXPECT_EQ(intAt(QStringLiteral(
                        "SELECT updated_at FROM pending_changes WHERE record_uid = ? AND deleted_at = 0"),
                  {newUid}),
        77);
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 2);
}

// Both prices share security and day and so derive the same uid. The live row takes it and the
// trashed one stays as it was, yet the document mark is still written, unlike with a live row that
// can't get a uid.
TEST_F(NaturalKeysTest, ATrashedRowWhoseKeyedUidIsTakenKeepsItsUidAndBlocksNothing)
{
    settleDates();
    const QString invUid = QStringLiteral("0123456789abcdef0123456789abcdef");
    const std::int64_t inv = investment(invUid);
    const std::int64_t live = price(inv, 1735725600, 5);
    const std::int64_t trashedRow = price(inv, 1735725600, 5, 9);
    const std::optional<QString> before = uidOf(QStringLiteral("investment_prices"), trashedRow);
    keys.save(true, kDoc, key());
    (void)rewriteNaturalKeyUids(db);
    EXPECT_EQ(uidOf(QStringLiteral("investment_prices"), live), priceUid(key(), QDate(2025, 1, 1), invUid));
    EXPECT_EQ(uidOf(QStringLiteral("investment_prices"), trashedRow), before);
    EXPECT_TRUE(db.getSetting(kRewrittenForSetting));
}

TEST_F(NaturalKeysTest, OneSurvivorPerNaturalKey)
{
    // Three days, three rules: the later stamp wins (20 over 10), equal stamps go to the higher
    // id, and a row without a stamp loses even to 1. The row stamped 99 is already trashed and
    // doesn't compete.
    const std::int64_t inv = investment(QStringLiteral("0123456789abcdef0123456789abcdef"));
    const std::int64_t older = price(inv, 1735725600, 10);
    const std::int64_t newer = price(inv, 1735725600, 20);
    const std::int64_t tieLow = price(inv, 1735812000, 30);
    const std::int64_t tieHigh = price(inv, 1735812000, 30);
    const std::int64_t unstamped = price(inv, 1735898400, 0);
    const std::int64_t stamped = price(inv, 1735898400, 1);
    const std::int64_t alreadyGone = price(inv, 1735898400, 99, 50);
    const std::int64_t acc = addAccount(QStringLiteral("A"));
    // Same account and day but different ending balances; both rows are expected to stay.
    exec(QStringLiteral("INSERT INTO reconciliations (account_id, date, ending_balance) VALUES (?, "
                        "1735725600, '10'), (?, "
                        "1735725600, '11')"),
        {acc, acc});
    const std::int64_t cat = addCategory(QStringLiteral("Food"));
    // 1 and 15 January 2025: different times in one month, so they share a natural key and one of
    // them goes. The column name is quoted because LIMIT is an SQL keyword.
    exec(QStringLiteral("INSERT INTO budget_limit_history (category_id, month, \"limit\", updated_at) VALUES "
                        "(?, 1735725600, "
                        "'1', 5), (?, 1736935200, '2', 6)"),
        {cat, cat});

    keepOneSurvivorPerNaturalKeyOf(db);
    for (std::int64_t id : {older, tieLow, unstamped})
        EXPECT_TRUE(trashed(QStringLiteral("investment_prices"), id)) << id;
    for (std::int64_t id : {newer, tieHigh, stamped})
        EXPECT_FALSE(trashed(QStringLiteral("investment_prices"), id)) << id;
    // A row trashed earlier keeps its deletion time of 50.
    EXPECT_EQ(
        intAt(QStringLiteral("SELECT deleted_at FROM investment_prices WHERE id = ?"), {alreadyGone}), 50);
    // Trashing a loser leaves its updated_at alone.
    EXPECT_EQ(updatedSecs(QStringLiteral("investment_prices"), older), 10);
    EXPECT_EQ(count(QStringLiteral("reconciliations WHERE deleted_at IS NULL")), 2);
    EXPECT_EQ(count(QStringLiteral("budget_limit_history WHERE deleted_at IS NULL")), 1);
}

} // namespace
