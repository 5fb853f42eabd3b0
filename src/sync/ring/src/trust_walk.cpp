/*
 * Explains for each active device of a user's ring, up to a limit, through which approvals it is
 * trusted and which device could be checked to confirm it. TrustRun::run loads the ring and the
 * version 1 escrow key, then explain asks resolve for each device's TrustNode. resolve climbs
 * through the approvers named in the key deliveries until it meets a root, which is a key trusted
 * locally or the genesis signer, and verifies signatures on the way back down. The caches in
 * TrustRun are shared by all devices of one walk. deviceTrustReportFor gathers the local keys that
 * DeviceTrustWalker::walk starts from.
 */
#include "tl_sync_ring/trust_walk.h"

#include "enrollment_support.h"

#include "tl_cloud/key_delivery.h"
#include "tl_sync_ring/device_enrollment_service.h"

#include <QHash>

#include <algorithm>

namespace tl::sync {

using detail::isMalformedDocument;

QList<DeviceTrustFinding> DeviceTrustReport::notices() const
{
    QList<DeviceTrustFinding> notices;
    for (const DeviceTrustFinding &finding : findings) {
        if (finding.outcome != DeviceTrustOutcome::checkedHere)
            notices.append(finding);
    }
    return notices;
}

namespace {

// How one device is trusted, resolved once per walk.
struct TrustNode {
    // The chain ends in a key from the trusted map. Links below a root inherit this flag and
    // viaGenesis, and a root sets only one of them.
    bool trustedHere = false;
    bool viaGenesis = false;
    // The device names itself as approver and its signature holds. This does not make it vouch for
    // others.
    bool selfSetUp = false;
    QByteArray key; // the signing key it is trusted under
    // A root has 0, a device it approved has 1.
    int depth = 0; // links below its root
    [[nodiscard]] bool vouches() const { return trustedHere || viaGenesis; }
};

// One walk's state, thrown away at its end.
class TrustRun {
public:
    TrustRun(EnrollmentRingTransport &ring, AccountEscrowTransport &escrow, QByteArray accountPublicKey,
        QMap<QString, QByteArray> trustedKeys, QString thisDeviceId, QString uid)
        : m_ring(ring)
        , m_escrow(escrow)
        , m_accountPublicKey(std::move(accountPublicKey))
        , m_trustedKeys(std::move(trustedKeys))
        , m_thisDeviceId(std::move(thisDeviceId))
        , m_uid(std::move(uid))
    {
    }

    QCoro::Task<DeviceTrustReport> run()
    {
        auto listing = m_ring.listDevicesReporting(m_uid);
        const RingDeviceList ring = co_await std::move(listing);
        QList<DeviceEnrollmentRecord> active;
        for (const DeviceEnrollmentRecord &device : ring.records) {
            // Inactive devices are kept as well, because an approver that has since left the
            // active set can still be a link in a chain.
            m_devices.insert(device.deviceId, device);
            if (device.status == ringStatusActive)
                active.append(device);
        }
        try {
            auto reading = m_escrow.fetchEscrowPublicKeyAtVersion(m_uid, 1);
            m_root = co_await std::move(reading);
        } catch (const std::exception &e) {
            // A malformed escrow key leaves m_root empty, so no chain can end at a genesis signer,
            // but local roots still work. Other failures end the walk.
            if (!isMalformedDocument(e))
                throw;
        }
        if (m_root && m_root->signerDeviceId && !m_root->signerDeviceId->isEmpty())
            m_genesisSignerId = *m_root->signerDeviceId;

        // Oldest enrolment first, with the id breaking ties, so the order is stable and the limit
        // below cuts off the newest devices.
        std::sort(active.begin(), active.end(), [](const auto &a, const auto &b) {
            return std::pair(a.enrolledAt, a.deviceId) < std::pair(b.enrolledAt, b.deviceId);
        });
        DeviceTrustReport report;
        for (const DeviceEnrollmentRecord &device : active) {
            if (report.findings.size() >= kTrustWalkMaxDevices)
                break;
            auto explaining = explain(device);
            report.findings.append(co_await std::move(explaining));
        }
        QList<UndecodableRingDevice> undecodable;
        // Records that could not be decoded cannot be walked. They are still listed after the
        // others, with what little is known, and share the same limit.
        for (const UndecodableRingDevice &device : ring.undecodable) {
            if (device.status == ringStatusActive)
                undecodable.append(device);
        }
        std::sort(undecodable.begin(), undecodable.end(),
            [](const auto &a, const auto &b) { return a.deviceId < b.deviceId; });
        for (const UndecodableRingDevice &device : undecodable) {
            if (report.findings.size() >= kTrustWalkMaxDevices)
                break;
            DeviceTrustFinding finding;
            finding.record.deviceId = device.deviceId;
            finding.record.status = device.status.value_or(QStringLiteral("unknown"));
            finding.record.name = device.name;
            finding.acceptsRevoke = device.acceptsRevoke;
            report.findings.append(finding);
        }
        // Counted before the limit applies, so it can exceed the number of findings: with three
        // active devices too many, it is the limit plus three.
        report.activeCount = int(active.size() + undecodable.size());
        co_return report;
    }

private:
    // Turns the resolved node into an outcome. A device that no root reaches and that did not
    // validly set itself up stays unexplained and gets no check target.
    QCoro::Task<DeviceTrustFinding> explain(DeviceEnrollmentRecord device)
    {
        auto resolving = resolve(device.deviceId);
        const TrustNode node = co_await std::move(resolving);
        DeviceTrustFinding finding {
            device, DeviceTrustOutcome::unexplained, std::nullopt, std::nullopt, true};
        const bool isGenesisSigner = !m_genesisSignerId.isEmpty() && device.deviceId == m_genesisSignerId;
        if (node.trustedHere) {
            finding.outcome = DeviceTrustOutcome::checkedHere;
        } else if (node.viaGenesis && isGenesisSigner) {
            finding.outcome = DeviceTrustOutcome::genesisSigner;
            finding.checkTargetId = checkTarget(std::nullopt, device.deviceId);
        } else if (node.viaGenesis) {
            finding.outcome = DeviceTrustOutcome::checkedViaGenesisSigner;
            // resolve recorded this approver while climbing. For a node that is viaGenesis the
            // link to it has also been verified.
            const QString approverId = m_approverOf.value(device.deviceId);
            if (m_devices.contains(approverId))
                finding.approver = m_devices.value(approverId);
            finding.checkTargetId = checkTarget(approverId, device.deviceId);
        } else if (node.selfSetUp && !isGenesisSigner) {
            finding.outcome = DeviceTrustOutcome::selfSetUp;
        }
        co_return finding;
    }

    [[nodiscard]] bool possibleTarget(const QString &deviceId) const
    {
        const auto device = m_devices.constFind(deviceId);
        return device != m_devices.constEnd() && device->status == ringStatusActive
            && deviceId != m_thisDeviceId;
    }

    // Prefers the approver, since checking it would cover the link above the device. If the
    // approver is inactive, unknown or this very device, the device itself is offered, under the
    // same conditions, and otherwise nothing.
    [[nodiscard]] std::optional<QString> checkTarget(
        const std::optional<QString> &approverId, const QString &deviceId) const
    {
        if (approverId && possibleTarget(*approverId))
            return *approverId;
        if (possibleTarget(deviceId))
            return deviceId;
        return std::nullopt;
    }

    // The device's account-key delivery of version 1, read once per walk;
    // a malformed one counts as none.
    QCoro::Task<std::optional<WrappedAccountPrivkeyWire>> deliveryOf(QString deviceId)
    {
        const auto cached = m_deliveries.constFind(deviceId);
        if (cached != m_deliveries.constEnd())
            co_return *cached;
        std::optional<WrappedAccountPrivkeyWire> delivery;
        try {
            auto fetching = m_escrow.fetchWrappedAccountPrivkeyAtVersion(m_uid, 1, deviceId);
            delivery = co_await std::move(fetching);
        } catch (const std::exception &e) {
            if (!isMalformedDocument(e))
                throw;
        }
        // An absent delivery is cached too, so it is not fetched again. resolve also relies on
        // finding an entry here for each link of its chain.
        m_deliveries.insert(deviceId, delivery);
        co_return delivery;
    }

    // Builds the statement to be checked from the ring's keys for the device, the delivery and the
    // account key this device holds. A missing approver or signature is passed on as empty text.
    // signerKey decides whose approval is being tested.
    [[nodiscard]] bool verifies(const DeviceEnrollmentRecord &device,
        const WrappedAccountPrivkeyWire &delivery, const QByteArray &signerKey) const
    {
        const cloud::AccountPrivkeyProvenance provenance {.accountUid = m_uid,
            .accountKeyVersion = 1,
            .recipientDeviceId = device.deviceId,
            .approverDeviceId = delivery.approverDeviceId.value_or(QString()),
            .escrowPublicKey = m_accountPublicKey,
            .recipientBoxPublicKey = device.pubkey,
            .recipientSigningPublicKey = device.signPubkey,
            .sealed = delivery.sealed};
        return cloud::verifyAccountPrivkeyProvenance(
            provenance, delivery.provenanceSig.value_or(QString()), signerKey);
    }

    QCoro::Task<bool> genesisHolds()
    {
        if (!m_genesisChecked) {
            // Set before the await. Devices are explained one after another, so no second caller
            // can see the flag while the result is still pending.
            m_genesisChecked = true;
            auto checking = checkGenesis();
            m_genesisHolds = co_await std::move(checking);
        }
        co_return m_genesisHolds;
    }

    // The genesis signer counts as a root only if two things hold under its signing key from the
    // ring: its attestation of this account key at version 1, and its own delivery, in which it
    // must name itself as approver.
    QCoro::Task<bool> checkGenesis()
    {
        const auto signer = m_devices.constFind(m_genesisSignerId);
        if (!m_root || signer == m_devices.constEnd() || !m_root->provenanceSig
            || m_root->accountKeyVersion != 1)
            co_return false;
        // Strict decoding: an illegal character makes the result invalid instead of being skipped.
        const auto decoded = QByteArray::fromBase64Encoding(
            m_root->provenanceSig->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            co_return false;
        const cloud::RotationAttestation attestation {
            m_uid, m_accountPublicKey, 1, m_genesisSignerId, *decoded};
        // The map offers the signer's key alone, so no other device's key can satisfy the
        // attestation.
        const cloud::RotationAttestationResult attested = cloud::verifyRotationAttestation(
            attestation, m_uid, QHash<QString, QByteArray> {{m_genesisSignerId, signer->signPubkey}});
        if (!std::holds_alternative<cloud::RotationAttestationVerified>(attested))
            co_return false;
        auto fetching = deliveryOf(m_genesisSignerId);
        const std::optional<WrappedAccountPrivkeyWire> own = co_await std::move(fetching);
        co_return own
            && own->approverDeviceId == m_genesisSignerId &&verifies(*signer, *own, signer->signPubkey);
    }

    // Climbs the device's approvers to a root, then trusts the chain back
    // down link by link; every node is cached, so a link is verified once.
    QCoro::Task<TrustNode> resolve(QString deviceId)
    {
        // Example: C was approved by B and B by A, whose key is trusted here. The climb gives
        // chain [C, B] and stops at A with depth 0. Going down, B is verified with A's key and
        // gets depth 1, then C with B's key and gets depth 2.
        QStringList chain;
        QString current = deviceId;
        bool cycle = false;
        while (!m_nodes.contains(current)) {
            // This iterator is used again after the awaits below, which is fine only because
            // m_devices is not changed once run has filled it.
            const auto device = m_devices.constFind(current);
            if (device == m_devices.constEnd()) {
                m_nodes.insert(current, TrustNode {});
                break;
            }
            const QByteArray trusted = m_trustedKeys.value(current);
            // A locally trusted key that differs from the ring's is no root, and the climb goes
            // on. The empty test keeps a device missing from the map from matching an empty ring
            // key.
            if (!trusted.isEmpty() && trusted == device->signPubkey) {
                m_nodes.insert(current, TrustNode {true, false, false, device->signPubkey, 0});
                break;
            }
            // Tested after the local keys, so a genesis signer that is trusted here counts as
            // checked here. If its proof fails, the climb ends with an untrusted node.
            if (current == m_genesisSignerId) {
                auto checking = genesisHolds();
                const bool holds = co_await std::move(checking);
                m_nodes.insert(
                    current, holds ? TrustNode {false, true, false, device->signPubkey, 0} : TrustNode {});
                break;
            }
            // The chain already spans kTrustWalkMaxLinks links up to current, and current is no
            // root, so deviceId would need at least one more.
            if (chain.size() >= kTrustWalkMaxLinks) {
                // The device is too far from any root; the others on the
                // chain may be near enough, so only it is settled.
                m_nodes.insert(deviceId, TrustNode {});
                co_return TrustNode {};
            }
            auto fetching = deliveryOf(current);
            const std::optional<WrappedAccountPrivkeyWire> delivery = co_await std::move(fetching);
            const QString approver = delivery ? delivery->approverDeviceId.value_or(QString()) : QString();
            if (approver.isEmpty()) {
                m_nodes.insert(current, TrustNode {});
                break;
            }
            m_approverOf.insert(current, approver);
            if (approver == current) {
                // A device that vouched for itself vouches for nobody else.
                TrustNode node;
                node.selfSetUp = verifies(*device, *delivery, device->signPubkey);
                m_nodes.insert(current, node);
                break;
            }
            chain.append(current);
            // For C approved by B, B by A and A by B, the chain is [C, B, A] when B comes up
            // again. C is not on the loop itself but can reach no root either.
            if (chain.contains(approver)) {
                cycle = true;
                break;
            }
            current = approver;
        }
        if (cycle) {
            // Every device on it climbs into the cycle and never to a root.
            for (const QString &link : std::as_const(chain))
                m_nodes.insert(link, TrustNode {});
            m_nodes.insert(deviceId, TrustNode {});
            co_return m_nodes.value(deviceId);
        }
        // The climb ended at current, whose node may be new or left by an earlier device. With an
        // empty chain this is the device's own node and the loop does not run.
        TrustNode parent = m_nodes.value(current);
        for (qsizetype i = chain.size() - 1; i >= 0; --i) {
            // Both lookups must succeed: a device joins the chain only after it was found in the
            // ring and its delivery was cached with an approver.
            const DeviceEnrollmentRecord &device = *m_devices.constFind(chain[i]);
            const std::optional<WrappedAccountPrivkeyWire> &delivery = *m_deliveries.constFind(chain[i]);
            TrustNode node;
            // The depth is tested again because the climb may have ended at a cached node that is
            // itself far from its root. A link that fails gets an empty node, which then is the
            // parent, so everything below it fails too.
            if (parent.vouches() && !parent.key.isEmpty() && parent.depth + 1 <= kTrustWalkMaxLinks
                && verifies(device, *delivery, parent.key))
                node = TrustNode {
                    parent.trustedHere, parent.viaGenesis, false, device.signPubkey, parent.depth + 1};
            m_nodes.insert(chain[i], node);
            parent = node;
        }
        co_return m_nodes.value(deviceId);
    }

    EnrollmentRingTransport &m_ring;
    AccountEscrowTransport &m_escrow;
    QByteArray m_accountPublicKey;
    QMap<QString, QByteArray> m_trustedKeys;
    QString m_thisDeviceId;
    QString m_uid;
    QHash<QString, DeviceEnrollmentRecord> m_devices;
    // Empty when the escrow key is absent or malformed.
    std::optional<AccountEscrowPublicKeyWire> m_root;
    QString m_genesisSignerId;
    // An empty value means the delivery was looked up and there was none.
    QHash<QString, std::optional<WrappedAccountPrivkeyWire>> m_deliveries;
    QHash<QString, TrustNode> m_nodes;
    QHash<QString, QString> m_approverOf;
    bool m_genesisChecked = false;
    bool m_genesisHolds = false;
};

} // namespace

QCoro::Task<std::optional<DeviceTrustReport>> DeviceTrustWalker::walk(QByteArray accountPublicKey,
    qint64 accountKeyVersion, QMap<QString, QByteArray> trustedKeys, QString thisDeviceId, QString uid)
{
    // The walk reads version 1 of the escrow key and of the deliveries, and its signed statements
    // name version 1, so it cannot speak for a later key.
    if (accountKeyVersion != 1)
        co_return std::nullopt;
    TrustRun run(m_ring, m_escrow, std::move(accountPublicKey), std::move(trustedKeys),
        std::move(thisDeviceId), std::move(uid));
    try {
        auto walking = run.run();
        // Awaited inside the try, so that a failure anywhere in the walk ends here and gives no
        // report rather than a partial one.
        co_return co_await std::move(walking);
    } catch (const std::exception &e) {
        qCDebug(detail::lcEnrollment) << "trust walk gave up:" << e.what();
        co_return std::nullopt;
    }
}

// Gathers the held account key, the registry's trusted devices and this device's own signing key,
// then walks. No report comes back when no account key is held.
QCoro::Task<std::optional<DeviceTrustReport>> deviceTrustReportFor(
    DeviceEnrollmentService &enrollment, AccountKeyStore &accountKeys, QString thisDeviceId, QString uid)
{
    QByteArray accountPublic;
    qint64 version = 0;
    {
        auto reading = accountKeys.read(uid);
        const std::optional<AccountKeyRecord> held = co_await std::move(reading);
        if (!held)
            co_return std::nullopt;
        accountPublic = held->publicKey;
        version = held->version;
    }
    auto listing = enrollment.registry().trustedDevices(uid);
    QMap<QString, QByteArray> trusted = co_await std::move(listing);
    auto readingOwn = enrollment.deviceKeys().readSignKeyPair(uid);
    // This device is added as a root, so devices it approved can resolve to checkedHere. An entry
    // already stored under its id is replaced.
    if (const std::optional<DeviceSignKeyPair> own = co_await std::move(readingOwn))
        trusted.insert(thisDeviceId, own->publicKey);
    DeviceTrustWalker walker(enrollment.transport(), enrollment.escrow());
    auto walking = walker.walk(accountPublic, version, std::move(trusted), thisDeviceId, uid);
    co_return co_await std::move(walking);
}

} // namespace tl::sync
