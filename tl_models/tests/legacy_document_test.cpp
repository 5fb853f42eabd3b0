/*
 * These tests pin how the legacy JSON reader turns export text into a LegacyDocument, and where it
 * falls back instead of failing. Most cases feed a small JSON literal through docOf and compare
 * the typed fields, while cases that must be rejected catch FormatFailure and check its message or
 * detail. Structural errors and dates beyond the calendar throw, but a field of the wrong kind
 * quietly takes a default, is left unset or is dropped from its list. The expected values
 * therefore record the exact fallback for each field, and changing one changes what an old export
 * imports as.
 */
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_models/legacy_import/legacy_document.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

LegacyDocument docOf(const char *json)
{
    return readLegacyJson(QString::fromUtf8(json));
}

// Returns a fixed text when nothing is thrown, so a caller's contains() check fails instead of
// passing by accident. Exceptions of other types escape and fail the test by themselves.
QString failureOf(const char *json)
{
    try {
        (void)docOf(json);
    } catch (const FormatFailure &f) {
        return f.detail();
    }
    return QStringLiteral("no failure");
}

TEST(LegacyJsonReader, ReadsTheTopLevelObjectOnly)
{
    const LegacyDocument empty = docOf("{}");
    EXPECT_TRUE(empty.accounts.isEmpty() && empty.transactions.isEmpty() && empty.userSettings.isEmpty());
    EXPECT_FALSE(empty.defaultCurrencyId);
    EXPECT_FALSE(empty.fiscalYearMonth());

    // These are all valid JSON, so the failure must carry the "not an export" message and not the
    // syntax one used for the next group.
    for (const char *notObject : {"[]", "12", "\"x\"", "null"}) {
        try {
            (void)docOf(notObject);
            ADD_FAILURE() << notObject;
        } catch (const FormatFailure &f) {
            EXPECT_EQ(f.message(), msg::importLegacyNotJsonExport()) << notObject;
        }
    }
    // Not JSON at all: the JSON reader's own failure, a byte-order mark too.
    for (const QString &broken :
        {QString(), QStringLiteral("{"), QString(QChar(0xFEFF)) + QStringLiteral("{}"),
            QStringLiteral("{\"a\":1,}"), QStringLiteral("{\"a\":01}"), QStringLiteral("{\"a\":1e999}")}) {
        // The number 1e999 fits the JSON grammar but overflows a double, and it must count as
        // broken input just like the leading zero in 01 or the trailing comma.
        try {
            (void)readLegacyJson(broken);
            ADD_FAILURE() << broken.toStdString();
        } catch (const FormatFailure &f) {
            EXPECT_EQ(f.message(), msg::importLegacyNotJson()) << broken.toStdString();
        }
    }
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // while failureOf reads it.
    EXPECT_TRUE(failureOf(std::string(600, '[').c_str()).contains(QStringLiteral("too deeply nested")));
}

TEST(LegacyJsonReader, KeptExportIsReadOnlyWhenItIsAJsonObject)
{
    // Leading blanks and newlines are accepted before the brace. For other input the result is
    // empty, even for "[]" and broken JSON, where readLegacyJson throws.
    EXPECT_TRUE(readKeptExport(QStringLiteral(" \n {\"Accounts\":[{\"ID\":1}]}")));
    EXPECT_EQ(readKeptExport(QStringLiteral(" {\"Accounts\":[{\"ID\":1}]}"))->accounts.size(), 1);
    for (const QString &none : {QStringLiteral("<TilloraDocument/>"), QStringLiteral("{\"a\":"),
             QStringLiteral("[]"), QString(QChar(0xFEFF)) + QStringLiteral("{}"), QString()})
        EXPECT_FALSE(readKeptExport(none)) << none.toStdString();
}

TEST(LegacyJsonReader, KeepsKeyOrderAndNumberKindsInTheRawTree)
{
    const LegacyDocument doc = docOf(
        R"({"Zeta":1,"Alpha":[1.0,2,-0,1e2,0.0000001,1e21,12.34],"Zeta":"again","Text":"\u00e9\ud83d"})");
    QStringList keys;
    for (const auto &[key, value] : doc.raw.entries())
        keys.append(key);
    // A repeated key keeps its first place and takes its last value.
    EXPECT_EQ(keys, (QStringList {QStringLiteral("Zeta"), QStringLiteral("Alpha"), QStringLiteral("Text")}));
    // Numbers written with a fraction or exponent stay non-integers, so 1e2 comes back as 100.0
    // while 2 stays 2 and -0 becomes 0. The é is written out literally, but the lone surrogate
    // must be escaped again.
    EXPECT_EQ(legacyJsonText(LegacyValue::map(doc.raw)),
        QString::fromUtf8(R"({"Zeta":"again","Alpha":[1.0,2,0,100.0,1e-7,1e+21,12.34],"Text":"é\ud83d"})"));
}

TEST(LegacyDocumentModel, ListsTakeOnlyObjects)
{
    // An object where a list is expected gives an empty list, not a list of one.
    EXPECT_TRUE(docOf(R"({"Accounts":{"ID":5}})").accounts.isEmpty());
    const LegacyDocument doc = docOf(R"({"Accounts":[1,"text",{"ID":5,"CurrencyID":0}],
        "Transactions":[{"ID":0,"AccountID":0}], "UserSettings":[1],
        "ImportRules":[1,"x",{}], "Zidovudo":{"a":1}})");
    // Stops the test here on a wrong size, since the next lines index into the list.
    ASSERT_EQ(doc.accounts.size(), 1);
    EXPECT_EQ(doc.accounts[0].id, 5);
    // A CurrencyID of 0 means no currency, whereas 0 is kept as it stands for a transaction's ID
    // and AccountID below.
    EXPECT_FALSE(doc.accounts[0].currencyId);
    EXPECT_EQ(doc.transactions[0].id, 0);
    EXPECT_EQ(doc.transactions[0].accountId, 0);
    EXPECT_TRUE(doc.userSettings.isEmpty());
    EXPECT_FALSE(doc.defaultCurrencyId);
    EXPECT_EQ(doc.importRules.size(), 3); // raw lists keep every element
    EXPECT_TRUE(doc.receipts.isEmpty());
}

TEST(LegacyDocumentModel, MoneyReadsPlainDecimalTextOnly)
{
    struct Case {
        const char *json;
        const char *amount;
        const char *transferAmount; // nullptr for none
    };
    // Unreadable text gives an amount of zero but no transfer amount, so "0" and "x" differ only
    // in the second column.
    const Case cases[] = {
        {R"("12,50")", "0", nullptr},
        {R"(" -7.25 ")", "-7.25", "-7.25"},
        {"1.5", "1.5", "1.5"},
        {"12.34", "12.34", "12.34"}, // the shortest text, not the binary value
        {"0.1", "0.1", "0.1"},
        {R"("1e3")", "1000", "1000"},
        {R"("+.5")", "0.5", "0.5"},
        {R"("5.")", "5", "5"},
        {R"("1 000")", "0", nullptr},
        {R"("$5")", "0", nullptr},
        {"true", "0", nullptr},
        {"null", "0", nullptr},
        {R"("")", "0", nullptr},
        {R"("0")", "0", "0"},
        {R"("x")", "0", nullptr},
    };
    for (const Case &c : cases) {
        // arg() replaces both %1 markers, so one value is read through both the required and the
        // optional field.
        const QString json = QStringLiteral(R"({"Transactions":[{"Amount":%1,"TransferAmount":%1}]})")
                                 .arg(QString::fromUtf8(c.json));
        const LegacyTransaction t = readLegacyJson(json).transactions.value(0);
        EXPECT_EQ(t.amount.toString(), QString::fromUtf8(c.amount)) << c.json;
        if (c.transferAmount)
            EXPECT_EQ(t.transferAmount, Decimal::parse(std::string_view(c.transferAmount))) << c.json;
        else
            EXPECT_FALSE(t.transferAmount) << c.json;
    }
}

TEST(LegacyDocumentModel, DatesRollOverAndFallBackTo1970)
{
    struct Case {
        const char *json;
        QDate date;
    };
    // Excess days and months carry over: February 2021 has 28 days, so the 30th lands on 2 March,
    // month 13 is January of the next year, and day 0 is the last day of the month before.
    const Case cases[] = {
        {R"("2021-03-04T10:20:30")", QDate(2021, 3, 4)}, {R"("2021-02-30")", QDate(2021, 3, 2)},
        {R"("2021-3-4")", QDate(2021, 3, 4)}, {R"("2020-13-01")", QDate(2021, 1, 1)},
        {R"("2021-03-00")", QDate(2021, 2, 28)}, {R"("04/03/2021")", QDate(1970, 1, 1)},
        {R"("20210304")", QDate(1970, 1, 1)}, {R"("")", QDate(1970, 1, 1)}, {"null", QDate(1970, 1, 1)},
        {R"("0000-01-01")", QDate(-1, 1, 1)}, // year 0 is 1 BC
    };
    for (const Case &c : cases) {
        const QString json
            = QStringLiteral(R"({"Transactions":[{"Date":%1}]})").arg(QString::fromUtf8(c.json));
        EXPECT_EQ(readLegacyJson(json).transactions.value(0).date, c.date) << c.json;
    }
    // A rate's date may be absent; any other unreadable text is 1970.
    const LegacyDocument doc = docOf(R"({"ExchangeRates":[{"Date":""},{},{"Date":"soon"}]})");
    // Blank or missing text leaves a rate undated, while the same blank gives a transaction 1970.
    EXPECT_FALSE(doc.exchangeRates[0].date);
    EXPECT_FALSE(doc.exchangeRates[1].date);
    EXPECT_EQ(doc.exchangeRates[2].date, QDate(1970, 1, 1));
    // Beyond the calendar the reader fails, as it must not invent a date.
    EXPECT_TRUE(failureOf(R"({"Transactions":[{"Date":"999999-1-1"}]})").contains(QStringLiteral("range")));
}

TEST(LegacyDocumentModel, FlagsIntegersAndTagIds)
{
    const LegacyDocument doc = docOf(R"({"Accounts":[
        {"Closed":"TRUE "},{"Closed":1},{"Closed":"yes"},{"Closed":2},{"Closed":" 1"},{"Closed":"-1"}],
      "Transactions":[{"Type":" 0x3 ","Status":"-2","Tags":[{"TagID":3},{"TagID":"4"},{"TagID":5.9},{"TagID":"x"},
        {"Other":1},{"TagID":null},{"TagID":3}]},{"Type":"9223372036854775808","Status":-9223372036854775808}],
      "Tags":[{"ID":1},{"ID":2,"Color":"0x10"}]})");
    QList<bool> closed;
    for (const LegacyAccount &a : doc.accounts)
        closed.append(a.closed);
    // Only "true" in any case and 1 count as set, after trimming; 2 and "yes" do not.
    EXPECT_EQ(closed, (QList<bool> {true, true, false, false, true, false}));
    EXPECT_EQ(doc.transactions[0].type, 3);
    EXPECT_EQ(doc.transactions[0].status, -2);
    // The fraction of 5.9 is cut off, entries without a readable TagID are dropped, and the
    // repeated 3 is kept.
    EXPECT_EQ(doc.transactions[0].tagIds, (QList<std::int64_t> {3, 4, 5, 3}));
    EXPECT_EQ(doc.transactions[1].type, 2); // beyond 64 bits: the fallback
    // The lowest 64-bit value must survive exactly, although its positive counterpart in Type
    // above does not fit.
    EXPECT_EQ(doc.transactions[1].status, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(doc.tags[0].color, 0xFF888888);
    EXPECT_EQ(doc.tags[1].color, 16);
}

TEST(LegacyDocumentModel, BillsPayeesAndSettingsFallBack)
{
    const LegacyDocument doc = docOf(R"({
      "Bills":[{"Type":1,"Period":3,"Expression":" 10+5 ","Splits":[{"Expression":" 2 "}]},
               {"TransactionType":null,"Type":3,"Frequency":6,"Period":3},{}],
      "Payees":[{"ID":1},{"ID":2,"Address":"12 Main St"},{"ID":3,"Address":{"Fax":5,"City":"Bern"}}],
      "Categories":[{"ID":1,"BudgetPeriod":"3"}],
      "Investments":[{"ID":1,"Prices":[{"52WeekLow":"1.5"}]}],
      "UserSettings":{"CurrencyID":"9","FiscalYearMonth":"4","FiscalYearDay":1}})");
    // Type stands in for a missing or null TransactionType, and Period for a missing Frequency.
    // When both are given, as in the second bill, Frequency 6 wins over Period 3. The empty third
    // bill shows the defaults, 2 and 4.
    EXPECT_EQ(doc.bills[0].type, 1);
    EXPECT_EQ(doc.bills[0].frequency, 3);
    EXPECT_EQ(doc.bills[0].expression, QStringLiteral("10+5"));
    // A split keeps the blanks that the bill's own expression loses.
    EXPECT_EQ(doc.bills[0].splits[0].expression, QStringLiteral(" 2 "));
    EXPECT_EQ(doc.bills[1].type, 3);
    EXPECT_EQ(doc.bills[1].frequency, 6);
    EXPECT_EQ(doc.bills[2].type, 2);
    EXPECT_EQ(doc.bills[2].frequency, 4);
    EXPECT_EQ(doc.payees[0].address.street, QString());
    // An address given as plain text is not taken over as the street.
    EXPECT_EQ(doc.payees[1].address.street, QString());
    EXPECT_EQ(doc.payees[2].address.fax, QStringLiteral("5"));
    EXPECT_EQ(doc.payees[2].address.city, QStringLiteral("Bern"));
    EXPECT_EQ(doc.categories[0].budgetPeriod, 3);
    EXPECT_EQ(doc.investments[0].prices[0].week52Low.toString(), QStringLiteral("1.5"));
    EXPECT_EQ(doc.defaultCurrencyId, 9);
    EXPECT_EQ(doc.fiscalYearMonth(), 4);
    EXPECT_EQ(doc.fiscalYearDay(), 1);
}

TEST(LegacyDocumentModel, FiscalYearStartNeedsBothInRange)
{
    struct Case {
        const char *settings;
        bool present;
    };
    const Case cases[] = {
        {R"({"FiscalYearMonth":13,"FiscalYearDay":1})", false},
        {R"({"FiscalYearMonth":4,"FiscalYearDay":0})", false},
        {R"({"FiscalYearMonth":4})", false},
        {R"({"FiscalYearMonth":2,"FiscalYearDay":31})", true}, // not checked against the month
        {R"({"FiscalYearMonth":12.7,"FiscalYearDay":"31"})", true},
    };
    for (const Case &c : cases) {
        const LegacyDocument doc
            = readLegacyJson(QStringLiteral(R"({"UserSettings":%1})").arg(QString::fromUtf8(c.settings)));
        // Both getters must agree: one missing or out-of-range half hides the other, so a valid
        // month 4 with day 0 yields neither.
        EXPECT_EQ(doc.fiscalYearMonth().has_value(), c.present) << c.settings;
        EXPECT_EQ(doc.fiscalYearDay().has_value(), c.present) << c.settings;
    }
}

} // namespace
} // namespace tl
