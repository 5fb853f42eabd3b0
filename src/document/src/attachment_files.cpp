// The files of the attachments folder: copying in without overwriting,
// downloads that are never taken half-written, and the sweep of abandoned
// part files.
#include "tl_document/attachment_service.h"

#include "tl_core/swallowed.h"
#include "tl_document/backup_service.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/io_failure.h"
#include "tl_core/time/clock.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tl::document {

namespace {
Q_LOGGING_CATEGORY(lcAttachments, "AttachmentService")
} // namespace
namespace {

// Recognizes the names writeSyncedAtomic gives to unfinished downloads, such as
// "bill.pdf.1700000000000000.part". Lookup and sweep both rely on it, so the suffix and this
// pattern must change together.
const QRegularExpression &partFilePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\.\\d{16,}\\.part$"));
    return pattern;
}

// Compares cleaned absolute paths, so ".." is resolved first, while symbolic links are not
// followed. The added slash keeps ".synced2" from passing as part of ".synced", and the folder
// itself does not count as inside.
bool insideFolder(const QString &folder, const QString &path)
{
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(root + QLatin1Char('/'));
}

void removeFileQuietly(const QString &path) noexcept
{
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path.toStdU16String()), ignored);
}

} // namespace

// Holds names to Windows rules on every platform, so that a name accepted here can be created
// there as well.
bool AttachmentService::isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name.size() > 200 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            return false;
        if (QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    }
    // Windows strips a trailing dot or space, so the file would end up under another name than the
    // one recorded.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    // Device names are reserved with an extension too and in either case: "CON.txt" is refused,
    // "console.txt" is fine.
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return !reserved.match(name).hasMatch();
}

namespace {

QString unsavedListPath(const QString &documentPath)
{
    return documentPath + QStringLiteral(".unsaved-attachments");
}

// One name per line. A list that is missing or cannot be opened reads as empty, and the final
// newline adds no entry because empty parts are skipped.
QStringList readUnsaved(const QString &documentPath)
{
    QFile file(unsavedListPath(documentPath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// An empty list is represented by having no file, so the last name to go removes it.
void writeUnsaved(const QString &documentPath, const QStringList &names)
{
    if (names.isEmpty()) {
        const QString path = unsavedListPath(documentPath);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw FilePermissionFailure();
        return;
    }
    writeFileAtomically(unsavedListPath(documentPath), names.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

} // namespace

QStringList AttachmentService::unsavedCopies() const
{
    return readUnsaved(m_documentPath);
}

// Takes the names off the list and leaves the files alone, after which sweepUnsavedCopies no
// longer considers them.
void AttachmentService::settleCopies(const QStringList &storedNames) const
{
    QStringList names = readUnsaved(m_documentPath);
    for (const QString &name : storedNames)
        names.removeAll(name);
    writeUnsaved(m_documentPath, names);
}

// Deletes listed copies that the callback does not recognize as named, then empties the list.
// Files that were never listed are not touched.
void AttachmentService::sweepUnsavedCopies(const std::function<bool(const QString &)> &named) const
{
    for (const QString &name : readUnsaved(m_documentPath)) {
        if (!isSafeStoredPath(name) || named(name))
            continue;
        deleteFile(name);
        // A name is listed before its copy starts, so an interrupted copy may have left only this
        // partial file.
        const QString half = directory().filePath(name + QStringLiteral(".tmp"));
        if (QFileInfo(half).isFile())
            QFile::remove(half);
    }
    writeUnsaved(m_documentPath, {});
}

// Returns the name the copy received, which can differ from the source's. The job holds its own
// copies of the paths and does not use the service object.
QCoro::Task<QString> AttachmentService::copyIn(AttachmentCopyQueue &copies, QString sourcePath) const
{
    const QString folder = directory().absolutePath();
    auto job
        = copies.enqueue(folder, [folder, sourcePath, document = m_documentPath]() -> QCoro::Task<QString> {
              if (!QDir().mkpath(folder))
                  throw FilePermissionFailure();
              const QFileInfo source(sourcePath);
              const QString base = source.fileName();
              const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
              const QString stem = dot > 0 ? base.left(dot) : base;
              const QString extension = dot > 0 ? base.mid(dot) : QString();
              QString name = base;
              // Numbering starts at 1: if "bill.pdf" is taken, "bill (1).pdf" is tried, then "bill
              // (2).pdf". An existing file is never compared or reused here.
              for (int n = 1; QFileInfo::exists(QDir(folder).filePath(name)); ++n)
                  name = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
              // Listed first: a kill from here on leaves a copy the next open can tell from the others'.
              writeUnsaved(document, readUnsaved(document) << name);
              try {
                  BackupService::copyFileAtomic(sourcePath, QDir(folder).filePath(name));
              } catch (...) {
                  // The copy failed, so its name comes off the list again. The list is read anew
                  // instead of restoring an earlier state, which could drop other names.
                  QStringList names = readUnsaved(document);
                  names.removeAll(name);
                  writeUnsaved(document, names);
                  throw;
              }
              co_return name;
          });
    co_return co_await job;
}

// A name that is not a safe stored path is ignored without an error, and a folder of that name is
// left alone.
void AttachmentService::deleteFile(const QString &storedName) const
{
    if (!isSafeStoredPath(storedName))
        return;
    const QString path = directory().filePath(storedName);
    if (QFileInfo(path).isFile())
        QFile::remove(path);
}

// No value means there is no such file; an empty file gives 0.
std::optional<qint64> AttachmentService::storedLength(const QString &storedName) const
{
    const QFileInfo info(directory().filePath(storedName));
    if (!info.isFile())
        return std::nullopt;
    return info.size();
}

QString AttachmentService::syncedFolder() const
{
    return directory().filePath(QStringLiteral(".synced"));
}

// The blob id becomes a folder name. The pattern admits neither dots nor slashes, so an id like
// "../x" gets no folder.
std::optional<QString> AttachmentService::syncedDirectory(const QString &blobId) const
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    if (!valid.match(blobId).hasMatch())
        return std::nullopt;
    return QDir(syncedFolder()).filePath(blobId);
}

// A file counts as downloaded only if its size equals the expected length and it is not a part
// file. Hidden files are listed because a recorded name may begin with a dot.
std::optional<QString> AttachmentService::syncedFileFor(const QString &blobId, qint64 expectedLength) const
{
    const auto folder = syncedDirectory(blobId);
    if (!folder || !QFileInfo(*folder).isDir())
        return std::nullopt;
    QDirIterator entries(*folder, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo info = entries.fileInfo();
        if (info.isFile() && !partFilePattern().match(path).hasMatch() && info.size() == expectedLength)
            return path;
    }
    return std::nullopt;
}

// Keeps the last component of the recorded name if it is usable, else only its extension:
// "docs\aux.pdf" becomes "aux.pdf", which is reserved, and so "attachment.pdf".
std::optional<QString> AttachmentService::syncedTargetFor(
    const QString &blobId, const QString &recordedName) const
{
    const auto folder = syncedDirectory(blobId);
    if (!folder)
        return std::nullopt;
    QString name = recordedName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    if (!isPlainFileName(name)) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        static const QRegularExpression shortExtension(QStringLiteral("^\\.[A-Za-z0-9]{1,10}$"));
        const QString extension = dot >= 0 ? name.mid(dot) : QString();
        name = QStringLiteral("attachment")
            + (shortExtension.match(extension).hasMatch() ? extension : QString());
    }
    const QString target = QDir(*folder).filePath(name);
    if (!insideFolder(*folder, target))
        return std::nullopt;
    return target;
}

// Writes beside the final path and renames last, so the final name never shows a half-written
// file. A failure on the way removes the part file.
void AttachmentService::writeSyncedAtomic(
    const QString &path, const QByteArray &bytes, const Clock &clock) const
{
    if (!insideFolder(syncedFolder(), path))
        throw std::invalid_argument("path: not inside the synced attachments folder");
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw FilePermissionFailure();
    const qint64 micros = clock.now().toMSecsSinceEpoch() * 1000;
    // Milliseconds times 1000 give 16 digits, as in 1700000000000000. Zero padding guarantees the
    // 16 that partFilePattern requires even for an early clock.
    const QString part = path + QStringLiteral(".%1.part").arg(micros, 16, 10, QLatin1Char('0'));
    try {
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush())
            throw FilePermissionFailure();
#ifdef Q_OS_UNIX
        // The bytes must reach the disk before the rename, or a crash could leave the final name
        // on incomplete content.
        if (::fsync(file.handle()) != 0)
            throw FilePermissionFailure();
#endif
        // Closed before the rename because Windows does not move a file that is still open this
        // way.
        file.close();
        std::error_code error;
        std::filesystem::rename(std::filesystem::path(part.toStdU16String()),
            std::filesystem::path(path.toStdU16String()), error);
        if (error)
            throw FilePermissionFailure();
    } catch (...) {
        removeFileQuietly(part);
        throw;
    }
}

void AttachmentService::sweepPartFiles(const Clock &clock) const noexcept
{
    try {
        const QString folder = syncedFolder();
        if (!QFileInfo(folder).isDir())
            return;
        // A part file younger than ten minutes may belong to a download still running. At 12:00,
        // only those last modified before 11:50 are removed.
        const QDateTime cutoff = clock.now().addSecs(-600);
        QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            const QFileInfo info = entries.fileInfo();
            // The first file that cannot be removed ends this sweep.
            if (info.isFile() && partFilePattern().match(path).hasMatch() && info.lastModified() < cutoff)
                if (!QFile::remove(path))
                    return;
        }
    } catch (...) {
        // The next fetch sweeps again.
        logSwallowed(lcAttachments(), "sweeping part files");
    }
}

} // namespace tl::document
