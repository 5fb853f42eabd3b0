/*
 * Wraps libsodium's detached signatures and authentication tags for byte messages. Each operation
 * calls ensureSodium() and checks lengths itself, because the C functions read fixed sizes from
 * bare pointers. The functions that create a signature or tag throw on a key of the wrong length,
 * while those that verify answer false, so a caller handles malformed and forged input alike.
 */
#include "signature.h"

#include "tl_cloud/wire_bytes.h"
#include "tl_core/crypto/sodium.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace tl::cloud::detail {

QByteArray signDetached(const QByteArray &message, const SecretBytes &signingSecretKey)
{
    ensureSodium();
    // libsodium's secret key is the 32-byte seed followed by the public key, so a bare seed is
    // refused here.
    if (signingSecretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw std::invalid_argument("signingSecretKey.length: must be exactly 64 bytes, got "
            + std::to_string(signingSecretKey.size()));
    QByteArray signature(qsizetype(crypto_sign_BYTES), Qt::Uninitialized);
    // The length output is null because the signature has a fixed size, already used for the
    // buffer.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
        asBytes(message).data(), std::size_t(message.size()), signingSecretKey.data());
    return signature;
}

bool verifyDetached(
    const QByteArray &message, const QByteArray &signature, const QByteArray &signingPublicKey)
{
    ensureSodium();
    if (signature.size() != qsizetype(crypto_sign_BYTES)
        || signingPublicKey.size() != qsizetype(crypto_sign_PUBLICKEYBYTES))
        return false;
    return crypto_sign_verify_detached(asBytes(signature).data(), asBytes(message).data(),
               std::size_t(message.size()), asBytes(signingPublicKey).data())
        == 0;
}

bool verifyDetachedBase64(
    const QByteArray &message, const QString &signature, const QByteArray &signingPublicKey)
{
    if (signature.isEmpty())
        return false;
    // Characters outside Latin-1 become '?' in toLatin1(), which is not base64 and so stops the
    // decoding.
    const auto decoded
        = QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again and comparing lengths refuses text without its padding: a 64-byte signature
    // takes 88 characters, so the 86-character form ending before "==" fails.
    if (!decoded || signature.size() != decoded.decoded.toBase64().size())
        return false;
    return verifyDetached(message, decoded.decoded, signingPublicKey);
}

QByteArray authTag(const QByteArray &message, const SecretBytes &key, const char *keyName)
{
    ensureSodium();
    // keyName goes into the message alone, so the caller can tell which of its keys had the wrong
    // length.
    if (key.size() != crypto_auth_KEYBYTES)
        throw std::invalid_argument(
            std::string(keyName) + ".length: must be exactly 32 bytes, got " + std::to_string(key.size()));
    QByteArray tag(qsizetype(crypto_auth_BYTES), Qt::Uninitialized);
    crypto_auth(reinterpret_cast<unsigned char *>(tag.data()), asBytes(message).data(),
        std::size_t(message.size()), key.data());
    return tag;
}

bool authVerify(const QByteArray &message, const QByteArray &tag, const SecretBytes &key)
{
    ensureSodium();
    if (key.size() != crypto_auth_KEYBYTES || tag.size() != qsizetype(crypto_auth_BYTES))
        return false;
    // Recomputes the tag and compares it in constant time, which a plain comparison with authTag's
    // result would not do.
    return crypto_auth_verify(
               asBytes(tag).data(), asBytes(message).data(), std::size_t(message.size()), key.data())
        == 0;
}

} // namespace tl::cloud::detail
