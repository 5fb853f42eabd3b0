#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QString>

#include <optional>
#include <span>

namespace tl::cloud {

// The text form of a recovery code: the bytes as symbols of the 32-letter
// alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ", five bits each, then one
// check symbol (the sum of the symbols' values modulo 32), in runs of five
// joined by "-". The byte count is not in the text; decoding names it.
// Nothing here throws on bad input.

[[nodiscard]] QString encodeRecoveryCode(std::span<const unsigned char> bytes);
// Upper case, then only the ASCII digits and capitals are kept.
[[nodiscard]] QString normalizeRecoveryCode(const QString &text);
[[nodiscard]] bool recoveryCodeChecksumValid(const QString &text, int byteCount);
// Exactly byteCount bytes, or none for a text that is not such a code
// (wrong length, a symbol outside the alphabet, a wrong check symbol, a
// padding bit set).
[[nodiscard]] std::optional<SecretBytes> decodeRecoveryCode(const QString &text, int byteCount);

} // namespace tl::cloud
