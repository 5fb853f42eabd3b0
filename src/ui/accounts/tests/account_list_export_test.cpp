/*
 * Checks the text of an exported account list, format by format, against whole expected files.
 * Small ledgers are built in memory, turned into sections, rows and totals, and written out by the
 * same functions for every format, so a change in ordering, quoting or number style shows up as a
 * difference in the text. Further tests cover control characters in XML and the optional column
 * for the available balance.
 */
#include "tl_ui_accounts/account_list_export.h"

#include "tl_l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

// The English texts are fixed here, since the expected files spell out the column titles, "Closed"
// and "Mixed currencies".
const AppLocalizationsEn kTexts;

// A named ledger with the grouping to export it by; the name appears only in failure messages.
struct Fixture {
    QString what;
    AccountsLedger ledger;
    AccountGroupBy groupBy = AccountGroupBy::group;
};

// The currency defaults to id 1, the dollar in kCurrencies; pass 2 for the euro. The balance is
// the account's initial balance, as the ledgers here hold no transactions.
LedgerAccount account(std::int64_t id, QString name, std::optional<std::int64_t> group, Decimal balance,
    std::optional<std::int64_t> currency = 1)
{
    return {.id = id,
        .name = std::move(name),
        .groupId = group,
        .currencyId = currency,
        .initialBalance = balance};
}

// Runs the export from ledger to text. With no accounts, rows and totals stay empty, which is how
// the bare "0.00" total of the empty cases comes about. Closed accounts are asked for explicitly,
// so "Card" in the ungrouped ledger is written. The result is dereferenced unchecked: format must
// be one the exporter knows.
QString exported(const QString &format, const Fixture &f, bool available = false)
{
    QList<AccountListRow> rows;
    std::optional<AccountListTotals> totals;
    if (!f.ledger.accounts.isEmpty()) {
        rows = accountListRows(f.ledger, f.ledger.sections(f.groupBy, {.showClosed = true}, kTexts), false);
        totals = accountListTotals(f.ledger);
    }
    return *accountListText(format, rows, totals, available, {});
}

const QList<LedgerCurrency> kCurrencies {
    {.id = 1, .code = "USD", .symbol = "$"}, {.id = 2, .code = "EUR", .symbol = "€"}};

Fixture emptyDocument()
{
    return {"empty", accountsLedgerFrom({})};
}

// Puts the awkward names in one ledger: quotes, a leading equals sign and a line break, plus a
// closed account. Both are in dollars, so there is a real total: -12 + 1234.5 = 1222.50.
Fixture ungrouped()
{
    QList<LedgerAccount> accounts {account(1, "Card \"Gold\"", std::nullopt, Decimal(-12)),
        account(2, "=cmd\nline", std::nullopt, Decimal::parse("1234.5"))};
    accounts[0].isClosed = true;
    return {"ungrouped", accountsLedgerFrom({.accounts = accounts, .currencies = kCurrencies}),
        AccountGroupBy::none};
}

// Two currencies in one group leave neither the section nor the whole with a sum, so "Mixed
// currencies" stands in for both totals and their currency is empty. The group's name holds
// characters that XML must escape and JSON must not.
Fixture mixedCurrencies()
{
    return {"mixed",
        accountsLedgerFrom(
            {.accounts = {account(1, "Dollars", 7, Decimal(10)), account(2, "Euros", 7, Decimal(5), 2)},
                .groups = {{.id = 7, .uid = "g7", .name = "Daily <&>"}},
                .currencies = kCurrencies})};
}

TEST(AccountListExport, GoldenFiles)
{
    struct Case {
        Fixture fixture;
        const char *format;
        const char *expected;
    };
    // The same number is written differently by format: 1234.5 is "1234.50" in CSV, QIF and XML
    // but "1,234.50" in the plain text. JSON keeps the bare decimal, "10" where the others have
    // "10.00". QIF has no total, so an empty ledger gives an empty file.
    const Case cases[] = {
        {emptyDocument(), "csv",
            "\"Account\",\"Number\",\"Status\",\"Balance\",\"Currency\"\n\"Grand "
            "Total\",\"\",\"\",\"0.00\",\"\"\n"},
        {emptyDocument(), "txt", "Account\tNumber\tStatus\tBalance\tCurrency\nGrand Total\t\t\t0.00\t\n"},
        {emptyDocument(), "qif", ""},
        {emptyDocument(), "xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Accounts>\n  <Total>0.00</Total>\n</Accounts>\n"},
        {emptyDocument(), "json", "{\n  \"sections\": [],\n  \"total\": \"0\",\n  \"currency\": \"\"\n}"},
        // The formula-like name is written as text, the line break kept inside its quotes.
        {ungrouped(), "csv",
            "\"Account\",\"Number\",\"Status\",\"Balance\",\"Currency\"\n"
            "\"Card \"\"Gold\"\"\",\"\",\"Closed\",\"-12.00\",\"USD\"\n"
            "\"'=cmd\nline\",\"\",\"\",\"1234.50\",\"USD\"\n"
            "\"Grand Total\",\"\",\"\",\"1222.50\",\"USD\"\n"},
        // Line breaks never split a record.
        {ungrouped(), "txt",
            "Account\tNumber\tStatus\tBalance\tCurrency\nCard \"Gold\"\t\tClosed\t-12.00\tUSD\n"
            "=cmd line\t\t\t1,234.50\tUSD\nGrand Total\t\t\t1,222.50\tUSD\n"},
        {ungrouped(), "qif",
            "!Account\nNCard \"Gold\"\nTBank\n$-12.00\n^\n!Account\nN=cmd line\nTBank\n$1234.50\n^\n"},
        {ungrouped(), "xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Accounts>\n"
            "  <Account>\n    <Name>Card \"Gold\"</Name>\n    <Number></Number>\n    <Group></Group>\n"
            "    <Balance>-12.00</Balance>\n    <Currency>USD</Currency>\n    <Closed>true</Closed>\n  "
            "</Account>\n"
            "  <Account>\n    <Name>=cmd\nline</Name>\n    <Number></Number>\n    <Group></Group>\n"
            "    <Balance>1234.50</Balance>\n    <Currency>USD</Currency>\n    <Closed>false</Closed>\n  "
            "</Account>\n"
            "  <Total>1222.50</Total>\n</Accounts>\n"},
        {mixedCurrencies(), "xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Accounts>\n"
            "  <Section name=\"Daily &lt;&amp;&gt;\" total=\"Mixed currencies\" currency=\"\">\n"
            "    <Account>\n      <Name>Dollars</Name>\n      <Number></Number>\n      <Group>Daily "
            "&lt;&amp;&gt;</Group>\n"
            "      <Balance>10.00</Balance>\n      <Currency>USD</Currency>\n      <Closed>false</Closed>\n  "
            "  </Account>\n"
            "    <Account>\n      <Name>Euros</Name>\n      <Number></Number>\n      <Group>Daily "
            "&lt;&amp;&gt;</Group>\n"
            "      <Balance>5.00</Balance>\n      <Currency>EUR</Currency>\n      <Closed>false</Closed>\n   "
            " </Account>\n"
            "  </Section>\n  <Total>Mixed currencies</Total>\n</Accounts>\n"},
        {mixedCurrencies(), "json",
            "{\n  \"sections\": [\n    {\n      \"name\": \"Daily <&>\",\n      \"total\": \"Mixed "
            "currencies\",\n"
            "      \"currency\": \"\",\n      \"accounts\": [\n        {\n          \"name\": \"Dollars\",\n"
            "          \"number\": \"\",\n          \"group\": \"Daily <&>\",\n          \"balance\": "
            "\"10\",\n"
            "          \"currency\": \"USD\",\n          \"closed\": false\n        },\n        {\n"
            "          \"name\": \"Euros\",\n          \"number\": \"\",\n          \"group\": \"Daily "
            "<&>\",\n"
            "          \"balance\": \"5\",\n          \"currency\": \"EUR\",\n          \"closed\": false\n  "
            "      }\n"
            "      ]\n    }\n  ],\n  \"total\": \"Mixed currencies\",\n  \"currency\": \"\"\n}"},
        {mixedCurrencies(), "csv",
            "\"Account\",\"Number\",\"Status\",\"Balance\",\"Currency\"\n\"Dollars\",\"\",\"\",\"10.00\","
            "\"USD\"\n"
            "\"Euros\",\"\",\"\",\"5.00\",\"EUR\"\n\"Daily <&> Total\",\"\",\"\",\"Mixed currencies\",\"\"\n"
            "\"Grand Total\",\"\",\"\",\"Mixed currencies\",\"\"\n"},
    };
    // The expected text is read as UTF-8; the fixture's name and the format tell which case
    // failed.
    for (const Case &c : cases)
        EXPECT_EQ(exported(QString::fromLatin1(c.format), c.fixture), QString::fromUtf8(c.expected))
            << c.fixture.what.toStdString() << " " << c.format;
}

// XML 1.0 can't hold the bell and escape characters even as references, so they are dropped and
// "Bell\x07 and\x1b escape" comes out as "Bell and escape". A tab is allowed, but a parser turns a
// bare one inside an attribute into a space, so the section's name must carry it as a reference.
TEST(AccountListExport, XmlDropsCharactersItCannotHold)
{
    QList<LedgerAccount> accounts {account(1, QStringLiteral("Bell\x07 and\x1b escape"), 3, Decimal(1))};
    const Fixture f {"control",
        accountsLedgerFrom({.accounts = accounts,
            .groups = {{.id = 3, .name = QStringLiteral("Tab\there \"q\"")}},
            .currencies = kCurrencies})};
    const QString xml = exported(QStringLiteral("xml"), f);
    EXPECT_TRUE(xml.contains(QStringLiteral("<Name>Bell and escape</Name>"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<Section name=\"Tab&#9;here &quot;q&quot;\"")))
        << xml.toStdString();
}

// The column depends on the flag, its cells on the account: a balance of 100 with a limit of -500
// leaves 100 + 500 = 600.00 available, while the account without a limit and the grand total get
// an empty cell.
TEST(AccountListExport, AvailableColumnOnlyWhenShown)
{
    QList<LedgerAccount> accounts {
        account(1, "Card", std::nullopt, Decimal(100)), account(2, "Plain", std::nullopt, Decimal(3))};
    accounts[0].balanceLimit = Decimal(-500);
    const Fixture f {"available", accountsLedgerFrom({.accounts = accounts, .currencies = kCurrencies}),
        AccountGroupBy::none};
    EXPECT_EQ(exported(QStringLiteral("csv"), f, true),
        QStringLiteral(
            "\"Account\",\"Number\",\"Status\",\"Balance\",\"Available Balance\",\"Currency\"\n"
            "\"Card\",\"\",\"\",\"100.00\",\"600.00\",\"USD\"\n\"Plain\",\"\",\"\",\"3.00\",\"\",\"USD\"\n"
            "\"Grand Total\",\"\",\"\",\"103.00\",\"\",\"USD\"\n"));
    // The same ledger without the flag loses the column's title as well, although one account has
    // a limit.
    EXPECT_FALSE(exported(QStringLiteral("csv"), f, false).contains(QStringLiteral("Available")));
}

} // namespace
} // namespace tl::ui
