#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tl::update {

inline constexpr qsizetype kDomainTagBytes = 25;

// What makes a feed trusted: the tag that keeps update signatures apart from
// any other use of the keys, and the public keys (primary first) of which
// any one may sign.
struct UpdateTrust {
    QByteArray domainTag; // kDomainTagBytes of ASCII
    QList<QByteArray> publicKeys; // 32 bytes each

    friend bool operator==(const UpdateTrust &, const UpdateTrust &) = default;
};

// The trust this build was made with; none when it was built without keys,
// which leaves the updater off.
[[nodiscard]] const std::optional<UpdateTrust> &embeddedUpdateTrust();
// The build's domain tag, also when it has no keys (a development feed
// signs with it).
[[nodiscard]] QByteArray embeddedDomainTag();
// The feed host the build pins; empty when none.
[[nodiscard]] QString embeddedFeedHost();

// 32 key bytes from 64 hex digits of either case. Throws FormatFailure
// naming the rule.
[[nodiscard]] QByteArray updatePublicKeyFromHex(const QString &hex);

// The low 32 bits, most significant byte first.
[[nodiscard]] QByteArray uint32be(quint32 value);

// The bytes a manifest's signature covers: the tag's length, the tag and the
// manifest exactly as served. Throws std::invalid_argument for a tag that is
// not kDomainTagBytes long.
[[nodiscard]] QByteArray buildManifestSigningMessage(const QByteArray &domainTag, const QByteArray &manifest);

// Whether any of the keys signed the manifest. A key or signature of the
// wrong length is a plain no.
[[nodiscard]] bool verifyManifestSignature(
    const QByteArray &manifest, const UpdateTrust &trust, const QByteArray &signature);

} // namespace tl::update
