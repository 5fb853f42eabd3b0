/*
 * Lets one running instance take over the arguments of later starts from the same path.
 * acquireInstance creates a mutex named after the path: the first to create it opens the relay
 * endpoint and goes on, while a later start sends its arguments there and returns false once they
 * are answered. When a step fails it returns true, so the user gets a second instance rather than
 * none. Received lists are filtered, then handed to the handler or kept until there is one.
 */
#include "tl_host/instance_relay.h"

#include "tl_host/instance_key.h"
#include "tl_host/platform/instance_mutex.h"
#include "tl_host/platform/relay_endpoint.h"
#include "tl_host/url_scheme.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace tl::host {

Q_LOGGING_CATEGORY(lcInstanceRelay, "InstanceRelay")

namespace {

// The running instance has another working folder, so a relative path is
// sent as the absolute path it names here.
ArgumentList absoluteForRelay(const ArgumentList &arguments)
{
    ArgumentList out;
    out.reserve(arguments.size());
    for (const auto &a : arguments) {
        const QString text = QString::fromStdString(a);
        const QFileInfo file(text);
        // With a.tldb present in C:\Docs, a start from there sends C:/Docs/a.tldb. An option that
        // names no existing file passes through unchanged.
        if (!a.starts_with(kUrlSchemePrefix) && !text.isEmpty() && file.isRelative() && file.exists())
            out.push_back(file.absoluteFilePath().toStdString());
        else
            out.push_back(a);
    }
    return out;
}

} // namespace

bool InstanceRelay::isLinkOrRegularFile(const std::string &argument)
{
    if (argument.starts_with(kUrlSchemePrefix))
        return true;
    const QFileInfo file(QString::fromStdString(argument));
    return !argument.empty() && file.isAbsolute() && file.isFile();
}

InstanceRelay::InstanceRelay(
    platform::InstanceMutexFactory &mutexes, platform::RelayTransport &transport, ArgumentFilter filter)
    : m_mutexes(mutexes)
    , m_transport(transport)
    , m_filter(std::move(filter))
{
}

InstanceRelay::~InstanceRelay() = default;

bool InstanceRelay::acquireInstance(const ArgumentList &arguments, std::u16string_view executablePath)
{
    const QString key = instanceKeyFromPath(executablePath);
    // Without a path there is no name to share, so this start runs alone.
    if (key.isEmpty())
        return true;
    auto acquired = m_mutexes.create(instanceMutexName(key));
    // No handle and no existing name: the mutex itself failed, and the start runs without a relay.
    if (!acquired.handle && !acquired.alreadyExists)
        return true;
    m_endpointName = relayEndpointName(key);

    if (acquired.alreadyExists) {
        // Let go before sending, so this start does not keep the name alive after the first
        // instance has ended.
        acquired.handle.reset();
        const platform::RelayMessage message {kRelayTag, buildRelayPayload(absoluteForRelay(arguments))};
        switch (m_transport.send(m_endpointName, message, kSendTimeout)) {
        case platform::RelaySendOutcome::answered:
            return false;
        case platform::RelaySendOutcome::noReceiver:
            qCInfo(lcInstanceRelay) << "an instance runs but does not receive yet; starting another";
            return true;
        case platform::RelaySendOutcome::failed:
            qCInfo(lcInstanceRelay) << "the running instance did not answer in time; starting another";
            return true;
        }
        return true;
    }

    m_mutex = std::move(acquired.handle);
    // The mutex is there before the endpoint, so a start in between gets noReceiver and runs on
    // its own.
    m_endpoint = m_transport.listen(m_endpointName, [this](const platform::RelayMessage &m) { receive(m); });
    if (!m_endpoint)
        qCWarning(lcInstanceRelay) << "relay endpoint could not be opened; later starts run on their own";
    return true;
}

void InstanceRelay::receive(const platform::RelayMessage &message)
{
    auto parsed = parseRelayedArguments(message.tag, message.payload);
    if (!parsed) {
        qCWarning(lcInstanceRelay) << "refused a relay message of" << message.payload.size()
                                   << "bytes with tag" << Qt::hex << message.tag;
        return;
    }
    ArgumentList accepted;
    for (auto &a : *parsed) {
        // Without a filter all arguments pass; one refused argument does not stop the others.
        if (m_filter && !m_filter(a)) {
            qCWarning(lcInstanceRelay) << "dropped a relayed argument that is neither a link nor a file";
            continue;
        }
        accepted.push_back(std::move(a));
    }
    // Also called with an empty list, since deliverArguments still brings the window forward.
    deliverArguments(std::move(accepted));
}

void InstanceRelay::deliverArguments(ArgumentList arguments)
{
    if (m_bringToFront)
        m_bringToFront();
    if (m_ready && m_handler)
        m_handler(std::move(arguments));
    else
        m_pending.push_back(std::move(arguments));
}

void InstanceRelay::setMainWindow(std::function<void()> bringToFront)
{
    m_bringToFront = std::move(bringToFront);
}

void InstanceRelay::setArgumentHandler(std::function<void(ArgumentList)> handler)
{
    m_handler = std::move(handler);
    m_ready = true;
    // Taken out before the loop, so a list that is queued while a handler runs does not change the
    // sequence being walked.
    auto pending = std::exchange(m_pending, {});
    for (auto &list : pending) {
        if (m_handler)
            m_handler(std::move(list));
    }
}

} // namespace tl::host
