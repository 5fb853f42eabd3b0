// The update archive's entry checks: a zip's central directory read from any
// bytes, and a plan of any entries; a planned path never leaves its folder.
#include "fuzz_bytes.h"
#include "tl_update/archive_extract.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::update;
    const QByteArray bytes = tl::fuzz::bytesOf(data, size);
    try {
        for (const ZipDirectoryEntry &entry : readZipDirectory(bytes, bytes.size(),
                 [&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); })) {
            if (entry.compressedSize < 0 || entry.compressedSize > bytes.size() || entry.uncompressedSize < 0)
                std::abort();
        }
    } catch (const UnreadableArchive &) {
    }

    // One entry a line: a type byte, a size byte, then the name.
    std::vector<ArchiveEntryHeader> headers;
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.size() < 2)
            continue;
        const auto type = static_cast<ArchiveEntryHeader::Type>(static_cast<unsigned char>(line[0]) % 5);
        const qint64 declared = qint64(static_cast<unsigned char>(line[1])) << 24;
        headers.push_back(
            {line.mid(2), type, declared, static_cast<unsigned char>(line[1]) % 3 ? declared / 50 : 1});
    }
    std::vector<PlannedEntry> plan;
    try {
        plan = planSafeExtraction(headers);
    } catch (const ArtifactRefused &) {
        return 0;
    }
    qint64 total = 0;
    for (const PlannedEntry &entry : plan) {
        const QString &path = entry.relativePath;
        if (path.startsWith(u'/') || path.contains(u'\\') || path.split(u'/').contains(QStringLiteral(".."))
            || path.split(u'/').contains(QString()) != path.isEmpty())
            std::abort();
        for (const QChar c : path) {
            if (c.unicode() < 32 || c.unicode() > 126)
                std::abort();
        }
        total += entry.size;
    }
    if (total > kExtractionCapBytes)
        std::abort();
    return 0;
}
