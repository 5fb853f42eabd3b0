/*
 * Checks how a start decides between running and handing its arguments to an instance already
 * there, and what the receiving side does with arguments that arrive. The fakes for mutex and
 * transport set each situation and record what was sent. The first two tests look at the starting
 * side; the others use a fixture that is already the receiving instance and feed messages through
 * the callback the relay gave to the transport. Arguments wait in a queue until a handler is
 * installed, which is what makes the relay ready.
 */
#include "fakes.h"

#include "tl_host/instance_key.h"
#include "tl_host/instance_relay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::host {
namespace {

using platform::RelaySendOutcome;
using testing::FakeMutexes;
using testing::FakeRelay;

const std::u16string kExe = u"C:\\Program Files\\Tillora\\tillora.exe";

// Each row gets fresh fakes and a fresh relay, so nothing carries over. The return value says
// whether this start goes on running, which is false in a single row: the mutex is held elsewhere
// and the receiver answered. A row can run without receiving, as a further instance does after a
// failed send.
TEST(InstanceRelay, DecidesWhetherThisStartRuns)
{
    struct Case {
        const char *name;
        std::u16string exe;
        FakeMutexes::Mode mutex;
        RelaySendOutcome outcome;
        bool runs;
        bool receives;
    };
    // The outcome is set to answered even in rows that must not send, so a send made by mistake
    // would show.
    const Case cases[] = {
        {"no executable path: relay off", u"", FakeMutexes::Mode::first, RelaySendOutcome::answered, true,
            false},
        {"mutex fails: no relay", kExe, FakeMutexes::Mode::fails, RelaySendOutcome::answered, true, false},
        {"first instance receives", kExe, FakeMutexes::Mode::first, RelaySendOutcome::answered, true, true},
        {"receiver answered: exit", kExe, FakeMutexes::Mode::alreadyHeld, RelaySendOutcome::answered, false,
            false},
        {"no receiver yet: further instance", kExe, FakeMutexes::Mode::alreadyHeld,
            RelaySendOutcome::noReceiver, true, false},
        {"hung receiver: further instance", kExe, FakeMutexes::Mode::alreadyHeld, RelaySendOutcome::failed,
            true, false},
    };
    for (const auto &c : cases) {
        FakeMutexes mutexes;
        mutexes.mode = c.mutex;
        FakeRelay transport;
        transport.outcome = c.outcome;
        InstanceRelay relay(mutexes, transport);
        EXPECT_EQ(relay.acquireInstance({"tillora-atelio://x"}, c.exe), c.runs) << c.name;
        EXPECT_EQ(relay.isReceiving(), c.receives) << c.name;
        // Only the first instance keeps its mutex.
        EXPECT_EQ(relay.holdsInstance(), c.receives) << c.name;
        const bool sends = c.mutex == FakeMutexes::Mode::alreadyHeld;
        ASSERT_EQ(transport.sent.size(), sends ? 1u : 0u) << c.name;
        // Without a path there is no key to name a mutex by, so none is even tried.
        if (c.exe.empty()) {
            EXPECT_TRUE(mutexes.created.isEmpty());
        }
        if (c.receives) {
            EXPECT_EQ(transport.listenedName, relayEndpointName(instanceKeyFromPath(kExe)));
        }
        if (sends) {
            EXPECT_EQ(mutexes.created, QStringList {instanceMutexName(instanceKeyFromPath(kExe))});
            EXPECT_EQ(transport.sent[0].tag, kRelayTag);
            EXPECT_EQ(transport.sent[0].payload, buildRelayPayload({"tillora-atelio://x"}));
            EXPECT_EQ(transport.lastTimeout, std::chrono::milliseconds(3000));
        }
    }
}

TEST(InstanceRelay, SendsRelativePathsAsTheFilesTheyNameHere)
{
    QTemporaryDir dir;
    QFile(dir.filePath("doc.tldb")).open(QIODevice::WriteOnly);
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process. It is put back before the first ASSERT,
    // which could otherwise leave the test early and hand the changed folder to later tests.
    QDir::setCurrent(dir.path());
    FakeMutexes mutexes;
    mutexes.mode = FakeMutexes::Mode::alreadyHeld;
    FakeRelay transport;
    transport.outcome = RelaySendOutcome::answered;
    InstanceRelay relay(mutexes, transport);
    EXPECT_FALSE(relay.acquireInstance({"doc.tldb", "missing.tldb"}, kExe));
    QDir::setCurrent(before);
    ASSERT_EQ(transport.sent.size(), 1u);
    // The receiver may run in another folder, so the name of an existing file travels as a full
    // path. The one that names no file stays as it was typed.
    EXPECT_EQ(parseRelayedArguments(kRelayTag, transport.sent[0].payload),
        (ArgumentList {QDir(dir.path()).filePath("doc.tldb").toStdString(), "missing.tldb"}));
}

// An instance that already receives. The fakes are declared before the relay, which is built on
// them, so they are also destroyed after it.
struct Receiving : ::testing::Test {
    FakeMutexes mutexes;
    FakeRelay transport;
    InstanceRelay relay {mutexes, transport};
    int raises = 0;
    std::vector<ArgumentList> handled;

    void SetUp() override
    {
        // With the fake's default mode this start is the first one, so the relay listens and the
        // transport holds the callback that receive() needs.
        ASSERT_TRUE(relay.acquireInstance({}, kExe));
        relay.setMainWindow([this] { ++raises; });
    }
    // Builds the payload as a sender would and calls the relay directly, so the effects can be
    // checked on the next line.
    void receive(const ArgumentList &arguments, quint64 tag = kRelayTag)
    {
        transport.receive({tag, buildRelayPayload(arguments)});
    }
    void install()
    {
        relay.setArgumentHandler([this](ArgumentList l) { handled.push_back(std::move(l)); });
    }
};

TEST_F(Receiving, QueuesUntilReadyThenDeliversInArrivalOrder)
{
    receive({"tillora-atelio://a"});
    // An empty list keeps its own place in the queue: three messages give three entries, the
    // middle one empty.
    receive({});
    receive({"tillora-atelio://b", "tillora-atelio://c"});
    EXPECT_EQ(raises, 3); // the window comes forward at once, also for no arguments
    EXPECT_TRUE(handled.empty());
    EXPECT_FALSE(relay.isReady());

    install();
    EXPECT_TRUE(relay.isReady());
    const std::vector<ArgumentList> queued {
        {"tillora-atelio://a"}, {}, {"tillora-atelio://b", "tillora-atelio://c"}};
    EXPECT_EQ(handled, queued);

    receive({"tillora-atelio://d"});
    EXPECT_EQ(handled.back(), ArgumentList {"tillora-atelio://d"});
    // Another "ready" installs the handler again and finds nothing queued.
    handled.clear();
    // Installing hands over only what is queued, so lists already delivered do not come a second
    // time.
    install();
    EXPECT_TRUE(handled.empty());
}

TEST_F(Receiving, PassesOnOnlyLinksAndExistingFilesOfWellFormedMessages)
{
    QTemporaryDir dir;
    const std::string file = QDir(dir.path()).filePath("a.tldb").toStdString();
    QFile(QString::fromStdString(file)).open(QIODevice::WriteOnly);
    install();

    // Two of the seven get through. The folder exists but is not a file, the scheme in capitals
    // does not count as a link, and the others name no existing file.
    receive({"tillora-atelio://join", file, "/no/such/file", dir.path().toStdString(), "relative.tldb",
        "TILLORA-ATELIO://join", "--option"});
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], (ArgumentList {"tillora-atelio://join", file}));

    // Another tag, or a payload of an odd length, is answered but never delivered.
    receive({"tillora-atelio://x"}, kRelayTag + 1);
    // The length is given because the text holds null bytes; without it the array would end after
    // the "a" and be one byte long.
    transport.receive({kRelayTag, QByteArray("a\0\0", 3)});
    EXPECT_EQ(handled.size(), 1u);
    // The one raise comes from the first message; the two ignored ones do not bring the window
    // forward either.
    EXPECT_EQ(raises, 1);
}

} // namespace
} // namespace tl::host
