/*
 * Checks the reading of the decrypted store, a run of 55 numbered entries that may rightly stop
 * early in older files. Most tests encode a small document up to a chosen entry and read it back
 * with readStore, comparing the records and the walk's counters; where exact bytes matter,
 * StoreBytes lays them out by hand. The main rule is that ending between two entries is fine,
 * while ending inside one, or going on after the last, is an error that carries the entry's
 * number.
 */
#include "tl_models/legacy_import/tlj/tlj_store.h"

#include "tl_models_testing/tlj_writer.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

using testing::emptyStoreDocument;
using testing::encodeStore;
using testing::StoreBytes;
using testing::tljRecord;

// An account, a transaction and a category: most entries then read something.
TljStoreDocument smallDocument()
{
    TljStoreDocument doc = emptyStoreDocument();
    doc.collections[QStringLiteral("Account")][1]
        = tljRecord({{"id", std::int64_t(1)}, {"name", QStringLiteral("Cheque")}, {"currencyId", std::int64_t(17)}});
    doc.collections[QStringLiteral("Transaction")][4] = tljRecord({{"id", std::int64_t(4)},
        {"accountId", std::int64_t(1)}, {"amount", 12.5}, {"type", std::int64_t(1)},
        {"date", TljDate {1971, 1, 14}}, {"date(ctime)", std::int64_t(74'565)}});
    doc.collections[QStringLiteral("Category")][2]
        = tljRecord({{"id", std::int64_t(2)}, {"fullName", QStringLiteral("Food")}});
    return doc;
}

// Gives back the problem and, if asked, the number of the entry where it arose. A store that reads
// without error is recorded as a failure, and tooOld is a mere filler that no test here expects.
TljStoreProblem storeProblem(const QByteArray &store, int *entry = nullptr)
{
    try {
        (void)readStore(store);
    } catch (const TljStoreException &e) {
        if (entry)
            *entry = e.entry();
        return e.problem();
    }
    ADD_FAILURE() << "read";
    return TljStoreProblem::tooOld;
}

TEST(TljStore, EndsCleanlyAtAnEntryBoundary)
{
    const TljStoreWalk empty = readStore({});
    // endedAt names the first entry that is absent, not the last one read: nothing read gives 1,
    // and 28 entries give 29. It is unset when the store is complete.
    EXPECT_EQ(empty.entriesRead, 0);
    EXPECT_EQ(empty.endedAt, 1);

    const TljStoreWalk at28 = readStore(encodeStore(smallDocument(), 28));
    EXPECT_EQ(at28.entriesRead, 28);
    EXPECT_EQ(at28.endedAt, 29);
    const TljRecord &txn = at28.document.collections.at(QStringLiteral("Transaction")).at(4);
    EXPECT_EQ(std::get<TljDate>(*txn.find(QStringLiteral("date"))), (TljDate {1971, 1, 14}));
    EXPECT_EQ(std::get<std::int64_t>(*txn.find(QStringLiteral("date(ctime)"))), 74'565);
    EXPECT_EQ(at28.entryEnds.size(), 28);

    const TljStoreWalk full = readStore(encodeStore(smallDocument()));
    EXPECT_EQ(full.entriesRead, 55);
    EXPECT_EQ(full.endedAt, std::nullopt);
    EXPECT_EQ(full.layout, TljTloLayout::current);
}

TEST(TljStore, CutShortAndTrailingBytes)
{
    int entry = 0;
    // Two stray bytes after entry 11 begin entry 12 without completing it, so this is cutShort at
    // 12, whereas the same store without them would end cleanly.
    EXPECT_EQ(storeProblem(encodeStore(smallDocument(), 11) + QByteArray(2, '\0'), &entry), TljStoreProblem::cutShort);
    EXPECT_EQ(entry, 12);
    // With all 55 entries read, one more byte belongs to no entry and is reported under the last
    // number.
    EXPECT_EQ(storeProblem(encodeStore(smallDocument()) + QByteArray(1, '\0'), &entry), TljStoreProblem::trailingBytes);
    EXPECT_EQ(entry, 55);
    // A count far beyond the bytes there are ends in cutShort, not in a reservation.
    StoreBytes huge;
    // The count claims more than four billion accounts with no byte behind it, so memory must not
    // be set aside on its word.
    huge.u32(0xFFFFFFF0u);
    EXPECT_EQ(storeProblem(huge.bytes, &entry), TljStoreProblem::cutShort);
    EXPECT_EQ(entry, 1);
    StoreBytes badText;
    // One account with id 3, whose name has a length that widens from 255 in one byte over 0xFFFF
    // in two to 0xFFFFFFFF in four. It is refused as a bad string and not as cutShort, although no
    // text follows.
    badText.u32(1).u32(3).u8(255).u16(0xFFFF).u32(0xFFFFFFFFu);
    EXPECT_EQ(storeProblem(badText.bytes), TljStoreProblem::badString);
}

TEST(TljStore, EntryOneByHand)
{
    StoreBytes s;
    // Appends one account in the order the reader expects. The layout has no field marks, so a
    // field left out or swapped would shift all that follows.
    const auto account = [&s](std::uint32_t id, const QString &name, bool wide) {
        s.u32(id).str(name, wide).dbl(0).u32(0).u32(0).str({}).str({}).u32(0);
    };
    s.u32(2);
    account(5, QStringLiteral("First"), false);
    // The name is written in the wide form, so it does not add to windows1252Strings, which must
    // still be 0 at the end.
    account(5, QStringLiteral("\u00c9t\u00e9"), true); // same id: replaces
    s.u32(0); // banks
    s.i32(-1); // categories: a negative count reads none
    s.u32(0).u32(0).u32(0); // payees, transactions, bills
    s.u8(1).raw("\xE9"); // the kept password, discarded: not decoded, not counted
    const TljStoreWalk walk = readStore(s.bytes);
    EXPECT_EQ(walk.entriesRead, 2);
    const auto &accounts = walk.document.collections.at(QStringLiteral("Account"));
    // Two records were read but id 5 is held once, with the later name, since collections are
    // keyed by id.
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(std::get<QString>(*accounts.at(5).find(QStringLiteral("name"))), QStringLiteral("\u00c9t\u00e9"));
    EXPECT_TRUE(walk.document.collections.at(QStringLiteral("Category")).empty());
    EXPECT_EQ(walk.windows1252Strings, 0);
}

TEST(TljStore, OneByteTextsAreTheWesternCodePage)
{
    TljStoreDocument doc = smallDocument();
    doc.collections[QStringLiteral("Account")][1].set(QStringLiteral("name"), QStringLiteral("Caf\u00e9"));
    const TljStoreWalk walk = readStore(encodeStore(doc, 3));
    EXPECT_EQ(std::get<QString>(*walk.document.collections.at(QStringLiteral("Account")).at(1).find(QStringLiteral("name"))),
        QStringLiteral("Caf\u00e9"));
    // Only the name with a character outside ASCII counts; "Food" in the same store does not.
    EXPECT_EQ(walk.windows1252Strings, 1);
}

TEST(TljStore, TheOnlineEntrysTwoLayouts)
{
    TljStoreDocument doc = smallDocument();
    // readStore is not told the layout and has to find it from the bytes. A wrong choice would
    // lose its place, hence the check that all 55 entries are still read.
    const TljStoreWalk older = readStore(encodeStore(doc, 55, TljTloLayout::older));
    EXPECT_EQ(older.layout, TljTloLayout::older);
    EXPECT_EQ(older.entriesRead, 55);
    EXPECT_EQ(readStore(encodeStore(doc, 55, TljTloLayout::current)).layout, TljTloLayout::current);
}

TEST(TljStore, BillsTakeTheirTransactionInPasses)
{
    TljStoreDocument doc = smallDocument();
    auto txn = std::make_shared<TljRecord>(tljRecord({{"amount", -20.0}, {"type", std::int64_t(2)},
        {"transferNumber", QStringLiteral("T9")}}));
    doc.collections[QStringLiteral("Bill")][2]
        = tljRecord({{"id", std::int64_t(2)}, {"txn", txn}, {"nextDate", TljDate {2020, 5, 1}}});
    const TljStoreWalk walk = readStore(encodeStore(doc));
    const TljRecord &bill = walk.document.collections.at(QStringLiteral("Bill")).at(2);
    // The bill's transaction is a nested record reached through a pointer, and the assertion stops
    // the test before a null one is followed. Fields of the nested record and of the bill itself
    // must both arrive.
    ASSERT_NE(bill.record(QStringLiteral("txn")), nullptr);
    EXPECT_EQ(std::get<QString>(*bill.record(QStringLiteral("txn"))->find(QStringLiteral("transferNumber"))),
        QStringLiteral("T9"));
    EXPECT_EQ(std::get<TljDate>(*bill.find(QStringLiteral("nextDate"))), (TljDate {2020, 5, 1}));
}

} // namespace
} // namespace tl
