#pragma once

#include "tl_split_cloud/split_share_wire.h"

#include <stdexcept>

namespace tl::cloud {
class CloudStoreRestClient;
}

namespace tl::split {

// A publish that the store refused or could not take: "split publish failed
// (", the failure kind, "): " and the store's message.
class SplitPublishFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The REST arm: one commit per call, an update per document whose mask names
// the leaf paths of the fields given. The client outlives it.
class RestSplitPublishBackend final : public SplitPublishBackend {
public:
    explicit RestSplitPublishBackend(cloud::CloudStoreRestClient &client);
    [[nodiscard]] QCoro::Task<void> setMerge(QString path, QVariantMap fields) override;
    [[nodiscard]] QCoro::Task<void> commitMergeBatch(SplitMergeBatch batch) override;

private:
    cloud::CloudStoreRestClient &m_client;
};

} // namespace tl::split
