// The remembered inputs: the file's exact text, its lenient reading, and the
// input model's reading of saved values, edits and debounced saves.
#include "tl_state/calculators_store.h"
#include "tl_ui_calculators/calc_form.h"

#include "tl_core/io/atomic_write.h"
#include "tl_testing/spin_until.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

// Gives each test its own directory and a clock that moves only through advance(), so delayed
// saves are triggered by hand. The member order matters: path needs dir, and store needs path and
// writer. Destruction runs in reverse, so the store goes before the writer it refers to.
class CalcStoreTest : public ::testing::Test {
protected:
    // A file that cannot be opened reads as empty text, so this alone does not tell a missing file
    // from an empty one.
    QString read() const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    // Replaces the whole file directly, without the writer, so no drain() is needed afterwards. A
    // failed assertion here leaves only this helper; the test itself goes on.
    void put(const QByteArray &text) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Waits for the writer's queued writes to land.
    void drain() const
    {
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return !writer.isWriting(path); }, QDeadlineTimer(std::chrono::seconds(10))));
    }
    // Loads the entry at the moment of the call, as the dialogs do on opening, so put() has to
    // come before it.
    std::unique_ptr<CalcForm> form(const QString &name, std::function<void()> changed = {})
    {
        return std::make_unique<CalcForm>(
            marks, name, std::move(changed), calcEntry(store.load(), name), store, clock);
    }

    QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath(QStringLiteral("calculators.json"));
    AtomicFileWriter writer;
    CalculatorsStore store {path, writer};
    ManualClock clock {QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)};
    NumberMarks marks;
};

TEST_F(CalcStoreTest, WritesKeysInOrderAndDecimalsWithTheirPoint)
{
    CalcEntries entries;
    putCalcEntry(entries, QStringLiteral("savings"),
        {{QStringLiteral("opening"), QVariant(0.0)}, {QStringLiteral("monthly"), QVariant(100.0)},
            {QStringLiteral("rate"), QVariant(5.125)}, {QStringLiteral("months"), QVariant(qlonglong(12))},
            {QStringLiteral("start"), QVariant(QStringLiteral("2024-03-15"))}});
    // The keys keep the order of insertion, and the type decides the point: the double 100.0 is
    // written with it, the qlonglong 12 without.
    EXPECT_EQ(encodeCalcEntries(entries),
        QStringLiteral(
            R"({"savings":{"opening":0.0,"monthly":100.0,"rate":5.125,"months":12,"start":"2024-03-15"}})"));
    // Read back and written again, an entry is the text it was read as.
    const QString kept = QStringLiteral(R"({"savings":{"rate":5.0, "opening":0.0,"months":12},"x":1,)"
                                        R"("mortgage":{"value":1000.0,"n":"a,}\"b"}})");
    // The member x is dropped because its value is no object. The blank after 5.0 survives, and
    // the brace and escaped quote inside the string do not end the entry early.
    EXPECT_EQ(encodeCalcEntries(decodeCalcEntries(kept.toUtf8())),
        QStringLiteral(R"({"savings":{"rate":5.0, "opening":0.0,"months":12},)"
                       R"("mortgage":{"value":1000.0,"n":"a,}\"b"}})"));
}

TEST_F(CalcStoreTest, ReadsWhatItCanAndNeverFails)
{
    // Text that is no JSON object gives no entries. In the last case only loan is kept, as a
    // number and an array cannot be entries.
    const std::pair<QByteArray, QString> cases[] = {
        {"", QStringLiteral("{}")},
        {"not json", QStringLiteral("{}")},
        {"[1,2]", QStringLiteral("{}")},
        {R"({"loan":{"amount":5.5},"x":3,"y":[1]})", QStringLiteral(R"({"loan":{"amount":5.5}})")},
    };
    for (const auto &[text, expected] : cases) {
        put(text);
        EXPECT_EQ(encodeCalcEntries(store.load()), expected) << text.toStdString();
    }
    QFile::remove(path);
    EXPECT_TRUE(store.load().isEmpty());
}

TEST_F(CalcStoreTest, SavedValuesAreTakenOnlyWhenTheyFit)
{
    // Mixes values that fit with ones that do not: decimals beyond the entry's precision, a whole
    // number written as 12.0, a negative count, a term above its maximum and a text in place of a
    // number.
    put(R"({"loan":{"amount":1234.5678,"rate":7.12345,"months":12.0},)"
        R"("savings":{"months":-3},"mortgage":{"term":101,"value":"lots","loan":90000}})");
    auto loan = form(QStringLiteral("loan"));
    loan->number(QStringLiteral("amount"), 1000);
    loan->integer(QStringLiteral("months"), 12);
    loan->number(QStringLiteral("rate"), 10, 3);
    EXPECT_EQ(loan->text(QStringLiteral("amount")), QStringLiteral("1234.57"));
    // The value follows the rounded text shown in the field, not the stored 1234.5678, so what is
    // seen is what is calculated.
    EXPECT_DOUBLE_EQ(loan->n(QStringLiteral("amount")), 1234.57);
    EXPECT_EQ(loan->text(QStringLiteral("rate")), QStringLiteral("7.123"));
    EXPECT_EQ(loan->i(QStringLiteral("months")), 12);
    // Asking for a whole-number entry as a decimal is a programming error and throws.
    EXPECT_THROW((void)loan->n(QStringLiteral("months")), std::invalid_argument);

    auto savings = form(QStringLiteral("savings"));
    savings->integer(QStringLiteral("months"), 12);
    // Only the upper limit is checked when reading, so a negative count comes through and is left
    // to the calculation.
    EXPECT_EQ(savings->i(QStringLiteral("months")), -3);

    auto mortgage = form(QStringLiteral("mortgage"));
    mortgage->number(QStringLiteral("value"), 100000);
    mortgage->number(QStringLiteral("loan"), 80000);
    mortgage->integer(QStringLiteral("term"), 30, 100);
    EXPECT_EQ(mortgage->text(QStringLiteral("value")), QStringLiteral("100000.00"));
    EXPECT_DOUBLE_EQ(mortgage->n(QStringLiteral("loan")), 90000);
    // The saved 101 is above the maximum of 100 given here, so the default of 30 stands.
    EXPECT_EQ(mortgage->i(QStringLiteral("term")), 30);

    // 1201 is past the limit that integer() applies when none is given and falls back to the
    // default of 12, while 1200 itself is still taken.
    for (const auto &[months, taken] :
        {std::pair {"12.5", 12}, std::pair {"1201", 12}, std::pair {"1200", 1200}}) {
        put(QByteArray(R"({"loan":{"months":)") + months + "}}");
        auto f = form(QStringLiteral("loan"));
        f->integer(QStringLiteral("months"), 12);
        EXPECT_EQ(f->i(QStringLiteral("months")), taken) << months;
    }
}

TEST_F(CalcStoreTest, DefaultsFollowTheDecimalMark)
{
    // Set before the form is made, because the form gets the marks in its constructor.
    marks = {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
    auto loan = form(QStringLiteral("loan"));
    loan->number(QStringLiteral("amount"), 1000);
    loan->number(QStringLiteral("rate"), 10, 3);
    // Only the decimal mark is used in the field's text; the group mark does not appear, so 1000
    // is not shown as 1.000,00.
    EXPECT_EQ(loan->text(QStringLiteral("amount")), QStringLiteral("1000,00"));
    EXPECT_EQ(loan->text(QStringLiteral("rate")), QStringLiteral("10,000"));
    loan->edit(QStringLiteral("amount"), QStringLiteral("2,5"));
    EXPECT_DOUBLE_EQ(loan->n(QStringLiteral("amount")), 2.5);
}

TEST_F(CalcStoreTest, EditsTakeWhatReadsAndSaveOnceAfterTheLast)
{
    int redraws = 0;
    auto loan = form(QStringLiteral("loan"), [&] { ++redraws; });
    loan->number(QStringLiteral("amount"), 1000);
    loan->integer(QStringLiteral("months"), 12);

    // A text that is refused is said so (the dialog redraws without a
    // result) and saves nothing; the value before it stays.
    loan->edit(QStringLiteral("months"), QStringLiteral("1201"));
    loan->edit(QStringLiteral("amount"), QStringLiteral("12a"));
    EXPECT_EQ(loan->i(QStringLiteral("months")), 12);
    EXPECT_EQ(loan->refusal(QStringLiteral("months")), CalcForm::Refusal::aboveMaximum);
    EXPECT_EQ(loan->refusal(QStringLiteral("amount")), CalcForm::Refusal::notNumber);
    // Both refused edits still call back, which lets a dialog react to a refusal as it does to a
    // valid edit.
    EXPECT_EQ(redraws, 2);
    EXPECT_FALSE(loan->savePending());
    // A minus sign and an exponent are accepted, but 1e5000, beyond what a double can hold, counts
    // as no number and not as too many digits.
    const struct {
        const char *typed;
        std::optional<CalcForm::Refusal> refusal;
    } typedCases[] = {{"1e5", std::nullopt}, {"--5", CalcForm::Refusal::notNumber}, {"-5", std::nullopt},
        {"1,2,3", CalcForm::Refusal::notNumber},
        {"123456789012345678901234567890", CalcForm::Refusal::tooManyDigits},
        {"31/02", CalcForm::Refusal::notNumber}, {"1e5000", CalcForm::Refusal::notNumber}};
    for (const auto &c : typedCases) {
        loan->edit(QStringLiteral("amount"), QString::fromLatin1(c.typed));
        EXPECT_EQ(loan->refusal(QStringLiteral("amount")), c.refusal) << c.typed;
    }
    loan->edit(QStringLiteral("amount"), QStringLiteral("1e5"));
    EXPECT_DOUBLE_EQ(loan->n(QStringLiteral("amount")), 100000);
    // A whole-number entry has one refusal for all of these: 1e5, which the amount accepts, and
    // --5, which is no number at all, both end as notWholeNumber.
    for (const char *typed : {"1e5", "--5", "1,2,3", "31/02", "5.5"}) {
        loan->edit(QStringLiteral("months"), QString::fromLatin1(typed));
        EXPECT_EQ(loan->refusal(QStringLiteral("months")), CalcForm::Refusal::notWholeNumber) << typed;
    }
    redraws = 0;
    // Lets a save left over from the edits above run out and land. Removing the file then makes
    // its absence further down show that nothing has been written since.
    clock.advance(Duration(600));
    drain();
    QFile::remove(path);

    // An emptied field counts as zero and is not refused.
    loan->edit(QStringLiteral("amount"), QStringLiteral(""));
    EXPECT_DOUBLE_EQ(loan->n(QStringLiteral("amount")), 0);
    EXPECT_FALSE(loan->refusal(QStringLiteral("amount")));
    EXPECT_TRUE(loan->anyRefused()) << "the months are still refused";
    clock.advance(Duration(300));
    loan->edit(QStringLiteral("amount"), QStringLiteral("20.12345"));
    clock.advance(Duration(300));
    loan->edit(QStringLiteral("months"), QStringLiteral("24"));
    EXPECT_FALSE(loan->anyRefused());
    EXPECT_EQ(redraws, 3);
    // The last three edits came at 0, 300 and 600, and each restarts the delay of 600. The save is
    // therefore due at 1200: nothing exists at 1199, and one step later it is written.
    clock.advance(Duration(599));
    EXPECT_FALSE(QFile::exists(path));
    clock.advance(Duration(1));
    drain();
    // What was typed counts, unrounded.
    EXPECT_EQ(read(), QStringLiteral(R"({"loan":{"amount":20.12345,"months":24}})"));
    EXPECT_FALSE(loan->savePending());
}

TEST_F(CalcStoreTest, ClosingFlushesAPendingSaveOnlyAndOnlyWhenAllowed)
{
    put(R"({"mortgage":{"term":20},"other":{"k":[1]},"loan":{"amount":5.0,"legacy":1}})");
    {
        // Declaring entries is not an edit, so destroying this form must leave the file alone,
        // including the key legacy, which the form does not know.
        auto quiet = form(QStringLiteral("loan"));
        quiet->number(QStringLiteral("amount"), 1000);
    }
    drain();
    EXPECT_EQ(read(),
        QStringLiteral(R"({"mortgage":{"term":20},"other":{"k":[1]},"loan":{"amount":5.0,"legacy":1}})"));
    // Nothing was written: the text is the one put there.

    bool finite = false;
    {
        auto blocked = form(QStringLiteral("loan"));
        blocked->number(QStringLiteral("amount"), 1000);
        // Captures the flag by reference, so the answer is the one that holds when the form asks.
        // While it is false, destroying the form discards the edit to 7.
        blocked->setMaySave([&] { return finite; });
        blocked->edit(QStringLiteral("amount"), QStringLiteral("7"));
    }
    drain();
    EXPECT_TRUE(read().contains(QStringLiteral(R"("amount":5.0,"legacy":1)")));

    finite = true;
    auto loan = form(QStringLiteral("loan"));
    loan->number(QStringLiteral("amount"), 1000);
    loan->setMaySave([&] { return finite; });
    loan->edit(QStringLiteral("amount"), QStringLiteral("7"));
    // Only 100 of the 600 have passed, so the write that follows comes from dispose() and not from
    // the timer.
    clock.advance(Duration(100));
    loan->dispose();
    drain();
    // Its own entry replaced whole, the others carried over.
    const QJsonObject file = QJsonDocument::fromJson(read().toUtf8()).object();
    // The key legacy is gone, because a save writes only what the form itself holds.
    EXPECT_EQ(file.value(QStringLiteral("loan")).toObject(), QJsonObject({{QStringLiteral("amount"), 7.0}}));
    // The others as they were written, order and points kept.
    EXPECT_TRUE(read().startsWith(QStringLiteral(R"({"mortgage":{"term":20},"other":{"k":[1]},"loan":)")))
        << read().toStdString();
    EXPECT_EQ(file.value(QStringLiteral("mortgage")).toObject().value(QStringLiteral("term")).toInt(), 20);
    EXPECT_TRUE(file.value(QStringLiteral("other")).isObject());
    // Disposed: later edits save nothing.
    loan->edit(QStringLiteral("amount"), QStringLiteral("8"));
    EXPECT_FALSE(loan->savePending());
}

TEST_F(CalcStoreTest, AnArrayFileIsReplacedByTheDialogsEntry)
{
    // An array holds no entries, so the save starts from nothing and the file ends with loan
    // alone. The typed 1 is written as 1.0 because amount is a decimal entry.
    put("[1,2,3]");
    auto loan = form(QStringLiteral("loan"));
    loan->number(QStringLiteral("amount"), 1000);
    loan->edit(QStringLiteral("amount"), QStringLiteral("1"));
    loan->dispose();
    drain();
    EXPECT_EQ(read(), QStringLiteral(R"({"loan":{"amount":1.0}})"));
}

} // namespace
} // namespace tl::ui
