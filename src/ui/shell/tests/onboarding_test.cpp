// The first-run offer over a real document: shown once per document, the
// sample loaded through it, and the encryption offer and the tour after it.

#include "shell_document_fixture.h"

#include "tl_ui_shell/onboarding.h"
#include "tl_ui_shell/spotlight_tour.h"

#include "tl_core/time/local_day.h"
#include "tl_design/feedback.h"
#include "tl_state/onboarding.h"
#include "tl_store/account_store.h"
#include "tl_testing/find_widget.h"

#include <QPushButton>
#include <QTest>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

using shell_testing::await;
using shell_testing::patience;
using test_support::spinUntil;

// Runs maybeShowOnboarding over the fixture's document, with callbacks that the test can watch. A
// test keeps the task from start(), works the chooser and the tour with real input events, and
// spins the event loop until the step it waits for has happened.
class OnboardingTest : public shell_testing::ShellDocumentFixture {
protected:
    OnboardingTest()
    {
        window.resize(900, 640);
        window.show();
    }

    // A stillOpen that returns false plays a document that was left in the meantime; by default
    // the flow gets an empty function. The caller has to keep the returned task until it is ready.
    QCoro::Task<void> start(std::function<bool()> stillOpen = nullptr)
    {
        OnboardingFlow flow {.clock = clock};
        flow.stillOpen = std::move(stillOpen);
        flow.actions.loadSample = [this]() -> QCoro::Task<SampleOutcome> {
            // The sample is dated by the fixture's clock, so the result does not depend on the day
            // the test runs.
            co_return co_await loadSample(*database, *app->document().catalogSource().value(), localDay(clock.now()));
        };
        // Counts the offer and returns at once, so the flow goes straight on to the tour.
        flow.offerEncryption = [this](QWidget *) -> QCoro::Task<void> {
            ++encryptionOffers;
            co_return;
        };
        return maybeShowOnboarding(&window, database.get(), std::move(flow));
    }
    // Looked up afresh on every call, because the flow creates the chooser and may delete it
    // again; null means there is none.
    OnboardingChooser *chooser() const { return window.findChild<OnboardingChooser *>(); }
    SpotlightTourDialog *tour() const { return window.findChild<SpotlightTourDialog *>(); }
    // nullopt means the setting was never written, which differs from a setting with an empty
    // value.
    std::optional<QString> setting()
    {
        return write([](db::AppDatabase &db) { return db.getSetting(QString::fromLatin1(onboardingCompletedKey)); });
    }
    // Trashed accounts are not counted: a document whose only account was deleted gives 0.
    int accounts()
    {
        return write([](db::AppDatabase &db) { return static_cast<int>(db::AccountStore(db).accounts().size()); });
    }
    // Closes the tour, which ends the flow.
    void finishTour(QCoro::Task<void> &flow)
    {
        // The tour comes after the earlier steps, so it has to be waited for. The second wait lets
        // the flow end before the test looks at the document again or closes it.
        ASSERT_TRUE(spinUntil([&] { return tour() && tour()->isVisible(); }, patience()));
        QTest::mouseClick(child<QPushButton>(tour(), "skipButton"), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return flow.isReady(); }, patience()));
    }

    QWidget window;
    int encryptionOffers = 0;
};

TEST_F(OnboardingTest, TheSampleFillsANewDocumentAndTheOfferIsMadeOnce)
{
    open();
    QCoro::Task<void> flow = start();
    ASSERT_TRUE(spinUntil([&] { return chooser() && chooser()->isVisible(); }, patience()));
    // Written before the chooser shows: quitting now does not bring it back.
    EXPECT_EQ(setting(), u"true"_s);
    // The import comes later: its button is there, disabled.
    EXPECT_FALSE(child<QPushButton>(chooser(), "importButton")->isEnabled());
    // The focus matters for the next step: a user can take the sample with the space bar alone.
    EXPECT_TRUE(child<QPushButton>(chooser(), "sampleButton")->hasFocus());
    QTest::keyClick(child<QPushButton>(chooser(), "sampleButton"), Qt::Key_Space);
    // The chooser may be hidden or already deleted by now; either counts as closed.
    ASSERT_TRUE(spinUntil([&] { return !chooser() || !chooser()->isVisible(); }, patience()));
    finishTour(flow);
    EXPECT_EQ(encryptionOffers, 1);
    EXPECT_EQ(accounts(), 6);

    // The same document never gets the offer again.
    QCoro::Task<void> again = start();
    // The setting written in the first run ends this one without a chooser, so the task gets ready
    // with no input.
    ASSERT_TRUE(spinUntil([&] { return again.isReady(); }, patience()));
    EXPECT_EQ(chooser(), nullptr);
}

TEST_F(OnboardingTest, ADocumentLeftWhileItWasReadIsNeitherOfferedNorMarked)
{
    open();
    QCoro::Task<void> flow = start([] { return false; });
    ASSERT_TRUE(spinUntil([&] { return flow.isReady(); }, patience()));
    EXPECT_EQ(chooser(), nullptr);
    // Still to be offered when it is opened again.
    EXPECT_EQ(setting(), std::nullopt);
}

TEST_F(OnboardingTest, OnlyADocumentWithoutSettingAndLiveAccountsIsOffered)
{
    struct Case {
        const char *name;
        std::function<void(db::AppDatabase &)> prepare;
        bool offered;
        // Here nullopt means still unwritten, while QString() means written but empty; the first
        // case depends on that difference.
        std::optional<QString> settingAfter;
    };
    const std::vector<Case> cases = {
        {"an empty setting counts",
            [](db::AppDatabase &db) { db.setSetting(QString::fromLatin1(onboardingCompletedKey), QString()); },
            false, QString()},
        {"only trashed accounts",
            [](db::AppDatabase &db) {
                // Adding and then deleting leaves an account in the trash only, and such a
                // document still counts as having none.
                db::AccountStore store(db);
                store.deleteAccount(store.addAccount(0, u"Old"_s));
            },
            true, u"true"_s},
        {"one account and no setting", [](db::AppDatabase &db) { db::AccountStore(db).addAccount(0, u"Mine"_s); },
            false, std::nullopt},
    };
    for (const Case &c : cases) {
        // The -wal and -shm files belong to the SQLite database beside them. All three go, so that
        // nothing from the previous case reaches the next document.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path() + QString::fromLatin1(suffix));
        // The case is set up before open(), so the flow finds the document already in that state.
        prepare(c.prepare);
        open();
        QCoro::Task<void> flow = start();
        if (c.offered) {
            ASSERT_TRUE(spinUntil([&] { return chooser() && chooser()->isVisible(); }, patience())) << c.name;
            // Start fresh changes nothing; the encryption offer and the tour follow.
            QTest::mouseClick(child<QPushButton>(chooser(), "freshButton"), Qt::LeftButton);
            finishTour(flow);
            EXPECT_EQ(accounts(), 0) << c.name;
        } else {
            ASSERT_TRUE(spinUntil([&] { return flow.isReady(); }, patience())) << c.name;
            EXPECT_EQ(chooser(), nullptr) << c.name;
        }
        EXPECT_EQ(setting(), c.settingAfter) << c.name;
        // Users of the database go first: the shell, the app, then the pointer held by sessions.
        // Only then is the database released and the session closed, and the close is awaited
        // because the next round deletes the files.
        shell.reset();
        app.reset();
        sessions.setDatabase(nullptr);
        database.reset();
        await(session->close());
        session.reset();
    }
}

TEST_F(OnboardingTest, ARefusedSampleSaysWhyAndKeepsTheChooserOpen)
{
    open();
    QCoro::Task<void> flow = start();
    ASSERT_TRUE(spinUntil([&] { return chooser() && chooser()->isVisible(); }, patience()));
    // An account arrives meanwhile (another window, a sync).
    write([](db::AppDatabase &db) { db::AccountStore(db).addAccount(0, u"Mine"_s); });
    // The chooser was offered while the document had no accounts, so the refusal has to come from
    // a check made when the sample is loaded.
    QTest::mouseClick(child<QPushButton>(chooser(), "sampleButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return chooser()->snackBars().current() != nullptr; }, patience()));
    EXPECT_EQ(chooser()->snackBars().current()->text,
        u"This document already has accounts. Import creates a fresh document — open or create an empty one first."_s);
    EXPECT_TRUE(chooser()->isVisible());
    // Only the account added above is there; nothing of the sample was written.
    EXPECT_EQ(accounts(), 1);
    // After a refusal the chooser can still be used: starting fresh leads on to the tour and ends
    // the flow.
    QTest::mouseClick(child<QPushButton>(chooser(), "freshButton"), Qt::LeftButton);
    finishTour(flow);
}

} // namespace
} // namespace tl::ui
