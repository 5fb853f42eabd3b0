// A query reply's documents read as the registry's manifest, beacon and
// record documents: each reader gives a value or refuses with
// std::invalid_argument (the record reader with nothing), never another
// error; a value read is written and read again unchanged, and a key of
// zeros verifies none of them.
#include "fuzz_bytes.h"
#include "fuzz_checks.h"
#include "record_decoding.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_sync_transport/registry_transport.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

using namespace tl;
using namespace tl::sync;
using tl::fuzz::require;

QVariantMap throughTheWire(const QVariantMap &fields)
{
    return cloud::decodeFields(cloud::encodeFields(fields));
}

template<typename Read>
auto readOrNothing(Read read, const QVariantMap &fields) -> std::optional<decltype(read(fields))>
{
    try {
        return read(fields);
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

// The value read, once it has been written and read again unchanged.
template<typename Read, typename Write>
auto readAndWrittenBack(Read read, Write write, const QVariantMap &fields, const char *what)
{
    const auto value = readOrNothing(read, fields);
    if (value) {
        const QVariantMap written = write(*value);
        const auto again = readOrNothing(read, throughTheWire(written));
        require(again.has_value() && write(*again) == written, what);
    }
    return value;
}

void checkManifest(const QVariantMap &fields)
{
    const auto manifest = readAndWrittenBack(
        documentManifestFromMap, documentManifestToMap, fields, "a manifest written does not read back");
    if (manifest)
        require(!cloud::verifyDocumentManifest(*manifest, QByteArray(32, '\0'), QStringLiteral("u")),
            "a made-up manifest verified");
}

void checkBeacon(const QVariantMap &fields)
{
    const auto beacon = readAndWrittenBack(
        anchorBeaconFromMap, anchorBeaconToMap, fields, "a beacon written does not read back");
    if (beacon)
        require(!cloud::verifyAnchorBeaconMac(*beacon, fuzz::fuzzKey('\0')), "a made-up beacon verified");
}

void checkRecord(const QVariantMap &fields)
{
    const std::optional<cloud::SyncRecordContainer> record = recordFromFields(fields);
    if (!record)
        return;
    require(record->bucketLen >= 0, "a record of negative length");
    require(
        record->serverUpdatedAtMicros == serverMicrosOf(fields), "a record's server time changed on reading");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto hits = cloud::decodeQueryReply(fuzz::bytesOf(data, size));
    if (!hits)
        return 0;
    for (const cloud::CloudQueryDocument &hit : hits.value()) {
        checkManifest(hit.fields);
        checkBeacon(hit.fields);
        checkRecord(hit.fields);
    }
    return 0;
}
