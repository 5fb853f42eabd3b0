#pragma once

#include "tl_update/artifact_download.h"

#include "tl_core/failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tl::update {

// The total of the declared sizes of an archive's files, and the largest
// ratio of a file's declared size to its stored size.
inline constexpr qint64 kExtractionCapBytes = qint64(1) << 31;
inline constexpr double kMaxCompressionRatio = 100.0;

// An archive the updater will not install; its sequence is not tried again.
class ArtifactRefused : public Failure {
public:
    explicit ArtifactRefused(const QString &detail);
};
// The archive does not read as its kind.
class UnreadableArchive : public ArtifactRefused {
public:
    using ArtifactRefused::ArtifactRefused;
};
// Two entries that cannot both be installed.
class ArchiveInstallConflict : public ArtifactRefused {
public:
    ArchiveInstallConflict(const QString &entry, const QString &reason);
};
// An entry that could write outside its folder or fill the disk.
class UnsafeArchiveEntry : public ArtifactRefused {
public:
    UnsafeArchiveEntry(const QString &entry, const QString &reason);
};
// A file name that is neither .zip nor .tar.gz / .tgz.
class UnsupportedArchiveType : public Failure {
public:
    explicit UnsupportedArchiveType(const QString &fileName);
};

enum class ArchiveKind { zip, tarGz };
// By the name's ending, in any case; throws UnsupportedArchiveType.
[[nodiscard]] ArchiveKind archiveKindOf(const QString &fileName);

// One entry as the archive describes it, before any byte is written.
struct ArchiveEntryHeader {
    QByteArray name; // as stored
    enum class Type { file, directory, symlink, hardlink, other } type = Type::file;
    qint64 declaredSize = 0; // -1 when the archive gives none
    qint64 storedSize = -1; // the compressed length; -1 when the archive keeps none
    bool executable = false; // any execute bit set
};

struct PlannedEntry {
    QString relativePath; // '/'-separated, inside the target
    bool isDirectory = false;
    qint64 size = 0;
    // Unpacked as a program (rwxr-xr-x); no other mode bit is carried over.
    bool executable = false;
    friend bool operator==(const PlannedEntry &, const PlannedEntry &) = default;
};

class PathClaims;

// Judges one entry after another, in archive order: no absolute or escaping
// path, no link, only printable ASCII, no two paths one once case is ignored,
// no file where a folder is needed or the other way round, and the caps.
// Throws UnsafeArchiveEntry or ArchiveInstallConflict.
class ExtractionPlanner {
public:
    explicit ExtractionPlanner(qint64 capBytes = kExtractionCapBytes);
    ~ExtractionPlanner();
    ExtractionPlanner(const ExtractionPlanner &) = delete;
    ExtractionPlanner &operator=(const ExtractionPlanner &) = delete;

    [[nodiscard]] PlannedEntry add(const ArchiveEntryHeader &header);

private:
    std::unique_ptr<PathClaims> m_claims;
    qint64 m_cap;
    qint64 m_total = 0;
};

// The entries in order, each judged as ExtractionPlanner does; throws for
// the first bad one.
[[nodiscard]] std::vector<PlannedEntry> planSafeExtraction(
    const std::vector<ArchiveEntryHeader> &entries, qint64 capBytes = kExtractionCapBytes);

// The compressed and declared sizes of a zip's entries by name, from its
// central directory. Throws UnreadableArchive.
struct ZipDirectoryEntry {
    QByteArray name;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
};
[[nodiscard]] std::vector<ZipDirectoryEntry> readZipDirectory(const QByteArray &tail, qint64 fileSize,
    const std::function<QByteArray(qint64 offset, qint64 length)> &readAt);

// Verifies the archive's digest, then on a worker unpacks it beside
// readyDirectory, judging each entry before its bytes are written; only a
// complete, safe unpacking replaces readyDirectory, so any refusal leaves the
// old tree as it was and nothing outside the update folders.
[[nodiscard]] QCoro::Task<void> verifyAndExtractArtifact(QString archivePath, QString readyDirectory,
    QString expectedSha256, CancelFlag cancel = {}, qint64 capBytes = kExtractionCapBytes);

// The same without the digest, on the calling thread.
void extractArchive(const QString &archivePath, const QString &readyDirectory, const CancelFlag &cancel,
    qint64 capBytes = kExtractionCapBytes);

} // namespace tl::update
