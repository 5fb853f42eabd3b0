#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

namespace tl::cloud::detail {

// Ed25519 detached signatures over the key messages.

// Throws std::invalid_argument unless the secret key is libsodium's 64 bytes.
[[nodiscard]] QByteArray signDetached(const QByteArray &message, const SecretBytes &signingSecretKey);
// A signature or key of the wrong length is false, as is a forged one.
[[nodiscard]] bool verifyDetached(
    const QByteArray &message, const QByteArray &signature, const QByteArray &signingPublicKey);
// The signature as the standard base64 a cloud document holds; empty text or
// text that is not base64 is false.
[[nodiscard]] bool verifyDetachedBase64(
    const QByteArray &message, const QString &signature, const QByteArray &signingPublicKey);

} // namespace tl::cloud::detail
