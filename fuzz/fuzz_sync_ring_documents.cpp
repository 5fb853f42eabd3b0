// A query reply's documents read as the ring's device documents: each one
// lands in exactly one of the two lists, a device read is its own document
// and has a uid for an id, and only a document named by a uid may take the
// revoke update, since its id becomes that update's path.
#include "fuzz_bytes.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_sync_ring/ring_documents.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tl;
using namespace tl::sync;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto hits = cloud::decodeQueryReply(fuzz::bytesOf(data, size));
    if (!hits)
        return 0;
    QList<std::pair<QVariantMap, QString>> documents;
    for (const cloud::CloudQueryDocument &hit : hits.value())
        documents.append({hit.fields, hit.name.section(QLatin1Char('/'), -1)});
    const RingDeviceList list = splitRingDeviceDocs(documents);
    require(list.records.size() + list.undecodable.size() == documents.size());
    qsizetype record = 0, undecodable = 0;
    for (const auto &[fields, id] : documents) {
        const RingDeviceFetch fetch = ringDeviceFetchFrom(fields, id);
        require(fetch.record.has_value() != fetch.undecodable.has_value());
        if (fetch.record) {
            require(record < list.records.size() && list.records.at(record++) == *fetch.record);
            require(fetch.record->deviceId == id && cloud::isUid(id));
            require(decodeRingDevice(fields) == fetch.record);
            if (fetch.record->appKind)
                require(
                    ringAppKindFromWire(ringAppKindWire(*fetch.record->appKind)) == fetch.record->appKind);
        } else {
            require(undecodable < list.undecodable.size()
                && list.undecodable.at(undecodable++) == *fetch.undecodable);
            require(fetch.undecodable->deviceId == id);
            if (fetch.undecodable->acceptsRevoke)
                require(cloud::isUid(id) && cloud::isPathSegment(id));
        }
        require(!ringDocAcceptsRevoke(id, fields) || cloud::isUid(id));
    }
    return 0;
}
