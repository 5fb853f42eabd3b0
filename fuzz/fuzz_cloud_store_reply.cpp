// A cloud store's query reply: whatever it holds, decoding it gives hits or
// a failure, and every value decoded can be encoded again.
#include "fuzz_bytes.h"
#include "tl_cloud_rest/cloud_store_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::cloud;
    const auto hits = decodeQueryReply(tl::fuzz::bytesOf(data, size));
    if (!hits) {
        if (hits.error().kind != CloudStoreFailureKind::serverError)
            std::abort();
        return 0;
    }
    for (const CloudQueryDocument &hit : hits.value()) {
        try {
            (void)encodeFields(hit.fields);
        } catch (const std::invalid_argument &) {
            std::abort();
        }
    }
    return 0;
}
