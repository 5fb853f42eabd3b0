#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>

namespace tl::cloud {

// One 32-byte key wrapped under the 32-byte account recovery code: a slow
// Argon2id key wraps it, a cheap BLAKE2b-derived key authenticates the whole
// blob, and the MAC is checked first, so a wrong code, a blob of another
// kind or a tampered field never reaches the memory-hard derivation.
struct KeyEscrowBlob {
    static constexpr int currentVersion = 1;
    static constexpr int currentKdfParamsVersion = 2;

    qint64 v = currentVersion;
    qint64 kdfParamsVersion = currentKdfParamsVersion;
    std::uint32_t keyVersion = 0;
    QByteArray salt; // 16 bytes
    QByteArray wrapped; // nonce (24) | ciphertext with tag (48)
    QByteArray mac; // 32 bytes

    friend bool operator==(const KeyEscrowBlob &, const KeyEscrowBlob &) = default;
};

// The kind of key a blob holds; it enters the MAC key, the MAC and the wrap,
// so a blob restores only as the kind it was minted for.
enum class EscrowKeyKind { accountPrivateKey, anchorMacKey, cabinetKey };

struct KeyEscrowRestored {
    SecretBytes key;
    std::uint32_t keyVersion = 0;
};
struct KeyEscrowQuarantined {
    QString reason;
};
using KeyEscrowRestoreResult = std::variant<KeyEscrowRestored, KeyEscrowQuarantined>;

struct Argon2idParams {
    std::uint64_t opsLimit = 0;
    std::size_t memLimit = 0;
};
// The parameters of a blob's kdfParamsVersion; none for an unknown version.
[[nodiscard]] std::optional<Argon2idParams> escrowKdfParams(qint64 kdfParamsVersion);

// The key-encryption key's derivation from the code and the blob's salt. Left
// empty, it is Argon2id at the blob's parameters; tests inject a cheap one.
using EscrowKdf = std::function<SecretBytes(
    std::span<const unsigned char> recoveryCode, std::span<const unsigned char> salt, Argon2idParams params)>;

// Mints a blob on a worker thread (Argon2id blocks for about a second).
// Throws std::invalid_argument when the code, then the key, is not 32 bytes.
[[nodiscard]] QCoro::Task<KeyEscrowBlob> mintKeyEscrowBlob(const SecretBytes &key, std::uint32_t keyVersion,
    EscrowKeyKind kind, const SecretBytes &recoveryCode, const EscrowKdf &kdf = {});

// The checks that need no key derivation, in order: the code's length, the
// version, the MAC, the parameter set. None when the blob may be unwrapped.
[[nodiscard]] std::optional<KeyEscrowQuarantined> checkEscrowBlob(
    const KeyEscrowBlob &blob, EscrowKeyKind kind, const SecretBytes &recoveryCode);

// Restores the key. A blob refused by checkEscrowBlob answers at once on the
// calling thread; only a blob whose MAC verified goes to a worker for the
// derivation and the unwrap.
[[nodiscard]] QCoro::Task<KeyEscrowRestoreResult> restoreKeyFromEscrow(const KeyEscrowBlob &blob,
    EscrowKeyKind kind, const SecretBytes &recoveryCode, const EscrowKdf &kdf = {});

} // namespace tl::cloud
