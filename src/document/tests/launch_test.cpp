// The start-up hand-offs: the two covers and their settle signals and the
// last active document (store, recorder, restore), over a fake open command.
#include "tl_testing/launch_fixture.h"
#include "tl_core/message_ids.h"
#include "tl_testing/task_result.h"

using namespace tl;
using namespace tl::document;
using namespace tl::test_support;

namespace {

// Runs the launch covers, the last-document store, its recorder and the restore against the
// fixture's opener, and checks cover values, settle signals and the bytes on disk. Most work comes
// back as a task or a background write, so a test spins until it has ended before looking at the
// results. stored() reads the raw file, which keeps the checks on what was written apart from the
// store's own parsing. restore() covers the runs that only matter once they are over; a test that
// must look in the middle of an open starts the task itself and holds it with the opener's gate.
class LaunchTest : public LaunchFixture {
protected:
    // A file that is missing or can't be opened gives an empty array, the same as an empty file.
    QByteArray stored() const
    {
        QFile f(store.filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Runs the restore to its end.
    void restore(const QStringList &arguments, std::shared_ptr<ChannelReadiness> channel = nullptr)
    {
        auto task = restoreLastActiveDocument(handoff(), store, arguments, std::move(channel));
        // ASSERT_TRUE needs a void function and leaves only this helper when it fails, so the
        // calling test still runs its own checks.
        ASSERT_TRUE(spinUntil([&] { return task.isReady(); }));
    }
};

TEST_F(LaunchTest, TheLaunchFileCoverComesDownWithItsLastOwner)
{
    covers.raiseLaunchFileCover();
    // Taken while the cover is up and held here, so that it can still be asked once the cover is
    // down.
    const SettleSignal settled = covers.launchFileSettled().value();
    ASSERT_TRUE(settled);
    const CoverToken a = newCoverToken(), b = newCoverToken();
    covers.joinLaunchFileCoverOwner(a);
    covers.joinLaunchFileCoverOwner(b);
    // Neither this fresh token nor null is among the owners a and b, so neither release may count
    // as one of theirs.
    covers.releaseLaunchFileCoverOwner(newCoverToken());
    covers.releaseLaunchFileCoverOwner(nullptr);
    EXPECT_TRUE(covers.launchFileCover().value()) << "an unknown token leaves the cover up";
    // Of the two owners b is still left, so the cover stays up and the signal stays open until b
    // is released too.
    covers.releaseLaunchFileCoverOwner(a);
    EXPECT_TRUE(covers.launchFileCover().value());
    EXPECT_FALSE(settled->isDone());
    covers.releaseLaunchFileCoverOwner(b);
    EXPECT_FALSE(covers.launchFileCover().value());
    EXPECT_TRUE(settled->isDone());

    // Once down, joins do nothing and a release changes nothing.
    covers.joinLaunchFileCoverOwner(a);
    EXPECT_TRUE(covers.launchFileCoverOwners().value().empty());
    covers.releaseLaunchFileCoverOwner(a);
    EXPECT_FALSE(covers.launchFileCover().value());
}

TEST_F(LaunchTest, AWaitForTheLaunchFollowsANewCoverAndEndsWithTheCovers)
{
    // Held by pointer so that the test can destroy the covers while a wait is still running.
    auto gone = std::make_unique<LaunchCovers>();
    gone->raiseLaunchFileCover();
    // A weak pointer, so the test itself doesn't keep the signal alive and expired() shows whether
    // anything else does.
    std::weak_ptr<OneShot<void>> first = gone->launchFileSettled().value();
    auto waiting = gone->waitForLaunchSettled();
    // A retried boot raises the cover again: the first signal is gone, the
    // waiter now waits for the new one.
    gone->raiseLaunchFileCover();
    EXPECT_TRUE(first.expired()) << "the waiter does not keep the old signal";
    EXPECT_FALSE(waiting.isReady());
    // No owner has joined this cover, so even a null release finds no owner left and lowers it. In
    // the test above the same call did nothing because a and b still held the cover.
    gone->releaseLaunchFileCoverOwner(nullptr);
    ASSERT_TRUE(waiting.isReady());
    EXPECT_NO_THROW(test_support::resultOf(waiting));

    // Covers that go unsettled end their waiters instead of keeping them.
    gone->raiseLaunchFileCover();
    auto abandoned = gone->waitForLaunchSettled();
    // The cover is still up here, so the wait can only end through the destruction, and it has to
    // be ready without any spinning.
    gone.reset();
    ASSERT_TRUE(abandoned.isReady());
    EXPECT_THROW(test_support::resultOf(abandoned), AbandonedFailure);
}

TEST_F(LaunchTest, AStoredDocumentRaisesTheLastDocumentCover)
{
    for (const auto &[value, raised] :
        {std::pair {QString(), false}, std::pair {LastActiveDocumentStore::homeDocumentValue, false},
            std::pair {file("a.tldb"), true}}) {
        LaunchCovers fresh;
        // Each row starts without a file, so the value of the row before can't leak in. The empty
        // string stands for nothing stored at all.
        QFile::remove(store.filePath());
        if (!value.isEmpty())
            storeValue(value);
        auto mark = fresh.markLaunchDocumentPendingIfStored(store);
        ASSERT_TRUE(spinUntil([&] { return mark.isReady(); }));
        EXPECT_EQ(fresh.launchCover().value(), raised) << value.toStdString();
        // The signal exists only together with a raised cover, so a caller has to expect null when
        // nothing was pending.
        EXPECT_EQ(fresh.launchDocumentSettled().value() != nullptr, raised);
    }
}

TEST_F(LaunchTest, TheStoreReadsOnlyWhatItWrites)
{
    // Only an object with a true "default" or a non-empty string "path" yields a value. Everything
    // else, such as an array, a false default or a numeric path, reads as nothing stored and
    // doesn't throw.
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"[\"/a.tldb\"]", std::nullopt},
        {R"({"default": true})", LastActiveDocumentStore::homeDocumentValue},
        {R"({"default": false})", std::nullopt},
        {R"({"path": "/docs/a.tldb"})", QStringLiteral("/docs/a.tldb")},
        {R"({"path": ""})", std::nullopt},
        {R"({"path": 5})", std::nullopt},
    };
    for (const auto &[bytes, expected] : cases) {
        touch(store.filePath(), bytes);
        auto load = store.load();
        ASSERT_TRUE(spinUntil([&] { return load.isReady(); }));
        EXPECT_EQ(test_support::resultOf(load), expected) << bytes.toStdString();
    }
    QFile::remove(store.filePath());
    auto missing = store.load();
    ASSERT_TRUE(spinUntil([&] { return missing.isReady(); }));
    EXPECT_EQ(test_support::resultOf(missing), std::nullopt);
}

TEST_F(LaunchTest, TheRecorderWritesChangesButNotTheWelcomePage)
{
    const QString home = file("tillora.db");
    LastActiveDocumentRecorder recorder(store, [home] { return home; });
    recorder.sessionChanged({.path = file("a.tldb")});
    // The second change follows without a wait for the first write, and the file must end up with
    // the later one, b.tldb.
    recorder.sessionChanged({.path = file("b.tldb")});
    ASSERT_TRUE(spinUntil([&] { return !writer.isWriting(store.filePath()); }));
    // The expected JSON is put together by hand, which works only while the temporary path holds
    // no character that JSON would escape.
    EXPECT_EQ(stored(), QByteArray(R"({"path":")") + file("b.tldb").toUtf8() + "\"}");

    recorder.sessionChanged({.path = std::nullopt, .showWelcome = true});
    ASSERT_TRUE(spinUntil([&] { return !writer.isWriting(store.filePath()); }));
    EXPECT_TRUE(stored().contains("b.tldb")) << "closing keeps the closed document as the last one";

    // The extra "./" makes this path differ from home as text, yet it must be recognised as the
    // home document and written as the default, not as a path.
    recorder.sessionChanged({.path = QDir(dir.path()).filePath("./tillora.db")});
    ASSERT_TRUE(spinUntil([&] { return !writer.isWriting(store.filePath()); }));
    EXPECT_EQ(stored(), QByteArray(R"({"default":true})"));
}

TEST_F(LaunchTest, RestoreReopensTheStoredDocumentAndLowersTheCover)
{
    const QString doc = file("a.tldb");
    touch(doc);
    storeValue(doc);
    // The mark has to finish before the next step, because it raises the cover and creates the
    // signal that is read there.
    auto mark = covers.markLaunchDocumentPendingIfStored(store);
    ASSERT_TRUE(spinUntil([&] { return mark.isReady(); }));
    const SettleSignal settled = covers.launchDocumentSettled().value();
    // The gate must be in place before the restore starts. It holds the open halfway, the only
    // time when the marker and the raised cover can be seen together.
    opener.gate = std::make_shared<OneShot<void>>();
    auto task = restoreLastActiveDocument(handoff(), store, {}, nullptr);
    ASSERT_TRUE(spinUntil([&] { return opener.opened.size() == 1; }));
    EXPECT_TRUE(QFile::exists(store.markerPath())) << "the marker stands while the open runs";
    EXPECT_TRUE(covers.launchCover().value());
    opener.gate->set();
    ASSERT_TRUE(spinUntil([&] { return task.isReady(); }));
    EXPECT_EQ(opener.opened, QStringList {doc});
    EXPECT_FALSE(QFile::exists(store.markerPath()));
    EXPECT_FALSE(covers.launchCover().value());
    EXPECT_TRUE(settled->isDone());
}

TEST_F(LaunchTest, RestoreGivesWayOrSkips)
{
    const QString doc = file("a.tldb");
    touch(doc);
    // The channel has its document and its answer before any restore starts, so the outcome
    // doesn't depend on timing.
    auto channelWithDocument = std::make_shared<ChannelReadiness>();
    channelWithDocument->markDocumentOpenedByChannel();
    channelWithDocument->answered();
    struct Case {
        const char *name;
        QStringList arguments;
        std::shared_ptr<ChannelReadiness> channel;
        OpenDocumentView session;
    };
    // Each row gives the restore just one reason to hold back, so a failure points at that reason.
    const Case cases[] = {
        {"a launch document wins", {file("other.tldb")}, nullptr, OpenDocumentView {}},
        {"a relayed document wins", {}, channelWithDocument, {}},
        {"a document is open already", {}, nullptr, {.path = file("b.tldb")}},
        {"the welcome page stands", {}, nullptr, {.path = std::nullopt, .showWelcome = true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The value and the cover are set again for each row, since the row before has lowered the
        // cover.
        storeValue(doc);
        covers.launchCover().set(true);
        session = c.session;
        restore(c.arguments, c.channel);
        EXPECT_TRUE(opener.opened.isEmpty());
        EXPECT_FALSE(covers.launchCover().value());
        EXPECT_TRUE(stored().contains("a.tldb")) << "the stored value stays";
    }
}

TEST_F(LaunchTest, ADeletedDocumentIsReportedOnceAndForgotten)
{
    // The file is never created, so the stored path leads nowhere.
    storeValue(file("gone.tldb"));
    restore({});
    EXPECT_TRUE(opener.opened.isEmpty());
    ASSERT_TRUE(prompts.openError.value());
    EXPECT_EQ(*prompts.openError.value(), msg::documentMissing());
    // The default has replaced the dead path, so a later restore won't meet it and report it
    // again.
    EXPECT_EQ(stored(), QByteArray(R"({"default":true})"));
}

TEST_F(LaunchTest, AMarkerLeftByACrashedRunSkipsTheRestore)
{
    const QString doc = file("a.tldb");
    touch(doc);
    storeValue(doc);
    // The marker stands only while an open runs, so one found before the restore means that the
    // last open never came to its end.
    touch(store.markerPath());
    restore({});
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_EQ(crash.anomalies, QStringList {QStringLiteral("document.launch_restore_skipped")});
    // Both traces are cleared: the document that was being opened is no longer stored, and the
    // marker won't make the next launch skip as well.
    EXPECT_EQ(stored(), QByteArray(R"({"default":true})"));
    EXPECT_FALSE(QFile::exists(store.markerPath()));
}

TEST_F(LaunchTest, AnEncryptedDocumentKeepsTheCoverForItsPrompt)
{
    const QString doc = file("secret.tldb");
    touch(doc);
    storeValue(doc);
    opener.outcomes[doc] = Outcome::needsPassword;
    covers.launchCover().set(true);
    restore({});
    EXPECT_EQ(prompts.pendingUnlockPath.value(), doc);
    EXPECT_TRUE(covers.launchCover().value()) << "the prompt lowers it";
    EXPECT_FALSE(covers.pendingUnlockOwnerToken().value()) << "no token for the last document";
    // Needing a password is not a failure, so the document stays stored, unlike a missing one.
    EXPECT_TRUE(stored().contains("secret.tldb"));
}

TEST(LaunchArgumentsTest, TheFirstDocumentArgumentUnlessAnInviteLinkCame)
{
    // The option is passed over because it is no document, and of the two documents the first one
    // wins.
    EXPECT_EQ(
        desktopLaunchFilePath({QStringLiteral("--x"), QStringLiteral("a.tldb"), QStringLiteral("b.tldb")}),
        QStringLiteral("a.tldb"));
    // The extension is matched by case, so "A.TLDB" doesn't count as a document.
    EXPECT_EQ(desktopLaunchFilePath({QStringLiteral("A.TLDB")}), std::nullopt);
    // The link comes second and still rules out the document before it, so all the arguments have
    // to be looked at before one is chosen.
    EXPECT_EQ(desktopLaunchFilePath({QStringLiteral("a.tldb"), QStringLiteral("tillora-atelio://split?x=1")}),
        std::nullopt);
    EXPECT_EQ(desktopLaunchFilePath({}), std::nullopt);
}

} // namespace
