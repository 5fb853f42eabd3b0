/*
 * Turns the bytes of an update manifest into a checked UpdateManifest, or throws
 * ManifestFormatError naming the first rule that is broken. Parsing runs from the encoding through
 * the root fields to the artifacts, and each value is tested before it is stored, so a caller
 * never receives a half-filled manifest. The version and the artifact file names later become
 * parts of paths on disk, which is why they pass through isSafePathPart() here. The helpers at the
 * end pick the artifact for a platform and derive its file name.
 */
#include "tl_update/manifest.h"

#include "json_integer.h"

#include "tl_core/message_ids.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace tl::update {

ManifestFormatError::ManifestFormatError(const QString &rule)
    : FormatFailure(msg::settingsUpdateSignatureFailure(), rule)
{
}

namespace {

constexpr qint64 kSchema = 1;

// Being noreturn, it lets the code after a failed check rely on that check, for example when it
// dereferences an optional.
[[noreturn]] void refuse(const QString &rule)
{
    throw ManifestFormatError(rule);
}

// A missing member, another type and an empty string all come back as an empty string, so callers
// need a single isEmpty() test for the three cases.
QString nonEmptyString(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

ManifestArtifact artifactOf(const QString &name, const QJsonValue &value)
{
    const QString where = QStringLiteral("manifest.artifacts.") + name;
    if (!value.isObject())
        refuse(where + QStringLiteral(" must be an object"));
    const QJsonObject object = value.toObject();
    ManifestArtifact artifact;
    artifact.url = nonEmptyString(object.value(QLatin1String("url")));
    if (artifact.url.isEmpty())
        refuse(where + QStringLiteral(".url must be a non-empty string"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QJsonValue digest = object.value(QLatin1String("sha256"));
    if (!digest.isString() || !hex.match(digest.toString()).hasMatch())
        refuse(where + QStringLiteral(".sha256 must be a 64-character hex string"));
    // Upper-case digits are accepted but stored in lower case, because digests are later compared
    // as plain strings, as in isStagedUpdateIntact().
    artifact.sha256 = digest.toString().toLower();
    const std::optional<qint64> size = jsonInteger(object.value(QLatin1String("size")));
    if (!size || *size <= 0)
        refuse(where + QStringLiteral(".size must be a positive integer"));
    artifact.size = *size;
    // The archive is kept under this name in the staging folder.
    if (!isSafePathPart(artifactFileName(artifact.url)))
        refuse(where + QStringLiteral(".url must end in a plain file name"));
    return artifact;
}

} // namespace

// The value goes through its CBOR form because that tells integers from doubles: 7 gives 7, while
// 1.5, a string or a missing member gives none.
std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (!cbor.isInteger())
        return std::nullopt;
    return cbor.toInteger();
}

UpdateManifest UpdateManifest::fromJsonBytes(const QByteArray &bytes)
{
    // Stateless decoding treats the input as complete, so a character cut off at the end counts as
    // an error instead of being held back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        refuse(QStringLiteral("manifest is not valid UTF-8"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        refuse(QStringLiteral("manifest is not JSON: ") + parseError.errorString());
    if (!document.isObject())
        refuse(QStringLiteral("manifest root is not a JSON object"));
    const QJsonObject root = document.object();

    const std::optional<qint64> schema = jsonInteger(root.value(QLatin1String("schema")));
    if (!schema)
        refuse(QStringLiteral("manifest.schema must be an integer"));
    if (*schema != kSchema)
        refuse(QStringLiteral("unsupported manifest schema %1 (this build understands %2)")
                   .arg(*schema)
                   .arg(kSchema));

    UpdateManifest manifest;
    manifest.channel = nonEmptyString(root.value(QLatin1String("channel")));
    if (manifest.channel.isEmpty())
        refuse(QStringLiteral("manifest.channel must be a non-empty string"));
    manifest.version = nonEmptyString(root.value(QLatin1String("version")));
    if (manifest.version.isEmpty())
        refuse(QStringLiteral("manifest.version must be a non-empty string"));
    // The version names the folder the update is unpacked into.
    if (!isSafePathPart(manifest.version))
        refuse(QStringLiteral("manifest.version must be a plain file name"));
    // Zero is a valid sequence; a missing, fractional or negative one is refused.
    const std::optional<qint64> sequence = jsonInteger(root.value(QLatin1String("sequence")));
    if (!sequence || *sequence < 0)
        refuse(QStringLiteral("manifest.sequence must be a non-negative integer"));
    manifest.sequence = *sequence;
    const QJsonValue pubDate = root.value(QLatin1String("pubDate"));
    if (!pubDate.isString())
        refuse(QStringLiteral("manifest.pubDate must be a string"));
    manifest.pubDate = QDateTime::fromString(pubDate.toString(), Qt::ISODateWithMs);
    if (!manifest.pubDate.isValid())
        refuse(QStringLiteral("manifest.pubDate is not a valid ISO8601 timestamp"));
    // Stored in UTC whatever offset was written: 12:00+02:00 becomes 10:00Z.
    manifest.pubDate = manifest.pubDate.toUTC();
    // Only the type is checked; the text is not kept in the result.
    if (!root.value(QLatin1String("notesUrl")).isString())
        refuse(QStringLiteral("manifest.notesUrl must be a string"));
    const QJsonValue artifacts = root.value(QLatin1String("artifacts"));
    if (!artifacts.isObject())
        refuse(QStringLiteral("manifest.artifacts must be an object"));
    const QJsonObject members = artifacts.toObject();
    // Every platform's artifact is checked, not just the running one's, so a single bad entry
    // refuses the whole manifest.
    for (auto it = members.begin(); it != members.end(); ++it)
        manifest.artifacts.append({it.key(), artifactOf(it.key(), it.value())});
    if (manifest.artifacts.isEmpty())
        refuse(QStringLiteral("manifest.artifacts must not be empty"));
    return manifest;
}

std::optional<ManifestArtifact> UpdateManifest::artifact(const QString &platform) const
{
    for (const auto &[name, artifact] : artifacts) {
        if (name == platform)
            return artifact;
    }
    return std::nullopt;
}

// The name must equal a key under manifest.artifacts, since artifact() compares it exactly.
QString currentPlatformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows-x64");
#else
    return QStringLiteral("linux-x64");
#endif
}

// Slashes are outside the allowed set and two dots in a row are refused anywhere, so the text
// cannot climb out of its folder: "1.4.2+7" passes, while "..", "a..b", "a/b" and an empty text do
// not.
bool isSafePathPart(const QString &text)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    return text != QLatin1String(".") && !text.contains(QLatin1String(".."))
        && allowed.match(text).hasMatch();
}

// The path is decoded before it is split, so an encoded slash separates too: "/x/a%2Fb.zip" gives
// "b.zip". The query is not part of the name, and a URL ending in a slash gives an empty name,
// which isSafePathPart() refuses.
QString artifactFileName(const QString &url)
{
    const QString path = QUrl(url).path(QUrl::FullyDecoded);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace tl::update
