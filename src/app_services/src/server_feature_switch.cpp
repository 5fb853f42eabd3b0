/*
 * Holds one feature flag read from the server and tells listeners when it changes. It is off at
 * first and whenever a read fails. A refresh runs at construction, on each lifecycle notification
 * and on a change to another signed-in user; each starts a new round, so only the latest read may
 * set the flag. The state sits behind a shared pointer that a running refresh copies, so a read
 * can end after the switch is gone.
 */
#include "tl_app_services/server_feature_switch.h"

#include "tl_app_services/app_lifecycle.h"
#include "tl_core/async/life_guard.h"

#include <vector>

namespace tl {

struct ServerFeatureSwitch::State {
    ServerFlagReader reader;
    bool enabled = false;
    LifeGuard reads; // a newer read or a reset overtakes the one in flight
    std::map<int, Listener> listeners;
    int nextListener = 1;

    void set(bool value)
    {
        if (value == enabled)
            return;
        enabled = value;
        // Called from a copy, since a listener may add or remove listeners and so disturb a walk
        // over the map. The flag is already set, so they read the new value.
        std::vector<Listener> toCall;
        for (const auto &[_, l] : listeners)
            toCall.push_back(l);
        for (const Listener &l : toCall)
            l();
    }
};

ServerFlagReader restServerFlagReader(CloudDocumentReader &client, QString flag)
{
    return [&client, flag]() -> QCoro::Task<bool> {
        const CloudDocumentRead read = co_await client.get(flag);
        if (!read.ok || !read.fields)
            co_return false;
        const QVariant enabled = read.fields->value(QStringLiteral("enabled"));
        // Only a real boolean counts; the text "true" or the number 1, which toBool() would
        // accept, leaves the feature off.
        co_return enabled.metaType().id() == QMetaType::Bool &&enabled.toBool();
    };
}

ServerFeatureSwitch::ServerFeatureSwitch(ServerFlagReader reader, AppLifecycle &lifecycle)
    : m_state(std::make_shared<State>())
    , m_lifecycle(&lifecycle)
{
    m_state->reader = std::move(reader);
    m_observer = m_lifecycle->addObserver([this] { (void)refresh(); });
    (void)refresh();
}

ServerFeatureSwitch::~ServerFeatureSwitch()
{
    dispose();
}

bool ServerFeatureSwitch::enabled() const
{
    return m_state->enabled;
}

QCoro::Task<void> ServerFeatureSwitch::refresh()
{
    // After the co_await the switch may be destroyed, so from here on only this copy is used, not
    // this.
    const std::shared_ptr<State> state = m_state;
    const LifeGuard::Token current = state->reads.newRound();
    bool value = false;
    if (state->reader) {
        try {
            value = co_await state->reader();
        } catch (...) {
            value = false;
        }
    }
    // With reads A and B started in that order, a late answer from A finds its token expired and
    // is dropped.
    if (current)
        state->set(value);
}

void ServerFeatureSwitch::reset()
{
    // Ended before the flag is cleared, so a read still in flight cannot turn it on again.
    m_state->reads.endRound();
    m_state->set(false);
}

int ServerFeatureSwitch::addListener(Listener listener)
{
    const int handle = m_state->nextListener++;
    m_state->listeners.emplace(handle, std::move(listener));
    return handle;
}

void ServerFeatureSwitch::removeListener(int handle)
{
    m_state->listeners.erase(handle);
}

void ServerFeatureSwitch::dispose()
{
    // The zero handle marks the observer as removed, which lets the destructor call dispose() a
    // second time.
    if (m_observer) {
        m_lifecycle->removeObserver(m_observer);
        m_observer = 0;
    }
    m_state->listeners.clear();
}

void ServerFeatureSwitch::userChanged(
    const std::optional<QString> &previous, const std::optional<QString> &next)
{
    if (previous == next)
        return;
    if (!next)
        reset();
    else
        (void)refresh();
}

bool plaidBankFeedsOffered(bool releaseReady, const ServerFeatureSwitch *serverSwitch)
{
    return releaseReady && serverSwitch && serverSwitch->enabled();
}

bool atelioSyncGateOpen(bool releaseReady, const ServerFeatureSwitch *killSwitch)
{
    return plaidBankFeedsOffered(releaseReady, killSwitch);
}

} // namespace tl
