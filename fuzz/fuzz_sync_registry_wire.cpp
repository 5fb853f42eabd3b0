// A query reply's documents read as the registry's manifest, beacon and
// record documents: each reader gives a value or refuses with
// std::invalid_argument (the record reader with nothing), never another
// error; a value read is written and read again unchanged, a key of zeros
// verifies none of them, and the record reader agrees with the map reader.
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

// The record reader sees the hit the map reader sees.
void checkRecord(const cloud::CloudQueryDocument &hit, const RecordHit &read)
{
    require(read.id == hit.name.section(QLatin1Char('/'), -1), "a record's id differs from its name's");
    const QVariant time = hit.fields.value(QStringLiteral("serverUpdatedAt"));
    std::optional<qint64> micros;
    if (time.typeId() == qMetaTypeId<cloud::CloudInstant>())
        micros = time.value<cloud::CloudInstant>().microsSinceEpoch;
    require(read.serverMicros == micros, "a record's server time differs from its field's");
    // The page's reader and the one over a map of values take the same record, or both none.
    require(recordFromFields(hit.fields) == read.record, "the page's record differs from the map's");
    if (!read.record)
        return;
    require(read.record->bucketLen >= 0, "a record of negative length");
    require(read.record->serverUpdatedAtMicros == micros, "a record's server time changed on reading");
    require(hit.fields.value(QStringLiteral("ct")).toByteArray() == read.record->ct
            && hit.fields.value(QStringLiteral("recordUid")).toString() == read.record->recordUid,
        "a record's fields differ from the map's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = fuzz::bytesOf(data, size);
    const auto hits = cloud::decodeQueryReply(body);
    const auto records = decodeRecordReply(body);
    require(bool(hits) == bool(records), "the map and record readers disagree on whether a reply reads");
    if (!hits)
        return 0;
    require(hits.value().size() == records.value().size(), "the map and record readers disagree on the hits");
    for (qsizetype i = 0; i < hits.value().size(); ++i) {
        checkManifest(hits.value()[i].fields);
        checkBeacon(hits.value()[i].fields);
        checkRecord(hits.value()[i], records.value()[i]);
    }
    return 0;
}
