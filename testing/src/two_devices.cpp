#include "tl_testing/two_devices.h"

#include "tl_auth/rest_auth_service.h"
#include "tl_cloud/account_escrow.h"
#include "tl_cloud/key_delivery.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/device_enrollment_service.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QTemporaryDir>

#include <stdexcept>

namespace tl::test_support {

namespace {

const QString kEmail = QStringLiteral("two-devices@example.test");
const QString kPassword = QStringLiteral("Tw0-devices-pass");

template<class T> T settle(QCoro::Task<T> task)
{
    if (!spinUntil([&] { return task.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))))
        throw std::runtime_error("TwoDevices: a step did not finish");
    return resultOf(task);
}

SecretBytes utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return SecretBytes(
        std::span(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size())));
}

} // namespace

struct TwoDevices::Cloud {
    QTemporaryDir dir;
    // Starts at the real time: the stand-in's tokens carry real issue times.
    ManualClock clock {systemClock().now()};
    std::unique_ptr<standin::CloudStandin> standin;
    QString uid;
};

struct DeviceWorld::Parts {
    Parts(standin::CloudStandin &standin, ManualClock &clock)
        : tokenStore(credentials)
        , auth({.endpoints
              = {.identity = origin(standin), .tokens = origin(standin), .apiKey = standin.apiKey()},
              .http = http,
              .store = tokenStore,
              .clock = clock})
        , client(cloud::CloudStoreAddress {.origin = origin(standin), .project = standin.project()},
              cloud::IdTokens {.current = [this] { return auth.freshIdToken(); },
                  .forceFresh = [this] { return auth.forceFreshIdToken(); }},
              nullptr, clock)
        , store({.store = credentials,
              .service = QStringLiteral("tillora-atelio.sync"),
              .listedPrefixes = {QStringLiteral("tl_sync.")}})
        , ring(client)
        , escrow(client, clock)
        , lanes(client)
        , deviceKeys(store)
        , accountKeys(store)
        , enrollment({ring, escrow, lanes, deviceKeys, store, clock})
    {
    }
    static net::Endpoint origin(standin::CloudStandin &standin)
    {
        return net::parseEndpoint(standin.origin()).value();
    }

    MemoryCredentialStore credentials;
    auth::CredentialRefreshTokenStore tokenStore;
    net::QtHttpClient http;
    auth::RestAuthService auth;
    cloud::CloudStoreRestClient client;
    SystemSecureKeyValueStore store;
    sync::RestEnrollmentRingTransport ring;
    sync::RestAccountEscrowTransport escrow;
    sync::RestDocumentDekLaneTransport lanes;
    sync::DeviceKeyStore deviceKeys;
    sync::AccountKeyStore accountKeys;
    sync::DeviceEnrollmentService enrollment;
    QString deviceId;
};

DeviceWorld::DeviceWorld(std::unique_ptr<Parts> parts)
    : m(std::move(parts))
{
}
DeviceWorld::~DeviceWorld() = default;

const QString &DeviceWorld::deviceId() const
{
    return m->deviceId;
}
MemoryCredentialStore &DeviceWorld::credentials()
{
    return m->credentials;
}
SystemSecureKeyValueStore &DeviceWorld::store()
{
    return m->store;
}
auth::RestAuthService &DeviceWorld::auth()
{
    return m->auth;
}
cloud::CloudStoreRestClient &DeviceWorld::client()
{
    return m->client;
}
sync::RestEnrollmentRingTransport &DeviceWorld::ring()
{
    return m->ring;
}
sync::RestAccountEscrowTransport &DeviceWorld::escrow()
{
    return m->escrow;
}
sync::RestDocumentDekLaneTransport &DeviceWorld::lanes()
{
    return m->lanes;
}
sync::DeviceKeyStore &DeviceWorld::deviceKeys()
{
    return m->deviceKeys;
}
sync::AccountKeyStore &DeviceWorld::accountKeys()
{
    return m->accountKeys;
}
sync::DeviceEnrollmentService &DeviceWorld::enrollment()
{
    return m->enrollment;
}

TwoDevices::TwoDevices()
    : m_cloud(std::make_unique<Cloud>())
{
    m_cloud->standin = std::make_unique<standin::CloudStandin>(standin::StandinOptions {
        .dataDir = m_cloud->dir.path(), .port = 0, .project = QStringLiteral("two-devices")});
    if (!m_cloud->standin->start())
        throw std::runtime_error("TwoDevices: the stand-in did not start");
    m_cloud->uid = m_cloud->standin->addUser(kEmail, kPassword).value();
    const auto makeWorld = [this] {
        auto parts = std::make_unique<DeviceWorld::Parts>(*m_cloud->standin, m_cloud->clock);
        settle(parts->auth.signInWithEmailAndPassword(kEmail, utf8(kPassword)));
        parts->deviceId = settle(parts->deviceKeys.ensureDeviceId(m_cloud->uid));
        return std::unique_ptr<DeviceWorld>(new DeviceWorld(std::move(parts)));
    };
    m_a = makeWorld();
    m_b = makeWorld();
}

TwoDevices::~TwoDevices() = default;

standin::CloudStandin &TwoDevices::cloud()
{
    return *m_cloud->standin;
}
const QString &TwoDevices::uid() const
{
    return m_cloud->uid;
}
ManualClock &TwoDevices::clock()
{
    return m_cloud->clock;
}
DeviceWorld &TwoDevices::a()
{
    return *m_a;
}
DeviceWorld &TwoDevices::b()
{
    return *m_b;
}

void TwoDevices::enrol(DeviceWorld &device)
{
    settle(device.enrollment().selfEnroll(
        device.deviceId(), QStringLiteral("Test Computer"), QStringLiteral("linux"), uid()));
}

QString TwoDevices::wordsOf(DeviceWorld &device)
{
    return settle(device.enrollment().myFingerprint(uid()));
}

void TwoDevices::foundRing(DeviceWorld &founder)
{
    enrol(founder);
    const QString id = founder.deviceId();
    const QByteArray box = settle(founder.deviceKeys().ensureKeyPair(uid())).publicKey;
    const sync::DeviceSignKeyPair sign = settle(founder.deviceKeys().ensureSignKeyPair(uid()));
    cloud::AccountKeyPair account = cloud::generateAccountKeyPair();
    if (!settle(founder.accountKeys().write(1, uid(), account.publicKey, account.privateKey)))
        throw std::runtime_error("TwoDevices: the account key was not stored");
    sync::GenesisRootBatch batch;
    batch.createdAt = clock().now().toMSecsSinceEpoch();
    batch.deviceId = id;
    batch.escrowPublicKey = account.publicKey;
    batch.escrowProvenanceSig
        = cloud::signRotationAttestation(uid(), 1, account.publicKey, id, sign.secretKey).signature;
    batch.sealedAccountKey = cloud::wrapAccountPrivkeyToDevice(1, account.privateKey, id, box, uid()).sealed;
    batch.ownDeliverySig
        = cloud::signAccountPrivkeyProvenance({.accountUid = uid(),
                                                  .accountKeyVersion = 1,
                                                  .recipientDeviceId = id,
                                                  .approverDeviceId = id,
                                                  .escrowPublicKey = account.publicKey,
                                                  .recipientBoxPublicKey = box,
                                                  .recipientSigningPublicKey = sign.publicKey,
                                                  .sealed = batch.sealedAccountKey},
            sign.secretKey);
    if (settle(founder.ring().writeGenesisRootBatch(batch, uid())) != sync::GenesisRootBatchResult::won)
        throw std::runtime_error("TwoDevices: the ring was not founded");
}

} // namespace tl::test_support
