// The copied rows' text, byte for byte.
#include "tl_register/register_export.h"
#include "tl_register/register_inline.h"

#include "tl_l10n/app_localizations.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::reg;

// The fields run number, date, payee, category, state letter, withdrawal, deposit, balance and
// comment, split by tabs. A missing value leaves its field empty but keeps its tab, so the columns
// stay in line when pasted.
TEST(RegisterClipboardText, NineFieldsPerRowAndFieldBreaksQuoted)
{
    RegisterRow deposit;
    deposit.id = 1;
    deposit.date = QDate(2026, 1, 3);
    deposit.payee = QStringLiteral("Employer");
    deposit.category = QStringLiteral("Salary");
    deposit.state = TransactionState::cleared;
    deposit.deposit = Decimal(100);
    deposit.comment = QString();
    RegisterRow withdrawal;
    withdrawal.id = 2;
    withdrawal.setNumber(QStringLiteral("101"));
    withdrawal.date = QDate(2026, 1, 5);
    withdrawal.payee = QStringLiteral("Shop");
    withdrawal.withdrawal = Decimal(20);
    // Holds a tab, quotes and a line break at once, each of which would break the row apart or end
    // the field early if copied bare.
    withdrawal.comment = QStringLiteral("milk\tand \"eggs\"\nbread");
    RegisterRow transfer;
    transfer.id = 3;
    transfer.date = QDate(2026, 1, 6);
    transfer.state = TransactionState::reconciled;
    transfer.withdrawal = Decimal(5);
    transfer.comment = QString();
    // A transfer with an empty account name and a split tooltip: the payee field falls back to the
    // words "Transfer to" with nothing after them, and the category field reads "Split".
    transfer.isTransfer = true;
    transfer.setTransferAccountName(QString());
    transfer.setSplitTooltip(QStringLiteral("a"));
    // The date format comes from the caller, so the expected text does not depend on the machine's
    // locale.
    const auto date = [](QDate d) { return d.toString(QStringLiteral("dd/MM/yyyy")); };
    // The balances are handed over beside the rows, not worked out from them. At 2 places 1234.5
    // gains a zero and a group mark, and -0.004 becomes 0.00 without a minus sign.
    const QString text = registerToClipboardText(AppLocalizationsEn(),
        RegisterRows({deposit, withdrawal, transfer}, {Decimal::parse(u"1234.5"), Decimal::parse(u"-0.004"), Decimal(-5)}),
        date, 2, NumberMarks {});
    // The quoted field doubles its inner quotes and keeps its tab and line break as they are. Rows
    // are parted by a line break, and none follows the last row.
    EXPECT_EQ(text,
        QStringLiteral("\t03/01/2026\tEmployer\tSalary\tC\t\t100.00\t1,234.50\t\n"
                       "101\t05/01/2026\tShop\t\t\t20.00\t\t0.00\t\"milk\tand \"\"eggs\"\"\nbread\"\n"
                       "\t06/01/2026\tTransfer to\tSplit\tR\t5.00\t\t-5.00\t"));
}

// The rules as seen from whole rows: the kind is read from the amounts, the transfer flag, the
// split tooltip, the state and the id.
TEST(RegisterInlineEditable, TheSideThatCarriesTheAmountAndNoTransferPayeeOrSplitCategory)
{
    const auto row = [](std::int64_t id, Decimal withdrawal, Decimal deposit) {
        RegisterRow r;
        r.id = id;
        r.withdrawal = withdrawal;
        r.deposit = deposit;
        return r;
    };
    const RegisterRow deposit = row(1, {}, Decimal(5));
    RegisterRow transfer = row(2, Decimal(5), {});
    transfer.isTransfer = true;
    RegisterRow split = row(3, Decimal(5), {});
    split.setSplitTooltip(QStringLiteral("x"));
    RegisterRow imported = row(4, Decimal(1), {});
    imported.state = TransactionState::imported;
    // The negative id alone marks a line that belongs to another account's split, so not even its
    // comment opens.
    const RegisterRow incoming = row(-7, {}, Decimal(5));
    RegisterRow bill = row(billRowId(5, QDate(2025, 1, 1), 0), Decimal(5), {});
    bill.isBill = true;
    // The table holds references, so the rows above must outlive it.
    const struct {
        const RegisterRow &row;
        const char *field;
        bool editable;
    } cases[] = {
        {deposit, "deposit", true}, {deposit, "withdrawal", false}, {deposit, "payee", true}, {deposit, "balance", false},
        {transfer, "payee", false}, {transfer, "withdrawal", false}, {transfer, "category", true}, {transfer, "comment", true},
        {split, "category", false}, {split, "withdrawal", false}, {split, "payee", true},
        {imported, "s", false}, {imported, "withdrawal", true},
        {incoming, "comment", false}, {bill, "comment", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isInlineEditable(c.row, QString::fromLatin1(c.field)), c.editable) << c.row.id << " " << c.field;
}
