#include "tl_design/amount_entry.h"
#include "tl_design/feedback.h"

#include "tl_l10n/app_localizations.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tl::design {
namespace {

using namespace Qt::StringLiterals;

// A window with a field, shown and active so focus and keys behave as for a user.
struct Form {
    QWidget window;
    QVBoxLayout *column = new QVBoxLayout(&window);
    template<class W> W *add(W *w)
    {
        column->addWidget(w);
        return w;
    }
    void show()
    {
        window.resize(320, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

TEST(MoneyInputFormatter, CleansByItsFlags)
{
    const MoneyInputFormatter plain, negative {.allowNegative = true}, expression {.expression = true},
        functions {.expression = true, .functions = true};
    const struct {
        const MoneyInputFormatter &f;
        QString typed;
        QString kept;
    } cases[] = {
        {plain, u"1 234,50 €"_s, u"1234,50"_s},
        {plain, u"12.345.678"_s, u"12.345.678"_s}, // marks are not judged here
        {plain, u"1'234\u00A0\u2009\u202F5"_s, u"12345"_s}, // group marks go
        // What would make another number stays, for the check to refuse:
        // a minus (where none is allowed too), a second one, a slash, a
        // plus after the first character, another script's digit.
        {plain, u"-12"_s, u"-12"_s}, {plain, u"--5"_s, u"--5"_s}, {plain, u"31/02"_s, u"31/02"_s},
        {plain, u"5+3"_s, u"5+3"_s}, {plain, u"1234٣"_s, u"1234٣"_s}, {plain, u"1,2,3"_s, u"1,2,3"_s},
        {negative, u"-12"_s, u"-12"_s}, {negative, u"\u221212"_s, u"-12"_s}, {negative, u"1-2"_s, u"1-2"_s},
        {negative, u" -5"_s, u"-5"_s}, // a dropped space is not kept
        {expression, u"+5"_s, u"5"_s}, {expression, u"5+3*(2\u22121)"_s, u"5+3*(2-1)"_s},
        // Letters stay, whatever the flags, for the field's check to refuse.
        {expression, u"5 x 2"_s, u"5x2"_s}, {expression, u"Balance"_s, u"Balance"_s},
        {plain, u"1e5"_s, u"1e5"_s},
        {functions, u"Balance(\"My Card, €\";-3)"_s, u"Balance(\"My Card, €\";-3)"_s},
        {functions, u"\"a\tb\" x"_s, u"\"ab\"x"_s}, // a tab in quotes goes, a space outside too
        {functions, u"\"open 1 + 2 €"_s, u"\"open 1 + 2 €"_s}, // unclosed: printable runs to the end
        {functions, u"\"😀\""_s, u"\"😀\""_s}, // a surrogate pair is one character
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.f.clean(c.typed), c.kept) << c.typed.toStdString();
}

TEST(MoneyInputFormatter, MapsTheSelectionInUtf16Units)
{
    const MoneyInputFormatter plain;
    // A sign typed at the caret changes nothing, caret included.
    const EditValue before {u"12"_s, 1, 1};
    EXPECT_EQ(plain.formatEditUpdate(before, {u"1$2"_s, 2, 2}), before);
    // Pasting "€ 1 000" over a selection leaves the caret after the last digit.
    EXPECT_EQ(plain.formatEditUpdate({u"5"_s, 0, 1}, {u"€ 1 000"_s, 7, 7}), (EditValue {u"1000"_s, 4, 4}));
    // Each end of a selection moves by the units dropped before it.
    const MoneyInputFormatter functions {.expression = true, .functions = true};
    EXPECT_EQ(functions.formatEditUpdate({}, {u"\"😀\" 1 2"_s, 4, 8}), (EditValue {u"\"😀\"12"_s, 4, 6}));
    // A replacement that drops characters is not a no-op even when shorter.
    EXPECT_EQ(plain.formatEditUpdate({u"12"_s, 2, 2}, {u"€"_s, 1, 1}), (EditValue {u""_s, 0, 0}));
    // No selection is passed on as it is.
    EXPECT_EQ(plain.formatEditUpdate({}, {u"1 2"_s, -1, -1}), (EditValue {u"12"_s, -1, -1}));
}

TEST(AmountLineEdit, KeystrokesThatAreNotAmountsHaveNoEffect)
{
    Form form;
    auto *field = form.add(new AmountLineEdit({.allowNegative = true}));
    form.show();
    field->setFocus();
    QTest::keyClicks(field, u"12"_s);
    field->setCursorPosition(1);
    QTest::keyClick(field, Qt::Key_Dollar);
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), u"12"_s);
    EXPECT_EQ(field->cursorPosition(), 1);
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClicks(field, u"-"_s);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, u",5"_s);
    EXPECT_EQ(field->text(), u"-12,5"_s);
    EXPECT_EQ(field->cursorPosition(), 5);
    // A second minus stays for the check to refuse: "-12,5-" is no amount.
    QTest::keyClicks(field, u"-"_s);
    EXPECT_EQ(field->text(), u"-12,5-"_s);
}

TEST(EvaluateOnLeave, ReplacesTheTextOnlyWhenTheFocusLeaves)
{
    Form form;
    auto *field = form.add(new AmountLineEdit({.expression = true}));
    auto *next = form.add(new QLineEdit);
    int calls = 0;
    std::optional<QString> answer = u"12"_s;
    new EvaluateOnLeave(field, [&](const QString &) {
        ++calls;
        return answer;
    });
    QStringList seen;
    QObject::connect(field, &QLineEdit::textChanged, [&](const QString &t) { seen << t; });
    form.show();
    field->setFocus();
    QTest::keyClicks(field, u"3*4"_s);
    EXPECT_EQ(calls, 0) << "gaining the focus never evaluates";
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(next->hasFocus());
    EXPECT_EQ(field->text(), u"12"_s);
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(seen.last(), u"12"_s) << "listeners see an ordinary change";

    // Nothing, or the same text, leaves the field untouched.
    for (const std::optional<QString> &same : {std::optional<QString>(), std::optional(u"12"_s)}) {
        answer = same;
        const qsizetype changes = seen.size();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_EQ(field->text(), u"12"_s);
        EXPECT_EQ(seen.size(), changes);
    }
}

TEST(UnderstoodAmountLine, EchoesTheAmountAndKeepsItsHeightWhenSilent)
{
    Form form;
    auto *field = form.add(new AmountLineEdit({.expression = true}));
    UnderstoodLine *line = form.add(understoodAmountLine(field, {.maxDecimalPlaces = 2, .expression = true}));
    setUnderstoodAmountMarks(line, NumberMarks {u","_s, u"."_s});
    form.show();
    EXPECT_EQ(line->line(), std::nullopt);
    EXPECT_EQ(line->height(), 20);
    field->setFocus();
    QTest::keyClicks(field, u"1234,5"_s);
    EXPECT_EQ(line->line(), u"= 1.234,50"_s);
    EXPECT_EQ(line->accessibleName(), u"= 1.234,50"_s);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, u"*2"_s);
    EXPECT_EQ(line->line(), u"= 2.468,00"_s);
    // A change of marks redraws the line.
    setUnderstoodAmountMarks(line, NumberMarks {});
    EXPECT_EQ(line->line(), u"= 2,468.00"_s);
    field->clear();
    EXPECT_EQ(line->line(), std::nullopt);
    EXPECT_EQ(line->height(), 20);
}

TEST(AmountValidationMessages, WordsTheFirstErrorOfAField)
{
    const AppLocalizationsEn texts;
    const NumberMarks comma {u","_s, u"."_s};
    ValidationResult result = ValidationResult::error(u"text.required"_s, u"Enter a name."_s, u"name"_s)
                                  .merge(ValidationResult::error(u"amount.ambiguous"_s, u"raw"_s, u"amount"_s,
                                      {{u"typed"_s, u"1.234"_s}, {u"decimalReading"_s, u"1,234"_s},
                                          {u"wholeReading"_s, u"1234"_s}}));
    const QString twoWays = u"1.234 can be read two ways. Type 1,234 or 1234."_s;
    EXPECT_EQ(AmountValidationMessages::messageWith(result, texts), twoWays);
    EXPECT_EQ(AmountValidationMessages::messageIn(result, texts), u"Enter a name."_s);
    EXPECT_EQ(AmountValidationMessages::messageIn(result, texts, u"amount"_s), twoWays);
    EXPECT_EQ(AmountValidationMessages::messageIn(result, texts, u"rate"_s), std::nullopt);

    EXPECT_EQ(AmountValidationMessages::ambiguityMessage(texts, u"1.234"_s, comma), twoWays);
    EXPECT_EQ(AmountValidationMessages::ambiguityMessage(texts, u"1.234"_s, comma, false, 2), std::nullopt);
    EXPECT_EQ(AmountValidationMessages::ambiguityMessage(texts, u"12,5"_s, comma), std::nullopt);
    EXPECT_EQ(AmountValidationMessages::ambiguityMessage(texts, u"1.234*2"_s, comma, true), twoWays);
    EXPECT_EQ(AmountValidationMessages::ambiguityMessage(texts, u"1,5*2"_s, comma, true), std::nullopt);
}

} // namespace
} // namespace tl::design
