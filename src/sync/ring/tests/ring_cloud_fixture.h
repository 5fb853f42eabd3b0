#pragma once

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_net/endpoint.h"

#include <QTemporaryDir>

#include <memory>

namespace tl::sync::test {

inline const QString kRingUid = QStringLiteral("0123456789abcdef0123456789abcdef");

// The in-process stand-in and clients of it for one signed-in user; the ID
// token comes from a fake source that the stand-in signed.
struct RingCloud {
    RingCloud()
    {
        standin = std::make_unique<standin::CloudStandin>(
            standin::StandinOptions {.dataDir = dir.path(), .project = QStringLiteral("p1")});
        started = standin->start();
        token = standin->mintToken(kRingUid);
    }

    [[nodiscard]] std::unique_ptr<cloud::CloudStoreRestClient> client()
    {
        cloud::IdTokens tokens {.current = [this]() -> QCoro::Task<std::optional<QString>> {
                                    // A copy: the token is asked for again on every call.
                                    co_return std::optional<QString>(token);
                                },
            .forceFresh = {}};
        return std::make_unique<cloud::CloudStoreRestClient>(
            cloud::CloudStoreAddress {
                .origin = net::parseEndpoint(standin->origin()).value(), .project = QStringLiteral("p1")},
            std::move(tokens), nullptr, clock);
    }

    // A document as it lands, past the rules: fields in the store's wire form.
    void putRaw(const QString &path, const QJsonObject &wireFields) { standin->put(path, wireFields); }

    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<standin::CloudStandin> standin;
    std::optional<QString> token;
    bool started = false;
};

} // namespace tl::sync::test
