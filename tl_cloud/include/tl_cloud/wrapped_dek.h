#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

#include <span>
#include <variant>

namespace tl::cloud {

// A document key sealed to one device's X25519 box key (an anonymous sealed
// box). Format 1 is the only one written or opened.
struct WrappedDek {
    qint64 v = 1;
    QByteArray recipientPublicKey; // 32 bytes
    QByteArray sealed;
};

struct DekUnwrapped {
    SecretBytes plaintext;
};
struct DekUnwrapQuarantined {
    // "unknown wrapped-DEK version: 2", "seal open failed: …"
    QString reason;
};
using UnwrapDekResult = std::variant<DekUnwrapped, DekUnwrapQuarantined>;

// Throws std::invalid_argument unless the recipient's key is 32 bytes.
[[nodiscard]] WrappedDek wrapDek(
    std::span<const unsigned char> plaintext, const QByteArray &recipientPublicKey);
// Never throws on the wrapped bytes: what does not open is quarantined.
[[nodiscard]] UnwrapDekResult unwrapDek(const SecretBytes &recipientSecretKey, const WrappedDek &wrapped);

} // namespace tl::cloud
