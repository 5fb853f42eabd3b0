/*
 * Drives the entry widgets as a user would, by typing, triggering actions and pressing keys in an
 * active window, then reads back what they hold and report. Shown hosts one widget for a test, and
 * two small builders make bank entries carrying either a bank id or a catalogue id. The matching
 * functions are called directly with lists, while the pickers are driven through their inner line
 * edit and its completer popup. Order matters there: typing has to open the list before arrow keys
 * are sent to it.
 */
#include "tl_design/entry_fields.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tl::design {
namespace {

using namespace Qt::StringLiterals;

// Adding the widget to the layout makes it a child of the window, which then deletes it. That is
// why the tests create their widgets with new and never delete them. The window is declared before
// the column because the column's initializer takes its address.
struct Shown {
    QWidget window;
    QVBoxLayout *column = new QVBoxLayout(&window);
    explicit Shown(QWidget *w)
    {
        column->addWidget(w);
        window.resize(360, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        // Focus and shortcuts need an active window, so the constructor waits for activation
        // before a test sets focus or sends keys.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

TEST(PasswordField, HidesByDefaultAndTogglesWithoutLosingTheText)
{
    auto *field = new PasswordField;
    Shown shown(field);
    field->setFocus();
    QTest::keyClicks(field, u"hunter2"_s);
    EXPECT_TRUE(field->isObscured());
    EXPECT_EQ(field->toggleAction()->toolTip(), u"Show password"_s);
    // Three of seven characters in, not at the end: setting a line edit's text again moves its
    // cursor to the end, so position 3 surviving shows the toggle left text and cursor alone.
    field->setCursorPosition(3);
    field->toggleAction()->trigger();
    EXPECT_FALSE(field->isObscured());
    EXPECT_EQ(field->toggleAction()->toolTip(), u"Hide password"_s);
    EXPECT_EQ(field->text(), u"hunter2"_s);
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_TRUE(field->hasFocus());
    field->toggleAction()->trigger();
    EXPECT_TRUE(field->isObscured());
    EXPECT_EQ(field->toggleAction()->toolTip(), u"Show password"_s);
}

TEST(PasswordField, TheTextNeverLeavesTheField)
{
    auto *field = new PasswordField;
    Shown shown(field);
    QClipboard *clipboard = QGuiApplication::clipboard();
    field->setFocus();
    QTest::keyClicks(field, u"s3cret"_s);
    // The second pass asks more of the field: with its text shown, a plain line edit would copy
    // and cut on these keys.
    for (const bool obscured : {true, false}) {
        field->setObscured(obscured);
        // A marker unlike the password, so a copy or cut that got through would overwrite it.
        clipboard->setText(u"before"_s);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Insert, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), u"before"_s) << "obscured " << obscured;
        EXPECT_EQ(field->text(), u"s3cret"_s) << "cut did nothing";
        // Nothing typed can be brought back by undo, so no history holds it.
        QTest::keyClick(field, Qt::Key_End);
        // Ctrl+A left everything selected. End drops that selection first, so x is appended and
        // gives s3cretx instead of replacing the whole text.
        QTest::keyClicks(field, u"x"_s);
        EXPECT_FALSE(field->isUndoAvailable());
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field->text(), u"s3cretx"_s);
        // Takes the x off again, so the next pass starts from s3cret.
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_FALSE(field->accessibleDescription().contains(u"s3cret"_s));
        EXPECT_EQ(field->contextMenuPolicy(), Qt::PreventContextMenu);
    }
    // The shown, selected text reaching a clipboard anyway (the X11 selection
    // follows the mouse) is taken back; anything else copied stays.
    field->setObscured(false);
    field->selectAll();
    // The test writes the selected text to the clipboard itself and reads it back on the next
    // line, so the field has to have emptied it by then.
    clipboard->setText(field->selectedText());
    EXPECT_TRUE(clipboard->text().isEmpty());
    // Part of the password but not the whole selection: a check for mere containment would wrongly
    // clear this.
    clipboard->setText(u"cret"_s);
    EXPECT_EQ(clipboard->text(), u"cret"_s);
}

// An entry with a bank id and an empty catalogue id.
BankPick bank(std::int64_t id, const char *name)
{
    return {id, QString(), QString::fromUtf8(name), u"IT"_s};
}

// The counterpart of bank(): a catalogue id and no bank id, which is how the tests tell the two
// sources apart.
BankPick listed(const char *id, const char *name)
{
    return {std::nullopt, QString::fromLatin1(id), QString::fromUtf8(name), u"ES"_s};
}

QStringList namesOf(const QList<BankPick> &picks)
{
    QStringList out;
    for (const BankPick &p : picks)
        out << p.name;
    return out;
}

TEST(BankPickerOptions, PrefixThenContainsThenTheCatalogue)
{
    const QList<BankPick> document = {bank(1, "My Bank"), bank(2, "Banco Uno"), bank(3, "Credit Union")};
    const QList<BankPick> catalogue
        = {listed("c1", "banco uno"), listed("c2", "Bankia"), listed("c3", "Ban Co")};
    // The query is matched as "ban", with spaces trimmed and case ignored. Banco Uno begins with
    // it and so passes My Bank, which only contains it; Credit Union drops out. The catalogue
    // follows, without c1, whose name is already offered from the document.
    const QList<BankPick> offers = bankPickerOptions(document, catalogue, u"  BAN "_s);
    EXPECT_EQ(namesOf(offers), (QStringList {u"Banco Uno"_s, u"My Bank"_s, u"Bankia"_s, u"Ban Co"_s}));
    EXPECT_EQ(offers[0].bankId, 2);
    EXPECT_EQ(offers[2].bankId, std::nullopt);
    EXPECT_EQ(offers[2].catalogId, u"c2"_s);

    QList<BankPick> many;
    // Built from 60 down to 1, so getting 01 to 50 back shows the names are sorted before the cut;
    // cutting first would have kept 60 to 11. The zero padding makes text order equal number
    // order.
    for (int i = 60; i > 0; --i)
        many << bank(i, QStringLiteral("Bank %1").arg(i, 2, 10, QLatin1Char('0')).toUtf8().constData());
    const QList<BankPick> capped = bankPickerOptions(many, catalogue, {});
    ASSERT_EQ(capped.size(), 50);
    EXPECT_EQ(capped.front().name, u"Bank 01"_s);
    EXPECT_EQ(capped.back().name, u"Bank 50"_s);
}

TEST(BankPicker, ReportsAChoiceATypedNameOrNothing)
{
    QStringList asked;
    // The search answers Bankia whatever it is asked and records each query with its limit.
    auto *picker = new BankPicker(
        [&](const QString &query, int limit) {
            asked << QStringLiteral("%1/%2").arg(query).arg(limit);
            return QList<BankPick> {listed("c2", "Bankia")};
        },
        {bank(1, "My Bank")});
    std::vector<std::optional<BankPick>> reports;
    QObject::connect(
        picker, &BankPicker::changed, [&](const std::optional<BankPick> &p) { reports.push_back(p); });
    Shown shown(picker);
    picker->setFocus();
    QTest::keyClicks(picker->field(), u"  "_s);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::nullopt) << "spaces are no name";
    QTest::keyClicks(picker->field(), u"ban"_s);
    // The reported name is trimmed and carries no ids, while the search below receives the text as
    // typed, leading spaces included.
    EXPECT_EQ(reports.back(), (BankPick {std::nullopt, QString(), u"ban"_s, QString()}));
    EXPECT_EQ(asked.last(), u"  ban/20"_s);
    EXPECT_EQ(namesOf(picker->offers()), (QStringList {u"My Bank"_s, u"Bankia"_s}));

    QAbstractItemView *popup = picker->field()->completer()->popup();
    ASSERT_TRUE(popup->isVisible());
    // Keys go to the popup because the completer handles them there while the list is open. Two
    // presses end on the second offer, Bankia.
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(reports.back(), listed("c2", "Bankia"));
    EXPECT_EQ(picker->field()->text(), u"Bankia"_s);
}

TEST(NameAutocompleteField, OffersNamesHoldingTheText)
{
    // Trimmed and matched without case, EN is found inside Rent; an empty text below offers every
    // name in the given order.
    EXPECT_EQ(nameOptions({u"Rent"_s, u"Groceries"_s}, u" EN "_s), QStringList {u"Rent"_s});
    EXPECT_EQ(nameOptions({u"Rent"_s, u"Groceries"_s}, u""_s), (QStringList {u"Rent"_s, u"Groceries"_s}));

    auto *field = new NameAutocompleteField(u"Payee"_s, {u"Rent"_s, u"Groceries"_s, u"Gym"_s});
    QStringList chosen;
    QObject::connect(field, &NameAutocompleteField::selected, [&](const QString &n) { chosen << n; });
    Shown shown(field);
    field->setFocus();
    QTest::keyClicks(field->field(), u"g"_s);
    EXPECT_EQ(field->offers(), (QStringList {u"Groceries"_s, u"Gym"_s}));
    QAbstractItemView *popup = field->field()->completer()->popup();
    ASSERT_TRUE(popup->isVisible());
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(chosen, QStringList {u"Gym"_s});
    // Enter on the open list takes its highlighted first offer, the typed
    // beginning standing in the field until then.
    field->field()->clear();
    // Emptied after the field is cleared, so nothing reported by the clearing can count as a
    // choice.
    chosen.clear();
    // These letters stand in the middle of Groceries, so matching only beginnings would offer
    // nothing here.
    QTest::keyClicks(field->field(), u"roc"_s);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(field->field()->text(), u"roc"_s);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(chosen, QStringList {u"Groceries"_s});
    EXPECT_EQ(field->field()->text(), u"Groceries"_s);
    // A new name is simply kept as typed.
    field->field()->clear();
    QTest::keyClicks(field->field(), u"Bakery"_s);
    EXPECT_TRUE(field->offers().isEmpty());
    EXPECT_EQ(field->field()->text(), u"Bakery"_s);
}

} // namespace
} // namespace tl::design
