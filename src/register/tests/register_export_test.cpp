// The copied rows' text, byte for byte.
#include "tl_register/register_export.h"
#include "tl_register/register_inline.h"

#include "tl_l10n/app_localizations.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::reg;

TEST(RegisterClipboardText, NineFieldsPerRowAndFieldBreaksQuoted)
{
    RegisterRow deposit {.id = 1, .date = QDate(2026, 1, 3), .payee = QStringLiteral("Employer"),
        .category = QStringLiteral("Salary"), .state = TransactionState::cleared, .deposit = Decimal(100),
        .balance = Decimal::parse(u"1234.5"), .comment = QString()};
    RegisterRow withdrawal {.id = 2, .number = QStringLiteral("101"), .date = QDate(2026, 1, 5),
        .payee = QStringLiteral("Shop"), .withdrawal = Decimal(20),
        .balance = Decimal::parse(u"-0.004"), .comment = QStringLiteral("milk\tand \"eggs\"\nbread")};
    RegisterRow transfer {.id = 3, .date = QDate(2026, 1, 6), .state = TransactionState::reconciled,
        .withdrawal = Decimal(5), .balance = Decimal(-5), .comment = QString(), .isTransfer = true,
        .transferAccountName = QString(), .splitTooltip = QStringLiteral("a")};
    const auto date = [](QDate d) { return d.toString(QStringLiteral("dd/MM/yyyy")); };
    const QString text = registerToClipboardText(AppLocalizationsEn(), {deposit, withdrawal, transfer}, date, 2, NumberMarks {});
    EXPECT_EQ(text,
        QStringLiteral("\t03/01/2026\tEmployer\tSalary\tC\t\t100.00\t1,234.50\t\n"
                       "101\t05/01/2026\tShop\t\t\t20.00\t\t0.00\t\"milk\tand \"\"eggs\"\"\nbread\"\n"
                       "\t06/01/2026\tTransfer to\tSplit\tR\t5.00\t\t-5.00\t"));
}

TEST(RegisterInlineEditable, TheSideThatCarriesTheAmountAndNoTransferPayeeOrSplitCategory)
{
    const RegisterRow deposit {.id = 1, .deposit = Decimal(5)};
    const RegisterRow transfer {.id = 2, .withdrawal = Decimal(5), .isTransfer = true};
    const RegisterRow split {.id = 3, .withdrawal = Decimal(5), .splitTooltip = QStringLiteral("x")};
    const RegisterRow imported {.id = 4, .state = TransactionState::imported, .withdrawal = Decimal(1)};
    const RegisterRow incoming {.id = -7, .deposit = Decimal(5)};
    const RegisterRow bill {.id = billRowId(5, QDate(2025, 1, 1), 0), .withdrawal = Decimal(5), .isBill = true};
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
