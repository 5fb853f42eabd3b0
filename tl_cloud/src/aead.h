#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <span>

namespace tl::cloud::detail {

// XChaCha20-Poly1305-IETF in combined mode, the one cipher of these codecs.
inline constexpr std::size_t aeadKeyBytes = 32;
inline constexpr std::size_t aeadNonceBytes = 24;
inline constexpr std::size_t aeadTagBytes = 16;

// Fresh random bytes.
[[nodiscard]] QByteArray randomBytes(std::size_t count);

// Appends nonce-bound ciphertext and tag of the plain bytes to out. Throws
// std::invalid_argument for a key or nonce of the wrong length.
void aeadSeal(QByteArray &out, std::span<const unsigned char> plain, std::span<const unsigned char> aad,
    std::span<const unsigned char> nonce, std::span<const unsigned char> key);

// Opens into guarded memory (or a plain array where the plaintext is not a
// secret). On failure, the description that follows "AEAD verification
// failed: " in a quarantine reason.
struct AeadOpenFailure {
    QString description;
};
[[nodiscard]] std::optional<AeadOpenFailure> aeadOpen(SecretBytes &plain,
    std::span<const unsigned char> sealed, std::span<const unsigned char> aad,
    std::span<const unsigned char> nonce, std::span<const unsigned char> key);
[[nodiscard]] std::optional<AeadOpenFailure> aeadOpen(QByteArray &plain,
    std::span<const unsigned char> sealed, std::span<const unsigned char> aad,
    std::span<const unsigned char> nonce, std::span<const unsigned char> key);

// A guarded buffer of the given size, room for aeadOpen.
[[nodiscard]] inline std::size_t openedSize(std::span<const unsigned char> sealed)
{
    return sealed.size() >= aeadTagBytes ? sealed.size() - aeadTagBytes : 0;
}

} // namespace tl::cloud::detail
