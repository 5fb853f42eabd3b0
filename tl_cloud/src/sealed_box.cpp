/*
 * Encrypts bytes to a recipient's public key with libsodium sealed boxes and opens them with the
 * matching key pair. Both directions call ensureSodium() and check key lengths before passing raw
 * pointers, since the C functions take no key lengths. Sealing reports failure by throwing,
 * opening by returning text in place of the plaintext.
 */
#include "sealed_box.h"

#include "tl_cloud/wire_bytes.h"
#include "tl_core/crypto/sodium.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace tl::cloud::detail {

using namespace Qt::StringLiterals;

QByteArray sealToBoxKey(std::span<const unsigned char> plain, const QByteArray &recipientPublicKey)
{
    ensureSodium();
    if (recipientPublicKey.size() != qsizetype(crypto_box_PUBLICKEYBYTES))
        throw std::invalid_argument("recipientPublicKey.length: must be exactly 32 bytes, got "
            + std::to_string(recipientPublicKey.size()));
    // A sealed box is 48 bytes longer than its content, so a 32-byte key becomes 80 bytes. The
    // buffer can start uninitialized because a successful seal fills all of it.
    QByteArray sealed(qsizetype(plain.size() + crypto_box_SEALBYTES), Qt::Uninitialized);
    if (crypto_box_seal(reinterpret_cast<unsigned char *>(sealed.data()), plain.data(), plain.size(),
            asBytes(recipientPublicKey).data())
        != 0)
        throw std::runtime_error("crypto_box_seal failed");
    return sealed;
}

std::variant<SecretBytes, QString> openSealedBox(
    const QByteArray &sealed, const QByteArray &publicKey, const SecretBytes &secretKey)
{
    ensureSodium();
    if (publicKey.size() != qsizetype(crypto_box_PUBLICKEYBYTES)
        || secretKey.size() != crypto_box_SECRETKEYBYTES)
        return u"the recipient's key pair is not 32 + 32 bytes"_s;
    // Must precede the subtraction below, which is unsigned and would wrap to a huge size. A box
    // of exactly the overhead length passes and holds an empty plaintext.
    if (std::size_t(sealed.size()) < crypto_box_SEALBYTES)
        return u"the sealed bytes are shorter than a sealed box"_s;
    SecretBytes plain = SecretBytes::zeroed(std::size_t(sealed.size()) - crypto_box_SEALBYTES);
    // The public key is needed as well as the secret one because the box's nonce is derived from
    // it.
    if (crypto_box_seal_open(plain.writableData(), asBytes(sealed).data(), std::size_t(sealed.size()),
            asBytes(publicKey).data(), secretKey.data())
        != 0)
        return u"the box does not open with this key pair"_s;
    return plain;
}

} // namespace tl::cloud::detail
