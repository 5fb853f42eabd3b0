/*
 * Turns a downloaded .zip or .tar.gz into a ready folder tree, or refuses it as a whole.
 * verifyAndExtractArtifact checks the file's hash first, then has extractArchive do the unpacking
 * on a worker. For a zip, the stored sizes are read from the central directory beforehand.
 * libarchive then hands over one entry at a time, and ExtractionPlanner judges each header before
 * its data is written to a sibling ".incoming" folder. The planner carries claimed paths and a
 * running size from entry to entry, so a single one must see the whole archive. The new tree
 * replaces the old one only after a flush to disk.
 */
#include "tl_update/archive_extract.h"

#include "remove_tree.h"

#include "tl_core/async/worker.h"
#include "tl_core/io_failure.h"
#include "tl_core/message_ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace tl::update {

// Base of the two refusals below, so one catch of this type covers both a path conflict and an
// unsafe entry. UnsupportedArchiveType derives from Failure directly and is not caught that way.
ArtifactRefused::ArtifactRefused(const QString &detail)
    : Failure(FailureReason::invalid, msg::failureRequest(), detail)
{
}

ArchiveInstallConflict::ArchiveInstallConflict(const QString &entry, const QString &reason)
    : ArtifactRefused(QStringLiteral("%1: %2").arg(entry, reason))
{
}

UnsafeArchiveEntry::UnsafeArchiveEntry(const QString &entry, const QString &reason)
    : ArtifactRefused(QStringLiteral("%1: %2").arg(entry, reason))
{
}

UnsupportedArchiveType::UnsupportedArchiveType(const QString &fileName)
    : Failure(FailureReason::invalid, msg::failureRequest(),
        QStringLiteral("unrecognized artifact extension for \"%1\" — expected .zip or .tar.gz").arg(fileName))
{
}

// Judges by the file name alone, ignoring case: "app.TGZ" gives tarGz, while a bare "app.tar" or
// "app.gz" throws. The content is not looked at here; a mismatch shows up later, when the decoder
// cannot read the file.
ArchiveKind archiveKindOf(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return ArchiveKind::zip;
    if (fileName.endsWith(QLatin1String(".tar.gz"), Qt::CaseInsensitive)
        || fileName.endsWith(QLatin1String(".tgz"), Qt::CaseInsensitive))
        return ArchiveKind::tarGz;
    throw UnsupportedArchiveType(fileName);
}

// Records every path as a folder or a file, by its case-folded segments.
class PathClaims {
public:
    // Must be called once per entry, in archive order. A path claimed twice is refused even when
    // both entries are folders. A folder merely implied by a deeper path goes into m_kinds only,
    // so "a/b" followed by the folder "a/" passes, while "a/b" followed by a file "a" throws.
    void claim(const QStringList &segments, bool isDirectory, const QString &entry)
    {
        QString prefix;
        // Stops before the last segment: for "Lib/x/y.so" it checks and records "lib" and "lib/x"
        // as folders, and the full path is handled after the loop.
        for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
            prefix += (i ? QStringLiteral("/") : QString()) + segments[i].toLower();
            if (m_kinds.value(prefix) == Kind::file)
                throw ArchiveInstallConflict(entry,
                    QStringLiteral(
                        "an earlier entry made \"%1\" a file, so nothing can be installed inside it")
                        .arg(prefix));
            m_kinds.insert(prefix, Kind::directory);
        }
        const QString key = segments.join(QLatin1Char('/')).toLower();
        if (m_claimed.contains(key))
            throw ArchiveInstallConflict(entry,
                QStringLiteral(
                    "an earlier entry names the same path (\"%1\": one path once the case is ignored "
                    "and the path is normalised), so one would silently replace the other")
                    .arg(key));
        m_claimed.insert(key);
        // An explicit folder needs no entry in m_kinds: a later file on the same path already
        // fails on m_claimed, and a later path inside it records it as a folder.
        if (isDirectory)
            return;
        if (m_kinds.value(key) == Kind::directory)
            throw ArchiveInstallConflict(entry,
                QStringLiteral(
                    "a file entry on a path that is a directory (an entry earlier in the archive is "
                    "inside it)"));
        m_kinds.insert(key, Kind::file);
    }

private:
    enum class Kind { none, directory, file };
    // Full paths named by an entry itself, lower-cased and joined with "/".
    QSet<QString> m_claimed;
    // What each path has turned out to be, including parent folders that no entry names. A path
    // not yet seen yields Kind::none, the enum's zero value.
    QHash<QString, Kind> m_kinds;
};

namespace {

// Accepts bytes 32 to 126. The cast matters where char is signed: byte 0xE9 would otherwise
// compare as -23 instead of 233. An empty name passes, so callers have to deal with it themselves.
bool isPrintableAscii(const QByteArray &name)
{
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
            return false;
    }
    return true;
}

} // namespace

ExtractionPlanner::ExtractionPlanner(qint64 capBytes)
    : m_claims(std::make_unique<PathClaims>())
    , m_cap(capBytes)
{
}

ExtractionPlanner::~ExtractionPlanner() = default;

// Judges one header and returns where its data may go, relative to the target folder. It throws on
// the first broken rule, before any of the entry's data is written. Claims and the size total from
// earlier calls count too, so entries must not be skipped or passed twice.
PlannedEntry ExtractionPlanner::add(const ArchiveEntryHeader &header)
{
    using Type = ArchiveEntryHeader::Type;
    // Shown in the reason as far as it is safe to show.
    const QString shown = isPrintableAscii(header.name)
        ? QString::fromLatin1(header.name)
        : QString::fromLatin1(header.name.toPercentEncoding());
    auto unsafe
        = [&shown](const char *reason) { return UnsafeArchiveEntry(shown, QString::fromUtf8(reason)); };
    const QByteArray &name = header.name;
    // Backslashes and drive letters such as "C:" are refused on every platform, so the verdict on
    // an archive does not depend on where it is unpacked.
    if (name.startsWith('/') || name.startsWith('\\')
        || (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))))
        throw unsafe("absolute path");
    QStringList segments;
    // Normalises the name with both slashes as separators: "a/./b\..\c.txt" becomes the segments
    // "a", "c.txt". A ".." may only take back a segment already seen, so "a/../../x" throws at its
    // second "..".
    for (const QByteArray &part : QByteArray(name).replace('\\', '/').split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (segments.isEmpty())
                throw unsafe("path traversal (..)");
            segments.removeLast();
            continue;
        }
        segments.append(QString::fromLatin1(part));
    }
    if (header.type == Type::symlink)
        throw unsafe("symlink entries are never allowed in an update artifact");
    if (header.type == Type::hardlink)
        throw unsafe("hard link entries are never allowed in an update artifact");
    if (header.type == Type::other)
        throw unsafe("only files and folders are allowed in an update artifact");
    // The segments above were decoded as Latin-1, which is only right for ASCII. This check has to
    // come before they are claimed or returned.
    if (!isPrintableAscii(name))
        throw unsafe("entry name is not printable ASCII (file systems disagree about the case and the "
                     "normalisation of anything else)");
    const bool isDirectory = header.type == Type::directory;
    // Names such as "./" or "a/.." leave no segments. For a folder that means the target itself,
    // which needs no claim; a file would have nothing to be called.
    if (segments.isEmpty()) {
        if (!isDirectory)
            throw unsafe("a file entry without a name");
        return {QString(), true, 0}; // the folder itself
    }
    m_claims->claim(segments, isDirectory, shown);
    if (isDirectory)
        return {segments.join(QLatin1Char('/')), true, 0};
    // headerOf reports -1 when the archive gives no size. Such a file is refused, since neither
    // the cap nor writeEntry's limit could be applied to it.
    if (header.declaredSize < 0)
        throw unsafe("negative declared size");
    // Sums declared sizes over all files so far; folders add nothing. With a cap of 1000, files of
    // 600 and 400 bytes pass, and one more byte throws.
    m_total += header.declaredSize;
    if (m_total > m_cap)
        throw UnsafeArchiveEntry(shown,
            QStringLiteral("total extracted size would exceed the %1-byte cap (possible decompression bomb)")
                .arg(m_cap));
    // A tar.gz entry has no stored size of its own and arrives with -1, so only the cap applies to
    // it. For a zip entry, 5000 bytes stored as 100 give a ratio of 50. The condition also keeps a
    // stored size of zero out of the division.
    if (header.storedSize > 0) {
        const double ratio = double(header.declaredSize) / double(header.storedSize);
        if (ratio > kMaxCompressionRatio)
            throw UnsafeArchiveEntry(shown,
                QStringLiteral("compression ratio %1x exceeds the %2x cap (possible decompression bomb)")
                    .arg(ratio, 0, 'f', 1)
                    .arg(int(kMaxCompressionRatio)));
    }
    return {segments.join(QLatin1Char('/')), false, header.declaredSize, header.executable};
}

std::vector<PlannedEntry> planSafeExtraction(const std::vector<ArchiveEntryHeader> &entries, qint64 capBytes)
{
    // One planner for the whole list, so that conflicts and the size cap hold across entries. A
    // single bad entry throws and no partial plan comes back.
    ExtractionPlanner planner(capBytes);
    std::vector<PlannedEntry> plan;
    plan.reserve(entries.size());
    for (const ArchiveEntryHeader &header : entries)
        plan.push_back(planner.add(header));
    return plan;
}

namespace {

[[noreturn]] void malformedZip()
{
    throw UnreadableArchive(
        QStringLiteral("the zip decoder could not read it: a malformed central directory"));
}

// Reads an unsigned number of width bytes, lowest byte first, by starting at the last one: bytes
// 34 12 (hex) give 0x12, then 0x1234. A read past either end of the buffer counts as a malformed
// zip, which is what bounds most field reads below.
quint64 littleEndian(const QByteArray &bytes, qint64 at, int width)
{
    if (at < 0 || at + width > bytes.size())
        malformedZip();
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

} // namespace

// Lists the names and sizes in a zip's central directory. tail must be the last bytes of the file;
// positions found in it are relative to tail, whereas those passed to readAt count from the start
// of the file. Whatever does not add up throws UnreadableArchive.
std::vector<ZipDirectoryEntry> readZipDirectory(
    const QByteArray &tail, qint64 fileSize, const std::function<QByteArray(qint64, qint64)> &readAt)
{
    constexpr qint64 kMaxDirectoryBytes = 64 * 1024 * 1024;
    // The end record sits at the very end, followed only by an optional comment, so the search
    // runs backwards. Its fixed part is 22 bytes and must fit in what was read.
    const qsizetype end = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0 || end + 22 > tail.size())
        malformedZip();
    quint64 count = littleEndian(tail, end + 10, 2);
    quint64 size = littleEndian(tail, end + 12, 4);
    quint64 offset = littleEndian(tail, end + 16, 4);
    // A field with all bits set means the real value did not fit and is in the zip64 end record. A
    // 20-byte locator directly before the ordinary end record gives that record's position in the
    // file.
    if (count == 0xffff || size == 0xffffffff || offset == 0xffffffff) {
        if (end < 20 || tail.mid(end - 20, 4) != QByteArrayLiteral("PK\x06\x07"))
            malformedZip();
        const quint64 at = littleEndian(tail, end - 20 + 8, 8);
        if (at > quint64(fileSize) - 56)
            malformedZip();
        const QByteArray record = readAt(qint64(at), 56);
        if (!record.startsWith(QByteArrayLiteral("PK\x06\x06")))
            malformedZip();
        count = littleEndian(record, 32, 8);
        size = littleEndian(record, 40, 8);
        offset = littleEndian(record, 48, 8);
    }
    // The order matters: offset is known to lie within the file before it is subtracted, so the
    // unsigned subtraction cannot wrap. Each directory entry takes at least 46 bytes, so a
    // directory of 460 bytes may claim at most 10 entries; this also bounds the reserve below.
    if (size > quint64(kMaxDirectoryBytes) || offset > quint64(fileSize) || size > quint64(fileSize) - offset
        || count > size / 46)
        malformedZip();
    const QByteArray directory = readAt(qint64(offset), qint64(size));
    if (directory.size() != qsizetype(size))
        malformedZip();
    std::vector<ZipDirectoryEntry> entries;
    entries.reserve(count);
    qint64 at = 0;
    for (quint64 i = 0; i < count; ++i) {
        if (directory.mid(at, 4) != QByteArrayLiteral("PK\x01\x02"))
            malformedZip();
        ZipDirectoryEntry entry;
        quint64 compressed = littleEndian(directory, at + 20, 4);
        quint64 uncompressed = littleEndian(directory, at + 24, 4);
        const qint64 nameLength = qint64(littleEndian(directory, at + 28, 2));
        const qint64 extraLength = qint64(littleEndian(directory, at + 30, 2));
        const qint64 commentLength = qint64(littleEndian(directory, at + 32, 2));
        const qint64 nameAt = at + 46;
        // Name, extra field and comment follow the 46 fixed bytes. Checking their sum here keeps
        // mid from quietly returning a shortened name.
        if (nameAt + nameLength + extraLength + commentLength > directory.size())
            malformedZip();
        entry.name = directory.mid(nameAt, nameLength);
        // Sizes that do not fit 32 bits are in the zip64 extra field, in this order.
        for (qint64 extra = nameAt + nameLength; extra + 4 <= nameAt + nameLength + extraLength;) {
            const quint64 id = littleEndian(directory, extra, 2);
            const qint64 length = qint64(littleEndian(directory, extra + 2, 2));
            if (id == 0x0001) {
                qint64 field = extra + 4;
                // The extra field holds only the sizes that overflowed. If just the compressed
                // size did, it is in the first slot, so field moves on only after an uncompressed
                // size was read.
                if (uncompressed == 0xffffffff) {
                    uncompressed = littleEndian(directory, field, 8);
                    field += 8;
                }
                if (compressed == 0xffffffff)
                    compressed = littleEndian(directory, field, 8);
            }
            // Each block has a 4-byte header, id and length, that its length does not include: a
            // block of length 16 moves the position by 20.
            extra += 4 + length;
        }
        // No entry can take more room than the whole file, and the uncompressed size must fit a
        // signed 64-bit number or the cast would turn it negative.
        if (compressed > quint64(fileSize) || uncompressed > quint64(std::numeric_limits<qint64>::max()))
            malformedZip();
        entry.compressedSize = qint64(compressed);
        entry.uncompressedSize = qint64(uncompressed);
        entries.push_back(std::move(entry));
        at = nameAt + nameLength + extraLength + commentLength;
    }
    return entries;
}

namespace {

using ArchiveHandle = std::unique_ptr<archive, int (*)(archive *)>;

QString decoderName(ArchiveKind kind)
{
    return kind == ArchiveKind::zip ? QStringLiteral("zip") : QStringLiteral("tar.gz");
}

[[noreturn]] void unreadable(ArchiveKind kind, archive *reader)
{
    // libarchive can have no message to give, hence the fallback text. The string belongs to the
    // reader, so it is copied into the exception while the reader still exists.
    const char *text = reader ? archive_error_string(reader) : nullptr;
    throw UnreadableArchive(QStringLiteral("the %1 decoder could not read it: %2")
                                .arg(decoderName(kind), QString::fromUtf8(text ? text : "unknown error")));
}

ArchiveHandle openArchive(const QString &path, ArchiveKind kind)
{
    // The deleter frees the reader on every way out, including the throw below. Only the format
    // chosen from the file name is enabled, so a tar named .zip fails instead of being unpacked as
    // something else.
    ArchiveHandle reader(archive_read_new(), archive_read_free);
    if (kind == ArchiveKind::zip) {
        // The central directory, not the local headers, says what the archive holds.
        archive_read_support_format_zip_seekable(reader.get());
    } else {
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_format_tar(reader.get());
    }
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 1 << 16) != ARCHIVE_OK)
        unreadable(kind, reader.get());
    return reader;
}

// The next entry's header, or none at the end.
archive_entry *nextEntry(archive *reader, ArchiveKind kind)
{
    archive_entry *entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF)
        return nullptr;
    // ARCHIVE_WARN still delivers a usable entry, so it goes on to the planner like any other;
    // other failures end the extraction.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        unreadable(kind, reader);
    return entry;
}

ArchiveEntryHeader headerOf(archive_entry *entry)
{
    using Type = ArchiveEntryHeader::Type;
    ArchiveEntryHeader header;
    // The plain name can be null when it cannot be converted to the current locale, so the UTF-8
    // form is tried next. If both are missing, the placeholder byte makes the planner refuse the
    // entry.
    const char *name = archive_entry_pathname(entry);
    if (!name)
        name = archive_entry_pathname_utf8(entry);
    header.name = name ? QByteArray(name) : QByteArrayLiteral("\x80"); // unnamed reads as not ASCII
    // Link targets are tested before the file type, so an entry that carries one counts as a link
    // whatever type it reports.
    if (archive_entry_symlink(entry))
        header.type = Type::symlink;
    else if (archive_entry_hardlink(entry))
        header.type = Type::hardlink;
    else if (archive_entry_filetype(entry) == AE_IFDIR)
        header.type = Type::directory;
    else if (archive_entry_filetype(entry) == AE_IFLNK)
        header.type = Type::symlink;
    else if (archive_entry_filetype(entry) != AE_IFREG)
        header.type = Type::other;
    header.declaredSize = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    header.executable = (archive_entry_perm(entry) & 0111) != 0;
    return header;
}

std::vector<ZipDirectoryEntry> zipDirectoryOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UnreadableArchive(QStringLiteral("the zip decoder could not read it: cannot open the file"));
    const qint64 size = file.size();
    // Enough for the 22-byte end record, the longest comment its 16-bit length allows (65535) and
    // the 20-byte zip64 locator: 65577 bytes. A smaller file is read whole.
    const qint64 tailLength = std::min<qint64>(size, 22 + 65535 + 20);
    file.seek(size - tailLength);
    const QByteArray tail = file.read(tailLength);
    return readZipDirectory(tail, size, [&file](qint64 offset, qint64 length) {
        file.seek(offset);
        return file.read(length);
    });
}

// Writes the data of the entry the reader currently stands on, so it must run before the next
// nextEntry call. planned has to come from the planner, which has already checked the path.
void writeEntry(archive *reader, ArchiveKind kind, const QString &target, const PlannedEntry &planned)
{
    const QString path = QDir(target).filePath(planned.relativePath);
    // Archives may list a file without listing its folders, so the parents are made here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    // NewOnly makes the open fail if the file exists, so one entry cannot overwrite another.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FilePermissionFailure(QStringLiteral("cannot create an unpacked file"));
    static thread_local QByteArray buffer(1 << 16, '\0');
    qint64 written = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer.data(), std::size_t(buffer.size()));
        if (got < 0)
            unreadable(kind, reader);
        if (got == 0)
            break;
        // Counted before the block is written, so data beyond the declared size never reaches the
        // file.
        written += got;
        // The plan trusted the declared size; the data may not exceed it.
        if (written > planned.size)
            throw UnsafeArchiveEntry(
                planned.relativePath, QStringLiteral("entry holds more than its declared size"));
        if (out.write(buffer.constData(), got) != got)
            throw FilePermissionFailure(QStringLiteral("cannot write an unpacked file"));
    }
    // Hands Qt's buffered bytes to the system, where a full disk can still show up. Getting them
    // onto the disk is left to syncFolder.
    if (!out.flush())
        throw FilePermissionFailure(QStringLiteral("cannot write an unpacked file"));
    if (planned.executable) {
        using P = QFileDevice::Permission;
        // Amounts to mode 0755. Only the fact that some execute bit was set is taken from the
        // archive, not its other mode bits.
        out.setPermissions(P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadUser | P::WriteUser
            | P::ExeUser | P::ReadGroup | P::ExeGroup | P::ReadOther | P::ExeOther);
    }
}

// Flushes every unpacked file to the disk at once, before the tree counts as ready.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        throw FilePermissionFailure(QStringLiteral("cannot open the unpacked folder"));
    // syncfs covers the entire file system the folder is on, which spares a sync per file. The
    // result is kept so that the descriptor is closed before a failure throws.
    const int synced = ::syncfs(fd);
    ::close(fd);
    if (synced != 0)
        throw FilePermissionFailure(QStringLiteral("cannot flush the unpacked folder"));
}

} // namespace

void extractArchive(
    const QString &archivePath, const QString &readyDirectory, const CancelFlag &cancel, qint64 capBytes)
{
    const ArchiveKind kind = archiveKindOf(QFileInfo(archivePath).fileName());
    // Keyed by the raw name bytes, the same form headerOf returns. It stays empty for a tar.gz,
    // whose lookups then all give -1.
    QHash<QByteArray, qint64> storedSizes;
    if (kind == ArchiveKind::zip) {
        for (const ZipDirectoryEntry &entry : zipDirectoryOf(archivePath))
            storedSizes.insert(entry.name, entry.compressedSize);
    }
    // Unpacked beside the ready tree as each entry is judged, and only a
    // whole, safe unpacking replaces the tree; a refusal discards the lot.
    const QString incoming = readyDirectory + QStringLiteral(".incoming");
    // Clears what an interrupted run may have left; writeEntry would fail on any file still there.
    if (!removeTree(incoming) || !QDir().mkpath(incoming))
        throw FilePermissionFailure(QStringLiteral("cannot make the unpacking folder"));
    try {
        ExtractionPlanner planner(capBytes);
        const ArchiveHandle reader = openArchive(archivePath, kind);
        while (archive_entry *entry = nextEntry(reader.get(), kind)) {
            // Checked once per entry, so a cancel during a large file takes effect after that
            // file.
            stopIfCancelled(cancel);
            ArchiveEntryHeader header = headerOf(entry);
            header.storedSize = storedSizes.value(header.name, -1);
            const PlannedEntry planned = planner.add(header);
            if (planned.isDirectory)
                QDir().mkpath(QDir(incoming).filePath(planned.relativePath));
            else
                writeEntry(reader.get(), kind, incoming, planned);
        }
        // Must come before the rename; otherwise a power cut could leave a ready tree whose files
        // are empty or incomplete.
        syncFolder(incoming);
        // The rename does not replace an existing folder, so the old tree goes first. From here
        // until the rename there is no ready tree, and a failure in between leaves none.
        if (!removeTree(readyDirectory))
            throw FilePermissionFailure(QStringLiteral("cannot remove the previous ready tree"));
        if (!QDir().rename(incoming, readyDirectory))
            throw FilePermissionFailure(QStringLiteral("cannot move the unpacked tree into place"));
    } catch (...) {
        (void)removeTree(incoming);
        // Rethrows the original failure; the result of the cleanup is dropped so that it cannot
        // hide the cause.
        throw;
    }
}

// Parameters are taken by value because the coroutine outlives the call that started it. A hash
// mismatch throws at the first await, before the ready folder or its ".incoming" sibling is
// touched.
QCoro::Task<void> verifyAndExtractArtifact(
    QString archivePath, QString readyDirectory, QString expectedSha256, CancelFlag cancel, qint64 capBytes)
{
    // Each task named before it is awaited: GCC 12 destroys a temporary of
    // the awaited expression twice.
    auto verified = verifyArtifactHash(archivePath, expectedSha256);
    co_await verified;
    auto extracted = onWorker([archivePath, readyDirectory, cancel, capBytes] {
        extractArchive(archivePath, readyDirectory, cancel, capBytes);
    });
    co_await extracted;
}

} // namespace tl::update
