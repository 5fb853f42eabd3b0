// Listing a ring of 40 devices through the ring transport against one raw
// runQuery of the same 40 documents plus the base64 decode of their keys,
// in-process against the stand-in on loopback, rounds interleaved.
//   build-rel/bench/ring_bench [rounds]
#include "paired_rounds.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_rest/cloud_value.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_sync_ring/ring_transport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;
using namespace tl::cloud;

namespace {

const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
// Both sides abort unless they see this many documents. The label given to printRow spells the 40
// out by hand, so the two change together.
constexpr int kDevices = 40;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number comes out of atoi as 0 and is raised to 3, as is any smaller
    // count. Without an argument 31 rounds are measured.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
    QTemporaryDir dir;
    standin::CloudStandin cloud({.dataDir = dir.path(), .project = QStringLiteral("bench")});
    if (!cloud.start())
        return 1;
    for (int i = 0; i < kDevices; ++i) {
        // The number is padded to 32 hex digits: device 26 becomes thirty zeros followed by 1a.
        const QString id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        // The 32-byte keys repeat one letter and start over after 26 devices, so devices 1 and 27
        // share a pubkey of b's while their ids differ. Devices whose number divides by 3 are
        // pending, 14 of the 40, and the listing must return those too to reach its count.
        cloud.put(sync::ringDevicePath(kUid, id),
            encodeFields({{QStringLiteral("deviceId"), id},
                {QStringLiteral("pubkey"),
                    QString::fromLatin1(QByteArray(32, char('a' + i % 26)).toBase64())},
                {QStringLiteral("signPubkey"),
                    QString::fromLatin1(QByteArray(32, char('A' + i % 26)).toBase64())},
                {QStringLiteral("model"), QStringLiteral("ThinkPad X1 Carbon Gen 11")},
                {QStringLiteral("os"), QStringLiteral("linux")},
                {QStringLiteral("enrolledAt"), qint64(1700000000000 + i)},
                {QStringLiteral("status"), i % 3 ? QStringLiteral("active") : QStringLiteral("pending")},
                {QStringLiteral("accountKeyVersion"), qint64(1)},
                {QStringLiteral("name"), QStringLiteral("Desk %1").arg(i)},
                {QStringLiteral("appKind"), QStringLiteral("atelio-desktop")}}));
    }
    SystemClock clock;
    const QString token = cloud.mintToken(kUid);
    // The lambda holds its own copy of the token and returns that same one whenever it is called.
    // Both timed sides go through this one client.
    CloudStoreRestClient client({net::parseEndpoint(cloud.origin()).value(), QStringLiteral("bench")},
        {.current
            = [token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}},
        nullptr, clock);
    sync::RestEnrollmentRingTransport transport(client);
    const QString parent = QStringLiteral("sync_docs/") + kUid;

    std::vector<double> listed, raw;
    for (int round = 0; round < rounds + 2; ++round) {
        const double ring = millisOf([&] {
            if (awaited(transport.listDevicesReporting(kUid)).records.size() != kDevices)
                std::abort();
        });
        const double bare = millisOf([&] {
            const auto hits = awaited(client.runQuery(QStringLiteral("devices"), parent));
            if (!hits || hits.value().size() != kDevices)
                std::abort();
            qsizetype bytes = 0;
            for (const CloudQueryDocument &doc : hits.value()) {
                bytes += QByteArray::fromBase64(
                    doc.fields.value(QStringLiteral("pubkey")).toString().toLatin1())
                             .size();
                bytes += QByteArray::fromBase64(
                    doc.fields.value(QStringLiteral("signPubkey")).toString().toLatin1())
                             .size();
            }
            // Two keys of 32 bytes make 64 per document, 2,560 in all. A missing key fails the
            // check, which also gives the decoded sizes a use.
            if (bytes != kDevices * 64)
                std::abort();
        });
        // The first two rounds warm the connection and the caches.
        if (round >= 2) {
            listed.push_back(ring);
            raw.push_back(bare);
        }
    }
    printHeader();
    printRow(
        "list a ring of 40 devices (transport / runQuery+base64)", figuresOf(listed), figuresOf(raw), 1.5);
    return 0;
}
