#pragma once

#include "tl_core/failure.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tl::db {
class AppDatabase;
class DocumentKey;
} // namespace tl::db

namespace tl::document {

class DocumentSession;

// How many transactions a removal would take out of the open document.
struct ArchivePlan {
    int transactionCount = 0;
    friend bool operator==(const ArchivePlan &, const ArchivePlan &) = default;
};

// A transaction as it was written to the archive; the archive is a copy, so
// ids and uids are the open document's own.
struct ArchivedTransaction {
    std::optional<QString> uid;
    std::optional<QDateTime> updatedAt;
    friend bool operator==(const ArchivedTransaction &, const ArchivedTransaction &) = default;
};
using ArchivedSet = QHash<std::int64_t, ArchivedTransaction>;

struct ArchiveWritten {
    QString path;
    int transactionCount = 0;
    ArchivedSet archived;
};

struct ArchiveRemoval {
    int removedCount = 0;
};

// Why archived transactions were not removed.
enum class ArchiveStop { none, noBackup, documentChanged, removalFailed };

struct ArchiveOutcome {
    ArchiveWritten written;
    std::optional<ArchiveRemoval> removal;
    ArchiveStop stop = ArchiveStop::none;
};

// Writing the archive failed; nothing was left at the target that was not
// there before. The detail is "ArchiveFailure(" + text + ")".
class ArchiveFailure : public Failure {
public:
    explicit ArchiveFailure(QString text);
    [[nodiscard]] const QString &text() const noexcept { return m_text; }

private:
    QString m_text;
};

// The removal would have changed an account's balance at the end of the
// cutoff day or its total, so it was rolled back. The detail is
// "ArchiveInvariantViolated(" + message + ")"; the message names the account.
class ArchiveInvariantViolatedFailure : public Failure {
public:
    explicit ArchiveInvariantViolatedFailure(QString message);
    [[nodiscard]] const QString &violation() const noexcept { return m_message; }

private:
    QString m_message;
};

// True when the target names the document itself: the same path by the
// platform's rules, the same canonical or resolved path (links followed), or
// the same file on disk (a hard link).
[[nodiscard]] bool archiveTargetIsThisDocument(const QString &documentPath, const QString &targetPath);
// Not empty, its own last path component, not "." or "..", no leading dot.
[[nodiscard]] bool isPlainName(const QString &name);

struct ArchiveWriteOptions {
    // Moves a file to a new name, replacing nothing; tests make the publish
    // fail through it. None: the file system's rename.
    std::function<void(const QString &from, const QString &to)> rename = {};
};

// Writes the live transactions of the open document dated up to the cutoff,
// with what they need, to the target: copied from the document in one of its
// transactions, pruned, given its attachment files, verified against counts
// taken with the copy and published over the target in one step that is
// undone when it fails. The open document is only read. `key` is the open
// document's key (none when plain). Fails only with ArchiveFailure.
[[nodiscard]] QCoro::Task<ArchiveWritten> writeArchive(QString target,
    std::shared_ptr<const db::DocumentKey> key, std::shared_ptr<DocumentSession> session,
    QString documentPath, QDate cutoff, ArchiveWriteOptions options = {});

// On the database's thread.
[[nodiscard]] ArchivePlan planArchive(db::AppDatabase &database, QDate cutoff);

// Takes the archived transactions that are still as they were written out of
// the document (never the cash side of a trade) and folds their effect into
// their accounts' initial balances, all in one transaction. Throws
// ArchiveInvariantViolatedFailure, after rolling back, when a balance at the
// end of the cutoff day or a total would change. On the database's thread.
[[nodiscard]] ArchiveRemoval removeArchived(
    db::AppDatabase &database, QDate cutoff, const ArchivedSet &archived);

} // namespace tl::document
