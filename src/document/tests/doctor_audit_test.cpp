// The doctor's audit over hand-made snapshots: one defect per finding code,
// the order of the report, and a clean document.
#include "tl_document/doctor_audit.h"

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_document/document_snapshot.h"
#include "tl_store/doctor_repairs.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tl;
using namespace tl::document;

namespace {

// Hands snapshots built in memory to the audit and checks the codes, sentences, repairs and offers
// it returns, without a database. The tests begin with a snapshot that audits clean and then
// change a few fields, so whatever is reported comes from that change. Rows refer to one another
// by id, and a defect is often made by pointing one at an id that has no row. This fixed time is
// passed to every audit, so the age of a schedule does not depend on the day the tests run.
const QDateTime now(QDate(2025, 6, 1), QTime(12, 0), Qt::LocalTime);

// The type is passed as its stored number; in these tests 1 is a deposit, 2 a withdrawal and 3 a
// transfer. The transfer fields, category and payee stay unset, so a test adds just the reference
// it is about. Amounts come as text to keep them exact.
db::Transaction transaction(std::int64_t id, std::int64_t account, int type, const char *amount)
{
    db::Transaction t;
    t.id = id;
    t.accountId = account;
    t.type = type;
    t.amount = Decimal::parse(QString::fromLatin1(amount));
    t.date = QDate(2025, 1, 1);
    return t;
}

// Leaves category and transfer account unset, so a line made here can be at fault only through its
// transaction or its amount until a test sets more.
db::TransactionSplit split(std::int64_t id, std::int64_t transactionId, const char *amount)
{
    db::TransactionSplit s;
    s.id = id;
    s.transactionId = transactionId;
    s.amount = Decimal::parse(QString::fromLatin1(amount));
    return s;
}

// A small document with nothing wrong: two accounts of portfolio 1 and one
// of portfolio 2, a category, a payee, a tag, a currency, a deposit with a
// tag and an attachment whose file is there, and a schedule due soon.
DocumentSnapshot cleanDocument()
{
    DocumentSnapshot s;
    for (int id : {1, 2, 3}) {
        db::Account a;
        a.id = id;
        a.name = QStringLiteral("Account %1").arg(id);
        // Account 3 alone is in portfolio 2, so a transfer from 1 to 2 is in order while one from
        // 1 to 3 crosses portfolios.
        a.portfolioId = id == 3 ? 2 : 1;
        s.accounts << a;
    }
    db::Category c;
    c.id = 1;
    s.categories << c;
    db::Payee p;
    p.id = 1;
    s.payees << p;
    db::Tag tag;
    tag.id = 1;
    s.tags << tag;
    db::Currency usd;
    usd.id = 1;
    usd.code = QStringLiteral("USD");
    usd.symbol = QStringLiteral("$");
    usd.decimalPlaces = 2;
    s.currencies << usd;
    auto t = transaction(1, 1, 1, "10.00");
    t.categoryId = 1;
    t.payeeId = 1;
    s.transactions << t;
    db::TransactionTag link;
    link.id = 1;
    link.transactionId = 1;
    link.tagId = 1;
    s.transactionTags << link;
    db::TransactionAttachment att;
    att.id = 1;
    att.transactionId = 1;
    // This name must match the entry in the list of files below. Without the file the row is
    // reported as missing it, and a file without a row is reported as stray.
    att.storedPath = QStringLiteral("receipt.pdf");
    s.attachments << att;
    s.attachmentFileNames << QStringLiteral("receipt.pdf");
    db::ScheduledTransaction sc;
    sc.id = 1;
    sc.accountId = 1;
    // The type and frequency numbers matter later on: the test of misimported schedules expects 2
    // and 4 to read as "Expense" and "Monthly".
    sc.type = 2;
    sc.amount = Decimal::parse(QStringLiteral("5"));
    sc.frequencyCode = 4;
    // 89 days overdue still audits clean. The defect table moves the date to 91 days back and
    // expects a stale schedule, so the limit lies between the two.
    sc.nextDate = now.date().addDays(-89);
    s.schedules << sc;
    return s;
}

// Keeps the report's order and any repeats, so comparing the result with a list also checks how
// many findings there are and in what order they come.
QStringList codesOf(const AuditReport &report)
{
    QStringList codes;
    for (const auto &f : report.findings)
        codes << f.code;
    return codes;
}

// One row of the defect table. The codes are the whole expected report, so an additional finding
// fails the row just as a missing one does, and an empty list means that the change must go
// unreported.
struct Defect {
    const char *name;
    std::function<void(DocumentSnapshot &)> make;
    QStringList codes;
};

} // namespace

TEST(DoctorAudit, AnEmptyOrCleanDocumentAuditsClean)
{
    // The empty snapshot shows that the audit copes with having no rows at all. The second check
    // is the ground for the tests below: if the clean document had findings, theirs would be mixed
    // with them.
    EXPECT_TRUE(auditDocument(DocumentSnapshot {}, now, {}).isClean());
    EXPECT_EQ(codesOf(auditDocument(cleanDocument(), now, {})), QStringList());
}

TEST(DoctorAudit, EachDefectGivesItsOwnCode)
{
    // Each change avoids side effects that would add a second code. The ids 9, 42, 77 and 99 have
    // no row in the clean document, and added transfers stay inside portfolio 1 unless the
    // portfolio is the point.
    const QList<Defect> defects = {
        {"split of a vanished transaction", [](auto &s) { s.splits << split(7, 99, "1"); },
            {QStringLiteral("orphan.splits")}},
        {"tag link to a vanished tag", [](auto &s) { s.transactionTags[0].tagId = 42; },
            {QStringLiteral("orphan.tagLinks")}},
        {"attachment of a vanished transaction", [](auto &s) { s.attachments[0].transactionId = 99; },
            {QStringLiteral("orphan.attachments.row")}},
        {"file nobody names", [](auto &s) { s.attachmentFileNames << QStringLiteral("stray.png"); },
            {QStringLiteral("orphan.attachments.strayFile")}},
        {"attachment without its file", [](auto &s) { s.attachmentFileNames.clear(); },
            {QStringLiteral("orphan.attachments.missingFile")}},
        {"vanished category", [](auto &s) { s.transactions[0].categoryId = 9; },
            {QStringLiteral("dangling.category.transactions")}},
        {"split with a vanished category",
            [](auto &s) {
                // The line's 10 equals the 10.00 of transaction 1, so the check of split totals
                // stays silent and the missing category is the one thing reported.
                auto line = split(7, 1, "10");
                line.categoryId = 9;
                s.splits << line;
            },
            {QStringLiteral("dangling.category.splits")}},
        {"schedule with a vanished category", [](auto &s) { s.schedules[0].categoryId = 9; },
            {QStringLiteral("dangling.category.scheduled")}},
        {"vanished payee", [](auto &s) { s.transactions[0].payeeId = 9; },
            {QStringLiteral("dangling.payee.transactions")}},
        {"schedule with a vanished payee", [](auto &s) { s.schedules[0].payeeId = 9; },
            {QStringLiteral("dangling.payee.scheduled")}},
        {"vanished account", [](auto &s) { s.transactions[0].accountId = 9; },
            {QStringLiteral("dangling.account.transactions")}},
        {"transfer into a vanished account",
            [](auto &s) {
                // The lambda is called on the spot, so the transaction can be built and appended
                // in one expression.
                s.transactions << [] {
                    auto t = transaction(2, 1, 3, "5");
                    t.transferAccountId = 9;
                    return t;
                }();
            },
            {QStringLiteral("dangling.account.transferTransactions")}},
        {"split into a vanished account",
            [](auto &s) {
                // Again the full 10, so that the vanished account is reported without a mismatch
                // in the total.
                auto line = split(7, 1, "10");
                line.transferAccountId = 9;
                s.splits << line;
            },
            {QStringLiteral("dangling.account.splits")}},
        {"schedule of a vanished account", [](auto &s) { s.schedules[0].accountId = 9; },
            {QStringLiteral("dangling.account.scheduled")}},
        {"transfer without destination", [](auto &s) { s.transactions << transaction(2, 1, 3, "5"); },
            {QStringLiteral("transfer.shape.missingDestination")}},
        {"withdrawal with a leftover transfer amount",
            [](auto &s) {
                s.transactions << [] {
                    auto t = transaction(2, 1, 2, "5");
                    // The field is set to a default value instead of being left empty: its
                    // presence on a withdrawal is enough to be reported, whatever the amount.
                    t.transferAmount = Decimal();
                    return t;
                }();
            },
            {QStringLiteral("transfer.shape.strayFields")}},
        {"transfer to itself",
            [](auto &s) {
                s.transactions << [] {
                    auto t = transaction(2, 1, 3, "5");
                    // Source and destination are both account 1. It exists, so no vanished account
                    // is reported along with it.
                    t.transferAccountId = 1;
                    return t;
                }();
            },
            {QStringLiteral("transfer.shape.selfTransfer")}},
        {"transfer across portfolios",
            [](auto &s) {
                s.transactions << [] {
                    auto t = transaction(2, 1, 3, "5");
                    // Account 3 exists but belongs to portfolio 2, so the portfolio finding comes
                    // alone.
                    t.transferAccountId = 3;
                    return t;
                }();
            },
            {QStringLiteral("transfer.portfolio")}},
        {"split lines that miss the amount",
            [](auto &s) { s.splits << split(7, 1, "4") << split(8, 1, "5.99"); },
            {QStringLiteral("split.sum")}},
        {"split lines on a transfer",
            [](auto &s) {
                s.transactions << [] {
                    auto t = transaction(2, 1, 3, "-10");
                    t.transferAccountId = 2;
                    return t;
                }();
                s.splits << split(7, 2, "4") << split(8, 2, "6");
            },
            {QStringLiteral("split.onTransfer")}},
        {"zero amount", [](auto &s) { s.transactions[0].amount = Decimal::parse(QStringLiteral("0.00")); },
            {QStringLiteral("amount.zero")}},
        {"unknown state", [](auto &s) { s.transactions[0].state = 9; }, {QStringLiteral("state.range")}},
        {"garbled currency code", [](auto &s) { s.currencies[0].code = QStringLiteral(" usd"); },
            {QStringLiteral("currency.garbled")}},
        {"schedule long overdue", [](auto &s) { s.schedules[0].nextDate = now.date().addDays(-91); },
            {QStringLiteral("schedule.stale")}},
        {"held schedule lines",
            [](auto &s) {
                // This list and the ones below are filled in before the audit runs. The audit
                // turns their entries into findings, so a test can add one without building a
                // schedule that really has the problem.
                s.heldLineSchedules << HeldLineSchedule {1, db::ScheduleLinesIssue::doNotTotal, {}};
            },
            {QStringLiteral("schedule.lines_held")}},
        {"zero amount schedule",
            [](auto &s) {
                s.zeroAmountSchedules << ZeroAmountSchedule {1, {}, {}};
            },
            {QStringLiteral("schedule.zero_amount")}},
        {"formula offer",
            [](auto &s) {
                s.formulaOffers << FormulaOffer {1, QStringLiteral("x"), {}, {}, {}};
            },
            {QStringLiteral("schedule.formula_offer")}},
        {"finder result of a vanished schedule",
            [](auto &s) {
                // Schedule 77 does not exist, so the entry is passed over silently and the report
                // stays empty.
                s.splitBillSchedules << SplitBillSchedule {77, 1, 0};
            },
            {}},
        {"newer schema", [](auto &s) { s.lastDowngrade = 45; }, {QStringLiteral("doctor.lastDowngrade")}},
        {"kept import copy", [](auto &s) { s.importCopyKept = true; }, {QStringLiteral("import.copyKept")}},
        {"dates told in order",
            [](auto &s) {
                // Both counts are set together to pin the order: the corrected dates are told
                // before the ones now kept.
                s.datesCorrected = 2;
                s.datesNowKept = 1;
            },
            {QStringLiteral("dates.corrected"), QStringLiteral("dates.now_kept")}},
    };
    for (const Defect &d : defects) {
        // A fresh copy for each row keeps one defect from leaking into the next.
        DocumentSnapshot s = cleanDocument();
        d.make(s);
        EXPECT_EQ(codesOf(auditDocument(s, now, {})), d.codes) << d.name;
    }
}

TEST(DoctorAudit, CountedFindingsCarryTheirIdsOnlyInTheRepair)
{
    DocumentSnapshot s = cleanDocument();
    // The two lines point at different missing transactions, yet they give a single finding with a
    // count of two.
    s.splits << split(7, 99, "1") << split(8, 98, "2");
    s.transactions << [] {
        auto t = transaction(2, 1, 2, "5");
        // Account 2 exists, so the field is not dangling; it is reported because a withdrawal
        // should have no destination.
        t.transferAccountId = 2;
        return t;
    }();
    const AuditReport report = auditDocument(s, now, {});
    ASSERT_EQ(report.findings.size(), 2);
    EXPECT_EQ(report.findings[0].text,
        QStringLiteral("2 split line(s) reference a transaction that no longer exists."));
    EXPECT_EQ(report.findings[0].severity, FindingSeverity::corrupt);
    // Stops the test if there is no repair, since the next line dereferences it.
    ASSERT_TRUE(report.findings[0].repair);
    // The sentence tells just the number of lines; their ids 7 and 8 are found in the repair,
    // which deletes exactly these rows.
    EXPECT_EQ(*report.findings[0].repair, db::RepairAction(db::DeleteRows {{7, 8}}));
    EXPECT_EQ(report.findings[1].code, QStringLiteral("transfer.shape.strayFields"));
    ASSERT_TRUE(report.findings[1].repair);
    // The row itself is kept: the repair clears the one column that is set on transaction 2.
    EXPECT_EQ(*report.findings[1].repair,
        db::RepairAction(db::NullifyColumn {{2}, QStringLiteral("transferAccountId")}));
}

TEST(DoctorAudit, ScheduleLabelsNameAccountAmountAndComment)
{
    DocumentSnapshot s = cleanDocument();
    // The blanks around the comment test trimming: the label has to end in "March" with no extra
    // spaces.
    s.schedules[0].comment = QStringLiteral("  March ");
    // Gives the account the dollar currency, so that 5 reads as "$5.00". Other tests here leave
    // the currency unset and expect the same text.
    s.accounts[0].currencyId = 1;
    // The formula travels with the entry and must appear in the sentence exactly as written.
    s.heldLineSchedules << HeldLineSchedule {1, db::ScheduleLinesIssue::formula, {QStringLiteral("=A*2")}};
    const AuditReport report = auditDocument(s, now, {});
    ASSERT_EQ(report.findings.size(), 1);
    EXPECT_EQ(report.findings[0].text,
        QStringLiteral(
            "“Account 1, $5.00, March” has a split line with the formula =A*2, which Atelio doesn't "
            "calculate. It stays due and isn't posted automatically."));
}

TEST(DoctorAudit, CurrencyCodesAreTwoToFiveCapitals)
{
    // One example for each allowed length, from two letters to five.
    for (const char *good : {"EU", "USD", "USDT", "ABCDE"})
        EXPECT_TRUE(looksLikeCurrencyCode(QString::fromLatin1(good))) << good;
    // The code with a trailing newline matters because "$" in a regular expression may also match
    // just before a final line break, which would let it through.
    for (const char *bad : {"usd", " USD", "US$", "U5D", "ABCDEF", "USD\n", ""})
        EXPECT_FALSE(looksLikeCurrencyCode(QString::fromLatin1(bad))) << bad;
}

TEST(DoctorAudit, ZeroAmountSentencesAddTheHoldAndThePostings)
{
    DocumentSnapshot s = cleanDocument();
    // An automatic schedule adds the sentence about not posting until the amount is typed.
    s.schedules[0].automatic = true;
    // The two ids stand for payments already posted, and the sentence gives their number, 2. The
    // label still says $5.00 because the schedule's own amount was not changed: the audit goes by
    // this entry and does not test the amount again.
    s.zeroAmountSchedules << ZeroAmountSchedule {1, {5, 6}, QStringLiteral("Balance(Savings)")};
    s.formulaOffers << FormulaOffer {1, QStringLiteral("Balance(Savings)"), QStringLiteral("b"), {}, {}};
    const AuditReport report = auditDocument(s, now, {});
    ASSERT_EQ(report.findings.size(), 2);
    EXPECT_EQ(report.findings[0].text,
        QStringLiteral(
            "“Account 1, $5.00” has an amount of 0.00. In Vintra its amount is worked out from "
            "Balance(Savings), and Atelio does not calculate Vintra's formulas yet. Open the scheduled "
            "transaction and type the amount. Until you do, Atelio does not post it automatically. It has "
            "posted 2 payments of 0.00."));
    // The zero amount comes first and the offer second. The offer carries the converted expression
    // "b", not the original formula text.
    ASSERT_TRUE(report.findings[1].offer.has_value());
    EXPECT_EQ(report.findings[1].offer->amountExpression, QStringLiteral("b"));
}

namespace {

// A buy of 10 shares of a USD security whose cash entry in a EUR account
// holds `booked`.
DocumentSnapshot unconvertedBuy(const char *price, const char *booked, bool withRate)
{
    // The booked amount is passed in separately and not calculated from the price, so a caller can
    // make it equal the unconverted product, its rounded value or something else.
    DocumentSnapshot s = cleanDocument();
    db::Currency eur;
    eur.id = 2;
    eur.code = QStringLiteral("EUR");
    eur.decimalPlaces = 2;
    s.currencies << eur;
    // Index 1 is the account with id 2, which the cash entry and the trade below refer to. Its
    // euro currency differs from the security's dollar, and that is why a conversion is expected
    // at all.
    s.accounts[1].currencyId = 2;
    s.accounts[1].name = QStringLiteral("Broker");
    db::Investment security;
    security.id = 1;
    security.symbol = QStringLiteral("ACME");
    security.currencyId = 1;
    s.investments << security;
    auto cash = transaction(2, 2, 2, booked);
    s.transactions << cash;
    db::InvestmentTransaction trade;
    trade.id = 1;
    trade.investmentId = 1;
    trade.accountId = 2;
    trade.type = code(InvestmentTransactionType::buy);
    trade.count = Decimal::parse(QStringLiteral("10"));
    trade.price = Decimal::parse(QString::fromLatin1(price));
    // Ties the trade to the cash entry with id 2 made above. Through this link the audit can
    // compare the booked amount with count times price.
    trade.linkedTransactionId = 2;
    s.investmentTransactions << trade;
    // The rate leads from the security's currency to the account's, so the dollar amount is
    // multiplied by 0.9.
    if (withRate) {
        db::ExchangeRate rate;
        rate.id = 1;
        rate.fromCurrencyId = 1;
        rate.toCurrencyId = 2;
        rate.date = QDate(2025, 1, 1);
        rate.rate = Decimal::parse(QStringLiteral("0.9"));
        s.exchangeRates << rate;
    }
    return s;
}

} // namespace

TEST(DoctorAudit, CashEntriesBookedWithoutConversion)
{
    // The decimal mark is a comma here, so the sentence must show 123,45 where the snapshot holds
    // 123.45.
    const NumberMarks comma {QStringLiteral(","), QStringLiteral(".")};
    // 10 shares at 12.345 make 123.45 dollars, and the same figure was booked in euros. At 0.9
    // this would be 111.105, shown as 111,11 after rounding half away from zero.
    AuditReport report = auditDocument(unconvertedBuy("12.345", "123.45", true), now, comma);
    ASSERT_EQ(codesOf(report), QStringList {QStringLiteral("investment.bookedUnconverted")});
    EXPECT_EQ(report.findings[0].text,
        QStringLiteral(
            "ACME in Broker was booked as 123,45 EUR without converting from USD. At the latest stored "
            "rate it would be 111,11 EUR. Open its cash entry in the Register and enter the amount really "
            "debited."));
    // Without a rate the entry is still reported, but the sentence says that no rate is stored and
    // so has no converted amount to offer.
    report = auditDocument(unconvertedBuy("12.345", "123.45", false), now, {});
    ASSERT_EQ(report.findings.size(), 1);
    EXPECT_TRUE(report.findings[0].text.contains(QStringLiteral("and no rate is stored")));
    // Rounded half away from zero to the account's places counts too; a
    // booking that is neither is an amount of its own.
    EXPECT_EQ(auditDocument(unconvertedBuy("12.3456", "123.46", true), now, {}).findings.size(), 1);
    EXPECT_TRUE(auditDocument(unconvertedBuy("12.3456", "123.45", true), now, {}).isClean());
}

TEST(DoctorAudit, MisimportedSchedulesAreToldWithTheirHold)
{
    DocumentSnapshot s = cleanDocument();
    s.schedules[0].automatic = true;
    // Recorded holds are looked up by this uid, so the cases below must insert theirs under the
    // same text.
    s.schedules[0].uid = QStringLiteral("u1");
    // The schedule's type and frequency, 2 and 4, are followed by the same pair as the imported
    // file has it. As the pairs agree, the sentence is about the lost count of 3 alone. The empty
    // list means that no postings were found.
    MisimportedSchedule lostCount {1, 2, 4, 2, 4, {}, false, 3, std::nullopt, true};
    s.misimportedSchedules << lostCount;
    AuditReport report = auditDocument(s, now, {});
    ASSERT_EQ(codesOf(report), QStringList {QStringLiteral("schedule.misimported")});
    EXPECT_EQ(report.findings[0].text,
        QStringLiteral(
            "“Account 1, $5.00” was imported by Atelio 1.0.0 or 1.0.1 without its 3 payments left, as "
            "your Vintra file has it. Since the import it has posted no transactions that Atelio can find. "
            "Nothing was changed: open the scheduled transaction to correct it. Until you do, Atelio does "
            "not post it automatically."));

    struct HoldCase {
        // An empty value means that nothing is recorded for the schedule, and then the sentence
        // about the hold is expected.
        std::optional<ScheduleHold> hold;
        bool told;
    };
    // The closing sentence disappears when the record's flag is true, and also when its type and
    // frequency no longer fit the schedule: 2 and 7 do not match the present 2 and 4. A matching
    // record with the flag false leaves it in place, as does having no record.
    for (const HoldCase &c :
        {HoldCase {ScheduleHold {true, 2, 4}, false}, HoldCase {ScheduleHold {false, 2, 4}, true},
            HoldCase {ScheduleHold {false, 2, 7}, false}, HoldCase {std::nullopt, true}}) {
        // Works on a copy, so a record from one case does not reach the next and the snapshot used
        // further down still has none.
        DocumentSnapshot held = s;
        if (c.hold)
            held.scheduleHolds.insert(QStringLiteral("u1"), *c.hold);
        EXPECT_EQ(
            auditDocument(held, now, {}).findings[0].text.endsWith(QStringLiteral("automatically.")), c.told);
    }

    // Now the pairs differ: 2 and 4 read as Expense and Monthly, 3 and 7 as Transfer and Yearly,
    // with the destination's name added. Two posted ids together with the flag after them give "at
    // least 2 transactions".
    s.misimportedSchedules
        = {MisimportedSchedule {1, 2, 4, 3, 7, {5, 6}, true, std::nullopt, QStringLiteral("Savings"), true}};
    // A schedule that is not automatic has nothing to hold back, so the sentence about posting is
    // missing here.
    s.schedules[0].automatic = false;
    report = auditDocument(s, now, {});
    EXPECT_EQ(report.findings[0].text,
        QStringLiteral(
            "“Account 1, $5.00” was imported by Atelio 1.0.0 or 1.0.1 and is now Expense that repeats "
            "Monthly, but your Vintra file has it as Transfer to Savings that repeats Yearly. Since the "
            "import it has posted at least 2 transactions. Nothing was changed: open the scheduled "
            "transaction to correct it."));
}

TEST(DoctorAudit, UnworkableFormulasNameTheScheduleByCommentOrAccount)
{
    DocumentSnapshot s = cleanDocument();
    // The third value is the name the formula used, quoted in the sentence as it was typed. With
    // no comment on the schedule, the account's name stands for it, and unlike the other labels
    // this one has no amount.
    s.unworkableFormulas << UnworkableFormula {1, QStringLiteral("unknownAccount"), QStringLiteral("Savngs")};
    AuditReport report = auditDocument(s, now, {});
    ASSERT_EQ(report.findings.size(), 1);
    EXPECT_EQ(report.findings[0].code, QStringLiteral("schedule.formula_unworkable"));
    EXPECT_TRUE(report.findings[0].text.startsWith(QStringLiteral(
        "“Account 1” takes its amount from a formula that cannot be worked out (no account is named "
        "“Savngs”).")));
    // Once there is a comment, its trimmed text replaces the account's name instead of being added
    // to it.
    s.schedules[0].comment = QStringLiteral(" Rent ");
    // Assigning replaces the earlier entry, so the first finding is the new one. Without a detail
    // the reason is given in general words, and just the start of the sentence is compared.
    s.unworkableFormulas = {UnworkableFormula {1, QStringLiteral("notCalculable"), std::nullopt}};
    EXPECT_TRUE(
        auditDocument(s, now, {})
            .findings[0]
            .text.startsWith(QStringLiteral(
                "“Rent” takes its amount from a formula that cannot be worked out (something it needs is "
                "missing or wrong).")));
}
