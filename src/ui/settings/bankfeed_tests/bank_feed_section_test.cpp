/*
 * Drives the SimpleFIN section of the settings page with simulated keys and clicks, over a real
 * document and a scripted feed. A test connects with a token, sets the answer the bridge will
 * give, presses Sync now and then checks the error line, the snack bar and the rows in the
 * document. A sync either runs through or stops at the match dialog, depending on whether the
 * document has a stored mapping for each feed account. The section works asynchronously, so the
 * helpers wait for a visible sign of completion before a test looks at results.
 */
#include "settings_fixture.h"

#include "tl_bankfeed_live/bank_feed_settings.h"
#include "tl_bankfeed_live/simplefin.h"
#include "tl_bankfeed_live_testing/scripted_feed.h"
#include "tl_core/message_ids.h"
#include "tl_data_import/bank_feed_import_service.h"
#include "tl_design/feedback.h"
#include "tl_secrets/credential_store.h"
#include "tl_state/areas/bankfeed/bank_feed_cells.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_settings/bank_feed_section.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace tl::ui {
namespace {

using namespace Qt::StringLiterals;
using page_testing::eventually;
using test_support::child;
using testing_support::SettingsFixture;

using test_support::feedLine;
using ScriptedBridge = test_support::ScriptedFeed;

class BankFeedSectionTest : public SettingsFixture {
protected:
    // The order matters: the document comes first because the account and the feed's database live
    // in it, and the feed comes before the page, which receives a plain pointer to it.
    void SetUp() override
    {
        openNewDocument();
        checking = onDocument(
            [](db::AppDatabase &d) { return db::AccountStore(d).addAccount(Decimal(), u"Checking"_s); });
        feed = std::make_unique<BankFeedCells>(BankFeedCells::Parts {
            .database = state->document().database(), .credentials = store, .provider = bridge});
        page = std::make_unique<SettingsPage>(SettingsContext {.area = state->settingsPages(),
            .clock = clock,
            .documents = manager.get(),
            .bankFeed = feed.get()});
        // Owned by the page through its parent, so it needs no delete. It ties the page to
        // `snacks`, where snackText reads the messages.
        new design::SnackBarScope(snacks, page.get());
        page->resize(900, 700);
        page->show();
        // Qt gives keyboard focus only within the active window, and the tests below rely on
        // setFocus.
        QApplication::setActiveWindow(page.get());
        QTabWidget *tabs = child<QTabWidget>(page, u"settings-tabs"_s);
        tabs->setCurrentIndex(int(SettingsTab::connections));
        // Waits for the link to settle on notConnected, so that no test starts typing before the
        // section knows its state.
        ASSERT_TRUE(eventually([&] { return feed->link().value() == BankFeedLink::notConnected; }));
    }
    // The page goes first because it uses the feed through a plain pointer.
    void TearDown() override
    {
        page.reset();
        feed.reset();
    }
    template<class T> T *the(const char *name) { return child<T>(page, QLatin1String(name)); }
    // Text in a hidden label does not count, so an empty result means that the user sees no error.
    QString errorLine()
    {
        return the<QLabel>("bankfeed-error")->isVisible() ? the<QLabel>("bankfeed-error")->text() : QString();
    }
    // Ends on either outcome: the button is enabled again after a refused token, or the link is
    // connected. The helper returns void because ASSERT_TRUE needs that, and a failed assertion
    // leaves only the helper, not the test that called it.
    void connectWithToken(const QString &token)
    {
        auto *field = the<QLineEdit>("bankfeed-token");
        field->setFocus();
        // A refused token stays in the field, so without clearing it "good" would be typed onto
        // "spent".
        field->clear();
        QTest::keyClicks(field, token);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(eventually([&] {
            return the<QPushButton>("bankfeed-connect")->isEnabled()
                || feed->link().value() == BankFeedLink::connected;
        }));
    }
    void connected()
    {
        connectWithToken(u"good"_s);
        // The link may read connected before the section has switched over, so this waits for the
        // widget that the next step clicks.
        ASSERT_TRUE(eventually([&] { return the<QPushButton>("bankfeed-sync")->isVisible(); }));
    }
    // Stores the mapping as if the user had matched the account earlier, so a sync does not ask
    // about this feed account. The id is copied into the lambda, which therefore does not need the
    // fixture.
    void mapToChecking(const QString &feedId)
    {
        onDocument([feedId, id = checking](db::AppDatabase &d) {
            saveBankFeedAccountMap(d, {{feedId, id}});
        });
    }
    // Presses Sync now and waits until the section is idle again.
    void syncNow()
    {
        QTest::mouseClick(the<QPushButton>("bankfeed-sync"), Qt::LeftButton);
        // While the match dialog is open the sync is still running and its button stays disabled,
        // so waiting for the button alone would never end in that case.
        ASSERT_TRUE(eventually(
            [&] { return the<QPushButton>("bankfeed-sync")->isEnabled() || findMatchDialog() != nullptr; }));
    }
    // Looks at visible dialogs only, since one that was just closed may still be a child of the
    // page.
    BankFeedMatchDialog *findMatchDialog()
    {
        for (auto *dialog : page->findChildren<BankFeedMatchDialog *>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    QString snackText() const { return snacks.current() ? snacks.current()->text : QString(); }
    // Deleted rows are left out. The fallback is -1, so a query without a result cannot pass for
    // an empty table.
    qint64 rows()
    {
        return onDocument([](db::AppDatabase &d) {
            return db::detail::selectInt(
                d, u"SELECT COUNT(*) FROM transactions WHERE deleted_at IS NULL"_s, {})
                .value_or(-1);
        });
    }

    // The store and the bridge are declared before the feed that is built on them, so they are
    // destroyed after it.
    MemoryCredentialStore store;
    ScriptedBridge bridge;
    std::unique_ptr<BankFeedCells> feed;
    std::int64_t checking = 0;
};

TEST_F(BankFeedSectionTest, ConnectsFromTheKeyboardAndKeepsAFailedTokenToCorrect)
{
    // A blank token never reaches the bridge and leaves no error, which is why the claim count is
    // checked and not just the line.
    connectWithToken(u"   "_s);
    EXPECT_EQ(bridge.claims, 0) << "blanks are no token";
    EXPECT_EQ(errorLine(), QString());

    connectWithToken(u"spent"_s);
    EXPECT_EQ(errorLine(),
        u"SimpleFIN did not return a valid access URL — the setup token may have already been used."_s);
    EXPECT_EQ(the<QLineEdit>("bankfeed-token")->text(), u"spent"_s);
    EXPECT_FALSE(the<QPushButton>("bankfeed-sync")->isVisible());

    connected();
    EXPECT_TRUE(the<QLabel>("bankfeed-connected")->isVisible());
    EXPECT_EQ(errorLine(), QString()) << "a new connect clears the line";
    EXPECT_TRUE(the<QLineEdit>("bankfeed-token")->text().isEmpty());
    // The connection is kept as a single credential, and the disconnect below must remove it
    // again.
    EXPECT_EQ(store.size(), 1);

    QTest::mouseClick(the<QPushButton>("bankfeed-disconnect"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return the<QPushButton>("bankfeed-connect")->isVisible(); }));
    EXPECT_EQ(store.size(), 0);
}

// The cases share one document and run in order, each building on what the earlier ones imported.
TEST_F(BankFeedSectionTest, SaysWhatEachSyncBroughtIn)
{
    connected();
    struct Case {
        const char *what;
        BankFeedFetchResult answer;
        QString errorLine;
        QString snack;
        bool failureSnack;
    };
    mapToChecking(u"F-CHK"_s);
    // One line already imported, and one typed by hand that the feed confirms.
    onDocument([id = checking](db::AppDatabase &d) {
        BankFeedImportService(d).runInfos(id, {feedLine("T1", "-10.00", "Grocer")});
        // Matches the feed's T2, which has the same payee and 25.00 going out. The row holds a
        // positive amount with the type withdrawal, where the feed line has a minus sign.
        db::TransactionStore(d).addTransaction({.accountId = id,
            .date = QDate(2026, 12, 9),
            .type = TransactionType::withdrawal,
            .amount = Decimal::parse(u"25.00"),
            .payeeId = db::PayeeStore(d).getOrCreatePayee(u"ACME Corp."_s),
            .state = TransactionState::uncleared});
    });
    // On the first import T1 is already known and T2 meets the hand-typed row, which makes 2
    // duplicates, one of them marked imported; T3, T4 and T5 are the 3 new ones. When the last
    // case sends the same lines again, all 5 are duplicates and nothing is left to mark.
    const QList<TransactionInfo> lines {feedLine("T1", "-10.00", "Grocer"),
        feedLine("T2", "-25.00", "ACME Corp."), feedLine("T3", "-1.00", "Kiosk"),
        feedLine("T4", "-2.00", "Bakery"), feedLine("T5", "40.00", "Refund")};
    const Case cases[] = {
        {"errors and no accounts: the line lists them",
            {.accounts = {}, .errors = {u"Bank down"_s, u"Try later"_s}, .skippedTransactions = 0},
            u"Bank down; Try later"_s, {}, false},
        {"nothing at all", {}, {}, u"0 new, 0 duplicates skipped."_s, false},
        {"new lines, duplicates and a hand-typed row confirmed",
            {.accounts = {{u"F-CHK"_s, u"Everyday"_s, {}, lines}}, .errors = {}, .skippedTransactions = 0},
            {}, u"3 new, 2 duplicates skipped, 1 marked imported."_s, false},
        {"errors beside accounts, and lines left out",
            {.accounts = {{u"F-CHK"_s, u"Everyday"_s, {}, lines}},
                .errors = {u"Card locked"_s},
                .skippedTransactions = 1},
            {},
            u"0 new, 5 duplicates skipped. 1 transaction couldn't be read and was left out. SimpleFIN reported: Card locked"_s,
            true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's message, which could otherwise be read as this one's, above
        // all where no snack is expected.
        snacks.hideCurrent();
        bridge.answer = c.answer;
        syncNow();
        EXPECT_EQ(errorLine(), c.errorLine);
        EXPECT_EQ(snackText(), c.snack);
        // No snack at all counts as no failure, which is what the first case expects.
        EXPECT_EQ(snacks.current() && snacks.current()->isFailure(), c.failureSnack);
        EXPECT_EQ(findMatchDialog(), nullptr) << "every feed account was matched";
    }
}

TEST_F(BankFeedSectionTest, TheMatchDialogDecidesWhereNewFeedAccountsGoAndCancelImportsNothing)
{
    connected();
    mapToChecking(u"F-CHK"_s);
    // Only F-CHK has a mapping, so the dialog asks about the other two and its intro counts 2.
    bridge.answer = {.accounts = {{u"F-CHK"_s, u"Everyday"_s, {}, {feedLine("T1", "-10.00", "Grocer")}},
                         {u"F-SAV"_s, u"Savings"_s, u"Demo Bank"_s, {feedLine("S1", "5.00", "Interest")}},
                         {u"F-CARD"_s, u"Travel Card"_s, {}, {feedLine("C1", "-3.00", "Cafe")}}},
        .errors = {},
        .skippedTransactions = 0};

    syncNow();
    BankFeedMatchDialog *dialog = findMatchDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLabel>(dialog, u"bankfeed-match-intro"_s)->text(),
        u"SimpleFIN found 2 account(s) not yet linked. Map each to an existing account, or create a new one."_s);
    QTest::mouseClick(child<QPushButton>(dialog, u"bankfeed-match-cancel"_s), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return the<QPushButton>("bankfeed-sync")->isEnabled(); }));
    EXPECT_EQ(rows(), 0) << "not even the matched account's lines";
    // The one entry left is F-CHK, stored before the sync: cancelling adds no mapping.
    EXPECT_EQ(onDocument([](db::AppDatabase &d) { return loadBankFeedAccountMap(d); }).size(), 1);

    // The bridge still holds the same answer and nothing was stored, so the same question comes up
    // again.
    syncNow();
    dialog = findMatchDialog();
    ASSERT_NE(dialog, nullptr);
    // Savings goes to Checking; the card stays on "Create new account".
    auto *savings = child<QComboBox>(dialog, u"bankfeed-match-choice-0"_s);
    // The two entries are "Create new account" and Checking. The accounts arrive after the dialog
    // opens, and before that the Down key would have no second entry to move to. Choice 0 is
    // Savings because only the unmatched accounts are numbered, in the feed's order.
    ASSERT_TRUE(eventually([&] { return savings->count() == 2; }));
    savings->setFocus();
    QTest::keyClick(savings, Qt::Key_Down);
    EXPECT_EQ(savings->currentText(), u"Checking"_s);
    QTest::keyClick(child<QPushButton>(dialog, u"bankfeed-match-continue"_s), Qt::Key_Space);
    // Waits for the snack as well as the button, since the text is checked next.
    ASSERT_TRUE(
        eventually([&] { return the<QPushButton>("bankfeed-sync")->isEnabled() && !snackText().isEmpty(); }));
    // One line from each feed account: T1 through the old mapping, S1 into Checking and C1 into
    // the new account.
    EXPECT_EQ(snackText(), u"3 new, 0 duplicates skipped."_s);
    const QHash<QString, std::int64_t> map
        = onDocument([](db::AppDatabase &d) { return loadBankFeedAccountMap(d); });
    EXPECT_EQ(map.value(u"F-SAV"_s), checking);
    const QStringList names = onDocument([](db::AppDatabase &d) {
        QStringList out;
        for (const db::Account &account : db::AccountStore(d).accounts())
            out << account.name;
        return out;
    });
    // The account created for the card takes the name the feed gave it.
    EXPECT_TRUE(names.contains(u"Travel Card"_s));
}

} // namespace
} // namespace tl::ui
