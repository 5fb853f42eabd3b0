/*
 * Checks how exchange rates are chosen, formatted, typed, saved and listed, first through plain
 * functions and then through real dialogs and a panel driven by simulated keys and clicks. The
 * widget tests share a fixture whose in-memory book stands in for the open document. A dialog
 * turns its fields into a call on that book, which records the call or throws, and the test then
 * compares the record with what the dialog shows. The panel test closes the loop: a deletion
 * changes the stored rows, the book signals it, and the tiles have to follow. Widgets are found by
 * object name, so those names are part of what is tested.
 */
#include "tl_ui_settings/currency_rates.h"
#include "tl_ui_settings/rate_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include "tl_core/message_ids.h"
#include "tl_testing/find_widget.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;

// Parsing from text keeps long values such as 1.082345678912 exact, which a floating-point literal
// would not.
Decimal dec(const char *text)
{
    return Decimal::parse(QString::fromLatin1(text));
}

// One unit of `from` is worth `rate` units of `to`, so EUR to base at 1.1 reads "1 EUR = 1.1 USD".
// Leaving out `typed` gives a downloaded rate.
RateInfo rateRow(
    std::int64_t id, std::int64_t from, std::int64_t to, QDate day, const char *rate, bool typed = false)
{
    return {id, from, to, day, dec(rate), typed};
}

CurrencyInfo currencyRow(std::int64_t id, const char *code, const char *name)
{
    return {id, QString::fromLatin1(code), QString::fromLatin1(name), QString(), 2};
}

// These ids also turn up inside widget names: the EUR tile is "rates-2-header".
constexpr std::int64_t kBase = 1, kEur = 2, kGbp = 3;
const QDate kToday(2026, 5, 20);

TEST(RatesForCurrency, TypedThenToBaseThenNewest)
{
    QList<RateInfo> all = {
        rateRow(1, kEur, kBase, QDate(2026, 4, 1), "1.1", true), // typed, last month
        rateRow(2, kEur, kBase, kToday, "1.2"),
        rateRow(3, kBase, kEur, kToday.addDays(1), "0.8"), // newer, but stored the other way
        rateRow(4, kGbp, kBase, kToday, "1.3"), // another pair
    };

    const CurrencyRates withTyped = ratesForCurrency(all, kBase, kEur);
    // Rows of the pair count in both storage directions, and only the GBP row drops out. The list
    // runs from newest to oldest: id 3 is dated tomorrow, id 1 last month.
    ASSERT_EQ(withTyped.all.size(), 3);
    EXPECT_EQ(withTyped.all[0].id, 3);
    EXPECT_EQ(withTyped.all[2].id, 1);
    EXPECT_EQ(withTyped.inUse->id, 1) << "a typed rate stays in use whatever its date";

    // With no typed row left, direction outranks date: row 2 beats row 3 although row 3 is a day
    // newer.
    all[0].typed = false;
    EXPECT_EQ(ratesForCurrency(all, kBase, kEur).inUse->id, 2) << "stored towards the base wins";
    // A row stored from the base is still used when it is the pair's only one.
    EXPECT_EQ(ratesForCurrency({all[2]}, kBase, kEur).inUse->id, 3);
    // No row mentions currency 9, so the result has no rate in use, and the caller must check
    // before reading it.
    EXPECT_FALSE(ratesForCurrency(all, kBase, 9).inUse.has_value());
}

TEST(FormatRate, WritesSixPlacesWithoutTrailingZeros)
{
    // The decimal mark comes first, as the expected "0,5" shows.
    const NumberMarks comma {u","_s, u"."_s};
    const struct {
        Decimal value;
        QString text;
    } cases[] = {
        {dec("1.0823451"), u"1,082345"_s},
        {dec("2"), u"2"_s},
        {dec("100"), u"100"_s},
        {dec("0.5"), u"0,5"_s},
        {Decimal(1).dividedBy(dec("3"), 10), u"0,333333"_s},
        {dec("0.0000004"), u"0"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatRate(c.value, comma), c.text) << c.value.toString().toStdString();

    // Stored from the base: the inverse, exact where it ends, else cut to 10 places.
    EXPECT_EQ(unitsOfBase(rateRow(1, kBase, kEur, kToday, "0.8"), kEur), dec("1.25"));
    // 1 / 3 does not end, so ten places are kept. The next case is already stored towards the base
    // and comes back without any division.
    EXPECT_EQ(unitsOfBase(rateRow(1, kBase, kEur, kToday, "3"), kEur), dec("0.3333333333"));
    EXPECT_EQ(unitsOfBase(rateRow(1, kEur, kBase, kToday, "0.8"), kEur), dec("0.8"));
}

TEST(RateEditStart, PrefillsTheExactStoredValueAndNeverZero)
{
    const NumberMarks point;
    const struct {
        RateInfo rate;
        bool currencyToBase;
        QString text;
    } cases[] = {
        {rateRow(1, kEur, kBase, kToday, "1.08234567891"), true, u"1.08234567891"_s}, // not cut to six places
        {rateRow(1, kEur, kBase, kToday, "0.0000001234"), true, u"0.0000001234"_s}, // not "0"
        {rateRow(1, kBase, kEur, kToday, "0.8"), true, u"1.25"_s},
        {rateRow(1, kBase, kEur, kToday, "3"), true, u"0.3333333333"_s},
        {rateRow(1, kBase, kEur, kToday, "30000000000"), false, u"30000000000"_s}, // inverse cut to nothing
    };
    for (const auto &c : cases) {
        // The direction is part of the result because the inverse can vanish: 1 / 30000000000 is
        // about 0.00000000003, which is 0 at ten places. That row therefore opens in its stored
        // direction, with currencyToBase false.
        const RateEditStart start = rateEditStart(c.rate, kEur, point);
        EXPECT_EQ(start.currencyToBase, c.currencyToBase) << c.text.toStdString();
        EXPECT_EQ(start.text, c.text);
    }
}

TEST(DateTexts, FollowTheRegionAndTheDateOrder)
{
    EXPECT_EQ(firstWeekdayForRegion(RegionLocale {u"de"_s, u"DE"_s}), Qt::Monday);
    EXPECT_EQ(firstWeekdayForRegion(RegionLocale {u"en"_s, u"US"_s}), Qt::Sunday);
    EXPECT_EQ(firstWeekdayForRegion(RegionLocale {u"ar"_s, u"EG"_s}), Qt::Saturday);
    // Without a region there is no answer at all, rather than a default weekday.
    EXPECT_EQ(firstWeekdayForRegion(std::nullopt), std::nullopt);
    const DateTexts ymd = dateTextsFor(AtelioDateFormat(DateOrder::yearFirst), std::nullopt);
    EXPECT_EQ(ymd.picker.entryHint, u"yyyy-mm-dd"_s);
    // The picker reads the same layout that its hint shows, dashes included.
    EXPECT_EQ(ymd.picker.parse(u"2026-03-05"_s), QDate(2026, 3, 5));
    EXPECT_EQ(dateEntryHint(DateOrder::dayFirst), u"dd/mm/yyyy"_s);
    EXPECT_EQ(dateEntryHint(DateOrder::monthFirst), u"mm/dd/yyyy"_s);
}

// The open document's rates in memory; writes behave as the store's do.
class FakeBook final : public RatesBook {
public:
    SystemClock time;
    const Clock &clock() const override { return time; }
    QList<CurrencyInfo> rows = {currencyRow(kBase, "USD", "US Dollar"), currencyRow(kGbp, "GBP", "Pound"),
        currencyRow(kEur, "EUR", "Euro")};
    // Tests fill this directly before building a widget; saving a new rate and deleting one change
    // it afterwards.
    QList<RateInfo> stored;
    // While set, both ways of saving a rate throw this message before recording anything, so
    // `saves` stays as it was.
    std::optional<Message> refuse;
    // One save as the dialog requested it. `replaced` is empty for a new rate and holds the old
    // row's id for an edit, which tells the two calls apart.
    struct Saved {
        std::optional<std::int64_t> replaced;
        QDate day;
        std::int64_t from, to;
        Decimal rate;
    };
    std::vector<Saved> saves;
    std::vector<QString> created;

    QList<CurrencyInfo> currencies() const override { return rows; }
    std::optional<std::int64_t> baseCurrencyId() const override { return kBase; }
    QList<RateInfo> rates() const override { return stored; }

    // The co_return makes this a coroutine, so the exception travels in the task and reaches
    // whoever awaits it. Nothing in the body suspends, so a successful save is recorded by the
    // time the call returns.
    QCoro::Task<void> saveManualRate(
        std::int64_t, QDate day, std::int64_t from, Decimal rate, std::int64_t to) override
    {
        if (refuse)
            throw FormatFailure(*refuse);
        saves.push_back({std::nullopt, day, from, to, rate});
        // The "1" is a placeholder, since rateRow takes text; the next line puts in the real
        // value. Both must happen before changed(), because listeners may read rates() at once.
        // Ids start from 100, away from the small ids the tests use.
        stored.append(rateRow(100 + stored.size(), from, to, day, "1", true));
        stored.last().rate = rate;
        Q_EMIT changed();
        co_return;
    }
    // Records the request without touching `stored` or signalling a change, so edit tests have to
    // look at `saves`.
    QCoro::Task<void> replaceManualRate(
        RateInfo existing, std::int64_t, QDate day, std::int64_t from, Decimal rate, std::int64_t to) override
    {
        if (refuse)
            throw FormatFailure(*refuse);
        saves.push_back({existing.id, day, from, to, rate});
        co_return;
    }
    // Matches by id alone. The row is removed before the signal so that a listener rereading
    // rates() no longer sees it.
    QCoro::Task<void> deleteRate(RateInfo rate) override
    {
        stored.removeIf([&](const RateInfo &r) { return r.id == rate.id; });
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<void> createCustomCurrency(QString code, int, QString, QString) override
    {
        // A plain standard exception, unlike the FormatFailure used for rates, so the dialog has
        // to cope with both kinds. It is thrown before the code is recorded.
        if (code == u"ZZZ"_s)
            throw std::invalid_argument("decimal places must be 0 to 4");
        created.push_back(code);
        co_return;
    }
};

// The tests build dialogs on the stack with `window` as parent. They are destroyed when the test
// body ends, before this member, so the window never tries to delete them itself.
struct RatesFixture : ::testing::Test {
    FakeBook book;
    QWidget window;
    DateTexts dates = dateTextsFor(AtelioDateFormat(DateOrder::dayFirst), RegionLocale {u"de"_s, u"DE"_s});

    // Keyboard focus needs an active window, so the tests wait for it before checking hasFocus()
    // or sending keys.
    void show(QWidget *w)
    {
        w->show();
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Selecting everything first makes the new keys replace the old text. Real key presses also
    // pass through the field's input handling, which setText would partly skip. An empty text
    // sends no keys and leaves the field unchanged.
    void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
};

TEST_F(RatesFixture, RefusesEmptyZeroAndNegativeRatesAndAcceptsAFormula)
{
    RateDialog dialog(book, book.rows[2], book.rows[0], std::nullopt, dates, NumberMarks {}, &window);
    show(&dialog);
    ASSERT_TRUE(child<QLineEdit>(dialog, "rateField")->hasFocus()) << "the rate field takes the focus";
    // The empty case has to come first: it types nothing and so tests the field as it opened.
    // "0-1" is a formula whose result is -1.
    for (const QString &bad : {u""_s, u"0"_s, u"0-1"_s}) {
        type(child<QLineEdit>(dialog, "rateField"), bad);
        QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
        EXPECT_TRUE(dialog.fieldProblem().has_value()) << bad.toStdString();
        EXPECT_TRUE(book.saves.empty());
    }
    type(child<QLineEdit>(dialog, "rateField"), u"2*0.6"_s);
    // Tab moves the focus away, and that is what turns 2*0.6 into 1.2.
    QTest::keyClick(child<QLineEdit>(dialog, "rateField"), Qt::Key_Tab);
    EXPECT_EQ(child<QLineEdit>(dialog, "rateField")->text(), u"1.2"_s)
        << "the formula is replaced by its result on leaving";
    QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(book.saves.size(), 1u);
    // A new rate starts in the direction from the currency to the base.
    EXPECT_EQ(book.saves[0].from, kEur);
    EXPECT_EQ(book.saves[0].to, kBase);
    EXPECT_EQ(book.saves[0].rate, dec("1.2"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(RatesFixture, FlippingTheDirectionInvertsTheTypedRate)
{
    RateDialog dialog(book, book.rows[2], book.rows[0], std::nullopt, dates, NumberMarks {}, &window);
    show(&dialog);
    type(child<QLineEdit>(dialog, "rateField"), u"1.25"_s);
    // segment(false) selects base to currency: 1 / 1.25 = 0.8, and flipping back gives 1 / 0.8 =
    // 1.25.
    QTest::mouseClick(dialog.segment(false), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(dialog, "rateField")->text(), u"0.8"_s);
    EXPECT_FALSE(dialog.currencyToBase());
    QTest::mouseClick(dialog.segment(true), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(dialog, "rateField")->text(), u"1.25"_s);
    // A rate too small for six places is written with ten, never as 0.
    type(child<QLineEdit>(dialog, "rateField"), u"5000000"_s);
    QTest::mouseClick(dialog.segment(false), Qt::LeftButton);
    // 1 / 5000000 = 0.0000002 has its first digit in the seventh place.
    EXPECT_EQ(child<QLineEdit>(dialog, "rateField")->text(), u"0.0000002"_s);
    QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(book.saves.size(), 1u);
    EXPECT_EQ(book.saves[0].from, kBase) << "the typed direction goes to the store";
    EXPECT_EQ(book.saves[0].rate, dec("0.0000002"));
}

// The field may show an inverse that cannot be turned back: 3 appears as 0.3333333333, and 1 /
// 0.3333333333 is slightly more than 3. An untouched edit must therefore send the stored value and
// direction, not a recalculation from the text.
TEST_F(RatesFixture, SavingAnUnchangedEditKeepsTheStoredValueExactly)
{
    const struct {
        const char *stored;
        std::int64_t from, to;
    } cases[] = {{"3", kBase, kEur}, {"1.082345678912", kEur, kBase}, {"0.0000001234", kEur, kBase}};
    for (const auto &c : cases) {
        // The book outlives each dialog in this loop, so earlier saves are cleared to keep the
        // count at one.
        book.saves.clear();
        const RateInfo existing = rateRow(7, c.from, c.to, kToday, c.stored);
        RateDialog dialog(book, book.rows[2], book.rows[0], existing, dates, NumberMarks {}, &window);
        show(&dialog);
        EXPECT_NE(child<QLineEdit>(dialog, "rateField")->text(), u"0"_s);
        QTest::keyClick(child<QLineEdit>(dialog, "rateField"), Qt::Key_Return);
        (void)QTest::qWaitFor([&] { return !book.saves.empty(); }, 1000);
        ASSERT_EQ(book.saves.size(), 1u) << c.stored;
        EXPECT_EQ(book.saves[0].replaced, 7);
        EXPECT_EQ(book.saves[0].rate, dec(c.stored)) << "never rounded";
        EXPECT_EQ(book.saves[0].from, c.from);
        EXPECT_EQ(book.saves[0].to, c.to);
    }
}

TEST_F(RatesFixture, EditingOpensWithTheInverseAndMovesToANewDay)
{
    const RateInfo existing = rateRow(7, kBase, kEur, kToday, "0.8");
    RateDialog dialog(book, book.rows[2], book.rows[0], existing, dates, NumberMarks {}, &window);
    show(&dialog);
    // Stored as 0.8 from the base, shown as 1 / 0.8 towards it.
    EXPECT_EQ(child<QLineEdit>(dialog, "rateField")->text(), u"1.25"_s);
    EXPECT_TRUE(dialog.segment(true)->isChecked());
    EXPECT_EQ(
        child<QPushButton>(dialog, "dateButton")->text(), u"Date: %1"_s.arg(dates.format.named(kToday)));
    dialog.setDay(kToday.addDays(-3));
    QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(book.saves.size(), 1u);
    // The id proves that the edit replaced the row instead of adding a second one for the new day.
    EXPECT_EQ(book.saves[0].replaced, 7);
    EXPECT_EQ(book.saves[0].day, kToday.addDays(-3));
    // The rate itself was left alone: it goes back exactly as stored.
    EXPECT_EQ(book.saves[0].rate, dec("0.8"));
    // Although the dialog displayed EUR to base, the stored direction goes back together with the
    // stored number.
    EXPECT_EQ(book.saves[0].from, kBase);
}

TEST_F(RatesFixture, AStoreRefusalStaysInTheDialog)
{
    book.refuse = msg::storeOpenReadOnly();
    RateDialog dialog(book, book.rows[2], book.rows[0], std::nullopt, dates, NumberMarks {}, &window);
    show(&dialog);
    type(child<QLineEdit>(dialog, "rateField"), u"1.5"_s);
    QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
    // The text joins the dialog's own lead-in to the message the book threw.
    EXPECT_EQ(dialog.errorText(), u"Could not save this rate: This document cannot be changed here: the file or its folder is read-only."_s);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(child<QPushButton>(dialog, "saveButton")->isEnabled()) << "it can be saved again";
}

TEST_F(RatesFixture, CustomCurrencyCodesAreCheckedBeforeSaving)
{
    CustomCurrencyDialog dialog(book, &window);
    show(&dialog);
    ASSERT_TRUE(child<QLineEdit>(dialog, "codeField")->hasFocus());
    QTest::keyClicks(child<QLineEdit>(dialog, "codeField"), u"ab1cdef"_s);
    // The digit is dropped without using up a place, so c, d and e still fit and f is the sixth
    // letter.
    EXPECT_EQ(child<QLineEdit>(dialog, "codeField")->text(), u"ABCDE"_s)
        << "capitals, no digit, no sixth letter";
    const struct {
        QString code;
        QString problem;
    } refused[] = {
        {u"NOK"_s, u"NOK is a standard currency. Choose it from the currency list instead."_s},
        {u"XAU"_s, u"XAU is an ISO currency code. Choose another code."_s},
        {u"A"_s, u"Use 2 to 5 capital letters."_s},
    };
    for (const auto &r : refused) {
        child<QLineEdit>(dialog, "codeField")->setText(r.code);
        QTest::mouseClick(child<QPushButton>(dialog, "addButton"), Qt::LeftButton);
        EXPECT_EQ(dialog.codeProblem(), r.problem);
        // The name field is still empty, and its problem is reported alongside the code's:
        // checking does not stop at the first fault.
        EXPECT_EQ(dialog.nameProblem(), u"Enter a name."_s);
    }
    // Added after the dialog was built and without a signal, so the check must read the book's
    // currencies when the button is pressed.
    book.rows.append(currencyRow(9, "PTS", "Points"));
    child<QLineEdit>(dialog, "codeField")->setText(u"PTS"_s);
    QTest::mouseClick(child<QPushButton>(dialog, "addButton"), Qt::LeftButton);
    EXPECT_EQ(dialog.codeProblem(), u"This document already has a currency PTS."_s);

    // ZZZ passes the dialog's own checks and is turned down by the book. The exception's text is
    // shown, and the dialog stays open for another code.
    child<QLineEdit>(dialog, "codeField")->setText(u"ZZZ"_s);
    child<QLineEdit>(dialog, "nameField")->setText(u"Sleep"_s);
    QTest::mouseClick(child<QPushButton>(dialog, "addButton"), Qt::LeftButton);
    EXPECT_EQ(dialog.errorText(), u"decimal places must be 0 to 4"_s);
    EXPECT_TRUE(dialog.isVisible());
    child<QLineEdit>(dialog, "codeField")->setText(u"MILES"_s);
    QTest::mouseClick(child<QPushButton>(dialog, "addButton"), Qt::LeftButton);
    // Just one code was recorded, so none of the refused ones got through.
    EXPECT_EQ(book.created, std::vector<QString> {u"MILES"_s});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(RatesFixture, PanelListsOtherCurrenciesAndFollowsTypedRates)
{
    // The typed EUR rate is a month older than the downloaded one, so the tile shows which of the
    // two is in use.
    book.stored
        = {rateRow(1, kEur, kBase, QDate(2026, 4, 20), "1.1", true), rateRow(2, kBase, kEur, kToday, "0.8")};
    CurrencyRatesPanel panel(book, dates, NumberMarks {u","_s, u"."_s}, &window);
    window.resize(480, 600);
    show(&window);
    // The number in the name is the currency id. The book lists GBP before EUR, so finding EUR
    // first shows that the panel sorts.
    const auto tiles = panel.findChildren<QPushButton *>(QRegularExpression(u"^rates-\\d+-header$"_s));
    ASSERT_EQ(tiles.size(), 2) << "the base gets no tile";
    EXPECT_EQ(tiles[0]->objectName(), u"rates-2-header"_s) << "EUR before GBP, by code";
    EXPECT_EQ(tiles[1]->accessibleDescription(), u"No rate yet: amounts convert 1:1"_s);
    EXPECT_EQ(tiles[0]->accessibleDescription(),
        u"1 EUR = 1,1 USD  ·  %1"_s.arg(dates.format.named(QDate(2026, 4, 20))));

    // Opened from the keyboard, the tile lists every rate; deleting the typed
    // one puts the downloaded one in use, written towards the base.
    tiles[0]->setFocus();
    QTest::keyClick(tiles[0], Qt::Key_Space);
    // Rate buttons are named after the rate's id, here the typed row 1.
    auto *remove = panel.findChild<QToolButton *>(u"rate-1-delete"_s);
    ASSERT_TRUE(remove && remove->isVisible());
    EXPECT_EQ(remove->accessibleName(), u"Delete rate"_s);
    QTest::mouseClick(remove, Qt::LeftButton);
    // Pending events run before the panel is searched again. The header is looked up afresh
    // because pointers from before the change may no longer be the current widgets.
    QApplication::processEvents();
    auto *header = panel.findChild<QPushButton *>(u"rates-2-header"_s);
    ASSERT_TRUE(header);
    // Row 2 is now in use: 0.8 from the base is written as 1 / 0.8 = 1,25.
    EXPECT_EQ(header->accessibleDescription(), u"1 EUR = 1,25 USD  ·  %1"_s.arg(dates.format.named(kToday)));
    EXPECT_TRUE(header->isChecked()) << "the tile stays open";
    EXPECT_EQ(panel.findChild<QToolButton *>(u"rate-1-delete"_s), nullptr);

    auto *add = panel.findChild<QPushButton *>(u"rates-2-add"_s);
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    // The click returns while the dialog is open, so it does not block, and it can be found as a
    // child of the panel. Rejecting it closes it without a save.
    auto *dialog = panel.findChild<RateDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), u"Add exchange rate"_s);
    dialog->reject();
}

} // namespace
} // namespace tl
