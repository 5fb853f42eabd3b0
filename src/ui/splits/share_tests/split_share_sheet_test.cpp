// The share sheet, the redeem dialog and the page's pending invite over fake
// sharing services, driven by clicks.

#include "tl_ui_splits/splits_page.h"

#include "tl_core/identity/auth_service.h"
#include "tl_state/areas/account/identity.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/splits/split_cells.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/page_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

using page_testing::await;
using page_testing::eventually;
using test_support::child;
using test_support::childOrNull;

// Runs the share sheet, the redeem dialog and the splits page over in-memory services, with the
// split store of the fixture's state underneath. The fakes write down what they are asked for,
// such as names published, people invited and tokens redeemed, and give fixed answers. A test
// clicks, waits with eventually until the screen or a record changes, and then compares the two.
// The sheet and the dialog get the fakes directly, while the page finds them through the state's
// split cells, which a test fills before it builds the page.
class FakeShare final : public split::SplitShareService {
public:
    QList<QString> published; // group names
    QString owner;
    QList<QString> minted; // person uids
    // Makes a single minting fail: mintPersonalInvite reads and clears it in one step, so the call
    // after that succeeds.
    bool failNext = false;
    // Keeps the group's name and the owner's name and ignores the rest, so the other arguments go
    // unchecked here.
    QCoro::Task<void> shareGroup(QString, QList<split::SplitExpense>, QString, QString groupName,
        QList<split::SplitPerson>, QString ownerDisplayName) override
    {
        published.append(groupName);
        owner = ownerDisplayName;
        co_return;
    }
    // The person is recorded before the call can throw, so a failed try shows in `minted` too. The
    // link is built from the uid alone, so two mintings for one person give equal links and
    // `minted` is what tells them apart.
    QCoro::Task<split::SplitShareLink> mintPersonalInvite(QString, split::SplitPerson person) override
    {
        minted.append(person.uid);
        if (std::exchange(failNext, false))
            throw split::AtelioSplitShareException(split::AtelioSplitShareProblem::unavailable);
        co_return split::SplitShareLink {
            QStringLiteral("https://invites.example/s?claimToken=atsplit_") + person.uid};
    }
    // A group the owner "u-sam" shared with "m-ann".
    QCoro::Task<split::SharedSplitGroup> fetchGroup(QString groupId) override
    {
        // The expense names its people by member id. One of them, m-ann, is also the memberId in
        // the answer of FakeClaims, and that match is how the redeeming user is found among the
        // members.
        split::SplitExpense e;
        e.uid = QStringLiteral("shared-1");
        e.currency = QStringLiteral("USD");
        e.total = Decimal(40);
        e.payments = {{QStringLiteral("u-sam"), Decimal(40)}};
        e.participantIds = {QStringLiteral("u-sam"), QStringLiteral("m-ann")};
        e.description = QStringLiteral("Cabin");
        co_return split::SharedSplitGroup {.groupId = groupId,
            .name = QStringLiteral("Trip"),
            .members = {{QStringLiteral("u-sam"), QStringLiteral("Sam")},
                {QStringLiteral("m-ann"), QStringLiteral("Ann")}},
            .expenses = {e}};
    }
};

class FakeClaims final : public split::SplitClaimService {
public:
    // Set by a test to play a link that was opened earlier; redeeming it or dropping it empties it
    // again.
    std::optional<QString> pending;
    QList<std::pair<QString, QString>> redeemed; // name, token ("" for the pending one)
    int dropped = 0;
    // Both ways of redeeming give this same outcome, so a test tells them apart by what `redeemed`
    // holds.
    split::AtelioSplitClaimOutcome answer {.groupId = QStringLiteral("g1"),
        .groupName = QStringLiteral("Trip"),
        .memberId = QStringLiteral("m-ann")};
    QString tokenPrefix() const override { return QStringLiteral("atsplit_"); }
    // Reading the token does not use it up: it stays until redeemPending or dropPending clears it.
    QCoro::Task<std::optional<QString>> pendingToken() override { co_return std::optional<QString>(pending); }
    QCoro::Task<bool> captureFromUri(QUrl) override { co_return false; }
    QCoro::Task<void> dropPending() override
    {
        ++dropped;
        pending.reset();
        co_return;
    }
    // Goes through claimTokenOfTyped instead of a canned result, so the dialog is tested with the
    // parsing itself: a link ending in claimToken=atsplit_abc has to come out as atsplit_abc.
    std::optional<QString> tokenFromTyped(const QString &text) const override
    {
        return split::claimTokenOfTyped(text, QUrl(QStringLiteral("https://invites.example")), tokenPrefix());
    }
    // Records an empty token, which marks this route in `redeemed`, and answers even if nothing
    // was pending.
    QCoro::Task<std::optional<split::AtelioSplitClaimOutcome>> redeemPending(QString name) override
    {
        redeemed.append({name, QString()});
        pending.reset();
        co_return std::optional<split::AtelioSplitClaimOutcome>(answer);
    }
    QCoro::Task<split::AtelioSplitClaimOutcome> redeemManualToken(QString name, QString token) override
    {
        redeemed.append({name, token});
        co_return split::AtelioSplitClaimOutcome(answer);
    }
};

// Holds the split name in a plain member: a test sets `text` before it opens a sheet and reads it
// afterwards to see what was saved.
class MemoryName final : public split::SplitTextPreference {
public:
    QString text;
    QCoro::Task<QString> load() override { co_return QString(text); }
    QCoro::Task<void> save(QString value) override
    {
        text = std::move(value);
        co_return;
    }
};

class SignedIn final : public AuthService {
public:
    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)> deliver) override
    {
        // The session is delivered inside the call, before the subscription exists, so a watcher
        // knows the user without a turn of the event loop. Nothing is delivered later, hence the
        // bare subscription.
        deliver(AsyncValue<AuthSession>::data(current()));
        return std::make_unique<Subscription>();
    }
    AuthSession current() const override
    {
        return {.userId = QStringLiteral("u1"), .email = QStringLiteral("sam@example.test")};
    }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override { co_return QStringLiteral("t"); }
};

// The helpers find widgets by object name below `shown`, the widget last put up with show(), so
// they work alike for a sheet, a dialog or the page.
struct SplitShareSheetTest : page_testing::PageFixture {
    FakeShare share;
    FakeClaims claims;
    MemoryName name;

    // Asks `state` anew on every call, so after a test replaces the state it gives the new store.
    // The wait is an EXPECT: a store that never gets ready fails the test but is still returned.
    SplitStore &store()
    {
        SplitStore &s = state->splits().store();
        EXPECT_TRUE(eventually([&] { return s.status() == SplitStore::Status::ready; }));
        return s;
    }
    // 30 USD, paid in full by the user and split between the user and `others`. The uid is fixed,
    // so two dinners stand for the same expense.
    split::SplitExpense dinner(const QStringList &others)
    {
        split::SplitExpense e;
        e.uid = QStringLiteral("e1");
        e.currency = QStringLiteral("USD");
        e.total = Decimal(30);
        e.payments = {{split::kMe, Decimal(30)}};
        e.participantIds = QStringList {split::kMe} + others;
        // The blanks belong to the test: the sheet has to show and publish this as "Dinner".
        e.description = QStringLiteral("  Dinner ");
        return e;
    }
    // The name preference is lent by pointer, so a name typed into the sheet can be read back from
    // `name.text` once it is saved.
    AtelioSplitShareSheet &sheet(const split::SplitExpense &e)
    {
        (void)store();
        return show(std::make_unique<AtelioSplitShareSheet>(
            AtelioSplitShareSheet::Given {
                .service = share, .store = store(), .expense = e, .splitName = &name},
            nullptr, clock));
    }
    RedeemInviteDialog &dialog(bool pending = false)
    {
        return show(std::make_unique<RedeemInviteDialog>(
            RedeemInviteDialog::Given {.claims = claims, .splitName = &name, .pending = pending}));
    }
    // Waits for the button to exist and to be enabled, as both can depend on work that is still
    // running. A failed ASSERT leaves this helper and not the test, which carries on with its next
    // line.
    void click(const QString &key)
    {
        auto *w = waitFor<QPushButton>(shown.get(), key);
        ASSERT_NE(w, nullptr) << key.toStdString();
        ASSERT_TRUE(eventually([&] { return w->isEnabled(); })) << key.toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // A missing or hidden label reads as empty, so waiting for a text also waits until the label
    // is shown.
    QString text(const char *key)
    {
        auto *label = childOrNull<QLabel>(shown.get(), QString::fromLatin1(key));
        return label && label->isVisible() ? label->text() : QString();
    }
    // Works by key presses because QLineEdit emits textEdited for those and not for setText. With
    // an empty `typed` the Backspace alone clears the field.
    void type(const char *key, const QString &typed)
    {
        auto *field = child<QLineEdit>(shown.get(), QString::fromLatin1(key));
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, typed);
    }
};

TEST_F(SplitShareSheetTest, TheSheetSaysWhoReadsBeforePublishingAsTheSplitName)
{
    name.text = QStringLiteral("Sam");
    const QString ann = await(store().addPerson(QStringLiteral("Ann"))).uid;
    AtelioSplitShareSheet &s = sheet(dinner({ann}));
    EXPECT_EQ(text("share-read-note"), QStringLiteral("Members of this group can read its expenses."));
    EXPECT_EQ(text("share-title"), QStringLiteral("Share \"Dinner\""));
    auto *field = child<QLineEdit>(&s, "share-name-field");
    // The stored name arrives after the sheet is shown, so the test waits for it before typing
    // over it.
    ASSERT_TRUE(eventually([&] { return field->text() == QStringLiteral("Sam"); }));
    EXPECT_TRUE(share.published.isEmpty()) << "nothing goes out before Share";

    // An empty name turns the publish button off; the name typed next turns it on again, which
    // click() waits for.
    type("share-name-field", QString());
    EXPECT_FALSE(child<QPushButton>(&s, "share-publish")->isEnabled());
    type("share-name-field", QStringLiteral("Sam K."));
    click(QStringLiteral("share-publish"));
    ASSERT_TRUE(eventually([&] { return !text("share-shared-title").isEmpty(); }));
    EXPECT_EQ(text("share-shared-title"), QStringLiteral("Split shared \"Dinner\""));
    EXPECT_EQ(share.published, QList<QString> {QStringLiteral("Dinner")});
    EXPECT_EQ(share.owner, QStringLiteral("Sam K."));
    EXPECT_EQ(name.text, QStringLiteral("Sam K.")) << "kept as the split name";
    // An invite button is named after the person's uid, and the uid comes from the store.
    EXPECT_NE(childOrNull<QPushButton>(&s, QStringLiteral("personal-invite-") + ann), nullptr);
}

TEST_F(SplitShareSheetTest, ASplitWithNoOneToInviteSaysSo)
{
    name.text = QStringLiteral("Sam");
    split::SplitPerson linked = await(store().addPerson(QStringLiteral("Lee")));
    // Changes the local copy, which is all shareablePeople looks at; the person in the store stays
    // unlinked.
    linked.linkedMemberId = QStringLiteral("m-lee");
    EXPECT_TRUE(AtelioSplitShareSheet::shareablePeople({linked}).isEmpty());
    // The user is the only participant. Lee is in the store but not in this split, so after
    // publishing there is still no one to invite.
    AtelioSplitShareSheet &s = sheet(dinner({}));
    click(QStringLiteral("share-publish"));
    ASSERT_TRUE(eventually([&] { return !text("share-nobody-line").isEmpty(); }));
    EXPECT_EQ(text("share-nobody-line"), QStringLiteral("Add a person to this split to share it with them."));
    EXPECT_TRUE(
        s.findChildren<QPushButton *>(QRegularExpression(QStringLiteral("^personal-invite-"))).isEmpty());
}

TEST_F(SplitShareSheetTest, EachInviteIsMintedOnceAndCopiedThroughTheClipboard)
{
    name.text = QStringLiteral("Sam");
    const QString ann = await(store().addPerson(QStringLiteral("Ann"))).uid;
    const QString bob = await(store().addPerson(QStringLiteral("Bob"))).uid;
    (void)sheet(dinner({ann, bob}));
    click(QStringLiteral("share-publish"));
    const QString annRow = QStringLiteral("personal-invite-") + ann;
    click(annRow);
    ASSERT_TRUE(
        eventually([&] { return text("share-invite-copied") == QStringLiteral("Invite for Ann copied."); }));
    const QString annLink = QStringLiteral("https://invites.example/s?claimToken=atsplit_") + ann;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), annLink);
    // Emptied so that the second click has to fill it again; otherwise the link left from the
    // first would pass the check.
    QGuiApplication::clipboard()->clear();
    click(annRow);
    ASSERT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text() == annLink; }));
    EXPECT_EQ(share.minted, QList<QString> {ann}) << "the second tap copies the same link";

    // A failed minting shows its line; the next tap mints anew.
    share.failNext = true;
    click(QStringLiteral("personal-invite-") + bob);
    ASSERT_TRUE(eventually(
        [&] { return text("share-invite-failure") == QStringLiteral("Could not create that invite."); }));
    click(QStringLiteral("personal-invite-") + bob);
    ASSERT_TRUE(
        eventually([&] { return text("share-invite-copied") == QStringLiteral("Invite for Bob copied."); }));
    // Ann appears once for two clicks, as her link was kept. Bob appears twice: the try that
    // failed and the one that gave a link.
    EXPECT_EQ(share.minted, (QList<QString> {ann, bob, bob}));
}

TEST_F(SplitShareSheetTest, TheRedeemDialogShowsTheNameMembersWillSeeAndTakesAPastedLink)
{
    name.text = QStringLiteral("Ann B.");
    RedeemInviteDialog &d = dialog();
    auto *field = child<QLineEdit>(&d, "redeem-name-field");
    ASSERT_TRUE(eventually([&] { return field->text() == QStringLiteral("Ann B."); }));
    EXPECT_EQ(text("redeem-shown-as"), QStringLiteral("Its members will see you as \"Ann B.\"."));
    EXPECT_EQ(child<QLineEdit>(&d, "redeem-token-field")->placeholderText(), QStringLiteral("atsplit_…"));

    type("redeem-token-field", QStringLiteral("hello"));
    click(QStringLiteral("redeem-confirm"));
    ASSERT_TRUE(eventually([&] {
        return text("redeem-failure") == QStringLiteral("That doesn't look like a split invite code.");
    }));
    // The typed text is turned down before any redeem call goes out.
    EXPECT_TRUE(claims.redeemed.isEmpty());

    // Unlike the share sheet, this dialog takes an empty name: the line below it changes, and the
    // service is later handed an empty string.
    type("redeem-name-field", QString());
    EXPECT_EQ(text("redeem-shown-as"),
        QStringLiteral("Its members will see you by the name the person who invited you chose."));
    // Blanks and link are peeled off before redeeming, so the service gets the bare atsplit_abc.
    type("redeem-token-field", QStringLiteral("  https://invites.example/s?claimToken=atsplit_abc  "));
    click(QStringLiteral("redeem-confirm"));
    ASSERT_TRUE(eventually([&] { return d.result() == QDialog::Accepted; }));
    EXPECT_EQ(
        claims.redeemed, (QList<std::pair<QString, QString>> {{QString(), QStringLiteral("atsplit_abc")}}));
    EXPECT_EQ(d.outcome(), claims.answer);
}

TEST_F(SplitShareSheetTest, ThePageSharesTheChosenSplitAndAsksForASignInFirst)
{
    SplitCells &splits = state->splits();
    splits.shareService().set(&share);
    splits.claimService().set(&claims);
    await(store().saveExpense(dinner({})));
    // No identity: no one is signed in.
    SplitsPage &signedOut = show(std::make_unique<SplitsPage>(splits, state->lists().accountLists()));
    int signInAsked = 0;
    signedOut.setSignInAction([&signInAsked] { ++signInAsked; });
    auto *list = child<QListView>(&signedOut, "splits-list");
    // The list fills after the page is shown, and the test needs a row it can choose.
    ASSERT_TRUE(eventually([&] { return list->model()->rowCount() == 1; }));
    EXPECT_FALSE(child<QPushButton>(&signedOut, "share-split")->isEnabled()) << "no split chosen";
    // Choosing a row is what enables the share button, which was off a moment ago.
    list->setCurrentIndex(list->model()->index(0, 0));
    click(QStringLiteral("share-split"));
    ASSERT_TRUE(eventually([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(snacks.current()->text, QStringLiteral("Sign in to share or redeem a split."));
    EXPECT_EQ(snacks.current()->actionLabel, QStringLiteral("Sign in"));
    EXPECT_EQ(childOrNull<AtelioSplitShareSheet>(&signedOut, "share-sheet"), nullptr);
    // Presses "Sign in" on the notice, which has to end in the callback given to setSignInAction.
    snacks.triggerCurrentAction();
    EXPECT_EQ(signInAsked, 1);
    click(QStringLiteral("redeem-invite"));
    ASSERT_TRUE(eventually([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(childOrNull<RedeemInviteDialog>(&signedOut, "redeem-invite-dialog"), nullptr);

    // Signed in: the page goes before the state it reads.
    shown.reset();
    // Static because the state built next is given a pointer to it and lives on after this
    // function returns.
    static SignedIn auth;
    state = std::make_unique<AppState>(AppStateOverrides {.supportBase = dir.path(),
        .sessions = manager.get(),
        .userPreferences = &userPreferences,
        .identity = {.authService = &auth}});
    // The cells belong to the state, so the service set on the old one has to be set again.
    // `splits` refers to the old state too, which is why the lines from here on go through
    // `state`.
    state->splits().shareService().set(&share);
    (void)store();
    // Saved under the same uid, e1, as before the change of state; the list is expected to show
    // one row.
    await(store().saveExpense(dinner({})));
    // Passing the identity is what lets the page see the signed-in user; without it the sheet
    // would not open.
    SplitsPage &page = show(
        std::make_unique<SplitsPage>(state->splits(), state->lists().accountLists(), &state->identity()));
    auto *rows = child<QListView>(&page, "splits-list");
    ASSERT_TRUE(eventually([&] { return rows->model()->rowCount() == 1; }));
    rows->setCurrentIndex(rows->model()->index(0, 0));
    click(QStringLiteral("share-split"));
    EXPECT_NE(waitFor<AtelioSplitShareSheet>(shown.get(), QStringLiteral("share-sheet")), nullptr);
    EXPECT_TRUE(share.published.isEmpty()) << "the sheet asks first";
}

TEST_F(SplitShareSheetTest, APendingInviteIsRedeemedOnlyAfterTheUserSaysYes)
{
    // Outlives the state, which the fixture ends after this test's members.
    static SignedIn auth;
    state = std::make_unique<AppState>(AppStateOverrides {.supportBase = dir.path(),
        .sessions = manager.get(),
        .userPreferences = &userPreferences,
        .identity = {.authService = &auth}});
    name.text = QStringLiteral("Ann B.");
    claims.pending = QStringLiteral("atsplit_link");
    SplitCells &splits = state->splits();
    // The name and both services are in place before the page is built, as the page looks for a
    // pending invite by itself.
    splits.splitName().set(&name);
    splits.claimService().set(&claims);
    splits.shareService().set(&share);
    (void)store();
    show(std::make_unique<SplitsPage>(splits, state->lists().accountLists(), &state->identity()));
    // No click leads here: the page opens the dialog on its own because a token is pending.
    auto *asked = waitFor<RedeemInviteDialog>(shown.get(), QStringLiteral("redeem-invite-dialog"));
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(claims.redeemed.isEmpty()) << "nothing before the answer";
    auto *field = child<QLineEdit>(asked, "redeem-name-field");
    ASSERT_TRUE(eventually([&] { return field->text() == QStringLiteral("Ann B."); }));
    QTest::mouseClick(child<QPushButton>(asked, "redeem-confirm"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !claims.redeemed.isEmpty(); }));
    // The empty token shows that the pending invite was redeemed, not a typed code.
    EXPECT_EQ(claims.redeemed.first(), (std::pair<QString, QString> {QStringLiteral("Ann B."), QString()}));
    ASSERT_TRUE(eventually([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(snacks.current()->text, QStringLiteral("\"Trip\" was added to your account."));
    // The group's expense is kept, the user's member as "me", the owner a linked person.
    ASSERT_TRUE(eventually([&] { return store().expenses().size() == 1; }));
    // The shared expense lists u-sam and m-ann. The outcome says the user is m-ann, so that id
    // becomes kMe, while u-sam keeps its id and its place.
    EXPECT_EQ(store().expenses().first().participantIds, (QStringList {QStringLiteral("u-sam"), split::kMe}));
    const QList<split::SplitPerson> people = store().people();
    // Sam alone is added as a person; the user's own member is not.
    ASSERT_EQ(people.size(), 1);
    EXPECT_EQ(people.first().name, QStringLiteral("Sam"));
    EXPECT_TRUE(people.first().isLinkedPeer());
    EXPECT_EQ(people.first().sourceGroupId, QStringLiteral("g1"));

    // A second link: the user says no, and it goes.
    claims.pending = QStringLiteral("atsplit_other");
    // Setting `pending` on the fake tells the page nothing; raising the epoch is what makes it
    // look again.
    splits.bumpCaptureEpoch();
    RedeemInviteDialog *again = nullptr;
    ASSERT_TRUE(eventually([&] {
        // The dialog answered earlier may still be a child of the page, so a visible one is looked
        // for.
        for (auto *d : shown->findChildren<RedeemInviteDialog *>())
            if (d->isVisible())
                again = d;
        return again != nullptr;
    }));
    QTest::mouseClick(child<QPushButton>(again, "redeem-cancel"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return claims.dropped == 1; }));
    // Still the one redeem from the first link: saying no drops the token without redeeming it.
    EXPECT_EQ(claims.redeemed.size(), 1);
}

} // namespace
} // namespace tl::ui
