// Publishing a split group and minting its invite links against the stand-in.

#include "split_cloud_fixture.h"

#include "tl_core/message_ids.h"
#include "tl_testing/loopback_http.h"

#include <QFile>
#include <QUrlQuery>

namespace tl::split::test {
namespace {

// Loads an expected JSON array from the test data directory. A file that can't be opened is
// reported but doesn't stop the test: the result is then an empty array, so the comparison that
// follows fails too unless nothing was sent.
QJsonArray golden(const char *name)
{
    QFile file(QStringLiteral(TL_TEST_DATA_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(file.readAll()).array();
}

using SplitShareTest = SplitCloudTest;

TEST_F(SplitShareTest, PublishWritesTheGroupThenItsOwnerThenOneBatchWithLeafMasks)
{
    const SplitPerson ann = person(QStringLiteral("p-ann"), QStringLiteral("Ann"));
    SplitPerson gone = person(QStringLiteral("p-gone"), QStringLiteral("Gone"));
    // Setting deletedAt is what marks the person as deleted; they are still passed to the publish
    // below. The time is the current one, so it would break the match with the golden file if it
    // reached any commit body.
    gone.deletedAt = QDateTime::currentDateTimeUtc();
    SplitExpense e = dinner(ann.uid);
    // Weights of 2 and 1 over the total of 30 give shares of 20 and 10, so the expected bodies
    // differ from those of an even split, where both shares are 15.
    e.method = SplitMethod::weights;
    e.weights.insert(kMe, Decimal(2));
    e.weights.insert(ann.uid, Decimal(1));
    // publishGroup is handed the owner's id as its last argument, where shareGroup in the other
    // tests gets none.
    await(owner->share->publishGroup(QStringLiteral("USD"), {e}, QStringLiteral("g1"),
        QStringLiteral("Dinner"), {ann, gone}, QStringLiteral("Sam"), kOwner));

    // The bodies are compared as one array, so their order counts as well as their content: a
    // member batch sent ahead of the group would fail here.
    QJsonArray sent;
    for (const QJsonObject &body : owner->storeHttp->bodiesTo(QStringLiteral(":commit")))
        sent.append(body);
    EXPECT_EQ(sent, golden("publish_commits.json")) << QJsonDocument(sent).toJson().toStdString();

    // Stored under the owner's id, the deleted person nowhere.
    const QJsonObject group = standin->dump(QStringLiteral("split_groups/g1")).value();
    // A stored field is wrapped in an object keyed by its type, such as {"stringValue": "..."}, so
    // each read goes through one more object than the field name suggests.
    EXPECT_EQ(group.value("fields").toObject().value("createdBy").toObject().value("stringValue"), kOwner);
    EXPECT_TRUE(standin->dump(QStringLiteral("split_groups/g1/members/") + kOwner));
    EXPECT_TRUE(standin->dump(QStringLiteral("split_groups/g1/members/p-ann")));
    EXPECT_FALSE(standin->dump(QStringLiteral("split_groups/g1/members/p-gone")));
}

TEST_F(SplitShareTest, APublishAgainMergesSoAMemberMissingFromTheNewSnapshotKeepsItsEntry)
{
    // Each publish carries one other person: the first yields Ann -15 and the owner 15, the second
    // Bob -15 and the owner 15. Ann's entry can survive only if the second write merges into the
    // map instead of replacing it. The merged entries then add up to -15, so a stored snapshot
    // need not sum to zero.
    const SplitPerson ann = person(QStringLiteral("p-ann"), QStringLiteral("Ann"));
    const SplitPerson bob = person(QStringLiteral("p-bob"), QStringLiteral("Bob"));
    await(owner->share->shareGroup(QStringLiteral("USD"), {dinner(ann.uid)}, QStringLiteral("g1"),
        QStringLiteral("Dinner"), {ann}, QStringLiteral("Sam")));
    // dinner() gives every expense the uid "e1", so this one differs from the first only in its
    // participant.
    SplitExpense withBob = dinner(bob.uid);
    await(owner->share->shareGroup(QStringLiteral("USD"), {withBob}, QStringLiteral("g1"),
        QStringLiteral("Dinner"), {bob}, QStringLiteral("Sam")));
    // A nested map is wrapped as well: the entries sit under shareSnapshot, then mapValue, then
    // fields.
    const QJsonObject snapshot = standin->dump(QStringLiteral("split_groups/g1"))
                                     ->value("fields")
                                     .toObject()
                                     .value("shareSnapshot")
                                     .toObject()
                                     .value("mapValue")
                                     .toObject()
                                     .value("fields")
                                     .toObject();
    EXPECT_EQ(snapshot.value("p-ann").toObject().value("stringValue"), QStringLiteral("-15"));
    EXPECT_EQ(snapshot.value("p-bob").toObject().value("stringValue"), QStringLiteral("-15"));
    // The expense names the payer as kMe, but the snapshot keys that share by the account id.
    EXPECT_EQ(snapshot.value(kOwner).toObject().value("stringValue"), QStringLiteral("15"));
}

TEST_F(SplitShareTest, AGroupSomeoneElseOwnsIsNotOverwritten)
{
    (void)publishAndMint();
    // The joiner is signed in with a token of their own, so the refusal comes from who owns g1 and
    // not from a missing session.
    try {
        await(joiner->share->shareGroup(QStringLiteral("USD"), {dinner(QStringLiteral("p"))},
            QStringLiteral("g1"), QStringLiteral("Mine now"), {}, QStringLiteral("Eve")));
        FAIL() << "overwrote another's group";
    } catch (const SplitPublishFailure &e) {
        // Only the start of the message is compared, up to the failure kind; the detail after the
        // colon is left free to change.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            QStringLiteral("split publish failed (CloudStoreFailureKind.permissionDenied): ")))
            << e.what();
    }
    // The name still being "Dinner" shows that nothing of the refused publish, which carried "Mine
    // now", was stored.
    EXPECT_EQ(standin->dump(QStringLiteral("split_groups/g1"))
                  ->value("fields")
                  .toObject()
                  .value("name")
                  .toObject()
                  .value("stringValue"),
        QStringLiteral("Dinner"));
}

TEST_F(SplitShareTest, SharingSignedOutWritesNothing)
{
    // Only the uid is cleared while the token stays set, so the signIn problem must come from the
    // session itself.
    owner->auth.uid.reset();
    try {
        await(owner->share->shareGroup(QStringLiteral("USD"), {dinner(QStringLiteral("p"))},
            QStringLiteral("g1"), QStringLiteral("Dinner"), {}, QStringLiteral("Sam")));
        FAIL() << "published signed out";
    } catch (const AtelioSplitShareException &e) {
        EXPECT_EQ(e.problem(), AtelioSplitShareProblem::signIn);
        EXPECT_EQ(e.message(), msg::splitsShareSignIn());
    }
    // No request at all was recorded, so the sign-in check comes before the first write and can't
    // leave half a group behind.
    EXPECT_TRUE(owner->storeHttp->sent.isEmpty());
}

TEST_F(SplitShareTest, APersonalInviteIsTheInviteLinkOfAPrefixedToken)
{
    const QString token = publishAndMint();
    EXPECT_TRUE(token.startsWith(standin->splitClaimPrefix())) << token.toStdString();
    // value(0) yields an empty object when no such request was sent, so a missing request shows up
    // as a failed comparison instead of an out-of-range access.
    const QJsonObject sent = owner->functionsHttp->bodiesTo(QStringLiteral("/CreateInviteLink")).value(0);
    EXPECT_EQ(sent, (QJsonObject {{"groupId", "g1"}, {"memberId", "p-ann"}, {"displayNameHint", "Ann"}}));
    // bodiesTo matches just the end of a path, so the whole path is checked separately.
    const net::HttpRequest &request = owner->functionsHttp->sent.last();
    EXPECT_EQ(request.url.path(), QStringLiteral("/CreateInviteLink"));

    // A person without a name gives no hint.
    (void)await(owner->share->mintPersonalInvite(QStringLiteral("g1"), person(QStringLiteral("p-x"))));
    // Two mint requests are recorded by now; last() picks the one without a name, whose body
    // leaves displayNameHint out entirely instead of sending it empty.
    EXPECT_EQ(owner->functionsHttp->bodiesTo(QStringLiteral("/CreateInviteLink")).last(),
        (QJsonObject {{"groupId", "g1"}, {"memberId", "p-x"}}));
}

TEST_F(SplitShareTest, EachRefusalOfTheBackendIsItsProblem)
{
    (void)publishAndMint();
    const struct {
        int status;
        int count; // a 401 is asked again once, with a fresh token
        AtelioSplitShareProblem problem;
    } cases[] = {
        {401, 2, AtelioSplitShareProblem::signIn},
        {403, 1, AtelioSplitShareProblem::notMember},
        {429, 1, AtelioSplitShareProblem::rateLimited},
        {503, 1, AtelioSplitShareProblem::unavailable},
        {500, 1, AtelioSplitShareProblem::inviteFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // The count has to match the number of requests the case makes. With 1 for the 401, the
        // second attempt would reach the working endpoint and mint a link; a count too high would
        // leave a fault over for the next case.
        standin->addFault({.method = QStringLiteral("POST"),
            .pathGlob = QStringLiteral("/CreateInviteLink"),
            .status = c.status,
            .count = c.count});
        // The counter keeps growing over the cases, so each compares the difference: 1 for the 401
        // and 0 for the others.
        const int forced = owner->auth.forced;
        try {
            (void)await(owner->share->mintPersonalInvite(
                QStringLiteral("g1"), person(QStringLiteral("p-ann"), QStringLiteral("Ann"))));
            // ADD_FAILURE records the failure and carries on, so the remaining cases still run;
            // FAIL would return from the test.
            ADD_FAILURE() << "minted";
        } catch (const AtelioSplitShareException &e) {
            EXPECT_EQ(e.problem(), c.problem);
        }
        EXPECT_EQ(owner->auth.forced - forced, c.status == 401 ? 1 : 0);
    }
    // Someone else's group.
    try {
        (void)await(joiner->share->mintPersonalInvite(QStringLiteral("g1"), person(QStringLiteral("p-ann"))));
        ADD_FAILURE() << "minted for a stranger";
    } catch (const AtelioSplitShareException &e) {
        EXPECT_EQ(e.problem(), AtelioSplitShareProblem::notMember);
    }
}

TEST_F(SplitShareTest, NoAnswerIsUnreachableAndNoTokenIsSignIn)
{
    (void)publishAndMint();
    standin->addFault({.method = QStringLiteral("POST"),
        .pathGlob = QStringLiteral("/CreateInviteLink"),
        .drop = true,
        .count = 2}); // the network layer sends a POST once more on a connection closed unanswered
    try {
        (void)await(owner->share->mintPersonalInvite(QStringLiteral("g1"), person(QStringLiteral("p-ann"))));
        ADD_FAILURE() << "minted";
    } catch (const AtelioSplitShareException &e) {
        EXPECT_EQ(e.problem(), AtelioSplitShareProblem::unreachable);
    }
    // The optional still holds a value, an empty string, so this covers a token that is present
    // but blank, not an absent one.
    owner->auth.token = QString();
    try {
        (void)await(owner->share->mintPersonalInvite(QStringLiteral("g1"), person(QStringLiteral("p-ann"))));
        ADD_FAILURE() << "minted";
    } catch (const AtelioSplitShareException &e) {
        EXPECT_EQ(e.problem(), AtelioSplitShareProblem::signIn);
    }
}

TEST(SplitShareAnswers, A200WithoutATokenIsNoLink)
{
    test_support::LoopbackHttpServer server([](const test_support::RecordedRequest &) {
        return test_support::CannedReply::json(R"({"token":""})");
    });
    ManualClock clock;
    FakeAuth auth;
    auth.token = QStringLiteral("t");
    cloud::BackendFunctions functions(net::parseEndpoint(server.address()).value(), clock);
    // The share service requires a backend, but minting goes through the functions client, so
    // these writes simply complete without doing anything.
    struct NoBackend final : SplitPublishBackend {
        QCoro::Task<void> setMerge(QString, QVariantMap) override { co_return; }
        QCoro::Task<void> commitMergeBatch(SplitMergeBatch) override { co_return; }
    } backend;
    // No reader is passed, unlike in Side; minting a personal invite gets by without one.
    AtelioSplitShareService share(
        {.auth = auth, .backend = backend, .functions = functions, .inviteBase = QUrl(server.address())});
    try {
        (void)await(share.mintPersonalInvite(QStringLiteral("g1"), person(QStringLiteral("p"))));
        FAIL() << "minted";
    } catch (const AtelioSplitShareException &e) {
        EXPECT_EQ(e.problem(), AtelioSplitShareProblem::noLink);
    }
    // A blank token is not asked for again: one request, one answer. The ASSERT also keeps first()
    // below from running on an empty list.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().headers.value("authorization"), QByteArrayLiteral("Bearer t"));
    EXPECT_EQ(server.requests().first().headers.value("content-type"), QByteArrayLiteral("application/json"));
}

} // namespace
} // namespace tl::split::test
