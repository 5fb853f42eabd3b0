// The desktop sign-in's loopback receiver against the stand-in, in-process:
// from the moment the browser's redirect is written to the receiver to the
// moment the code exchange reaches the stand-in's function, against the
// limit of 20 ms.
//   build-rel/bench/loopback_redirect_bench [rounds]
#include "paired_rounds.h"
#include "tl_auth_desktop/identity_provider_sign_in.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    QTemporaryDir dir;
    standin::CloudStandin cloud({.dataDir = dir.path()});
    if (!cloud.start())
        return 1;
    cloud.writeCloudConfig();
    const QSettings settings(dir.filePath(QStringLiteral("cloud.ini")), QSettings::IniFormat);
    SystemClock clock;
    net::QtHttpClient http;
    // Built directly: a Release build does not offer the sign-in, but its
    // receiver is what is timed.
    const auto signIn = std::make_unique<auth::DesktopIdentitySignIn>(auth::DesktopIdentitySignIn::Options {
        .clientId = settings.value(QStringLiteral("identityProvider/clientId")).toString(),
        .authorization
        = net::parseEndpoint(settings.value(QStringLiteral("identityProvider/authorize")).toString()).value(),
        .exchangeEndpoint = QUrl(settings.value(QStringLiteral("identityProvider/exchange")).toString()),
        .provider = settings.value(QStringLiteral("identityProvider/name")).toString(),
        .http = http,
        .clock = clock,
        .openBrowser = [](QUrl) -> QCoro::Task<bool> { co_return true; }});

    std::vector<double> samples;
    for (int round = 0; round < rounds + 1; ++round) {
        const std::unique_ptr<auth::IdentitySignInAttempt> attempt = signIn->begin();
        const QUrl redirect(attempt->redirectUri());
        const QString state = QUrlQuery(attempt->authorizationUrl()).queryItemValue(QStringLiteral("state"));
        QTcpSocket browser;
        browser.connectToHost(QStringLiteral("127.0.0.1"), quint16(redirect.port()));
        if (!browser.waitForConnected(2000))
            return 1;
        const int before = cloud.requestCount();
        const QByteArray request = "GET " + redirect.path().toLatin1()
            + "?code=bench&state=" + state.toLatin1()
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(redirect.port()) + "\r\n\r\n";
        const auto start = std::chrono::steady_clock::now();
        browser.write(request);
        browser.flush();
        while (cloud.requestCount() == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (round > 0) // the first round warms the connection pool
            samples.push_back(ms);
        attempt->cancel();
    }
    const Figures measured = figuresOf(samples);
    std::printf("%-58s %9.3f ms ±%4.0f%%  ≤ 20 ms  %s\n",
        "loopback redirect received → exchange request served", measured.median, measured.spreadPercent,
        measured.median <= 20.0 ? "met" : "MISSED");
    return 0;
}
