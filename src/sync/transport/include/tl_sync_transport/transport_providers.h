#pragma once

#include "tl_cloud_rest/cloud_config.h"
#include "tl_sync_transport/dek_lane_transport.h"
#include "tl_sync_transport/escrow_transport.h"
#include "tl_sync_transport/record_transport.h"
#include "tl_sync_transport/registry_transport.h"

#include <memory>
#include <optional>

namespace tl::sync {

// Who is signed in and where the cloud answers, as the providers last saw it.
struct TransportContext {
    std::optional<cloud::RestCloudStoreAccess> access;
    std::optional<QString> signedInUid; // none: signed out
};

// The cloud transports of sync for the application: each built on first use
// over a REST client of its own, kept while the signed-in user and the cloud's
// address stay the same, and dropped when either changes. None while signed
// out or without a cloud. A transport handed out lives until the next update.
class TransportProviders {
public:
    // The clock and what the getters reach must outlive the providers.
    TransportProviders(cloud::IdTokens tokens, Clock &clock, WriterDeviceIdGetter writerDeviceId,
        PollingPolicy polling = {});
    ~TransportProviders();
    TransportProviders(const TransportProviders &) = delete;
    TransportProviders &operator=(const TransportProviders &) = delete;

    void update(TransportContext context);
    // Rises each time the transports are dropped for a new context.
    [[nodiscard]] int generation() const noexcept { return m_generation; }

    [[nodiscard]] RecordChangeWatcher *records();
    [[nodiscard]] DocumentRegistryTransport *registry();
    [[nodiscard]] AccountEscrowTransport *escrow();
    [[nodiscard]] RecoveryAnchorTransport *anchors();
    [[nodiscard]] DocumentDekLaneTransport *lanes();

private:
    // A transport with the client it alone uses, the client declared first
    // so that it outlives its transport.
    template<class T> struct OnClient {
        std::unique_ptr<cloud::CloudStoreRestClient> client;
        std::unique_ptr<T> transport;
    };
    struct Built;
    [[nodiscard]] bool usable() const;
    template<class T, class Make> T *provide(OnClient<T> &slot, Make make);

    cloud::IdTokens m_tokens;
    Clock &m_clock;
    WriterDeviceIdGetter m_writerDeviceId;
    PollingPolicy m_polling;
    TransportContext m_context;
    int m_generation = 0;
    std::unique_ptr<Built> m_built;
};

} // namespace tl::sync
