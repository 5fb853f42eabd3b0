#pragma once

#include "tl_cloud/document_manifest.h"
#include "tl_secrets/system_secure_key_value_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace tl::sync {

// The highest account manifest this device has verified for a user: it
// keeps a cloud that serves an older manifest, or one of an older re-anchor
// epoch, from hiding a document or bringing back an old document key.
struct ManifestFloor {
    qint64 manifestVersion = 0;
    QList<cloud::ManifestEntry> entries;
    bool seeded = false; // set from a version alone, not a verified manifest
    qint64 reAnchorEpoch = 0;
    friend bool operator==(const ManifestFloor &, const ManifestFloor &) = default;
};

struct ManifestFloorOk {
    ManifestFloor floor;
};
struct ManifestFloorAlarmed {
    qint64 priorManifestVersion = 0;
    qint64 candidateManifestVersion = 0;
};
using ManifestFloorResult = std::variant<ManifestFloorOk, ManifestFloorAlarmed>;

// An anchor beacon vouched for a manifest of a newer epoch.
struct BeaconCorroboration { };

// The floor per user, as one entry of the store. An entry that does not read
// as a floor counts as none (logged, never thrown) and the next raise, seed or
// reset replaces it. Operations of one user never interleave.
class DocumentManifestFloorStore {
public:
    explicit DocumentManifestFloorStore(SystemSecureKeyValueStore &store)
        : m_store(store)
    {
    }
    [[nodiscard]] QCoro::Task<std::optional<ManifestFloor>> read(QString uid);
    // The manifest is verified by the caller. A refusal writes nothing.
    [[nodiscard]] QCoro::Task<ManifestFloorResult> raise(QString uid, cloud::DocumentManifest manifest,
        std::optional<BeaconCorroboration> corroboration = std::nullopt);
    // A floor at or above the version is left alone; entries and epoch stay.
    [[nodiscard]] QCoro::Task<void> seedVersion(QString uid, qint64 version);
    // Whatever the floor was: the version (0 at least), no entries, the epoch kept.
    [[nodiscard]] QCoro::Task<void> reset(QString uid, qint64 version);
    // Writes the floor back exactly.
    [[nodiscard]] QCoro::Task<void> restore(QString uid, ManifestFloor floor);

    // The entry's text: its keys in the order manifestVersion, entries,
    // seeded, reAnchorEpoch.
    [[nodiscard]] static QString encode(const ManifestFloor &floor);
    [[nodiscard]] static std::optional<ManifestFloor> decode(const QString &text, QString *error = nullptr);

private:
    QCoro::Task<std::optional<ManifestFloor>> load(const QString &uid);
    QCoro::Task<void> store(const QString &uid, const ManifestFloor &floor);
    SystemSecureKeyValueStore &m_store;
};

} // namespace tl::sync
