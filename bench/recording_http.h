#pragma once

// The HTTP client of the cloud benches: forwards to the real one and keeps
// the bodies it sent, so a baseline can send the same bytes raw.

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_net/http_client.h"

#include <QByteArray>
#include <QList>

namespace tl::bench {

class RecordingHttp final : public net::HttpClient {
public:
    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        if (keep)
            bodies.append(request.body);
        co_return co_await m_inner.send(std::move(request));
    }
    QList<QByteArray> bodies;
    bool keep = true; // off where what the bench keeps would count against a figure

private:
    net::QtHttpClient m_inner {{.maxResponseBytes = cloud::kCloudStoreMaxResponseBytes}};
};

} // namespace tl::bench
