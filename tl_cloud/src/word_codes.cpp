/*
 * Turns public keys into twelve-word codes that people can compare, and checks typed codes against
 * them. The fingerprint functions lay out their key bytes and pass them to deviceKeyFingerprint,
 * which hashes them under a key made from the context's label, so the same bytes give unrelated
 * words in another context. Typed text goes through normalizeWordCode first and completeWordCode
 * second, since completion expects lowercase words with single spaces between them. Both
 * directions share one word list, loaded from the Qt resources on first use.
 */
#include "tl_cloud/word_codes.h"

#include "tl_cloud/wire_bytes.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_core/crypto/sodium.h"

#include <QFile>
#include <QSet>

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace tl::cloud {

namespace {

constexpr std::size_t fingerprintedKeyBytes = 32;

// Fixed for every device of a ring: 31, 30 and 32 bytes.
constexpr QLatin1StringView twoKeyLabel {"tillora-fingerprint-two-keys-v1"};
constexpr QLatin1StringView escrowLabel {"tillora-fingerprint-escrow-v01"};
constexpr QLatin1StringView capturerLabel {"tillora-fingerprint-capturer-v01"};
static_assert(twoKeyLabel.size() == 31 && escrowLabel.size() == 30 && capturerLabel.size() == 32);

QLatin1StringView contextLabel(FingerprintContext context)
{
    switch (context) {
    case FingerprintContext::twoKeyEnrollment:
        return twoKeyLabel;
    case FingerprintContext::escrow:
        return escrowLabel;
    case FingerprintContext::capturer:
        return capturerLabel;
    }
    // Reached by a value that has no case above, such as one cast from an integer.
    return {};
}

void checkKeyLength(std::span<const unsigned char> key, const char *name)
{
    if (key.size() != fingerprintedKeyBytes)
        throw std::invalid_argument(
            std::string(name) + ".length: must be exactly 32 bytes, got " + std::to_string(key.size()));
}

const QSet<QString> &wordSet()
{
    static const QSet<QString> set(bip39EnglishWords().begin(), bip39EnglishWords().end());
    return set;
}

// Expands an abbreviation to the one longer list word that starts with it: "aban" becomes
// "abandon". Tokens under four letters, whole words and tokens that fit no word come back
// unchanged, so a typing error stays visible to the comparison.
QString completeToken(const QString &token)
{
    if (token.size() < 4 || wordSet().contains(token))
        return token;
    const QString *only = nullptr;
    for (const QString &word : bip39EnglishWords()) {
        if (word.size() <= token.size() || !word.startsWith(token))
            continue;
        // A second candidate makes the token ambiguous, so it is left as typed rather than
        // guessed.
        if (only)
            return token;
        only = &word;
    }
    return only ? *only : token;
}

} // namespace

const QStringList &bip39EnglishWords()
{
    // If the initialiser throws, the static stays uninitialised and the next call tries again.
    static const QStringList words = [] {
        QFile file(QStringLiteral(":/assets/wordlists/bip39-english.txt"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::logic_error("the BIP-39 word list is not among the resources");
        QStringList list = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // An 11-bit index runs from 0 to 2047, so a list of exactly 2048 words makes every index
        // in deviceKeyFingerprint valid.
        if (list.size() != 2048)
            throw std::logic_error("the BIP-39 word list does not hold 2048 words");
        return list;
    }();
    return words;
}

QString deviceKeyFingerprint(std::span<const unsigned char> message, FingerprintContext context)
{
    ensureSodium();
    const QLatin1StringView label = contextLabel(context);
    SecretBytes contextKey = SecretBytes::zeroed(crypto_generichash_BYTES);
    crypto_generichash(contextKey.writableData(), contextKey.size(),
        reinterpret_cast<const unsigned char *>(label.data()), static_cast<unsigned long long>(label.size()),
        nullptr, 0);
    unsigned char hash[32];
    crypto_generichash(
        hash, sizeof hash, message.data(), message.size(), contextKey.writableData(), contextKey.size());
    const QStringList &words = bip39EnglishWords();
    QStringList picked;
    // Takes the first 132 bits of the hash, 11 per word, highest bit first. Word 1 covers bits 11
    // to 21: the low five bits of hash[1], then the high six of hash[2].
    for (int i = 0; i < 12; ++i) {
        int index = 0;
        for (int bit = 11 * i; bit < 11 * i + 11; ++bit)
            index = index << 1 | ((hash[bit / 8] >> (7 - bit % 8)) & 1);
        picked << words[index];
    }
    return picked.join(QLatin1Char(' '));
}

QString enrollmentKeysFingerprint(
    std::span<const unsigned char> boxPublicKey, std::span<const unsigned char> signPublicKey)
{
    checkKeyLength(boxPublicKey, "boxPublicKey");
    checkKeyLength(signPublicKey, "signPublicKey");
    QByteArray message;
    // The order is part of the code: box key first, then signing key, each behind a four-byte
    // length, 72 bytes in all. Swapping them changes the words.
    addLengthPrefixedBytes(message, boxPublicKey);
    addLengthPrefixedBytes(message, signPublicKey);
    return deviceKeyFingerprint(asBytes(message), FingerprintContext::twoKeyEnrollment);
}

QByteArray escrowKeyFingerprintMessage(std::span<const unsigned char> escrowPublicKey, std::uint32_t version)
{
    checkKeyLength(escrowPublicKey, "escrowPublicKey");
    QByteArray message;
    addLengthPrefixedBytes(message, escrowPublicKey);
    // The version goes in as decimal text, not as four raw bytes: version 12 adds the length 2 and
    // "12", which makes the message 42 bytes long.
    addLengthPrefixedUtf8(message, QString::number(version));
    return message;
}

QString escrowKeyFingerprint(std::span<const unsigned char> escrowPublicKey, std::uint32_t version)
{
    return deviceKeyFingerprint(
        asBytes(escrowKeyFingerprintMessage(escrowPublicKey, version)), FingerprintContext::escrow);
}

QString capturerKeyFingerprint(std::span<const unsigned char> capturerDevicePublicKey)
{
    checkKeyLength(capturerDevicePublicKey, "enrollingCapturerDevicePubKey");
    return deviceKeyFingerprint(capturerDevicePublicKey, FingerprintContext::capturer);
}

QString normalizeWordCode(const QString &text)
{
    QString out = text.toLower();
    // A digit or mark inside a word splits it: "Abandon-ABILITY 3" gives "abandon ability", but
    // "ab1le" gives "ab le".
    for (QChar &c : out)
        if (c < QLatin1Char('a') || c > QLatin1Char('z'))
            c = QLatin1Char(' ');
    return out.simplified();
}

QString completeWordCode(const QString &normalized)
{
    if (normalized.isEmpty())
        return normalized;
    QStringList tokens = normalized.split(QLatin1Char(' '));
    for (QString &token : tokens)
        token = completeToken(token);
    return tokens.join(QLatin1Char(' '));
}

bool wordCodesMatch(const QString &expected, const QString &typed)
{
    // Abbreviations are accepted on the typed side alone; the expected code is normalised but not
    // completed.
    return completeWordCode(normalizeWordCode(typed)) == normalizeWordCode(expected);
}

QList<WordCodeToken> tokenizeWordCode(const QString &normalized)
{
    QList<WordCodeToken> tokens;
    // Splitting an empty string would give one empty token instead of none.
    if (normalized.isEmpty())
        return tokens;
    for (const QString &word : completeWordCode(normalized).split(QLatin1Char(' ')))
        tokens.append({word, wordSet().contains(word)});
    return tokens;
}

bool capturerEnrollmentCodeMatches(
    std::span<const unsigned char> capturerDevicePublicKey, const QString &typed)
{
    // A key of the wrong length is a plain mismatch here, whereas capturerKeyFingerprint would
    // throw.
    if (capturerDevicePublicKey.size() != fingerprintedKeyBytes)
        return false;
    return wordCodesMatch(capturerKeyFingerprint(capturerDevicePublicKey), typed);
}

} // namespace tl::cloud
