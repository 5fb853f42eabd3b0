// Attachment blob references, the base currency choice and the bank catalog.

#include "services_fixture.h"
#include "tl_data_services/attachment_blob_repository.h"
#include "tl_data_services/base_currency.h"
#include "tl_data_services/catalog_source.h"

#include <QJsonObject>

using namespace tl;
using namespace tl::db;

namespace {

class BlobRefTest : public ServicesFixture {
protected:
    // Inserts an attachment that belongs to no transaction. Its update time is the fixed value
    // 100, so a later stamp proves a write; a given deletedAt puts the row in the trash from the
    // start.
    std::int64_t attachment(std::optional<std::int64_t> deletedAt = {})
    {
        exec(QStringLiteral("INSERT INTO transaction_attachments (file_name, stored_path, uid, updated_at, "
                            "deleted_at) VALUES "
                            "('a.pdf', 'a.pdf', lower(hex(randomblob(16))), 100, ?)"),
            {deletedAt ? Value(*deletedAt) : Value()});
        return db.connection().lastInsertRowId();
    }
    TransactionAttachment row(std::int64_t id)
    {
        return selectRows(tables().transactionAttachments(), QStringLiteral("WHERE id = ?"), {id}).value(0);
    }
    BlobRef ref(const QString &id)
    {
        return {id, 12, QStringLiteral("application/pdf"), 1, QByteArray("nonce"), QByteArray("wrapped"),
            QByteArray("base")};
    }
    AttachmentBlobRepository blobs {db};
};

// The return value tells whether the reference was written. The first call on the live row returns
// true; a second reference for it, a trashed row and the unknown id 999 all return false.
TEST_F(BlobRefTest, TheFirstRecordedReferenceWins)
{
    const std::int64_t live = attachment();
    const std::int64_t trashed = attachment(50);
    EXPECT_FALSE(blobRefOf(row(live)));
    EXPECT_TRUE(blobs.setAttachmentBlobRefIfAbsent(live, ref(QStringLiteral("first"))));
    EXPECT_FALSE(blobs.setAttachmentBlobRefIfAbsent(live, ref(QStringLiteral("second"))));
    EXPECT_FALSE(blobs.setAttachmentBlobRefIfAbsent(trashed, ref(QStringLiteral("x"))));
    EXPECT_FALSE(blobs.setAttachmentBlobRefIfAbsent(999, ref(QStringLiteral("x"))));
    EXPECT_EQ(blobRefOf(row(live)), ref(QStringLiteral("first")));
    // The row began at 100, so a larger stamp shows that recording a reference counts as a change
    // of the row.
    EXPECT_GT(updatedSecs(QStringLiteral("transaction_attachments"), live), 100);
    EXPECT_FALSE(blobRefOf(row(trashed)));
}

// The blob id decides whether there is a reference at all. While it is set, a nonce that is NULL
// or unreadable throws, so damage is not mistaken for an attachment that was never uploaded.
TEST_F(BlobRefTest, ADamagedReferenceFailsToRead)
{
    const std::int64_t id = attachment();
    blobs.setAttachmentBlobRef(id, ref(QStringLiteral("b")));
    exec(QStringLiteral("UPDATE transaction_attachments SET blob_base_nonce = NULL WHERE id = ?"), {id});
    EXPECT_THROW((void)blobRefOf(row(id)), FormatFailure);
    exec(QStringLiteral("UPDATE transaction_attachments SET blob_base_nonce = '***' WHERE id = ?"), {id});
    EXPECT_THROW((void)blobRefOf(row(id)), FormatFailure);
    // Without a blob id the other columns do not matter.
    exec(QStringLiteral("UPDATE transaction_attachments SET blob_id = NULL WHERE id = ?"), {id});
    EXPECT_FALSE(blobRefOf(row(id)));
}

// The waiting uids live in one setting as a comma-joined list. Holding a and b, then b and c,
// gives "a,b,c": the second hold merges with the first and does not repeat b.
TEST_F(BlobRefTest, TheWaitingSetKeepsEveryUidOnce)
{
    blobs.holdAttachmentUploadsForKey({QStringLiteral("a"), QStringLiteral("b")});
    blobs.holdAttachmentUploadsForKey({QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(db.getSetting(QStringLiteral("blob.attachmentUploadsAwaitingKey")), QStringLiteral("a,b,c"));
    // A hold inside another write of the same transaction keeps both.
    db.transaction([&] {
        // The release must see what the hold just wrote. From a, b, c the hold makes a, b, c, d
        // and the release leaves b, c, d; working from a value read before the transaction would
        // lose one of the two changes.
        blobs.holdAttachmentUploadsForKey({QStringLiteral("d")});
        blobs.releaseAttachmentUploads({QStringLiteral("a")});
    });
    EXPECT_EQ(blobs.attachmentUploadsAwaitingKey(),
        (QStringList {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    blobs.releaseAttachmentUploads({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    // Releasing the last uid removes the setting itself.
    EXPECT_FALSE(db.getSetting(QStringLiteral("blob.attachmentUploadsAwaitingKey")));
    db.setSetting(QStringLiteral("blob.attachmentUploadsAwaitingKey"), QString());
    EXPECT_TRUE(blobs.attachmentUploadsAwaitingKey().isEmpty());

    const std::int64_t id = attachment();
    EXPECT_EQ(
        blobs.attachmentUidsOfIds({id}), QStringList {*uidOf(QStringLiteral("transaction_attachments"), id)});
    EXPECT_EQ(blobs.attachmentsWithUids({*uidOf(QStringLiteral("transaction_attachments"), id)}).size(), 1);
}

class BaseCurrencyTest : public ServicesFixture {
protected:
    BaseCurrencyTest()
    {
        exec(QStringLiteral("INSERT INTO currencies (code, name, symbol) VALUES ('EUR', 'Euro', '€'), "
                            "('USD', 'Dollar', '$')"));
        eur = intAt(QStringLiteral("SELECT id FROM currencies WHERE code = 'EUR'"));
        usd = intAt(QStringLiteral("SELECT id FROM currencies WHERE code = 'USD'"));
    }
    // The name is blank by default, so that a currency created from this payload shows what is
    // used in its place: the code.
    QJsonObject payload(const QString &code, int decimals = 2)
    {
        return {{QStringLiteral("code"), code}, {QStringLiteral("name"), QStringLiteral(" ")},
            {QStringLiteral("symbol"), QStringLiteral("s")}, {QStringLiteral("decimals"), decimals}};
    }
    // The stamp of the queued base currency change, or -1 when none is queued.
    std::int64_t queued()
    {
        return intAt(
            QStringLiteral("SELECT updated_at FROM pending_changes WHERE record_type = 'BaseCurrency'"));
    }
    // Must stay above choice, which is given its address: members are built in this order and
    // destroyed in reverse.
    BaseCurrencyChanges changes;
    BaseCurrencyChoice choice {db, &changes};
    std::int64_t eur = 0, usd = 0;
};

// A new choice is stamped with the clock or with one second past the previous stamp, whichever is
// later. Two choices within the same second give now and now + 1, and a third made after the clock
// went back an hour still gives now + 2. Without this, a newer choice could lose to an older one.
TEST_F(BaseCurrencyTest, EveryChoiceIsLaterThanTheOneBefore)
{
    EXPECT_FALSE(choice.readRow());
    const std::int64_t now = m_now.value.toSecsSinceEpoch();
    choice.chooseBaseCurrency(eur);
    choice.chooseBaseCurrency(usd);
    EXPECT_EQ(choice.explicitBaseCurrencyStamp(), now + 1);
    m_now.value = m_now.value.addSecs(-3600);
    choice.chooseBaseCurrency(eur);
    EXPECT_EQ(choice.explicitBaseCurrencyStamp(), now + 2);
    EXPECT_EQ(queued(), now + 2);
    EXPECT_EQ(choice.readRow()->value(QStringLiteral("code")).toString(), QStringLiteral("EUR"));
}

// Incoming times are in milliseconds and stored stamps in seconds, rounded down: 5'999 becomes 5.
TEST_F(BaseCurrencyTest, IncomingChoicesSettleByTheLaterTime)
{
    int told = 0;
    changes.listen([&] { ++told; });
    // Never chosen here: the first that arrives is adopted, whatever its time.
    EXPECT_EQ(
        choice.apply(BaseCurrencyChoice::recordUid, payload(QStringLiteral("USD")), 5'999).stampSeconds, 5);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(db.getSetting(QStringLiteral("document.defaultCurrencyId")), QString::number(usd));

    // Sets the local choice, USD, to second 100. The incoming 99'000 is second 99 and loses.
    db.setSetting(QStringLiteral("document.defaultCurrencyChosenAt"), QStringLiteral("100"));
    EXPECT_EQ(choice.apply({}, payload(QStringLiteral("EUR")), 99'000).reason, NoopReason::lwwLost);
    // The local choice that won is queued with its own stamp of 100, not with a new time.
    EXPECT_EQ(queued(), 100);
    EXPECT_EQ(choice.apply({}, payload(QStringLiteral("USD")), 100'000).reason, NoopReason::identical);
    // A tie goes to the code that sorts first.
    EXPECT_EQ(choice.apply({}, payload(QStringLiteral("EUR")), 100'000).kind, ApplyOutcome::Kind::applied);
    EXPECT_EQ(choice.apply({}, payload(QStringLiteral("USD")), 100'000).reason, NoopReason::tieKeptLocal);

    // JPY is not in the table yet, so applying it also creates the currency, named by its code
    // because the payload's name is blank.
    EXPECT_EQ(choice.apply({}, payload(QStringLiteral("JPY"), 0), 200'000).kind, ApplyOutcome::Kind::applied);
    EXPECT_EQ(
        textAt(QStringLiteral("SELECT name FROM currencies WHERE code = 'JPY'")), QStringLiteral("JPY"));
    // Listeners heard of the three applied choices, USD, EUR and JPY, and not of the three that
    // changed nothing.
    EXPECT_EQ(told, 3);
}

TEST_F(BaseCurrencyTest, ALowerCaseCodeIsAdoptedIntoOneRowWhateverHowOften)
{
    // The times rise, so each round is a newer choice and is applied although the code is the
    // same. The first round creates the row; the later ones must find "CHF" from " chf", or there
    // would be three rows.
    for (const std::int64_t at : {300'000, 400'000, 500'000}) {
        EXPECT_EQ(choice.apply({}, payload(QStringLiteral(" chf")), at).kind, ApplyOutcome::Kind::applied);
    }
    EXPECT_EQ(count(QStringLiteral("currencies WHERE upper(trim(code)) = 'CHF'")), 1);
    EXPECT_EQ(textAt(QStringLiteral("SELECT code FROM currencies WHERE id = ?"),
                  {*detail::parseInteger(db.getSetting(QStringLiteral("document.defaultCurrencyId")))}),
        QStringLiteral("CHF"));
}

// The code is refused when it has nine letters or is empty, the name when it is a number, and the
// decimals at 5. The exception names the field at fault, and after all four cases no choice has
// been stamped.
TEST_F(BaseCurrencyTest, MalformedPayloadsNameTheirField)
{
    struct Case {
        QJsonObject payload;
        const char *field;
    };
    QJsonObject noName = payload(QStringLiteral("EUR"));
    noName[QStringLiteral("name")] = 3;
    const QList<Case> cases {{payload(QStringLiteral("ABCDEFGHI")), "code"}, {payload(QString()), "code"},
        {noName, "name"}, {payload(QStringLiteral("EUR"), 5), "decimals"}};
    for (const Case &c : cases) {
        try {
            (void)choice.apply({}, c.payload, 1000);
            ADD_FAILURE() << c.field;
        } catch (const FixedRecordMalformed &e) {
            EXPECT_EQ(e.field(), QLatin1String(c.field));
        }
    }
    EXPECT_FALSE(choice.explicitBaseCurrencyStamp());
}

TEST(CatalogTest, BanksThatStartWithTheQueryComeFirst)
{
    const QList<CatalogBank> banks {{QStringLiteral("1"), QStringLiteral("Zeta Bank"), {}},
        {QStringLiteral("2"), QStringLiteral("bank of alpha"), {}},
        {QStringLiteral("3"), QStringLiteral("Bank Alpha"), {}},
        {QStringLiteral("4"), QStringLiteral("Credit Union"), {}}};
    const auto names = [](const QList<CatalogBank> &list) {
        QStringList out;
        for (const CatalogBank &b : list)
            out.append(b.id);
        return out;
    };
    // The query is trimmed and its case ignored. Names starting with it come first, by name: "Bank
    // Alpha" (3), then "bank of alpha" (2). "Zeta Bank" (1) merely contains it and follows;
    // "Credit Union" drops out.
    EXPECT_EQ(names(filterBanks(banks, QStringLiteral(" BANK "), 20)),
        (QStringList {QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));
    // A blank query matches every bank, and the limit cuts after sorting, so the first two by name
    // remain.
    EXPECT_EQ(names(filterBanks(banks, QStringLiteral("   "), 2)),
        (QStringList {QStringLiteral("3"), QStringLiteral("2")}));
    // A numeric id is taken as its text, and missing fields stay empty.
    EXPECT_EQ(CatalogBank::fromJson(QJsonObject {{QStringLiteral("id"), 12}}),
        (CatalogBank {QStringLiteral("12"), {}, {}}));

    const QList<CatalogBank> bundled = BundledCatalogSource().searchBanks(QString(), 500);
    EXPECT_GT(bundled.size(), 20);
    EXPECT_FALSE(bundled.first().country.isEmpty());
    EXPECT_EQ(BundledCatalogSource().searchBanks(QStringLiteral("chase"), 20).size(), 1);
}

} // namespace
