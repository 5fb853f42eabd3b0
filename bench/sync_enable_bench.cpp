// Turning sync on for a 100,000-transaction document on the first device of
// an account (founding the ring, registering the document, queueing every
// row) and its first push, against the first push of the same document
// queued again plus the registration's commit of seven writes sent alone,
// in the same run. Each round uses a fresh account and fresh copies of the
// document; rounds alternate the two.
//   build-rel/bench/sync_enable_bench [rounds]
#include "tl_cloud/account_escrow.h"
#include "tl_cloud/blob_codec.h"
#include "tl_cloud/document_manifest.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/ids/natural_key_uid.h"
#include "tl_data_services/document_uid_key_store.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_sync_engine/document_sync_enable_flow.h"
#include "tl_sync_engine/sync_service.h"
#include "tl_sync_engine/syncable_rows.h"
#include "tl_sync_ring/dek_provisioner.h"
#include "tl_sync_ring/ring_transport.h"
#include "tl_sync_transport/dek_lane_transport.h"
#include "tl_sync_transport/escrow_transport.h"
#include "tl_sync_transport/registry_transport.h"

#include "bench_document.h"
#include "paired_rounds.h"
#include "standin_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sodium.h>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;
using namespace tl::cloud;
using namespace tl::sync;

namespace {

// The push checks in main use this as their lower bound, and the row label at the end spells the
// same count out in words, so a change here has to reach that text too.
constexpr int kTransactions = 100'000;

// Pads n with zeros to 32 hexadecimal digits, so small numbers become distinct ids of equal
// length: uidOf(0xd0c) is 29 zeros followed by d0c.
QString uidOf(int n)
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// Fills the buffer in place, so the random bytes pass through no second, unprotected buffer. It
// draws on libsodium, which main initialises before anything calls this.
SecretBytes randomSecret(std::size_t size)
{
    SecretBytes key = SecretBytes::zeroed(size);
    randombytes_buf(key.writableData(), key.size());
    return key;
}

// A registration of the same shape as the flow's, for the baseline's commit.
DocumentSyncEnabling enablingFor(const QString &userUid, const QString &deviceId)
{
    // Must be the same number that main's baseline block stores in its document, so that the
    // registration and the pushed rows name one document.
    const QString documentUid = uidOf(0xd0c);
    const SecretBytes dek = randomSecret(32);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // The raw array is wiped as soon as the secret has been built from it, and the signing below
    // uses only the SecretBytes.
    const SecretBytes signing {std::span(sk)};
    sodium_memzero(sk, sizeof sk);
    DocumentManifest manifest
        = signDocumentManifest({{documentUid, 1}}, 1, 0, {}, deviceId, signing, userUid);
    // One anchor keys both the beacon's MAC here and the escrow MAC further down, so the two
    // belong together. It is kept nowhere and goes away when the function returns.
    const SecretBytes anchor = randomSecret(32);
    AnchorBeacon beacon
        = mintAnchorBeaconMac(1, 0, {1, {{documentUid, 1}}}, anchor, 1, revokedDevicesDigest({}));
    // Only the public half of the fresh account key pair is used, and the pair is dropped at once.
    // The wrapped key has the right form for the commit but can't be unwrapped later in this run.
    const QByteArray sealed
        = wrapDekToAccount(dek, 1, documentUid, generateAccountKeyPair().publicKey, userUid).sealed;
    DocumentSyncEnabling enabling;
    enabling.userUid = userUid;
    enabling.documentUid = documentUid;
    enabling.createdAtMillis = 1'900'000'000'000;
    enabling.creatorDeviceId = deviceId;
    enabling.newDocumentCount = 1;
    enabling.sealedDek = sealed;
    // The MAC covers the sealed bytes, so it has to be minted from the very value stored in
    // sealedDek. Wrapping the key a second time for either use would break the match.
    enabling.anchorMac = mintDekEscrowAnchorMac(1, 1, documentUid, anchor, sealed, userUid);
    enabling.anchorKeyVersion = 1;
    enabling.manifest = std::move(manifest);
    enabling.beacon = std::move(beacon);
    // Sealed under the DEK wrapped above and stamped with the registration's own creation time, so
    // the record and the registration agree on both.
    enabling.documentUidKeyRecord = RecordToWrite {DocumentUidKeyRecord::seal(
        dek, documentUid, mintDocumentUidKey(), enabling.createdAtMillis, userUid)};
    return enabling;
}

// Drops whatever the commit returns and yields a bool, which gives awaited a value to hand back.
// The registration is taken by value, so it lives in the coroutine's frame while the commit is in
// flight; the registry is only referenced and has to outlive the task.
QCoro::Task<bool> committed(DocumentRegistryTransport &registry, DocumentSyncEnabling enabling)
{
    co_await registry.enableDocumentSync(std::move(enabling));
    co_return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, and max lifts that to 1, so an argument such as
    // "abc" or "-4" runs a single round. Without an argument there are three.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (sodium_init() < 0)
        return 1;
    // /dev/shm is held in memory on Linux, which keeps disk speed out of both sides of the
    // comparison. Elsewhere the system's temporary directory serves.
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/tl-enable-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/tl-enable-XXXXXX"));
    // Seeded once, because building the document is slow compared with copying it. The rounds work
    // on copies and leave this file as it is.
    const QString seeded
        = seedDocument(QDir(dir.path()).filePath(QStringLiteral("seeded.tldb")), kTransactions, 0);
    StandinThread cloud(QDir(dir.path()).filePath(QStringLiteral("cloud")), QStringLiteral("bench"));
    const QString origin = cloud.origin();
    if (origin.isEmpty())
        return 1;
    const auto tokenFor = [&cloud](const QString &uid) { return cloud.mintToken(uid); };
    // The client's token callback reads this variable through a reference each time it is called.
    // Assigning it at the start of a block therefore switches the account for the five transports
    // below, which share the one client.
    QString token;
    CloudStoreRestClient client({net::parseEndpoint(origin).value(), QStringLiteral("bench")},
        {.current
            = [&token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
            .forceFresh = {}},
        nullptr, systemClock());
    RestRecordTransport records(client, {}, systemClock());
    RestEnrollmentRingTransport ring(client);
    RestAccountEscrowTransport escrow(client, systemClock());
    RestDocumentDekLaneTransport lanes(client);
    RestDocumentRegistryTransport registry(client);

    std::vector<double> enabling, baseline;
    for (int round = 0; round < rounds; ++round) {
        const QString enabledFile = QDir(dir.path()).filePath(QStringLiteral("enabled-%1.tldb").arg(round));
        const QString pushedFile = QDir(dir.path()).filePath(QStringLiteral("pushed-%1.tldb").arg(round));
        // QFile::copy doesn't overwrite and returns false if the target exists, so a round can't
        // silently start from a file that already has sync on.
        if (!QFile::copy(seeded, enabledFile) || !QFile::copy(seeded, pushedFile))
            return 1;

        // Turning sync on, then the first push.
        {
            // Odd numbers go to this side and even ones to the baseline: round 0 uses 1 and 2,
            // round 1 uses 3 and 4. No account comes up twice, so each enabling really is the
            // first on its account.
            const QString uid = uidOf(2 * round + 1);
            token = tokenFor(uid);
            // Created inside the block, so a round starts without the device id and keys of the
            // one before. The store refers to the credentials and the device keys refer to the
            // store, hence the order of declaration.
            MemoryCredentialStore credentials;
            SystemSecureKeyValueStore store({.store = credentials,
                .service = QStringLiteral("bench.sync"),
                .listedPrefixes = {QStringLiteral("tl_sync.")}});
            DeviceKeyStore deviceKeys(store);
            const QString deviceId = awaited(deviceKeys.ensureDeviceId(uid));
            db::DatabaseThread database(db::AppDatabase::forFile(enabledFile, benchClock()));
            // Opened before the clock starts, as the baseline's is.
            (void)awaited(database.run([](db::AppDatabase &db) {
                db.open();
                return db.isOpen();
            }));
            // The enrolment callback answers with nothing straight away, so no waiting for a
            // person can enter the timing.
            DocumentSyncEnableFlow flow({.database = database,
                .ring = ring,
                .escrow = escrow,
                .lanes = lanes,
                .registry = registry,
                .store = store,
                .deviceId = deviceId,
                .escrowEnrolment = [](const EscrowEnrolmentRequest &)
                    -> QCoro::Task<std::optional<SecretBytes>> { co_return std::nullopt; },
                .clock = systemClock()});
            int pushed = 0;
            enabling.push_back(millisOf([&] {
                const DocumentSyncEnableFlowResult result = awaited(
                    flow.run(std::nullopt, deviceId, QStringLiteral("Bench"), QStringLiteral("linux"), uid));
                // Another outcome than an enabled document would leave a time for work that wasn't
                // done, so the run aborts instead of recording it. The lookups below also depend
                // on this check, as they dereference their results directly.
                const auto *ran = std::get_if<DocumentSyncEnableFlowRan>(&result);
                if (!ran || !std::holds_alternative<DocumentSyncEnabled>(ran->result))
                    std::abort();
                // The flow isn't given a document uid; the one it settled on is read back from the
                // document.
                const QString documentUid
                    = *awaited(database.run([](db::AppDatabase &db) { return readLocalDocumentUid(db); }));
                // Built on the same device keys and store the flow was given, so version 1 is the
                // key the flow left there. The version passed to SyncService has to match it.
                SyncDekProvisioner keys(uid, documentUid, deviceKeys, store);
                auto dek = std::make_shared<const SecretBytes>(*awaited(keys.dekForVersion(1)));
                SyncService service(database, {.dek = dek, .dekVersion = 1}, documentUid, records, uid);
                pushed = awaited(service.push());
            }));
            // The count may exceed the number of transactions, since the document's other synced
            // rows are pushed as well. Only a short push is an error.
            if (pushed < kTransactions)
                std::abort();
        }

        // The same document queued again and pushed, plus the seven writes alone.
        {
            const QString uid = uidOf(2 * round + 2);
            token = tokenFor(uid);
            const QString documentUid = uidOf(0xd0c);
            db::DatabaseThread database(db::AppDatabase::forFile(pushedFile, benchClock()));
            (void)awaited(database.run([documentUid](db::AppDatabase &db) {
                // Puts the document uid and its key in place by hand, before the clock starts, so
                // that the service below finds them in the document.
                db.setSetting(QStringLiteral("sync.documentUid"), documentUid);
                db::DocumentUidKeyStore(db).save(true, documentUid, QByteArray(32, 'u'));
                return true;
            }));
            // Drawn separately from the key inside enablingFor. The push needs a key to seal with,
            // and nothing in this run opens the rows again.
            auto dek = std::make_shared<const SecretBytes>(randomSecret(32));
            SyncService service(database, {.dek = dek, .dekVersion = 1}, documentUid, records, uid);
            // Built before the clock starts, so key generation, signing and sealing don't count
            // towards the baseline. The timed part is the commit, the requeue and the push. The
            // registration is moved out in there, so the timed body can run only once.
            DocumentSyncEnabling registration = enablingFor(uid, uidOf(0xde));
            int pushed = 0;
            baseline.push_back(millisOf([&] {
                (void)awaited(committed(registry, std::move(registration)));
                (void)awaited(service.tracker().requeueAll());
                pushed = awaited(service.push());
            }));
            if (pushed < kTransactions)
                std::abort();
        }
        // Both databases went out of scope with their blocks, so the files are free to go. This
        // keeps the space in use to the seed, the cloud and one round's pair.
        QFile::remove(enabledFile);
        QFile::remove(pushedFile);
        std::fprintf(stderr, "round %d done\n", round + 1);
    }

    printHeader();
    printRow("enable sync on 100,000 transactions, first push included", figuresOf(enabling),
        figuresOf(baseline), 1.2);
    return 0;
}
