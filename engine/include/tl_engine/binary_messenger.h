#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tl::engine {

// Called once with the reply's bytes; an empty reply means nobody handled the
// message.
using BinaryReply = std::function<void(const QByteArray &reply)>;
using BinaryMessageHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// One end of the byte channel between the host and the application module.
// Everything happens on the UI thread: messages and replies are delivered
// from its event loop, never inside send(), in the order they were sent.
// The module only ever sees this interface, so the host's implementation
// serves both sides of the library boundary.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;

    // Queues the message for the other end's handler of `channel`; `reply`
    // (optional) receives its answer later, also from the event loop.
    virtual void send(const QString &channel, const QByteArray &message, BinaryReply reply = {}) = 0;
    // Installs the handler of `channel` on this end; an empty handler removes it.
    virtual void setMessageHandler(const QString &channel, BinaryMessageHandler handler) = 0;
};

// The two connected ends, the host's and the module's, sharing one queue so
// that messages and replies in either direction keep one order. Lives on the
// UI thread; deliveries still queued when it is destroyed are dropped.
class MessengerPair {
public:
    MessengerPair();
    ~MessengerPair();
    MessengerPair(const MessengerPair &) = delete;
    MessengerPair &operator=(const MessengerPair &) = delete;

    [[nodiscard]] BinaryMessenger &hostEnd();
    [[nodiscard]] BinaryMessenger &moduleEnd();

private:
    class Queue;
    class End;
    std::unique_ptr<Queue> m_queue;
};

} // namespace tl::engine
