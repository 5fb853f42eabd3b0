#pragma once

#include "tl_core/failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tl::update {

// A manifest that breaks the feed's schema. The detail names the field and
// the rule; it is for the log, never for the person.
class ManifestFormatError : public FormatFailure {
public:
    explicit ManifestFormatError(const QString &rule);
};

struct ManifestArtifact {
    QString url;
    QString sha256; // 64 lower-case hex digits
    qint64 size = 0;

    friend bool operator==(const ManifestArtifact &, const ManifestArtifact &) = default;
};

struct UpdateManifest {
    QString channel;
    QString version;
    qint64 sequence = 0;
    QDateTime pubDate; // UTC
    QList<std::pair<QString, ManifestArtifact>> artifacts; // by platform name, never empty

    // Throws ManifestFormatError for any break of the schema.
    [[nodiscard]] static UpdateManifest fromJsonBytes(const QByteArray &bytes);

    [[nodiscard]] std::optional<ManifestArtifact> artifact(const QString &platform) const;
    friend bool operator==(const UpdateManifest &, const UpdateManifest &) = default;
};

// The platform name this build downloads ("linux-x64", "windows-x64").
[[nodiscard]] QString currentPlatformName();

// Whether text may become one folder or file name: letters, digits and
// ". _ + -" only, not "." and nothing with "..".
[[nodiscard]] bool isSafePathPart(const QString &text);

// The last path segment of an artifact's URL, the name its archive is kept
// under.
[[nodiscard]] QString artifactFileName(const QString &url);

} // namespace tl::update
