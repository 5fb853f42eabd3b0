#pragma once

#include "tl_host/relay_payload.h"

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

namespace tl::host {

namespace platform {
class InstanceMutex;
class InstanceMutexFactory;
class RelayEndpoint;
class RelayTransport;
struct RelayMessage;
} // namespace platform

// Only one instance per installation runs: a later start hands its arguments
// to the running one and ends. This object is both sides: the check at start,
// and in the first instance the endpoint that receives later starts'
// arguments and the queue that holds them until the application is ready.
// UI thread only.
class InstanceRelay {
public:
    static constexpr std::chrono::milliseconds kSendTimeout {3000};

    // Which relayed arguments are passed on: a link of the app's scheme or an
    // existing regular file. Others are dropped with a log line.
    using ArgumentFilter = std::function<bool(const std::string &argument)>;
    [[nodiscard]] static bool isLinkOrRegularFile(const std::string &argument);

    InstanceRelay(platform::InstanceMutexFactory &mutexes, platform::RelayTransport &transport,
        ArgumentFilter filter = &InstanceRelay::isLinkOrRegularFile);
    ~InstanceRelay();
    InstanceRelay(const InstanceRelay &) = delete;
    InstanceRelay &operator=(const InstanceRelay &) = delete;

    // True when this process goes on to run the application; false when its
    // arguments went to a running instance (the process then exits with 0).
    [[nodiscard]] bool acquireInstance(const ArgumentList &arguments, std::u16string_view executablePath);

    // Brings the main window to the front and hands the list to the handler,
    // or queues it until there is one.
    void deliverArguments(ArgumentList arguments);
    void setMainWindow(std::function<void()> bringToFront);
    // Installs the handler, marks the relay ready and delivers the queued
    // lists to it, oldest first, before returning.
    void setArgumentHandler(std::function<void(ArgumentList)> handler);

    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] bool holdsInstance() const { return m_mutex != nullptr; }
    [[nodiscard]] bool isReceiving() const { return m_endpoint != nullptr; }

private:
    void receive(const platform::RelayMessage &message);

    platform::InstanceMutexFactory &m_mutexes;
    platform::RelayTransport &m_transport;
    ArgumentFilter m_filter;
    std::unique_ptr<platform::InstanceMutex> m_mutex;
    std::unique_ptr<platform::RelayEndpoint> m_endpoint;
    std::function<void()> m_bringToFront;
    QString m_endpointName;
    bool m_ready = false;
    std::function<void(ArgumentList)> m_handler;
    std::deque<ArgumentList> m_pending;
};

} // namespace tl::host
