/*
 * Tests the POSIX mutex and relay against real lock files and local sockets in a temporary folder.
 * The mutex test takes, contests and releases a lock within one process. The relay tests put the
 * receiver on a thread with its own event loop, because a send holds up the test's thread until it
 * has an outcome. They cover messages that arrive whole, a name nobody listens on, a receiver that
 * stays silent and a header that announces too much.
 */
#include "tl_host/platform/native_platform.h"
#include "tl_host/relay_payload.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace tl::host::platform {
namespace {

using namespace std::chrono_literals;

TEST(PosixInstanceMutex, IsHeldByOneHandleAtATime)
{
    QTemporaryDir dir;
    auto mutexes = makePosixMutexes(dir.path());
    auto first = mutexes->create("Local\\TilloraAtelio.SI.0123abcd");
    ASSERT_TRUE(first.handle);
    EXPECT_FALSE(first.alreadyExists);
    // In Qt's permission flags each hex digit is one class of user, the last two being group and
    // others. A result of 0 means that neither has any right to the lock file, whose name has lost
    // the "Local\" part.
    EXPECT_EQ(QFileInfo(dir.filePath("TilloraAtelio.SI.0123abcd.lock")).permissions() & 0x0077, 0);

    auto second = mutexes->create("Local\\TilloraAtelio.SI.0123abcd");
    EXPECT_FALSE(second.handle);
    EXPECT_TRUE(second.alreadyExists);
    EXPECT_FALSE(mutexes->create("Local\\TilloraAtelio.SI.ffffffff").alreadyExists); // another installation

    // Letting go of the handle frees the name, so the next create gets it. That handle is a
    // temporary and is given up again at the end of its statement.
    first.handle.reset();
    EXPECT_TRUE(mutexes->create("Local\\TilloraAtelio.SI.0123abcd").handle);
    // A folder that does not exist gives no handle, the same as any caller must expect from a
    // failed create.
    EXPECT_FALSE(makePosixMutexes(dir.filePath("missing"))->create("x").handle);
}

// The receiving instance runs its own event loop, as another process would.
class ReceiverThread {
public:
    explicit ReceiverThread(QString folder)
        : m_folder(std::move(folder))
    {
        // The thread has to run before the blocking call, which waits for its event loop.
        // Transport and endpoint are made inside that call so that they belong to the receiver's
        // thread, and the constructor returns only once listening is decided.
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_transport = makePosixRelay(m_folder);
                m_endpoint = m_transport->listen("TilloraAtelioRelay_k", [this](const RelayMessage &m) {
                    std::lock_guard lock(m_mutex);
                    m_received.push_back(m);
                });
                m_listening = m_endpoint != nullptr;
            },
            Qt::BlockingQueuedConnection);
    }
    ~ReceiverThread()
    {
        // The endpoint is destroyed on the thread that made it, while its event loop still runs.
        // Only then is the thread ended and waited for, since destroying a running QThread aborts
        // the program.
        QMetaObject::invokeMethod(
            &m_context, [this] { m_endpoint.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool listening() const { return m_listening; }
    std::vector<RelayMessage> received()
    {
        // Messages are added on the receiver's thread while the test reads here, so a copy is
        // returned under the lock.
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    QString m_folder;
    QThread m_thread;
    QObject m_context;
    // An initializer used for its effect: the context is moved before the constructor's body runs.
    // It must stay below m_thread and m_context, which it uses. Without the move the blocking call
    // would target its own thread and never return.
    bool m_contextMoved = [this] {
        m_context.moveToThread(&m_thread);
        return true;
    }();
    std::unique_ptr<RelayTransport> m_transport;
    std::unique_ptr<RelayEndpoint> m_endpoint;
    std::atomic<bool> m_listening = false;
    std::mutex m_mutex;
    std::vector<RelayMessage> m_received;
};

TEST(PosixRelay, CarriesTheTagAndPayloadToTheUsersOwnSocket)
{
    QTemporaryDir dir;
    ReceiverThread receiver(dir.path());
    ASSERT_TRUE(receiver.listening());
    const QString socket = dir.filePath("TilloraAtelioRelay_k");
    EXPECT_EQ(int(QFileInfo(socket).permissions() & 0x0077), 0);

    auto sender = makePosixRelay(dir.path());
    const QByteArray payload = buildRelayPayload({"tillora-atelio://x", ""});
    EXPECT_EQ(sender->send("TilloraAtelioRelay_k", {kRelayTag, payload}, 3000ms), RelaySendOutcome::answered);
    // A message with another tag is acknowledged as well; the relay ignores it.
    EXPECT_EQ(sender->send("TilloraAtelioRelay_k", {7, {}}, 3000ms), RelaySendOutcome::answered);
    const auto got = receiver.received();
    // Read without waiting, so it also checks that the receiver stores a message before the sender
    // is told it was answered.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].tag, kRelayTag);
    EXPECT_EQ(got[0].payload, payload);
    EXPECT_EQ(got[1].tag, 7u);
    EXPECT_TRUE(got[1].payload.isEmpty());

    EXPECT_EQ(
        sender->send("TilloraAtelioRelay_other", {kRelayTag, payload}, 3000ms), RelaySendOutcome::noReceiver);
}

TEST(PosixRelay, ReportsAHungOrRefusingReceiverAsFailed)
{
    QTemporaryDir dir;
    {
        // Accepts connections (the system does it) but never answers.
        QLocalServer hung;
        ASSERT_TRUE(hung.listen(dir.filePath("hung")));
        auto sender = makePosixRelay(dir.path());
        EXPECT_EQ(sender->send("hung", {kRelayTag, {}}, 300ms), RelaySendOutcome::failed);
    }
    ReceiverThread receiver(dir.path());
    ASSERT_TRUE(receiver.listening());
    // A length above the limit is cut off before anything is read or answered.
    QLocalSocket raw;
    raw.connectToServer(dir.filePath("TilloraAtelioRelay_k"));
    ASSERT_TRUE(raw.waitForConnected(2000));
    // The header is 12 bytes, little endian: the tag in the first eight, the payload length in the
    // last four.
    QByteArray header(12, '\0');
    qToLittleEndian(kRelayTag, header.data());
    // Two above the limit rather than one keeps the length even, so oddness cannot be the reason
    // for the refusal.
    qToLittleEndian(quint32(kMaxRelayPayload + 2), header.data() + 8);
    raw.write(header);
    raw.waitForBytesWritten(2000);
    // The socket may already be closed, and waitForDisconnected returns false for one that is, so
    // the state is looked at first.
    EXPECT_TRUE(raw.state() == QLocalSocket::UnconnectedState || raw.waitForDisconnected(2000));
    EXPECT_TRUE(raw.readAll().isEmpty());
    EXPECT_TRUE(receiver.received().empty());
    // The endpoint goes on receiving after a refused sender.
    EXPECT_EQ(makePosixRelay(dir.path())->send("TilloraAtelioRelay_k", {kRelayTag, {}}, 3000ms),
        RelaySendOutcome::answered);
    // One message, not two: the refused header left nothing behind.
    EXPECT_EQ(receiver.received().size(), 1u);
}

} // namespace
} // namespace tl::host::platform
