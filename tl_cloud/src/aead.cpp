/*
 * Encrypts and decrypts with XChaCha20-Poly1305 and supplies random bytes. Sealing appends
 * ciphertext and tag to the caller's buffer and throws on wrong key or nonce sizes. Both opening
 * overloads share one helper, which reports those sizes and a failed tag as a description instead,
 * and differ in how they size and tidy the output buffer.
 */
#include "aead.h"

#include "tl_core/crypto/sodium.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace tl::cloud::detail {

namespace {

// The output must have room for openedSize(sealed) bytes; both callers see to that first. The size
// checks precede the library call because it takes bare pointers for key and nonce.
std::optional<AeadOpenFailure> openInto(unsigned char *plain, std::span<const unsigned char> sealed,
    std::span<const unsigned char> aad, std::span<const unsigned char> nonce,
    std::span<const unsigned char> key)
{
    if (key.size() != aeadKeyBytes)
        return AeadOpenFailure {QStringLiteral("the key is %1 bytes, not 32").arg(key.size())};
    if (nonce.size() != aeadNonceBytes)
        return AeadOpenFailure {QStringLiteral("the nonce is %1 bytes, not 24").arg(nonce.size())};
    if (sealed.size() < aeadTagBytes)
        return AeadOpenFailure {QStringLiteral("the ciphertext is shorter than its tag")};
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain, &length, nullptr, sealed.data(), sealed.size(),
            aad.data(), aad.size(), nonce.data(), key.data())
        != 0)
        return AeadOpenFailure {
            QStringLiteral("the tag does not match the key, nonce, data and associated data")};
    return std::nullopt;
}

} // namespace

QByteArray randomBytes(std::size_t count)
{
    ensureSodium();
    QByteArray out(static_cast<qsizetype>(count), Qt::Uninitialized);
    randombytes_buf(out.data(), count);
    return out;
}

void aeadSeal(QByteArray &out, std::span<const unsigned char> plain, std::span<const unsigned char> aad,
    std::span<const unsigned char> nonce, std::span<const unsigned char> key)
{
    if (key.size() != aeadKeyBytes)
        throw std::invalid_argument("key: must be exactly 32 bytes, got " + std::to_string(key.size()));
    if (nonce.size() != aeadNonceBytes)
        throw std::invalid_argument("nonce: must be exactly 24 bytes, got " + std::to_string(nonce.size()));
    // Existing content stays in front: with 24 bytes in out and 10 to seal, out grows to 24 + 10 +
    // 16 = 50. Resizing may move the buffer, so no input span may point into out.
    const qsizetype at = out.size();
    out.resize(at + static_cast<qsizetype>(plain.size() + aeadTagBytes));
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(out.data()) + at, &length,
        plain.data(), plain.size(), aad.data(), aad.size(), nullptr, nonce.data(), key.data());
}

std::optional<AeadOpenFailure> aeadOpen(SecretBytes &plain, std::span<const unsigned char> sealed,
    std::span<const unsigned char> aad, std::span<const unsigned char> nonce,
    std::span<const unsigned char> key)
{
    // A short buffer is the caller's mistake, not a bad message, so it throws. A larger one is
    // allowed and shrunk after success.
    if (plain.size() < openedSize(sealed))
        throw std::invalid_argument("plain: too small for the opened bytes");
    auto failure = openInto(plain.writableData(), sealed, aad, nonce, key);
    if (!failure)
        plain.shrink(openedSize(sealed));
    return failure;
}

std::optional<AeadOpenFailure> aeadOpen(QByteArray &plain, std::span<const unsigned char> sealed,
    std::span<const unsigned char> aad, std::span<const unsigned char> nonce,
    std::span<const unsigned char> key)
{
    // Input shorter than a tag gives size 0 here, and openInto then reports it.
    plain.resize(static_cast<qsizetype>(openedSize(sealed)));
    auto failure = openInto(reinterpret_cast<unsigned char *>(plain.data()), sealed, aad, nonce, key);
    // On failure the caller gets an empty array, never leftover buffer bytes.
    if (failure)
        plain.clear();
    return failure;
}

} // namespace tl::cloud::detail
