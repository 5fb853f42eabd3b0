/*
 * Feeds small statement texts to the OFX, QIF and CSV readers and checks the accounts, lines,
 * warnings and notes that come back. The first tests cover telling the format from content and
 * name and guessing date order and decimal mark from samples; the later ones mostly parse whole
 * texts. QIF and CSV problems arrive through a warning callback, gathered by a small collector,
 * while OFX reports by exception or by notes on the result. Some inputs come from fixture files,
 * so their expected values can only be changed together with those files.
 */
#include "tl_core/message_ids.h"
#include "tl_models/bankfeed_import/format_detection.h"
#include "tl_models/bankfeed_import/ofx_reader.h"
#include "tl_models/bankfeed_import/qif_csv_readers.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

QString fixture(const char *name)
{
    QFile file(QStringLiteral(TL_TEST_DATA_DIR "/bankfeed/") + QLatin1String(name));
    // EXPECT is used because ASSERT works only in functions returning void. A fixture that cannot
    // be opened therefore marks the test failed and yields empty text, and the caller runs on.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

Decimal dec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// Turns the reader's exception into its message so a test can compare it in one line. Without an
// exception the placeholder text comes back and the comparison fails; exceptions of other types
// pass through to the test.
QString ofxError(const QString &text)
{
    try {
        (void)parseOfx(text);
    } catch (const OfxFormatException &e) {
        return e.ofxMessage();
    }
    return QStringLiteral("(no failure)");
}

// Case does not matter and only the text after the last dot counts: export.csv.txt is judged as
// txt. A name without a dot is taken whole, so "qif" is a match, while "file." has an empty
// extension.
TEST(StatementFormat, FormatComesFromTheLastExtensionOnly)
{
    const std::pair<const char *, BankFeedFormat> cases[] = {
        {"Statement.QFX", BankFeedFormat::ofx},
        {"bank.ofc", BankFeedFormat::ofx},
        {"x.OFX", BankFeedFormat::ofx},
        {"export.csv.txt", BankFeedFormat::unknown},
        {"qif", BankFeedFormat::qif},
        {"a.b.Csv", BankFeedFormat::csv},
        {"file.", BankFeedFormat::unknown},
    };
    for (const auto &[name, format] : cases)
        EXPECT_EQ(detectBankFeedFormat(QLatin1String(name)), format) << name;
    EXPECT_EQ(textForm(BankFeedFormat::ofx), u"BankFeedFormat.ofx");
    EXPECT_EQ(textForm(QifDateFormat::dayMonthYear), u"QifDateFormat.dayMonthYear");
    EXPECT_EQ(textForm(QifDecimalSeparator::comma), u"QifDecimalSeparator.comma");
}

// Telling content beats the extension, as with a QIF text named export.txt. When the content tells
// nothing the name decides, which is why an HTML page called bank.ofx still comes out as ofx.
TEST(StatementFormat, ContentsDecideBeforeTheName)
{
    const struct {
        const char *name;
        const char *text;
        BankFeedFormat format;
    } cases[] = {
        {"statement.xml",
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- bank -->\n<?OFX OFXHEADER=\"200\"?><OFX>",
            BankFeedFormat::ofx},
        {"statement.xml", "<?xml version=\"1.0\"?><!DOCTYPE OFX><OFX><SIGNONMSGSRSV1>", BankFeedFormat::ofx},
        {"download.sgml", "  OFXHEADER:100\r\nDATA:OFXSGML\r\n", BankFeedFormat::ofx},
        {"download.sgml", "<OFX><SIGNONMSGSRSV1>", BankFeedFormat::ofx},
        {"export.txt", "!Type:Bank\nD03/04/2024\n", BankFeedFormat::qif},
        {"export.txt", "!Account\nNChecking\n", BankFeedFormat::qif},
        {"export.xml", "<?xml version=\"1.0\"?><TilloraDocument>", BankFeedFormat::unknown},
        {"bank.csv", "Date,Payee,Amount\n", BankFeedFormat::csv},
        {"bank.ofx", "<html>not a statement</html>", BankFeedFormat::ofx},
        {"notes.txt", "", BankFeedFormat::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(statementFormatOf(QLatin1String(c.name), QString::fromUtf8(c.text)), c.format) << c.text;
    EXPECT_EQ(
        sniffContent(u"<?xml version=\"1.0\"?>\n<TilloraDocument version=\"3\">"), SniffedContent::legacyXml);
    EXPECT_EQ(sniffContent(u"<?xml version=\"1.0\"?><MoneyReport>"), SniffedContent::unknown);
}

// No rollover: 29 February exists in 2024 but not in 2023, and out-of-range months or days give
// nullopt instead of a nearby date. The OFX reader's own dates behave otherwise, see the 20240230
// case below.
TEST(StatementFormat, StrictDatesExistOnTheCalendar)
{
    EXPECT_EQ(strictCalendarDate(2023, 2, 29), std::nullopt);
    EXPECT_EQ(strictCalendarDate(2024, 2, 29), QDate(2024, 2, 29));
    EXPECT_EQ(strictCalendarDate(2024, 4, 31), std::nullopt);
    for (const auto &[m, d] : {std::pair {0, 1}, {13, 1}, {1, 0}, {1, 32}})
        EXPECT_EQ(strictCalendarDate(2024, m, d), std::nullopt) << m << "/" << d;
}

TEST(StatementFormat, GuessersDecideOnTheFirstTellingSampleOnly)
{
    const auto mark = [](QStringList samples) { return detectDecimalSeparator(samplesOf(samples)); };
    const auto order = [](QStringList samples) { return detectDateFormat(samplesOf(samples)); };
    using S = QStringList;
    // "1,234" may be a group or a fraction, so it decides nothing; " 5,00 " has two digits after
    // its comma and settles it.
    EXPECT_EQ(mark(S {"1,234", " 5,00 "}), QifDecimalSeparator::comma);
    // With both marks present the later one is the decimal mark.
    EXPECT_EQ(mark(S {"1.234,56"}), QifDecimalSeparator::comma);
    // The first sample already settles on the period, so the contrary "5,00" is never weighed.
    EXPECT_EQ(mark(S {"-1,234.56", "5,00"}), QifDecimalSeparator::period);
    // None of these tells: no mark, a single digit after the comma, trailing letters, and an empty
    // text.
    EXPECT_EQ(mark(S {"100", "12,5", "12.50 CR", ""}), std::nullopt);
    // A year-first date says nothing about day and month order and is passed over; 15 cannot be a
    // month, so day comes first.
    EXPECT_EQ(order(S {"2024-03-15", "15/03/2024"}), QifDateFormat::dayMonthYear);
    EXPECT_EQ(order(S {"25.12.23"}), QifDateFormat::dayMonthYear);
    // Both parts of 03/04 fit a month, 12/13 has no year part and x/y/z no numbers.
    EXPECT_EQ(order(S {"03/04/2024", "12/13", "x/y/z"}), std::nullopt);
    // A second part above 12 can only be a day: month first, as US banks write.
    EXPECT_EQ(order(S {"01/02/2024", "12/25/2023"}), QifDateFormat::monthDayYear);
    EXPECT_EQ(order(S {"13/14/2024", "2024-12-31"}), std::nullopt);
    EXPECT_EQ(order(S {}), std::nullopt);

    // Lazy: nothing past the deciding sample is asked for.
    int asked = 0;
    // This source never ends, so a guesser that read all samples would hang. The second call
    // returns the 31st, which decides, and the count shows that no third call was made.
    const SampleSource endless = [&asked]() -> std::optional<QString> {
        return ++asked == 2 ? QStringLiteral("31/01/2024") : QStringLiteral("01/01/2024");
    };
    EXPECT_EQ(detectDateFormat(endless), QifDateFormat::dayMonthYear);
    EXPECT_EQ(asked, 2);
}

// Each locale is built explicitly, so the result does not depend on the machine's settings but on
// Qt's locale data. English appears with three date orders, which shows that territory counts and
// not just language.
TEST(StatementFormat, LocaleDefaultsFollowTheLocalesOwnFormats)
{
    const std::tuple<QLocale, QifDateFormat, QifDecimalSeparator> cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QifDateFormat::monthDayYear,
            QifDecimalSeparator::period},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QifDateFormat::dayMonthYear,
            QifDecimalSeparator::period},
        {QLocale(QLocale::German, QLocale::Germany), QifDateFormat::dayMonthYear, QifDecimalSeparator::comma},
        {QLocale(QLocale::Japanese, QLocale::Japan), QifDateFormat::yearMonthDay,
            QifDecimalSeparator::period},
        {QLocale(QLocale::English, QLocale::Canada), QifDateFormat::yearMonthDay,
            QifDecimalSeparator::period},
        {QLocale(QLocale::Chinese, QLocale::China), QifDateFormat::yearMonthDay, QifDecimalSeparator::period},
    };
    for (const auto &[locale, dateFormat, mark] : cases) {
        const QifOptions options = localeQifOptions(locale);
        EXPECT_EQ(options.dateFormat, dateFormat) << locale.name().toStdString();
        EXPECT_EQ(options.decimalSeparator, mark) << locale.name().toStdString();
    }
}

TEST(OfxReader, SgmlHeaderWinsOverAnXmlLookingBody)
{
    const OfxParseResult result = parseOfx(fixture("three_statements_sgml.ofx"));
    ASSERT_EQ(result.statements.size(), 3);
    const OfxStatement &checking = result.statements.at(0);
    EXPECT_EQ(checking.accountId, u"1001"); // the transfer target's ACCTID is not read
    EXPECT_EQ(checking.accountType, u"CHECKING");
    EXPECT_FALSE(checking.isCreditCard);
    // The 7-character date and the comma amount are dropped.
    ASSERT_EQ(checking.transactions.size(), 2);
    const TransactionInfo &phone = checking.transactions.at(0);
    EXPECT_EQ(phone.date, QDate(2024, 3, 15));
    EXPECT_EQ(phone.amount, dec("-12.50"));
    EXPECT_EQ(phone.payee, u"AT&T");
    EXPECT_EQ(phone.memo, u"phone bill 123");
    EXPECT_EQ(phone.fitId, u"A1");
    const TransactionInfo &transfer = checking.transactions.at(1);
    EXPECT_EQ(transfer.date, QDate(2024, 3, 16)); // DTAVAIL stands in for an empty DTPOSTED
    EXPECT_EQ(transfer.checkNumber, u"1043");
    EXPECT_EQ(transfer.payee, u"Payee aggregate");

    EXPECT_EQ(result.statements.at(1).accountId, u"1002");
    EXPECT_EQ(result.statements.at(1).transactions.at(0).payee, u"Interest"); // an end tag ends the value
    EXPECT_TRUE(result.statements.at(2).isCreditCard);
    EXPECT_EQ(result.statements.at(2).accountId, u"4111");
    EXPECT_EQ(result.allTransactions().size(), 4);
}

TEST(OfxReader, XmlPutsCreditCardStatementsLast)
{
    const OfxParseResult result = parseOfx(fixture("cc_first.qfx"));
    ASSERT_EQ(result.statements.size(), 2);
    const OfxStatement &bank = result.statements.at(0);
    EXPECT_EQ(bank.accountId, u"1001");
    EXPECT_EQ(bank.accountType, u"CHECKING");
    ASSERT_EQ(bank.transactions.size(), 1);
    const TransactionInfo &line = bank.transactions.at(0);
    EXPECT_EQ(line.date, QDate(2024, 3, 15));
    EXPECT_EQ(line.checkNumber, u"77");
    EXPECT_EQ(line.payee, u""); // a NAME below PAYEE is no direct child
    EXPECT_EQ(line.memo, u"a b 9");
    const OfxStatement &card = result.statements.at(1);
    EXPECT_TRUE(card.isCreditCard);
    EXPECT_EQ(card.accountId, u"4111");
    EXPECT_EQ(card.transactions.at(0).payee, u"AT&T");
}

TEST(OfxReader, OddBodiesDegradeOrFailWithTheirMessage)
{
    // No aggregate: one statement without an account, every line in it.
    const OfxParseResult loose = parseOfx(
        QStringLiteral("<OFX><STMTTRN><DTPOSTED>20240230</DTPOSTED><TRNAMT>1e1</TRNAMT></STMTTRN></OFX>"));
    ASSERT_EQ(loose.statements.size(), 1);
    EXPECT_EQ(loose.statements.at(0).accountId, u"");
    // This reader lets days roll over: 30 February 2024 is one past the 29th and becomes 1 March.
    EXPECT_EQ(loose.allTransactions().at(0).date, QDate(2024, 3, 1));
    EXPECT_EQ(loose.allTransactions().at(0).amount, Decimal(10));
    // A line without a date is dropped; the statement stays.
    const OfxParseResult oneLine
        = parseOfx(QStringLiteral("OFXHEADER:100\n<OFX><STMTRS><STMTTRN><TRNAMT>1</STMTTRN></OFX>"));
    ASSERT_EQ(oneLine.statements.size(), 1);
    EXPECT_TRUE(oneLine.statements.at(0).transactions.isEmpty());
    // STMTRS is never closed here, yet </OFX> is present and the file does not count as cut short.
    EXPECT_FALSE(oneLine.endedEarly);
    // <OFX> wins over an <OFC> that stands earlier in the text.
    const OfxParseResult marked
        = parseOfx(QStringLiteral("OFXHEADER:100\n<OFC>\n<ACCTID>1\n<ofx>\n<STMTRS>\n<ACCTID>2\n"));
    ASSERT_EQ(marked.statements.size(), 1);
    // The marker is matched without regard to case, and the ACCTID of 1 before it is ignored.
    EXPECT_EQ(marked.statements.at(0).accountId, u"2");

    EXPECT_EQ(ofxError(QString()), u"No <OFX> or <OFC> marker found in file");
    EXPECT_EQ(ofxError(QStringLiteral("<html>OFX</html>")), u"No <OFX> or <OFC> marker found in file");
    EXPECT_TRUE(ofxError(QStringLiteral("<OFX><STMTRS></OFX>")).startsWith(u"XML parse failed: "));
    try {
        (void)parseOfx(QStringLiteral("nothing"));
        FAIL();
    } catch (const OfxFormatException &e) {
        EXPECT_EQ(e.text(), u"OfxFormatException: No <OFX> or <OFC> marker found in file");
        EXPECT_EQ(e.reason(), FailureReason::format);
    }
}

// Statement files as banks and converters write them, small enough to read.
namespace shapes {
// The key:value header of OFX 1 files; the blank line at its end separates it from the body.
const char *const sgmlHeader = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nCHARSET:1252\n\n";
const char *const xmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<?OFX OFXHEADER=\"200\" VERSION=\"211\" SECURITY=\"NONE\"?>\n";
// Two lines of a checking statement in SGML, leaves without end tags.
const char *const sgmlBody = "<OFX>\n<BANKMSGSRSV1>\n<STMTTRNRS>\n<STMTRS>\n<CURDEF>EUR\n<BANKACCTFROM>\n"
                             "<BANKID>50010517\n<ACCTID>0123\n<ACCTTYPE>CHECKING\n</BANKACCTFROM>\n"
                             "<BANKTRANLIST>\n<STMTTRN>\n<TRNTYPE>DEBIT\n<DTPOSTED>20240301\n"
                             "<TRNAMT>-45.10\n<FITID>F1\n<NAME>Grocer\n</STMTTRN>\n<STMTTRN>\n"
                             "<TRNTYPE>CREDIT\n<DTPOSTED>20240302\n<TRNAMT>1200.00\n<FITID>F2\n"
                             "<NAME>Salary\n</STMTTRN>\n</BANKTRANLIST>\n</STMTRS>\n</STMTTRNRS>\n"
                             "</BANKMSGSRSV1>\n</OFX>\n";
} // namespace shapes

QString oneLine(QString text)
{
    return text.replace(u'\n', QString());
}

// Leaves closed on their own line, as several converters write SGML.
QString withEndTags(const QString &body)
{
    QString out;
    for (const QString &line : body.split(u'\n')) {
        const qsizetype close = line.indexOf(u'>');
        // A leaf is an opening tag with text after it on the same line. "<ACCTID>0123" gains
        // "</ACCTID>", while "<STMTRS>" and closing tags pass unchanged.
        const bool leaf = line.startsWith(u'<') && !line.startsWith(u"</") && close + 1 < line.size();
        out += leaf ? line + u"</"_s + line.mid(1, close - 1) + u'>' : line;
        out += u'\n';
    }
    return out;
}

// One statement in nine spellings must give the same result, so the rows differ only in header,
// line breaks and end tags, and the checks are shared.
TEST(OfxReader, ReadsTheShapesBanksWrite)
{
    const QString sgml = QString::fromLatin1(shapes::sgmlBody);
    const struct {
        const char *name;
        QString text;
    } cases[] {
        {"SGML, many lines", QLatin1String(shapes::sgmlHeader) + sgml},
        {"SGML body on one line", QLatin1String(shapes::sgmlHeader) + oneLine(sgml)},
        {"SGML header on lines, body with CRLF",
            QLatin1String(shapes::sgmlHeader) + QString(sgml).replace(u"\n"_s, u"\r\n"_s)},
        {"end tags on the same line", QLatin1String(shapes::sgmlHeader) + withEndTags(sgml)},
        {"end tags, one line", QLatin1String(shapes::sgmlHeader) + oneLine(withEndTags(sgml))},
        {"OFX 2 header over an SGML body", QLatin1String(shapes::xmlHeader) + sgml},
        {"SGML body without a header", sgml},
        {"XML", QLatin1String(shapes::xmlHeader) + withEndTags(sgml)},
        {"XML on one line", oneLine(QLatin1String(shapes::xmlHeader) + withEndTags(sgml))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OfxParseResult result = parseOfx(c.text);
        // A failed ASSERT ends the whole test, not just this round, so the shapes after it go
        // unchecked in that run; the trace names the one that failed.
        ASSERT_EQ(result.statements.size(), 1);
        const OfxStatement &statement = result.statements.front();
        EXPECT_EQ(statement.accountId, u"0123");
        EXPECT_EQ(statement.accountType, u"CHECKING");
        ASSERT_EQ(statement.transactions.size(), 2);
        EXPECT_EQ(statement.transactions[0].payee, u"Grocer");
        EXPECT_EQ(statement.transactions[0].fitId, u"F1");
        // One sum covers both amounts: -45.10 + 1200.00 = 1154.90.
        EXPECT_EQ(statement.transactions[0].amount + statement.transactions[1].amount, dec("1154.90"));
        EXPECT_FALSE(result.endedEarly);
        EXPECT_TRUE(result.notes().isEmpty());
    }
}

// The < in "a < b" starts no tag, yet the memo ends there as "a" with its trailing space trimmed,
// and the NAME tag after it must still be found.
TEST(OfxReader, AStrayLessThanSignEndsNoTag)
{
    const OfxParseResult result = parseOfx(QLatin1String(shapes::sgmlHeader)
        + u"<OFX><STMTRS><STMTTRN><DTPOSTED>20240301<TRNAMT>-2<MEMO>a < b<NAME>Shop</STMTTRN></STMTRS></OFX>"_s);
    ASSERT_EQ(result.allTransactions().size(), 1);
    EXPECT_EQ(result.allTransactions().front().payee, u"Shop");
    EXPECT_EQ(result.allTransactions().front().memo, u"a");
}

TEST(OfxReader, SaysWhatAFileWithoutStatementLinesHolds)
{
    // Two accounts are offered but no statement is included; the note must carry their number, 2.
    const QString accountList = QStringLiteral(
        "<OFX><SIGNUPMSGSRSV1><ACCTINFOTRNRS><ACCTINFORS><DTACCTUP>20240301\n"
        "<ACCTINFO><DESC>Giro<BANKACCTINFO><BANKACCTFROM><BANKID>1<ACCTID>0123<ACCTTYPE>CHECKING"
        "</BANKACCTFROM><SUPTXDL>Y</BANKACCTINFO></ACCTINFO>\n"
        "<ACCTINFO><BANKACCTINFO><BANKACCTFROM><BANKID>1<ACCTID>0456<ACCTTYPE>SAVINGS"
        "</BANKACCTFROM></BANKACCTINFO></ACCTINFO></ACCTINFORS></ACCTINFOTRNRS></SIGNUPMSGSRSV1></OFX>");
    // Holds a stock purchase and one cash deposit written as a STMTTRN. That STMTTRN looks like a
    // bank line but sits inside INVBANKTRAN, so a reader that picked up every STMTTRN would import
    // 500.00.
    const QString investment = QStringLiteral(
        "<OFX><INVSTMTMSGSRSV1><INVSTMTTRNRS><INVSTMTRS><CURDEF>USD<INVACCTFROM><BROKERID>b.example"
        "<ACCTID>777</INVACCTFROM><INVTRANLIST><BUYSTOCK><INVBUY><INVTRAN><FITID>I1<DTTRADE>20240301"
        "</INVTRAN><TOTAL>-500</INVBUY></BUYSTOCK><INVBANKTRAN><STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20240302"
        "<TRNAMT>500.00<FITID>I2<NAME>Deposit</STMTTRN><SUBACCTFUND>CASH</INVBANKTRAN></INVTRANLIST>"
        "</INVSTMTRS></INVSTMTTRNRS></INVSTMTMSGSRSV1></OFX>");
    // Has an account and an empty transaction list, which needs a note of its own, different from
    // those for an account list or an investment file.
    const QString emptyStatement = QLatin1String(shapes::sgmlHeader)
        + QStringLiteral("<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKACCTFROM><ACCTID>0123"
                         "</BANKACCTFROM><BANKTRANLIST><DTSTART>20240301</BANKTRANLIST></STMTRS>"
                         "</STMTTRNRS></BANKMSGSRSV1></OFX>");
    const struct {
        const char *name;
        QString text;
        QList<Message> notes;
    } cases[] {
        {"account list, SGML", accountList, {msg::importOfxAccountList(2)}},
        {"account list, XML", QLatin1String(shapes::xmlHeader) + withEndTags(accountList),
            {msg::importOfxAccountList(2)}},
        {"investment, SGML", investment, {msg::importOfxInvestment()}},
        {"investment, XML", QLatin1String(shapes::xmlHeader) + withEndTags(investment),
            {msg::importOfxInvestment()}},
        {"statement without lines", emptyStatement, {msg::importOfxNoTransactions()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OfxParseResult result = parseOfx(c.text);
        EXPECT_TRUE(result.allTransactions().isEmpty()); // an investment's cash lines are not read
        for (const OfxStatement &statement : result.statements)
            EXPECT_NE(statement.accountId, u"0456"); // a listed account is no statement's
        EXPECT_EQ(result.notes(), c.notes);
    }
    // Beside a bank statement, an investment one is left out in words.
    const OfxParseResult mixed = parseOfx(
        QString::fromLatin1(shapes::sgmlBody)
            .replace(u"</BANKMSGSRSV1>"_s, u"</BANKMSGSRSV1>"_s + investment.mid(5, investment.size() - 11)));
    // mid(5, size - 11) above strips <OFX> (5) and </OFX> (6), which puts the investment part
    // inside the bank file's single <OFX>. The two lines are Grocer and Salary; the 500.00 deposit
    // stays out.
    EXPECT_EQ(mixed.allTransactions().size(), 2);
    EXPECT_EQ(mixed.notes(), QList<Message> {msg::importOfxInvestment()});
}

TEST(OfxReader, AFileCutShortKeepsTheWholeLinesAndSaysSo)
{
    const QString sgml = QLatin1String(shapes::sgmlHeader) + QLatin1String(shapes::sgmlBody);
    const QString xml = QLatin1String(shapes::xmlHeader) + withEndTags(QLatin1String(shapes::sgmlBody));
    // Cut just before <NAME>Salary, the second line already has its date and amount, yet without
    // its end tag it must be dropped, giving 1. Cut after its </STMTTRN>, both lines count
    // although the enclosing tags stay open.
    const struct {
        const char *name;
        QString text;
        qsizetype read;
    } cases[] {
        // Cut inside the second amount: "1200.00" would read as 12.
        {"SGML inside a line", sgml.left(sgml.indexOf(u"1200.00") + 2), 1},
        {"SGML on one line", oneLine(sgml.left(sgml.indexOf(u"<NAME>Salary"))), 1},
        {"SGML after the last line", sgml.left(sgml.indexOf(u"</BANKTRANLIST>")), 2},
        {"XML inside a line", xml.left(xml.indexOf(u"1200.00") + 2), 1},
        {"XML after the last line", xml.left(xml.indexOf(u"</BANKTRANLIST>")), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OfxParseResult result = parseOfx(c.text);
        EXPECT_TRUE(result.endedEarly);
        ASSERT_EQ(result.allTransactions().size(), c.read);
        EXPECT_EQ(result.allTransactions().front().amount, dec("-45.10"));
        EXPECT_EQ(result.notes(), QList<Message> {msg::importOfxEndedEarly(c.read)});
    }
}

TEST(OfxReader, EntitiesNeverReachOutsideOrExplode)
{
    // An external entity is not fetched, whatever the header declares.
    const QString external = QStringLiteral(
        "<?xml version=\"1.0\"?><!DOCTYPE OFX [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<OFX><STMTTRN><DTPOSTED>20240101</DTPOSTED><TRNAMT>1</TRNAMT><NAME>&x;</NAME></STMTTRN></OFX>");
    // Parsing fails as a whole; no statement with an empty or replaced name comes back.
    EXPECT_TRUE(ofxError(external).startsWith(u"XML parse failed: "));
    QString laughs = QStringLiteral("<OFX><!DOCTYPE OFX [<!ENTITY a \"aaaaaaaaaa\">");
    // Each entity repeats the previous one ten times: a is 10 characters, b 100, and j would
    // expand to 10 to the power of 10.
    for (int i = 1; i < 10; ++i) {
        laughs += QStringLiteral("<!ENTITY %1 \"").arg(QChar(u'a' + i));
        for (int k = 0; k < 10; ++k)
            laughs += QStringLiteral("&%1;").arg(QChar(u'a' + i - 1));
        laughs += QStringLiteral("\">");
    }
    laughs += QStringLiteral("]><NAME>&j;</NAME></OFX>");
    EXPECT_TRUE(ofxError(laughs).startsWith(u"XML parse failed: "));
    // Deep nesting is read without recursion.
    const QString deep = QStringLiteral("<OFX>") + QStringLiteral("<A>").repeated(200000)
        + QStringLiteral("</A>").repeated(200000) + QStringLiteral("</OFX>");
    // With 200000 open tags a call per level could exhaust the stack. The single statement comes
    // from the rule that a body without aggregates still yields one.
    EXPECT_EQ(parseOfx(deep).statements.size(), 1);
}

struct Collected {
    QStringList warnings;
    StatementWarning sink()
    {
        // The callback holds this object's address, so the object must stay alive and in place
        // until the reader is done.
        return [this](const QString &w) { warnings.append(w); };
    }
};

TEST(QifReader, ReadsRecordsSplitsAndTransfers)
{
    Collected c;
    const QList<TransactionInfo> lines = parseQif(
        fixture("splits.qif"), c.sink(), {QifDateFormat::monthDayYear, QifDecimalSeparator::period});
    ASSERT_EQ(lines.size(), 3);
    const TransactionInfo &shop = lines.at(0);
    EXPECT_EQ(shop.date, QDate(2005, 12, 25));
    EXPECT_EQ(shop.amount, dec("-1234.56"));
    EXPECT_TRUE(shop.isTransfer);
    EXPECT_EQ(shop.transferAccount, u"Savings");
    // The transfer target goes into transferAccount alone; the category stays empty instead of
    // repeating it.
    EXPECT_EQ(shop.category, u"");
    const TransactionInfo &market = lines.at(1);
    EXPECT_EQ(market.category, u"Food:Groceries");
    EXPECT_EQ(market.status, u"X");
    EXPECT_EQ(market.checkNumber, u"101");
    EXPECT_EQ(market.memo, u"Weekly");
    ASSERT_EQ(market.splits.size(), 2); // "SNothing" has no amount
    EXPECT_EQ(market.splits.at(0), (SplitItemInfo {u"Food"_s, Decimal(-10), u"Fruit"_s, {}}));
    EXPECT_EQ(market.splits.at(1), (SplitItemInfo {u"Fuel"_s, Decimal(-5), {}, {}}));
    // The last record needs no final ^; a record without D is dropped without a word.
    EXPECT_EQ(lines.at(2).payee, u"Salary");
    EXPECT_EQ(lines.at(2).amount, Decimal(2000));
    // 31/13/2024 is no date in either order; its record is dropped with this one warning.
    EXPECT_EQ(c.warnings, QStringList {u"unparseable date \"31/13/2024\""_s});
}

TEST(QifReader, DateOrderAndBadValues)
{
    const auto read = [](const char *record, QifDateFormat order, QStringList *warnings = nullptr) {
        Collected c;
        const QList<TransactionInfo> lines
            = parseQif(QLatin1String(record), c.sink(), {order, QifDecimalSeparator::period});
        if (warnings)
            *warnings = c.warnings;
        return lines;
    };
    EXPECT_EQ(read("D03/04/24\nT1\n^", QifDateFormat::dayMonthYear).at(0).date, QDate(2024, 4, 3));
    // A four-digit year in front settles the order, so the month-first option has no effect.
    EXPECT_EQ(read("D2024-04-03\nT1\n^", QifDateFormat::monthDayYear).at(0).date, QDate(2024, 4, 3));
    // Two-digit years split between 29 and 30: 29 is read as 2029, 30 as 1930.
    EXPECT_EQ(read("D1/2/29\nT1", QifDateFormat::monthDayYear).at(0).date, QDate(2029, 1, 2));
    EXPECT_EQ(read("D1/2/30\nT1", QifDateFormat::monthDayYear).at(0).date, QDate(1930, 1, 2));
    QStringList warnings;
    EXPECT_TRUE(read("D31/02/2024\nTx\n^", QifDateFormat::dayMonthYear, &warnings).isEmpty());
    EXPECT_EQ(warnings, QStringList {u"unparseable date \"31/02/2024\""_s});
    // Parentheses are not read as a minus sign in QIF amounts; the whole record is dropped with a
    // warning instead of losing the sign.
    EXPECT_TRUE(read("D01/02/2024\nT(5)\n^", QifDateFormat::dayMonthYear, &warnings).isEmpty());
    EXPECT_EQ(warnings, QStringList {u"unparseable amount \"(5)\""_s});
}

TEST(StatementAmounts, GroupMarksOnlyWhereTheyGroup)
{
    using Sep = QifDecimalSeparator;
    // The separator option names the decimal mark, and the other mark may only group three digits.
    // Hence "12.500" with a decimal comma is 12500, but "12.5" is refused. A null expectation
    // means the record is dropped.
    const std::tuple<const char *, Sep, const char *> cases[] = {
        {"1,234.56", Sep::period, "1234.56"},
        {"-1 234.56", Sep::period, "-1234.56"},
        {"1.234,56", Sep::comma, "1234.56"},
        {"-12,5", Sep::comma, "-12.5"},
        {"12.500", Sep::comma, "12500"},
        {"+1,000", Sep::period, "1000"},
        {".5", Sep::period, "0.5"},
        // A mark that groups nothing is a misread mark, never a thousands mark.
        {"12.5", Sep::comma, nullptr},
        {"12,50", Sep::period, nullptr},
        {"1,23,456.00", Sep::period, nullptr},
        {"1,5.3", Sep::comma, nullptr},
        {"$5", Sep::period, nullptr},
        {"5-", Sep::period, nullptr},
        {"", Sep::period, nullptr},
    };
    for (const auto &[text, sep, expected] : cases) {
        Collected c;
        const QList<TransactionInfo> lines = parseQif(QStringLiteral("D2024-01-01\nT") + QLatin1String(text),
            c.sink(), {QifDateFormat::monthDayYear, sep});
        if (expected) {
            ASSERT_EQ(lines.size(), 1) << text;
            EXPECT_EQ(lines.at(0).amount, dec(expected)) << text;
        } else {
            EXPECT_TRUE(lines.isEmpty()) << text;
        }
    }
}

// Tidying, which collapses and trims spaces, starts only once a character has to go. Two spaces
// survive in clean text, but in a text that loses a control character they shrink to one.
TEST(StatementText, OnlyTextThatLosesSomethingIsTidied)
{
    const std::pair<QString, QString> cases[] = {
        // Clean text stays as the person wrote it, spacing and all.
        {u"  Two  spaces "_s, u"  Two  spaces "_s},
        {u"Caf\u00E9 \u00A0\U0001F642"_s, u"Caf\u00E9 \u00A0\U0001F642"_s},
        {u""_s, u""_s},
        // Where something goes, the rest is tidied.
        {u"\tLeading tab"_s, u"Leading tab"_s},
        {u"Pay  \u0007ee"_s, u"Pay ee"_s},
        {u"a\r\nb\u009B"_s, u"a b"_s},
        {u"Shop\u2066\u200F"_s, u"Shop"_s},
        {u"\u202E"_s, u""_s},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(cleanStatementText(text), expected) << text.toStdString();
}

TEST(CsvReader, SplitsQuotedCells)
{
    // Inside quotes the delimiter is plain text and a doubled quote stands for one.
    EXPECT_EQ(splitCsvRow(u"plain,\"a, b\",\"say \"\"hi\"\"\"", u','),
        (QStringList {u"plain"_s, u"a, b"_s, u"say \"hi\""_s}));
    // A quote may open in the middle of a cell: y";"z is one cell, y;z. Outer spaces are kept, and
    // the delimiter at the end adds an empty last cell.
    EXPECT_EQ(splitCsvRow(u" x ;y\";\"z;", u';'), (QStringList {u" x "_s, u"y;z"_s, u""_s}));
    EXPECT_EQ(splitCsvRow(u"", u','), QStringList {QString()});
}

TEST(CsvReader, ReadsRowsWithWithdrawalAndDepositColumns)
{
    Collected c;
    // Column numbers count from 0. No headerRow is set, so the file's heading is tried as data and
    // gives the row 1 warning below.
    const CsvColumnMap columns {.number = 0,
        .date = 1,
        .payee = 2,
        .category = 3,
        .status = 4,
        .withdrawal = 5,
        .deposit = 6,
        .comment = 7};
    const QList<TransactionInfo> lines = parseCsv(fixture("export.csv"), u',', columns, c.sink(),
        {QifDateFormat::monthDayYear, QifDecimalSeparator::period});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0).date, QDate(2024, 3, 4));
    EXPECT_EQ(lines.at(0).amount, dec("-50.00"));
    EXPECT_EQ(lines.at(0).payee, u"Shop, Inc.");
    EXPECT_EQ(lines.at(0).checkNumber, u"101");
    EXPECT_EQ(lines.at(0).status, u"c");
    EXPECT_EQ(lines.at(0).memo, u"He said \"hi\"");
    EXPECT_EQ(lines.at(1).amount, Decimal(1000));
    EXPECT_EQ(lines.at(1).category, u"[Savings]"); // no transfers in CSV
    EXPECT_FALSE(lines.at(1).isTransfer);
    EXPECT_EQ(c.warnings,
        (QStringList {u"row 1: unparseable date \"Date\""_s, u"row 4: unparseable or missing amount"_s}));

    // Only a deposit column, its cell empty: zero, not a warning.
    Collected z;
    const QList<TransactionInfo> zero = parseCsv(
        QStringLiteral("2024-01-02,\n\n2024-01-03"), u',', {.date = 0, .deposit = 1}, z.sink(), {});
    // The blank line is skipped without a warning, and the last row, which has no second cell at
    // all, still counts as a line.
    ASSERT_EQ(zero.size(), 2);
    EXPECT_EQ(zero.at(0).amount, Decimal());
    EXPECT_TRUE(z.warnings.isEmpty());
    // A signed amount column must hold a value.
    Collected m;
    EXPECT_TRUE(
        parseCsv(QStringLiteral("2024-01-02,"), u',', {.date = 0, .amount = 1}, m.sink(), {}).isEmpty());
    EXPECT_EQ(m.warnings, QStringList {u"row 1: unparseable or missing amount"_s});
}

TEST(StatementSamples, CollectorsFeedTheGuessers)
{
    // The bare D gives no sample, and the padded line is trimmed before its code letter is read.
    const QString qif = QStringLiteral("!Type:Bank\nD\n D15/03/2024 \nT1.234,56\n$9.99\n");
    EXPECT_EQ(detectDateFormat(qifDateSamples(qif)), QifDateFormat::dayMonthYear);
    EXPECT_EQ(detectDecimalSeparator(qifAmountSamples(qif)), QifDecimalSeparator::comma);
    // A source is used up as it is read, so this one is created anew: one date and then the end.
    const SampleSource dates = qifDateSamples(qif);
    EXPECT_EQ(dates(), u"15/03/2024");
    EXPECT_EQ(dates(), std::nullopt);

    const QString csv = QStringLiteral("Date,Out,In\n20/01/2024,,\"5,00\"\n");
    const CsvColumnMap columns {.date = 0, .withdrawal = 1, .deposit = 2};
    EXPECT_EQ(detectDateFormat(csvDateSamples(csv, columns, u',')), QifDateFormat::dayMonthYear);
    EXPECT_EQ(detectDecimalSeparator(csvAmountSamples(csv, columns, u',')), QifDecimalSeparator::comma);
    // Column 9 lies beyond every row, which means no samples instead of an error.
    const SampleSource amounts = csvAmountSamples(csv, {.date = 0, .amount = 9}, u',');
    EXPECT_EQ(amounts(), std::nullopt);
}

// The option says month first, yet "1 Apr 2019" is the first of April: a month name leaves nothing
// to choose. A real month with an impossible day and an unknown name both make the row drop out.
TEST(StatementDates, MonthNamesInEnglishAndGermanDecideTheOrderThemselves)
{
    const std::pair<const char *, QDate> cases[] = {
        {"1 Apr 2019", QDate(2019, 4, 1)},
        {"01-Apr-19", QDate(2019, 4, 1)},
        {"1. März 2019", QDate(2019, 3, 1)},
        {"15. Okt. 2020", QDate(2020, 10, 15)},
        {"Dec 24, 2021", QDate(2021, 12, 24)},
        {"31 Feb 2019", QDate()},
        {"1 Foo 2019", QDate()},
    };
    for (const auto &[text, day] : cases) {
        Collected c;
        // The cell is quoted because "Dec 24, 2021" contains the delimiter.
        const QList<TransactionInfo> lines = parseCsv(u"\""_s + QString::fromUtf8(text) + u"\",1\n"_s, u',',
            {.date = 0, .amount = 1}, c.sink(), {QifDateFormat::monthDayYear, QifDecimalSeparator::period});
        EXPECT_EQ(lines.isEmpty() ? QDate() : lines.at(0).date, day) << text;
    }
    // The ISO date has one reading and 05/05 gives the same day both ways; 03/04 is the first
    // whose readings differ, 4 March or 3 April.
    EXPECT_EQ(firstAmbiguousDate(samplesOf({u"2024-01-02"_s, u"05/05/2024"_s, u"03/04/2024"_s})),
        (AmbiguousDate {u"03/04/2024"_s, QDate(2024, 3, 4), QDate(2024, 4, 3)}));
    // 13 cannot be a month and Apr is spelled out, so neither leaves a doubt.
    EXPECT_EQ(firstAmbiguousDate(samplesOf({u"13/04/2024"_s, u"1 Apr 2019"_s})), std::nullopt);
}

TEST(CsvLayout, TheHeaderRowNamesTheColumnsAfterAnyPreamble)
{
    struct Case {
        const char *what;
        QString text;
        QChar delimiter;
        CsvColumnMap columns;
    };
    const Case cases[] = {
        {"english, comma", u"Date,Payee,Amount,Memo,Balance\n01/02/2024,Shop,-5.00,,95.00\n"_s, u',',
            {.date = 0, .payee = 1, .amount = 2, .comment = 3, .headerRow = 0}},
        {"german with preamble", u"Konto;123\n\nBuchungstag;Valuta;Beschreibung;Soll;Haben;Saldo\n"_s, u';',
            {.date = 0, .payee = 2, .withdrawal = 3, .deposit = 4, .headerRow = 1}},
        {"tab and sign column", u"Datum\tVerwendungszweck\tBetrag (EUR)\tS/H\n"_s, u'\t',
            {.date = 0, .amount = 2, .comment = 1, .sign = 3, .headerRow = 0}},
        {"bar and quotes", u"\"Posting Date\"|\"Description\"|\"Debit\"|\"Credit\"|\"Check Number\"\n"_s,
            u'|', {.number = 4, .date = 0, .payee = 1, .withdrawal = 2, .deposit = 3, .headerRow = 0}},
    };
    for (const Case &c : cases) {
        const CsvLayoutGuess guess = guessCsvLayout(c.text);
        EXPECT_TRUE(guess.found) << c.what;
        EXPECT_EQ(guess.delimiter, c.delimiter) << c.what;
        // Compares whole maps, so a field filled by mistake fails as well. In the German case
        // headerRow is 1 although the heading is the third text line: blank lines are not counted.
        EXPECT_EQ(guess.columns, c.columns) << c.what;
    }
    // No header: the best delimiter, nothing mapped.
    const CsvLayoutGuess bare = guessCsvLayout(u"01.02.2024;-1,50;Shop\n02.02.2024;3,00;Cafe\n"_s);
    EXPECT_FALSE(bare.found);
    // Each row has two semicolons but one comma, and that comma is a decimal mark.
    EXPECT_EQ(bare.delimiter, u';');
}

TEST(CsvReader, SignColumnsCurrencyMarksAndRowsOverSeveralLines)
{
    Collected c;
    const CsvColumnMap columns {.date = 0, .payee = 1, .amount = 2, .comment = 3, .sign = 4, .headerRow = 0};
    const QList<TransactionInfo> lines
        = parseCsv(u"Date,Payee,Amount,Memo,DR/CR\n"
                   "2024-01-02,Rent,\"1,479.50 USD\",\"line one\nline two\",DR\n"
                   "2024-01-03,Pay,$2000.00,,CR\n"
                   "2024-01-04,Fee,-€1.00,,\n"
                   "2024-01-05,Closing balance,500.00,,CR\n"_s,
            u',', columns, c.sink(), {});
    // Four data rows give three lines: the closing balance row is left out, and without a warning.
    ASSERT_EQ(lines.size(), 3);
    // The amount itself is positive; DR in the sign column makes it negative, while the currency
    // code and the group comma are taken off.
    EXPECT_EQ(lines[0].amount, dec("-1479.50"));
    EXPECT_EQ(lines[0].memo, u"line one\nline two");
    EXPECT_EQ(lines[1].amount, Decimal(2000));
    // With an empty sign cell the amount keeps its own minus, here written before the currency
    // mark.
    EXPECT_EQ(lines[2].amount, Decimal(-1));
    EXPECT_TRUE(c.warnings.isEmpty()) << c.warnings.join(u'|').toStdString();
    // Rows are counted as records: the bad row after a two-line cell is row 3.
    Collected bad;
    (void)parseCsv(u"2024-01-02,\"a\nb\",1\n2024-01-03,x,nope\n"_s, u',',
        {.date = 0, .payee = 1, .amount = 2}, bad.sink(), {});
    // "nope" stands on the third text line but in the second record, and the warning gives the
    // record.
    EXPECT_EQ(bad.warnings, QStringList {u"row 2: unparseable or missing amount"_s});
    // Cents: only whole numbers.
    Collected cents;
    const QList<TransactionInfo> minor = parseCsv(u"2024-01-02,12345\n2024-01-03,1.5\n"_s, u',',
        {.date = 0, .amount = 1, .minorUnits = true}, cents.sink(), {});
    // With minorUnits 12345 means 123.45, and the row with 1.5 yields no line.
    ASSERT_EQ(minor.size(), 1);
    EXPECT_EQ(minor[0].amount, dec("123.45"));
}

TEST(QifAccounts, TransfersWrittenOnBothSidesBecomeOne)
{
    const auto line = [](const char *day, const char *amount, const char *to) {
        return TransactionInfo {.date = QDate::fromString(QLatin1String(day), Qt::ISODate),
            .amount = dec(amount),
            .isTransfer = true,
            .transferAccount = QLatin1String(to)};
    };
    const QifAccount a {.name = u"A"_s,
        .lines
        = {line("2024-01-05", "-10", "B"), line("2024-01-09", "-10", "B"), line("2024-01-09", "-7", "C")}};
    // B's side of the first is two days late; the second has a wrong amount; C is not in the file.
    const QifAccount b {
        .name = u"B"_s, .lines = {line("2024-01-07", "10", "A"), line("2024-01-09", "11", "A")}};
    // A's -10 on the 5th names B and B's 10 on the 7th names A, so they pair despite the gap; B's
    // 11 on the 9th finds no -11 in A and stays.
    const QList<QifAccount> linked = withTransfersLinked({a, b});
    // The account listed first keeps its lines, including the transfer to C, which has no partner.
    EXPECT_EQ(linked[0].lines.size(), 3);
    // B loses only the matched line, since keeping both sides would count the transfer twice.
    ASSERT_EQ(linked[1].lines.size(), 1);
    EXPECT_EQ(linked[1].lines[0].amount, Decimal(11));
}
} // namespace
} // namespace tl
