/*
 * Checks how EventSteps times event deliveries and writes them to a text file. Each test runs
 * callbacks through deliver() and reads the file back through the fixture, where a line holds a
 * name, a start and a length in nanoseconds. The constructor's second argument is the least length
 * worth writing, so zero lets the shortest step through and an hour keeps these all out.
 */
#include "tl_engine/event_steps.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tl::engine {
namespace {

using namespace std::chrono_literals;

struct Line {
    QString name;
    qint64 start = 0;
    qint64 length = 0;
};

struct EventStepsTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("steps.txt"));

    // A file that cannot be opened gives no lines, the same as an empty one. A line without
    // exactly three parts fails the test and is left out.
    [[nodiscard]] std::vector<Line> lines() const
    {
        QFile in(path);
        std::vector<Line> out;
        if (!in.open(QIODevice::ReadOnly))
            return out;
        for (const QString &text : QString::fromUtf8(in.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList parts = text.split(' ');
            EXPECT_EQ(parts.size(), 3) << text.toStdString();
            if (parts.size() == 3)
                out.push_back({parts[0], parts[1].toLongLong(), parts[2].toLongLong()});
        }
        return out;
    }
    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

TEST_F(EventStepsTest, AStepIsTheOutermostDeliveryNamedAtItsStartEvenWhenItsReceiverGoes)
{
    EventSteps steps(path, 0ns);
    QTimer owner;
    auto *receiver = new QObject(&owner);
    QObject inner;
    QEvent user(QEvent::User);
    QEvent deferred(QEvent::DeferredDelete);
    const qint64 before = now();
    EXPECT_TRUE(steps.deliver(receiver, &deferred, [&] {
        // What the step sends on the way is part of it.
        EXPECT_FALSE(steps.deliver(&inner, &user, [] { return false; }));
        // The step's length is known only after this, so the class and parent in its name must
        // have been read before the callback ran.
        delete receiver;
        return true;
    }));
    const qint64 after = now();
    EXPECT_TRUE(steps.deliver(&owner, &user, [] { return true; }));

    const std::vector<Line> seen = lines();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, QStringLiteral("QObject<QTimer:DeferredDelete"));
    EXPECT_GE(seen[0].start, before);
    EXPECT_LE(seen[0].start + seen[0].length, after);
    EXPECT_EQ(seen[1].name, QStringLiteral("QTimer:User")) << "no parent, nothing after the class";
}

TEST_F(EventStepsTest, ShortStepsAndOtherThreadsDeliveriesAreNotWritten)
{
    EventSteps steps(path, 1h);
    QObject receiver;
    QEvent user(QEvent::User);
    EXPECT_TRUE(steps.deliver(&receiver, &user, [] { return true; }));
    EventSteps all(path, 0ns);
    bool delivered = false;
    // The threshold is zero here, so the foreign thread is the only reason left for no line.
    std::thread([&] {
        QObject there;
        delivered = all.deliver(&there, &user, [] { return true; });
    }).join();
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(lines().empty());
}

TEST_F(EventStepsTest, AThrownDeliveryEndsItsStepAndANestedLoopsWaitIsNotCounted)
{
    EventSteps steps(path, 0ns);
    QObject receiver;
    QEvent user(QEvent::User);
    EXPECT_THROW(steps.deliver(&receiver, &user,
                     [&]() -> bool {
                         (void)steps.deliver(&receiver, &user, [] { return true; });
                         throw std::runtime_error("failed");
                     }),
        std::runtime_error);
    // If the throw left the step open, the delivery further down would count as nested and the
    // second line would be missing.
    ASSERT_EQ(lines().size(), 1u) << "the thrown step is written, its nested delivery is not";

    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    constexpr auto wait = 30ms;
    const qint64 before = now();
    steps.deliver(&receiver, &user, [&] {
        // Acts as a nested event loop going to sleep and waking, by emitting the dispatcher's
        // signals by hand.
        Q_EMIT dispatcher->aboutToBlock();
        std::this_thread::sleep_for(wait);
        Q_EMIT dispatcher->awake();
        return true;
    });
    const qint64 whole = now() - before;
    const std::vector<Line> seen = lines();
    ASSERT_EQ(seen.size(), 2u);
    // The sleep takes at least 30 ms and lies inside whole, so if whole is 31 ms the recorded
    // length may be at most 1 ms.
    EXPECT_LE(seen[1].length, whole - std::chrono::nanoseconds(wait).count());
}

} // namespace
} // namespace tl::engine
