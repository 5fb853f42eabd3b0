#pragma once

#include "tl_cloud/account_escrow.h"
#include "tl_cloud/key_escrow.h"
#include "tl_core/message.h"
#include "tl_core/time/clock.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_sync_engine/escrow_enrolment_step.h"
#include "tl_sync_transport/escrow_transport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <variant>

namespace tl {
class JobControl;
}

namespace tl::sync {

class AccountKeyStore;

struct AccountPrivkeyRecovered {
    SecretBytes accountPrivkey;
    qint64 accountKeyVersion = 0;
    // Both none when no anchor escrow opened.
    std::optional<SecretBytes> anchorKey;
    std::optional<qint64> anchorKeyVersion;
    // Both none when no cabinet escrow opened, or no anchor escrow did.
    std::optional<SecretBytes> cabinetKey;
    std::optional<qint64> cabinetKeyVersion;
    // The escrows the keys came from, still unused: burnt once the keys are stored.
    QList<RecoveryEscrowRef> toBurn;
};

// What burning a restore's escrows came to: burnt now; used (or gone)
// already, by another device or by this one before its answer was lost; or
// not burnt this time, the store having refused or kept contending.
enum class EscrowBurn { burnt, usedAlready, notBurnt };

// What a refusal says to the person: a wrong code is told apart from an
// account whose escrow cannot be trusted.
enum class RecoveryRefusal {
    malformedCode,
    notEnrolled,
    wrongCode,
    alreadyUsed,
    damagedEscrow,
    unverifiedEscrow,
    otherKeyHeld,
    inconsistentState,
};

// The sentence the person reads for a refusal.
[[nodiscard]] Message recoveryRefusalMessage(RecoveryRefusal refusal);

struct AccountPrivkeyRecoveryQuarantined {
    QString reason; // for the log
    RecoveryRefusal refusal = RecoveryRefusal::damagedEscrow;
};
using AccountPrivkeyRecoveryResult = std::variant<AccountPrivkeyRecovered, AccountPrivkeyRecoveryQuarantined>;

// Nothing vouches for the escrow: a member is missing or unreadable.
struct AccountDekUnanchored { };
// The escrow's anchor check failed: another version, or a MAC that does not verify.
struct AccountDekAnchorForged { };
using AccountDekRestoreResult = std::variant<cloud::AccountDekUnwrapped, cloud::AccountDekQuarantined,
    AccountDekUnanchored, AccountDekAnchorForged>;

// setUp: the three escrows of one enrolment are there unused; until then the
// screens say syncRecoveryCodeNotSetUp.
enum class RecoveryCodeState { notSetUp, setUp };

// The account's recovery code: enrolling it (the account key, the anchor key
// and the cabinet key escrowed under one new code), restoring the account
// key from a typed code on a new device, burning its escrows once the keys
// are stored so that the code works once, and restoring a document key from its account escrow.
// Lives on the UI thread; each key derivation runs on a worker. Holds no
// state and no copy of the code; transport failures propagate, with every
// key taken out wiped first.
class AccountEscrowService {
public:
    // The transport and the clock must outlive the service. An empty kdf is
    // Argon2id at each escrow's parameters.
    AccountEscrowService(AccountEscrowTransport &transport, const Clock &clock, cloud::EscrowKdf kdf = {});

    [[nodiscard]] AccountEscrowTransport &transport() const noexcept { return m_transport; }

    // Mints a code and writes the three escrows in one commit, then gives the
    // code in display form; none when a whole unused set for this account
    // key version is there. A used or incomplete set is superseded. Reports
    // each of the three derivations to the job when one is given.
    [[nodiscard]] QCoro::Task<std::optional<SecretBytes>> ensureRecoveryCodeEnrolled(
        const EscrowEnrolmentRequest &request, JobControl *progress = nullptr);
    [[nodiscard]] QCoro::Task<RecoveryCodeState> recoveryCodeState(QString userUid);

    // Nothing is stored or burnt here: the store is only asked whether it
    // would take the key. On success the caller owns the keys, stores them
    // and then burns `toBurn`; a used escrow is refused before any key is
    // taken out.
    [[nodiscard]] QCoro::Task<AccountPrivkeyRecoveryResult> restoreAccountPrivkeyViaRecoveryCode(
        QString typedCode, AccountKeyStore &accountKeys, QString userUid);
    // Marks the escrows used in one transaction; of two devices burning the
    // same escrows one gets burnt, the other usedAlready.
    [[nodiscard]] QCoro::Task<EscrowBurn> burnRecoveryEscrows(
        QString userUid, QList<RecoveryEscrowRef> escrows);
    // None when no escrow is there at that version.
    [[nodiscard]] QCoro::Task<std::optional<AccountDekRestoreResult>> restoreDekFromAccount(
        QByteArray accountPublicKey, const SecretBytes &accountPrivkey, qint64 dekVersion,
        QString documentUid, const SecretBytes &anchorKey, qint64 anchorKeyVersion, QString userUid);

private:
    struct Escrows {
        QList<RecoveryEscrowWire> accounts;
        QList<RecoveryEscrowWire> anchors;
        QList<RecoveryEscrowWire> cabinets;
    };
    QCoro::Task<Escrows> fetchEscrows(QString userUid);
    struct PickedEscrow {
        SecretBytes key;
        RecoveryEscrowRef ref;
    };
    // The newest escrow of the kind that opens with the code; the others are passed over.
    QCoro::Task<std::optional<PickedEscrow>> pickRestorable(
        QString userUid, RecoveryEscrowKind kind, const SecretBytes &code);
    static void take(PickedEscrow &picked, std::optional<SecretBytes> &key, std::optional<qint64> &keyVersion,
        QList<RecoveryEscrowRef> &toBurn);

    AccountEscrowTransport &m_transport;
    const Clock &m_clock;
    cloud::EscrowKdf m_kdf;
};

// The enrolment as turning sync on takes it; the service must outlive it.
[[nodiscard]] EscrowEnrolmentStep escrowEnrolmentStepFor(AccountEscrowService &service);

} // namespace tl::sync
