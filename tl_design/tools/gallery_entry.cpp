/*
 * Lists the entry widgets to be drawn, one entry per state. An entry holds a picture name, a size,
 * a function that builds the widget and, where a state needs it, a second function that acts on
 * the built piece, such as giving focus or typing. Nothing is built while the list is being
 * filled: the functions run later, so they carry their inputs by value. Texts, dates and amounts
 * are fixed, so the samples do not depend on the day or on stored data.
 */
#include "gallery.h"

#include "tl_design/amount_entry.h"
#include "tl_design/date_picker.h"
#include "tl_design/entry_fields.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_state/prefs/formats.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::gallery {
namespace {

using namespace Qt::StringLiterals;

// Stacks the widgets at the top of a new box, which takes ownership of them. The box itself has no
// parent, so it belongs to whoever called.
QWidget *column(std::initializer_list<QWidget *> children)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QWidget *child : children) {
        child->setParent(box);
        layout->addWidget(child);
    }
    // The stretch takes up the spare height, so a field keeps its natural height in a taller
    // picture.
    layout->addStretch();
    return box;
}

// The amount field as forms build it: the filter, the echo and the problem line.
QWidget *amountField(const QString &text, const std::optional<QString> &problem, bool enabled)
{
    auto *field = new design::AmountLineEdit({.expression = true});
    field->setPlaceholderText(u"Amount"_s);
    field->setText(text);
    field->setEnabled(enabled);
    field->setProperty("invalid", problem.has_value());
    auto *holder = column({field});
    // The line is made from the field, so the field has to exist and hold its text by now. It is
    // given the same expression setting as the field's own filter.
    design::UnderstoodLine *line
        = design::understoodAmountLine(field, {.maxDecimalPlaces = 2, .expression = true});
    auto *failure = new design::InlineFailure;
    failure->setMessage(problem);
    // The cast holds because column() lays its box out with a QVBoxLayout. The field is item 0 and
    // the stretch comes last, so inserting at 1 and 2 puts both lines directly under the field;
    // appending would push them below the stretch.
    static_cast<QVBoxLayout *>(holder->layout())->insertWidget(1, line);
    static_cast<QVBoxLayout *>(holder->layout())->insertWidget(2, failure);
    line->setParent(holder);
    failure->setParent(holder);
    return holder;
}

// Focus goes to the line edit inside the piece, since the outer box is a plain container. A piece
// without a line edit takes the focus itself.
void focusFirstField(QWidget &piece)
{
    if (auto *edit = piece.findChild<QLineEdit *>())
        edit->setFocus();
    else
        piece.setFocus();
}

// The picker as a German user with days first has it.
design::DatePickerSettings sampleDates()
{
    const AtelioDateFormat format(DateOrder::dayFirst);
    // Both functions copy the format, as they are called long after this one has returned. The
    // first day of the week is Monday for this locale.
    return {QLocale(QLocale::German, QLocale::Germany).firstDayOfWeek(), u"dd/mm/yyyy"_s,
        [format](QDate day) { return format.shortText(day); },
        [format](const QString &text) { return format.tryParse(text); }};
}

} // namespace

void addEntryPieces(std::vector<Entry> &out)
{
    const QSize field(360, 130);
    out.push_back({u"amount_input_empty"_s, field, [] { return amountField({}, std::nullopt, true); }});
    out.push_back(
        {u"amount_input_filled"_s, field, [] { return amountField(u"1234.5*2"_s, std::nullopt, true); }});
    out.push_back({u"amount_input_error"_s, field,
        [] { return amountField(u"0"_s, u"Amount must not be zero."_s, true); }});
    out.push_back(
        {u"amount_input_disabled"_s, field, [] { return amountField(u"42.10"_s, std::nullopt, false); }});
    out.push_back({u"amount_input_focused"_s, field, [] { return amountField(u"12"_s, std::nullopt, true); },
        focusFirstField});

    // Takes a state and returns the function that builds it. The inner copy of the arguments
    // matters: the entry is used after this call, and after addEntryPieces itself, has ended.
    const auto password = [](const QString &text, bool shown, bool enabled) {
        return [=]() -> QWidget * {
            auto *f = new design::PasswordField;
            f->setPlaceholderText(u"Document password"_s);
            f->setText(text);
            f->setObscured(!shown);
            f->setEnabled(enabled);
            return column({f});
        };
    };
    out.push_back({u"password_field_empty"_s, field, password({}, false, true)});
    out.push_back({u"password_field_filled"_s, field, password(u"correct horse"_s, false, true)});
    out.push_back({u"password_field_shown"_s, field, password(u"correct horse"_s, true, true)});
    out.push_back({u"password_field_disabled"_s, field, password(u"correct horse"_s, false, false)});
    out.push_back({u"password_field_focused"_s, field, password(u"correct"_s, false, true), focusFirstField});

    // The search function finds nothing, so the picture depends only on the one bank handed in and
    // the starting name.
    const auto bankPicker = [](const QString &name, bool enabled) {
        return [=]() -> QWidget * {
            auto *p = new design::BankPicker([](const QString &, int) { return QList<design::BankPick> {}; },
                {{1, QString(), u"Banca Uno"_s, u"IT"_s}}, name);
            p->setEnabled(enabled);
            return column({p});
        };
    };
    out.push_back({u"bank_picker_empty"_s, field, bankPicker({}, true)});
    out.push_back({u"bank_picker_filled"_s, field, bankPicker(u"Banca Uno"_s, true)});
    out.push_back({u"bank_picker_disabled"_s, field, bankPicker(u"Banca Uno"_s, false)});
    out.push_back({u"bank_picker_focused"_s, field, bankPicker({}, true), focusFirstField});

    // No problem is passed as nullopt, not as an empty text, so the error state differs from the
    // empty one only in its message.
    const auto nameField = [](const QString &text, const std::optional<QString> &problem, bool enabled) {
        return [=]() -> QWidget * {
            auto *f = new design::NameAutocompleteField(u"Payee"_s, {u"Rent"_s, u"Groceries"_s}, text);
            f->setProblem(problem);
            f->setEnabled(enabled);
            return column({f});
        };
    };
    out.push_back({u"name_field_empty"_s, field, nameField({}, std::nullopt, true)});
    out.push_back({u"name_field_filled"_s, field, nameField(u"Groceries"_s, std::nullopt, true)});
    out.push_back({u"name_field_error"_s, field, nameField({}, u"Enter a name."_s, true)});
    out.push_back({u"name_field_disabled"_s, field, nameField(u"Rent"_s, std::nullopt, false)});
    out.push_back({u"name_field_focused"_s, field, nameField(u"Re"_s, std::nullopt, true), focusFirstField});

    // The chosen day, 18 May 2026, lies between the two dates that follow it, 1990 and 2027.
    const auto picker = [] {
        return new design::DatePickerDialog(
            sampleDates(), QDate(2026, 5, 18), QDate(1990, 1, 1), QDate(2027, 5, 18), u"From"_s);
    };
    out.push_back({u"date_picker_filled"_s, {380, 400}, picker});
    out.push_back({u"date_picker_error"_s, {380, 400}, picker, [](QWidget &piece) {
                       // The cast relies on this entry being built by picker, which makes a
                       // DatePickerDialog.
                       auto &dialog = static_cast<design::DatePickerDialog &>(piece);
                       dialog.entry()->setFocus();
                       // Selecting everything first makes the typed text replace the date already
                       // there. Real key presses are sent because a QLineEdit reports those as
                       // edits by the user, which setText does not. 31 February is no date in any
                       // year.
                       dialog.entry()->selectAll();
                       QTest::keyClicks(dialog.entry(), u"31/02/2026"_s);
                   }});
    out.push_back({u"date_picker_focused"_s, {380, 400}, picker,
        [](QWidget &piece) { static_cast<design::DatePickerDialog &>(piece).calendar()->setFocus(); }});

    // The amount text is copied as a bare pointer, which holds only because the callers pass
    // string literals; a temporary string would be gone by the time the gauge is built.
    const auto gauge = [](double value, double limit, bool income, const char *valueText) {
        return [=]() -> QWidget * {
            return new design::BudgetGauge(
                {u"Groceries"_s, value, limit, income, QString::fromUtf8(valueText), u"$400.00"_s});
        };
    };
    const QSize dial(170, 170);
    // The states follow from value and limit: 0 of 0, then 180 of 400 (45%), 330 (82.5%) and 460
    // (115%). The income gauge repeats 460 of 400, so the two pictures differ by the income flag
    // alone.
    out.push_back({u"budget_gauge_empty"_s, dial, gauge(0, 0, false, "$0.00")});
    out.push_back({u"budget_gauge_filled"_s, dial, gauge(180, 400, false, "$180.00")});
    out.push_back({u"budget_gauge_warning"_s, dial, gauge(330, 400, false, "$330.00")});
    out.push_back({u"budget_gauge_error"_s, dial, gauge(460, 400, false, "$460.00")});
    out.push_back({u"budget_gauge_income"_s, dial, gauge(460, 400, true, "$460.00")});

    const auto reveal = [](int scrolled) {
        return [=]() -> QWidget * {
            auto *body = new QWidget;
            auto *layout = new QVBoxLayout(body);
            for (int i = 1; i <= 14; ++i)
                layout->addWidget(new QLabel(u"Setting row %1"_s.arg(i)));
            auto *r = new design::ScrollableReveal(body);
            // Without animation a scroll step does not leave the picture caught halfway through a
            // movement.
            r->setAnimated(false);
            // The later step receives only the widget, so the number of scrolls travels with it as
            // a property.
            r->setProperty("scrolled", scrolled);
            return r;
        };
    };
    // Reads the property set by reveal: 0 leaves the piece at the top, 1 scrolls down once.
    const auto scrollTo = [](QWidget &piece) {
        auto &r = static_cast<design::ScrollableReveal &>(piece);
        for (int i = 0; i < piece.property("scrolled").toInt(); ++i)
            r.scrollDown();
    };
    out.push_back({u"scrollable_reveal_top"_s, {360, 240}, reveal(0), scrollTo});
    out.push_back({u"scrollable_reveal_middle"_s, {360, 240}, reveal(1), scrollTo});
    // Uses its own step in place of scrollTo, so the piece stays at the top with its button
    // focused.
    out.push_back({u"scrollable_reveal_focused"_s, {360, 240}, reveal(0),
        [](QWidget &piece) { static_cast<design::ScrollableReveal &>(piece).moreButton()->setFocus(); }});

    out.push_back({u"fx_mark_filled"_s, {360, 80}, [] {
                       auto *row = new QWidget;
                       auto *layout = new QHBoxLayout(row);
                       layout->addWidget(new QLabel(u"Net worth  $12,480.00"_s));
                       auto *mark = new design::FxFallbackIndicator;
                       mark->setCodes({u"EUR"_s, u"GBP"_s});
                       layout->addWidget(mark);
                       // The stretch keeps the mark next to the amount instead of letting the row
                       // spread over the full width.
                       layout->addStretch();
                       return row;
                   }});
    out.push_back(
        {u"ledger_banner_filled"_s, {420, 110}, [] { return new design::WholeLedgerDisclosureBanner; }});
    out.push_back({u"brand_mark_filled"_s, {120, 96}, [] {
                       auto *holder = new QWidget;
                       auto *layout = new QHBoxLayout(holder);
                       layout->addWidget(new design::BrandMark(holder), 0, Qt::AlignCenter);
                       return holder;
                   }});
}

} // namespace tl::gallery
