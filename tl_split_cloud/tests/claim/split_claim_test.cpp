// Capturing invite links and redeeming claim tokens against the stand-in.

#include "split_cloud_fixture.h"

#include "tl_core/message_ids.h"
#include "tl_split/split_json.h"
#include "tl_testing/loopback_http.h"

#include <QUrlQuery>

namespace tl::split::test {
namespace {

using SplitClaimTest = SplitCloudTest;

QUrl appLink(const QString &token)
{
    return appInviteLink(token);
}

// Checks the returned flag and the stored text together, so a link cannot be reported as refused
// and still be kept.
TEST_F(SplitClaimTest, OnlyAnAppLinkWithAPrefixedTokenIsKeptAndTheLastOneWins)
{
    const QString prefix = standin->splitClaimPrefix();
    const struct {
        const char *link;
        bool kept;
    } cases[] = {
        {"tillora-atelio://split/join?claimToken=atsplit_abc", true},
        {"tillora-atelio://split?claimToken=atsplit_abc-_9", true},
        {"tillora-atelio://split/join?claimToken=atsplitabc", false}, // no "_": not the prefix
        {"tillora-atelio://split/join?claimToken=otherpf_abc", false},
        {"tillora-atelio://split/join?claimToken=atsplit_", false},
        {"tillora-atelio://split/join?claimToken=atsplit_a%2Fb", false},
        {"tillora-atelio://other/join?claimToken=atsplit_abc", false},
        {"https://split/join?claimToken=atsplit_abc", false},
        {"tillora-atelio://split/join", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        // Without this, a token kept by an earlier row would make a refused link look kept, since
        // a refusal leaves the preference as it was.
        joiner->pending.text.clear();
        EXPECT_EQ(await(joiner->claims->captureFromUri(QUrl(QString::fromLatin1(c.link)))), c.kept);
        EXPECT_EQ(!joiner->pending.text.isEmpty(), c.kept);
    }
    // Both captures succeed, and the second overwrites the first because the preference holds a
    // single token.
    EXPECT_TRUE(await(joiner->claims->captureFromUri(appLink(prefix + QStringLiteral("first")))));
    EXPECT_TRUE(await(joiner->claims->captureFromUri(appLink(prefix + QStringLiteral("second")))));
    EXPECT_EQ(await(joiner->claims->pendingToken()), prefix + QStringLiteral("second"));
}

// The three accepted forms are a bare code, a web link under the invite base and an app link; each
// gives the same token.
TEST_F(SplitClaimTest, ATypedCodeOrAPastedLinkGivesItsToken)
{
    const QString base = standin->origin();
    const QString token = QStringLiteral("atsplit_Zx9");
    // Blanks around a code are dropped, as they easily come along when text is pasted.
    EXPECT_EQ(joiner->claims->tokenFromTyped(QStringLiteral("  atsplit_Zx9 ")), token);
    EXPECT_EQ(joiner->claims->tokenFromTyped(base + QStringLiteral("/s?claimToken=atsplit_Zx9")), token);
    EXPECT_EQ(
        joiner->claims->tokenFromTyped(QStringLiteral("tillora-atelio://split/join?claimToken=atsplit_Zx9")),
        token);
    // The token itself is well formed here: the link is refused for its host, and the next one for
    // a path other than "/s".
    EXPECT_EQ(
        joiner->claims->tokenFromTyped(QStringLiteral("https://elsewhere.example/s?claimToken=atsplit_Zx9")),
        std::nullopt);
    EXPECT_EQ(
        joiner->claims->tokenFromTyped(base + QStringLiteral("/x?claimToken=atsplit_Zx9")), std::nullopt);
    EXPECT_EQ(joiner->claims->tokenFromTyped(QStringLiteral("hello")), std::nullopt);
    // Only outer blanks are forgiven; one inside the code makes it no token.
    EXPECT_EQ(joiner->claims->tokenFromTyped(QStringLiteral("atsplit_ two")), std::nullopt);
}

// What each answer does to a pending token.
TEST_F(SplitClaimTest, ADefiniteAnswerRemovesThePendingTokenAndATransientOneKeepsIt)
{
    // Publishes group "g1" and mints the invite for "p-ann", which the linked outcome below relies
    // on.
    const QString token = publishAndMint();
    const struct {
        int status;
        int count;
        bool kept;
    } transient[] = {{401, 2, true}, {500, 1, true}, {503, 1, true}};
    // Captured once for all the transient rows: each row relies on the one before having kept the
    // token.
    ASSERT_TRUE(await(joiner->claims->captureFromUri(appLink(token))));
    for (const auto &c : transient) {
        SCOPED_TRACE(c.status);
        standin->addFault({.method = QStringLiteral("POST"),
            .pathGlob = QStringLiteral("/LinkMember"),
            .status = c.status,
            .count = c.count});
        EXPECT_EQ(await(joiner->claims->redeemPending(QStringLiteral("Ann B."))), std::nullopt);
        EXPECT_EQ(await(joiner->claims->pendingToken()), token);
    }
    // The network layer sends a POST once more on a connection closed unanswered.
    standin->addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("/LinkMember"),
        .drop = true,
        .count = 2});
    // Two dropped connections use up both attempts, so the call throws and redeemToken treats it
    // as no answer.
    EXPECT_EQ(await(joiner->claims->redeemPending(QStringLiteral("Ann B."))), std::nullopt);
    EXPECT_EQ(await(joiner->claims->pendingToken()), token);
    // Any fault left over would hit the redeeming that is meant to succeed next.
    standin->clearFaults();

    // 200: linked, and the token goes.
    const auto linked = await(joiner->claims->redeemPending(QStringLiteral("  Ann B. ")));
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked,
        (AtelioSplitClaimOutcome {.groupId = QStringLiteral("g1"),
            .groupName = QStringLiteral("Dinner"),
            .memberId = QStringLiteral("p-ann")}));
    EXPECT_EQ(await(joiner->claims->pendingToken()), std::nullopt);
    // The name arrives trimmed, and the request holds nothing beyond the token and the name.
    EXPECT_EQ(joiner->functionsHttp->bodiesTo(QStringLiteral("/LinkMember")).last(),
        (QJsonObject {{"token", token}, {"displayName", "Ann B."}}));

    // 409: claimed already, by anyone.
    Side stranger(*standin, clock, kStranger);
    ASSERT_TRUE(await(stranger.claims->captureFromUri(appLink(token))));
    // The refusal is compared as a whole outcome, so it must carry no group or member id. It also
    // empties the stranger's preference, which the next capture starts from.
    EXPECT_EQ(await(stranger.claims->redeemPending(QString())),
        (AtelioSplitClaimOutcome {.problem = AtelioSplitClaimProblem::alreadyClaimed}));
    EXPECT_EQ(await(stranger.claims->pendingToken()), std::nullopt);
    EXPECT_EQ(messageOf(AtelioSplitClaimProblem::alreadyClaimed), msg::splitsClaimAlreadyClaimed());

    // 404: a token no one minted.
    ASSERT_TRUE(await(
        stranger.claims->captureFromUri(appLink(standin->splitClaimPrefix() + QStringLiteral("nope")))));
    // The made-up token has the right prefix, so the capture accepts it; only the backend can tell
    // that it was never minted.
    EXPECT_EQ(await(stranger.claims->redeemPending(QString())),
        (AtelioSplitClaimOutcome {.problem = AtelioSplitClaimProblem::expired}));
    EXPECT_EQ(await(stranger.claims->pendingToken()), std::nullopt);

    // 410: past its time.
    const SplitShareLink second
        = await(owner->share->mintPersonalInvite(QStringLiteral("g1"), person(QStringLiteral("p-bob"))));
    standin->expireSplitInvites();
    // The minted link is a web link, which captureFromUri does not take, so its token is read out
    // and put into an app link.
    ASSERT_TRUE(await(stranger.claims->captureFromUri(
        appLink(QUrlQuery(QUrl(second.url)).queryItemValue(QStringLiteral("claimToken"))))));
    EXPECT_EQ(await(stranger.claims->redeemPending(QString())),
        (AtelioSplitClaimOutcome {.problem = AtelioSplitClaimProblem::expired}));
    EXPECT_EQ(await(stranger.claims->pendingToken()), std::nullopt);
    EXPECT_EQ(messageOf(AtelioSplitClaimProblem::expired), msg::splitsClaimExpired());
}

// Follows one member's access from denied to granted, with a stranger who never redeems as the
// contrast.
TEST_F(SplitClaimTest, ALinkedMemberReadsTheGroupAndNoOneElseDoes)
{
    const QString token = publishAndMint(QString());
    Side stranger(*standin, clock, kStranger);
    // The denial is checked before redeeming, so that the later read of the same document can only
    // succeed through the claim.
    const auto before = await(joiner->client->get(QStringLiteral("split_groups/g1")));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, cloud::CloudStoreFailureKind::permissionDenied);

    // A blank name sends none: the member keeps the name of the invite.
    const AtelioSplitClaimOutcome linked
        = await(joiner->claims->redeemManualToken(QStringLiteral("   "), token));
    EXPECT_EQ(linked,
        (AtelioSplitClaimOutcome {.groupId = QStringLiteral("g1"), .memberId = QStringLiteral("p-ann")}))
        << "a group without a name answers none";
    // The blank name was trimmed to nothing, so the request has no displayName key at all.
    EXPECT_EQ(joiner->functionsHttp->bodiesTo(QStringLiteral("/LinkMember")).last(),
        (QJsonObject {{"token", token}}));
    EXPECT_TRUE(joiner->pending.text.isEmpty()) << "a typed token is never stored";

    const auto group = await(joiner->client->get(QStringLiteral("split_groups/g1")));
    ASSERT_TRUE(group) << group.error().message.toStdString();
    const auto expenses
        = await(joiner->client->runQuery(QStringLiteral("expenses"), QStringLiteral("split_groups/g1")));
    ASSERT_TRUE(expenses);
    EXPECT_EQ(expenses->size(), 1);
    const auto member = await(joiner->client->get(QStringLiteral("split_groups/g1/members/p-ann")));
    ASSERT_TRUE(member && *member);
    // Still the name the owner published, since the claim sent none.
    EXPECT_EQ((**member).value(QStringLiteral("displayName")), QStringLiteral("Ann"));
    // Redeeming ties the member document to the joiner's own user id.
    EXPECT_EQ((**member).value(QStringLiteral("linkedUid")), kFriend);
    // A member reads, never writes.
    EXPECT_FALSE(await(joiner->client->commit({cloud::UpdateWrite {.path = QStringLiteral("split_groups/g1"),
        .fields = {{QStringLiteral("name"), QStringLiteral("Mine")}}}})));
    // Checked after the claim: one linked member does not open the group to other users.
    EXPECT_FALSE(await(stranger.client->get(QStringLiteral("split_groups/g1"))));
}

TEST_F(SplitClaimTest, ATypedCodeWithoutAnAnswerFailsAndIsNotKept)
{
    const QString token = publishAndMint();
    standin->addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("/LinkMember"), .status = 503});
    try {
        (void)await(joiner->claims->redeemManualToken(QStringLiteral("Ann"), token));
        FAIL() << "redeemed";
    } catch (const AtelioSplitClaimException &e) {
        // redeemToken gives nullopt for the 503, and redeemManualToken turns that into the
        // exception whose message is read here.
        EXPECT_EQ(e.message(), msg::splitsServerUnreachable());
    }
    EXPECT_TRUE(joiner->pending.text.isEmpty());
    // Signed out: no request at all.
    joiner->auth.token.reset();
    // Counted before the two signed-out attempts and compared after them, which proves that
    // neither reached the network.
    const qsizetype sent = joiner->functionsHttp->sent.size();
    // The same missing ID token surfaces differently: the typed path lets the Failure through,
    // while redeemPending below swallows it and keeps the token.
    EXPECT_THROW((void)await(joiner->claims->redeemManualToken(QStringLiteral("Ann"), token)), Failure);
    ASSERT_TRUE(await(joiner->claims->captureFromUri(appLink(token))));
    EXPECT_EQ(await(joiner->claims->redeemPending(QStringLiteral("Ann"))), std::nullopt);
    EXPECT_EQ(await(joiner->claims->pendingToken()), token) << "kept until someone is signed in";
    EXPECT_EQ(joiner->functionsHttp->sent.size(), sent);
}

// Answers no stand-in gives: a 200 without the group, with an id that is no
// path segment, or without a group name.
TEST(SplitClaimAnswers, A200WithoutAGroupOrWithAnOddIdAddsNothing)
{
    // The server's handler reads this by reference, so each case changes the reply by assigning to
    // it. Declared before the server, it also outlives it.
    QByteArray answer;
    test_support::LoopbackHttpServer server(
        [&answer](const test_support::RecordedRequest &) { return test_support::CannedReply::json(answer); });
    ManualClock clock;
    FakeAuth auth;
    auth.token = QStringLiteral("t");
    MemoryPreference pending;
    cloud::BackendFunctions functions(net::parseEndpoint(server.address()).value(), clock);
    AtelioSplitClaimService claims({.auth = auth,
        .functions = functions,
        .pending = pending,
        .prefix = QStringLiteral("atsplit_"),
        .inviteBase = QUrl(server.address())});
    // In turn: no group id, no member id, a group id with slashes, and ".." as member id, each of
    // which must add nothing. The last row is valid and only lacks a group name, which is allowed.
    const struct {
        const char *body;
        std::optional<AtelioSplitClaimOutcome> outcome;
    } cases[] = {
        {R"({"memberId":"m"})", AtelioSplitClaimOutcome {.problem = AtelioSplitClaimProblem::notAdded}},
        {R"({"groupId":"g"})", AtelioSplitClaimOutcome {.problem = AtelioSplitClaimProblem::notAdded}},
        {R"({"groupId":"g/../x","memberId":"m"})",
            AtelioSplitClaimOutcome {.problem = AtelioSplitClaimProblem::notAdded}},
        {R"({"groupId":"g","memberId":".."})",
            AtelioSplitClaimOutcome {.problem = AtelioSplitClaimProblem::notAdded}},
        {R"({"groupId":"g","memberId":"m"})",
            AtelioSplitClaimOutcome {.groupId = QStringLiteral("g"), .memberId = QStringLiteral("m")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        answer = c.body;
        EXPECT_EQ(await(claims.redeemManualToken(QString(), QStringLiteral("atsplit_x"))), c.outcome);
    }
    // Not JSON: no outcome, and a pending token stays.
    answer = "<html>";
    // Set directly in the preference, as no link is needed to test what redeeming does to it.
    pending.text = QStringLiteral("atsplit_x");
    // The exception leaves redeemPending before the step that clears the token, so a garbled
    // answer costs the user nothing.
    EXPECT_THROW((void)await(claims.redeemPending(QString())), std::runtime_error);
    EXPECT_EQ(pending.text, QStringLiteral("atsplit_x"));
}

// The whole round over the stand-in: A shares as their split name and mints,
// B joins after saying yes and keeps the group; A's e-mail is nowhere.
TEST_F(SplitClaimTest, TwoUsersShareAndJoinAGroup)
{
    const QString token = publishAndMint(QStringLiteral("Dinner"));
    ASSERT_TRUE(await(joiner->claims->captureFromUri(appLink(token))));
    const auto linked = await(joiner->claims->redeemPending(QStringLiteral("Ann B.")));
    ASSERT_TRUE(linked && linked->linked());
    // Read through the joiner's own client, so this also relies on the access that the claim has
    // just granted.
    const SharedSplitGroup group = await(joiner->share->fetchGroup(*linked->groupId));
    EXPECT_EQ(group.name, QStringLiteral("Dinner"));
    // The member id tells the conversion which member is the joiner: that one becomes "me" and is
    // left out of the people, so only the owner remains.
    const JoinedGroupRecords kept = joinedGroupRecords(group, *linked->memberId);
    ASSERT_EQ(kept.people.size(), 1);
    EXPECT_EQ(kept.people.first().uid, kOwner);
    EXPECT_EQ(kept.people.first().name, QStringLiteral("Sam"));
    EXPECT_EQ(kept.people.first().sourceGroupId, QStringLiteral("g1"));
    ASSERT_EQ(kept.expenses.size(), 1);
    // The owner's "me" was published as the user id and stays so here, while "p-ann" has turned
    // into the joiner's "me".
    EXPECT_EQ(kept.expenses.first().participantIds, (QStringList {kOwner, kMe}));
    EXPECT_EQ(kept.expenses.first().payments.first().memberId, kOwner);
    // The kept records are joined as serialized text, so a single search covers every field they
    // write out.
    QByteArray everything;
    for (const SplitPerson &p : kept.people)
        everything += personPayload(p);
    for (const SplitExpense &e : kept.expenses)
        everything += expenseToJson(e);
    // An "@" stands for any e-mail address, wherever in the records it might turn up.
    EXPECT_FALSE(everything.contains('@')) << everything.toStdString();
    // B's name reached the group as B chose it.
    const auto member = await(owner->client->get(QStringLiteral("split_groups/g1/members/p-ann")));
    ASSERT_TRUE(member && *member);
    // The name sent with the claim has replaced the published "Ann", and the owner sees it too.
    EXPECT_EQ((**member).value(QStringLiteral("displayName")), QStringLiteral("Ann B."));
}

} // namespace
} // namespace tl::split::test
