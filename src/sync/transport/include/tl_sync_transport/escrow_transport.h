#pragma once

#include "tl_cloud/document_manifest.h"
#include "tl_cloud/key_escrow.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

namespace tl::sync {

struct AccountEscrowPublicKeyWire {
    QByteArray escrowPublicKey;
    qint64 accountKeyVersion = 0;
    std::optional<QString> signerDeviceId;
    std::optional<QString> provenanceSig; // as stored, not decoded here
    std::optional<qint64> documentIdVersion; // set by the newest-key probe only
};

struct WrappedAccountPrivkeyWire {
    qint64 accountKeyVersion = 0;
    QByteArray sealed;
    std::optional<QString> approverDeviceId;
    std::optional<QString> provenanceSig;
};

// Every member is none when absent, of another type or not Base64, so a
// caller can tell an escrow without anchor fields from a forged one.
struct AccountDekEscrowWire {
    std::optional<qint64> dekVersion;
    std::optional<QByteArray> sealed;
    std::optional<QByteArray> anchorMac;
    std::optional<qint64> anchorKeyVersion;
};

// The three secrets a recovery code escrows, one collection each.
enum class RecoveryEscrowKind { accountPrivkey, anchorKey, cabinetKey };

// A recovery escrow's document id is its key version; a set that replaces
// one of the same versions (the escrows are written once and never deleted)
// is written under "{keyVersion}-{createdAt}".
struct RecoveryEscrowWire {
    cloud::KeyEscrowBlob blob;
    bool used = false;
    QString documentId;
    qint64 createdAtMillis = 0; // one value for the escrows of one enrolment; 0 when absent
};

struct RecoveryEscrowRef {
    RecoveryEscrowKind kind = RecoveryEscrowKind::accountPrivkey;
    qint64 keyVersion = 0;
    QString documentId = {}; // empty: the key version
};

struct RecoveryEscrowToCreate {
    RecoveryEscrowKind kind = RecoveryEscrowKind::accountPrivkey;
    cloud::KeyEscrowBlob blob;
    QString documentId = {}; // empty: the key version
};

inline constexpr int kRecoveryEscrowsRead = 8;
inline constexpr int kMarkUsedAttempts = 5;

// The escrow documents of an account: its escrow public key, a device's
// delivery of the account key, a document key's account escrow and the
// recovery-code escrows with their one-time "used" flag. Store failures are
// thrown as RestTransportFailure, except by the mark-used call.
class AccountEscrowTransport {
public:
    virtual ~AccountEscrowTransport() = default;

    [[nodiscard]] virtual QCoro::Task<std::optional<AccountEscrowPublicKeyWire>> probeNewestEscrowPublicKey(
        QString userUid)
        = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<AccountEscrowPublicKeyWire>>
    fetchEscrowPublicKeyAtVersion(QString userUid, qint64 accountKeyVersion) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<WrappedAccountPrivkeyWire>>
    fetchWrappedAccountPrivkeyAtVersion(QString userUid, qint64 accountKeyVersion, QString deviceId) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<AccountDekEscrowWire>> fetchDekEscrowAtVersion(
        QString userUid, qint64 dekVersion, QString documentUid)
        = 0;
    // All in one commit, each created only where no document is; all carry
    // the one createdAt.
    [[nodiscard]] virtual QCoro::Task<void> createRecoveryEscrows(
        QString userUid, QList<RecoveryEscrowToCreate> escrows, qint64 createdAtMillis)
        = 0;
    // The readable escrows of a kind among the 8 of highest keyVersion,
    // highest first, the newest first within one version.
    [[nodiscard]] virtual QCoro::Task<QList<RecoveryEscrowWire>> fetchRecoveryEscrowsNewestFirst(
        QString userUid, RecoveryEscrowKind kind)
        = 0;
    // True when every named escrow's "used" went from false to true together;
    // false when one is missing or used, or the store refused or kept contending.
    [[nodiscard]] virtual QCoro::Task<bool> markRecoveryEscrowsUsedIfNotAlready(
        QString userUid, QList<RecoveryEscrowRef> escrows)
        = 0;
};

// The account's anchor beacons, newest first.
class RecoveryAnchorTransport {
public:
    virtual ~RecoveryAnchorTransport() = default;
    // Up to `limit` beacons that decode, highest counter first; the others are skipped and logged.
    [[nodiscard]] virtual QCoro::Task<QList<cloud::AnchorBeacon>> fetchAnchorsDescending(
        int limit, QString userUid)
        = 0;
};

class RestAccountEscrowTransport final : public AccountEscrowTransport {
public:
    // The client and the clock (the waits between contended attempts) must
    // outlive the transport and its calls.
    RestAccountEscrowTransport(cloud::CloudStoreRestClient &client, Clock &clock);

    QCoro::Task<std::optional<AccountEscrowPublicKeyWire>> probeNewestEscrowPublicKey(
        QString userUid) override;
    QCoro::Task<std::optional<AccountEscrowPublicKeyWire>> fetchEscrowPublicKeyAtVersion(
        QString userUid, qint64 accountKeyVersion) override;
    QCoro::Task<std::optional<WrappedAccountPrivkeyWire>> fetchWrappedAccountPrivkeyAtVersion(
        QString userUid, qint64 accountKeyVersion, QString deviceId) override;
    QCoro::Task<std::optional<AccountDekEscrowWire>> fetchDekEscrowAtVersion(
        QString userUid, qint64 dekVersion, QString documentUid) override;
    QCoro::Task<void> createRecoveryEscrows(
        QString userUid, QList<RecoveryEscrowToCreate> escrows, qint64 createdAtMillis) override;
    QCoro::Task<QList<RecoveryEscrowWire>> fetchRecoveryEscrowsNewestFirst(
        QString userUid, RecoveryEscrowKind kind) override;
    QCoro::Task<bool> markRecoveryEscrowsUsedIfNotAlready(
        QString userUid, QList<RecoveryEscrowRef> escrows) override;

private:
    enum class Attempt { flipped, refused, aborted };
    QCoro::Task<Attempt> markOnce(QStringList paths);

    cloud::RestOps m_ops;
    Clock &m_clock;
};

class RestRecoveryAnchorTransport final : public RecoveryAnchorTransport {
public:
    explicit RestRecoveryAnchorTransport(cloud::CloudStoreRestClient &client);
    QCoro::Task<QList<cloud::AnchorBeacon>> fetchAnchorsDescending(int limit, QString userUid) override;

private:
    cloud::RestOps m_ops;
};

// "recovery_wrapped_privkey", "recovery_wrapped_anchor", "recovery_wrapped_cabinet".
[[nodiscard]] QString recoveryEscrowCollection(RecoveryEscrowKind kind);

} // namespace tl::sync
