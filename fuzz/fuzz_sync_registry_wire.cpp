// A query reply's documents read as the registry's manifest, beacon and
// record documents: each reader gives a value or refuses with
// std::invalid_argument (the record reader with nothing), never another
// error; a value read is written and read again unchanged, and checked
// against a key of zeros it is turned down, never thrown at.
#include "fuzz_bytes.h"
#include "record_decoding.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_sync_transport/registry_transport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace {

using namespace tl;
using namespace tl::sync;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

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
    } catch (...) {
        std::abort();
    }
}

void checkManifest(const QVariantMap &fields)
{
    const auto manifest = readOrNothing(documentManifestFromMap, fields);
    if (!manifest)
        return;
    const QVariantMap written = documentManifestToMap(*manifest);
    const auto again = readOrNothing(documentManifestFromMap, throughTheWire(written));
    require(again.has_value() && documentManifestToMap(*again) == written);
    try {
        require(!cloud::verifyDocumentManifest(*manifest, QByteArray(32, '\0'), QStringLiteral("u")));
    } catch (...) {
        std::abort();
    }
}

void checkBeacon(const QVariantMap &fields)
{
    const auto beacon = readOrNothing(anchorBeaconFromMap, fields);
    if (!beacon)
        return;
    const QVariantMap written = anchorBeaconToMap(*beacon);
    const auto again = readOrNothing(anchorBeaconFromMap, throughTheWire(written));
    require(again.has_value() && anchorBeaconToMap(*again) == written);
    const std::array<unsigned char, 32> key {};
    try {
        require(!cloud::verifyAnchorBeaconMac(*beacon, SecretBytes(key)));
    } catch (...) {
        std::abort();
    }
}

void checkRecord(const QVariantMap &fields)
{
    const std::optional<cloud::SyncRecordContainer> record = recordFromFields(fields);
    if (!record)
        return;
    require(record->bucketLen >= 0);
    require(record->serverUpdatedAtMicros == serverMicrosOf(fields));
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
