/*
 * Feeds small JSON documents through the legacy reader and mapper and checks the resulting plan:
 * the records to insert, the counts of what was imported or stashed, and the warnings. References
 * are resolved against ids in the same document, so many tests wrap their records in a shared set
 * of accounts, categories and a payee. Warnings are mostly compared as whole ordered lists, which
 * makes their wording and the order of the mapping steps part of the contract. A few helpers for
 * currency codes, split signs, bill labels and plain numbers are also called directly.
 */
#include "tl_core/enums.h"
#include "tl_models/legacy_import/import_plan.h"
#include "tl_models/legacy_import/split_amounts.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// The JSON text is passed twice, once parsed and once raw, because the plan keeps the raw text as
// its payload. The extra strings end up among the report's warnings.
ImportPlan planOf(const QString &json, const QStringList &extra = {})
{
    return mapLegacyDocument(readLegacyJson(json), extra, json);
}

ImportPlan planOf(const char *json)
{
    return planOf(QString::fromUtf8(json));
}

Decimal decimalOf(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Expected warnings contain characters such as the em dash, so the literals are decoded as UTF-8.
QString text8(const char *text)
{
    return QString::fromUtf8(text);
}

// Two accounts, two categories and a payee for the records under test.
QString withBasics(const char *records)
{
    // The records are spliced in as further members of the top-level object, so callers pass one
    // or more "Key":value pairs without outer braces. The raw strings use the delimiter j because
    // a name like "Euro (EUR)" contains a closing parenthesis followed by a quote, which would end
    // a raw string without a delimiter.
    return QStringLiteral(R"j({"Currencies":[{"ID":1,"Name":"Euro (EUR)"},{"ID":2,"Name":"US Dollar (USD)"}],
        "Accounts":[{"ID":3,"Name":"Main","CurrencyID":1},{"ID":4,"Name":"Save","CurrencyID":1}],
        "Categories":[{"ID":5,"Name":"Food"},{"ID":6,"Name":"Rent"}],"Payees":[{"ID":8,"Name":"Shop"}],
        "Tags":[{"ID":9,"Name":"t"}],%1})j")
        .arg(QString::fromUtf8(records));
}

TEST(ImportReport, EmptyDocumentGivesAnEmptyReport)
{
    const ImportPlan plan = planOf(QStringLiteral("{}"), {QStringLiteral("From the file")});
    EXPECT_TRUE(plan.accounts.isEmpty() && plan.transactions.isEmpty() && plan.currencies.isEmpty());
    // The three sections are written even when empty, and nothing is listed with a count of zero.
    EXPECT_EQ(plan.report.toJson(),
        QStringLiteral(R"j({"imported":{},"stashed":{},"warnings":["From the file"]})j"));
    EXPECT_EQ(plan.report.totalStashed(), 0);
    EXPECT_EQ(plan.report.transactions(), 0);
    EXPECT_EQ(plan.rawPayload, QStringLiteral("{}"));
}

TEST(ImportReport, KeysFollowTheFirstCount)
{
    const ImportPlan plan
        = planOf(R"j({"Tags":[{"ID":1}],"Accounts":[{"ID":1}],"ImportRules":[{}],"Zidovudo":[1,2],
        "ExchangeRates":[{}],"Transactions":[{"ID":1,"ExtType":1},{"ID":2,"AccountID":1}]})j");
    // Keys appear in the order the mapper first counts them, not in document order: ImportRules
    // stands before ExchangeRates in the input but after it here. The two Zidovudo entries are
    // counted as receipts.
    EXPECT_EQ(plan.report.toJson(),
        QStringLiteral(
            R"j({"imported":{"tags":1,"accounts":1,"transactions":1},)j"
            R"j("stashed":{"exchangeRatesSkipped":1,"investmentTransactionsSkipped":1,"importRules":1,)j"
            R"j("receipts":2},"warnings":["Investment transaction 1 has an unresolved account or missing )j"
            R"j(investment data — stashed"]})j"));
    // 1 skipped rate + 1 skipped investment transaction + 1 import rule + 2 receipts = 5.
    EXPECT_EQ(plan.report.totalStashed(), 5);
    EXPECT_EQ(plan.report.accounts(), 1);
}

TEST(LegacyMapperReferences, CurrencyCodesAndNames)
{
    struct Case {
        const char *name;
        const char *code;
    };
    // A code is taken from closing parentheses when they hold three capital letters, after
    // trailing spaces are removed. Otherwise the first eight characters serve, so "Dollar (usd)"
    // gives "Dollar (" with the bracket included. Blank names fall back to CUR.
    const Case cases[] = {
        {"US Dollar (USD) ", "USD"},
        {"Euro (EUR)", "EUR"},
        {"Dollar (usd)", "Dollar ("},
        {"Bitcoin", "Bitcoin"},
        {"Lithuanian Litas", "Lithuani"},
        {"Franc (ABCDE)", "Franc (A"},
        {"  ", "CUR"},
        {"", "CUR"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(legacyCurrencyCode(text8(c.name)), text8(c.code)) << c.name;
    // Both accounts are there to keep the two currencies in the plan, since unused currencies are
    // dropped.
    const ImportPlan plan
        = planOf(R"j({"Currencies":[{"ID":2,"Name":"  "},{"ID":1,"Name":""},{"Name":"Lost"}],
        "Accounts":[{"ID":1,"CurrencyID":1},{"ID":2,"CurrencyID":2}]})j");
    ASSERT_EQ(plan.currencies.size(), 2);
    // The plan is ordered by id, so ID 1 comes first although it is second in the input. Its empty
    // name is replaced by CUR, while the name made of two spaces is kept as stored.
    EXPECT_EQ(plan.currencies[0].name, QStringLiteral("CUR"));
    EXPECT_EQ(plan.currencies[1].name, QStringLiteral("  "));
    EXPECT_EQ(plan.report.warnings, QStringList {text8("Currency \"Lost\" has no ID — skipped")});
}

TEST(LegacyMapperReferences, TagColoursGroupsAndBanks)
{
    const ImportPlan plan
        = planOf(R"j({"Tags":[{"ID":1,"Color":33023},{"ID":2,"Color":0},{"ID":3,"Color":16777216},
          {"ID":4,"Color":-5},{"ID":5,"Color":255}],
        "AccountGroups":[{"Name":"Loose"},{"ID":4,"Name":"Four"}],
        "Banks":[{"ID":7,"Name":"Used"},{"ID":8},{"Name":"No id"}],
        "Accounts":[{"ID":1,"Name":"A","BankID":7,"GroupID":4},{"ID":2,"Name":"B","BankID":99,"GroupID":5,"CurrencyID":6}]})j");
    // The colours need 64 bits: 0xFFFF8000 would not fit a signed 32-bit value as a positive
    // number.
    QList<std::int64_t> colours;
    for (const PlanTag &t : plan.tags)
        colours.append(t.color);
    // The stored colour has red in its lowest byte, so red and blue are swapped and an opaque
    // alpha is added: 33023 is 0x0080FF and becomes 0xFFFF8000. Zero becomes grey, and values
    // outside 24 bits, such as 16777216 and -5, pass through unchanged.
    EXPECT_EQ(colours, (QList<std::int64_t> {0xFFFF8000, 0xFF888888, 0x1000000, -5, 0xFFFF0000}));
    ASSERT_EQ(plan.accountGroups.size(), 1);
    EXPECT_EQ(plan.accountGroups[0].id, 4);
    // The skipped group stands first in the input but takes up no position.
    EXPECT_EQ(plan.accountGroups[0].sortOrder, 0);
    // Bank 7 is kept because account A uses it. Bank 8 and the bank with no id are covered by one
    // shared warning.
    ASSERT_EQ(plan.banks.size(), 1);
    EXPECT_EQ(plan.banks[0].id, 7);
    EXPECT_EQ(plan.accounts[1].sortOrder, 1);
    // An unknown reference does not cost the account itself; the link is cleared and a warning is
    // added for it.
    EXPECT_FALSE(plan.accounts[1].bankId || plan.accounts[1].groupId || plan.accounts[1].currencyId);
    EXPECT_EQ(plan.report.warnings,
        (QStringList {text8("Account group \"Loose\" has no ID — skipped"),
            text8("Account \"B\" references unknown CurrencyID 6 — left unset"),
            text8("Account \"B\" references unknown GroupID 5 — left unset"),
            text8("Account \"B\" references unknown BankID 99 — left unset"),
            text8("2 unreferenced bank(s) not imported — kept in the stashed payload")}));
    // Unreferenced banks show up in the warning alone and are not added to the stashed counts.
    EXPECT_EQ(plan.report.stashed.value(QStringLiteral("banks")), 0);
}

TEST(LegacyMapperReferences, PayeesAndCategories)
{
    // Payee 1 has three plain transactions in category 5 and three in category 3. Transactions 7
    // and 8 also name category 5, but one has splits and the other is an investment, so neither is
    // counted; otherwise category 5 would win.
    const ImportPlan plan = planOf(R"j({"Accounts":[{"ID":1}],
        "Categories":[{"ID":3,"Name":"Fuel","FullName":"Car:Fuel","VAT":"19%"},{"ID":5,"Name":"Fuel","VAT":" 7.5 "}],
        "Payees":[{"ID":1,"State":2,"Comment":"Regular","Address":{"Fax":" 123 ","Comment":"Regular","City":"Bern"}},
          {"ID":2,"State":1,"Comment":" ","Address":{"Pager":"9","Comment":"Back door"}},{"ID":3,"State":0}],
        "Transactions":[
          {"ID":1,"AccountID":1,"PayeeID":1,"CategoryID":5},{"ID":2,"AccountID":1,"PayeeID":1,"CategoryID":5},
          {"ID":3,"AccountID":1,"PayeeID":1,"CategoryID":5},{"ID":4,"AccountID":1,"PayeeID":1,"CategoryID":3},
          {"ID":5,"AccountID":1,"PayeeID":1,"CategoryID":3},{"ID":6,"AccountID":1,"PayeeID":1,"CategoryID":3},
          {"ID":7,"AccountID":1,"PayeeID":1,"CategoryID":5,"Splits":[{"Amount":1}]},
          {"ID":8,"AccountID":1,"PayeeID":1,"CategoryID":5,"ExtType":1},
          {"ID":9,"AccountID":1,"PayeeID":2,"CategoryID":77}]})j");
    ASSERT_EQ(plan.payees.size(), 3);
    EXPECT_EQ(plan.payees[0].defaultCategoryId, 3); // equal counts: the smaller id
    // The single category used with payee 2 is the unknown 77, which cannot become a default.
    EXPECT_FALSE(plan.payees[1].defaultCategoryId);
    // The fax number is trimmed and added on its own line. The address comment repeats the payee's
    // own comment, so it is not added again.
    EXPECT_EQ(plan.payees[0].comment, QStringLiteral("Regular\nFax: 123"));
    // A comment of spaces alone is dropped, so the text starts with the pager line and not with a
    // blank one.
    EXPECT_EQ(plan.payees[1].comment, QStringLiteral("Pager: 9\nBack door"));
    EXPECT_EQ(plan.payees[0].city, QStringLiteral("Bern"));
    // State 2 is the one that maps to active here; 1 and 0 give inactive payees that are still
    // imported.
    EXPECT_EQ((QList<bool> {plan.payees[0].isActive, plan.payees[1].isActive, plan.payees[2].isActive}),
        (QList<bool> {true, false, false}));
    // The full name wins over the short one, which keeps the parent in "Car:Fuel"; category 5 has
    // no full name and uses its plain one.
    EXPECT_EQ(plan.categories[0].name, QStringLiteral("Car:Fuel"));
    // "19%" does not read as a number and gives zero, while " 7.5 " is trimmed and parsed.
    EXPECT_EQ(plan.categories[0].vat, Decimal());
    EXPECT_EQ(plan.categories[1].name, QStringLiteral("Fuel"));
    EXPECT_EQ(plan.categories[1].vat, decimalOf("7.5"));
}

TEST(LegacyMapperReferences, DefaultCurrencyMustBeListed)
{
    const ImportPlan missing
        = planOf(R"j({"Currencies":[{"ID":1,"Name":"Euro (EUR)"}],"UserSettings":{"CurrencyID":9}})j");
    // An id missing from the file's currencies leaves the base unset, so the document keeps the
    // one it has.
    EXPECT_FALSE(missing.baseCurrencyId);
    EXPECT_EQ(missing.report.warnings,
        QStringList {
            text8("The default currency (ID 9) is not among the file's currencies — the document's base "
                  "currency is left as it is")});
    EXPECT_TRUE(missing.currencies.isEmpty()); // nothing uses it
    // The default currency is kept even when no account uses it.
    const ImportPlan kept = planOf(R"j({"Currencies":[{"ID":1,"Name":"Euro (EUR)"},{"ID":2,"Name":"X"}],
        "UserSettings":{"CurrencyID":1}})j");
    EXPECT_EQ(kept.baseCurrencyId, 1);
    // The second currency has no account, rate or setting pointing at it and is left out, from the
    // count as well.
    ASSERT_EQ(kept.currencies.size(), 1);
    EXPECT_EQ(kept.report.imported.value(QStringLiteral("currencies")), 1);
}

TEST(LegacySplitLines, SignsFollowTheParentWhenTheLinesAddUp)
{
    struct Case {
        const char *parent;
        QList<const char *> lines;
        QList<const char *> result;
    };
    // When the lines add up to the parent, they are taken relative to its sign: -120 and 20 under
    // -100 become 120 and -20, so the refund line stays opposite. When they do not add up, each
    // line loses its sign: 120 and -20 under -100 total 100, not -100, and become 120 and 20. The
    // sum is compared by value, so 10 equals 10.0.
    const Case cases[] = {
        {"-100", {"-60", "-40"}, {"60", "40"}},
        {"-100", {"-120", "20"}, {"120", "-20"}},
        {"100", {"60", "50"}, {"60", "50"}},
        {"-100", {"120", "-20"}, {"120", "20"}},
        {"100", {"120", "-20"}, {"120", "-20"}},
        {"10.0", {"10"}, {"10"}},
    };
    for (const Case &c : cases) {
        QList<LegacySplit> lines;
        for (const char *l : c.lines) {
            LegacySplit line;
            line.amount = decimalOf(l);
            lines.append(line);
        }
        QList<Decimal> expected;
        for (const char *r : c.result)
            expected.append(decimalOf(r));
        EXPECT_EQ(legacySplitLineAmounts(decimalOf(c.parent), lines), expected)
            << c.parent << " " << c.lines[0];
    }
}

TEST(LegacyMapperTransactions, SplitLinesTransfersAndWarnings)
{
    // Each record aims at one or two rules: 1 a split with a refund line, 7 a split with a wrong
    // total, 2, 4 and 5 transfers without a usable target, 6 and 8 valid transfers, 9 a deposit
    // carrying transfer fields, 10 unknown codes, 11 an unknown account, and the last one no id.
    const ImportPlan plan = planOf(withBasics(R"j("Transactions":[
        {"ID":1,"AccountID":3,"Type":2,"Amount":-100,"CategoryID":77,"Splits":[{"Amount":-120,"CategoryID":5},
            {"Amount":20,"CategoryID":78,"TransferAccountID":79}]},
        {"ID":7,"AccountID":3,"Type":1,"Amount":100,"Splits":[{"Amount":60},{"Amount":50}]},
        {"ID":2,"AccountID":3,"Type":3,"Amount":-25,"TransferAccountID":3},
        {"ID":4,"AccountID":3,"Type":3,"Amount":-25,"TransferAccountID":99},
        {"ID":5,"AccountID":3,"Type":3,"Amount":-25},
        {"ID":6,"AccountID":3,"Type":3,"Amount":-25,"TransferAccountID":4,"TransferStatus":9,"Tags":[{"TagID":9},{"TagID":10}]},
        {"ID":8,"AccountID":3,"Type":3,"Amount":-25,"TransferAccountID":4,"TransferAmount":"30.5"},
        {"ID":9,"AccountID":3,"Type":1,"Amount":5,"TransferAccountID":4,"TransferAmount":5,"PayeeID":66},
        {"ID":10,"AccountID":3,"Type":42,"Status":7,"Amount":1,"CategoryID":88},
        {"ID":11,"AccountID":12},
        {"AccountID":3,"Amount":-3}])j"));
    QList<std::int64_t> ids;
    for (const PlanTransaction &t : plan.transactions)
        ids.append(t.id);
    // Transactions are sorted by id, with the one lacking an id last as -1. Records 2, 4, 5 and 11
    // are dropped, which gives the four skipped ones below. The indexes used from here on refer to
    // this order, not to the JSON.
    EXPECT_EQ(ids, (QList<std::int64_t> {1, 6, 7, 8, 9, 10, -1}));
    const PlanTransaction &refund = plan.transactions[0];
    EXPECT_EQ(refund.amount, decimalOf("100"));
    // With split lines present the parent's category is cleared, and the unknown 77 causes no
    // warning.
    EXPECT_FALSE(refund.categoryId);
    // -120 and 20 add up to the parent's -100, so the signs are flipped and the second line stays
    // negative.
    EXPECT_EQ(refund.splits[0].amount, decimalOf("120"));
    EXPECT_EQ(refund.splits[1].amount, decimalOf("-20"));
    EXPECT_FALSE(refund.splits[1].categoryId || refund.splits[1].transferAccountId);
    const PlanTransaction &transfer = plan.transactions[1];
    EXPECT_EQ(transfer.transferAccountId, 4);
    // Record 6 gives no transfer amount, so its own amount is used for both sides.
    EXPECT_EQ(transfer.transferAmount, decimalOf("25"));
    // The unknown transfer status 9 becomes uncleared, whereas a status that is absent, as in
    // record 8, stays unset.
    EXPECT_EQ(transfer.transferState, code(TransactionState::uncleared));
    // Tag 10 does not exist and is left out without a warning.
    EXPECT_EQ(transfer.tagIds, (QList<std::int64_t> {9}));
    EXPECT_FALSE(plan.transactions[3].transferState);
    EXPECT_EQ(plan.transactions[3].transferAmount, decimalOf("30.5"));
    const PlanTransaction &deposit = plan.transactions[4];
    // Type 1 is not a transfer, so the transfer fields of record 9 are ignored although account 4
    // exists. Payee 66 is cleared because it is unknown.
    EXPECT_FALSE(deposit.transferAccountId || deposit.transferAmount || deposit.payeeId);
    EXPECT_EQ(plan.transactions[5].type, code(TransactionType::withdrawal));
    EXPECT_EQ(plan.transactions[5].state, code(TransactionState::uncleared));
    // Two lines each from transactions 1 and 7; a wrong total does not stop the import.
    EXPECT_EQ(plan.report.imported.value(QStringLiteral("splits")), 4);
    EXPECT_EQ(plan.report.stashed.value(QStringLiteral("transactionsSkipped")), 4);
    // The warnings follow the sorted ids, so transaction 7 comes after 5 although it is second in
    // the JSON. A reference that is absent is written as null.
    EXPECT_EQ(plan.report.warnings,
        (QStringList {text8("Split in transaction 1 references unknown CategoryID 78 — left blank"),
            text8("Split in transaction 1 references unknown TransferAccountID 79 — left blank"),
            text8("Transfer 2 is self-referential (same source & destination) — dropped"),
            text8("Transfer 4 references unresolved TransferAccountID 99 — skipped"),
            text8("Transfer 5 references unresolved TransferAccountID null — skipped"),
            text8("Transaction 7 split lines total 110 but the amount is 100 — imported anyway"),
            text8("Transaction 9 references unknown PayeeID 66 — left blank"),
            text8("Transaction 10 has unknown Type 42 — treated as withdrawal"),
            text8("Transaction 10 has unknown Status 7 — treated as uncleared"),
            text8("Transaction 10 references unknown CategoryID 88 — left blank"),
            text8("Transaction 11 has unresolved AccountID 12 — skipped")}));
}

TEST(LegacyMapperInvestments, SecuritiesPricesAndTrades)
{
    // The shared basics already contain an Accounts list, and this second one takes its place:
    // account 3 is now in currency 2 and account 4 has no currency. With the first list both
    // accounts would be in currency 1, like the traded security, and the mismatch warning below
    // could not arise.
    const ImportPlan plan = planOf(withBasics(R"j("Investments":[
          {"ID":1,"Name":"Alpha","Extractor":" Alpha Vantage","Type":77,"CurrencyID":1,"Prices":[{},{},{}]},
          {"ID":2,"Name":"Goo","Extractor":"Google","CurrencyID":55,"Prices":[{"Price":"1.5"},{}]},{"Name":"Lost"}],
        "Accounts":[{"ID":3,"Name":"Broker","CurrencyID":2},{"ID":4,"Name":"Cash"}],
        "Transactions":[
          {"ID":1,"AccountID":3,"ExtType":1,"InvestmentTransaction":{"Type":1,"InvestmentID":1,"Count":2,"Price":10}},
          {"ID":2,"AccountID":4,"ExtType":1,"InvestmentTransaction":{"Type":1,"InvestmentID":1,"Count":1,"Price":5}},
          {"ID":3,"AccountID":4,"ExtType":1,"InvestmentTransaction":{"Type":5,"InvestmentID":1,"Count":1}},
          {"ID":4,"AccountID":3,"ExtType":1,"InvestmentTransaction":{"Type":1,"InvestmentID":12}},
          {"ID":5,"AccountID":3,"ExtType":1},
          {"ID":6,"AccountID":3,"ExtType":1,"InvestmentTransaction":{"Type":11,"InvestmentID":1}},
          {"ID":7,"AccountID":3,"Amount":1}])j"));
    ASSERT_EQ(plan.investments.size(), 2);
    // The source name goes through the provider lookup, which copes with its leading space. A name
    // with no provider id, as in the next security, is kept as it stands.
    EXPECT_EQ(plan.investments[0].quoteProvider, QStringLiteral("alphavantage"));
    // Type 77 is unknown and becomes other, here without a warning.
    EXPECT_EQ(plan.investments[0].type, code(InvestmentType::other));
    EXPECT_EQ(plan.investments[1].quoteProvider, QStringLiteral("Google"));
    EXPECT_FALSE(plan.investments[1].currencyId);
    EXPECT_EQ(plan.investments[1].prices[0].price, decimalOf("1.5"));
    // Three prices from the first security and two from the second; empty price entries count too.
    EXPECT_EQ(plan.report.imported.value(QStringLiteral("investmentPrices")), 5);
    // Trades 1 to 3 are kept and 4 to 6 stashed. Record 7 has no ExtType and is an ordinary
    // transaction.
    EXPECT_EQ(plan.investmentTransactions.size(), 3);
    EXPECT_EQ(plan.report.stashed.value(QStringLiteral("investmentTransactionsSkipped")), 3);
    // The currency summary heads the list, ahead of the warnings about single records. It counts
    // two trades, and account 3 has just one valid trade, so an account with no currency counts as
    // different too.
    EXPECT_EQ(plan.report.warnings,
        (QStringList {
            text8("2 investment transaction(s) are in a currency other than their account's — check them "
                  "in Check Document."),
            text8("Investment \"Goo\" references unknown CurrencyID 55 — left unset"),
            text8("Investment \"Lost\" has no ID — skipped"), // a missing id sorts last
            text8("Investment transaction 4 references unknown InvestmentID 12 — stashed"),
            text8("Investment transaction 5 has an unresolved account or missing investment data — stashed"),
            text8("Investment transaction 6 has unknown type 11 — stashed")}));
}

TEST(LegacyMapperBills, AmountsAndFormulas)
{
    // An unset optional means the plan's field must be unset as well, which is not the same as "0"
    // or empty text.
    struct Case {
        const char *what;
        const char *bill;
        const char *amount;
        std::optional<const char *> amountExpression;
        std::optional<const char *> transferAmount;
        std::optional<const char *> transferAmountExpression;
        const char *sourceExpression;
        const char *warningTail; // "" for none
    };
    // Both endings follow the bill's label. This one goes with text that is neither a plain number
    // nor a formula that is kept: the amount becomes 0 and no expression is stored, but the source
    // text is preserved.
    const char *notPosted
        = ": in Vintra the amount is worked out from a formula, which Atelio does not calculate "
          "yet. It is imported as 0.00 and is not posted automatically.";
    const char *keeps
        = ": in Vintra the amount is worked out from a formula. Atelio keeps the formula and works it "
          "out for each due date.";
    // A nonzero amount wins over the expression, and then not even the source text is kept. When
    // one side of a transfer has a formula, both amounts become 0 and the fixed side moves into
    // its own expression: a transfer amount of 100 becomes "100", and an amount of -30 becomes
    // "30". With no formula and no transfer amount, -30 gives 30 on both sides.
    const Case cases[] = {
        {"plain number", R"j("Amount":0,"Expression":"49.90")j", "49.9", {}, {}, {}, "49.90", ""},
        {"decimal comma", R"j("Amount":0,"Expression":"12,5")j", "12.5", {}, {}, {}, "12,5", ""},
        {"grouped", R"j("Amount":0,"Expression":"1.234,56")j", "0", {}, {}, {}, "1.234,56", notPosted},
        {"arithmetic", R"j("Amount":0,"Expression":"10+5")j", "0", {}, {}, {}, "10+5", notPosted},
        {"ambiguous", R"j("Amount":0,"Expression":"1,5+2")j", "0", {}, {}, {}, "1,5+2", notPosted},
        {"fixed wins", R"j("Amount":-25,"Expression":"10+5")j", "25", {}, {}, {}, "", ""},
        {"formula", R"j("Amount":0,"Expression":"Balance(\"Main\")*1.5")j", "0", "Balance(\"Main\")*1.5", {},
            {}, "Balance(\"Main\")*1.5", keeps},
        {"transfer formula and fixed transfer", R"j("Type":3,"TransferAccountID":4,"Amount":0,
            "Expression":"Balance(\"Main\")*1.5","TransferAmount":100)j",
            "0", "Balance(\"Main\")*1.5", "0", "100", "Balance(\"Main\")*1.5", keeps},
        {"fixed amount, transfer formula", R"j("Type":3,"TransferAccountID":4,"Amount":-30,"TransferAmount":0,
            "TransferExpression":"Balance(\"Main\")*1.5")j",
            "0", "30", "0", "Balance(\"Main\")*1.5", "", keeps},
        {"transfer without own amount", R"j("Type":3,"TransferAccountID":4,"Amount":-30)j", "30", {}, "30",
            {}, "", ""},
    };
    for (const Case &c : cases) {
        // The temporary byte array behind constData() lives until the end of this full expression,
        // by which time withBasics has copied the text. Splitting the statement and keeping just
        // the pointer would leave it dangling.
        const QString json = withBasics(QStringLiteral(R"j("Bills":[{"ID":1,"AccountID":3,%1}])j")
                                            .arg(QString::fromUtf8(c.bill))
                                            .toUtf8()
                                            .constData());
        const ImportPlan plan = planOf(json);
        ASSERT_EQ(plan.bills.size(), 1) << c.what;
        const PlanBill &b = plan.bills[0];
        EXPECT_EQ(b.amount, decimalOf(c.amount)) << c.what;
        // Comparing optionals, not plain strings, tells an expression that is unset from one that
        // is present but empty.
        EXPECT_EQ(
            b.amountExpression, c.amountExpression ? std::optional(text8(*c.amountExpression)) : std::nullopt)
            << c.what;
        EXPECT_EQ(
            b.transferAmount, c.transferAmount ? std::optional(decimalOf(*c.transferAmount)) : std::nullopt)
            << c.what;
        EXPECT_EQ(b.transferAmountExpression,
            c.transferAmountExpression ? std::optional(text8(*c.transferAmountExpression)) : std::nullopt)
            << c.what;
        EXPECT_EQ(b.sourceExpression, text8(c.sourceExpression)) << c.what;
        // Testing the first character of the tail is enough to see whether it is empty, in which
        // case no warning at all may appear. The label is a bare "Bill 1" because these bills have
        // no next date or comment.
        const QStringList warnings
            = *c.warningTail ? QStringList {QStringLiteral("Bill 1") + text8(c.warningTail)} : QStringList {};
        EXPECT_EQ(plan.report.warnings, warnings) << c.what;
    }
}

TEST(LegacyMapperBills, SkipsLabelsAndSplitLines)
{
    // The first three bills cannot be resolved and are stashed; the other three are kept. Bill 4
    // has split lines that add up, bill 5 lines that do not, and bill 6 a line with a formula.
    const ImportPlan plan = planOf(withBasics(R"j("Bills":[
        {"ID":1,"AccountID":99,"NextDate":"2024-03-01","Comment":"Rent"},
        {"ID":2,"AccountID":3,"Type":3,"TransferAccountID":3},
        {"AccountID":3,"Type":3,"Comment":"say \"hi\"\n  there"},
        {"ID":4,"AccountID":3,"Type":9,"Frequency":99,"Amount":-80,"CategoryID":5,"NumberOfPayments":12,
            "Splits":[{"Amount":-50},{"Amount":-30}]},
        {"ID":5,"AccountID":3,"Amount":-80,"NumberOfPayments":0,"Splits":[{"Amount":50},{"Amount":20,"CategoryID":77}]},
        {"ID":6,"AccountID":3,"Amount":-10,"Splits":[{"Amount":0,"Expression":" 4 "},{"Amount":6,"Expression":"Balance(\"Main\")"}]}])j"));
    ASSERT_EQ(plan.bills.size(), 3);
    const PlanBill &split = plan.bills[0];
    // -50 and -30 add up to -80, so both lines take the sign of the parent and come out positive.
    EXPECT_EQ(split.splits[0].amount, decimalOf("50"));
    EXPECT_EQ(split.splits[1].amount, decimalOf("30"));
    // Category 5 exists but is cleared, since the split lines carry the categories.
    EXPECT_FALSE(split.categoryId);
    EXPECT_EQ(split.remainingPayments, 12);
    EXPECT_EQ(split.type, code(TransactionType::withdrawal));
    EXPECT_EQ(split.frequency, code(FrequencyType::oneMonth));
    // A payment count of 0 leaves the remaining payments unset, not at zero, while bill 4's 12 is
    // taken over.
    EXPECT_FALSE(plan.bills[1].remainingPayments);
    // 50 and 20 total 70 against -80, so the lines keep their plain sizes and the bill gets the
    // warning that it cannot be posted.
    EXPECT_EQ(plan.bills[1].splits[1].amount, decimalOf("20"));
    // The expression " 4 " is a plain number, so it becomes the line's amount and no expression
    // remains.
    EXPECT_EQ(plan.bills[2].splits[0].amount, decimalOf("4"));
    EXPECT_EQ(plan.bills[2].splits[0].amountExpression, QString());
    // The line's formula is kept although the line also has an amount of 6, and this makes the
    // bill one that stays due.
    EXPECT_EQ(plan.bills[2].splits[1].amountExpression, text8("Balance(\"Main\")"));
    EXPECT_EQ(plan.report.stashed.value(QStringLiteral("bills")), 3);
    EXPECT_EQ(plan.report.imported.value(QStringLiteral("scheduledTransactions")), 3);
    // Bills are handled in document order: the one without an id is third here, not last. Its
    // label turns double quotes into single ones and reduces the line break and spaces to one
    // space, so the text stays on one line inside its own quotes.
    EXPECT_EQ(plan.report.warnings,
        (QStringList {text8("Bill 1 (next 2024-03-01, \"Rent\") has unresolved AccountID 99 — stashed"),
            text8("Bill 2 is self-referential (same source & destination) — stashed"),
            text8("Bill (\"say 'hi' there\") references unresolved TransferAccountID null — stashed"),
            text8("Bill 4 has unknown Type 9 — treated as withdrawal"),
            text8("Bill 4 has unknown Frequency 99 — treated as monthly"),
            text8("Bill 5: a split line references unknown CategoryID 77 — left blank"),
            text8("Bill 5: In Vintra this bill has split lines that Atelio keeps but cannot post as they are "
                  "(the "
                  "lines do not add up to the amount). It stays due, and nothing is posted for it."),
            text8("Bill 6: In Vintra this bill has split lines that Atelio keeps but cannot post as they are "
                  "(a line "
                  "has a formula). It stays due, and nothing is posted for it.")}));
}

TEST(LegacyMapperBills, LabelsAndPlainNumbers)
{
    // Builds a bill with just the three fields that a label is made from.
    const auto bill = [](LegacyId id, QDate next, const QString &comment) {
        LegacyBill b;
        b.id = id;
        b.nextDate = next;
        b.comment = comment;
        return b;
    };
    EXPECT_EQ(scheduleLabel(bill(12, QDate(2024, 3, 1), QStringLiteral("Rent"))),
        text8("Bill 12 (next 2024-03-01, \"Rent\")"));
    // 1 January 1970 stands for a bill with no next date and is left out. With no id and no
    // comment either, the bare word remains.
    EXPECT_EQ(scheduleLabel(bill({}, QDate(1970, 1, 1), {})), QStringLiteral("Bill"));
    const QString seventy = QString(QLatin1Char('a')).repeated(70);
    // Comments are cut after 60 characters, with an ellipsis in place of the last ten.
    EXPECT_EQ(scheduleLabel(bill(1, QDate(1970, 1, 1), seventy)),
        QStringLiteral("Bill 1 (\"") + seventy.left(60) + QChar(0x2026) + QStringLiteral("\")"));
    // Code points, not UTF-16 units, are counted.
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1).repeated(61);
    // Each emoji takes two UTF-16 units, so 60 of the 61 code points are the first 120 units.
    // Counting units would cut the text after 30 emoji.
    EXPECT_EQ(scheduleLabel(bill({}, QDate(1970, 1, 1), emoji)),
        QStringLiteral("Bill (\"") + emoji.left(120) + QChar(0x2026) + QStringLiteral("\")"));

    struct Case {
        const char *text;
        std::optional<const char *> value;
    };
    // One comma may serve as the decimal sign, as in " -3,75 ", but "1,234" is refused because it
    // could equally mean grouped thousands. Mixed separators, a leading equals sign and a point
    // with no digits after it are refused as well.
    const Case cases[] = {
        {"12.5", "12.5"}, {" -3,75 ", "-3.75"}, {"+7", "7"}, {"1,234", {}}, {"1,234.5", {}}, {"=A1", {}},
        {"1.", {}}, {"", {}}, {"\u0663", {}}, // only ASCII digits
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            plainNumberExpression(text8(c.text)), c.value ? std::optional(decimalOf(*c.value)) : std::nullopt)
            << c.text;
    }
}

TEST(LegacyMapperClosingPass, RatesBudgetsCurrenciesAndExtras)
{
    // Currency 7 is used by an account, 4 and 5 by exchange rates alone, and 6 by nothing. The
    // rates and budget limits mix one valid record each with ones that lack a date, an id or a
    // known target.
    const ImportPlan plan = planOf(R"j({
        "Currencies":[{"ID":4,"Name":"Euro (EUR)"},{"ID":5,"Name":"Pound (GBP)"},{"ID":6,"Name":"Unused (UNU)"},
            {"ID":7,"Name":"Yen (JPY)"}],
        "Accounts":[{"ID":1,"CurrencyID":7}],
        "Categories":[{"ID":2}],
        "ExchangeRates":[{"SourceCurrencyID":4,"TargetCurrencyID":9,"Date":"2023-01-01"},
            {"SourceCurrencyID":8,"TargetCurrencyID":9,"Date":"2023-01-01"},
            {"SourceCurrencyID":4,"TargetCurrencyID":5},
            {"SourceCurrencyID":4,"TargetCurrencyID":5,"Date":"2023-01-02","Rate":"0.86"},
            {"TargetCurrencyID":5,"Date":"2023-01-02"}],
        "BudgetLimits":[{"CategoryID":31,"Month":"2023-04-01"},{"Month":"2023-04-01"},
            {"CategoryID":2,"Month":"2023-05-01","Limit":"50"}],
        "ImportRules":[{},{},{}],"Zidovudo":[{},{}],"FavoriteReports":[],
        "UserSettings":{"FiscalYearMonth":13,"FiscalYearDay":1}})j");
    QList<std::int64_t> currencies;
    for (const PlanCurrency &c : plan.currencies)
        currencies.append(c.id);
    // Currencies 4 and 5 survive through the imported rate, so the unused ones can be dropped
    // correctly only once the rates have been examined.
    EXPECT_EQ(currencies, (QList<std::int64_t> {4, 5, 7}));
    EXPECT_EQ(plan.report.imported.value(QStringLiteral("currencies")), 3);
    // Although the final number depends on later sections, the currencies entry still comes first.
    EXPECT_EQ(plan.report.imported.entries().first().first, QStringLiteral("currencies"));
    ASSERT_EQ(plan.exchangeRates.size(), 1);
    EXPECT_EQ(plan.exchangeRates[0].rate, decimalOf("0.86"));
    ASSERT_EQ(plan.budgetLimits.size(), 1);
    EXPECT_EQ(plan.budgetLimits[0].month, QDate(2023, 5, 1));
    // Month 13 is out of range, and the valid day is discarded with it, since the two are used as
    // a pair.
    EXPECT_FALSE(plan.fiscalYearMonth || plan.fiscalYearDay);
    // Four rates are skipped but there are three rate warnings: the second rate has two unknown
    // ids and gives two, while those lacking a date or a source currency are counted silently. The
    // empty FavoriteReports list adds no entry.
    EXPECT_EQ(plan.report.toJson(),
        text8(
            R"j({"imported":{"currencies":3,"accounts":1,"categories":1,"exchangeRates":1,"budgetLimits":1},)j"
            R"j("stashed":{"exchangeRatesSkipped":4,"budgetLimitsSkipped":2,"importRules":3,"receipts":2},)j"
            R"j("warnings":["Exchange rate references unknown TargetCurrencyID 9 — skipped",)j"
            R"j("Exchange rate references unknown SourceCurrencyID 8 — skipped",)j"
            R"j("Exchange rate references unknown TargetCurrencyID 9 — skipped",)j"
            R"j("Budget limit for 2023-4 references unknown/missing CategoryID 31 — skipped",)j"
            R"j("Budget limit for 2023-4 references unknown/missing CategoryID null — skipped"]})j"));

    const ImportPlan none = planOf(R"j({"Currencies":[{"ID":4,"Name":"Euro (EUR)"}],"Tags":[{"ID":1}],
        "UserSettings":{"FiscalYearMonth":"4","FiscalYearDay":1}})j");
    // When no currency is kept, its key is absent and does not appear as zero.
    EXPECT_EQ(none.report.imported.entries(), (QList<ImportCounts::Entry> {{QStringLiteral("tags"), 1}}));
    // The month may be stored as text; "4" is read as the number 4.
    EXPECT_EQ(none.fiscalYearMonth, 4);
    EXPECT_EQ(none.fiscalYearDay, 1);
}

} // namespace
} // namespace tl
