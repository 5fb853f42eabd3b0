#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

#include <span>
#include <variant>

namespace tl::cloud::detail {

// Anonymous sealed boxes (X25519 with an ephemeral sender key,
// XSalsa20-Poly1305), the wrap of every key sent to a box public key.

// Throws std::invalid_argument unless the recipient's key is 32 bytes.
[[nodiscard]] QByteArray sealToBoxKey(
    std::span<const unsigned char> plain, const QByteArray &recipientPublicKey);

// Opens into guarded memory, or gives the text that follows
// "seal open failed: " in a refusal.
[[nodiscard]] std::variant<SecretBytes, QString> openSealedBox(
    const QByteArray &sealed, const QByteArray &publicKey, const SecretBytes &secretKey);

} // namespace tl::cloud::detail
