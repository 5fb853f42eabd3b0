// The update feed's manifest and its signature check: an accepted manifest
// holds only what the schema allows, and no input makes the check fail
// other than with a plain no.
#include "fuzz_bytes.h"
#include "tl_update/manifest.h"
#include "tl_update/update_trust.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::update;
    const QByteArray bytes = tl::fuzz::bytesOf(data, size);
    const UpdateTrust trust {QByteArray(kDomainTagBytes, 't'), {QByteArray(32, 'k'), bytes.left(32)}};
    if (verifyManifestSignature(bytes, trust, bytes.right(64)))
        std::abort();
    UpdateManifest manifest;
    try {
        manifest = UpdateManifest::fromJsonBytes(bytes);
    } catch (const ManifestFormatError &) {
        return 0;
    }
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    if (manifest.artifacts.isEmpty() || manifest.sequence < 0 || manifest.channel.isEmpty()
        || !isSafePathPart(manifest.version) || !manifest.pubDate.isValid())
        std::abort();
    for (const auto &[name, artifact] : manifest.artifacts) {
        if (artifact.size <= 0 || !digest.match(artifact.sha256).hasMatch()
            || !isSafePathPart(artifactFileName(artifact.url)))
            std::abort();
    }
    return 0;
}
