// Writes a PNG of the currency and rate dialogs and of the rates panel in
// each of their states, in the light and the dark theme, offscreen, beside
// the kit's pieces: settings_pieces <output folder>.
#include "tl_ui_settings/rate_dialogs.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::gallery {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;

// Takes just the parts that differ between the samples. The result is filled by position, so it
// depends on the field order of CurrencyInfo.
CurrencyInfo currency(std::int64_t id, const char *code, const char *name)
{
    return {id, QString::fromLatin1(code), QString::fromLatin1(name), QString(), 2};
}

// The value comes as text and is parsed straight to a Decimal, so 1.0812 stays exact instead of
// passing through a binary fraction.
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
            // The second and third arguments are ids from currencies(): the first rate goes from 2
            // (EUR) to 1 (USD), the second the other way, the third from 3 (GBP) to 1. PTS has
            // none.
            m_rates = {rate(1, 2, 1, QDate(2026, 4, 20), "1.0812", true),
                rate(2, 1, 2, QDate(2026, 5, 18), "0.9174"), rate(3, 3, 1, QDate(2026, 5, 18), "1.2651")};
        }
    }
    QList<CurrencyInfo> currencies() const override
    {
        return {currency(1, "USD", "US Dollar"), currency(2, "EUR", "Euro"),
            currency(3, "GBP", "Pound Sterling"), currency(4, "PTS", "Reward points")};
    }
    // USD in currencies(); the two ids must be kept in step.
    std::optional<std::int64_t> baseCurrencyId() const override { return 1; }
    QList<RateInfo> rates() const override { return m_rates; }
    QCoro::Task<void> saveManualRate(std::int64_t, QDate, std::int64_t, Decimal, std::int64_t) override
    {
        // co_return alone makes this a coroutine that finishes without touching m_rates, so saving
        // in a dialog leaves the sample unchanged.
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
    // The holder is the parent of book and dialog, so the caller owns one widget and deleting it
    // frees all three.
    auto *holder = new QWidget;
    auto *book = new SampleBook(true, holder);
    // Index 1 is the rate from USD to EUR, 0.9174 on 18 May 2026. Left empty, the dialog is for a
    // new rate.
    std::optional<RateInfo> existing;
    if (editing)
        existing = book->rates().at(1);
    auto *dialog = new RateDialog(*book, currency(2, "EUR", "Euro"), currency(1, "USD", "US Dollar"),
        existing, sampleDates(), NumberMarks {}, holder);
    // A dialog is a window of its own by default; as a plain widget it is laid out and drawn
    // inside the holder.
    dialog->setWindowFlags(Qt::Widget);
    // A null text means "leave the field as the dialog filled it", which the editing picture
    // relies on to show the existing rate. An empty but non-null text would clear the field.
    if (!text.isNull())
        child<QLineEdit>(dialog, "rateField")->setText(text);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dialog);
    return holder;
}

std::vector<Entry> settingsPieces()
{
    // An entry holds a name, a size, a function that builds the widget and, for some, a step
    // applied to the built piece. As the builders are functions, listing the pieces creates no
    // widgets.
    std::vector<Entry> out;
    const QSize dialog(420, 380);
    out.push_back({u"rate_dialog_empty"_s, dialog, [] { return rateDialog(false, {}); }});
    out.push_back({u"rate_dialog_filled"_s, dialog, [] { return rateDialog(false, u"1.0823"_s); }});
    // The message shows only after an attempt to save, so the step calls save() with a rate of 0
    // in the field. The piece is the holder, hence the search for the dialog in it.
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
            // Only the code is filled in, and NOK is not among the book's four currencies; the
            // step below then calls save() to bring up the error.
            child<QLineEdit>(d, "codeField")->setText(u"NOK"_s);
            (new QVBoxLayout(holder))->addWidget(d);
            return holder;
        },
        [](QWidget &piece) { piece.findChild<CustomCurrencyDialog *>()->save(); }});

    // Returns a builder for the wanted state. The inner function copies withRates, because the
    // argument is gone by the time the picture is drawn.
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
    // Opens one group with a click, which is why this picture is taller than the other panels.
    // Without such a header the panel is drawn as it is.
    out.push_back({u"rates_panel_filled"_s, {460, 460}, panel(true), [](QWidget &piece) {
                       if (auto *header = piece.findChild<QPushButton *>(u"rates-2-header"_s))
                           header->click();
                   }});
    // Focused but not clicked, so the header shows its focus mark while its group stays as it was.
    out.push_back({u"rates_panel_focused"_s, {460, 300}, panel(true), [](QWidget &piece) {
                       if (auto *header = piece.findChild<QPushButton *>(u"rates-3-header"_s))
                           header->setFocus();
                   }});
    return out;
}

} // namespace
} // namespace tl::gallery

int main(int argc, char **argv)
{
    // The list is made inside the callback, once the tool is running and has its output folder.
    return tl::gallery::runPictureTool(argc, argv, QStringLiteral("gallery"),
        [](const QString &out) { return tl::gallery::drawPieces(out, tl::gallery::settingsPieces()); });
}
