// The identity client against the stand-in, in-process on loopback: an ID
// token handed out from the cache, against the limit of 2 µs and with no
// request reaching the stand-in; and a restore at start (the stored token
// read, then the refresh) against one read of the same store plus one raw
// POST of the same form to the stand-in's token route.
//   build-rel/bench/auth_session_bench [rounds]
#include "paired_rounds.h"
#include "tl_auth/rest_auth_service.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;

namespace {

// Runs the event loop until the task is done, rethrowing nothing: a failure aborts.
void finished(QCoro::Task<void> task)
{
    while (!task.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    QTemporaryDir dir;
    standin::CloudStandin cloud({.dataDir = dir.path()});
    if (!cloud.start())
        return 1;
    const QString email = QStringLiteral("bench@example.test");
    const QByteArray password = "Bench-passw0rd!";
    (void)cloud.addUser(email, QString::fromLatin1(password));
    const net::Endpoint origin = net::parseEndpoint(cloud.origin()).value();
    SystemClock clock;
    net::QtHttpClient http;
    MemoryCredentialStore credentials;
    auth::CredentialRefreshTokenStore tokens(credentials);
    auto serviceFor = [&] {
        return std::make_unique<auth::RestAuthService>(auth::RestAuthService::Options {
            .endpoints = {.identity = origin, .tokens = origin, .apiKey = cloud.apiKey()},
            .http = http,
            .store = tokens,
            .clock = clock});
    };

    // --- an ID token from the cache ----------------------------------------
    auto signedIn = serviceFor();
    finished(signedIn->signInWithEmailAndPassword(email,
        SecretBytes(std::span(
            reinterpret_cast<const unsigned char *>(password.data()), std::size_t(password.size())))));
    if (!signedIn->current().userId)
        std::abort();
    constexpr int kCalls = 100'000;
    std::vector<double> cached;
    const int requestsBefore = cloud.requestCount();
    for (int round = 0; round < rounds; ++round) {
        cached.push_back(millisOf([&] {
            for (int i = 0; i < kCalls; ++i) {
                auto token = signedIn->freshIdToken();
                if (!token.isReady())
                    std::abort();
            }
        }) * 1000.0
            / kCalls);
    }
    const int requestsDuring = cloud.requestCount() - requestsBefore;

    // --- restore at start ---------------------------------------------------
    const QString stored
        = credentials
              .entry(auth::CredentialRefreshTokenStore::kService, auth::CredentialRefreshTokenStore::kEntry)
              .value();
    const QByteArray form
        = QByteArray("grant_type=refresh_token&refresh_token=") + QUrl::toPercentEncoding(stored);
    const QUrl tokenUrl(cloud.origin() + QStringLiteral("/v1/token?key=") + cloud.apiKey());
    std::vector<double> restore, bare;
    for (int round = 0; round < rounds; ++round) {
        restore.push_back(millisOf([&] {
            auto restored = serviceFor();
            finished(restored->restoreSession());
            if (!restored->current().userId)
                std::abort();
        }));
        // The look-up behind the restore ends before the baseline runs.
        const int answered = cloud.requestCount();
        while (cloud.requestCount() < answered + 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        bare.push_back(millisOf([&] {
            if (!awaited(credentials.read(
                    auth::CredentialRefreshTokenStore::kService, auth::CredentialRefreshTokenStore::kEntry)))
                std::abort();
            const net::HttpResponse answer = awaited(http.send({.url = tokenUrl,
                .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                .method = net::HttpMethod::post,
                .body = form}));
            if (answer.status != 200)
                std::abort();
        }));
    }

    printHeader();
    const Figures perCall = figuresOf(cached);
    std::printf("%-58s %9.3f µs ±%4.0f%% %19s %6s  ≤ 2 µs, no request  %s (%d requests)\n",
        "freshIdToken with a valid cached token", perCall.median, perCall.spreadPercent, "", "",
        perCall.median <= 2.0 && requestsDuring == 0 ? "met" : "MISSED", requestsDuring);
    printRow("restore at start (read + refresh / read + raw token POST)", figuresOf(restore), figuresOf(bare),
        1.5);
    return 0;
}
