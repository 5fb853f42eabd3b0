// Invite links reaching bill splitting from the launch arguments and the
// host's "openUrl", over the real claim service and preference files: only a
// prefixed app-scheme link is kept, and the splits page is told of it.

#include "split_sharing_parts.h"

#include "tl_cloud_rest/cloud_config.h"
#include "tl_core/identity/auth_service.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/splits/split_cells.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::app {
namespace {

using test_support::await;

// Builds SplitSharingParts over a state whose files live in a temporary folder, feeds it links and
// watches three places: the claim service's pending token, the capture epoch in the state and the
// preference file on disk. The cloud configuration is handed over by one test and left out by the
// other, which decides whether a claim service exists at all.
struct SplitSharingPartsTest : ::testing::Test {
    SplitSharingPartsTest()
    {
        config.project = QStringLiteral("p");
        // A local address; the tests read nothing from it.
        config.functions = net::parseEndpoint(QStringLiteral("http://127.0.0.1:9"));
    }
    QTemporaryDir dir;
    ManualClock clock;
    StubAuthService auth;
    cloud::CloudConfig config;
    AppState state {AppStateOverrides {.supportBase = dir.path()}};

    QString pendingFile() const { return dir.filePath(QStringLiteral("Tillora/split_claim.json")); }
};

TEST_F(SplitSharingPartsTest, ALaunchLinkIsKeptAndToldWhileADocumentArgumentBesideItIsNotALink)
{
    SplitSharingParts parts({.state = state, .clock = clock, .auth = &auth, .config = &config});
    split::SplitClaimService *claims = state.splits().claimService().value();
    ASSERT_NE(claims, nullptr);
    EXPECT_EQ(state.splits().shareService().value(), nullptr) << "no store to publish to";

    // The token "oops" lacks the atsplit_ prefix. The epoch of exactly 1 further down shows that
    // this call counted for nothing.
    parts.captureLaunchArguments(
        {QStringLiteral("a.tldb"), QStringLiteral("tillora-atelio://split/join?claimToken=oops")});
    parts.captureLaunchArguments({QStringLiteral("tillora-atelio://split/join?claimToken=atsplit_Good1")});
    // captureLaunchArguments gives nothing to await, so the test spins until the epoch tells that
    // the link was stored.
    ASSERT_TRUE(test_support::spinUntil([&] { return state.splits().captureEpoch().value() == 1; }));
    EXPECT_EQ(await(claims->pendingToken()), QStringLiteral("atsplit_Good1"));
    QFile file(pendingFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("atelio_split.pendingClaimToken"));

    // The host's relay: a link of the wrong form changes nothing.
    EXPECT_FALSE(
        await(parts.captureFromUri(QUrl(QStringLiteral("tillora-atelio://evil/join?claimToken=atsplit_X")))));
    EXPECT_EQ(await(claims->pendingToken()), QStringLiteral("atsplit_Good1"));
    // A refused link must not raise the epoch either, or the page would be told of a link that was
    // not kept.
    EXPECT_EQ(state.splits().captureEpoch().value(), 1);
}

TEST_F(SplitSharingPartsTest, WithoutACloudNothingIsOfferedAndNoLinkIsKept)
{
    {
        // Without auth and config there is no claim service, yet the split name is still offered.
        SplitSharingParts parts({.state = state, .clock = clock});
        EXPECT_EQ(state.splits().claimService().value(), nullptr);
        EXPECT_NE(state.splits().splitName().value(), nullptr);
        EXPECT_FALSE(await(
            parts.captureFromUri(QUrl(QStringLiteral("tillora-atelio://split/join?claimToken=atsplit_A")))));
    }
    // The inner scope has ended, so this checks what the destructor of the parts leaves in the
    // state.
    EXPECT_EQ(state.splits().splitName().value(), nullptr) << "taken back out of the state";
    EXPECT_FALSE(QFile::exists(pendingFile()));
}

} // namespace
} // namespace tl::app
