// The splits page, the split sheet and the settle-up sheet over a real
// document, driven by clicks and keys.

#include "tl_ui_splits/splits_page.h"

#include "tl_l10n/app_localizations.h"
#include "tl_split/split_json.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/splits/split_cells.h"
#include "tl_store/currency_store.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <algorithm>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using page_testing::await;
using page_testing::eventually;
using test_support::child;
using test_support::childOrNull;

// Reads an expense from the test data folder. The open check is an EXPECT because a gtest ASSERT
// can't be used in a function that returns a value, so a missing file is reported here and the
// test then runs on.
split::SplitExpense fixtureExpense()
{
    QFile file(QStringLiteral(TL_TEST_DATA_DIR "/expense_two_payers_jpy.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    split::SplitExpense e = split::expenseFromJson(file.readAll());
    e.deletedAt.reset(); // listed, so it can be opened
    return e;
}

// Helpers shared by the tests below. Lookups start at the shown page's window and not at the page,
// so one helper reaches both the page's widgets and those of a sheet opened over it.
struct SplitsPageTest : page_testing::PageFixture {
    SplitStore &store()
    {
        SplitStore &s = state->splits().store();
        // Waits for the store to finish loading. On a timeout the failure is recorded, but the
        // reference is still returned.
        EXPECT_TRUE(eventually([&] { return s.status() == SplitStore::Status::ready; }));
        return s;
    }
    SplitsPage &page()
    {
        (void)store();
        // The store() call above is made only for its wait, so the page is built over a store that
        // has loaded. Ownership of the page passes into show(); callers merely borrow the pointer.
        return show(std::make_unique<SplitsPage>(state->splits(), state->lists().accountLists()));
    }
    // Blocks until the person is stored, then returns the uid, which the tests use both as a
    // participant id and as the tail of widget names such as "person-" + uid.
    QString person(const char *name) { return await(store().addPerson(QString::fromUtf8(name))).uid; }
    template<class T> T *visible(const char *name)
    {
        return waitFor<T>(shown.get(), QString::fromLatin1(name));
    }
    // Gives an empty string when the label is missing or hidden, so comparing with an amount also
    // proves that the share is on screen.
    QString shareText(const QString &id)
    {
        auto *label = childOrNull<QLabel>(shown->window(), QStringLiteral("share-") + id);
        return label && label->isVisible() ? label->text() : QString();
    }
    // Unlike a share label, this one must exist, since it is used without a null check. Hidden
    // counts as no message.
    QString previewMessage()
    {
        auto *label = child<QLabel>(shown->window(), QStringLiteral("split-preview-message"));
        return label->isVisible() ? label->text() : QString();
    }
    void click(const QString &name)
    {
        QWidget *w = nullptr;
        // Several widgets may carry the same name, so hidden ones are passed over and the last
        // visible match is clicked.
        for (QWidget *candidate : shown->window()->findChildren<QWidget *>(name))
            if (candidate->isVisible())
                w = candidate;
        // The ASSERT leaves this helper only; the calling test carries on after the failure.
        ASSERT_NE(w, nullptr) << name.toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // Replaces the field's content by key presses and not with setText, because QLineEdit emits
    // textEdited for user edits alone. Selecting everything first lets a single Backspace clear
    // whatever was there.
    void type(const QString &name, const QString &text)
    {
        auto *field = child<QLineEdit>(shown->window(), name);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Runs whatever statement it is given: the failed-save test both creates and removes its
    // trigger through it.
    void drop(const char *sql) { exec(QString::fromLatin1(sql)); }
    void baseCurrency(const char *code)
    {
        // The code is copied into a QString owned by the lambda, so the work on the document
        // doesn't depend on the caller's pointer. The setting holds the currency's id as text,
        // which is why the currency is found or created first.
        onDocument([code = QString::fromLatin1(code)](db::AppDatabase &d) {
            const std::int64_t id = db::CurrencyStore(d).findOrCreateCurrency(code);
            d.setSetting(QStringLiteral("document.defaultCurrencyId"), QString::number(id));
        });
    }
    // Stricter than checking for a hidden sheet: this turns true once the lookup no longer finds
    // the sheet object at all. Tests that open several sheets in a row wait for it, so that a
    // later lookup can't return the previous one.
    bool sheetGone() { return childOrNull<SplitSheet>(shown->window(), "split-sheet") == nullptr; }
    // A sheet just opened, its total typed in: what "me" owes of it.
    QString firstShare(const QString &total)
    {
        EXPECT_NE(visible<SplitSheet>("split-sheet"), nullptr);
        type(QStringLiteral("split-total"), total);
        return shareText(split::kMe);
    }
};

TEST_F(SplitsPageTest, TheListGoesFromItsEmptyStateToOneRowPerExpenseNewestFirst)
{
    SplitsPage &p = page();
    EXPECT_TRUE(child<QWidget>(&p, "splits-empty")->isVisible());
    EXPECT_FALSE(child<QPushButton>(&p, "redeem-invite")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&p, "share-split")->isEnabled());

    const QString ann = person("Ann");
    split::SplitExpense older;
    older.uid = QStringLiteral("e1");
    older.currency = QStringLiteral("USD");
    older.total = Decimal(30);
    older.payments = {{split::kMe, Decimal(30)}};
    older.participantIds = {split::kMe, ann};
    older.occurredAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // The copy keeps the total, payer and participants, so the two expenses differ only in uid,
    // description and date.
    split::SplitExpense newer = older;
    newer.uid = QStringLiteral("e2");
    newer.description = QStringLiteral("Taxi");
    newer.occurredAt = QDateTime(QDate(2026, 4, 1), QTime(12, 0), Qt::UTC);
    await(store().saveExpense(older));
    await(store().saveExpense(newer));

    auto *list = child<QListView>(&p, "splits-list");
    ASSERT_TRUE(eventually([&] { return list->isVisible() && list->model()->rowCount() == 2; }));
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("Taxi"));
    // The older expense has no description, so its row falls back to a general word.
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), QStringLiteral("Split"));
    EXPECT_TRUE(
        list->model()->index(0, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("with Ann")));
    EXPECT_TRUE(
        list->model()->index(0, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("30.00 USD")));

    // Delete on the current row asks, then the balances recompute without it.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Delete);
    auto *ask = waitFor<QWidget>(&p, QStringLiteral("confirm"));
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(child<QPushButton>(ask, "confirm-accept"), Qt::LeftButton);
    // The row goes away some time after the confirming click, so the count is polled and not read
    // at once.
    ASSERT_TRUE(eventually([&] { return list->model()->rowCount() == 1; }));
    QTest::mouseClick(child<QTabBar>(&p, "splits-tabs"), Qt::LeftButton, {},
        child<QTabBar>(&p, "splits-tabs")->tabRect(1).center());
    auto *debts = child<QListView>(&p, "balances-list");
    ASSERT_TRUE(eventually([&] { return debts->isVisible() && debts->model()->rowCount() == 1; }));
    // The remaining expense of 30 was paid by "me" and is shared by two, so Ann still owes her
    // half of it.
    EXPECT_EQ(debts->model()->index(0, 0).data().toString(), QStringLiteral("Ann owes you"));
}

TEST_F(SplitsPageTest, TheSheetPreviewsEveryMethodAsTheUserTypesAndSavesTheExpense)
{
    (void)page();
    const QString ann = person("Ann");
    const QString bob = person("Bob");
    click(QStringLiteral("new-split"));
    auto *sheet = visible<SplitSheet>("split-sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(previewMessage(), QStringLiteral("Enter the total amount"));
    EXPECT_FALSE(child<QPushButton>(sheet, "save-split")->isEnabled());
    type(QStringLiteral("split-total"), QStringLiteral("10"));
    // Nobody else has been picked yet, so the whole total falls to "me".
    EXPECT_EQ(shareText(split::kMe), QStringLiteral("10.00 USD"));
    click(QStringLiteral("person-") + ann);
    click(QStringLiteral("person-") + bob);
    // The odd cent goes to the smallest member id; "me" sorts after every uid.
    const QString first = std::min(ann, bob);
    const QString second = std::max(ann, bob);
    // 10.00 over three is 3.33 each, 9.99 together; the cent left over makes one share 3.34.
    EXPECT_EQ(shareText(first), QStringLiteral("3.34 USD"));
    EXPECT_EQ(shareText(second), QStringLiteral("3.33 USD"));
    EXPECT_EQ(shareText(split::kMe), QStringLiteral("3.33 USD"));

    click(QStringLiteral("method-weights"));
    // Starting from one weight each, Ann goes to 2 and Bob to 0 while "me" stays at 1. Ann's share
    // is then 10 × 2/3 = 6.67, and Bob stays in the split with 0.00.
    click(QStringLiteral("weight-more-") + ann);
    click(QStringLiteral("weight-less-") + bob);
    EXPECT_EQ(shareText(ann), QStringLiteral("6.67 USD"));
    EXPECT_EQ(shareText(bob), QStringLiteral("0.00 USD"));

    click(QStringLiteral("method-percentage"));
    type(QStringLiteral("per-person-") + ann, QStringLiteral("50"));
    // The comma is read as a decimal mark here: 50 + 49.5 gives the 99.5 in the message below.
    type(QStringLiteral("per-person-") + bob, QStringLiteral("49,5"));
    EXPECT_EQ(previewMessage(), QStringLiteral("percentages must sum to exactly 100, got 99.5"));
    // The missing 0.5 brings the sum to exactly 100, so shares appear again, and Bob's is 49.5% of
    // 10 = 4.95.
    type(QStringLiteral("per-person-") + split::kMe, QStringLiteral("0.5"));
    EXPECT_EQ(shareText(bob), QStringLiteral("4.95 USD"));

    click(QStringLiteral("method-exact"));
    // The tax is part of the total of 10, so the shares must add up to a base of 10 - 1 = 9.
    type(QStringLiteral("split-tax"), QStringLiteral("1"));
    // The amounts typed for percentages stay in the fields: 5 + 49.5 + 0.5.
    type(QStringLiteral("per-person-") + ann, QStringLiteral("5"));
    EXPECT_EQ(previewMessage(), QString::fromUtf8("exact shares (Σ=55) must equal the base amount (9)"));

    click(QStringLiteral("method-items"));
    click(QStringLiteral("add-item"));
    // One item of 9 covers the whole base. Ann is its only assignee, so she also bears the tax of
    // 1 and owes 9 + 1 = 10.
    type(QStringLiteral("item-amount-0"), QStringLiteral("9"));
    click(QStringLiteral("item-0-assignee-") + ann);
    EXPECT_EQ(shareText(ann), QStringLiteral("10.00 USD"));

    type(QStringLiteral("split-description"), QStringLiteral("Pizza"));
    click(QStringLiteral("save-split"));
    ASSERT_TRUE(eventually([&] { return store().expenses().size() == 1; }));
    const split::SplitExpense saved = store().expenses().first();
    EXPECT_EQ(saved.method, split::SplitMethod::items);
    EXPECT_EQ(saved.description, QStringLiteral("Pizza"));
    // The single adjustment is the tax typed while the exact method was chosen; it outlives the
    // switch to items.
    EXPECT_EQ(saved.adjustments.size(), 1);
    EXPECT_EQ(saved.items.first().assignedMemberIds, QStringList({ann}));
}

TEST_F(SplitsPageTest, ReturnInThePersonFieldAddsThePersonAndKeepsTheSheetOpen)
{
    (void)page();
    click(QStringLiteral("new-split"));
    auto *sheet = visible<SplitSheet>("split-sheet");
    ASSERT_NE(sheet, nullptr);
    type(QStringLiteral("split-total"), QStringLiteral("30"));
    type(QStringLiteral("new-person"), QStringLiteral("Ann"));
    // Return in a dialog can also press its default button, so the checks at the end make sure
    // that the sheet is still open and no expense was saved.
    QTest::keyClick(child<QLineEdit>(sheet, "new-person"), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return store().people().size() == 1; }));
    const QString ann = store().people().first().uid;
    // The new person joins the split without a click on their button: 30 over two is 15 each.
    ASSERT_TRUE(eventually([&] { return shareText(ann) == QStringLiteral("15.00 USD"); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(store().expenses().isEmpty());
}

TEST_F(SplitsPageTest, ACurrencyWithoutMinorUnitsSplitsToWholeUnits)
{
    (void)page();
    const QString ann = person("Ann");
    const QString bob = person("Bob");
    // The sheet is built directly, without the page, so that its starting currency can be given.
    // The shown page is its parent and deletes it if it is never closed.
    auto *sheet = new SplitSheet(store(), {.currency = QStringLiteral("JPY")}, shown.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    type(QStringLiteral("split-total"), QStringLiteral("1000"));
    click(QStringLiteral("person-") + ann);
    click(QStringLiteral("person-") + bob);
    QStringList shares {shareText(ann), shareText(bob), shareText(split::kMe)};
    // 1000 over three is 333 each with 1 left over. The uids decide who gets that unit, so the
    // texts are sorted and compared without regard to the person.
    shares.sort();
    EXPECT_EQ(shares, QStringList({"333 JPY", "333 JPY", "334 JPY"}));
}

// An expense made elsewhere, with two payers, a fee and a discount, comes
// back from the sheet unchanged when nothing it shows was touched.
TEST_F(SplitsPageTest, EditingKeepsEveryDetailTheSheetCannotShow)
{
    SplitsPage &p = page();
    const split::SplitExpense original = fixtureExpense();
    await(store().saveExpense(original));
    auto *list = child<QListView>(&p, "splits-list");
    ASSERT_TRUE(eventually([&] { return list->isVisible() && list->model()->rowCount() == 1; }));
    // Return on the current row opens the expense for editing, so the list needs both the focus
    // and a current index first.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    auto *sheet = visible<SplitSheet>("split-sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(child<QLabel>(sheet, "kept-details")->isVisible());
    EXPECT_EQ(child<QLineEdit>(sheet, "split-total")->text(), QStringLiteral("1000"));
    click(QStringLiteral("save-split"));
    ASSERT_TRUE(eventually([&] { return !sheet->isVisible(); }));
    // Compared twice: as values here, and below as the JSON written from each.
    EXPECT_EQ(store().expense(original.uid), original);
    EXPECT_EQ(split::expenseToJson(*store().expense(original.uid)), split::expenseToJson(original));
}

TEST_F(SplitsPageTest, AFailedSaveKeepsTheSheetAndItsRetryWritesTheSameRecord)
{
    (void)page();
    click(QStringLiteral("new-split"));
    auto *sheet = visible<SplitSheet>("split-sheet");
    ASSERT_NE(sheet, nullptr);
    type(QStringLiteral("split-total"), QStringLiteral("12.5"));
    // SQLite runs this trigger before each insert into the table, and RAISE(ABORT) makes the
    // insert fail, so the save fails inside the database while the sheet's input is valid.
    drop("CREATE TRIGGER no_insert BEFORE INSERT ON split_records BEGIN SELECT RAISE(ABORT, 'full'); END");
    click(QStringLiteral("save-split"));
    auto *failure = child<QLabel>(sheet, "split-failure");
    ASSERT_TRUE(eventually([&] { return failure->isVisible() && !failure->text().isEmpty(); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(store().expenses().isEmpty());
    drop("DROP TRIGGER no_insert");
    click(QStringLiteral("save-split"));
    ASSERT_TRUE(eventually([&] { return !sheet->isVisible(); }));
    ASSERT_EQ(store().expenses().size(), 1);
    // Counts rows in the table itself and not in the store's list, so a second record written by
    // the retry would show up even if the list hid it. A query without a result counts as 0 and
    // fails the check.
    const qint64 rows = onDocument([](db::AppDatabase &d) {
        return db::detail::selectInt(d, QStringLiteral("SELECT count(*) FROM split_records")).value_or(0);
    });
    EXPECT_EQ(rows, 1);
}

TEST_F(SplitsPageTest, SettlingUpRecordsAPartialPaymentAndThenTheRest)
{
    SplitsPage &p = page();
    const QString ann = person("Ann");
    split::SplitExpense e;
    e.uid = QStringLiteral("e1");
    e.currency = QStringLiteral("USD");
    e.total = Decimal(20);
    e.payments = {{split::kMe, Decimal(20)}};
    e.participantIds = {split::kMe, ann};
    await(store().saveExpense(e));
    auto *tabs = child<QTabBar>(&p, "splits-tabs");
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    auto *debts = child<QListView>(&p, "balances-list");
    ASSERT_TRUE(eventually([&] { return debts->isVisible() && debts->model()->rowCount() == 1; }));
    // The expense of 20 was paid by "me" and is shared by two, so Ann starts out owing 10.00.
    EXPECT_TRUE(
        debts->model()->index(0, 0).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("10.00 USD")));

    // Opens the sheet for the first debt, types the amount and presses the record button. It
    // returns without waiting for the outcome, which differs between calls: a refusal, a smaller
    // debt or none at all.
    const auto settle = [&](const QString &amount) {
        debts->setFocus();
        debts->setCurrentIndex(debts->model()->index(0, 0));
        QTest::keyClick(debts, Qt::Key_Return);
        auto *sheet = visible<SettleUpSheet>("settle-up-sheet");
        EXPECT_EQ(child<QLabel>(sheet, "settle-title")->text(), QStringLiteral("Ann pays You"));
        type(QStringLiteral("settle-amount"), amount);
        click(QStringLiteral("record-settlement"));
        return sheet;
    };
    auto *refused = settle(QStringLiteral("-5"));
    EXPECT_EQ(child<QLabel>(refused, "settle-failure")->text(), QStringLiteral("Enter a valid amount"));
    // A refused amount leaves the sheet open, so it is dismissed before the next one is opened.
    refused->reject();
    ASSERT_TRUE(eventually([&] { return !refused->isVisible(); }));

    settle(QStringLiteral("4"));
    // The row count was already 1 before this payment, so the wait also needs the new amount: 10 -
    // 4 = 6.00.
    ASSERT_TRUE(eventually([&] {
        return debts->model()->rowCount() == 1
            && debts->model()
                   ->index(0, 0)
                   .data(Qt::ToolTipRole)
                   .toString()
                   .startsWith(QStringLiteral("6.00 USD"));
    }));
    settle(QStringLiteral("6"));
    auto *message = child<QLabel>(&p, "balances-message");
    ASSERT_TRUE(eventually([&] { return message->isVisible(); }));
    EXPECT_EQ(message->text(), QString::fromUtf8("All settled up 🎉"));
    // Only the payments of 4 and 6 were recorded; the refused -5 left nothing behind.
    EXPECT_EQ(store().settlements().size(), 2);
}

TEST_F(SplitsPageTest, ANewSplitStartsInTheDocumentsBaseCurrencyWithItsMinorDigits)
{
    SplitsPage &p = page();
    // Inside the loop, `shown` is the expected text and hides the fixture's member of the same
    // name. The helpers still use the member.
    for (const auto &[code, shown] : {std::pair {"EUR", "10.00 EUR"}, std::pair {"JPY", "10 JPY"}}) {
        SCOPED_TRACE(code);
        // The setting changes while the page is already open, so each new sheet has to pick up the
        // currency in force at that moment.
        baseCurrency(code);
        click(QStringLiteral("new-split"));
        EXPECT_EQ(firstShare(QStringLiteral("10")), QString::fromLatin1(shown));
        click(QStringLiteral("save-split"));
        ASSERT_TRUE(eventually([&] { return sheetGone(); }));
        const auto saved = store().expenses();
        // Expenses from earlier rounds stay in the store, so the check counts those in this
        // round's currency and not the whole list.
        EXPECT_EQ(std::count_if(saved.cbegin(), saved.cend(),
                      [&](const split::SplitExpense &e) { return e.currency == QString::fromLatin1(code); }),
            1);
    }
    (void)p;
}

TEST_F(SplitsPageTest, TheRegistersSplitBillStartsInTheAccountsCurrencyElseTheDocuments)
{
    baseCurrency("USD");
    SplitsPage &p = page();
    // The dialog is reached through the module's own table. The callback's return type is spelled
    // out because a lambda would otherwise deduce a plain AppState and not a reference to the
    // fixture's state.
    AreaModule module
        = splitsModule(AreaContext {.state = [this]() -> AppState & { return *state; }, .clock = clock});
    // The first round expects the currency it asks for, although the document is set to USD; the
    // second expects the document's own.
    for (const auto &[asked, shown] : {std::pair {"EUR", "5.00 EUR"}, std::pair {"", "5.00 USD"}}) {
        SCOPED_TRACE(asked);
        auto opening = module.dialogs.at(DialogId::splitBill)(
            &p, SplitBill {Decimal(-5), QStringLiteral("Grocer"), QString::fromLatin1(asked)});
        (void)await(std::move(opening));
        auto *sheet = visible<SplitSheet>("split-sheet");
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(shareText(split::kMe), QString::fromLatin1(shown));
        sheet->close();
        // The next round looks for a sheet by the same name, so this one must be gone first.
        ASSERT_TRUE(eventually([&] { return sheetGone(); }));
    }
}

TEST_F(SplitsPageTest, TheRegistersSplitBillOpensTheSheetOnTheTransactionsAmountAndPayee)
{
    SplitsPage &p = page();
    AreaModule module
        = splitsModule(AreaContext {.state = [this]() -> AppState & { return *state; }, .clock = clock});
    ASSERT_TRUE(module.dialogs.contains(DialogId::splitBill));
    // The amount is negative and the payee has spaces around it. The sheet should show 42 without
    // the sign and the name trimmed.
    auto opening
        = module.dialogs.at(DialogId::splitBill)(&p, SplitBill {Decimal(-42), QStringLiteral(" Grocer ")});
    (void)await(std::move(opening));
    auto *sheet = visible<SplitSheet>("split-sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(child<QLineEdit>(sheet, "split-total")->text(), QStringLiteral("42"));
    EXPECT_EQ(child<QLineEdit>(sheet, "split-description")->text(), QStringLiteral("Grocer"));
    click(QStringLiteral("save-split"));
    ASSERT_TRUE(eventually([&] { return store().expenses().size() == 1; }));
    // The saved total is positive too, so the sign is gone from the record and not just from the
    // field.
    EXPECT_EQ(store().expenses().first().total, Decimal(42));
    EXPECT_EQ(store().expenses().first().description, QStringLiteral("Grocer"));
}

} // namespace
} // namespace tl::ui
