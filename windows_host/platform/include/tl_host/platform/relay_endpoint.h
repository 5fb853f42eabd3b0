#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tl::host::platform {

struct RelayMessage {
    quint64 tag = 0;
    QByteArray payload;
};

// The first instance's receiving end; stops receiving when destroyed.
class RelayEndpoint {
public:
    virtual ~RelayEndpoint() = default;
};

enum class RelaySendOutcome {
    noReceiver, // no endpoint of that name
    answered, // the receiver acknowledged in time, whatever it made of the message
    failed, // the receiver hung, went away or was too slow
};

// Carries a later start's arguments to the running instance of the same
// installation. Endpoints are reachable only by processes of the same user.
class RelayTransport {
public:
    virtual ~RelayTransport() = default;

    // Starts receiving under `name`; `onMessage` runs on the UI thread once for
    // each complete message, which is then acknowledged. Null when it fails.
    [[nodiscard]] virtual std::unique_ptr<RelayEndpoint> listen(
        const QString &name, std::function<void(const RelayMessage &)> onMessage)
        = 0;
    // Sends one message and waits at most `timeout` for its acknowledgement;
    // lets the receiver take the foreground first.
    [[nodiscard]] virtual RelaySendOutcome send(
        const QString &name, const RelayMessage &message, std::chrono::milliseconds timeout)
        = 0;
};

} // namespace tl::host::platform
