#include "gallery.h"

#include "tl_design/amount_entry.h"
#include "tl_design/date_picker.h"
#include "tl_design/entry_fields.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_ui_settings/rate_dialogs.h"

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
    design::UnderstoodLine *line
        = design::understoodAmountLine(field, {.maxDecimalPlaces = 2, .expression = true});
    auto *failure = new design::InlineFailure;
    failure->setMessage(problem);
    static_cast<QVBoxLayout *>(holder->layout())->insertWidget(1, line);
    static_cast<QVBoxLayout *>(holder->layout())->insertWidget(2, failure);
    line->setParent(holder);
    failure->setParent(holder);
    return holder;
}

void focusFirstField(QWidget &piece)
{
    if (auto *edit = piece.findChild<QLineEdit *>())
        edit->setFocus();
    else
        piece.setFocus();
}

CurrencyInfo currency(std::int64_t id, const char *code, const char *name)
{
    return {id, QString::fromLatin1(code), QString::fromLatin1(name), QString(), 2};
}

RateInfo rate(
    std::int64_t id, std::int64_t from, std::int64_t to, QDate day, const char *value, bool typed = false)
{
    return {id, from, to, day, Decimal::parse(QString::fromLatin1(value)), typed};
}

// A document's rates for the pictures; writes go nowhere.
class SampleBook final : public RatesBook {
public:
    // The day the pictures show, whatever day they are drawn.
    ManualClock time {QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC)};
    const Clock &clock() const override { return time; }
    explicit SampleBook(bool withRates, QObject *parent)
        : RatesBook(parent)
    {
        if (withRates) {
            m_rates = {rate(1, 2, 1, QDate(2026, 4, 20), "1.0812", true),
                rate(2, 1, 2, QDate(2026, 5, 18), "0.9174"), rate(3, 3, 1, QDate(2026, 5, 18), "1.2651")};
        }
    }
    QList<CurrencyInfo> currencies() const override
    {
        return {currency(1, "USD", "US Dollar"), currency(2, "EUR", "Euro"),
            currency(3, "GBP", "Pound Sterling"), currency(4, "PTS", "Reward points")};
    }
    std::optional<std::int64_t> baseCurrencyId() const override { return 1; }
    QList<RateInfo> rates() const override { return m_rates; }
    QCoro::Task<void> saveManualRate(std::int64_t, QDate, std::int64_t, Decimal, std::int64_t) override
    {
        co_return;
    }
    QCoro::Task<void> replaceManualRate(
        RateInfo, std::int64_t, QDate, std::int64_t, Decimal, std::int64_t) override
    {
        co_return;
    }
    QCoro::Task<void> deleteRate(RateInfo) override { co_return; }
    QCoro::Task<void> createCustomCurrency(QString, int, QString, QString) override { co_return; }

private:
    QList<RateInfo> m_rates;
};

DateTexts sampleDates()
{
    return dateTextsFor(AtelioDateFormat(DateOrder::dayFirst), RegionLocale {u"de"_s, u"DE"_s});
}

// A dialog of the rates panel, embedded in the picture as a plain panel.
QWidget *rateDialog(bool editing, const QString &text)
{
    auto *holder = new QWidget;
    auto *book = new SampleBook(true, holder);
    std::optional<RateInfo> existing;
    if (editing)
        existing = book->rates().at(1);
    auto *dialog = new RateDialog(*book, currency(2, "EUR", "Euro"), currency(1, "USD", "US Dollar"),
        existing, sampleDates(), NumberMarks {}, holder);
    dialog->setWindowFlags(Qt::Widget);
    if (!text.isNull())
        dialog->rateField()->setText(text);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dialog);
    return holder;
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

    const auto picker = [] {
        return new design::DatePickerDialog(
            sampleDates().picker, QDate(2026, 5, 18), QDate(1990, 1, 1), QDate(2027, 5, 18), u"From"_s);
    };
    out.push_back({u"date_picker_filled"_s, {380, 400}, picker});
    out.push_back({u"date_picker_error"_s, {380, 400}, picker, [](QWidget &piece) {
                       auto &dialog = static_cast<design::DatePickerDialog &>(piece);
                       dialog.entry()->setFocus();
                       dialog.entry()->selectAll();
                       QTest::keyClicks(dialog.entry(), u"31/02/2026"_s);
                   }});
    out.push_back({u"date_picker_focused"_s, {380, 400}, picker,
        [](QWidget &piece) { static_cast<design::DatePickerDialog &>(piece).calendar()->setFocus(); }});

    const auto gauge = [](double value, double limit, bool income, const char *valueText) {
        return [=]() -> QWidget * {
            return new design::BudgetGauge(
                {u"Groceries"_s, value, limit, income, QString::fromUtf8(valueText), u"$400.00"_s});
        };
    };
    const QSize dial(170, 170);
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
            r->setAnimated(false);
            r->setProperty("scrolled", scrolled);
            return r;
        };
    };
    const auto scrollTo = [](QWidget &piece) {
        auto &r = static_cast<design::ScrollableReveal &>(piece);
        for (int i = 0; i < piece.property("scrolled").toInt(); ++i)
            r.scrollDown();
    };
    out.push_back({u"scrollable_reveal_top"_s, {360, 240}, reveal(0), scrollTo});
    out.push_back({u"scrollable_reveal_middle"_s, {360, 240}, reveal(1), scrollTo});
    out.push_back({u"scrollable_reveal_focused"_s, {360, 240}, reveal(0),
        [](QWidget &piece) { static_cast<design::ScrollableReveal &>(piece).moreButton()->setFocus(); }});

    out.push_back({u"fx_mark_filled"_s, {360, 80}, [] {
                       auto *row = new QWidget;
                       auto *layout = new QHBoxLayout(row);
                       layout->addWidget(new QLabel(u"Net worth  $12,480.00"_s));
                       auto *mark = new design::FxFallbackIndicator;
                       mark->setCodes({u"EUR"_s, u"GBP"_s});
                       layout->addWidget(mark);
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

    const QSize dialog(420, 380);
    out.push_back({u"rate_dialog_empty"_s, dialog, [] { return rateDialog(false, {}); }});
    out.push_back({u"rate_dialog_filled"_s, dialog, [] { return rateDialog(false, u"1.0823"_s); }});
    out.push_back({u"rate_dialog_error"_s, dialog, [] { return rateDialog(false, u"0"_s); },
        [](QWidget &piece) { piece.findChild<RateDialog *>()->save(); }});
    out.push_back({u"rate_dialog_editing"_s, dialog, [] { return rateDialog(true, QString()); }});
    out.push_back({u"custom_currency_empty"_s, {420, 440}, [] {
                       auto *holder = new QWidget;
                       auto *d = new CustomCurrencyDialog(*new SampleBook(false, holder), holder);
                       d->setWindowFlags(Qt::Widget);
                       (new QVBoxLayout(holder))->addWidget(d);
                       return holder;
                   }});
    out.push_back({u"custom_currency_error"_s, {420, 440},
        [] {
            auto *holder = new QWidget;
            auto *d = new CustomCurrencyDialog(*new SampleBook(false, holder), holder);
            d->setWindowFlags(Qt::Widget);
            d->codeField()->setText(u"NOK"_s);
            (new QVBoxLayout(holder))->addWidget(d);
            return holder;
        },
        [](QWidget &piece) { piece.findChild<CustomCurrencyDialog *>()->save(); }});

    const auto panel = [](bool withRates) {
        return [=]() -> QWidget * {
            auto *holder = new QWidget;
            auto *p = new CurrencyRatesPanel(
                *new SampleBook(withRates, holder), sampleDates(), NumberMarks {}, holder);
            (new QVBoxLayout(holder))->addWidget(p);
            return holder;
        };
    };
    out.push_back({u"rates_panel_empty"_s, {460, 300}, panel(false)});
    out.push_back({u"rates_panel_filled"_s, {460, 460}, panel(true), [](QWidget &piece) {
                       if (auto *header = piece.findChild<QPushButton *>(u"rates-2-header"_s))
                           header->click();
                   }});
    out.push_back({u"rates_panel_focused"_s, {460, 300}, panel(true), [](QWidget &piece) {
                       if (auto *header = piece.findChild<QPushButton *>(u"rates-3-header"_s))
                           header->setFocus();
                   }});
}

} // namespace tl::gallery
