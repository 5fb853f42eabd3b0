/*
 * Enrols an account under one random recovery code and gets its keys back from that code when it
 * is typed. Enrolment seals the account private key, the anchor key and the cabinet key under the
 * same code and stores the three escrows in one write, unless a whole unused set is already there.
 * Restoring opens the escrows newest first and proves the private key against the served public
 * key; it marks nothing used, but returns the references that burnRecoveryEscrows takes as its
 * next step. Document keys come back by a separate path, which checks an anchor MAC before it
 * unwraps anything.
 */
#include "tl_sync_engine/account_escrow_service.h"

#include "tl_cloud/recovery_code_codec.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_core/async/job.h"
#include "tl_core/crypto/sodium.h"
#include "tl_core/message_ids.h"
#include "tl_sync_ring/key_stores.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <sodium.h>

#include <algorithm>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcAccountEscrow, "AccountEscrowService")

using cloud::EscrowKeyKind;

namespace {

// Sets the length of a new code and the length asked for when a typed one is decoded, so codes
// already handed out depend on it staying the same.
constexpr int kCodeBytes = 32;
// One derivation per minted escrow: progress runs from 0 of 3 to 3 of 3.
constexpr int kEnrolmentDerivations = 3;

AccountPrivkeyRecoveryQuarantined refused(RecoveryRefusal refusal, QString reason)
{
    return {std::move(reason), refusal};
}

// Tells a blob that may simply belong to another code from one that ends the restore. The match is
// on the start of the reason's text, so rewording a reason in the codec, or the one the restore
// loop makes up for an exception, changes which escrows get tried.
bool skipsToNextBlob(const QString &reason)
{
    return reason.startsWith(QLatin1String("MAC verification failed"))
        || reason.startsWith(QLatin1String("unknown escrow blob version"));
}

// The code in display form, its text's bytes guarded; the text's own copy is
// overwritten before it goes.
SecretBytes displayForm(const SecretBytes &code)
{
    QString text = cloud::encodeRecoveryCode(code.bytes());
    QByteArray utf8 = text.toUtf8();
    SecretBytes shown(cloud::asBytes(utf8));
    // The wipe has to follow the construction of shown, which reads these bytes.
    sodium_memzero(utf8.data(), std::size_t(utf8.size()));
    // Writes over the characters in place; assigning a new string would release the old buffer
    // with the code still in it.
    std::fill(text.begin(), text.end(), QChar(u'0'));
    return shown;
}

// The escrows of one enrolment share their createdAt: a set is whole when
// each of the three is there unused under one value.
bool holdsUnusedSet(const QList<RecoveryEscrowWire> &accounts, const QList<RecoveryEscrowWire> &anchors,
    const QList<RecoveryEscrowWire> &cabinets, std::optional<qint64> accountKeyVersion = std::nullopt)
{
    const auto unusedAt = [](const QList<RecoveryEscrowWire> &escrows, qint64 createdAt) {
        return std::any_of(escrows.begin(), escrows.end(),
            [createdAt](const RecoveryEscrowWire &e) { return !e.used && e.createdAtMillis == createdAt; });
    };
    // Example: accounts at 100 and 200, anchors at 200, cabinets at 100. Stamp 100 lacks an anchor
    // and 200 lacks a cabinet, so no set is whole although each kind has an unused escrow.
    return std::any_of(accounts.begin(), accounts.end(), [&](const RecoveryEscrowWire &account) {
        // Without a version, a set for any account key version counts; with one, a set made for
        // another version of the account key is passed over.
        return !account.used && (!accountKeyVersion || account.blob.keyVersion == *accountKeyVersion)
            && unusedAt(anchors, account.createdAtMillis) && unusedAt(cabinets, account.createdAtMillis);
    });
}

// A fresh id where a document of the version is already there: escrows are
// written once and a superseding set cannot replace them.
QString freshDocumentId(const QList<RecoveryEscrowWire> &existing, qint64 keyVersion, qint64 createdAt)
{
    // Used escrows count as well, since a burnt document still occupies its id.
    const bool taken = std::any_of(existing.begin(), existing.end(),
        [keyVersion](const RecoveryEscrowWire &e) { return e.blob.keyVersion == keyVersion; });
    // An empty id stands for the plain version number, which is how burnRecoveryEscrows reads it.
    if (!taken)
        return {};
    // Version 4 at stamp 1700000000000 with the random number 42 gives "4-1700000000000-0000002a".
    // The random part keeps apart two ids made in the same millisecond.
    return QStringLiteral("%1-%2-%3")
        .arg(keyVersion)
        .arg(createdAt)
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

} // namespace

Message recoveryRefusalMessage(RecoveryRefusal refusal)
{
    // There is no default case, so a compiler that checks enum switches can point out an
    // enumerator missing here.
    switch (refusal) {
    case RecoveryRefusal::malformedCode:
        return msg::syncRecoveryCodeMalformed();
    case RecoveryRefusal::notEnrolled:
        return msg::syncRecoveryNotEnrolled();
    case RecoveryRefusal::wrongCode:
        return msg::syncRecoveryCodeWrong();
    case RecoveryRefusal::alreadyUsed:
        return msg::syncRecoveryCodeUsed();
    case RecoveryRefusal::damagedEscrow:
        return msg::syncRecoveryEscrowDamaged();
    case RecoveryRefusal::unverifiedEscrow:
        return msg::syncRecoveryEscrowUnverified();
    case RecoveryRefusal::otherKeyHeld:
        return msg::syncRecoveryOtherKeyHeld();
    case RecoveryRefusal::inconsistentState:
        return msg::syncRecoveryStateInconsistent();
    }
    // Reached only by a value outside the cases above.
    return msg::syncRecoveryEscrowDamaged();
}

AccountEscrowService::AccountEscrowService(
    AccountEscrowTransport &transport, const Clock &clock, cloud::EscrowKdf kdf)
    : m_transport(transport)
    , m_clock(clock)
    , m_kdf(std::move(kdf))
{
}

// Each read is awaited before the next one starts, so the lists are no snapshot: an enrolment
// committed in between can show up among the anchors and not among the accounts. Its stamp then
// has no account to match, and holdsUnusedSet does not count it.
QCoro::Task<AccountEscrowService::Escrows> AccountEscrowService::fetchEscrows(QString userUid)
{
    Escrows escrows;
    auto fetchingAccounts
        = m_transport.fetchRecoveryEscrowsNewestFirst(userUid, RecoveryEscrowKind::accountPrivkey);
    escrows.accounts = co_await std::move(fetchingAccounts);
    auto fetchingAnchors
        = m_transport.fetchRecoveryEscrowsNewestFirst(userUid, RecoveryEscrowKind::anchorKey);
    escrows.anchors = co_await std::move(fetchingAnchors);
    auto fetchingCabinets
        = m_transport.fetchRecoveryEscrowsNewestFirst(userUid, RecoveryEscrowKind::cabinetKey);
    escrows.cabinets = co_await std::move(fetchingCabinets);
    co_return escrows;
}

// Asks for no particular account key version, unlike enrolment: the answer can be setUp while
// ensureRecoveryCodeEnrolled would still mint a set for a newer key.
QCoro::Task<RecoveryCodeState> AccountEscrowService::recoveryCodeState(QString userUid)
{
    auto fetching = fetchEscrows(std::move(userUid));
    const Escrows escrows = co_await std::move(fetching);
    co_return holdsUnusedSet(escrows.accounts, escrows.anchors, escrows.cabinets)
        ? RecoveryCodeState::setUp
        : RecoveryCodeState::notSetUp;
}

// Returns the code in display form, or none when the account key version already has a whole
// unused set. Only sealed blobs are stored, so the returned text cannot be fetched again later.
// The request and the progress control are used after suspensions and must outlive the task.
// Failures of the transport or of the minting pass through as exceptions.
QCoro::Task<std::optional<SecretBytes>> AccountEscrowService::ensureRecoveryCodeEnrolled(
    const EscrowEnrolmentRequest &request, JobControl *progress)
{
    const QString uid = request.userUid;
    auto fetching = fetchEscrows(uid);
    const Escrows existing = co_await std::move(fetching);
    const QList<RecoveryEscrowWire> &accounts = existing.accounts;
    const QList<RecoveryEscrowWire> &anchors = existing.anchors;
    const QList<RecoveryEscrowWire> &cabinets = existing.cabinets;
    if (holdsUnusedSet(accounts, anchors, cabinets, request.accountKeyVersion))
        co_return std::nullopt;

    // libsodium has to be initialised before its random generator is used.
    ensureSodium();
    SecretBytes code = SecretBytes::zeroed(kCodeBytes);
    randombytes_buf(code.writableData(), code.size());
    const auto report = [progress](int done) {
        if (progress)
            progress->report({done, kEnrolmentDerivations});
    };
    report(0);
    // All three blobs are minted under the same code, which is why one typed text can open each of
    // them later.
    auto mintingAccount = cloud::mintKeyEscrowBlob(request.accountSecret,
        std::uint32_t(request.accountKeyVersion), EscrowKeyKind::accountPrivateKey, code, m_kdf);
    cloud::KeyEscrowBlob accountBlob = co_await std::move(mintingAccount);
    report(1);
    auto mintingAnchor = cloud::mintKeyEscrowBlob(
        request.anchorKey, std::uint32_t(request.anchorVersion), EscrowKeyKind::anchorMacKey, code, m_kdf);
    cloud::KeyEscrowBlob anchorBlob = co_await std::move(mintingAnchor);
    report(2);
    auto mintingCabinet = cloud::mintKeyEscrowBlob(
        request.cabinetKey, std::uint32_t(request.cabinetVersion), EscrowKeyKind::cabinetKey, code, m_kdf);
    cloud::KeyEscrowBlob cabinetBlob = co_await std::move(mintingCabinet);
    report(3);

    // One commit: a failure leaves no escrow behind, and the code is shown
    // only once all three are stored.
    const qint64 createdAt = m_clock.now().toMSecsSinceEpoch();
    // The one createdAt goes with all three escrows, and holdsUnusedSet later recognises them as a
    // set by it.
    QList<RecoveryEscrowToCreate> escrows;
    // The id is settled per kind: if only the account list already has its version, only the
    // account escrow gets a fresh id.
    escrows.append({RecoveryEscrowKind::accountPrivkey, accountBlob,
        freshDocumentId(accounts, accountBlob.keyVersion, createdAt)});
    escrows.append({RecoveryEscrowKind::anchorKey, anchorBlob,
        freshDocumentId(anchors, anchorBlob.keyVersion, createdAt)});
    escrows.append({RecoveryEscrowKind::cabinetKey, cabinetBlob,
        freshDocumentId(cabinets, cabinetBlob.keyVersion, createdAt)});
    auto writing = m_transport.createRecoveryEscrows(uid, std::move(escrows), createdAt);
    co_await std::move(writing);
    co_return displayForm(code);
}

// Sets key, version and burn reference together, so the burn list names just the escrows whose
// keys were handed out. The key is moved out of picked, which must not be used for it again.
void AccountEscrowService::take(PickedEscrow &picked, std::optional<SecretBytes> &key,
    std::optional<qint64> &keyVersion, QList<RecoveryEscrowRef> &toBurn)
{
    key = std::move(picked.key);
    keyVersion = picked.ref.keyVersion;
    toBurn.append(picked.ref);
}

// Returns the newest escrow of the kind that the code opens, or none. Whatever does not open is
// passed over, damaged blobs included, while the account key's loop stops at damage. The used flag
// is not looked at here. The code is held by reference and must outlive the task.
QCoro::Task<std::optional<AccountEscrowService::PickedEscrow>> AccountEscrowService::pickRestorable(
    QString userUid, RecoveryEscrowKind kind, const SecretBytes &code)
{
    // Every kind but anchorKey is taken as the cabinet key, so accountPrivkey must not be passed
    // in.
    const EscrowKeyKind keyKind
        = kind == RecoveryEscrowKind::anchorKey ? EscrowKeyKind::anchorMacKey : EscrowKeyKind::cabinetKey;
    auto fetching = m_transport.fetchRecoveryEscrowsNewestFirst(userUid, kind);
    const QList<RecoveryEscrowWire> escrows = co_await std::move(fetching);
    for (const RecoveryEscrowWire &escrow : escrows) {
        cloud::KeyEscrowRestoreResult result;
        try {
            auto restoring = cloud::restoreKeyFromEscrow(escrow.blob, keyKind, code, m_kdf);
            result = co_await std::move(restoring);
        } catch (const std::exception &) {
            continue;
        }
        if (auto *opened = std::get_if<cloud::KeyEscrowRestored>(&result))
            co_return PickedEscrow {
                std::move(opened->key), {kind, escrow.blob.keyVersion, escrow.documentId}};
    }
    co_return std::nullopt;
}

// Checks run in a fixed order: the code's form, enrolment, opening, the used flag, the served
// public key, then this device's key store. The first that fails decides the refusal. Neither the
// key store nor the escrows are changed here: the caller gets the keys and the list to burn.
QCoro::Task<AccountPrivkeyRecoveryResult> AccountEscrowService::restoreAccountPrivkeyViaRecoveryCode(
    QString typedCode, AccountKeyStore &accountKeys, QString userUid)
{
    // Every key taken out lives in guarded memory and is wiped when its owner
    // goes, on every path out of here, an exception's too.
    std::optional<SecretBytes> code = cloud::decodeRecoveryCode(typedCode, kCodeBytes);
    if (!code)
        co_return refused(RecoveryRefusal::malformedCode, QStringLiteral("malformed recovery code"));

    auto fetching = m_transport.fetchRecoveryEscrowsNewestFirst(userUid, RecoveryEscrowKind::accountPrivkey);
    const QList<RecoveryEscrowWire> accounts = co_await std::move(fetching);
    if (accounts.isEmpty())
        co_return refused(
            RecoveryRefusal::notEnrolled, QStringLiteral("no recovery escrow enrolled for this account"));

    // Points into accounts, which is const and lives as long as the coroutine, so the pointer
    // holds across the awaits below.
    const RecoveryEscrowWire *chosen = nullptr;
    std::optional<SecretBytes> privateKey;
    QString firstSkipped;
    for (const RecoveryEscrowWire &escrow : accounts) {
        cloud::KeyEscrowRestoreResult result;
        try {
            auto restoring
                = cloud::restoreKeyFromEscrow(escrow.blob, EscrowKeyKind::accountPrivateKey, *code, m_kdf);
            result = co_await std::move(restoring);
        } catch (const std::exception &) {
            // Lengths the library itself refuses: as good as a failed MAC.
            result = cloud::KeyEscrowQuarantined {
                QStringLiteral("MAC verification failed (rejected before any KDF work)")};
        }
        if (auto *opened = std::get_if<cloud::KeyEscrowRestored>(&result)) {
            chosen = &escrow;
            privateKey = std::move(opened->key);
            break;
        }
        const QString &reason = std::get<cloud::KeyEscrowQuarantined>(result).reason;
        // Any other reason ends the restore at once, even if an older escrow might still open.
        if (!skipsToNextBlob(reason))
            co_return refused(RecoveryRefusal::damagedEscrow, reason);
        // The list is newest first, so this keeps the newest escrow's reason for the refusal
        // below.
        if (firstSkipped.isEmpty())
            firstSkipped = reason;
    }
    // Every escrow was skipped. With three blobs that all fail the MAC, the refusal is wrongCode
    // with the first blob's reason.
    if (!chosen)
        co_return refused(RecoveryRefusal::wrongCode, firstSkipped);
    // Looked at only after the escrow opened, so that a spent code is reported as used and not as
    // wrong.
    if (chosen->used)
        co_return refused(RecoveryRefusal::alreadyUsed, QStringLiteral("recovery code already used"));

    const qint64 version = chosen->blob.keyVersion;
    auto fetchingPublic = m_transport.fetchEscrowPublicKeyAtVersion(userUid, version);
    const std::optional<AccountEscrowPublicKeyWire> served = co_await std::move(fetchingPublic);
    if (!served || served->accountKeyVersion != version)
        co_return refused(RecoveryRefusal::unverifiedEscrow,
            QStringLiteral("no escrowPublicKey published at version %1 for this account — cannot verify the "
                           "served public key corresponds to the recovered private key")
                .arg(version));
    QByteArray publicKey;
    // A key of another length is not handed to the derivation; publicKey stays empty and the next
    // check refuses it.
    if (privateKey->size() == crypto_box_SECRETKEYBYTES)
        publicKey = cloud::deriveAccountPublicKey(*privateKey);
    // The empty test comes first because an empty served key would otherwise equal an empty
    // derived one and pass.
    if (publicKey.isEmpty() || publicKey != served->escrowPublicKey)
        co_return refused(RecoveryRefusal::unverifiedEscrow,
            QStringLiteral("servedEscrowPublicKeyMismatch — the recovered private key does not correspond to "
                           "the server-served escrowPublicKey"));
    // Only asks. A refusal here comes before the anchor and cabinet escrows are even fetched.
    auto asking = accountKeys.wouldAccept(version, userUid, publicKey);
    if (!co_await std::move(asking))
        co_return refused(RecoveryRefusal::otherKeyHeld,
            QStringLiteral("this device already holds a different account key at this or a newer version — "
                           "the recovered key was not stored"));

    AccountPrivkeyRecovered recovered;
    recovered.accountKeyVersion = version;
    QList<RecoveryEscrowRef> toBurn {{RecoveryEscrowKind::accountPrivkey, version, chosen->documentId}};
    auto pickingAnchor = pickRestorable(userUid, RecoveryEscrowKind::anchorKey, *code);
    std::optional<PickedEscrow> anchor = co_await std::move(pickingAnchor);
    // No anchor escrow that opens is not a failure: the account key is still returned, with the
    // anchor and cabinet fields left unset.
    if (anchor) {
        take(*anchor, recovered.anchorKey, recovered.anchorKeyVersion, toBurn);
        // A cabinet key counts only beside the anchor key it was escrowed with.
        auto pickingCabinet = pickRestorable(userUid, RecoveryEscrowKind::cabinetKey, *code);
        std::optional<PickedEscrow> cabinet = co_await std::move(pickingCabinet);
        if (cabinet)
            take(*cabinet, recovered.cabinetKey, recovered.cabinetKeyVersion, toBurn);
    }

    recovered.toBurn = std::move(toBurn);
    recovered.accountPrivkey = std::move(*privateKey);
    co_return recovered;
}

// Answers burnt when the transaction marked them all, usedAlready when a reference is now used or
// gone, and notBurnt when each is still stored unused, in which case nothing was spent.
QCoro::Task<EscrowBurn> AccountEscrowService::burnRecoveryEscrows(
    QString userUid, QList<RecoveryEscrowRef> escrows)
{
    // Two devices typing the same code race here; one transaction lets one win.
    auto burning = m_transport.markRecoveryEscrowsUsedIfNotAlready(userUid, escrows);
    if (co_await std::move(burning))
        co_return EscrowBurn::burnt;
    // The answer does not tell a used escrow from a store that refused: look.
    for (const RecoveryEscrowRef &ref : escrows) {
        // An empty id means the plain version number: version 3 without an id is looked up as "3".
        const QString id = ref.documentId.isEmpty() ? QString::number(ref.keyVersion) : ref.documentId;
        auto fetching = m_transport.fetchRecoveryEscrowsNewestFirst(userUid, ref.kind);
        const QList<RecoveryEscrowWire> stored = co_await std::move(fetching);
        const auto found = std::find_if(stored.begin(), stored.end(), [&](const RecoveryEscrowWire &e) {
            return e.blob.keyVersion == ref.keyVersion && e.documentId == id;
        });
        // A document that is no longer there counts as used, since it cannot be burnt any more.
        if (found == stored.end() || found->used)
            co_return EscrowBurn::usedAlready;
    }
    co_return EscrowBurn::notBurnt;
}

// Gives none when no escrow is stored, AccountDekUnanchored when a field is absent,
// AccountDekAnchorForged when the versions or the MAC do not fit, and otherwise the outcome of the
// unwrapping. Both keys are references read after the fetch, so they must outlive the task.
QCoro::Task<std::optional<AccountDekRestoreResult>> AccountEscrowService::restoreDekFromAccount(
    QByteArray accountPublicKey, const SecretBytes &accountPrivkey, qint64 dekVersion, QString documentUid,
    const SecretBytes &anchorKey, qint64 anchorKeyVersion, QString userUid)
{
    auto fetching = m_transport.fetchDekEscrowAtVersion(userUid, dekVersion, documentUid);
    const std::optional<AccountDekEscrowWire> escrow = co_await std::move(fetching);
    if (!escrow)
        co_return std::nullopt;
    // Has to come before the next check, which dereferences all four optionals.
    if (!escrow->anchorMac || !escrow->dekVersion || !escrow->sealed || !escrow->anchorKeyVersion)
        co_return AccountDekUnanchored {};
    // The negative versions are sorted out before the casts: -1 would become 4294967295 as an
    // unsigned 32-bit number. The MAC is computed last, over the versions the caller asked for and
    // not merely those the escrow claims.
    if (*escrow->dekVersion != dekVersion || *escrow->anchorKeyVersion != anchorKeyVersion || dekVersion < 0
        || anchorKeyVersion < 0
        || !cloud::verifyDekEscrowAnchorMac(std::uint32_t(anchorKeyVersion), std::uint32_t(dekVersion),
            documentUid, anchorKey, *escrow->anchorMac, *escrow->sealed, userUid)) {
        qCWarning(lcAccountEscrow).noquote()
            << QStringLiteral("the key escrow of document %1 at version %2 failed its anchor check")
                   .arg(documentUid)
                   .arg(dekVersion);
        co_return AccountDekAnchorForged {};
    }
    // Reached only once the anchor check has passed. An escrow that still does not open is
    // returned as quarantined, not thrown.
    cloud::AccountDekUnwrapResult opened = cloud::unwrapDekFromAccount(accountPublicKey, accountPrivkey,
        {userUid, *escrow->sealed}, std::uint32_t(dekVersion), documentUid, userUid);
    if (auto *dek = std::get_if<cloud::AccountDekUnwrapped>(&opened))
        co_return AccountDekRestoreResult(std::move(*dek));
    co_return AccountDekRestoreResult(std::get<cloud::AccountDekQuarantined>(std::move(opened)));
}

// The service is captured by reference and must outlive the returned function. The lambda passes
// on the service's own task, so the request must live until that task ends. No progress is
// reported on this path.
EscrowEnrolmentStep escrowEnrolmentStepFor(AccountEscrowService &service)
{
    return [&service](
               const EscrowEnrolmentRequest &request) { return service.ensureRecoveryCodeEnrolled(request); };
}

} // namespace tl::sync
