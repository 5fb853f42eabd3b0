/*
 * Turns a list of entry descriptions into an archive file through libarchive. The small builders
 * fill a MadeEntry, and makeArchive writes a header for each entry in list order, followed by the
 * data of regular files. Names and link targets go in as given, so a test can describe an entry
 * that an extractor ought to refuse. A failed open or header throws std::runtime_error.
 */
#pragma once

// Writes the test archives at run time, so no archive binary is kept in the
// tree and each refusal case is built from what it shows.

#include <QByteArray>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tl::update::test {

struct MadeEntry {
    enum class Kind { file, directory, symlink, hardlink };
    QByteArray name;
    QByteArray data = {};
    Kind kind = Kind::file;
    QByteArray target = {}; // of a link
    bool executable = false;
};

inline MadeEntry file(QByteArray name, QByteArray data = "x")
{
    return {std::move(name), std::move(data)};
}
inline MadeEntry program(QByteArray name, QByteArray data)
{
    return {std::move(name), std::move(data), MadeEntry::Kind::file, {}, true};
}
inline MadeEntry folder(QByteArray name)
{
    return {std::move(name), {}, MadeEntry::Kind::directory};
}

// A zip (deflated) or a gzip-compressed tar, by the name's ending.
inline void makeArchive(const QString &path, const std::vector<MadeEntry> &entries)
{
    // With archive_write_free as the deleter, the writer is also released when a throw leaves the
    // function early.
    const std::unique_ptr<archive, int (*)(archive *)> writer(archive_write_new(), archive_write_free);
    const bool zip = path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
    if (zip) {
        archive_write_set_format_zip(writer.get());
        archive_write_set_options(writer.get(), "zip:compression=deflate");
    } else {
        archive_write_set_format_pax_restricted(writer.get());
        archive_write_add_filter_gzip(writer.get());
    }
    if (archive_write_open_filename(writer.get(), path.toLocal8Bit().constData()) != ARCHIVE_OK)
        throw std::runtime_error("cannot open the test archive");
    for (const MadeEntry &made : entries) {
        const std::unique_ptr<archive_entry, void (*)(archive_entry *)> entry(
            archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), made.name.constData());
        archive_entry_set_perm(entry.get(), made.executable ? 0755 : 0644);
        switch (made.kind) {
        case MadeEntry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The size is part of the header, so it has to be set before any data is written.
            archive_entry_set_size(entry.get(), made.data.size());
            break;
        case MadeEntry::Kind::directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            // A folder needs the execute bit to be entered, so this replaces the mode set above.
            archive_entry_set_perm(entry.get(), 0755);
            break;
        case MadeEntry::Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), made.target.constData());
            break;
        case MadeEntry::Kind::hardlink:
            // A hard link is a regular-file entry with a target; its data member is not written.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), made.target.constData());
            break;
        }
        // libarchive's codes fall with severity: a warning passes, while ARCHIVE_FAILED and
        // ARCHIVE_FATAL lie below ARCHIVE_WARN and throw.
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN)
            throw std::runtime_error(archive_error_string(writer.get()));
        if (made.kind == MadeEntry::Kind::file && !made.data.isEmpty())
            archive_write_data(writer.get(), made.data.constData(), std::size_t(made.data.size()));
    }
    archive_write_close(writer.get());
}

} // namespace tl::update::test
