// The trust walk over a ring of 32 active devices in chains of 8 links from
// the genesis signer, against the same signature checks made as raw
// crypto_sign_verify_detached calls over messages built beforehand. The
// ring is served from memory, so the figure is the walk's own work.
//   build-rel/bench/trust_walk_bench [rounds]
#include "memory_escrow.h"
#include "paired_rounds.h"
#include "tl_cloud/account_escrow.h"
#include "tl_cloud/key_delivery.h"
#include "tl_sync_ring/trust_walk.h"

#include <QCoreApplication>

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

using namespace tl;
using namespace tl::bench;
using namespace tl::sync;

namespace {

// Builds a ring of enrolled devices in memory, signs its links with real libsodium keys, then
// times a walk of the ring and the raw checks of the same signatures in turn. Each delivery goes
// both into the escrow, for the walker, and into the raw list, for the bare loop, so the two sides
// work on the same data. All of it has to be in place before the first round. A walk or raw check
// that fails aborts the process, so no figure comes from a broken chain.
const QString kUid = QStringLiteral("0123456789abcdef0123456789abcdef");
constexpr int kChains = 4;
constexpr int kLinks = 8;

// The overrides that call this contain no co_await or co_return, so they are plain functions and
// the throw comes at the call itself, not when a task is awaited. Being noreturn lets them leave
// out the returned task.
[[noreturn]] void unused()
{
    throw std::logic_error("not read by the walk");
}

// Answers the one listing the walk needs. The other requests throw, so a walk that starts to read
// more fails at once instead of being timed over made-up data.
struct MemoryRing final : EnrollmentRingTransport {
    RingDeviceList ring;
    QCoro::Task<std::optional<DeviceEnrollmentRecord>> fetchDevice(QString, QString) override { unused(); }
    QCoro::Task<RingDeviceFetch> fetchDeviceReporting(QString, QString) override { unused(); }
    QCoro::Task<QList<DeviceEnrollmentRecord>> listDevices(QString) override { unused(); }
    // A copy first: GCC moves from a member named in co_return.
    QCoro::Task<RingDeviceList> listDevicesReporting(QString) override
    {
        // The member has to keep its records, since the same ring answers the walk in every round.
        RingDeviceList copy = ring;
        co_return copy;
    }
    QCoro::Task<void> createPendingDevice(
        QString, qint64, QString, QString, QByteArray, QByteArray, QString) override
    {
        unused();
    }
    QCoro::Task<void> renameDevice(QString, QString, QString) override { unused(); }
    QCoro::Task<void> backfillAppKind(QString, QString) override { unused(); }
    QCoro::Task<void> activateDevice(qint64, QString, QString) override { unused(); }
    QCoro::Task<void> revokeDevice(QString, QString) override { unused(); }
    QCoro::Task<void> writeAccountPrivkeyAndActivate(
        qint64, QString, qint64, QString, QByteArray, QString, QByteArray) override
    {
        unused();
    }
    QCoro::Task<void> writeApprovalKeys(DeliveryWrites, QString, qint64, QString, QString) override
    {
        unused();
    }
    QCoro::Task<GenesisRootBatchResult> writeGenesisRootBatch(GenesisRootBatch, QString) override
    {
        unused();
    }
    QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedAnchorKeyAtVersion(
        QString, qint64, QString) override
    {
        unused();
    }
    QCoro::Task<std::optional<WrappedKeyWire>> fetchWrappedCabinetKeyAtVersion(
        QString, qint64, QString) override
    {
        unused();
    }
    QCoro::Task<std::optional<qint64>> newestWrappedAnchorKeyVersion(QString, QString) override { unused(); }
};

struct Signer {
    DeviceEnrollmentRecord record;
    SecretBytes secret = SecretBytes::zeroed(crypto_sign_SECRETKEYBYTES);
};

// One signature the walk checks, as its raw check sees it.
struct RawCheck {
    QByteArray message;
    QByteArray signature;
    QByteArray key;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    // At least 3 rounds; text that is not a number reads as 0 and so gives 3 as well.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
    const QByteArray accountPublic = cloud::generateAccountKeyPair().publicKey;
    MemoryRing ring;
    MemoryEscrow escrow;
    std::vector<RawCheck> raw;
    // Held by pointer so that genesis and parent, kept as raw pointers below, stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<Signer>> devices;
    const auto makeDevice = [&](int n) {
        auto device = std::make_unique<Signer>();
        // 32 hex digits padded with zeros: device 10 ends in 0a, and the last one, 32, in 20.
        device->record.deviceId = QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
        device->record.pubkey = QByteArray(32, char(n));
        // Both key buffers need their full size before libsodium writes into them; the secret one
        // gets it in Signer.
        device->record.signPubkey.resize(crypto_sign_PUBLICKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char *>(device->record.signPubkey.data()),
            device->secret.writableData());
        device->record.status = QStringLiteral("active");
        device->record.enrolledAt = n;
        // Copies the record, so every field has to be set by now; a later change to the device
        // would not reach the ring.
        ring.ring.records.append(device->record);
        devices.push_back(std::move(device));
        return devices.back().get();
    };
    const auto deliver = [&](const Signer &to, const Signer &from) {
        const cloud::AccountPrivkeyProvenance provenance {.accountUid = kUid,
            .accountKeyVersion = 1,
            .recipientDeviceId = to.record.deviceId,
            .approverDeviceId = from.record.deviceId,
            .escrowPublicKey = accountPublic,
            .recipientBoxPublicKey = to.record.pubkey,
            .recipientSigningPublicKey = to.record.signPubkey,
            .sealed = QByteArray(80, 's')};
        const QByteArray signature = cloud::signAccountPrivkeyProvenance(provenance, from.secret);
        // The escrow takes the signature as base64 text, while the raw list keeps the bytes that
        // libsodium reads.
        escrow.deliveries.insert(to.record.deviceId,
            {1, provenance.sealed, from.record.deviceId, QString::fromLatin1(signature.toBase64())});
        raw.push_back(
            {cloud::buildAccountPrivkeyProvenanceMessage(provenance), signature, from.record.signPubkey});
    };

    const Signer *genesis = makeDevice(1);
    deliver(*genesis, *genesis);
    const cloud::RotationAttestation attestation
        = cloud::signRotationAttestation(kUid, 1, accountPublic, genesis->record.deviceId, genesis->secret);
    escrow.root = {accountPublic, 1, genesis->record.deviceId,
        QString::fromLatin1(attestation.signature.toBase64()), std::nullopt};
    // The arguments have to equal those signed above, or this entry fails its raw check. The
    // finished list has 33 entries: 31 deliveries down the chains, the founder's delivery to
    // itself and this attestation.
    raw.push_back({cloud::buildRotationAttestationMessage(kUid, 1, accountPublic, genesis->record.deviceId),
        attestation.signature, genesis->record.signPubkey});
    for (int chain = 0; chain < kChains; ++chain) {
        const Signer *parent = genesis;
        // The cap counts the founder, so the last chain stops at 7 links: 1 + 8 + 8 + 8 + 7 = 32.
        for (int link = 0; link < kLinks && devices.size() < 32; ++link) {
            const Signer *next = makeDevice(2 + chain * kLinks + link);
            deliver(*next, *parent);
            // The next link is signed by this device, which makes a chain rather than a star
            // around the founder.
            parent = next;
        }
    }

    DeviceTrustWalker walker(ring, escrow);
    std::vector<double> walked, bare;
    // Two extra rounds run first and are left out of the figures, so the default of 31 takes 33
    // turns.
    for (int round = 0; round < rounds + 2; ++round) {
        const double walk = millisOf([&] {
            const std::optional<DeviceTrustReport> report
                = awaited(walker.walk(accountPublic, 1, {}, QStringLiteral("f").repeated(32), kUid));
            // Every link verified: the founder and 31 devices below it.
            if (!report || report->findings.size() != 32
                || std::count_if(report->findings.begin(), report->findings.end(),
                       [](const DeviceTrustFinding &f) {
                           // The founder is the one finding expected to have another outcome,
                           // hence 31 of 32.
                           return f.outcome == DeviceTrustOutcome::checkedViaGenesisSigner;
                       })
                    != 31)
                std::abort();
        });
        const double checks = millisOf([&] {
            for (const RawCheck &check : raw) {
                if (crypto_sign_verify_detached(
                        reinterpret_cast<const unsigned char *>(check.signature.constData()),
                        reinterpret_cast<const unsigned char *>(check.message.constData()),
                        std::size_t(check.message.size()),
                        reinterpret_cast<const unsigned char *>(check.key.constData()))
                    != 0)
                    std::abort();
            }
        });
        if (round >= 2) {
            walked.push_back(walk);
            bare.push_back(checks);
        }
    }
    printHeader();
    printRow("trust walk, 32 devices in chains of 8 (walk / raw verifies)", figuresOf(walked),
        figuresOf(bare), 1.5);
    return 0;
}
