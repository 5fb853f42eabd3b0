#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>

namespace tl::auth {

// One byte from a secure random source; tests pass a scripted one.
using RandomByte = std::function<std::uint8_t()>;
// The operating system's cryptographic generator.
[[nodiscard]] RandomByte systemRandomByte();

// The PKCE code verifier: 64 characters over the 66 of the unreserved
// alphabet, each from one byte below 198 (a larger byte is drawn again, so
// every character is as likely). In guarded memory.
[[nodiscard]] SecretBytes newVerifier(const RandomByte &random);
// 16 random bytes in base64url without padding: 22 characters.
[[nodiscard]] QString newState(const RandomByte &random);
// SHA-256 of the verifier in base64url without padding: 43 characters.
[[nodiscard]] QString s256Challenge(const SecretBytes &verifier);

// Equal texts, in a time that does not tell where they differ.
[[nodiscard]] bool constantTimeEquals(QStringView a, QStringView b);

} // namespace tl::auth
