#pragma once

#include "tl_document/backup_entry.h"
#include "tl_store/open_services.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <span>

namespace tl {
class Clock;
}

namespace tl::document {

// Runs a copy step so that no write of the open document interleaves with
// it: on the document's database thread, inside one of its transactions.
using SerializeCopy = std::function<QCoro::Task<void>(std::function<void()> copy)>;

struct CopyOptions {
    // The raw key of an encrypted file: its copy is made through the key, so
    // what still lies in the write-ahead log is copied too.
    std::span<const unsigned char> key = {};
};

// Named copies of document files: taking one with a reason, listing and
// pruning a document's copies, and copying document files so that a copy
// exists under its final name only once complete. Holds no state beyond the
// support folder and the clock that names copies; the folders are the state.
//
// The calls without a task run where they are called (the UI thread, or the
// document's database thread for the copies the store asks for); nothing is
// shared between calls.
class BackupService final : public db::BackupSnapshots {
public:
    static constexpr int keepCount = 20;

    // `supportFolder`: the document support folder; `applicationSupport`
    // the folder that holds it (documents inside it keep their backups
    // beside them). The clock must outlive the service.
    BackupService(QString supportFolder, QString applicationSupport, const Clock &clock);

    // Copies the document under the reason into its backups folder, with its
    // key container, then prunes. The copy's path, or none when the file is
    // missing or anything failed; never throws.
    [[nodiscard]] QCoro::Task<std::optional<QString>> snapshot(
        QString documentPath, QString reason, SerializeCopy serialize = {}, CopyOptions options = {});
    // The same without serialisation, at once.
    [[nodiscard]] std::optional<QString> snapshotFile(
        const QString &documentPath, const QString &reason) override;
    [[nodiscard]] std::optional<QString> snapshotNow(
        const QString &documentPath, const QString &reason, const CopyOptions &options);

    // Newest first; empty on any failure.
    [[nodiscard]] QList<BackupEntry> list(const QString &documentPath) const;
    // Removes the half-written copies of this document's backups that a
    // killed copy left in its backup folder; the caller holds its lock.
    void sweepInterruptedCopies(const QString &documentPath) const noexcept;
    // An "on-open" backup is dated today (local time).
    [[nodiscard]] bool hasSnapshotToday(const QString &documentPath) const;
    // The entries (newest first, as list() gives them) to delete: the oldest
    // ones beyond keepCount, never the newest of any reason. Oldest first.
    [[nodiscard]] static QList<BackupEntry> entriesToPrune(const QList<BackupEntry> &newestFirst);
    // Never fails.
    void prune(const QString &documentPath) const;

    // A consistent copy where the engine can make one, else a byte copy of
    // a file whose log holds nothing more; written under target + ".tmp" and
    // renamed. Failures propagate (tl::Failure); the temporary never stays.
    static void copyDocument(const QString &source, const QString &target, const CopyOptions &options = {});
    // Byte copy through target + ".tmp"; failures propagate.
    static void copyFileAtomic(const QString &source, const QString &target);
    [[nodiscard]] static QString sidecarPath(const QString &filePath);
    // The source's key container, when it has one, beside the target.
    static void pairSidecarInto(const QString &source, const QString &target);

    // The folder a document's backups go to.
    [[nodiscard]] QString backupFolder(const QString &documentPath) const;
    // 64-bit FNV-1a of the path's UTF-16 code units, top bit cleared, 16 hex digits.
    [[nodiscard]] static QString pathKey(const QString &normalisedAbsolutePath);
    // yyyyMMdd-HHmmss
    [[nodiscard]] static QString stamp(const QDateTime &local);
    [[nodiscard]] QString backupFileName(const QString &documentPath, const QString &reason) const;

private:
    QString m_supportFolder;
    QString m_applicationSupport;
    const Clock &m_clock;
};

} // namespace tl::document
