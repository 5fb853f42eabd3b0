// The feed check of an unchanged feed against the stand-in on loopback: the
// whole check (one conditional request answered 304) against one raw
// conditional GET of the same address with the same tag.
//   build-rel/bench/update_check_bench [rounds]
#include "paired_rounds.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/io/atomic_write.h"
#include "tl_net/http_client.h"
#include "tl_update/update_check.h"
#include "tl_update/update_state.h"
#include "tl_update_publish/feed_publisher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;
using namespace tl::update;

namespace {

// Publishes one signed release to a local server, lets a first full check store the feed's tag,
// then times repeated checks answered 304 next to bare requests carrying the same tag. The first
// check has to succeed and its state has to be written before the rounds begin, since the later
// answers depend on the stored tag.
constexpr int kChecksPerRound = 200;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    QTemporaryDir data;
    QTemporaryDir support;
    standin::CloudStandin cloud({.dataDir = data.path()});
    if (!cloud.start())
        return 1;
    const SigningKeyPair keys = SigningKeyPair::generate();
    const QByteArray tag(kDomainTagBytes, 'b');
    // The content is filler rather than a real tar.gz, which is enough here because the release is
    // only checked for and not unpacked.
    QFile archive(QDir(support.path()).filePath(QStringLiteral("atelio-2.1.0.tar.gz")));
    if (!archive.open(QIODevice::WriteOnly) || archive.write(QByteArray(4096, 'a')) != 4096)
        return 1;
    // Closed first, so that buffered bytes have reached the file when the publisher is given its
    // name.
    archive.close();
    (void)publishRelease(QDir(data.path()).filePath(QStringLiteral("updates")),
        {.version = QStringLiteral("2.1.0"),
            .sequence = 9,
            .platform = currentPlatformName(),
            .archivePath = archive.fileName(),
            .baseUrl = cloud.origin() + QStringLiteral("/updates")},
        keys, tag);
    const UpdateFeed feed {.endpoint
        = {.scheme = QStringLiteral("http"), .host = QStringLiteral("127.0.0.1"), .port = cloud.port()},
        .basePath = QStringLiteral("/updates"),
        .trust = {tag, {keys.publicKey}}};

    AtomicFileWriter writer;
    UpdateInstallStateStore install(support.path(), writer);
    UpdateCheckStateStore state(support.path(), writer);
    const SequenceFloor floor(install, 3);
    net::QtHttpClient http;
    // The release has version 2.1.0 and sequence 9, against a running 2.0.0 and a floor of 3, so
    // it has to come out as available.
    if (awaited(checkForUpdate(http, feed, QStringLiteral("2.0.0"), floor, state)).outcome
        != UpdateCheckOutcome::available)
        return 1;
    // The state comes in as a parameter because a coroutine's frame keeps its parameters but not
    // the captures of its lambda.
    awaited([](UpdateCheckStateStore &s) -> QCoro::Task<bool> {
        co_await s.whenWritten();
        co_return true;
    }(state));
    const QByteArray etag = state.etag()->toUtf8();

    std::vector<double> checks;
    std::vector<double> raw;
    for (int round = 0; round < rounds; ++round) {
        const int before = cloud.requestCount();
        checks.push_back(millisOf([&] {
            for (int i = 0; i < kChecksPerRound; ++i) {
                if (awaited(checkForUpdate(http, feed, QStringLiteral("2.0.0"), floor, state)).outcome
                    != UpdateCheckOutcome::notModified)
                    std::abort();
            }
        }));
        // Compared before the raw loop starts, so that the raw requests stay out of the count.
        if (cloud.requestCount() - before != kChecksPerRound)
            std::abort(); // one request per check
        raw.push_back(millisOf([&] {
            for (int i = 0; i < kChecksPerRound; ++i) {
                // Built anew on each turn, since send is handed the request by move.
                net::HttpRequest request {.url = feed.manifestUrl(), .headers = {{"if-none-match", etag}}};
                if (awaited(http.send(std::move(request))).status != 304)
                    std::abort();
            }
        }));
    }
    printHeader();
    printRow("200 checks of an unchanged feed (304) vs 200 raw conditional GETs", figuresOf(checks),
        figuresOf(raw), 1.2);
    return 0;
}
