#pragma once

#include "tl_core/failure.h"
#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>

namespace tl::db {
class DocumentKey;
}

namespace tl::crypto {

class Sodium;

// The kind of secret a slot is wrapped under, stored as one byte.
enum class SlotType : unsigned char {
    password = 1,
    // Read and kept; never written or unwrapped here.
    device = 2,
    recoveryCode = 3,
    // Read and kept; never the only slot, never written or unwrapped here.
    cloudEscrow = 4,
};

// "SlotType.password" and so on.
[[nodiscard]] QString slotTypeText(SlotType type);

// One wrapped copy of the document key. Nothing in it is secret.
struct KeySlot {
    SlotType type = SlotType::password;
    unsigned char paramsVersion = 0;
    QByteArray salt; // 16 bytes
    unsigned char wrapAlgorithm = 1;
    QByteArray nonce; // 24 bytes
    QByteArray ciphertext; // at most 255 bytes; 48 as written
    friend bool operator==(const KeySlot &, const KeySlot &) = default;
};

// A container that is damaged or names what this build does not know. The
// message is for the logs; the sentence says the key file cannot be used.
class TlKeysException : public Failure {
public:
    explicit TlKeysException(const QString &message);
    // "TlKeysException: " and the message.
    [[nodiscard]] virtual QString toString() const;

protected:
    TlKeysException(Message sentence, const QString &message);
};

// A container of another format version rather than a damaged one.
class TlKeysVersionException : public TlKeysException {
public:
    explicit TlKeysVersionException(int version);
    [[nodiscard]] QString toString() const override;
};

// The secret does not open the slot, or the container was altered: the
// authenticated decryption cannot tell the two apart, and neither does this.
class KeyUnwrapFailure : public Failure {
public:
    KeyUnwrapFailure();
};

// An argument of the wrong length: a programming error.
class InvalidLengthError : public std::invalid_argument {
public:
    InvalidLengthError(const char *name, const char *message, std::size_t actual);
    [[nodiscard]] const QString &name() const noexcept { return m_name; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] std::size_t actual() const noexcept { return m_actual; }

private:
    QString m_name;
    QString m_message;
    std::size_t m_actual;
};

// The Argon2id parameter versions this build knows. Every version uses
// Argon2id 1.3, a 32-byte output and four passes; only the memory differs.
struct CryptoParams {
    static constexpr int currentVersion = 2;
    static constexpr unsigned long long opsLimit = 4;
    static constexpr std::array<int, 2> knownVersions {1, 2};
    // TlKeysException for an unknown version.
    [[nodiscard]] static std::size_t argon2idMemLimitBytesForVersion(int version);
};

// Returns when the version is known, else throws TlKeysException.
void assertKnownArgon2idParamsVersion(int version);

// The key container file's contents: the document key wrapped under each of
// the user's secrets, every slot sealed with associated data that covers the
// whole container. An immutable value.
class TlKeysContainer {
public:
    static constexpr int formatVersion = 2;
    static constexpr int documentIdSize = 16;
    static constexpr int saltSize = 16;
    static constexpr int nonceSize = 24;

    TlKeysContainer(QByteArray documentId, QList<KeySlot> keySlots);

    [[nodiscard]] int version() const noexcept { return formatVersion; }
    [[nodiscard]] const QByteArray &documentId() const noexcept { return m_documentId; }
    [[nodiscard]] const QList<KeySlot> &keySlots() const noexcept { return m_slots; }

    [[nodiscard]] QByteArray serialize() const;
    // Throws TlKeysVersionException for another format version and
    // TlKeysException for anything else it cannot read. Bytes after the last
    // slot are not looked at.
    [[nodiscard]] static TlKeysContainer deserialize(QByteArrayView bytes);
    // The file's bytes without each slot's length byte and ciphertext.
    [[nodiscard]] QByteArray computeAad() const;

    friend bool operator==(const TlKeysContainer &, const TlKeysContainer &) = default;

private:
    QByteArray m_documentId;
    QList<KeySlot> m_slots;
};

// A password slot and a recovery-code slot, in that order, at the current
// parameter version with fresh salts and nonces. InvalidLengthError for a
// document id other than 16 bytes, a key other than 32 or a recovery code
// other than 15, checked in that order.
[[nodiscard]] TlKeysContainer buildTlKeysContainer(const Sodium &sodium, QByteArrayView documentId,
    std::span<const unsigned char> documentKey, std::span<const unsigned char> password,
    std::span<const unsigned char> recoveryCode);

// The container with the slot keys its two derivations gave, so that the
// copy read back from disk can be checked without deriving them again.
struct BuiltTlKeysContainer {
    TlKeysContainer container;
    SecretBytes passwordSlotKey;
    SecretBytes recoverySlotKey;
};
[[nodiscard]] BuiltTlKeysContainer buildTlKeysContainerWithSlotKeys(const Sodium &sodium,
    QByteArrayView documentId, std::span<const unsigned char> documentKey,
    std::span<const unsigned char> password, std::span<const unsigned char> recoveryCode);
// The key from the first slot of the type, opened with a slot key derived
// for derivedFor's salt and cost; KeyUnwrapFailure when the slot has others
// or does not open.
[[nodiscard]] db::DocumentKey unwrapWithSlotKey(
    const TlKeysContainer &container, SlotType type, const KeySlot &derivedFor, const SecretBytes &slotKey);
// The key from the first slot of the type. TlKeysException when there is no
// such slot or it names unknown parameters; KeyUnwrapFailure when the secret
// does not open it.
[[nodiscard]] db::DocumentKey unwrapDocumentKey(const Sodium &sodium, const TlKeysContainer &container,
    std::span<const unsigned char> secret, SlotType type);

// 32 bytes of Argon2id over the secret and the 16-byte salt at the version's
// cost (libsodium's smallest for a test handle).
[[nodiscard]] SecretBytes deriveKeyArgon2id(
    const Sodium &sodium, int paramsVersion, std::span<const unsigned char> secret, QByteArrayView salt);

} // namespace tl::crypto
