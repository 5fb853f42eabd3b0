/*
 * Drives the Cloud & Sync page, its sync card and its dialogs with simulated clicks and keys, then
 * checks the words on screen, the commands that were run and the contexts that reached the crash
 * reporter. A typical page test scripts the fake actions, shows the page, presses a button and
 * spins the event loop until the result appears, because the commands are coroutines. What the
 * first read depends on, such as the document's uid, has to be set before the page is built or be
 * followed by a refresh. Widgets are found by object name, so those names are part of what is
 * tested. The functions that only make text or judge a path are called directly, without a page.
 */
#include "cloud_fakes.h"
#include "sync_section.h"

#include "tl_core/async/resilience.h"
#include "tl_core/message_ids.h"
#include "tl_design/feedback.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/cloud.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_destination/area_module.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using test_support::child;
using test_support::childOrNull;
using test_support::CloudWorld;
using Flow = DocumentSyncEnableFlowResult::Kind;
using Inner = DocumentSyncEnableResult::Kind;

// The thirty seconds are the limit for a condition that does not come true, generous so that a
// slow machine does not fail a test.
bool eventually(const std::function<bool()> &condition)
{
    return test_support::spinUntil(condition, QDeadlineTimer(std::chrono::seconds(30)));
}

// The visible top-level dialog of that name, or null.
QDialog *openDialog(const QString &name)
{
    // Two passes: first the dialogs that are top-level widgets themselves, then those found among
    // the children of any top-level widget. Hidden ones are passed over in both, so a dialog that
    // was closed but not yet deleted does not count as open.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(top);
            dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QDialog *dialog : top->findChildren<QDialog *>(name))
            if (dialog->isVisible())
                return dialog;
    return nullptr;
}

QDialog *waitForDialog(const char *name)
{
    QDialog *found = nullptr;
    // The condition stores what it finds, so the dialog that ended the wait is the one returned.
    // This is an EXPECT because ASSERT needs a function that returns void; after a time-out the
    // result is null and the caller has to check it.
    EXPECT_TRUE(eventually([&] { return (found = openDialog(QString::fromLatin1(name))) != nullptr; }))
        << name;
    return found;
}

void press(QWidget *under, const char *name)
{
    auto *button = child<QPushButton>(under, name);
    // A disabled button ignores a click, and the test would then fail later at some wait. The
    // assertion names the button here, but it ends this helper only and not the test that called
    // it.
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

void answer(const char *dialog, const char *button)
{
    QDialog *d = waitForDialog(dialog);
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
    // Waits until the dialog is gone, so the next step does not find the old one when it looks for
    // a dialog of the same name.
    EXPECT_TRUE(eventually([&] { return !openDialog(QString::fromLatin1(dialog)); }));
}

// Offers the sign-in dialog and records where it was asked to go.
class FakeDoor final : public ShellDoor {
public:
    std::vector<DestinationId> wentTo;
    int signIns = 0;
    void goTo(DestinationId id) override { wentTo.push_back(id); }
    QWidget *pushPage(const std::function<QWidget *(QWidget *)> &) override { return nullptr; }
    void closePage(QWidget *) override { }
    QCoro::Task<DialogOutcome> open(QWidget *, DialogRequest request) override
    {
        // Other requests go uncounted. Whatever was asked, no dialog opens and a default outcome
        // comes back.
        if (dialogIdOf(request) == DialogId::signIn)
            ++signIns;
        co_return DialogOutcome {};
    }
    QWidget *card(CardId, QWidget *, const OpenPage &) override { return nullptr; }
    bool offers(DialogId id) const override { return id == DialogId::signIn; }
};

// Results come in two layers: the outer kind says how far the flow got, and under `ran` the inner
// kind says what came of it. ran(Inner::enabled) is the ordinary success.
DocumentSyncEnableFlowResult ran(Inner inner)
{
    return {.kind = Flow::ran, .inner = {.kind = inner}};
}

class CloudSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The card reads the document's setting through the actions; an open
        // database is not needed for that.
        world.actions.documentUid = std::nullopt;
    }
    void TearDown() override
    {
        // Dialogs that a test left open go first, then the window. This happens before the members
        // are destroyed, so no widget is left reading `world` or `door` after they are gone. A
        // window that is already gone reads as null, which delete accepts.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(top))
                delete dialog;
        delete window.data();
    }

    // Call it once in a test, as TearDown deletes only the window stored last. The window has to
    // be shown: isVisible() is false for every child of a hidden window, and most helpers here ask
    // it.
    CloudPage &page()
    {
        window = new QWidget;
        auto *column = new QVBoxLayout(window);
        auto *p = new CloudPage(world.context(&door, saver()), window);
        column->addWidget(p);
        window->resize(900, 1200);
        window->show();
        return *p;
    }
    reports::SaveFileChooser saver()
    {
        return [this](reports::SaveRequest request) -> QCoro::Task<std::optional<QString>> {
            // Each request is kept, a cancelled one too. `savePath` is read at this moment, so a
            // test can change it between presses; left empty, it plays a user who cancels.
            asked.push_back(request);
            std::optional<QString> chosen = savePath;
            co_return chosen;
        };
    }
    // The page on the Sync tab of a signed-in user, its document state read.
    QWidget &syncTab()
    {
        world.openGate();
        CloudPage &p = page();
        // The loading line has to exist and be hidden. A line that is not there yet means the tab
        // is not built, which must not pass for loaded. A read that failed also ends the wait,
        // since it hides the line as well.
        EXPECT_TRUE(eventually([&] {
            auto *loading = childOrNull<QWidget>(&p, "sync-document-loading");
            return loading && !loading->isVisible() && childOrNull<QWidget>(&p, "sync-section");
        }));
        return *child<QWidget>(&p, "sync-section");
    }
    [[nodiscard]] QString text(const char *name) const
    {
        // A missing label and a hidden one both read as empty, so comparing with QString() means
        // that nothing is shown.
        auto *label = childOrNull<QLabel>(window, name);
        return label && label->isVisible() ? label->text() : QString();
    }
    [[nodiscard]] bool visible(const char *name) const
    {
        // A name that matches no widget also gives false. When a widget is renamed, an
        // EXPECT_FALSE on its old name keeps passing and checks nothing.
        auto *w = childOrNull<QWidget>(window, name);
        return w && w->isVisible();
    }
    [[nodiscard]] const AppLocalizations &main() const { return l10n(window); }
    [[nodiscard]] CloudTexts texts() const { return CloudTexts(l10n(window)); }

    CloudWorld world;
    FakeDoor door;
    QPointer<QWidget> window;
    std::vector<reports::SaveRequest> asked;
    std::optional<QString> savePath;
};

// ---- the sentences ---------------------------------------------------------

TEST(CloudSyncTexts, EachEnableResultHasItsSentenceAndOnlyTwoNameTheDevice)
{
    const AppLocalizationsEn table;
    const CloudTexts texts(table);
    const QString name = QStringLiteral("Ana's laptop");
    // An empty sentence means that the result is not told in words; the continue prompt answers it
    // instead.
    struct Case {
        DocumentSyncEnableFlowResult result;
        std::optional<QString> sentence;
    };
    const std::vector<Case> cases = {
        {{.kind = Flow::ownKeyTombstoned}, texts.cloudEnableOwnKeyTombstoned()},
        {{.kind = Flow::recoveryDeviceCannotAppendManifest}, texts.cloudEnableRecoveryDeviceCannotAppend()},
        {{.kind = Flow::identityMismatch}, texts.cloudEnableIdentityMismatch()},
        {{.kind = Flow::needsAccountKeyClaim}, texts.cloudEnableNeedsAccountKeyClaim()},
        {{.kind = Flow::genesisUnknown}, texts.cloudEnableGenesisUnknown()},
        {ran(Inner::noAnchorKeyHeld), texts.cloudEnableNoAnchorKeyHeld()},
        {ran(Inner::needsReAnchorAdoption), texts.cloudEnableNeedsReAnchorAdoption()},
        {ran(Inner::manifestAlarmed), texts.cloudEnableManifestAlarmed()},
        {ran(Inner::capReached),
            QStringLiteral("You've reached the 5-document cloud sync limit for this account.")},
        {ran(Inner::alreadyEnabled), QStringLiteral("Cloud sync was already enabled for this document.")},
        {ran(Inner::enabled), QStringLiteral("Cloud sync enabled for this document.")},
        {ran(Inner::unanchored), std::nullopt},
        {ran(Inner::forged), std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<QString> said = describeDocumentSyncEnableFlowResult(table, c.result, name);
        // Compares the optionals themselves, so "no sentence" is told apart from an empty one.
        EXPECT_EQ(said, c.sentence);
        if (said) {
            EXPECT_FALSE(said->contains(name)) << said->toStdString();
        }
    }
    const QString served
        = *describeDocumentSyncEnableFlowResult(table, {.kind = Flow::servedKeyMismatch}, name);
    // This sentence uses the name in two places, and both have to be filled.
    EXPECT_EQ(served.count(name), 2);
    EXPECT_TRUE(served.startsWith(
        QStringLiteral("Your sync setup was changed by a device your Ana's laptop doesn't")));
    const QString approval
        = *describeDocumentSyncEnableFlowResult(table, {.kind = Flow::needsPeerApproval}, name);
    EXPECT_EQ(approval.count(name), 1);
    EXPECT_TRUE(
        approval.contains(QStringLiteral("open Cloud Devices ▸ This device on your Ana's laptop and click")));
}

TEST(CloudSyncTexts, TooLargeCountsJoinTheNoticeWithSingleSpaces)
{
    const AppLocalizationsEn table;
    // The arguments after the notice count the changes that were too large and the transactions
    // sent without their details. With no notice, 2 and 1 give two sentences with one space
    // between them. A count of zero adds no words and no space, so nothing at all gives an empty
    // string.
    EXPECT_EQ(syncLineWithTooLarge(table, std::nullopt, 2, 1),
        QStringLiteral("2 changes are too large to sync. Check Document lists them. 1 transaction synced "
                       "without its split lines and tags because they are too long."));
    EXPECT_EQ(syncLineWithTooLarge(table, QStringLiteral("Notice."), 0, 0), QStringLiteral("Notice."));
    EXPECT_EQ(syncLineWithTooLarge(table, std::nullopt, 0, 0), QString());
}

TEST(CloudSyncTexts, TheJoinSuggestsTheUidsFirstEightCharacters)
{
    // The uid is cut to its first eight characters, here 01234567. A shorter one, such as abc, is
    // used whole, and one of exactly eight comes back unchanged.
    EXPECT_EQ(joinSuggestedName(QStringLiteral("0123456789abcdef0123456789abcdef")),
        QStringLiteral("joined-01234567.tldb"));
    EXPECT_EQ(joinSuggestedName(QStringLiteral("abc")), QStringLiteral("joined-abc.tldb"));
    EXPECT_EQ(shortDocumentUid(QStringLiteral("12345678")), QStringLiteral("12345678"));
}

TEST(CloudSyncTexts, TheRecoveryFileHoldsTheCodeABlankLineAndTheWarning)
{
    const AppLocalizationsEn table;
    // The wording is pinned here, down to the last line break. The test that saves the file
    // compares it with this same function, so it would not notice a change of words.
    EXPECT_EQ(recoveryCodeFileContent(table, QStringLiteral("ABCD-EFGH")),
        QStringLiteral(
            "ABCD-EFGH\n\nStore this file somewhere safe, AWAY from this machine and the data it "
            "protects — a password manager, a printed copy kept elsewhere, or a separate encrypted "
            "drive. Anyone who has this code can recover your account.\n"));
}

// ---- the page and its gate -------------------------------------------------

TEST_F(CloudSyncTest, TheClosedGateShowsOnlyTheAboutTabWithEveryCardComingSoon)
{
    CloudPage &p = page();
    EXPECT_EQ(test_support::unhiddenChildOrNull<QTabBar>(&p, "cloud-tabs"), nullptr);
    EXPECT_EQ(text("about-subtitle"), texts().cloudAboutSubtitleClosed());
    // There are seven cards, 0 to 6. With the gate closed each has the chip and is faded to 0.7,
    // the sync card included.
    for (int i = 0; i < 7; ++i) {
        auto *card = child<QWidget>(&p, QStringLiteral("feature-card-%1").arg(i));
        EXPECT_NE(card->findChild<QLabel *>(QStringLiteral("feature-chip")), nullptr) << i;
        auto *faded = qobject_cast<QGraphicsOpacityEffect *>(card->graphicsEffect());
        ASSERT_NE(faded, nullptr);
        EXPECT_DOUBLE_EQ(faded->opacity(), 0.7);
    }
    EXPECT_EQ(child<QWidget>(&p, "feature-card-0")->findChild<QLabel *>("feature-title")->text(),
        QStringLiteral("Cloud Sync"));
    // Signed in without the switch read on is still closed.
    world.auth.give({.userId = QStringLiteral("uid-1")});
    EXPECT_EQ(test_support::unhiddenChildOrNull<QTabBar>(&p, "cloud-tabs"), nullptr);
}

TEST_F(CloudSyncTest, TheOpenGateShowsFourTabsOnSyncAndOnlyTheSyncCardLive)
{
    // The page is built while the gate is closed and opened afterwards, so this also covers the
    // change from one view to the other.
    CloudPage &p = page();
    world.openGate();
    QTabBar *tabs = nullptr;
    ASSERT_TRUE(eventually([&] {
        return (tabs = test_support::unhiddenChildOrNull<QTabBar>(&p, "cloud-tabs")) && tabs->isVisible();
    }));
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Sync"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Documents"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Capture"));
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("About Cloud"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(visible("sync-section"));
    // The search starts inside the tabs, because an About tab of the same name also stands alone
    // while the gate is closed.
    auto *about = child<QWidget>(child<QWidget>(&p, "cloud-tabs-view"), "cloud-about-tab");
    auto *live = about->findChild<QWidget *>(QStringLiteral("feature-card-0"));
    EXPECT_EQ(live->findChild<QLabel *>(QStringLiteral("feature-chip")), nullptr);
    // The fading is a graphics effect, so a live card has none at all and not one at full opacity.
    EXPECT_EQ(live->graphicsEffect(), nullptr);
    // The other six cards stay as they are when the gate is closed.
    for (int i = 1; i < 7; ++i)
        EXPECT_NE(about->findChild<QWidget *>(QStringLiteral("feature-card-%1").arg(i))
                      ->findChild<QLabel *>(QStringLiteral("feature-chip")),
            nullptr);
    EXPECT_EQ(about->findChild<QLabel *>(QStringLiteral("about-subtitle"))->text(),
        texts().cloudAboutSubtitleOpen());

    // Signing out closes the gate at once: the About tab alone again.
    tabs->setCurrentIndex(3);
    world.auth.give(AuthSession::signedOut());
    EXPECT_TRUE(
        eventually([&] { return !test_support::unhiddenChildOrNull<QWidget>(&p, "cloud-tabs-view"); }));
    EXPECT_NE(test_support::unhiddenChildOrNull<QWidget>(&p, "cloud-about-tab"), nullptr);
    // The switch is still on from before, so a session alone opens the gate again.
    world.auth.give({.userId = QStringLiteral("uid-1")});
    QWidget *view = nullptr;
    ASSERT_TRUE(eventually([&] {
        return (view = test_support::unhiddenChildOrNull<QWidget>(&p, "cloud-tabs-view")) != nullptr;
    }));
    // Looked up again, because the tabs may have been rebuilt and the earlier pointer may no
    // longer be good.
    tabs = child<QTabBar>(view, "cloud-tabs");
    // The last tab was chosen before signing out, so index 0 shows that the choice is not carried
    // into the next session.
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(CloudSyncTest, AFailingDiscoveryIsReportedOnceAndNeverWhileTheGateIsClosed)
{
    world.actions.discoveryFails = true;
    page();
    // A session without the switch: the gate is still closed.
    world.auth.give({.userId = QStringLiteral("uid-1")});
    // Closed, the page reads no discovery at all.
    EXPECT_FALSE(world.crashes.contexts.contains(QStringLiteral("cloudDocumentDiscovery")));
    // Opening the gate starts the discovery, and this first failure is the one that is reported.
    world.state->sync().remoteSwitchOpen().set(true);
    EXPECT_TRUE(eventually(
        [&] { return world.crashes.contexts.contains(QStringLiteral("cloudDocumentDiscovery")); }));
    // Failing again after a reload: no second report.
    world.state->sync().refreshDocument();
    EXPECT_TRUE(eventually([&] { return world.state->sync().discovery().value().hasError(); }));
    world.state->sync().refreshDocument();
    EXPECT_TRUE(eventually([&] { return world.state->sync().discovery().value().hasError(); }));
    // The first failure and the failing reloads after it leave one entry between them.
    EXPECT_EQ(world.crashes.contexts.count(QStringLiteral("cloudDocumentDiscovery")), 1);
}

TEST_F(CloudSyncTest, AFailedReadIsReportedOnceOnTheWayIntoTheError)
{
    // Set before the tab is built, so that the very first read fails.
    world.actions.documentUidFails = true;
    QWidget &tab = syncTab();
    EXPECT_TRUE(eventually([&] { return visible("sync-document-failed"); }));
    // After a failed read the card cannot tell whether the document is already bound, and it does
    // not offer to enable it.
    EXPECT_FALSE(visible("sync-enable"));
    EXPECT_EQ(world.crashes.contexts.count(QStringLiteral("cloudSyncDocumentState")), 1);
    // Read again, and again failing: nothing more is reported.
    world.state->sync().refreshDocument();
    EXPECT_TRUE(eventually([&] { return visible("sync-document-failed"); }));
    world.state->sync().refreshDocument();
    EXPECT_TRUE(eventually([&] { return visible("sync-document-failed"); }));
    EXPECT_EQ(world.crashes.contexts.count(QStringLiteral("cloudSyncDocumentState")), 1);
    (void)tab;
}

// ---- signed out, signed in -------------------------------------------------

TEST_F(CloudSyncTest, SignedOutTheCardOffersOnlySignIn)
{
    // The card is put into a window of its own, because the page shows only its About tab to
    // someone who is signed out.
    window = new QWidget;
    auto *column = new QVBoxLayout(window);
    auto *card = new SyncSection(world.context(&door), window);
    column->addWidget(card);
    window->show();
    EXPECT_TRUE(visible("sync-sign-in-line"));
    // Nothing about an account or a document may appear before there is a session, and neither may
    // the commands.
    for (const char *gone :
        {"sync-signed-in-as", "sync-document-line", "sync-enable", "sync-now", "sync-line"})
        EXPECT_FALSE(visible(gone)) << gone;
    press(card, "sync-sign-in");
    // The card asks the door for the sign-in dialog; the fake counts the request and shows
    // nothing.
    EXPECT_TRUE(eventually([&] { return door.signIns == 1; }));
    // Nowhere to sign in: the button stays, disabled.
    auto *alone = new SyncSection(world.context(nullptr), window);
    column->addWidget(alone);
    EXPECT_FALSE(child<QPushButton>(alone, "sync-sign-in")->isEnabled());
}

TEST_F(CloudSyncTest, SignedInTheCardNamesTheAccountAndTheDocument)
{
    QWidget &tab = syncTab();
    // fullText gives the whole sentence, while the label may show it shortened when there is too
    // little room.
    EXPECT_EQ(child<design::ElidedLabel>(&tab, "sync-signed-in-as")->fullText(),
        QStringLiteral("Signed in as ana@example.test"));
    EXPECT_EQ(text("sync-document-line"), QStringLiteral("Document: Tillora"));
    EXPECT_FALSE(visible("sync-sign-in"));
    EXPECT_TRUE(visible("sync-cloud-sees"));
    EXPECT_TRUE(text("sync-cloud-sees").contains(QStringLiteral("never amounts, payees or memos")));
    // An address made of spaces counts as none, so the card falls back to words that name no
    // address.
    world.auth.give({.userId = QStringLiteral("uid-1"), .email = QStringLiteral("  ")});
    EXPECT_TRUE(eventually([&] {
        return child<design::ElidedLabel>(&tab, "sync-signed-in-as")->fullText()
            == QStringLiteral("Signed in as this account");
    }));
    press(&tab, "sync-sign-out");
    EXPECT_TRUE(eventually([&] { return world.signIn.signOuts == 1; }));
}

// ---- turning sync on -------------------------------------------------------

TEST_F(CloudSyncTest, EnableRunsAtOnceWithoutOtherDocumentsAndShowsBusyUntilItEnds)
{
    // Set before the press. The enable stops on it after writing its call, which keeps the card
    // busy for as long as the test needs.
    world.actions.hold = std::make_shared<OneShot<void>>();
    world.actions.enable = [](std::optional<int>) {
        DocumentSyncEnableFlowResult r = ran(Inner::enabled);
        r.documentsUsed = 2;
        return r;
    };
    QWidget &tab = syncTab();
    EXPECT_FALSE(visible("sync-documents-hint"));
    press(&tab, "sync-enable");
    auto *enable = child<QPushButton>(&tab, "sync-enable");
    EXPECT_TRUE(eventually([&] { return enable->text() == QStringLiteral("Enabling…"); }));
    // The disabled button keeps a second press from starting another enable.
    EXPECT_FALSE(enable->isEnabled());
    // Discovery found no other synced document, so there is nothing to ask about.
    EXPECT_EQ(openDialog(QStringLiteral("enable-confirm")), nullptr);
    // Binds the document while the enable is still held. When the card reads the state again after
    // the run, it finds doc-1.
    world.actions.documentUid = QStringLiteral("doc-1");
    world.actions.hold->set();
    EXPECT_TRUE(eventually([&] { return text("sync-enable-message") == texts().cloudEnableEnabled(); }));
    EXPECT_EQ(world.actions.calls, QStringList {QStringLiteral("enable:uid-1|-")});
    // The 2 comes from documentsUsed in the result, the 5 is the limit for an account.
    EXPECT_EQ(text("sync-slots-used"), QStringLiteral("2 of 5 documents used"));
    // The document is now bound: Sync now in place of Enable, the message kept.
    EXPECT_TRUE(eventually([&] { return visible("sync-now"); }));
    // Checked again after the buttons have changed: reading the newly bound document must not wipe
    // the message that has just appeared.
    EXPECT_EQ(text("sync-enable-message"), texts().cloudEnableEnabled());
    // The result carried no recovery code, so no offer follows.
    EXPECT_EQ(openDialog(QStringLiteral("recovery-code-offer")), nullptr);
}

TEST_F(CloudSyncTest, WithOtherSyncedDocumentsEnableAsksFirst)
{
    world.actions.discovery = {.found = {{.documentUid = QStringLiteral("other-doc"), .dekVersion = 1}}};
    QWidget &tab = syncTab();
    // The hint shows that discovery has arrived. Pressing earlier could find no other documents
    // yet, and Enable would then run without asking.
    EXPECT_TRUE(eventually([&] { return visible("sync-documents-hint"); }));
    press(&tab, "sync-enable");
    answer("enable-confirm", "confirm-cancel");
    // Cancelling runs no command and leaves the button ready for another try.
    EXPECT_TRUE(world.actions.calls.isEmpty());
    EXPECT_TRUE(child<QPushButton>(&tab, "sync-enable")->isEnabled());
    press(&tab, "sync-enable");
    answer("enable-confirm", "confirm-accept");
    EXPECT_TRUE(
        eventually([&] { return world.actions.calls == QStringList {QStringLiteral("enable:uid-1|-")}; }));
}

TEST_F(CloudSyncTest, EachEnableOutcomeLeadsToItsNextStep)
{
    // The device's name reaches the sentence that needs it.
    world.actions.enable
        = [](std::optional<int>) { return DocumentSyncEnableFlowResult {.kind = Flow::needsPeerApproval}; };
    QWidget &tab = syncTab();
    press(&tab, "sync-enable");
    EXPECT_TRUE(eventually(
        [&] { return text("sync-enable-message").contains(QStringLiteral("on your Ana's laptop and")); }));
    // Waiting for another device's approval does not bring the offer to set up again; a tombstoned
    // key, below, does.
    EXPECT_FALSE(visible("sync-set-up-again-enable"));

    // A removed device is offered to set itself up again.
    world.actions.enable
        = [](std::optional<int>) { return DocumentSyncEnableFlowResult {.kind = Flow::ownKeyTombstoned}; };
    press(&tab, "sync-enable");
    EXPECT_TRUE(eventually([&] { return visible("sync-set-up-again-enable"); }));
    EXPECT_EQ(text("sync-enable-message"), texts().cloudEnableOwnKeyTombstoned());

    // A failure shows its sentence, is recorded, and frees the button.
    world.actions.enable = [](std::optional<int>) -> DocumentSyncEnableFlowResult {
        throw std::runtime_error("RestTransportFailure(commit, network): secret detail");
    };
    press(&tab, "sync-enable");
    // The card shows its own fixed sentence. The text of the exception, which may hold details of
    // the connection, must not reach the screen.
    EXPECT_TRUE(eventually([&] { return text("sync-enable-error") == texts().cloudEnableFailed(); }));
    EXPECT_EQ(text("sync-enable-message"), QString());
    EXPECT_FALSE(visible("sync-set-up-again-enable"));
    EXPECT_TRUE(child<QPushButton>(&tab, "sync-enable")->isEnabled());
    // The whole list is compared, so this also shows that the two outcomes before recorded
    // nothing: they were returned as results and not thrown.
    EXPECT_EQ(world.crashes.contexts, QStringList {QStringLiteral("devSyncEnable")});

    // A floor that could not be recorded adds its warning line and is recorded.
    world.actions.enable = [](std::optional<int>) {
        DocumentSyncEnableFlowResult r = ran(Inner::enabled);
        // Sync is on all the same, so the success sentence stays and the warning goes on a second
        // line.
        r.inner.ownFloorRecordFailed = true;
        return r;
    };
    press(&tab, "sync-enable");
    EXPECT_TRUE(eventually([&] {
        return text("sync-enable-message")
            == texts().cloudEnableEnabled() + u'\n' + texts().cloudFloorRecordFailed();
    }));
    // Looks at the last entry, because the failure before it is still in the list.
    EXPECT_EQ(world.crashes.contexts.last(), QStringLiteral("devSyncEnable.authorFloorRecord"));
    EXPECT_EQ(text("sync-enable-error"), QString());
}

TEST_F(CloudSyncTest, AnUnanchoredListIsAnsweredByThePromptAndContinueRerunsWithItsHead)
{
    // Plays both rounds. Without a head the list is unanchored at version 7; once a head is
    // passed, the enable goes through.
    world.actions.enable = [](std::optional<int> head) {
        if (head)
            return ran(Inner::enabled);
        DocumentSyncEnableFlowResult r = ran(Inner::unanchored);
        r.inner.headVersion = 7;
        r.inner.signerDescription = QStringLiteral("Bo's desktop");
        r.inner.hasLastVerifiedList = true;
        return r;
    };
    QWidget &tab = syncTab();
    press(&tab, "sync-enable");
    // The holder is there before the prompt is. The wait below therefore also asks for a button
    // inside it, which exists once the prompt has been built.
    QWidget *holder = child<QWidget>(&tab, "sync-enable-continue");
    ASSERT_TRUE(eventually(
        [&] { return holder->isVisible() && childOrNull<QPushButton>(holder, "prompt-not-my-device"); }));
    // An unanchored list has no sentence of its own, so the message stays empty beside the prompt.
    EXPECT_EQ(text("sync-enable-message"), QString());
    EXPECT_TRUE(
        child<QLabel>(holder, "continue-prompt-text")->text().contains(QStringLiteral("yet: Bo's desktop.")));
    // Going to verify the device opens Cloud Devices and leaves the prompt in place, so the other
    // button can still be used after it.
    press(holder, "prompt-verify-device");
    EXPECT_EQ(door.wentTo, std::vector {DestinationId::cloudDevices});
    // Cancelling the confirmation keeps the prompt and runs nothing.
    press(holder, "prompt-not-my-device");
    answer("continue-confirm", "confirm-cancel");
    // The one call is the first press of Enable; the cancelled confirmation added none.
    EXPECT_EQ(world.actions.calls.size(), 1);
    EXPECT_TRUE(holder->isVisible());
    press(holder, "prompt-not-my-device");
    answer("continue-confirm", "confirm-accept");
    EXPECT_TRUE(eventually([&] { return text("sync-enable-message") == texts().cloudEnableEnabled(); }));
    // Continue runs the enable again with the headVersion of the result it answers, here 7, so the
    // user agrees to that version of the list.
    EXPECT_EQ(world.actions.calls.last(), QStringLiteral("enable:uid-1|7"));
    EXPECT_TRUE(eventually([&] { return !holder->isVisible(); }));
}

TEST(CloudSyncPrompts, EachListResultGetsItsOwnPrompt)
{
    QWidget parent;
    // Each call builds a new prompt under `parent`, which owns it and deletes it at the end. A
    // null prompt is turned into the word "none".
    const auto promptText = [&](const DocumentSyncEnableResult &r) -> QString {
        QWidget *prompt = buildManifestContinuePrompt(
            r, [](int) {}, nullptr, &parent);
        return prompt ? child<QLabel>(prompt, "continue-prompt-text")->text() : QStringLiteral("none");
    };
    // hasLastVerifiedList is left false here. Without an earlier list to fall back on there is no
    // way to continue, and the prompt offers only to verify the device.
    DocumentSyncEnableResult unanchored {
        .kind = Inner::unanchored, .headVersion = 3, .signerDescription = QStringLiteral("Bo")};
    EXPECT_FALSE(promptText(unanchored).contains(QStringLiteral("continue without it")));
    QWidget *alone = buildManifestContinuePrompt(
        unanchored, [](int) {}, nullptr, &parent);
    EXPECT_EQ(childOrNull<QPushButton>(alone, "prompt-not-my-device"), nullptr);
    EXPECT_NE(childOrNull<QPushButton>(alone, "prompt-verify-device"), nullptr);
    // With no signer the prompt uses the general sentence; once the signer is known, it names the
    // device the list claims to come from.
    DocumentSyncEnableResult forged {.kind = Inner::forged, .headVersion = 4};
    EXPECT_EQ(promptText(forged), CloudTexts(l10n(&parent)).cloudForgedPrompt());
    forged.signerDescription = QStringLiteral("Cy's tablet");
    EXPECT_TRUE(promptText(forged).contains(
        QStringLiteral("It claims to come from Cy's tablet, a device you trust")));
    // A result that needs no answer gets no prompt at all.
    EXPECT_EQ(promptText({.kind = Inner::enabled}), QStringLiteral("none"));
}

// ---- the recovery code offer -----------------------------------------------

TEST_F(CloudSyncTest, AMintedRecoveryCodeIsOfferedAfterTheEnabledSentence)
{
    world.actions.enable = [](std::optional<int>) {
        DocumentSyncEnableFlowResult r = ran(Inner::enabled);
        const QByteArray code("WORD-WORD-WORD");
        // The code in the result is what brings up the offer; an enabled result without one ends
        // at its sentence.
        r.recoveryCode = std::make_shared<SecretBytes>(
            std::span(reinterpret_cast<const unsigned char *>(code.constData()), std::size_t(code.size())));
        return r;
    };
    QWidget &tab = syncTab();
    press(&tab, "sync-enable");
    QDialog *offer = waitForDialog("recovery-code-offer");
    ASSERT_NE(offer, nullptr);
    // The sentence is already on screen while the offer is open, so the user knows that sync is on
    // before being asked to keep the code.
    EXPECT_EQ(text("sync-enable-message"), texts().cloudEnableEnabled());
    EXPECT_EQ(offer->findChild<QLabel *>(QStringLiteral("recovery-code"))->text(),
        QStringLiteral("WORD-WORD-WORD"));
    // Still enabling until the offer is answered.
    EXPECT_FALSE(child<QPushButton>(&tab, "sync-enable")->isVisible()
        && child<QPushButton>(&tab, "sync-enable")->isEnabled());
    // Done stays disabled until the box is ticked, so the tick has to come before the click.
    offer->findChild<QCheckBox *>(QStringLiteral("recovery-saved-it"))->setChecked(true);
    QTest::mouseClick(offer->findChild<QPushButton *>(QStringLiteral("recovery-done")), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return !openDialog(QStringLiteral("recovery-code-offer")); }));
}

class RecoveryOfferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dialog is made directly, without a page or a state. The chooser reads `path` when it
        // is asked; an empty one plays a cancelled save.
        dialog = new RecoveryCodeOfferDialog(
            QStringLiteral("ABCD-EFGH"), &clipboard,
            [this](reports::SaveRequest request) -> QCoro::Task<std::optional<QString>> {
                // Also tells a test that the chooser ran, the one trace that a cancelled save
                // leaves.
                suggested = request.suggestedName;
                std::optional<QString> chosen = path;
                co_return chosen;
            },
            &crashes);
        dialog->show();
    }
    // Gives null if the dialog has already been deleted, and deleting null does nothing.
    void TearDown() override { delete dialog.data(); }
    void press(const char *name) { QTest::mouseClick(child<QPushButton>(dialog, name), Qt::LeftButton); }
    QString shown(const char *name) const
    {
        // Unlike text() in the page's fixture, this looks the label up with child, as a widget
        // that has to exist; a hidden one reads as empty.
        auto *label = child<QLabel>(dialog, name);
        return label->isVisible() ? label->text() : QString();
    }

    QTemporaryDir dir;
    test_support::CloudClipboard clipboard;
    test_support::RecordingCrashReporter crashes;
    QPointer<RecoveryCodeOfferDialog> dialog;
    std::optional<QString> path;
    QString suggested;
};

TEST_F(RecoveryOfferTest, NeitherEscapeNorClosingDismissesItUntilTicked)
{
    // Three ways out are tried: the key, closing the window and a direct reject. All have to be
    // refused while the box is not ticked, or the code could be lost by accident.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(child<QPushButton>(dialog, "recovery-done")->isEnabled());
    press("recovery-skip");
    // The view that asks about skipping is no way around this either; Escape is refused there too.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    press("recovery-go-back");
    child<QCheckBox>(dialog, "recovery-saved-it")->setChecked(true);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Closing may delete the dialog as well as hide it, so a null pointer counts as gone.
    EXPECT_TRUE(eventually([&] { return !dialog || !dialog->isVisible(); }));
}

TEST_F(RecoveryOfferTest, SkippingTakesTwoStepsAndGoingBackKeepsTheNote)
{
    press("recovery-copy");
    // The code goes through the secret clipboard, once and without any words around it.
    EXPECT_TRUE(eventually([&] { return clipboard.copies == QStringList {QStringLiteral("ABCD-EFGH")}; }));
    EXPECT_TRUE(eventually([&] { return shown("recovery-saved-note") == QStringLiteral("Copied."); }));
    press("recovery-skip");
    EXPECT_TRUE(child<QWidget>(dialog, "recovery-skip-view")->isVisible());
    press("recovery-go-back");
    // The note belongs to the first view and has to survive the visit to the other one, so the
    // user still sees that the code was copied.
    EXPECT_EQ(shown("recovery-saved-note"), QStringLiteral("Copied."));
    press("recovery-skip");
    // The first press only asks; this second one closes the dialog, without the box being ticked.
    press("recovery-skip-anyway");
    EXPECT_TRUE(eventually([&] { return !dialog->isVisible(); }));
}

TEST_F(RecoveryOfferTest, SavingWritesTheExactFileForItsOwnerOnly)
{
    // Cancelled: nothing changes.
    press("recovery-save");
    // The chooser has run by now, so the two empty texts below mean that cancelling was taken
    // quietly and not that nothing has happened yet.
    EXPECT_TRUE(eventually([&] { return suggested == QStringLiteral("tillora-recovery-code.txt"); }));
    EXPECT_EQ(shown("recovery-saved-note"), QString());
    EXPECT_EQ(shown("recovery-save-error"), QString());

    // A place that cannot be written: the error, then a good place replaces it.
    path = dir.filePath(QStringLiteral("missing/code.txt"));
    press("recovery-save");
    // The folder "missing" does not exist, so the file cannot be created there.
    EXPECT_TRUE(eventually([&] { return !shown("recovery-save-error").isEmpty(); }));
    EXPECT_EQ(crashes.contexts, QStringList {QStringLiteral("recoveryCodeSaveToFile")});
    path = dir.filePath(QStringLiteral("code.txt"));
    // A file is already at the chosen place, with other content and made with ordinary
    // permissions. Saving has to replace the text as well as narrow who may read it.
    QFile old(*path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older file");
    old.close();
    press("recovery-save");
    EXPECT_TRUE(eventually([&] { return shown("recovery-saved-note") == QStringLiteral("Saved."); }));
    // A save that works takes away the error of the one before it.
    EXPECT_EQ(shown("recovery-save-error"), QString());
    QFile saved(*path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()),
        recoveryCodeFileContent(l10n(dialog), QStringLiteral("ABCD-EFGH")));
    // The mask keeps the group and other bits for reading and writing, and none of them may be
    // set. The owner's own bits are not looked at.
    EXPECT_EQ(saved.permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                | QFileDevice::WriteOther),
        QFileDevice::Permissions());
    // Saving does not count as an answer; the dialog stays until the box is ticked or the code is
    // skipped.
    EXPECT_TRUE(dialog->isVisible());
}

// ---- sync now, start again, set up again -------------------------------------

TEST_F(CloudSyncTest, RefusedRecordsThenAPullShowBothLines)
{
    world.actions.documentUid = QStringLiteral("doc-1");
    // One record is refused while 3 go through. A refusal of this kind does not end the run, so
    // the pull still follows.
    world.actions.pushed
        = [] { return PushRunResult {.recordsPushed = 3, .refusedRecordUids = {QStringLiteral("r1")}}; };
    world.actions.pulled = [] {
        // The line is built from the counts 3, 5 and 4; the last one is zero and adds no words.
        return PullCounts {.missingKeyVersions = {4}, .resultLine = msg::syncResultLine(3, 5, 4, 0)};
    };
    QWidget &tab = syncTab();
    press(&tab, "sync-now");
    EXPECT_TRUE(
        eventually([&] { return text("sync-message") == QStringLiteral("Pushed 3, pulled 5, wrote 4."); }));
    EXPECT_EQ(text("sync-line"), QStringLiteral("1 change couldn't be synced. It'll be retried."));
    // The order is fixed: push, pull, then the step after a successful pull. The pull is told the
    // 3 records pushed.
    EXPECT_EQ(world.actions.calls,
        (QStringList {QStringLiteral("push:uid-1"), QStringLiteral("pull:uid-1|3"),
            QStringLiteral("afterPull:uid-1")}));
    // Key versions that the pull could not find are passed on to the state, where the rest of the
    // program can read them.
    EXPECT_EQ(world.state->sync().missingKeyVersions().value(), QSet<int> {4});
    EXPECT_EQ(child<QPushButton>(&tab, "sync-now")->text(), QStringLiteral("Sync now"));
}

TEST_F(CloudSyncTest, ATriageNoticeEndsTheRunWithoutAPull)
{
    world.actions.documentUid = QStringLiteral("doc-1");
    world.actions.hold = std::make_shared<OneShot<void>>();
    // Here the push brings a notice of its own, which ends the run, unlike the refused records in
    // the test before.
    world.actions.pushed
        = [] { return PushRunResult {.notice = msg::syncRefusedNotice(2), .changesTooLarge = 1}; };
    QWidget &tab = syncTab();
    press(&tab, "sync-now");
    auto *button = child<QPushButton>(&tab, "sync-now");
    EXPECT_TRUE(
        eventually([&] { return button->text() == QStringLiteral("Syncing…") && !button->isEnabled(); }));
    world.actions.hold->set();
    EXPECT_TRUE(eventually([&] { return button->isEnabled(); }));
    // The notice about 2 changes comes first, then the count of 1 that is too large, joined into
    // one line.
    EXPECT_EQ(text("sync-line"),
        QStringLiteral(
            "2 changes couldn't be synced. They'll be retried. 1 change is too large to sync. Check "
            "Document lists it."));
    EXPECT_EQ(text("sync-message"), QString());
    // No pull was made, and so no step after one either.
    EXPECT_EQ(world.actions.calls, QStringList {QStringLiteral("push:uid-1")});
}

TEST_F(CloudSyncTest, EachRefusalOfSyncNowEndsInItsOneLine)
{
    world.actions.documentUid = QStringLiteral("doc-1");
    world.actions.words = QStringLiteral("Bo's desktop (…a1b2)");
    QWidget &tab = syncTab();
    const CloudTexts t = texts();
    // `raise` throws what the push is to fail with, and `recorded` says whether that failure also
    // goes to the crash reporter.
    struct Case {
        std::function<void()> raise;
        QString line;
        QString message;
        bool recorded;
    };
    // The first three are answers the sync can rightly give, so they are told and not recorded. A
    // missing key and a broken connection are recorded under "devSync".
    const std::vector<Case> cases = {
        {[] { throw ManifestFloorSelfRevokedException(); }, t.cloudSelfRevoked(), {}, false},
        {[] { throw ManifestFloorNeedsVerificationException(QStringLiteral("dev-9"), 12); },
            t.cloudSignerNotVerified(QStringLiteral("Bo's desktop (…a1b2)")), {}, false},
        {[] { throw ManifestFloorAlarmedException(5, 3); }, t.cloudFloorRefused(), {}, false},
        {[] { throw NoDocumentKeyHeldError(); }, t.cloudNoDocumentKey(), {}, true},
        {[] { throw std::runtime_error("RestTransportFailure(commit, network): 503"); },
            t.cloudSyncDidNotFinish(), {}, true},
    };
    for (const Case &c : cases) {
        // The cases share one page and one reporter, so the list is emptied to show what this case
        // alone adds.
        world.crashes.contexts.clear();
        // Holds a reference to the case. That is enough because the loop waits for the run to end
        // before it moves on.
        world.actions.pushed = [&c]() -> PushRunResult {
            c.raise();
            return {};
        };
        press(&tab, "sync-now");
        EXPECT_TRUE(eventually([&] {
            return child<QPushButton>(&tab, "sync-now")->isEnabled() && !text("sync-line").isEmpty();
        }));
        EXPECT_EQ(text("sync-line"), c.line);
        EXPECT_EQ(text("sync-message"), c.message);
        EXPECT_EQ(
            world.crashes.contexts, c.recorded ? QStringList {QStringLiteral("devSync")} : QStringList {});
        EXPECT_FALSE(visible("sync-set-up-again-sync"));
    }
    // The exception carries only the id dev-9. The card asks for words that describe that signer
    // and puts them into its line.
    EXPECT_TRUE(world.actions.calls.contains(QStringLiteral("signerWords:dev-9")));
    // An alarm is not final: the card first tries to recover the floor, passing on the 5 and the 3
    // of the exception. Only when that gives false, as here, is the refusal shown.
    EXPECT_TRUE(world.actions.calls.contains(QStringLiteral("recoverFloor:5|3")));
    // A floor alarm the recovery resolves is good news, in the message.
    world.actions.floorRecovers = true;
    world.actions.pushed = []() -> PushRunResult { throw ManifestFloorAlarmedException(5, std::nullopt); };
    press(&tab, "sync-now");
    EXPECT_TRUE(eventually([&] { return text("sync-message") == t.cloudFloorRecovered(); }));
    // The good news stands in the message, and the refusal left by the last case has to go.
    EXPECT_EQ(text("sync-line"), QString());
}

TEST_F(CloudSyncTest, ABindingMismatchOffersANewDocumentWithoutAskingAgain)
{
    world.actions.documentUid = QStringLiteral("doc-1");
    // Every push fails this way, so the second press brings the dialog up again after the first
    // was cancelled.
    world.actions.pushed = []() -> PushRunResult { throw DocumentBindingMismatch(QStringLiteral("doc-1")); };
    world.actions.startAgain
        = [](std::optional<int>) { return DocumentSyncEnableFlowResult {.kind = Flow::ownKeyTombstoned}; };
    QWidget &tab = syncTab();
    press(&tab, "sync-now");
    answer("binding-mismatch", "mismatch-cancel");
    EXPECT_TRUE(eventually([&] { return child<QPushButton>(&tab, "sync-now")->isEnabled(); }));
    // Cancelling leaves the push as the only call; nothing was started again.
    EXPECT_EQ(world.actions.calls, QStringList {QStringLiteral("push:uid-1")});
    press(&tab, "sync-now");
    answer("binding-mismatch", "mismatch-new-document");
    // The outcome of starting again appears beside Sync now, not in the message that belongs to
    // Enable, and the offer to set up again comes with it.
    EXPECT_TRUE(eventually([&] { return text("sync-message") == texts().cloudEnableOwnKeyTombstoned(); }));
    EXPECT_EQ(world.actions.calls.last(), QStringLiteral("startAgain:uid-1|-"));
    // Choosing a new document in the dialog already is the consent, so the confirmation that the
    // Start again button asks for is left out.
    EXPECT_EQ(openDialog(QStringLiteral("start-again-confirm")), nullptr);
    EXPECT_TRUE(visible("sync-set-up-again-sync"));
    EXPECT_TRUE(child<QPushButton>(&tab, "sync-now")->isEnabled());
}

TEST_F(CloudSyncTest, ARefusedKeyOffersStartAgainOnlyOnceReAnchored)
{
    world.actions.documentUid = QStringLiteral("doc-1");
    // The key is refused and the account is not yet re-anchored. Syncing cannot work and starting
    // again is not possible yet, so neither button is shown.
    world.actions.standing = {.syncRefused = true};
    QWidget &tab = syncTab();
    EXPECT_TRUE(eventually([&] { return visible("sync-key-refused"); }));
    EXPECT_FALSE(visible("sync-now"));
    EXPECT_FALSE(visible("sync-start-again"));

    world.actions.standing = {.syncRefused = true, .accountReAnchored = true};
    world.actions.startAgain = [](std::optional<int>) { return ran(Inner::enabled); };
    // The new standing is seen once the document's state is read again, which this asks for.
    world.state->sync().refreshDocument();
    EXPECT_TRUE(eventually([&] { return visible("sync-start-again"); }));
    press(&tab, "sync-start-again");
    answer("start-again-confirm", "confirm-cancel");
    EXPECT_TRUE(world.actions.calls.isEmpty());
    press(&tab, "sync-start-again");
    answer("start-again-confirm", "confirm-accept");
    EXPECT_TRUE(eventually([&] { return text("sync-message") == texts().cloudEnableEnabled(); }));
    EXPECT_EQ(world.actions.calls, QStringList {QStringLiteral("startAgain:uid-1|-")});
    // A failed start again: its line and its record.
    world.actions.startAgain
        = [](std::optional<int>) -> DocumentSyncEnableFlowResult { throw std::runtime_error("down"); };
    // The standing is scripted and still says refused, so the button is there for a second run
    // even after the first one succeeded.
    press(&tab, "sync-start-again");
    answer("start-again-confirm", "confirm-accept");
    EXPECT_TRUE(eventually([&] { return text("sync-line") == texts().cloudSyncDidNotFinish(); }));
    // Starting again has a context of its own, apart from the one used by Sync now.
    EXPECT_EQ(world.crashes.contexts, QStringList {QStringLiteral("devSyncRematerialize")});
}

TEST_F(CloudSyncTest, SetUpAgainAsksFirstAndSaysWhenTheWipeFailed)
{
    world.actions.enable
        = [](std::optional<int>) { return DocumentSyncEnableFlowResult {.kind = Flow::ownKeyTombstoned}; };
    QWidget &tab = syncTab();
    press(&tab, "sync-enable");
    EXPECT_TRUE(eventually([&] { return visible("sync-set-up-again-enable"); }));
    press(&tab, "sync-set-up-again-enable");
    answer("set-up-again-confirm", "confirm-cancel");
    // Looks for this one entry and not for an empty list, which already holds the enable from
    // before.
    EXPECT_FALSE(world.actions.calls.contains(QStringLiteral("setUpAgain:uid-1")));
    EXPECT_EQ(text("sync-enable-message"), texts().cloudEnableOwnKeyTombstoned());

    world.actions.wipeFails = true;
    press(&tab, "sync-set-up-again-enable");
    answer("set-up-again-confirm", "confirm-accept");
    // The failure is shown beside Enable, where the offer was made.
    EXPECT_TRUE(eventually([&] { return text("sync-enable-error") == texts().cloudSetUpAgainFailed(); }));
    EXPECT_EQ(world.crashes.contexts, QStringList {QStringLiteral("setUpThisDeviceAgain")});
    // The offer stays and can be pressed, so the user can try the wipe again.
    EXPECT_TRUE(child<QPushButton>(&tab, "sync-set-up-again-enable")->isEnabled());

    world.actions.wipeFails = false;
    press(&tab, "sync-set-up-again-enable");
    answer("set-up-again-confirm", "confirm-accept");
    // Once the wipe has worked, the offer, the sentence about the removed key and the earlier
    // error all go together.
    EXPECT_TRUE(eventually([&] { return !visible("sync-set-up-again-enable"); }));
    EXPECT_EQ(text("sync-enable-message"), QString());
    EXPECT_EQ(text("sync-enable-error"), QString());
}

// ---- joining the synced document -------------------------------------------

class CloudSyncJoinTest : public CloudSyncTest {
protected:
    // The open file claims doc-1 and this device holds no binding for it.
    QWidget &mismatched()
    {
        // Longer than eight characters, so that the shortened name suggested for the new file can
        // be told from the full uid in the join call.
        world.actions.documentUid = QStringLiteral("0123456789abcdef");
        world.actions.pushed
            = []() -> PushRunResult { throw DocumentBindingMismatch(QStringLiteral("0123456789abcdef")); };
        return syncTab();
    }
    void openSynced(QWidget &tab)
    {
        press(&tab, "sync-now");
        answer("binding-mismatch", "mismatch-open-synced");
        // The button is enabled again when the whole run has ended, the join included. Tests can
        // therefore read the lines straight after this call, without waiting.
        EXPECT_TRUE(eventually([&] { return child<QPushButton>(&tab, "sync-now")->isEnabled(); }));
    }
    QTemporaryDir folder;
};

TEST_F(CloudSyncJoinTest, JoiningSuggestsTheNameAndNeverReplacesAFile)
{
    QWidget &tab = mismatched();
    // Cancelled: nothing happens.
    openSynced(tab);
    // Asserted and not merely expected, since the next lines read the first element.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].suggestedName, QStringLiteral("joined-01234567.tldb"));
    EXPECT_EQ(asked[0].extension, QStringLiteral("tldb"));
    // `savePath` is still empty, so the chooser was cancelled; that is no failure and leaves no
    // line.
    EXPECT_EQ(text("sync-line"), QString());

    // A typed name whose completed form exists is refused, and nothing is joined.
    QFile existing(folder.filePath(QStringLiteral("Family.tldb")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // The name is typed without its extension. Completed, it is Family.tldb, which exists, so the
    // check has to be made on the completed name and not on the typed one.
    savePath = folder.filePath(QStringLiteral("Family"));
    openSynced(tab);
    EXPECT_EQ(
        text("sync-line"), QStringLiteral("Join needs a genuinely empty document — choose a new file name."));
    // So is a file of the exact name chosen.
    savePath = existing.fileName();
    openSynced(tab);
    EXPECT_EQ(text("sync-line"), texts().cloudJoinFileExists());
    // The calls are put into one string so that a join to any document or path would be found.
    EXPECT_FALSE(world.actions.calls.join(u' ').contains(QStringLiteral("join:")));

    // A new name joins, and the file open before loses its claim.
    savePath = folder.filePath(QStringLiteral("Joined"));
    QString joinedAt;
    world.actions.join = [&](const QString &path) {
        joinedAt = path;
        return DocumentJoinResult::joined;
    };
    openSynced(tab);
    EXPECT_EQ(text("sync-message"), texts().cloudJoined());
    EXPECT_EQ(text("sync-line"), QString());
    // The command receives the completed and cleaned path: "Joined" has become Joined.tldb.
    EXPECT_EQ(joinedAt, QDir::cleanPath(folder.filePath(QStringLiteral("Joined.tldb"))));
    // "unbind" is how the fake writes that the file open before gives up its claim to the
    // document.
    EXPECT_TRUE(world.actions.calls.contains(QStringLiteral("join:0123456789abcdef|uid-1|unbind")));
}

TEST_F(CloudSyncJoinTest, EachJoinRefusalHasItsSentence)
{
    QWidget &tab = mismatched();
    // The scripted joins create no file, so this name stays free and each case gets past the check
    // for an existing file.
    savePath = folder.filePath(QStringLiteral("new.tldb"));
    struct Case {
        std::function<DocumentJoinResult(const QString &)> join;
        QString line;
        // The context that is expected in the crash reporter; empty means that the refusal is told
        // but not recorded.
        QString recorded;
    };
    const std::vector<Case> cases = {
        {[](const QString &) { return DocumentJoinResult::refusedNotEmpty; }, texts().cloudJoinNotEmpty(),
            {}},
        {[](const QString &) { return DocumentJoinResult::alreadyBoundLocally; },
            texts().cloudJoinAlreadyBound(), {}},
        {[](const QString &) -> DocumentJoinResult {
             throw std::runtime_error("sqlite: disk I/O error at /x");
         },
            texts().cloudJoinFailed(main().render(classifiedMessage(FailureReason::internal))),
            QStringLiteral("devDocumentJoin")},
    };
    for (const Case &c : cases) {
        world.crashes.contexts.clear();
        world.actions.join = c.join;
        openSynced(tab);
        EXPECT_EQ(text("sync-line"), c.line);
        // The thrown text holds a path and the words of the database; the user is given the
        // sentence for its class of failure instead.
        EXPECT_FALSE(text("sync-line").contains(QStringLiteral("sqlite")));
        EXPECT_EQ(text("sync-message"), QString());
        EXPECT_EQ(world.crashes.contexts, c.recorded.isEmpty() ? QStringList {} : QStringList {c.recorded});
    }
}

TEST(CloudSyncJoinTarget, TheOpenDocumentAndAnyExistingFileAreRefused)
{
    const AppLocalizationsEn table;
    QTemporaryDir dir;
    const QString open = dir.filePath(QStringLiteral("Home.tldb"));
    QFile file(open);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString link = dir.filePath(QStringLiteral("Link.tldb"));
    // A second name for the open document. Writing through the link would reach the same file.
    ASSERT_TRUE(QFile::link(open, link));
    const QString dangling = dir.filePath(QStringLiteral("Gone.tldb"));
    // The link exists but its target does not. An ordinary check for existence follows the link
    // and says no, although the name is taken.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nothing")), dangling));

    const auto refused = [&](const QString &path) { return refusedJoinTarget(table, open, path); };
    // The same file in another spelling, with "/./" in the path, so comparing the strings as typed
    // would not recognise it.
    const std::optional<SyncedJoin> itself = refused(dir.path() + QStringLiteral("/./Home.tldb"));
    ASSERT_TRUE(itself);
    EXPECT_EQ(syncedJoinFailureLine(table, *itself),
        QStringLiteral(
            "You can't replace the document that is open now. Choose a different name, or close this "
            "document first."));
    ASSERT_TRUE(refused(link));
    // Both outcomes refuse, but the open document comes back as `failed` with a sentence of its
    // own, while any other taken name is `fileExists`.
    EXPECT_EQ(refused(link)->outcome, SyncedJoinOutcome::failed);
    for (const QString &taken : {dangling, open}) {
        // No document is open this time, so Home.tldb is just another file that exists.
        const std::optional<SyncedJoin> other = refusedJoinTarget(table, std::nullopt, taken);
        ASSERT_TRUE(other) << taken.toStdString();
        EXPECT_EQ(other->outcome, SyncedJoinOutcome::fileExists);
    }
    // A free name gives no refusal at all.
    EXPECT_FALSE(refused(dir.filePath(QStringLiteral("New.tldb"))));
}

// ---- the status lines ------------------------------------------------------

TEST_F(CloudSyncTest, TheCardsOwnLineStandsOverTheLiveLineUntilCleared)
{
    world.actions.documentUid = QStringLiteral("doc-1");
    QWidget &tab = syncTab();
    EXPECT_FALSE(visible("sync-line"));
    // Set in the state, as the live sync would do, and not by a press on this card.
    world.state->sync().statusLine().set({.warning = QStringLiteral("Live says hello.")});
    EXPECT_TRUE(eventually([&] { return text("sync-line") == QStringLiteral("Live says hello."); }));
    world.actions.pushed = []() -> PushRunResult { throw ManifestFloorSelfRevokedException(); };
    press(&tab, "sync-now");
    // Both have something to say now; the card's own answer to the press wins.
    EXPECT_TRUE(eventually([&] { return text("sync-line") == texts().cloudSelfRevoked(); }));
    // The waiting lines have a label of their own, so they appear along with the card's line and
    // do not compete with it.
    world.state->sync().autoSync().set({.changesWaiting = 2, .waitingForConnection = true});
    EXPECT_TRUE(eventually([&] {
        return text("sync-auto-lines")
            == QStringLiteral("2 changes waiting to sync.\nWaiting for a connection.");
    }));
    // Another document: what the card said of the last one goes.
    world.actions.documentUid = QStringLiteral("doc-2");
    world.state->sync().refreshDocument();
    // The live line was not set a second time: it was only covered, and it shows again once the
    // card's own line is cleared.
    EXPECT_TRUE(eventually([&] { return text("sync-line") == QStringLiteral("Live says hello."); }));
}

} // namespace
} // namespace tl::ui
