#pragma once

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_net/endpoint.h"

#include <QString>

#include <memory>
#include <optional>

namespace tl::cloud {

inline const QString kDefaultSplitClaimPrefix = QStringLiteral("atsplit_");
// Eight characters: seven lower-case letters and "_".
[[nodiscard]] bool isSplitClaimPrefix(const QString &text);

// The cloud's addresses, read from cloud.ini's [cloud] section. None of
// them has a default: without the section the application has no cloud.
struct CloudConfig {
    QString project;
    QString apiKey; // the identity service's project key; not a secret
    std::optional<net::Endpoint> documents;
    std::optional<net::Endpoint> identity;
    std::optional<net::Endpoint> tokens;
    std::optional<net::Endpoint> functions;
    std::optional<net::Endpoint> storage;
    std::optional<net::Endpoint> accountApi;
    // Where an invite link points (the receipts web endpoint); the
    // functions endpoint when not given.
    std::optional<net::Endpoint> invites;
    // What every split claim token begins with, shared with the backend:
    // a lower-case word and "_", eight characters in all.
    QString splitClaimPrefix = kDefaultSplitClaimPrefix;
    // [feeds]: the small outside services.
    std::optional<net::Endpoint> breach;
    // A development setting: the sync watch's poll period, in seconds.
    std::optional<int> pollSeconds;
};

// TL_CLOUD_CONFIG when it is set, else cloud.ini in the support folder;
// empty without either.
[[nodiscard]] QString cloudConfigPath(const QString &supportFolder);
// Nothing when the file or its [cloud] project is missing. An address that
// is neither https nor on the loopback address is left out (and logged
// without its query).
[[nodiscard]] std::optional<CloudConfig> readCloudConfig(const QString &path);

// How the cloud store is reached: always its REST interface.
struct RestCloudStoreAccess {
    CloudStoreAddress address;
};

// Nothing without a configured project and documents address.
[[nodiscard]] std::optional<RestCloudStoreAccess> cloudStoreAccessFor(
    const std::optional<CloudConfig> &config);
// A client for the access, or nothing without one. The default HTTP client
// keeps the store's answer cap and time-out.
[[nodiscard]] std::unique_ptr<CloudStoreRestClient> cloudStoreRestClientFor(
    const std::optional<RestCloudStoreAccess> &access, IdTokens tokens, Clock &clock,
    std::unique_ptr<net::HttpClient> http = nullptr);

} // namespace tl::cloud
