/*
 * Tests the rules for editing a register cell in place: which columns open for which kind of row,
 * what text the editor starts with, which input is refused, where Tab goes and which names are
 * suggested. The first test gives a row kind directly as flags, while the next ones derive it from
 * real rows, so the two levels are checked apart. inlineEditableFields ties them together: the
 * column table, the refusal test and the Tab order are checked against that one list.
 */
#include "tl_register/register_inline.h"

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::reg;

namespace {

// A shown row of the given kind.
RegisterRow shown(std::int64_t id, Decimal withdrawal, Decimal deposit, bool transfer = false)
{
    RegisterRow row {};
    row.id = id;
    row.withdrawal = withdrawal;
    row.deposit = deposit;
    row.isTransfer = transfer;
    return row;
}

} // namespace

// Each string holds one digit per column, in the order of the columns list, with 1 for a column
// that opens. The transfer row "111101000000" thus closes payee and both amounts but keeps the
// category open. A new column needs a digit in each string.
TEST(RegisterInlineRules, EveryColumnByTheKindOfItsRow)
{
    const InlineRowKind withdrawal {.withdrawalSide = true};
    const InlineRowKind deposit {.depositSide = true};
    const InlineRowKind zero {};
    const InlineRowKind transfer {.withdrawalSide = true, .transfer = true};
    const InlineRowKind split {.withdrawalSide = true, .split = true};
    const InlineRowKind imported {.depositSide = true, .imported = true};
    // Columns: date num comment s payee category withdrawal deposit balance tags sel clip
    const QStringList columns {"date", "num", "comment", "s", "payee", "category", "withdrawal", "deposit", "balance",
        "tags", "sel", "clip"};
    const struct {
        const char *name;
        InlineRowKind kind;
        const char *editable;
    } table[] = {
        {"withdrawal", withdrawal, "111111100000"},
        {"deposit", deposit, "111111010000"},
        {"zero", zero, "111111000000"},
        {"transfer", transfer, "111101000000"},
        {"split", split, "111110000000"},
        {"imported", imported, "111011010000"},
    };
    // The name and column are printed on failure, since one line checks the whole grid.
    for (const auto &row : table)
        for (qsizetype c = 0; c < columns.size(); ++c)
            EXPECT_EQ(editableByKind(columns.at(c), row.kind), row.editable[c] == '1') << row.name << " " << qPrintable(columns.at(c));
    // Every column the table opens is one that has an editor, and no other.
    for (const QString &column : columns)
        EXPECT_EQ(inlineEditableFields().contains(column), editableByKind(column, withdrawal) || column == "deposit")
            << qPrintable(column);
}

TEST(RegisterInlineRules, ShownRowsOfOtherAccountsAndBillsNeverOpen)
{
    const RegisterRow incoming = shown(-7, Decimal(), Decimal(5));
    RegisterRow bill = shown(billRowId(5, QDate(2025, 1, 1), 0), Decimal(5), Decimal());
    bill.isBill = true;
    // The receiving side of an ordinary transfer has a positive id and a state of its own, so its
    // state opens, while its amount stays closed as on any transfer.
    const RegisterRow receiving = shown(9, Decimal(), Decimal(5), true);
    for (const QString &column : inlineEditableFields()) {
        EXPECT_FALSE(isInlineEditable(incoming, column)) << qPrintable(column);
        EXPECT_FALSE(isInlineEditable(bill, column)) << qPrintable(column);
    }
    EXPECT_TRUE(isInlineEditable(receiving, "s"));
    EXPECT_FALSE(isInlineEditable(receiving, "deposit"));
}

TEST(RegisterInlineRules, StartTextsAndChecks)
{
    RegisterRow row = shown(1, Decimal::parse("1234.5"), Decimal());
    row.setNumber("101");
    row.payee = "Acme";
    row.category = "Food";
    row.comment = QStringLiteral("milk");
    const NumberMarks comma {.decimal = ",", .group = "."};
    // The start text uses the decimal mark but leaves out the group mark: 1234.5 starts as
    // "1234,5", not "1.234,5". A column without an editor, such as the balance, starts empty.
    EXPECT_EQ(inlineInitialText(row, "withdrawal", comma), "1234,5");
    EXPECT_EQ(inlineInitialText(row, "withdrawal"), "1234.5");
    EXPECT_EQ(inlineInitialText(row, "num"), "101");
    EXPECT_EQ(inlineInitialText(row, "comment"), "milk");
    EXPECT_EQ(inlineInitialText(row, "balance"), "");

    // Gives the first message, or an empty string when the input is valid.
    const auto first = [](const ValidationResult &r) { return r.first() ? r.first()->message : QString(); };
    const NumberMarks point;
    // Amounts, in the validator's order: empty, unreadable, ambiguous, sign, places.
    EXPECT_EQ(first(inlineValidate("deposit", " ", point)), "Amount is required.");
    EXPECT_EQ(first(inlineValidate("deposit", "12..5", point)), "Amount must be a valid number.");
    EXPECT_EQ(first(inlineValidate("deposit", "0", point)), "Amount must not be zero.");
    EXPECT_EQ(first(inlineValidate("deposit", "-3", point)), "Amount must not be negative.");
    EXPECT_EQ(first(inlineValidate("deposit", "1.005", point, 2, 2)), "Amount allows at most 2 decimal places.");
    EXPECT_TRUE(inlineValidate("withdrawal", "12,5", comma, 2, 2).isValid());
    // An amount may be typed as a sum; it is checked by its result, and inlineAmount gives that
    // same result, 12.5.
    EXPECT_TRUE(inlineValidate("withdrawal", "10+2.5", point, 2, 2).isValid());
    EXPECT_EQ(inlineAmount("10+2.5", point, 2), Decimal::parse("12.5"));
    // A formula function is no amount for a cell.
    EXPECT_FALSE(inlineValidate("withdrawal", "Balance(\"x\")", point, 2, 2).isValid());

    // Names may be empty, unlike amounts. The limits are inclusive: 200 characters pass and 201
    // fail, and the number and comment are tried at one over their limits of 40 and 500.
    EXPECT_TRUE(inlineValidate("payee", "", point).isValid());
    EXPECT_TRUE(inlineValidate("payee", QString(200, 'p'), point).isValid());
    EXPECT_EQ(first(inlineValidate("payee", QString(201, 'p'), point)), "Payee must be at most 200 characters.");
    EXPECT_EQ(first(inlineValidate("category", QString(201, 'c'), point)), "Category must be at most 200 characters.");
    EXPECT_EQ(first(inlineValidate("num", QString(41, '1'), point)), "Number must be at most 40 characters.");
    EXPECT_EQ(first(inlineValidate("comment", QString(501, 'c'), point)), "Comment must be at most 500 characters.");
    // The state column has no text rule, so whatever is typed passes here.
    EXPECT_TRUE(inlineValidate("s", "anything", point).isValid());
}

// The walk follows the order of the shown columns, not that of the editable fields, and asks the
// callback whether a column can open. It does not wrap: past either end there is no next field.
// The last argument turns the walk backwards.
TEST(RegisterInlineRules, TabGoesToTheNextShownColumnWithAnEditorAndStaysInTheRow)
{
    const QStringList shown {"date", "payee", "category", "s", "withdrawal", "deposit", "balance", "comment", "tags"};
    const auto editor = [](const QString &c) { return inlineEditableFields().contains(c); };
    EXPECT_EQ(nextTabField(shown, "date", editor), "payee");
    EXPECT_EQ(nextTabField(shown, "deposit", editor), "comment"); // over the balance
    EXPECT_EQ(nextTabField(shown, "comment", editor), std::nullopt); // the tags have no editor
    EXPECT_EQ(nextTabField(shown, "num", editor), std::nullopt); // hidden
    EXPECT_EQ(nextTabField(shown, "comment", editor, true), "deposit");
    EXPECT_EQ(nextTabField(shown, "date", editor, true), std::nullopt);
}

// The typed text is trimmed and matched without regard to case, anywhere in the name. Nine names
// hold "ca", so " CA " fills the eight places and drops Vacation, the last one. Empty text matches
// everything and gives the first eight.
TEST(RegisterInlineRules, AtMostEightNamesHoldingTheTextInTheirOrder)
{
    const QStringList names {"Acme", "Acme Corp", "Bakery", "Cafe", "Cars", "Casa", "Catering", "Decade", "Educa",
        "Focaccia", "Scale", "Vacation"};
    EXPECT_EQ(inlineNameSuggestions(names, ""), names.mid(0, 8));
    EXPECT_EQ(inlineNameSuggestions(names, " CA "),
        (QStringList {"Cafe", "Cars", "Casa", "Catering", "Decade", "Educa", "Focaccia", "Scale"}));
    // A name already typed in full is no longer worth suggesting, so only the longer one is left.
    EXPECT_EQ(inlineNameSuggestions(names, "Acme"), QStringList {"Acme Corp"});
    EXPECT_EQ(inlineNameSuggestions(names, "acme"), (QStringList {"Acme", "Acme Corp"})); // only the exact name goes
    EXPECT_EQ(inlineNameSuggestions(names, "zz"), QStringList {});
}
