// tl_ring_probe: enrols a throw-away device in a user's ring on the cloud
// that cloud.ini names, as this program's first run on a new computer
// would, so that a demo or a person can watch it appear (`ctl ring UID`).
// The ID token is read from standard input, never from the command line:
//   tillora-cloud-standin ctl --data DIR token UID | tl_ring_probe DIR/cloud.ini UID
#include "tl_cloud_rest/cloud_config.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/device_enrollment_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTextStream>

#include <cstdio>
#include <exception>

using namespace tl;

namespace {

QCoro::Task<int> probe(const QString &configPath, const QString &uid, const QString &token)
{
    SystemClock clock;
    auto client = cloud::cloudStoreRestClientFor(
        cloud::cloudStoreAccessFor(cloud::readCloudConfig(configPath)),
        {.current
            = [token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}},
        clock);
    if (!client) {
        QTextStream(stderr) << "no cloud store address in " << configPath << '\n';
        co_return 2;
    }
    MemoryCredentialStore memory;
    SystemSecureKeyValueStore store({.store = memory, .service = QStringLiteral("tl_ring_probe")});
    sync::DeviceKeyStore keys(store);
    sync::RestEnrollmentRingTransport transport(*client);
    sync::RestAccountEscrowTransport escrow(*client, clock);
    sync::RestDocumentDekLaneTransport lanes(*client);
    sync::DeviceEnrollmentService service({transport, escrow, lanes, keys, store, clock});
    auto minting = keys.ensureDeviceId(uid);
    const QString deviceId = co_await std::move(minting);
    auto enrolling = service.selfEnroll(deviceId, sync::deviceModelName(), sync::thisDeviceOsName(), uid);
    const sync::SelfEnrollResult result = co_await std::move(enrolling);
    QTextStream(stdout) << deviceId << ' '
                        << (result == sync::SelfEnrollResult::registered ? "registered" : "not registered")
                        << '\n';
    co_return result == sync::SelfEnrollResult::registered ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fputs("usage: ... ctl token UID | tl_ring_probe CLOUD_INI UID\n", stderr);
        return 2;
    }
    const QString token = QTextStream(stdin).readLine().trimmed();
    if (token.isEmpty()) {
        std::fputs("no ID token on standard input\n", stderr);
        return 2;
    }
    int code = 1;
    // Named, so that its captures outlive the coroutine.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            auto probing = probe(args[1], args[2], token);
            code = co_await std::move(probing);
        } catch (const std::exception &e) {
            QTextStream(stderr) << "the probe failed: " << e.what() << '\n';
        }
    };
    auto running = run();
    while (!running.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return code;
}
