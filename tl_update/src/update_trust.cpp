/*
 * Decides whether a manifest was signed by a key that this build accepts. The keys and the domain
 * tag arrive as string literals and are decoded into an UpdateTrust on first use. A signature is
 * checked over the tag's length, the tag and the raw manifest bytes, so signer and verifier have
 * to build that message identically.
 */
#include "tl_update/update_trust.h"

#include "embedded_settings.h"

#include "tl_core/crypto/sodium.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <sodium.h>

#include <stdexcept>

namespace tl::update {

QByteArray uint32be(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * (3 - i))) & 0xff);
    return bytes;
}

// With a 25-byte tag the message starts 00 00 00 19, then the tag, then the manifest unchanged.
// Another tag length throws.
QByteArray buildManifestSigningMessage(const QByteArray &domainTag, const QByteArray &manifest)
{
    if (domainTag.size() != kDomainTagBytes)
        throw std::invalid_argument("domainTag: must be 25 bytes");
    return uint32be(quint32(domainTag.size())) + domainTag + manifest;
}

bool verifyManifestSignature(
    const QByteArray &manifest, const UpdateTrust &trust, const QByteArray &signature)
{
    // libsodium is given no length for the signature or the key and reads fixed sizes, so both are
    // measured before the call.
    if (signature.size() != crypto_sign_BYTES || trust.domainTag.size() != kDomainTagBytes)
        return false;
    ensureSodium();
    const QByteArray message = buildManifestSigningMessage(trust.domainTag, manifest);
    for (const QByteArray &key : trust.publicKeys) {
        if (key.size() != crypto_sign_PUBLICKEYBYTES)
            continue;
        if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
                reinterpret_cast<const unsigned char *>(key.constData()))
            == 0)
            return true;
    }
    return false;
}

QByteArray updatePublicKeyFromHex(const QString &hex)
{
    auto refuse
        = [](const QString &rule) { throw FormatFailure(msg::settingsUpdateSignatureFailure(), rule); };
    if (hex.size() % 2 != 0)
        refuse(QStringLiteral("an Ed25519 public key is hex of an even length, got %1 characters")
                   .arg(hex.size()));
    // QByteArray::fromHex silently skips characters that are not hex digits, so they must be
    // refused before decoding.
    for (qsizetype i = 0; i < hex.size(); ++i) {
        const char16_t c = hex[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            refuse(QStringLiteral("an Ed25519 public key is hex digits only, but character %1 is not one")
                       .arg(i + 1));
    }
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    // An empty string passes both earlier tests and is refused here as 0 bytes.
    if (bytes.size() != crypto_sign_PUBLICKEYBYTES)
        refuse(QStringLiteral("an Ed25519 public key is %1 bytes, got %2")
                   .arg(crypto_sign_PUBLICKEYBYTES)
                   .arg(bytes.size()));
    return bytes;
}

const std::optional<UpdateTrust> &embeddedUpdateTrust()
{
    // Runs on the first call; a malformed key throws, leaves the static unset, and the next call
    // tries again.
    static const std::optional<UpdateTrust> trust = []() -> std::optional<UpdateTrust> {
        const QString primary = QStringLiteral(TL_UPDATE_PRIMARY_KEY);
        const QString standby = QStringLiteral(TL_UPDATE_STANDBY_KEY);
        // One key without the other counts as no trust at all.
        if (primary.isEmpty() || standby.isEmpty())
            return std::nullopt;
        return UpdateTrust {QByteArrayLiteral(TL_UPDATE_DOMAIN_TAG),
            {updatePublicKeyFromHex(primary), updatePublicKeyFromHex(standby)}};
    }();
    return trust;
}

QByteArray embeddedDomainTag()
{
    return QByteArrayLiteral(TL_UPDATE_DOMAIN_TAG);
}

QString embeddedFeedHost()
{
    return QStringLiteral(TL_UPDATE_FEED_HOST);
}

} // namespace tl::update
