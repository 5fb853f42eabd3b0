#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

namespace tl::cloud::detail {

// Ed25519 detached signatures and crypto_auth (HMAC-SHA-512-256) tags over
// the key messages.

// Throws std::invalid_argument unless the secret key is libsodium's 64 bytes.
[[nodiscard]] QByteArray signDetached(const QByteArray &message, const SecretBytes &signingSecretKey);
// A signature or key of the wrong length is false, as is a forged one.
[[nodiscard]] bool verifyDetached(
    const QByteArray &message, const QByteArray &signature, const QByteArray &signingPublicKey);
// The signature as the standard base64 a cloud document holds; empty text or
// text that is not base64 is false.
[[nodiscard]] bool verifyDetachedBase64(
    const QByteArray &message, const QString &signature, const QByteArray &signingPublicKey);

// Throws std::invalid_argument (naming keyName) unless the key is 32 bytes.
[[nodiscard]] QByteArray authTag(const QByteArray &message, const SecretBytes &key, const char *keyName);
// A tag or key of the wrong length is false.
[[nodiscard]] bool authVerify(const QByteArray &message, const QByteArray &tag, const SecretBytes &key);

} // namespace tl::cloud::detail
