// A service address from the settings file: one that is allowed makes a
// valid address of its own scheme.
#include "fuzz_bytes.h"
#include "tl_net/endpoint.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::net;
    const std::optional<Endpoint> endpoint = parseEndpoint(QString::fromUtf8(tl::fuzz::bytesOf(data, size)));
    if (!endpoint || !isAllowedEndpoint(*endpoint))
        return 0;
    const QUrl url = endpoint->url(QStringLiteral("/v1/quote"));
    if (!url.isValid() || url.scheme() != endpoint->scheme)
        std::abort();
    return 0;
}
