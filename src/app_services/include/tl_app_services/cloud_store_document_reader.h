#pragma once

#include "tl_app_services/server_feature_switch.h"

namespace tl::cloud {
class CloudStoreRestClient;
}

namespace tl {

// The switches' document read over the cloud store's REST client: any
// failure of the client is a failed read. The client must outlive it.
class CloudStoreDocumentReader final : public CloudDocumentReader {
public:
    explicit CloudStoreDocumentReader(cloud::CloudStoreRestClient &client);
    [[nodiscard]] QCoro::Task<CloudDocumentRead> get(QString path) override;

private:
    cloud::CloudStoreRestClient *m_client;
};

} // namespace tl
