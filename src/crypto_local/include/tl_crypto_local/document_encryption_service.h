#pragma once

#include "tl_crypto_local/sodium_handle.h"
#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <span>

namespace tl::db {
class DocumentKey;
}

namespace tl::crypto {

// The steps of a conversion and of a re-wrap, in order.
enum class EncryptionStep {
    exportCopy,
    sanityOpen,
    writeContainer,
    verifyContainer,
    replaceDocument,
    publishContainer,
    // The document manager's last step of a conversion: the plain copies go.
    removePlainCopies
};

// What recoverTlKeys() found beside a document.
enum class TlKeysRecovery {
    unchanged,
    // The file is encrypted and its staged container was put in place.
    published,
    // The file is plain: its container was moved aside, so it opens plain.
    setAside,
};

struct EncryptionHooks {
    // Runs before each step; what it throws fails the operation there, as
    // the step's own failure would.
    std::function<void(EncryptionStep)> beforeStep = {};
};

// The on-disk steps of a document encrypted at rest, for the document at
// path P: the encrypted copy P + ".tmp-encrypting" while a conversion runs,
// the key container K = P + ".tlkeys" (a re-wrap's new one written as
// K + ".tmp" and checked there before it replaces K, and a conversion's
// waiting as K + ".staged" until the file it belongs to is in place). A
// document is encrypted while its key container exists. Builds before this
// kept the old container as K + ".bak" during a re-wrap; the next open
// removes it.
//
// Holds no state. The asynchronous calls copy their secrets before they
// first wait and run their file, database and key-derivation work on a
// worker thread of their own; the caller keeps the document closed during a
// conversion and never runs two of them on one document at once.
//
// Failures pass through as they are: TlKeysException and
// TlKeysVersionException for a container that cannot be read,
// KeyUnwrapFailure for a secret that does not open it,
// EncryptionStateFailure when a fresh container fails its own check, the
// database's and the file system's failures otherwise.
class DocumentEncryptionService {
public:
    static constexpr int recoveryCodeSize = 15;

    [[nodiscard]] static QString tlKeysPath(const QString &documentPath);
    // Whether a file lies at P + ".tlkeys"; its content is not looked at.
    [[nodiscard]] static bool hasTlKeys(const QString &documentPath);
    [[nodiscard]] static QString stagedTlKeysPath(const QString &documentPath);
    // P + ".tmp-encrypting", K + ".tmp" and K + ".bak".
    [[nodiscard]] static QString encryptingCopyPath(const QString &documentPath);
    [[nodiscard]] static QString writtenTlKeysPath(const QString &documentPath);
    [[nodiscard]] static QString previousTlKeysPath(const QString &documentPath);
    // Where the container of a file found plain is kept: K + ".unused".
    [[nodiscard]] static QString setAsideTlKeysPath(const QString &documentPath);
    // Mends what a kill between replacing a file and publishing (or removing)
    // its container leaves: an encrypted file with only a staged container
    // gets it published; a plain file loses its staged container and has
    // its published one moved aside. A missing or short file is left alone.
    // File-system failures pass on.
    static TlKeysRecovery recoverTlKeys(const QString &documentPath);
    // Removes what a killed conversion or re-wrap left under the names they
    // own: the encrypted copy, the written container, and an old container
    // kept aside while a readable one is in place (else it is put back).
    // Only for a document whose lock the caller holds. File-system failures
    // pass on.
    static void sweepLeftovers(const QString &documentPath);

    // Turns the plain document at the path into one encrypted under a new
    // key and writes its container with a password and a recovery-code slot;
    // the new key. The plain file is replaced only once both slots have been
    // read back from disk and open the copy's key: a failure leaves it as it
    // was, with neither the copy nor a container beside it.
    [[nodiscard]] static QCoro::Task<db::DocumentKey> convertToEncrypted(QString documentPath,
        QByteArray documentId, std::span<const unsigned char> password,
        std::span<const unsigned char> recoveryCode, Sodium sodium, EncryptionHooks hooks = {});
    [[nodiscard]] static QCoro::Task<db::DocumentKey> unlockWithPassword(
        Sodium sodium, QString documentPath, std::span<const unsigned char> password);
    [[nodiscard]] static QCoro::Task<db::DocumentKey> unlockWithRecoveryCode(
        Sodium sodium, QString documentPath, std::span<const unsigned char> recoveryCode);
    // Replaces the container with fresh slots for the same key, in one
    // rename once the new one has opened from disk; on any failure the
    // previous container stays as it was.
    [[nodiscard]] static QCoro::Task<void> rewrapSlots(QString documentPath, QByteArray documentId,
        std::span<const unsigned char> documentKey, std::span<const unsigned char> password,
        std::span<const unsigned char> recoveryCode, Sodium sodium, EncryptionHooks hooks = {});

    [[nodiscard]] static SecretBytes generateRecoveryCode(const Sodium &sodium);
    // The 15 bytes of a typed document recovery code; none for any other text.
    [[nodiscard]] static std::optional<SecretBytes> decodeRecoveryCode(const QString &text);
};

} // namespace tl::crypto
