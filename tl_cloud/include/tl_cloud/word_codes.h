#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>

namespace tl::cloud {

// Twelve English words that two people compare to trust a key: a keyed
// BLAKE2b hash of the key material cut into 11-bit indices of the BIP-39
// English list. Each context has its own hash key, so the same bytes give
// other words in another ceremony.
enum class FingerprintContext { twoKeyEnrollment, escrow, capturer };

// The 2048 words in their published order.
[[nodiscard]] const QStringList &bip39EnglishWords();

// Throw std::invalid_argument ("<name>.length") for a key that is not 32 bytes.
[[nodiscard]] QString deviceKeyFingerprint(
    std::span<const unsigned char> message, FingerprintContext context);
[[nodiscard]] QString enrollmentKeysFingerprint(
    std::span<const unsigned char> boxPublicKey, std::span<const unsigned char> signPublicKey);
[[nodiscard]] QString escrowKeyFingerprint(
    std::span<const unsigned char> escrowPublicKey, std::uint32_t version);
[[nodiscard]] QString capturerKeyFingerprint(std::span<const unsigned char> capturerDevicePublicKey);
// The escrow fingerprint's message: lp(32) key, then the version as lp(decimal).
[[nodiscard]] QByteArray escrowKeyFingerprintMessage(
    std::span<const unsigned char> escrowPublicKey, std::uint32_t version);

// Typed words made comparable: lower case, anything but a-z a space, runs
// of white space one space, trimmed.
[[nodiscard]] QString normalizeWordCode(const QString &text);
// Each token of 4 or more letters that starts exactly one list word (and is
// none) becomes that word.
[[nodiscard]] QString completeWordCode(const QString &normalized);
// Only the typed side is completed.
[[nodiscard]] bool wordCodesMatch(const QString &expected, const QString &typed);

struct WordCodeToken {
    QString word;
    bool isBip39Word = false;
    friend bool operator==(const WordCodeToken &, const WordCodeToken &) = default;
};
[[nodiscard]] QList<WordCodeToken> tokenizeWordCode(const QString &normalized);

// False, not an error, for a key that is not 32 bytes.
[[nodiscard]] bool capturerEnrollmentCodeMatches(
    std::span<const unsigned char> capturerDevicePublicKey, const QString &typed);

} // namespace tl::cloud
