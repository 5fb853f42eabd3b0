/*
 * Creates signing keys, signs manifests and writes a release into a feed folder. publishRelease
 * reads the archive once, copies it into the channel's folder, describes it in a JSON manifest,
 * then signs the very bytes it wrote. Clients' files sit per channel, while the public key lies at
 * the feed's root. Failures are thrown as standard exceptions, and files written before one stay
 * in place.
 */
#include "tl_update_publish/feed_publisher.h"

#include "tl_update/update_trust.h"

#include "tl_core/crypto/sodium.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sodium.h>

#include <stdexcept>

namespace tl::update {

SigningKeyPair SigningKeyPair::generate()
{
    ensureSodium();
    // libsodium writes through raw pointers and knows no buffer sizes, so both arrays get their
    // full length first.
    SigningKeyPair pair {
        QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

QByteArray signManifest(const QByteArray &manifest, const QByteArray &secretKey, const QByteArray &domainTag)
{
    // crypto_sign_detached takes no key length and would read past the end of a shorter array.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw std::invalid_argument("secretKey: must be 64 bytes");
    ensureSodium();
    // The signature covers the message built from the tag and the manifest, not the manifest
    // alone, so a verifier must build it with the same tag.
    const QByteArray message = buildManifestSigningMessage(domainTag, manifest);
    QByteArray signature(crypto_sign_BYTES, '\0');
    // The null argument skips the length output: the signature always fills crypto_sign_BYTES.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
        reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return signature;
}

namespace {

// Replaces the file as a whole: until commit() succeeds, a reader still sees the old content. This
// holds for each file, not for a set of them.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

QByteArray publishRelease(const QString &feedDir, const FeedRelease &release, const SigningKeyPair &keys,
    const QByteArray &domainTag)
{
    QFile archive(release.archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + release.archivePath.toStdString());
    // The copy, hash and size all come from this one read, so they agree even if the source file
    // changes meanwhile.
    const QByteArray archiveBytes = archive.readAll();
    const QString fileName = QFileInfo(release.archivePath).fileName();
    const QDir channel(QDir(feedDir).filePath(release.channel));
    if (!QDir().mkpath(channel.path()))
        throw std::runtime_error("cannot make " + channel.path().toStdString());
    // The archive goes out before the manifest that names it; if this write fails, the previous
    // manifest still stands.
    writeWhole(channel.filePath(fileName), archiveBytes);

    // For base URL BASE, channel "stable" and archive "out/app.zip" the url is
    // "BASE/stable/app.zip"; the slash is added here, so the base needs none at its end.
    const QJsonObject artifact {
        {QStringLiteral("url"),
            release.baseUrl + QLatin1Char('/') + release.channel + QLatin1Char('/') + fileName},
        {QStringLiteral("sha256"),
            QString::fromLatin1(QCryptographicHash::hash(archiveBytes, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("size"), qint64(archiveBytes.size())}};
    const QJsonObject manifest {{QStringLiteral("schema"), 1}, {QStringLiteral("channel"), release.channel},
        {QStringLiteral("version"), release.version}, {QStringLiteral("sequence"), release.sequence},
        {QStringLiteral("pubDate"), release.pubDate.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("notesUrl"), QString()},
        {QStringLiteral("artifacts"), QJsonObject {{release.platform, artifact}}}};
    // Serialised once: signing, writing and the return value share these bytes, as any change in
    // whitespace would break the signature.
    const QByteArray bytes = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    writeWhole(channel.filePath(QStringLiteral("manifest.json")), bytes);
    writeWhole(channel.filePath(QStringLiteral("manifest.json.sig")),
        signManifest(bytes, keys.secretKey, domainTag));
    writeWhole(QDir(feedDir).filePath(QStringLiteral("public.key")), keys.publicKey.toHex() + '\n');
    return bytes;
}

} // namespace tl::update
