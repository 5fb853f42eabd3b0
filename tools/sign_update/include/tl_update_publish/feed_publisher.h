#pragma once

#include "tl_core/time/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tl::update {

// An Ed25519 key pair made on this machine; the secret half never enters
// the tree.
struct SigningKeyPair {
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes

    [[nodiscard]] static SigningKeyPair generate();
};

// The detached signature over the tag and the manifest bytes.
[[nodiscard]] QByteArray signManifest(
    const QByteArray &manifest, const QByteArray &secretKey, const QByteArray &domainTag);

struct FeedRelease {
    QString channel = QStringLiteral("stable");
    QString version = {};
    qint64 sequence = 0;
    QDateTime pubDate = systemClock().now().toUTC();
    QString platform = {};
    QString archivePath = {}; // copied beside the manifest
    QString baseUrl = {}; // the feed's address; the archive's URL is baseUrl/channel/file
};

// Lays out feedDir/<channel>/ with the archive, manifest.json and
// manifest.json.sig, and feedDir/public.key. Gives the manifest's bytes;
// throws std::runtime_error when a file cannot be read or written.
QByteArray publishRelease(const QString &feedDir, const FeedRelease &release, const SigningKeyPair &keys,
    const QByteArray &domainTag);

} // namespace tl::update
