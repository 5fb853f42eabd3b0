/*
 * Checks the conversion of a .tlj store into the legacy document that the other import formats
 * also produce. ConversionFixture holds a store document with two accounts, a payee and a
 * category; a test adds its records, and read() encodes them to bytes and converts those, so the
 * store reader takes part in each such test. Results are looked up in the raw document by list
 * name and position. The tests cover signs, types, number text, dates and currency ids, and the
 * last one starts from a whole password-protected file.
 */
#include "tl_models/legacy_import/tlj/tlj_to_legacy.h"

#include "tl_models_testing/tlj_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tl {
namespace {

using testing::emptyStoreDocument;
using testing::encodeStore;
using testing::tljRecord;

QString tljKey(const char *key) { return QString::fromLatin1(key); }

// Whole amounts are converted to integers and others to reals, so the kind must be looked at
// before the value is read.
double numberOf(const LegacyValue &v)
{
    return v.kind() == LegacyValue::Kind::integer ? double(v.toInteger()) : v.toReal();
}

struct ConversionFixture {
    TljStoreDocument doc = emptyStoreDocument();

    ConversionFixture()
    {
        // The two currencies differ on purpose: id 17 passes quietly, while 150 turns up among the
        // ids to confirm.
        account(1, 17);
        account(2, 150);
        doc.collections[tljKey("Payee")][8] = tljRecord({{"id", std::int64_t(8)}, {"name", QStringLiteral("Shop")}});
        doc.collections[tljKey("Category")][3]
            = tljRecord({{"id", std::int64_t(3)}, {"fullName", QStringLiteral("Auto:Fuel")}});
    }
    void account(std::int64_t id, std::int64_t currency)
    {
        doc.collections[tljKey("Account")][id] = tljRecord({{"id", id}, {"name", QStringLiteral("Account %1").arg(id)},
            {"currencyId", currency}});
    }
    // Stores a transaction on account 1 with payee 8 and category 3, replacing one that has the
    // same id. The returned reference points into the document, so a test can add or overwrite
    // fields afterwards.
    TljRecord &txn(std::int64_t id, std::int64_t type, double amount, TljDate date = {2020, 2, 3})
    {
        TljRecord &r = doc.collections[tljKey("Transaction")][id];
        r = tljRecord({{"id", id}, {"type", type}, {"amount", amount}, {"accountId", std::int64_t(1)},
            {"payeeId", std::int64_t(8)}, {"categoryId", std::int64_t(3)}, {"date", date}});
        return r;
    }
    static std::shared_ptr<TljRecordList> splits(std::initializer_list<double> amounts)
    {
        auto list = std::make_shared<TljRecordList>();
        for (const double a : amounts)
            list->push_back(tljRecord({{"amount", a}, {"categoryId", std::int64_t(3)}}));
        return list;
    }
    // Passing fewer entries imitates an older file that ends at that entry.
    TljRead read(int entries = kTljEntryCount) const { return convertTljStore(encodeStore(doc, entries)); }
};

LegacyMap convertedAt(const TljRead &read, const char *list, qsizetype i)
{
    return read.document.raw.value(tljKey(list)).toList().at(i).toMap();
}

TEST(TljToLegacy, TooOldBeforeTheDatedEntries)
{
    ConversionFixture f;
    f.doc.collections[tljKey("FavoriteReport")][1] = tljRecord({{"id", std::int64_t(1)}});
    // Ending after entry 19 is a clean end for the store reader, but the conversion refuses it and
    // names entry 20, the first one absent.
    try {
        (void)f.read(19);
        ADD_FAILURE() << "converted";
    } catch (const TljStoreException &e) {
        EXPECT_EQ(e.problem(), TljStoreProblem::tooOld);
        EXPECT_EQ(e.entry(), 20);
    }
    // The variable is named for where the store ended, entry 40, not for the 39 entries read.
    const TljRead at40 = f.read(39);
    EXPECT_EQ(at40.report.endedAt, 40);
    EXPECT_EQ(at40.report.entriesRead, 39);
}

TEST(TljToLegacy, SignsTypesAndPayees)
{
    ConversionFixture f;
    // Type 2 gives a negative amount, 12.5 to -12.5, and types 1 and 3 a positive one, -3 to 3 and
    // -7 to 7, whatever sign was stored. The unknown type 9 becomes type 1 but keeps its -5.
    f.txn(1, 2, 12.5);
    f.txn(2, 1, -3);
    TljRecord &transfer = f.txn(3, 3, -7);
    transfer.set(tljKey("transferAmount"), -7.0);
    transfer.set(tljKey("transferAccountId"), std::int64_t(2));
    f.txn(4, 9, -5);
    // Splits take the sign of their transaction: 4 and 6 become -4 and -6 under type 2 and stay
    // positive under type 1.
    f.txn(5, 2, -10).set(tljKey("splits"), ConversionFixture::splits({4, 6}));
    f.txn(6, 1, 10).set(tljKey("splits"), ConversionFixture::splits({4, 6}));
    const TljRead read = f.read();
    // The index is the position in the list, one less than the id used above.
    const auto amount = [&](qsizetype i) { return numberOf(convertedAt(read, "Transactions", i).value(tljKey("Amount"))); };
    EXPECT_EQ(amount(0), -12.5);
    EXPECT_EQ(amount(1), 3);
    EXPECT_EQ(amount(2), 7);
    EXPECT_EQ(numberOf(convertedAt(read, "Transactions", 2).value(tljKey("TransferAmount"))), 7);
    // The fixture gave this transfer payee 8, and the conversion drops it to 0.
    EXPECT_EQ(convertedAt(read, "Transactions", 2).value(tljKey("PayeeID")).toInteger(), 0);
    EXPECT_EQ(convertedAt(read, "Transactions", 3).value(tljKey("Type")).toInteger(), 1);
    EXPECT_EQ(amount(3), -5);
    const LegacyMap split = convertedAt(read, "Transactions", 4);
    // Category 3 on the transaction itself gives way to 0, because its splits carry the
    // categories.
    EXPECT_EQ(split.value(tljKey("CategoryID")).toInteger(), 0);
    EXPECT_EQ(numberOf(split.value(tljKey("Splits")).toList().at(0).toMap().value(tljKey("Amount"))), -4);
    EXPECT_EQ(numberOf(split.value(tljKey("Splits")).toList().at(1).toMap().value(tljKey("Amount"))), -6);
    EXPECT_EQ(numberOf(convertedAt(read, "Transactions", 5).value(tljKey("Splits")).toList().at(0).toMap().value(tljKey("Amount"))), 4);
    EXPECT_EQ(read.document.transactions.size(), 6);
}

TEST(TljToLegacy, NumbersAtSixteenDigits)
{
    // The sum is 0.30000000000000004 as a double; sixteen significant digits round that to 0.3 and
    // remove the binary noise.
    EXPECT_EQ(tljDoubleToJson(0.1 + 0.2), LegacyValue::real(0.3));
    EXPECT_EQ(tljDoubleToJson(100.0), LegacyValue::integer(100));
    // 1e20 is whole but exceeds the 64-bit integer range, so it stays a real.
    EXPECT_EQ(tljDoubleToJson(1e20), LegacyValue::real(1e20));
    // The text follows the printf %g rules with 16 digits: an exponent below -4 or from 16 up
    // gives the e form with at least two exponent digits. So 1e15 and 0.0001 are written out,
    // while 1e20 and 1.5e-7 are not.
    EXPECT_EQ(formatG16(1e20), QStringLiteral("1e+20"));
    EXPECT_EQ(formatG16(1.5e-7), QStringLiteral("1.5e-07"));
    EXPECT_EQ(formatG16(0.0001), QStringLiteral("0.0001"));
    EXPECT_EQ(formatG16(1e15), QStringLiteral("1000000000000000"));
    EXPECT_EQ(formatG16(-0.0), QStringLiteral("-0"));
    ConversionFixture f;
    f.txn(1, 1, std::numeric_limits<double>::quiet_NaN());
    f.txn(2, 1, 0.30000000000000004);
    const TljRead read = f.read();
    // JSON has no way to write NaN, so the amount becomes the integer 0.
    EXPECT_EQ(convertedAt(read, "Transactions", 0).value(tljKey("Amount")), LegacyValue::integer(0));
    EXPECT_EQ(convertedAt(read, "Transactions", 1).value(tljKey("Amount")), LegacyValue::real(0.3));
}

TEST(TljToLegacy, ReportDatesCurrenciesAndNames)
{
    ConversionFixture f;
    f.txn(1, 1, 5, {1971, 1, 1});
    auto txn = std::make_shared<TljRecord>(tljRecord({{"amount", 1.0}}));
    f.doc.collections[tljKey("Bill")][1]
        = tljRecord({{"id", std::int64_t(1)}, {"txn", txn}, {"nextDate", TljDate {1971, 1, 1}}});
    const TljRead read = f.read();
    // Two records hold 1 January 1971 but the count is 1, and the bill below still shows that day
    // as its NextDate.
    EXPECT_EQ(read.report.unknownDates, 1);
    EXPECT_EQ(read.report.currencyIdsToConfirm, (QList<std::int64_t> {150}));
    // The fixture's one category is "Auto:Fuel", yet the first in the converted list is named for
    // the part before the colon.
    EXPECT_EQ(convertedAt(read, "Categories", 0).value(tljKey("Name")).toText(), QStringLiteral("Auto"));
    const LegacyMap bill = convertedAt(read, "Bills", 0);
    // Splits and tags that are not there are left out of a bill, but appear as lists in a
    // transaction, so code reading either must not assume the other's shape.
    EXPECT_FALSE(bill.contains(tljKey("Splits")));
    EXPECT_FALSE(bill.contains(tljKey("Tags")));
    EXPECT_EQ(bill.value(tljKey("NextDate")).toText(), QStringLiteral("1971-01-01"));
    EXPECT_TRUE(convertedAt(read, "Transactions", 0).value(tljKey("Splits")).isList());
    EXPECT_TRUE(convertedAt(read, "Transactions", 0).value(tljKey("Tags")).isList());
    EXPECT_EQ(read.document.raw.value(tljKey("Currencies")).toList().size(), 183);
}

TEST(TljToLegacy, ADateThatIsNotADateIsBad)
{
    ConversionFixture f;
    // Puts an integer where a calendar date belongs. The failure carries entry 28, which lets a
    // message point to the place in the store.
    f.txn(1, 1, 5).set(tljKey("date"), std::int64_t(74'565));
    try {
        (void)f.read();
        ADD_FAILURE() << "converted";
    } catch (const TljStoreException &e) {
        EXPECT_EQ(e.problem(), TljStoreProblem::badDate);
        EXPECT_EQ(e.entry(), 28);
    }
}

TEST(TljToLegacy, GuidTextReversesTheFirstThreeGroups)
{
    // The first three groups, of 4, 2 and 2 bytes, are stored low byte first: 00112233 reads as
    // 33221100 and 4455 as 5544. The last 8 bytes keep their order.
    EXPECT_EQ(tljGuidText(QStringLiteral("00112233445566778899aabbccddeeff")),
        QStringLiteral("33221100-5544-7766-8899-aabbccddeeff"));
}

TEST(TljToLegacy, AWholeFileReadsThroughTheOpening)
{
    ConversionFixture f;
    f.txn(1, 2, 42);
    // The password protects the file and no computer name is set, so the name is left unset when
    // reading.
    const QByteArray file = testing::writeTlj(encodeStore(f.doc), {.password = QStringLiteral("pw")});
    const TljRead read = readLegacyTlj(file, {QStringLiteral("pw"), std::nullopt}, testing::kTestKey);
    EXPECT_EQ(read.document.accounts.size(), 2);
    EXPECT_EQ(read.report.endedAt, std::nullopt);
}

} // namespace
} // namespace tl
