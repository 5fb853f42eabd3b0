// The legacy import into a real temporary document: what lands where, the
// settings it leaves, its refusals and its all-or-nothing write.

#include "tl_data_import/import_number_rule.h"
#include "tl_data_import/legacy_import_service.h"

#include "store_test_support.h"
#include "tl_core/message_ids.h"
#include "tl_store/account_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/store_access.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

using db::detail::selectInt;

// A fixture that cannot be opened fails the expectation, but the case goes on with empty text.
QString fixtureText(const char *name)
{
    QFile file(QStringLiteral(TL_LEGACY_FIXTURE_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

class LegacyImport : public StoreFixture {
protected:
    void SetUp() override { m_db = openNewFromTemplate(u"import.tldb"_s); }

    // A query without a value gives -1, so it cannot pass for an expected count of 0.
    std::int64_t count(const QString &sql, const QList<db::Value> &args = {})
    {
        return selectInt(*m_db, sql, args).value_or(-1);
    }
    // A table name cannot be bound as a parameter, so it is joined into the SQL; pass fixed names
    // only.
    std::int64_t rows(const QString &table) { return count(u"SELECT COUNT(*) FROM "_s + table); }
    // Gives nullopt both for no row and for a NULL column; a case that must tell them apart counts
    // rows with IS NULL instead.
    std::optional<QString> text(const QString &sql, const QList<db::Value> &args = {})
    {
        db::Statement st = db::detail::prepare(*m_db, sql, args);
        return st.step() ? st.columnOptionalText(0) : std::nullopt;
    }
    std::optional<QString> setting(const QString &key) { return m_db->getSetting(key); }

    // A plan of one account in one currency, to vary.
    static ImportPlan smallPlan()
    {
        // These ids belong to the plan, not to the document. Rows added by a case must refer to
        // currency 1 and account 10, and the import maps them to the ids the document hands out.
        ImportPlan plan;
        plan.currencies = {{.id = 1, .code = u"USD"_s, .name = u"US Dollar"_s, .symbol = u"$"_s}};
        plan.accounts = {{.id = 10, .name = u"Checking"_s, .currencyId = 1}};
        plan.baseCurrencyId = 1;
        plan.rawPayload = u"{}"_s;
        return plan;
    }

    ImportResult run(const ImportPlan &plan) { return ImportService(*m_db).run(plan); }

    std::unique_ptr<db::AppDatabase> m_db;
};

TEST_F(LegacyImport, AJsonExportLandsWholeWithItsSettings)
{
    const ImportPlan plan = parseLegacyExport(fixtureText("export.json"));
    const ImportResult result = run(plan);
    ASSERT_TRUE(result.success);
    ASSERT_TRUE(result.report.has_value());
    EXPECT_FALSE(result.message.has_value());

    EXPECT_EQ(rows(u"currencies"_s), 2);
    EXPECT_EQ(rows(u"account_groups"_s), 2);
    EXPECT_EQ(rows(u"banks"_s), 1);
    EXPECT_EQ(rows(u"accounts"_s), 3);
    EXPECT_EQ(rows(u"categories"_s), 2);
    EXPECT_EQ(rows(u"payees"_s), 2);
    EXPECT_EQ(rows(u"tags"_s), 2);
    // Four plan transactions and the trade's cash entry.
    EXPECT_EQ(rows(u"transactions"_s), 5);
    EXPECT_EQ(rows(u"transaction_splits"_s), 2);
    EXPECT_EQ(rows(u"scheduled_transactions"_s), 4);
    EXPECT_EQ(rows(u"exchange_rates"_s), 1);
    EXPECT_EQ(rows(u"investments"_s), 1);
    EXPECT_EQ(rows(u"investment_prices"_s), 2);
    EXPECT_EQ(rows(u"investment_transactions"_s), 1);
    EXPECT_EQ(rows(u"budget_limit_history"_s), 1);

    // The split lines keep their signs: -20 goes against the purchase.
    EXPECT_EQ(
        text(u"SELECT group_concat(amount, ' ') FROM (SELECT amount FROM transaction_splits ORDER BY id)"_s),
        u"120 -20"_s);
    EXPECT_EQ(setting(u"legacy_import_payload_v1"_s), plan.rawPayload);
    EXPECT_EQ(setting(u"legacy_import_reader_v"_s), u"2"_s);
    // The stored report is the JSON of the very report returned to the caller.
    EXPECT_EQ(setting(u"legacy_import_report_v1"_s), result.report->toJson());
    EXPECT_EQ(setting(u"register.hideReconciled.acc-10"_s), u"true"_s);
    EXPECT_EQ(setting(u"reports.fiscalYearStart"_s), u"04-06"_s);
    // The setting holds the document's own currency id, so it is looked up by code and not taken
    // from the plan.
    EXPECT_EQ(setting(u"document.defaultCurrencyId"_s),
        QString::number(count(u"SELECT id FROM currencies WHERE code = 'EUR'"_s)));
    // Credentials of the older product never reach the kept payload.
    EXPECT_FALSE(plan.rawPayload.contains(u"s3cret"_s));
}

TEST_F(LegacyImport, ADocumentWithAnyAccountIsRefusedAndKeepsAsItWas)
{
    // The deleted account still has its row, as the count of 1 below shows, and that alone is
    // enough to refuse the import.
    const std::int64_t account = db::AccountStore(*m_db).addAccount(Decimal(), u"Old"_s);
    db::AccountStore(*m_db).deleteAccount(account);
    const ImportResult result = run(smallPlan());
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.report.has_value());
    // A refusal comes back as a result with a message, not as an exception, unlike a failure while
    // writing.
    EXPECT_EQ(result.message, msg::importLegacyNotEmpty());
    EXPECT_EQ(rows(u"accounts"_s), 1);
    EXPECT_FALSE(setting(u"legacy_import_reader_v"_s).has_value());
}

TEST_F(LegacyImport, CurrenciesMeetTheDocumentsAndTakeTheirPlaces)
{
    // Inserted before the import so that the plan's lower-case "usd" has a row to meet. The match
    // ignores case: the total is 3, this row plus XQZ and JPY, and Checking points at this id.
    const std::int64_t usd = db::CurrencyStore(*m_db).insertCurrency(u"USD"_s, u"Dollar"_s, u"$"_s, 2);
    m_db->setSetting(u"document.defaultCurrencyId"_s, u"7"_s);
    ImportPlan plan = smallPlan();
    plan.currencies[0].code = u"usd"_s;
    plan.currencies.append({.id = 2, .code = u"XQZ"_s, .name = u"Points"_s});
    plan.currencies.append({.id = 3, .code = u"JPY"_s, .name = u"Yen"_s});
    plan.accounts.append({.id = 11, .name = u"Points"_s, .currencyId = 2});
    ASSERT_TRUE(run(plan).success);
    EXPECT_EQ(rows(u"currencies"_s), 3);
    EXPECT_EQ(count(u"SELECT currency_id FROM accounts WHERE name = 'Checking'"_s), usd);
    // A code without known decimal places gets 2, while JPY gets 0 from its code; the plan states
    // neither.
    EXPECT_EQ(count(u"SELECT decimal_places FROM currencies WHERE code = 'XQZ'"_s), 2);
    EXPECT_EQ(count(u"SELECT decimal_places FROM currencies WHERE code = 'JPY'"_s), 0);
    // A valid base stays; the import names none of its own then.
    EXPECT_EQ(setting(u"document.defaultCurrencyId"_s), u"7"_s);
}

TEST_F(LegacyImport, SettingsAndRowsFollowTheirRules)
{
    struct Case {
        int month, day;
        const char *stored;
    };
    // Month and day are clamped rather than refused. Day 30 of month 2 becomes 28, so the 29th is
    // not used; month 13 becomes 12 and day 0 becomes 1; day 31 of month 4 becomes 30.
    for (const Case &c : {Case {2, 30, "02-28"}, Case {13, 0, "12-01"}, Case {4, 31, "04-30"}}) {
        // A document of its own for each case, because an import is refused once the document
        // holds an account.
        auto fresh = openPlain(u"fiscal-%1-%2.tldb"_s.arg(c.month).arg(c.day));
        ImportPlan plan = smallPlan();
        plan.fiscalYearMonth = c.month;
        plan.fiscalYearDay = c.day;
        // A base that is no number does not count as set, so the import replaces it with the id of
        // the one currency it brings.
        fresh->setSetting(u"document.defaultCurrencyId"_s, u"not a number"_s);
        ASSERT_TRUE(ImportService(*fresh).run(plan).success);
        EXPECT_EQ(fresh->getSetting(u"reports.fiscalYearStart"_s), QString::fromLatin1(c.stored));
        EXPECT_EQ(fresh->getSetting(u"document.defaultCurrencyId"_s),
            QString::number(selectInt(*fresh, u"SELECT id FROM currencies"_s).value_or(-1)));
    }

    ImportPlan plan = smallPlan();
    // Two accounts share a uid: the first keeps it and the second must not end up with the same
    // one.
    plan.accounts[0].uid = u"same"_s;
    plan.accounts.append({.id = 11, .name = u"Second"_s, .currencyId = 1, .uid = u"same"_s});
    // Blank bank text is stored as NULL and other text is trimmed, so " SW " becomes "SW".
    plan.banks = {{.id = 5, .name = u"Bank"_s, .comment = u"   "_s, .swiftCode = u" SW "_s}};
    plan.accounts[0].bankId = 5;
    // Payees differ from banks here: a blank comment is kept as written, and only the blank street
    // becomes NULL.
    plan.payees = {{.id = 20, .name = u"Shop"_s, .comment = u"   "_s, .street = u"  "_s}};
    // A VAT of 0 is stored as NULL, the same as no VAT.
    plan.categories = {{.id = 30, .name = u"Food"_s, .vat = Decimal(0)}};
    plan.transactions = {{.id = 1,
        .accountId = 10,
        .date = QDate(2024, 1, 2),
        .type = 2,
        .amount = Decimal(5),
        .transferNumber = u"  "_s}};
    ASSERT_TRUE(run(plan).success);
    EXPECT_EQ(text(u"SELECT uid FROM accounts WHERE name = 'Checking'"_s), u"same"_s);
    EXPECT_NE(text(u"SELECT uid FROM accounts WHERE name = 'Second'"_s), u"same"_s);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM banks WHERE comment IS NULL AND swift_code = 'SW'"_s), 1);
    EXPECT_EQ(text(u"SELECT comment FROM payees"_s), u"   "_s);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM payees WHERE street IS NULL"_s), 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM categories WHERE vat IS NULL"_s), 1);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM transactions WHERE transfer_number IS NULL"_s), 1);
    EXPECT_EQ(rows(u"scheduled_transactions"_s), 0);
    // The report stays empty, so neither the repeated uid nor the blanked fields count as
    // something to warn about.
    EXPECT_EQ(setting(u"legacy_import_report_v1"_s), u"{\"imported\":{},\"stashed\":{},\"warnings\":[]}"_s);
}

TEST_F(LegacyImport, TradesAcrossCurrenciesBookWhatTheAccountCanHold)
{
    // A JPY account buying a USD security: with a rate whose conversion
    // rounds to nothing, and once without any rate.
    ImportPlan plan = smallPlan();
    plan.currencies.append({.id = 2, .code = u"JPY"_s, .name = u"Yen"_s});
    plan.accounts.append({.id = 11, .name = u"Broker"_s, .currencyId = 2});
    plan.investments = {{.id = 50, .name = u"Fund"_s, .symbol = u"FND"_s, .type = 1, .currencyId = 1}};
    // The trade is worth 1 x 1 = 1 USD, which this rate turns into 0.0001 JPY. With no decimal
    // places in JPY that rounds to 0, yet the cash entry below must be 1.
    plan.exchangeRates = {{.sourceCurrencyId = 1,
        .targetCurrencyId = 2,
        .rate = Decimal::parse("0.0001"),
        .date = QDate(2024, 1, 1)}};
    plan.investmentTransactions = {{.investmentId = 50,
        .accountId = 11,
        .date = QDate(2024, 1, 5),
        .type = 1,
        .count = Decimal(1),
        .price = Decimal(1)}};
    ASSERT_TRUE(run(plan).success);
    EXPECT_EQ(rows(u"investment_transactions"_s), 1);
    EXPECT_EQ(text(u"SELECT amount FROM transactions WHERE account_id = "
                   u"(SELECT id FROM accounts WHERE name = 'Broker')"_s),
        u"1"_s);

    // The same plan goes into a second document, since the first now holds accounts and would
    // refuse it.
    auto noRate = openPlain(u"norate.tldb"_s);
    plan.exchangeRates.clear();
    const ImportResult result = ImportService(*noRate).run(plan);
    ASSERT_TRUE(result.success);
    ASSERT_TRUE(result.report.has_value());
    // Asserted, not expected, because last() on an empty list is not allowed.
    ASSERT_FALSE(result.report->warnings.isEmpty());
    // A missing rate does not fail the import; the warning names the security's symbol and the
    // trade date so the entry can be found.
    EXPECT_TRUE(result.report->warnings.last().contains(u"FND on 2024-01-05"_s))
        << result.report->warnings.last().toStdString();
    EXPECT_TRUE(noRate->getSetting(u"legacy_import_report_v1"_s)->contains(u"booked unconverted"_s));
}

TEST_F(LegacyImport, AFailureWhileWritingLeavesNothing)
{
    // Refusing tags breaks the import part of the way through. The tables checked below must then
    // be empty whether they are written before or after tags, which holds only if the whole import
    // is one transaction.
    db::detail::execute(
        *m_db, u"CREATE TRIGGER refuse BEFORE INSERT ON tags BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    const ImportPlan plan = parseLegacyExport(fixtureText("export.json"));
    EXPECT_ANY_THROW((void)run(plan));
    for (const QString &table : {u"currencies"_s, u"accounts"_s, u"payees"_s, u"categories"_s, u"banks"_s})
        EXPECT_EQ(rows(table), 0) << table.toStdString();
    EXPECT_FALSE(setting(u"legacy_import_payload_v1"_s).has_value());

    // A transaction whose account the plan does not hold fails the import.
    db::detail::execute(*m_db, u"DROP TRIGGER refuse"_s);
    ImportPlan broken = smallPlan();
    // Account 99 is not in the plan, which holds only account 10.
    broken.transactions
        = {{.id = 1, .accountId = 99, .date = QDate(2024, 1, 2), .type = 2, .amount = Decimal(5)}};
    // This throws only because the first failure left no account behind: a document with accounts
    // would be refused by a result, without an exception.
    EXPECT_ANY_THROW((void)run(broken));
    EXPECT_EQ(rows(u"accounts"_s), 0);
}

TEST(ImportNumberRule, PassesAmountsThroughADouble)
{
    // A double holds about 17 significant digits, so the tail after 12.345678901234567 is lost.
    // 0.1 has no exact binary form but must come back as 0.1, without the digits of its binary
    // neighbour.
    EXPECT_EQ(byTheImportRule(Decimal::parse("12.345678901234567890")), Decimal::parse("12.345678901234567"));
    EXPECT_EQ(byTheImportRule(Decimal::parse("0.1")), Decimal::parse("0.1"));
    EXPECT_EQ(byTheImportRule(Decimal(100)), Decimal(100));
    EXPECT_EQ(byTheImportRule(Decimal::parse("-20")), Decimal::parse("-20"));
}

TEST(ParseLegacyExport, ChoosesTheReaderByTheFirstCharacter)
{
    // An XML declaration may stand only at the very start of a document, so it is cut off before
    // blanks are put in front. What is left begins with the root element.
    QString body = fixtureText("export.xml");
    if (body.startsWith(u"<?xml"_s))
        body = body.mid(body.indexOf(u'>') + 1).trimmed();
    // The leading blanks and newline must be skipped when the first character is looked at, or the
    // '<' would not be seen.
    const ImportPlan xml = parseLegacyExport(u"  \n"_s + body);
    EXPECT_FALSE(xml.accounts.isEmpty());
    // An XML export is kept in its JSON form.
    EXPECT_TRUE(xml.rawPayload.startsWith(u"{"_s));
    // The '<' alone picks the XML reader, which then throws; the text is not tried as JSON
    // afterwards.
    EXPECT_ANY_THROW((void)parseLegacyExport(u"  <not xml"_s));
}

// A decimal comma is no number the older product writes: the amount is 0,
// and the report says so for each field, in either export form.
TEST_F(LegacyImport, AnAmountThatIsNoNumberIsNamedInTheReport)
{
    // The raw string needs its own delimiter j, because the text contains )" after EUR, which
    // would end a plain raw literal. Both forms carry the same ids and amounts, so one list of
    // warnings can serve for both.
    const QString json = uR"j({"Currencies":[{"ID":1,"Name":"Euro (EUR)","Symbol":"EUR"}],
        "Accounts":[{"ID":10,"Name":"Giro","CurrencyID":1,"InitialBalance":"1.250,00"}],
        "Transactions":[{"ID":7,"AccountID":10,"Date":"2024-01-05T00:00:00","Type":2,"Amount":"12,50",
            "Splits":[{"Amount":"-12,50"}]}]})j"_s;
    const QString xml
        = uR"j(<TilloraDocument><Currency Name="Euro (EUR)" Symbol="EUR"><CurrencyID ID="1"/></Currency>
        <Account Name="Giro" InitialBalance="1.250,00"><AccountID ID="10"/><CurrencyID ID="1"/></Account>
        <Transaction Date="2024-01-05T00:00:00" Amount="12,50"><TransactionID ID="7"/><AccountID ID="10"/>
        <TransactionType Type="2"/><SplitList><SplitItem Amount="-12,50"/></SplitList></Transaction>
        </TilloraDocument>)j"_s;
    for (const QString &text : {json, xml}) {
        SCOPED_TRACE(text.left(20).toStdString());
        // The first character names the form and so gives each its own file; a shared one would
        // refuse the second import.
        auto db = openPlain(text.startsWith(u'{') ? u"json.tldb"_s : u"xml.tldb"_s);
        const ImportResult result = ImportService(*db).run(parseLegacyExport(text));
        ASSERT_TRUE(result.success);
        ASSERT_TRUE(result.report.has_value());
        // contains on a string list compares whole entries, so each sentence must match to the
        // letter, including the field name, the original text and the sign of the split.
        for (const QString &said :
            {u"Account \"Giro\" has InitialBalance \"1.250,00\", which is not a number — read as 0"_s,
                u"Transaction 7 has Amount \"12,50\", which is not a number — read as 0"_s,
                u"Split in transaction 7 has Amount \"-12,50\", which is not a number — read as 0"_s})
            EXPECT_TRUE(result.report->warnings.contains(said))
                << result.report->warnings.join(u'|').toStdString();
    }
}

} // namespace
} // namespace tl
