#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_models/legacy_import/legacy_xml.h"
#include "tl_models/legacy_import/vintra_currencies.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

LegacyDocument xmlOf(const QString &body)
{
    return readLegacyXml(QStringLiteral("<?xml version=\"1.0\"?><TilloraDocument>") + body
        + QStringLiteral("</TilloraDocument>"));
}

QString rawList(const LegacyDocument &doc, const char *key)
{
    return legacyJsonText(doc.raw.value(QLatin1StringView(key)));
}

TEST(LegacyXmlReader, WritesTheJsonFormInItsStoredKeyOrder)
{
    const LegacyDocument doc = xmlOf(QStringLiteral(
        R"(<Transaction UID="u1" Date="2021-03-04T00:00:00" Amount=" 12.50 " Comment="c" ReceiptUrls="a,,b">)"
        R"(<TransactionID ID="7"/><AccountID ID="1"/><AccountID ID="2"/><AccountID ID="3"/>)"
        R"(<TransactionType Type="3"/><TransactionState State="1"/><TransactionState State="2"/>)"
        R"(<SplitList><SplitItem Amount="1e2" Expression=" 2 "><CategoryID ID="4"/><AccountID ID="x"/></SplitItem></SplitList>)"
        R"(<TagIDList><TagID ID="5"/><TagID ID="five"/></TagIDList><LinkList><Link Link="L"/></LinkList></Transaction>)"));
    QStringList keys;
    for (const auto &[key, value] : doc.raw.entries())
        keys.append(key);
    EXPECT_EQ(keys.join(QLatin1Char(',')),
        QStringLiteral(
            "Currencies,AccountGroups,Accounts,Payees,Categories,Transactions,ExchangeRates,BudgetLimits,"
            "Investments,Bills,Banks,Tags,ImportRules,FavoriteReports,Zidovudo,TransactionCategories,"
            "UserSettings"));
    EXPECT_EQ(rawList(doc, "Transactions"),
        QStringLiteral(
            R"([{"ID":7,"UID":"u1","AccountID":1,"TransferAccountID":2,"Date":"2021-03-04T00:00:00",)"
            R"("Type":3,"PayeeID":null,"CategoryID":null,"Amount":"12.5","TransferAmount":null,)"
            R"("Status":1,"TransferStatus":2,"Number":null,"TransferNumber":null,"Comment":"c",)"
            R"("Expression":null,"TransferExpression":null,"ExtType":null,"FITID":null,)"
            R"("ReceiptID":null,"ReceiptUrls":["a","b"],"Splits":[{"CategoryID":4,"Amount":"100.0",)"
            R"("Comment":null,"Expression":" 2 ","TransferExpression":null,"TransferAccountID":null,)"
            R"("TransferAmount":null,"TransferStatus":null}],"Tags":[{"TagID":5},{"TagID":null}],)"
            R"("Links":[{"Link":"L"}],"InvestmentTransaction":null}])"));
    ASSERT_EQ(doc.transactions.size(), 1);
    EXPECT_EQ(doc.transactions[0].transferAccountId, 2);
    EXPECT_EQ(doc.transactions[0].date, QDate(2021, 3, 4));
    EXPECT_EQ(doc.transactions[0].tagIds, (QList<std::int64_t> {5}));
}

TEST(LegacyXmlReader, NumberTextIsRewrittenOnlyWhenItIsAJsonNumber)
{
    struct Case {
        const char *attribute;
        const char *written;
    };
    const Case cases[] = {
        {"12.50", R"("12.5")"},
        {"1e2", R"("100.0")"},
        {" 7 ", R"("7")"},
        {"5.0", R"("5.0")"},
        {"12,50", R"("12,50")"},
        {"+5", R"("+5")"},
        {"007", R"("007")"},
        {"99999999999999999999", R"("100000000000000000000.0")"},
    };
    for (const Case &c : cases) {
        const LegacyDocument doc
            = xmlOf(QStringLiteral(R"(<Account Limit="%1"><AccountID ID="1"/></Account>)")
                        .arg(QLatin1StringView(c.attribute)));
        EXPECT_EQ(
            legacyJsonText(
                doc.raw.value(QStringLiteral("Accounts")).toList()[0].toMap().value(QStringLiteral("Limit"))),
            QLatin1StringView(c.written))
            << c.attribute;
    }
    const LegacyDocument absent = xmlOf(QStringLiteral(R"(<Account><AccountID ID="1"/></Account>)"));
    EXPECT_TRUE(absent.raw.value(QStringLiteral("Accounts"))
                    .toList()[0]
                    .toMap()
                    .value(QStringLiteral("Limit"))
                    .isNull());
    EXPECT_EQ(xmlOf(QStringLiteral(R"(<Account Limit="12,50"/>)")).accounts[0].limit, Decimal());
}

TEST(LegacyXmlReader, RepairsDigitLeadingAttributeNamesInsideTagsOnly)
{
    const LegacyDocument doc = xmlOf(QStringLiteral(
        R"(<!-- a 1abc=2 note --><Investment Comment=" 2x=1"><InvestmentID ID="1"/><PriceList>)"
        R"(<InvestmentPrice Date="2021-01-01" 52WeekLow="1.5" 52WeekHigh="9"/>)"
        R"(<InvestmentPrice my52WeekLow="2" my52WeekHigh="3"/></PriceList></Investment><Tag Name="x 3y=z"> 1abc= </Tag>)"));
    ASSERT_EQ(doc.investments.size(), 1);
    const LegacyInvestment &i = doc.investments[0];
    EXPECT_EQ(i.comment, QStringLiteral(" 2x=1"));
    ASSERT_EQ(i.prices.size(), 2);
    EXPECT_EQ(i.prices[0].week52Low.toString(), QStringLiteral("1.5"));
    EXPECT_EQ(i.prices[0].week52High.toString(), QStringLiteral("9"));
    EXPECT_EQ(i.prices[1].week52Low.toString(), QStringLiteral("2"));
    EXPECT_EQ(i.prices[1].week52High.toString(), QStringLiteral("3"));
    EXPECT_EQ(doc.tags[0].name, QStringLiteral("x 3y=z"));
    EXPECT_EQ(repairDigitLeadingAttributes(QStringLiteral("<a 1b='x 2c=' 3d=\"\"> 4e= <!-- 5f= --></a>")),
        QStringLiteral("<a _1b='x 2c=' _3d=\"\"> 4e= <!-- 5f= --></a>"));
}

TEST(LegacyXmlReader, BillsTakeTheirTemplateTransaction)
{
    const LegacyDocument doc = xmlOf(QStringLiteral(
        R"(<Bill Name="Rent" Amount="5" Comment="own" NextDate="2024-03-01" AutoPost="true" NumberOfPayments="12">)"
        R"(<BillID ID="1"/><PayeeID ID="8"/><Frequency FrequencyType="6"/>)"
        R"(<Transaction Amount="-80" Comment="tmpl" Expression="10+5"><AccountID ID="1"/><AccountID ID="2"/>)"
        R"(<TransactionType Type="3"/><CategoryID ID="4"/><SplitList><SplitItem Amount="-80"/></SplitList></Transaction>)"
        R"(</Bill><Bill Amount="7" Comment="plain" Date="2024-04-01"><BillID ID="2"/><AccountID ID="3"/>)"
        R"(<TransactionType Type="1"/></Bill>)"));
    EXPECT_TRUE(doc.transactions.isEmpty()); // a bill's template is not a transaction
    ASSERT_EQ(doc.bills.size(), 2);
    const LegacyBill &rent = doc.bills[0];
    EXPECT_EQ(rent.accountId, 1);
    EXPECT_EQ(rent.transferAccountId, 2);
    EXPECT_EQ(rent.payeeId, 8);
    EXPECT_EQ(rent.categoryId, 4);
    EXPECT_EQ(rent.amount.toString(), QStringLiteral("-80"));
    EXPECT_EQ(rent.type, 3);
    EXPECT_EQ(rent.frequency, 6);
    EXPECT_EQ(rent.comment, QStringLiteral("tmpl"));
    EXPECT_EQ(rent.expression, QStringLiteral("10+5"));
    EXPECT_TRUE(rent.automatic);
    EXPECT_EQ(rent.numberOfPayments, 12);
    EXPECT_EQ(rent.splits.size(), 1);
    const LegacyBill &plain = doc.bills[1];
    EXPECT_EQ(plain.amount.toString(), QStringLiteral("7"));
    EXPECT_EQ(plain.type, 1);
    EXPECT_EQ(plain.comment, QStringLiteral("plain"));
    EXPECT_EQ(plain.nextDate, QDate(2024, 4, 1));
    EXPECT_FALSE(plain.transferAccountId);
    EXPECT_TRUE(plain.splits.isEmpty() && plain.expression.isEmpty());
    EXPECT_FALSE(
        doc.raw.value(QStringLiteral("Bills")).toList()[1].toMap().contains(QStringLiteral("Splits")));
}

TEST(LegacyXmlReader, CodesDatesAndSettings)
{
    const LegacyDocument doc = xmlOf(QStringLiteral(
        R"(<Category Name="A" BudgetPeriod="one_month"><CategoryID ID="1"/></Category>)"
        R"(<Category Name="B" BudgetPeriod="7"><CategoryID ID="2"/></Category>)"
        R"(<Category Name="C" BudgetPeriod="monthly"><CategoryID ID="3"/></Category>)"
        R"(<BudgetLimit Month="3" Year="2021" Limit="50"><CategoryID ID="1"/></BudgetLimit>)"
        R"(<BudgetLimit Month="3" Limit="50"><CategoryID ID="1"/></BudgetLimit>)"
        R"(<ExchangeRate Rate="1.1" UpdateDate="2021-01-02"><CurrencyID ID="43"/><CurrencyID ID="140"/></ExchangeRate>)"
        R"(<ExchangeRate Rate="1.1"><CurrencyID ID="43"/></ExchangeRate>)"
        R"(<UserSettings HomeScreenID="2"/><UserOptions HomeScreenID="4"><CurrencyID ID="43"/><AccountID ID="9"/></UserOptions>)"));
    EXPECT_EQ(doc.categories[0].budgetPeriod, 3);
    EXPECT_EQ(doc.categories[1].budgetPeriod, 7);
    EXPECT_FALSE(doc.categories[2].budgetPeriod);
    EXPECT_EQ(doc.categories[0].fullName, QStringLiteral("A"));
    EXPECT_EQ(doc.budgetLimits[0].month, QDate(2021, 3, 1));
    EXPECT_EQ(doc.budgetLimits[1].month, QDate(1970, 1, 1));
    EXPECT_EQ(doc.exchangeRates[0].sourceCurrencyId, 43);
    EXPECT_EQ(doc.exchangeRates[0].targetCurrencyId, 140);
    EXPECT_FALSE(doc.exchangeRates[1].targetCurrencyId);
    EXPECT_FALSE(doc.exchangeRates[1].date);
    EXPECT_EQ(legacyJsonText(LegacyValue::map(doc.userSettings)),
        QStringLiteral(R"({"CurrencyID":43,"HomeScreen":"4","HomeAccountID":9})"));
    // Both referenced currencies are stable built-in ones, listed in table order.
    EXPECT_EQ(rawList(doc, "Currencies"),
        QStringLiteral(R"j([{"ID":43,"Name":"Euro (EUR)","Symbol":"EUR"},)j"
                       R"j({"ID":140,"Name":"U.S. Dollar (USD)","Symbol":"USD"}])j"));
}

TEST(LegacyXmlReader, BuiltInCurrenciesOnlyWhenReferencedAndStable)
{
    EXPECT_EQ(rawList(xmlOf(QStringLiteral(
                          R"(<Account><CurrencyID ID="140"/></Account><X><CurrencyID ID="1"/></X>)")),
                  "Currencies"),
        QStringLiteral(R"j([{"ID":140,"Name":"U.S. Dollar (USD)","Symbol":"USD"}])j"));
    EXPECT_EQ(rawList(xmlOf(QStringLiteral(R"(<Account><CurrencyID ID="139"/></Account>)")), "Currencies"),
        QStringLiteral("[]"));
    // A listed currency stops the built-in table.
    EXPECT_EQ(
        rawList(xmlOf(QStringLiteral(R"(<Currency Name="Mine" Symbol="M"><CurrencyID ID="5"/></Currency>)"
                                     R"(<Account><CurrencyID ID="140"/></Account>)")),
            "Currencies"),
        QStringLiteral(R"([{"ID":5,"UID":null,"Name":"Mine","Symbol":"M"}])"));
}

TEST(LegacyXmlReader, RootsAndMalformedText)
{
    const LegacyDocument prefixed = readLegacyXml(QStringLiteral(
        R"(<v:TilloraDocument><v:Account Name="no"/><Account Name="yes"><AccountID ID="1"/></Account></v:TilloraDocument>)"));
    ASSERT_EQ(prefixed.accounts.size(), 1);
    EXPECT_EQ(prefixed.accounts[0].name, QStringLiteral("yes"));

    // An external entity is never fetched.
    const LegacyDocument external = readLegacyXml(QStringLiteral(
        R"(<!DOCTYPE TilloraDocument [<!ENTITY e SYSTEM "file:///etc/hostname">]><TilloraDocument>)"
        R"(<Payee><PayeeID ID="1"/><Address><Street>a&e;b</Street></Address></Payee></TilloraDocument>)"));
    EXPECT_EQ(external.payees[0].address.street, QStringLiteral("ab"));

    struct Case {
        QString text;
        Message message;
        QString detailStart;
    };
    const Case cases[] = {
        {QStringLiteral("<MoneyReport/>"), msg::importLegacyMoneyReport(), QString()},
        {QStringLiteral("<Other/>"), msg::importLegacyNotXmlExport(),
            QStringLiteral("Not an Tillora XML export (root <Other>, expected <TilloraDocument>).")},
        {QString(), msg::importLegacyNotXml(), QStringLiteral("Not valid XML: ")},
        {QStringLiteral("<a/><b/>"), msg::importLegacyNotXml(), QStringLiteral("Not valid XML: ")},
        {QStringLiteral("<a><b></a>"), msg::importLegacyNotXml(), QStringLiteral("Not valid XML: ")},
        {QStringLiteral("<a>").repeated(100), msg::importLegacyNotXml(), QStringLiteral("Not valid XML: ")},
    };
    for (const Case &c : cases) {
        try {
            (void)readLegacyXml(c.text);
            ADD_FAILURE() << c.text.toStdString();
        } catch (const FormatFailure &f) {
            EXPECT_EQ(f.message(), c.message) << c.text.toStdString();
            EXPECT_TRUE(f.detail().startsWith(c.detailStart)) << f.detail().toStdString();
        }
    }
}

TEST(VintraCurrencyTable, RowsAndStableIds)
{
    const auto table = vintraCurrencies();
    ASSERT_EQ(table.size(), 183u);
    for (std::size_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(table[i].id, int(i) + 1);
    struct Case {
        int id;
        const char *name;
        bool stable;
    };
    const Case cases[] = {
        {1, "Afghanistan Afghani (AFN)", false},
        {43, "Euro (EUR)", true},
        {139, "Turkish Lira (TRY)", false},
        {140, "U.S. Dollar (USD)", true},
        {144, "Uruguayan New Peso (UYU)", true},
        {145, "Vanuatu Vatu (VUV)", false},
        {159, "Old Turkish Lira (TRL)", false},
        {164, "Belgium Francs (BEF)", false},
        {180, "Unidad de Fomento (UF)", false},
        {183, "Belarus Ruble - NEW (BYN)", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(table[std::size_t(c.id - 1)].name, QString::fromUtf8(c.name)) << c.id;
        EXPECT_EQ(isStableVintraCurrencyId(c.id), c.stable) << c.id;
    }
    for (int id = 169; id <= 179; ++id)
        EXPECT_FALSE(isStableVintraCurrencyId(id)) << id;
    for (const std::int64_t id : {0, -1, -140, 184})
        EXPECT_FALSE(isStableVintraCurrencyId(id)) << id;
}

} // namespace
} // namespace tl
