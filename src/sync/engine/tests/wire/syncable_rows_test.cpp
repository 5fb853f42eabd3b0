// Local rows, tombstones and the fixed records as the wire rows a push seals.

#include "tl_cloud/canonical_json.h"
#include "tl_core/time/calendar_day.h"
#include "tl_data_services/base_currency.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_data_services/readings_store.h"
#include "tl_store/currency_store.h"
#include "tl_sync_engine/syncable_rows.h"
#include "tl_sync_engine/wire_children.h"
#include "wire_fixture.h"

using namespace tl;
using namespace tl::sync;

namespace {

// Puts rows into a test database and checks what SyncableRows would push for them, mostly as exact
// canonical JSON text. readRowForPush looks a row up by type and uid and may find none, while
// rowForPush takes a queued change and answers with a row, a tombstone or an exception. Later
// cases use DocumentUidKeyRecord directly to apply and to seal a key, and the last one checks how
// repeated requeues merge. Several cases change db between assertions, so the order of their steps
// matters.
const QString kDoc = QStringLiteral("d0c");

// Stores kDoc as the document uid before each case runs; the key cases save, apply and seal keys
// under that same uid.
class SyncableRowsTest : public WireFixture {
protected:
    SyncableRowsTest() { db.setSetting(QStringLiteral("sync.documentUid"), kDoc); }

    // Replaces the uid with a known one so that expected JSON can name the account. The returned
    // value is still the local id, which later SQL needs for account_id.
    std::int64_t accountWithUid(const QString &uid)
    {
        const std::int64_t id = account(QStringLiteral("Main"));
        exec(QStringLiteral("UPDATE accounts SET uid = ? WHERE id = ?"), {uid, id});
        return id;
    }
    // An empty result becomes a marker that is not JSON, so a missing row cannot be mistaken for a
    // row without fields.
    QByteArray wire(const QString &type, const QString &uid)
    {
        const std::optional<QJsonObject> row = rows.readRowForPush(type, uid);
        return row ? cloud::canonicalJson(*row) : QByteArray("<none>");
    }

    // Initialised before the constructor body runs, so it already exists when sync.documentUid is
    // written. A value read while it is being built would miss that setting.
    SyncableRows rows {db};
};

TEST_F(SyncableRowsTest, ATransactionReadsWithItsReferencesAndChildrenAndNoLocalIds)
{
    const std::int64_t account = accountWithUid(QStringLiteral("a1"));
    const std::int64_t category = addCategory(QStringLiteral("Food"));
    exec(QStringLiteral("UPDATE categories SET uid = 'c1' WHERE id = ?"), {category});
    const std::int64_t tx = insert(QStringLiteral(
        "INSERT INTO transactions (account_id, date, type, amount, comment, uid, updated_at) VALUES (%1, "
        "1704103200, 2, '-30', 'dinner', 't1', 1700000000)")
                                       .arg(account));
    exec(QStringLiteral(
             "INSERT INTO transaction_splits (transaction_id, category_id, amount, uid, updated_at) "
             "VALUES (?, ?, '-30', 's1', 1700000000)"),
        {tx, category});

    // The account's local id is replaced by its uid a1 under $refs, and the split's category id by
    // c1 under k. The split's own uid s1 is not sent. Unset columns go out as explicit nulls, and
    // the sorted keys put the $ marks before the plain columns.
    EXPECT_EQ(wire(QStringLiteral("Transaction"), QStringLiteral("t1")),
        QByteArray(
            R"({"$children":{"s":[{"a":"-30","k":"c1","u":1700000000}]},"$refs":{"account_id":"a1"},)"
            R"("$w":2,"amount":"-30","capture_uid":null,"comment":"dinner","date":1704103200,)"
            R"("deleted_at":null,"fitid":null,"number":"","plaid_transaction_id":null,"state":0,)"
            R"("transfer_amount":null,"transfer_number":null,"transfer_state":null,"type":2,"uid":"t1",)"
            R"("updated_at":1700000000})"));
    EXPECT_EQ(wire(QStringLiteral("Transaction"), QStringLiteral("missing")), QByteArray("<none>"));
    // The uid exists, but under another type. An unknown type gives an empty result here, not an
    // exception.
    EXPECT_EQ(wire(QStringLiteral("Nonsense"), QStringLiteral("t1")), QByteArray("<none>"));
}

TEST_F(SyncableRowsTest, EachTableKindCarriesItsOwnMarks)
{
    // The main portfolio is named by its role, another one is not.
    const QString mainUid = *uidOf(QStringLiteral("portfolios"), 1);
    const QString otherUid = *uidOf(QStringLiteral("portfolios"), addPortfolio(QStringLiteral("Side")));
    EXPECT_EQ(rows.readRowForPush(QStringLiteral("Portfolio"), mainUid)->value(QStringLiteral("$wellKnown")),
        QStringLiteral("portfolio.main"));
    EXPECT_FALSE(
        rows.readRowForPush(QStringLiteral("Portfolio"), otherUid)->contains(QStringLiteral("$wellKnown")));

    // A currency travels as its identity; a key to a currency row that is gone is left out.
    exec(QStringLiteral("INSERT INTO currencies (id, code, name, symbol, decimal_places) VALUES "
                        "(50, 'CHF', 'Swiss franc', 'Fr', 2), (51, 'EUR', 'Euro', 'E', 2)"));
    const std::int64_t acc = accountWithUid(QStringLiteral("a1"));
    exec(QStringLiteral("UPDATE accounts SET currency_id = 50 WHERE id = ?"), {acc});
    const QJsonObject withCurrency = *rows.readRowForPush(QStringLiteral("Account"), QStringLiteral("a1"));
    // The currency is spelled out as an object, so its local id 50 stays behind, while the
    // portfolio is named by uid. That uid is only known at run time and has to be spliced into the
    // expected text.
    EXPECT_EQ(cloud::canonicalJson(withCurrency.value(QStringLiteral("$refs")).toObject()),
        QByteArray(R"({"currency_id":{"code":"CHF","decimals":2,"name":"Swiss franc","symbol":"Fr"},)"
                   R"("portfolio_id":")")
            + mainUid.toUtf8() + QByteArray(R"("})"));
    exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    exec(QStringLiteral("UPDATE accounts SET currency_id = 999 WHERE id = ?"), {acc});
    const QJsonObject gone = *rows.readRowForPush(QStringLiteral("Account"), QStringLiteral("a1"));
    // Both places are checked: the key must be missing from $refs, and the raw local id 999 must
    // not slip out as an ordinary column either.
    EXPECT_FALSE(gone.contains(QStringLiteral("currency_id")));
    EXPECT_FALSE(gone.value(QStringLiteral("$refs")).toObject().contains(QStringLiteral("currency_id")));
    // Switching enforcement back on does not recheck stored rows, so the account keeps its
    // dangling 999 for the rest of the case.
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));

    // A rate says whether it was typed, when that can be told.
    const QDate day(2025, 3, 5);
    exec(QStringLiteral(
             "INSERT INTO exchange_rates (from_currency_id, to_currency_id, date, rate, uid) VALUES "
             "(50, 51, ?, '0.95', 'typed'), (51, 50, ?, '1.05', 'fetched')"),
        {storedSecondsOfCalendarDay(day), storedSecondsOfCalendarDay(day)});
    // Only the direction 50 to 51 is marked. The opposite rate of the same day must still read
    // false below, which shows that the mark belongs to one direction and not to the pair.
    db::CurrencyStore(db).setRateTyped(50, 51, day, true);
    const auto typed = [&](const char *uid) {
        return rows.readRowForPush(QStringLiteral("ExchangeRate"), QString::fromLatin1(uid))
            ->value(QStringLiteral("$typed"));
    };
    EXPECT_EQ(typed("typed"), QJsonValue(true));
    EXPECT_EQ(typed("fetched"), QJsonValue(false));
    // Once the setting cannot be read as a list, $typed is left out altogether, even for the rate
    // marked above. Sending false would claim something that is no longer known.
    db.setSetting(QStringLiteral("fx.manualRateKeys"), QStringLiteral("not a list"));
    EXPECT_TRUE(typed("typed").isUndefined());
}

TEST_F(SyncableRowsTest, ARowWhoseParentHasNoUidCannotBeBuilt)
{
    const std::int64_t acc = accountWithUid(QStringLiteral("a1"));
    exec(QStringLiteral(
             "INSERT INTO transactions (account_id, date, type, amount, uid) VALUES (?, 1704103200, 2, "
             "'1', 't1')"),
        {acc});
    // The account row stays and only its uid goes. Unlike a currency key whose row is missing,
    // which is dropped quietly, this reference stops the whole row from being built.
    exec(QStringLiteral("UPDATE accounts SET uid = NULL WHERE id = ?"), {acc});
    // A try block is used instead of EXPECT_THROW so that the table and column carried by the
    // exception can be checked too.
    try {
        (void)rows.readRowForPush(QStringLiteral("Transaction"), QStringLiteral("t1"));
        ADD_FAILURE() << "built with a dangling reference";
    } catch (const WireParentUnavailable &failure) {
        EXPECT_EQ(failure.table(), QStringLiteral("transactions"));
        EXPECT_EQ(failure.column(), QStringLiteral("account_id"));
    }
}

TEST_F(SyncableRowsTest, DeletedAndVanishedRowsGoOutAsTombstones)
{
    const QByteArray tombstone = QByteArray(R"({"$w":2,"uid":"a1"})");
    accountWithUid(QStringLiteral("a1"));
    const auto pushed = [&](bool deleted) {
        return cloud::canonicalJson(
            rows.rowForPush({QStringLiteral("a1"), QStringLiteral("Account"), 5, deleted}));
    };
    // The account still exists here, so the deleted flag alone is enough to turn the push into a
    // tombstone.
    EXPECT_EQ(pushed(true), tombstone);
    EXPECT_NE(pushed(false), tombstone);
    // Keeps references between tables from interfering with the delete below.
    exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    exec(QStringLiteral("DELETE FROM accounts WHERE uid = 'a1'"));
    // The same undeleted change gave a full row before the delete. With the row gone it falls back
    // to the tombstone.
    EXPECT_EQ(pushed(false), tombstone);
    EXPECT_EQ(cloud::canonicalJson(wireTombstoneRow(QStringLiteral("a1"))), tombstone);
}

TEST_F(SyncableRowsTest, DaysGoOutAsTheyArrivedUnlessOnlyMeasured)
{
    const std::int64_t acc = accountWithUid(QStringLiteral("a1"));
    exec(QStringLiteral(
             "INSERT INTO transactions (account_id, date, type, amount, uid) VALUES (?, 1704103200, 2, "
             "'1', 't1')"),
        {acc});
    db::ReadingsStore readings(db);
    // raw and written differ by 39600 seconds, and written equals the date in the transactions
    // row. The result therefore shows which of the two values was used.
    readings.put(QStringLiteral("transactions"), QStringLiteral("t1"), QStringLiteral("date"),
        {.raw = 1704063600, .written = 1704103200});
    // readings and rows are separate objects that share only db, so the reading is flushed before
    // the first lookup.
    readings.flush();
    const auto date = [&](ReadRowOptions options) {
        return rows.readRowForPush(QStringLiteral("Transaction"), QStringLiteral("t1"), options)
            ->value(QStringLiteral("date"))
            .toInteger();
    };
    // Measuring takes the stored column, 1704103200, while an ordinary push sends the raw value of
    // the reading, 1704063600.
    EXPECT_EQ(date({.forMeasure = true}), 1704103200);
    EXPECT_EQ(date({}), 1704063600);
}

TEST_F(SyncableRowsTest, TheFixedRecordsHaveOneUidEachAndNoRowUntilChosen)
{
    struct Case {
        QString type;
        QString uid;
    };
    // The entries are used again by position further down, the key as fixed[0] and the currency as
    // fixed[1], so their order matters.
    const Case fixed[]
        = {{QStringLiteral("DocumentUidKey"), QStringLiteral("fa5b9a4497c2219b7c7a7c9fb38d5ed0")},
            {QStringLiteral("BaseCurrency"), QStringLiteral("d4ebf478d00bdeb1b7c349b8e680de8f")}};
    for (const Case &c : fixed) {
        EXPECT_EQ(fixedUidRecordOf(c.type)->recordUid, c.uid);
        // Nothing has been saved or chosen yet. An ordinary row that is missing becomes a
        // tombstone, but a fixed record throws, and it does so even when the change is flagged as
        // deleted.
        EXPECT_THROW((void)rows.rowForPush({c.uid, c.type, 5, false}), FixedRecordUnavailable);
        EXPECT_THROW((void)rows.rowForPush({c.uid, c.type, 5, true}), FixedRecordUnavailable);
        // With a uid other than the fixed one, the lookup finds nothing and does not throw.
        EXPECT_EQ(wire(c.type, QStringLiteral("00000000000000000000000000000000")), QByteArray("<none>"));
    }
    EXPECT_FALSE(fixedUidRecordOf(QStringLiteral("Account")));

    const QByteArray key(32, '\x07');
    db::DocumentUidKeyStore(db).save(false, kDoc, key);
    // The key travels as base64 under k. The row holds no uid, unlike the ordinary rows above.
    EXPECT_EQ(cloud::canonicalJson(rows.rowForPush({fixed[0].uid, fixed[0].type, 5, false})),
        QByteArray(R"({"$w":2,"k":")") + key.toBase64() + QByteArray(R"(","v":1})"));

    exec(QStringLiteral(
        "INSERT INTO currencies (id, code, name, symbol, decimal_places) VALUES (50, 'CHF', 'Swiss "
        "franc', 'Fr', 2)"));
    // The choice is made by local id, but the record sends the same four identity fields that an
    // account's currency reference carries.
    db::BaseCurrencyChoice(db).chooseBaseCurrency(50);
    EXPECT_EQ(cloud::canonicalJson(rows.rowForPush({fixed[1].uid, fixed[1].type, 5, false})),
        QByteArray(R"({"$w":2,"code":"CHF","decimals":2,"name":"Swiss franc","symbol":"Fr"})"));
}

// Taking the smaller key makes devices agree whichever record arrives first. A device holding
// bytes of 0x50 that receives 0x60 keeps its own and asks for a resend; the device with 0x60 then
// receives 0x50, finds it smaller and applies it.
TEST_F(SyncableRowsTest, EveryDeviceSettlesOnTheSmallestDocumentUidKey)
{
    using Kind = db::ApplyOutcome::Kind;
    const QByteArray stored(32, '\x50');
    struct Case {
        const char *name;
        QByteArray incoming;
        db::ApplyOutcome outcome;
        QByteArray keptKey;
        // The confirmed state expected after the apply. Its inverse is also what save receives
        // beforehand.
        bool confirmed;
    };
    const Case cases[] = {
        {"the same key", stored, {.kind = Kind::noop, .reason = db::NoopReason::identical}, stored, true},
        {"a smaller key", QByteArray(32, '\x10'), {.kind = Kind::applied, .stampSeconds = 1700000000},
            QByteArray(32, '\x10'), true},
        {"a larger key", QByteArray(32, '\x60'),
            {.kind = Kind::noop, .reason = db::NoopReason::tieKeptLocal, .resend = true}, stored, false},
    };
    db::DocumentUidKeyStore keys(db);
    for (const Case &c : cases) {
        // Saved again in each round, because the smaller-key case leaves 0x10 in the store.
        keys.save(c.confirmed ? false : true, kDoc, stored);
        // The stamp is passed in milliseconds and reported in whole seconds, cut and not rounded:
        // 1700000000999 gives 1700000000.
        const db::ApplyOutcome outcome
            = DocumentUidKeyRecord::apply(db, kDoc, DocumentUidKeyRecord::rowOf(c.incoming), 1700000000999);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(keys.readState(kDoc), (db::DocumentUidKeyState {kDoc, c.keptKey, c.confirmed})) << c.name;
    }
    // With no key in the store there is nothing to compare against, so the incoming key is applied
    // and counts as confirmed.
    keys.clear();
    EXPECT_EQ(
        DocumentUidKeyRecord::apply(db, kDoc, DocumentUidKeyRecord::rowOf(stored), 5000).kind, Kind::applied);
    EXPECT_EQ(keys.readState(kDoc), (db::DocumentUidKeyState {kDoc, stored, true}));

    // In order: a key one byte short, version 2 with a well-formed key, text that is not base64,
    // and no key at all. Each is reported against field k, even where only the version is wrong.
    const QJsonObject malformed[] = {
        DocumentUidKeyRecord::rowOf(QByteArray(31, '\x01')),
        {{QStringLiteral("v"), 2}, {QStringLiteral("k"), QString::fromLatin1(stored.toBase64())}},
        {{QStringLiteral("v"), 1}, {QStringLiteral("k"), QStringLiteral("!!not base64!!")}},
        {{QStringLiteral("v"), 1}},
    };
    for (const QJsonObject &row : malformed) {
        try {
            (void)DocumentUidKeyRecord::apply(db, kDoc, row, 5000);
            ADD_FAILURE() << "applied " << json(row).toStdString();
        } catch (const db::FixedRecordMalformed &failure) {
            EXPECT_EQ(failure.field(), QStringLiteral("k"));
        }
    }
}

TEST_F(SyncableRowsTest, TheFirstKeyRecordIsSealedUnderKeyVersionOne)
{
    const QByteArray dekBytes(32, '\x2a');
    const SecretBytes dek(std::span(reinterpret_cast<const unsigned char *>(dekBytes.constData()), 32));
    const QByteArray key(32, '\x05');
    // The stamp keeps its 123 milliseconds in the container, unlike the whole seconds reported by
    // an apply.
    const cloud::SyncRecordContainer sealed
        = DocumentUidKeyRecord::seal(dek, kDoc, key, 1700000000123, QStringLiteral("u1"));
    EXPECT_EQ(sealed.recordUid, DocumentUidKeyRecord::recordUid);
    EXPECT_EQ(sealed.keyVersion, 1u);
    EXPECT_EQ(sealed.updatedAtMillis, 1700000000123);
    const auto opened
        = cloud::decodeSyncRecord(sealed, {.userUid = QStringLiteral("u1"), .documentUid = kDoc}, dek);
    // A fatal check, because std::get on the next line would throw if the container had not been
    // decoded.
    ASSERT_TRUE(std::holds_alternative<cloud::SyncRecordDecoded>(opened));
    const auto &decoded = std::get<cloud::SyncRecordDecoded>(opened);
    EXPECT_EQ(decoded.recordType, QStringLiteral("DocumentUidKey"));
    EXPECT_EQ(DocumentUidKeyRecord::parseRow(decoded.row.toQt()), key);
    // Bound to its document: another document's scope cannot open it.
    EXPECT_TRUE(std::holds_alternative<cloud::SyncRecordQuarantined>(cloud::decodeSyncRecord(
        sealed, {.userUid = QStringLiteral("u1"), .documentUid = QStringLiteral("other")}, dek)));
}

TEST_F(SyncableRowsTest, ARequeueKeepsTheLargerStampAndTheFirstKindAndFlag)
{
    // The two records are queued in opposite orders, 200 then 100 and 100 then 300. Keeping the
    // first stamp would leave p1 at 100 and keeping the last would leave a1 at 100; only the
    // larger one gives 200 and 300.
    requeueForPush(db, QStringLiteral("Account"), QStringLiteral("a1"), 200, true);
    requeueForPush(db, QStringLiteral("Account"), QStringLiteral("a1"), 100);
    requeueForPush(db, QStringLiteral("Payee"), QStringLiteral("p1"), 100);
    requeueForPush(db, QStringLiteral("Payee"), QStringLiteral("p1"), 300);
    const auto queued = [&](const char *uid) {
        // deleted_at holds the flag here, 1 for true and 0 when the argument is left out. A NULL
        // in any of the three columns would make the whole joined text NULL.
        return textOf(QStringLiteral("SELECT record_type || ' ' || updated_at || ' ' || deleted_at FROM "
                                     "pending_changes WHERE record_uid = '%1'")
                          .arg(QString::fromLatin1(uid)));
    };
    EXPECT_EQ(queued("a1"), QStringLiteral("Account 200 1"));
    EXPECT_EQ(queued("p1"), QStringLiteral("Payee 300 0"));
}

} // namespace
