/*
 * Hands out the sync transports for the current cloud project and signed-in user, building each on
 * first request and keeping it for later ones. The accessors share one path, provide, which gives
 * nullptr while the context is not usable. When update sees a different project address or user,
 * it drops everything built so far, so pointers obtained earlier must not be kept across it.
 */
#include "tl_sync_transport/transport_providers.h"

namespace tl::sync {

// One slot for each transport, held together so that replacing this single object discards them
// all.
struct TransportProviders::Built {
    OnClient<RestRecordTransport> records;
    OnClient<RestDocumentRegistryTransport> registry;
    OnClient<RestAccountEscrowTransport> escrow;
    OnClient<RestRecoveryAnchorTransport> anchors;
    OnClient<RestDocumentDekLaneTransport> lanes;
};

// Starts with empty slots, because provide relies on m_built never being null.
TransportProviders::TransportProviders(
    cloud::IdTokens tokens, Clock &clock, WriterDeviceIdGetter writerDeviceId, PollingPolicy polling)
    : m_tokens(std::move(tokens))
    , m_clock(clock)
    , m_writerDeviceId(std::move(writerDeviceId))
    , m_polling(polling)
    , m_built(std::make_unique<Built>())
{
}

// Defined here, where Built is complete, as the unique_ptr that owns it requires.
TransportProviders::~TransportProviders() = default;

void TransportProviders::update(TransportContext context)
{
    const auto addressOf = [](const TransportContext &c) {
        return c.access ? std::optional(std::pair(c.access->address.origin, c.access->address.project))
                        : std::nullopt;
    };
    // Only the origin, the project and the uid count as a change. If they are equal, the stored
    // context, the built transports and the generation all stay as they are.
    if (addressOf(context) == addressOf(m_context) && context.signedInUid == m_context.signedInUid)
        return;
    m_context = std::move(context);
    m_built = std::make_unique<Built>();
    ++m_generation;
}

// An empty uid counts as not signed in.
bool TransportProviders::usable() const
{
    return m_context.access && m_context.signedInUid && !m_context.signedInUid->isEmpty();
}

template<class T, class Make> T *TransportProviders::provide(OnClient<T> &slot, Make make)
{
    if (!usable())
        return nullptr;
    if (!slot.transport) {
        // Each slot has a client of its own, created before the transport because the transport is
        // constructed on a reference to it.
        slot.client = cloud::cloudStoreRestClientFor(m_context.access, m_tokens, m_clock);
        slot.transport = make(*slot.client);
    }
    return slot.transport.get();
}

RecordChangeWatcher *TransportProviders::records()
{
    return provide(m_built->records, [this](cloud::CloudStoreRestClient &client) {
        return std::make_unique<RestRecordTransport>(client, m_writerDeviceId, m_clock, m_polling);
    });
}

DocumentRegistryTransport *TransportProviders::registry()
{
    return provide(m_built->registry, [](cloud::CloudStoreRestClient &client) {
        return std::make_unique<RestDocumentRegistryTransport>(client);
    });
}

AccountEscrowTransport *TransportProviders::escrow()
{
    return provide(m_built->escrow, [this](cloud::CloudStoreRestClient &client) {
        return std::make_unique<RestAccountEscrowTransport>(client, m_clock);
    });
}

RecoveryAnchorTransport *TransportProviders::anchors()
{
    return provide(m_built->anchors, [](cloud::CloudStoreRestClient &client) {
        return std::make_unique<RestRecoveryAnchorTransport>(client);
    });
}

DocumentDekLaneTransport *TransportProviders::lanes()
{
    return provide(m_built->lanes, [](cloud::CloudStoreRestClient &client) {
        return std::make_unique<RestDocumentDekLaneTransport>(client);
    });
}

} // namespace tl::sync
