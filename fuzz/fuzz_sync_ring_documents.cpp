// A query reply's documents read as the ring's device documents: each one
// lands in exactly one of the two lists, a device read is its own document
// and has a uid for an id, and only a document named by a uid may take the
// revoke update, since its id becomes that update's path.
#include "fuzz_bytes.h"
#include "fuzz_checks.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_sync_ring/ring_documents.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    using namespace tl::sync;
    using fuzz::require;
    const auto hits = cloud::decodeQueryReply(fuzz::bytesOf(data, size));
    if (!hits)
        return 0;
    QList<std::pair<QVariantMap, QString>> documents;
    for (const cloud::CloudQueryDocument &hit : hits.value())
        documents.append({hit.fields, hit.name.section(QLatin1Char('/'), -1)});
    const RingDeviceList list = splitRingDeviceDocs(documents);
    require(list.records.size() + list.undecodable.size() == documents.size(),
        "a device document lost or doubled");
    qsizetype record = 0, undecodable = 0;
    for (const auto &[fields, id] : documents) {
        const RingDeviceFetch fetch = ringDeviceFetchFrom(fields, id);
        require(fetch.record.has_value() != fetch.undecodable.has_value(), "a fetch that is neither or both");
        if (fetch.record) {
            require(record < list.records.size() && list.records.at(record++) == *fetch.record,
                "the list and the fetch read a device apart");
            require(
                fetch.record->deviceId == id && cloud::isUid(id), "a device read under another or no uid");
            require(decodeRingDevice(fields) == fetch.record, "a device read two ways");
            if (fetch.record->appKind)
                require(ringAppKindFromWire(ringAppKindWire(*fetch.record->appKind)) == fetch.record->appKind,
                    "an app kind that does not read back");
        } else {
            require(undecodable < list.undecodable.size()
                    && list.undecodable.at(undecodable++) == *fetch.undecodable,
                "the list and the fetch keep an undecodable device apart");
            require(fetch.undecodable->deviceId == id, "an undecodable device under another id");
        }
        require(!ringDocAcceptsRevoke(id, fields) || (cloud::isUid(id) && cloud::isPathSegment(id)),
            "a revoke accepted on a path that is no uid");
    }
    return 0;
}
