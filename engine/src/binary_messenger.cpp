#include "tl_engine/binary_messenger.h"

#include <QHash>
#include <QObject>
#include <QThread>

#include <deque>

namespace tl::engine {

class MessengerPair::End final : public BinaryMessenger {
public:
    End(Queue &queue, int side)
        : m_queue(queue)
        , m_side(side)
    {
    }

    void send(const QString &channel, const QByteArray &message, BinaryReply reply) override;
    void setMessageHandler(const QString &channel, BinaryMessageHandler handler) override
    {
        Q_ASSERT(QThread::currentThread() == m_context.thread());
        if (handler)
            m_handlers.insert(channel, std::move(handler));
        else
            m_handlers.remove(channel);
    }

    void deliver(const QString &channel, const QByteArray &message, BinaryReply reply);

    QObject m_context;

private:
    Queue &m_queue;
    int m_side;
    QHash<QString, BinaryMessageHandler> m_handlers;
};

// One FIFO for both directions: each send or reply appends one step and
// posts one event, and each event runs the oldest step.
class MessengerPair::Queue {
public:
    Queue()
        : m_ends {{*this, 0}, {*this, 1}}
    {
    }

    void post(std::function<void()> step)
    {
        m_steps.push_back(std::move(step));
        QMetaObject::invokeMethod(
            &m_ends[0].m_context, [this] { runOldest(); }, Qt::QueuedConnection);
    }

    End &end(int side) { return m_ends[side]; }
    // Expires with the queue, so a reply kept past the pair's life is dropped.
    std::weak_ptr<const int> lifetime() const { return m_alive; }

private:
    void runOldest()
    {
        if (m_steps.empty())
            return;
        auto step = std::move(m_steps.front());
        m_steps.pop_front();
        step();
    }

    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
    std::deque<std::function<void()>> m_steps;
    End m_ends[2];
};

void MessengerPair::End::send(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    Q_ASSERT(QThread::currentThread() == m_context.thread());
    End &peer = m_queue.end(1 - m_side);
    // The reply travels back through the same queue, so it follows everything
    // the handler sent before answering.
    BinaryReply queuedReply;
    if (reply) {
        queuedReply = [queue = &m_queue, alive = m_queue.lifetime(), reply = std::move(reply)](
                          const QByteArray &bytes) {
            if (!alive.expired())
                queue->post([reply, bytes] { reply(bytes); });
        };
    }
    m_queue.post([&peer, channel, message, queuedReply = std::move(queuedReply)] {
        peer.deliver(channel, message, queuedReply);
    });
}

void MessengerPair::End::deliver(const QString &channel, const QByteArray &message, BinaryReply reply)
{
    // A handler answers at most once; later answers are ignored.
    auto answered = std::make_shared<bool>(false);
    BinaryReply once = [answered, reply = std::move(reply)](const QByteArray &bytes) {
        if (*answered)
            return;
        *answered = true;
        if (reply)
            reply(bytes);
    };
    const auto handler = m_handlers.value(channel);
    if (!handler) {
        once({});
        return;
    }
    handler(message, once);
}

MessengerPair::MessengerPair()
    : m_queue(std::make_unique<Queue>())
{
}

MessengerPair::~MessengerPair() = default;

BinaryMessenger &MessengerPair::hostEnd()
{
    return m_queue->end(0);
}

BinaryMessenger &MessengerPair::moduleEnd()
{
    return m_queue->end(1);
}

} // namespace tl::engine
