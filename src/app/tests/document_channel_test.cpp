// The application's end of the document channel over a real messenger pair
// and a fake open command: the launch-file cover it holds until "ready" is
// answered, the documents the host relays and the links it passes on.
#include "tl_app/document_channel.h"
#include "tl_core/message_ids.h"

#include "tl_engine/binary_messenger.h"
#include "tl_engine/method_channel.h"
#include "tl_sql/connection.h"
#include "tl_testing/launch_fixture.h"
#include "tl_testing/task_result.h"

#include <QUrl>
#include <QUrlQuery>

using namespace tl;
using namespace tl::document;
using namespace tl::test_support;

namespace {

// Stands in for the split-invite side. It keeps each URI it is given and reports a capture only
// when the claimToken query value starts with "tlsplit_", so a test can separate links that were
// offered from links that were taken, and count epoch bumps.
class SplitCapture final : public SplitInviteCapture {
public:
    QCoro::Task<bool> captureFromUri(const QUrl &uri) override
    {
        captured << uri.toString();
        co_return QUrlQuery(uri)
            .queryItemValue(QStringLiteral("claimToken"))
            .startsWith(QLatin1String("tlsplit_"));
    }
    void bumpCaptureEpoch() override { ++epoch; }
    QStringList captured;
    int epoch = 0;
};

class ChannelTest : public LaunchFixture {
protected:
    ChannelTest()
    {
        // The handler plays the host. It reads queued only when "ready" arrives, so a test fills
        // the queue before calling wire(). The replies to the relayed calls come back later and
        // collect in replies, which is why tests spin on its size.
        host.setMethodCallHandler([this](const engine::MethodCall &call, engine::MethodResult result) {
            if (call.method != QLatin1String("ready"))
                return result.notImplemented();
            // The host sends what it queued before answering "ready".
            for (const auto &[method, argument] : queued)
                host.invokeMethod(
                    method, argument, [this](const engine::MethodReply &r) { replies.push_back(r); });
            result.success();
        });
    }
    std::shared_ptr<ChannelReadiness> wire()
    {
        // The cover has to be up before the channel is wired, because wiring leads to "ready" and
        // to the relayed documents whose effect on the cover the tests observe.
        covers.raiseLaunchFileCover();
        return channel.wire();
    }

    // Declared first because host and channel are each built on one of its ends. In the same way
    // splits precedes channel, which receives a pointer to it.
    engine::MessengerPair pair;
    engine::MethodChannel host {pair.hostEnd(), QStringLiteral("tillora/documents")};
    SplitCapture splits;
    DocumentOpenChannel channel {pair.moduleEnd(), handoff(), &splits};
    std::vector<std::pair<QString, engine::EncodableValue>> queued;
    std::vector<engine::MethodReply> replies;
};

TEST_F(ChannelTest, AStartWithoutDocumentsLowersTheCoverWhenReadyIsAnswered)
{
    auto readiness = wire();
    auto release = covers.releaseLaunchFileCover(readiness, {});
    // No event loop turn has run since the release was asked for, so "ready" is still unanswered
    // and the cover must still be up.
    EXPECT_TRUE(covers.launchFileCover().value());
    ASSERT_TRUE(spinUntil([&] { return release.isReady(); }));
    EXPECT_TRUE(readiness->isAnswered());
    EXPECT_FALSE(readiness->documentOpenedByChannel());
    EXPECT_FALSE(covers.launchFileCover().value());
    EXPECT_TRUE(covers.launchFileSettled().value()->isDone());
}

TEST_F(ChannelTest, ARelayedDocumentHoldsTheCoverUntilItIsOpenAndWinsOverTheLastOne)
{
    const QString doc = file("relayed.tldb");
    touch(doc);
    const QString last = file("last.tldb");
    touch(last);
    // Makes last.tldb the document the restore would open. The final check on opener.opened shows
    // that the relayed one replaced it and was not merely opened first.
    storeValue(last);
    queued.push_back({QStringLiteral("openFile"), doc});
    // An unset gate keeps the relayed open from finishing, so the cover can be checked while that
    // open is under way.
    opener.gate = std::make_shared<OneShot<void>>();
    auto readiness = wire();
    auto release = covers.releaseLaunchFileCover(readiness, {});
    auto restoring = restoreLastActiveDocument(handoff(), store, {}, readiness);
    // Both tasks must complete although the gate is still closed. What keeps the cover up
    // afterwards is therefore the running open, not a pending release or restore.
    ASSERT_TRUE(spinUntil([&] { return release.isReady() && restoring.isReady(); }));
    EXPECT_TRUE(readiness->documentOpenedByChannel());
    EXPECT_TRUE(covers.launchFileCover().value()) << "the relayed open still runs";
    opener.gate->set();
    ASSERT_TRUE(spinUntil([&] { return !covers.launchFileCover().value(); }));
    EXPECT_EQ(opener.opened, QStringList {doc});
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 1; }));
    EXPECT_EQ(replies[0].kind, engine::MethodReply::Kind::success);
}

TEST_F(ChannelTest, APromptTakesTheTokenAndTheCoverWaitsForIt)
{
    const QString doc = file("locked.tldb");
    touch(doc);
    opener.outcomes[doc] = Outcome::lockUncertain;
    queued.push_back({QStringLiteral("openFile"), doc});
    auto readiness = wire();
    ASSERT_TRUE(spinUntil([&] { return prompts.pendingLockUncertainPath.value().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return readiness->isAnswered(); }));
    EXPECT_TRUE(covers.launchFileCover().value());
    // The open has ended in a question, so the cover now belongs to the prompt. Releasing the
    // prompt's own token is enough to lower it, with no call to releaseLaunchFileCover.
    const CoverToken token = covers.pendingLockUncertainOwnerToken().value();
    ASSERT_TRUE(token);
    covers.releaseLaunchFileCoverOwner(token);
    EXPECT_FALSE(covers.launchFileCover().value());
}

TEST_F(ChannelTest, OnlyDocumentFilesAreOpenedAndOtherProgramsDatabasesAreNotTouched)
{
    const QString notes = file("notes.txt");
    touch(notes);
    const QString foreign = file("foreign.tldb");
    {
        db::Connection c(foreign);
        c.exec("CREATE TABLE contacts (name TEXT)");
    }
    const QByteArray before = [&] {
        QFile f(foreign);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString ours = file("ours.tldb");
    {
        db::Connection c(ours);
        // This file differs from foreign.tldb in carrying a user_version of 43 and a settings
        // table; the foreign one has only a contacts table and SQLite's default version 0. The
        // extension is the same, so content decides.
        c.exec("PRAGMA user_version = 43; CREATE TABLE settings (key TEXT)");
    }
    queued = {{QStringLiteral("openFile"), notes}, {QStringLiteral("openFile"), foreign},
        {QStringLiteral("openFile"), ours}};
    wire();
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 3; }));
    EXPECT_EQ(opener.opened, QStringList {ours});
    ASSERT_TRUE(prompts.openError.value());
    EXPECT_EQ(*prompts.openError.value(), msg::documentNotADocument());
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A byte-for-byte comparison, so even a changed header or journal mode left in the foreign
    // file by an attempted open would show.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_FALSE(covers.launchFileCover().value());
    // new.tldb was never created: a path with no file behind it still counts as a candidate.
    EXPECT_TRUE(isDocumentFileCandidate(file("new.tldb")));
}

TEST_F(ChannelTest, LinksCaptureSplitInvitesAndOtherCallsAreAnsweredAndIgnored)
{
    // Of the three links, two use the tillora-atelio scheme, and only the first of those has a
    // token starting with "tlsplit_". Hence two captures but one epoch bump. The last two calls
    // carry a number where a path belongs and an unknown method name; both must still be answered
    // with success and open nothing.
    queued
        = {{QStringLiteral("openUrl"), QStringLiteral("tillora-atelio://split/join?claimToken=tlsplit_abc")},
            {QStringLiteral("openUrl"), QStringLiteral("tillora-atelio://split/join")},
            {QStringLiteral("openUrl"), QStringLiteral("https://example.com/?claimToken=tlsplit_x")},
            {QStringLiteral("openFile"), engine::EncodableValue(qint64(5))},
            {QStringLiteral("somethingElse"), QStringLiteral("x.tldb")}};
    auto readiness = wire();
    ASSERT_TRUE(spinUntil([&] { return replies.size() == 5 && splits.captured.size() == 2; }));
    for (const auto &r : replies)
        EXPECT_EQ(r.kind, engine::MethodReply::Kind::success);
    EXPECT_EQ(splits.epoch, 1);
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_FALSE(readiness->documentOpenedByChannel());
}

TEST_F(ChannelTest, AReadyNobodyAnswersStillReleasesTheChannelsToken)
{
    // Replaces the handler set in the constructor, so "ready" meets no handler. Readiness must
    // still become answered, or the cover would stay up for good.
    host.setMethodCallHandler({});
    auto readiness = wire();
    ASSERT_TRUE(spinUntil([&] { return readiness->isAnswered(); }));
    EXPECT_FALSE(covers.launchFileCover().value());
}

} // namespace
