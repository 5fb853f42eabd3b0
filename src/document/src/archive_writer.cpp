// Writing an archive: a consistent copy of the open document, pruned to the
// period, given its attachment files, checked against counts taken with the
// copy, and published over the target so that a failure puts back what stood
// there.
#include "tl_document/archive.h"

#include "tl_document/attachment_service.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_commands.h"
#include "tl_document/document_copies.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_session.h"

#include "tl_core/ids/uid.h"
#include "tl_core/time/clock.h"
#include "tl_core/message_ids.h"
#include "tl_schema/converters.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"
#include "tl_store/document_key.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

namespace tl::document {
namespace {

// Ids go into IN lists at most 500 at a time, which bounds the number of bound parameters in one
// statement.
constexpr qsizetype kSlice = 500;

// The UTF-16 form keeps names outside ASCII intact on Windows, where a narrow string would be read
// in the local code page.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Meant for paths that may not exist. A missing file is no error to std::filesystem::remove, and a
// real error is dropped so that a cleanup cannot hide the failure that led to it.
void removeQuietly(const QString &path) noexcept
{
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

// symlink_status looks at the link and not at what it points to, so a dangling link still counts
// as something standing at the path and gets moved aside by publish.
bool existsOnDisk(const QString &path)
{
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ignored));
}

// The error text carries bare file names, not the folders they are in.
void renameOnDisk(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (error)
        throw ArchiveFailure(QStringLiteral("could not move %1 to %2: %3")
                                 .arg(QFileInfo(from).fileName(), QFileInfo(to).fileName(),
                                     QString::fromStdString(error.message())));
}

// Binds the arguments in list order, with SQL parameter numbers starting at 1 where the list
// starts at 0. A query that yields no row counts as 0.
qint64 countOf(db::Connection &connection, const QString &sql, const QList<db::Value> &args = {})
{
    db::Statement statement = connection.prepare(sql.toStdString());
    for (qsizetype i = 0; i < args.size(); ++i)
        statement.bind(int(i + 1), args[i]);
    return statement.step() ? statement.columnInt64(0) : 0;
}

// A count of 3 gives "?,?,?". The callers step through non-empty id lists, so they never ask for
// an empty IN list.
QString placeholders(qsizetype n)
{
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QLatin1Char(','));
}

// What the archive must hold, counted on the open document.
struct Counts {
    qint64 transactions = 0;
    qint64 splitLines = 0;
    qint64 tags = 0;
    qint64 attachments = 0;
    qint64 investmentTransactions = 0;
};

// Applies the same conditions as the deletes in prune, so both must change together or verify will
// reject a good archive. It has to run in the transaction that takes the copy; otherwise an edit
// in between would shift the numbers.
Counts sourceCounts(db::Connection &connection, QDate cutoff)
{
    // The bound is inclusive here (date <= ?) and prune deletes only date > ?, so a transaction
    // dated on the cutoff day itself is counted and kept.
    const qint64 bound = db::CalendarDayConverter::toSql(cutoff);
    QList<qint64> ids;
    {
        db::Statement live
            = connection.prepare("SELECT id FROM transactions WHERE deleted_at IS NULL AND date <= ?");
        live.bind(1, bound);
        while (live.step())
            ids.append(live.columnInt64(0));
    }
    Counts counts;
    counts.transactions = ids.size();
    // With 1200 live transactions the slices start at 0, 500 and 1000 and hold 500, 500 and 200
    // ids. Each id is in exactly one slice, so the partial counts add up without counting a row
    // twice.
    for (qsizetype start = 0; start < ids.size(); start += kSlice) {
        const QList<qint64> slice = ids.mid(start, kSlice);
        const QList<db::Value> args(slice.cbegin(), slice.cend());
        const QString in = placeholders(slice.size());
        counts.tags += countOf(connection,
            QStringLiteral("SELECT COUNT(*) FROM transaction_tags WHERE transaction_id IN (%1)").arg(in),
            args);
        // Attachments carry their own deletion mark, so a deleted attachment on a live transaction
        // is left out, just as prune removes it.
        counts.attachments += countOf(connection,
            QStringLiteral("SELECT COUNT(*) FROM transaction_attachments WHERE deleted_at IS NULL AND "
                           "transaction_id IN (%1)")
                .arg(in),
            args);
        counts.splitLines += countOf(connection,
            QStringLiteral("SELECT COUNT(*) FROM transaction_splits WHERE transaction_id IN (%1)").arg(in),
            args);
    }
    counts.investmentTransactions = countOf(connection,
        QStringLiteral("SELECT COUNT(*) FROM investment_transactions WHERE deleted_at IS NULL AND date <= ?"),
        {bound});
    return counts;
}

// What prune leaves behind: the surviving transactions by id, and the account count that verify
// compares against later.
struct Pruned {
    ArchivedSet archived;
    qint64 accounts = 0;
};

// Cuts the copy down in one transaction, then reads back what survived. The order of the deletes
// matters: transactions go first because the later statements decide by what is still in that
// table, and each lookup table follows the tables that refer to it.
Pruned prune(db::Connection &archive, QDate cutoff)
{
    const qint64 bound = db::CalendarDayConverter::toSql(cutoff);
    const auto run = [&](const char *sql, const QList<db::Value> &args = {}) {
        db::Statement statement = archive.prepare(sql);
        for (qsizetype i = 0; i < args.size(); ++i)
            statement.bind(int(i + 1), args[i]);
        statement.execute();
    };
    archive.exec("PRAGMA foreign_keys = OFF");
    archive.transaction([&] {
        run("DELETE FROM transactions WHERE deleted_at IS NOT NULL OR date > ?", {bound});
        run("DELETE FROM transaction_splits WHERE transaction_id NOT IN (SELECT id FROM transactions)");
        run("DELETE FROM transaction_tags WHERE transaction_id NOT IN (SELECT id FROM transactions)");
        // The explicit NULL test is needed because NULL NOT IN (...) is never true in SQL, so a
        // row without a transaction would otherwise stay and break the attachment count.
        run("DELETE FROM transaction_attachments WHERE deleted_at IS NOT NULL OR transaction_id IS NULL OR "
            "transaction_id NOT IN (SELECT id FROM transactions)");
        // The archive's rows keep no link to a synced blob. copyAttachmentFiles therefore has to
        // take the blob id and length from the open document's rows, matched by uid.
        run("UPDATE transaction_attachments SET blob_id = NULL, blob_content_length = NULL, "
            "blob_content_type = "
            "NULL, blob_wrap_v = NULL, blob_wrap_nonce = NULL, blob_wrapped_key = NULL, blob_base_nonce = "
            "NULL");
        run("DELETE FROM investment_transactions WHERE deleted_at IS NOT NULL OR date > ?", {bound});
        // An investment transaction inside the period may be linked to a transaction that was just
        // deleted. The link is cleared and the row itself stays.
        run("UPDATE investment_transactions SET linked_transaction_id = NULL WHERE linked_transaction_id IS "
            "NOT "
            "NULL AND linked_transaction_id NOT IN (SELECT id FROM transactions)");
        run("DELETE FROM investment_prices WHERE investment_id NOT IN (SELECT investment_id FROM "
            "investment_transactions)");
        // An investment with no transaction left in the period goes, whatever its prices were;
        // those are removed by the statement before this one.
        run("DELETE FROM investments WHERE id NOT IN (SELECT investment_id FROM investment_transactions)");
        for (const char *table : {"scheduled_transactions", "goals", "bank_feed_links", "split_records",
                 "trips", "segments", "balance_checkpoints", "document_protections", "pending_changes",
                 "sync_pending_apply", "sync_pending_relink"})
            archive.exec("DELETE FROM " + std::string(table));
        // Reconciliations follow the same inclusive cutoff as transactions. Those of accounts that
        // are dropped go further down, together with the account.
        run("DELETE FROM reconciliations WHERE deleted_at IS NOT NULL OR date > ?", {bound});
        // Ids are collected first and deleted after the reading statement has ended, so accounts
        // is not changed while it is being read.
        QList<qint64> unused;
        {
            // An account is in use when a transaction, a transfer on either a transaction or a
            // split line, or an investment transaction names it. The IS NOT NULL filters are
            // essential: a single NULL in the list would make NOT IN true for no account at all.
            db::Statement accounts = archive.prepare(
                "SELECT id, initial_balance FROM accounts WHERE id NOT IN (SELECT account_id AS a FROM "
                "transactions UNION SELECT transfer_account_id FROM transactions WHERE transfer_account_id "
                "IS "
                "NOT NULL UNION SELECT transfer_account_id FROM transaction_splits WHERE transfer_account_id "
                "IS "
                "NOT NULL UNION SELECT account_id FROM investment_transactions)");
            while (accounts.step()) {
                // The opening balance is text, so it is parsed as a decimal instead of being
                // compared in SQL. An unused account goes only when its balance reads as zero; one
                // with another balance, or with text that does not parse, is kept.
                const auto balance = Decimal::tryParse(accounts.columnText(1));
                if (balance && balance->isZero())
                    unused.append(accounts.columnInt64(0));
            }
        }
        for (qsizetype start = 0; start < unused.size(); start += kSlice) {
            const QList<qint64> slice = unused.mid(start, kSlice);
            const QList<db::Value> args(slice.cbegin(), slice.cend());
            const QString in = placeholders(slice.size());
            // Two statements per slice, reconciliations before their accounts, because no cascade
            // runs while foreign keys are off.
            for (const QString &sql : {QStringLiteral("DELETE FROM reconciliations WHERE account_id IN (%1)"),
                     QStringLiteral("DELETE FROM accounts WHERE id IN (%1)")}) {
                db::Statement statement = archive.prepare(sql.arg(in).toStdString());
                for (qsizetype i = 0; i < args.size(); ++i)
                    statement.bind(int(i + 1), args[i]);
                statement.execute();
            }
        }
        // Payees must be pruned before categories: the category statement keeps the default
        // category of each payee that is still there, so leftover payees would hold on to
        // categories nobody uses.
        run("DELETE FROM payees WHERE id NOT IN (SELECT payee_id FROM transactions WHERE payee_id IS NOT "
            "NULL) "
            "AND id NOT IN (SELECT payee_id FROM category_learning_rules WHERE payee_id IS NOT NULL)");
        run("DELETE FROM categories WHERE id NOT IN (SELECT category_id FROM transactions WHERE category_id "
            "IS NOT "
            "NULL) AND id NOT IN (SELECT category_id FROM transaction_splits WHERE category_id IS NOT NULL) "
            "AND id "
            "NOT IN (SELECT category_id FROM budget_limit_history) AND id NOT IN (SELECT category_id FROM "
            "category_learning_rules) AND id NOT IN (SELECT default_category_id FROM payees WHERE "
            "default_category_id IS NOT NULL)");
        // Runs after the account deletes, so a bank whose last account was dropped goes too.
        run("DELETE FROM banks WHERE id NOT IN (SELECT bank_id FROM accounts WHERE bank_id IS NOT NULL)");
        // Prefix patterns, matched with LIKE. The "sync.%" entry is the one verify checks again
        // and expects to find empty.
        for (const char *pattern : {"sync.%", "uidkey.%", "attachment.addedHere%", "legacy_import_%",
                 "bankfeed.%", "children.%", "atelio_split.%", "archive.removed.%"})
            run("DELETE FROM settings WHERE key LIKE ?", {QString::fromLatin1(pattern)});
        run("DELETE FROM settings WHERE key IN ('backup.pathHistory', 'children.cleared')");
        // The archive gets a document uid of its own and does not share the source's. Deleting
        // before inserting works whether or not the copy had such a row.
        run("DELETE FROM settings WHERE key = 'document.uid'");
        run("INSERT INTO settings (key, value) VALUES ('document.uid', ?)", {newUid()});
    });
    archive.exec("PRAGMA foreign_keys = ON");
    // VACUUM cannot run inside a transaction. It rebuilds the file, so the space of the deleted
    // rows does not stay in the archive.
    archive.exec("VACUUM");
    Pruned out;
    // Read from the pruned copy, so the set holds exactly the transactions that made it into the
    // archive. A missing uid or update time leaves that field of the entry at its default.
    db::Statement rows = archive.prepare("SELECT id, uid, updated_at FROM transactions");
    while (rows.step()) {
        ArchivedTransaction entry;
        if (!rows.isNull(1))
            entry.uid = rows.columnText(1);
        if (!rows.isNull(2))
            entry.updatedAt = db::timestampOfSeconds(rows.columnInt64(2));
        out.archived.insert(rows.columnInt64(0), entry);
    }
    out.accounts = countOf(archive, QStringLiteral("SELECT COUNT(*) AS c FROM accounts"));
    return out;
}

// Judges the finished temporary file before it is published; the first mismatch throws. It has to
// run after copyAttachmentFiles, which still updates rows.
void verify(db::Connection &archive, const Counts &expected, qint64 accounts)
{
    {
        db::Statement check = archive.prepare("PRAGMA integrity_check");
        // A sound database answers with exactly one row reading "ok". The second step must find no
        // further row, because problems are reported as rows of their own.
        const bool ok = check.step() && check.columnText(0) == QLatin1String("ok") && !check.step();
        if (!ok)
            throw ArchiveFailure(QStringLiteral("the archive did not pass the integrity check"));
    }
    {
        // Yields one row for each violation. This is what catches a table that prune missed while
        // enforcement was off.
        db::Statement check = archive.prepare("PRAGMA foreign_key_check");
        qint64 dangling = 0;
        while (check.step())
            ++dangling;
        if (dangling > 0)
            throw ArchiveFailure(QStringLiteral("the archive has %1 dangling reference(s)").arg(dangling));
    }
    // Most of the expected numbers come from the open document. The account figure is the one
    // prune took from the archive itself, as which accounts survive is decided only there, so it
    // shows changes made after pruning. Sync settings must be gone entirely.
    const std::pair<const char *, std::pair<qint64, const char *>> checks[] = {
        {"SELECT COUNT(*) AS c FROM transactions", {expected.transactions, "transactions"}},
        {"SELECT COUNT(*) AS c FROM transaction_splits", {expected.splitLines, "split lines"}},
        {"SELECT COUNT(*) AS c FROM transaction_tags", {expected.tags, "tags"}},
        {"SELECT COUNT(*) AS c FROM transaction_attachments", {expected.attachments, "attachments"}},
        {"SELECT COUNT(*) AS c FROM investment_transactions",
            {expected.investmentTransactions, "investment transactions"}},
        {"SELECT COUNT(*) AS c FROM accounts", {accounts, "accounts"}},
        {"SELECT COUNT(*) AS c FROM settings WHERE key LIKE 'sync.%'", {0, "sync settings"}},
    };
    for (const auto &[sql, wanted] : checks) {
        const qint64 actual = countOf(archive, QString::fromLatin1(sql));
        if (actual != wanted.first)
            throw ArchiveFailure(QStringLiteral("the archive holds %1 %2, expected %3")
                                     .arg(actual)
                                     .arg(QString::fromLatin1(wanted.second))
                                     .arg(wanted.first));
    }
}

// The open document's attachment rows as the file copy needs them.
struct SourceAttachment {
    std::optional<QString> blobId;
    std::optional<qint64> blobLength;
};

// Returns the last extension with its dot, or nothing unless it is 1 to 10 ASCII letters or
// digits: "scan.tar.gz" gives ".gz", while "note.a b" gives an empty string.
QString extensionOf(const QString &name)
{
    static const QRegularExpression shortExtension(QStringLiteral("^\\.[A-Za-z0-9]{1,10}$"));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? name.mid(dot) : QString();
    return shortExtension.match(extension).hasMatch() ? extension : QString();
}

// The name under which `source` goes into `folder`: its own, else
// "name (2).ext" up to 999, taking one that already holds the same bytes.
QString freeName(const QString &folder, const QString &name, const QString &source, const Clock &clock)
{
    // A dot in first position does not start an extension, so ".env" is all stem and its second
    // candidate is ".env (2)".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // A taken name still fits when the file there equals the source byte for byte. The caller then
    // finds the destination present, copies nothing and does not list it as created, so a later
    // cleanup leaves that file alone.
    const auto fits = [&](const QString &candidate) {
        const QString path = QDir(folder).filePath(candidate);
        return !QFileInfo::exists(path) || sameFileContent(path, source);
    };
    if (fits(name))
        return name;
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (fits(candidate))
            return candidate;
    }
    // Reached once the plain name and the numbers 2 to 999 are all held by files with other
    // content.
    return QString::number(clock.now().toMSecsSinceEpoch() * 1000) + extension;
}

// Finds the file behind each remaining attachment, copies it into the archive's folder and records
// the name it received. Files it makes are added to created, which the caller deletes if a later
// step fails. A row whose file cannot be found is kept as it is and does not stop the archive.
void copyAttachmentFiles(const QString &temporary, std::span<const unsigned char> key,
    const QHash<QString, SourceAttachment> &sourceRows, const AttachmentService &source,
    const AttachmentService &target, const Clock &clock, QStringList &created)
{
    db::Connection archive(
        temporary, {.mode = db::OpenMode::readWrite, .key = key, .cacheSizeKiB = std::nullopt});
    db::applyUntrustedFilePrecautions(archive);
    struct Row {
        qint64 id;
        QString uid;
        QString fileName;
        QString storedPath;
    };
    // Rows are read completely before the loop, so the updates below do not run while a read of
    // the same table is open.
    QList<Row> rows;
    {
        db::Statement read
            = archive.prepare("SELECT id, uid, file_name, stored_path FROM transaction_attachments");
        while (read.step())
            rows.append({read.columnInt64(0), read.isNull(1) ? QString() : read.columnText(1),
                read.columnText(2), read.columnText(3)});
    }
    if (rows.isEmpty())
        return;
    const QString from = QDir::cleanPath(source.directory().absolutePath());
    const QString to = QDir::cleanPath(target.directory().absolutePath());
    // When both documents use one attachments folder, a stored file is already where the archive
    // will look for it, and only a synced download still needs a copy.
    const bool sameFolder = sameDocumentPath(from, to);
    for (const Row &row : rows) {
        // A synced download is tried first, and taken only if its size equals the length recorded
        // in the open document. The file at the stored path is the fallback.
        std::optional<QString> file;
        bool downloaded = false;
        const auto sourceRow = sourceRows.constFind(row.uid);
        // A NULL uid was read as an empty string, so it is excluded here and cannot match a source
        // row.
        if (!row.uid.isEmpty() && sourceRow != sourceRows.cend() && sourceRow->blobId
            && sourceRow->blobLength) {
            file = source.syncedFileFor(*sourceRow->blobId, *sourceRow->blobLength);
            downloaded = file.has_value();
        }
        // The stored path comes out of the database, so it is checked before it is turned into a
        // path on disk.
        if (!file && !row.storedPath.isEmpty() && source.isSafeStoredPath(row.storedPath)) {
            const QString stored = source.absolutePath(row.storedPath);
            if (QFileInfo(stored).isFile())
                file = stored;
        }
        if (!file || (sameFolder && !downloaded))
            continue;
        QString name = row.storedPath;
        // A download is named after the recorded file name, reduced to its last component with
        // either kind of slash: "C:\scans\bill.pdf" becomes "bill.pdf". Without a slash
        // lastIndexOf gives -1, and mid(0) keeps the whole name.
        if (downloaded) {
            name = row.fileName;
            name.replace(QLatin1Char('\\'), QLatin1Char('/'));
            name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        }
        // A name such as ".pdf" or one with folders in it is replaced by "attachment" plus its
        // short extension, here "attachment.pdf".
        if (!isPlainName(name))
            name = QStringLiteral("attachment") + extensionOf(name);
        const QString chosen = freeName(to, name, *file, clock);
        const QString destination = QDir(to).filePath(chosen);
        if (!QFileInfo::exists(destination)) {
            if (!QDir().mkpath(to))
                throw ArchiveFailure(QStringLiteral("the attachments folder could not be made"));
            BackupService::copyFileAtomic(*file, destination);
            // Listed only once the copy has succeeded, so cleanup deletes files made by this run
            // and no others.
            created.append(destination);
        }
        if (chosen != row.storedPath) {
            db::Statement update
                = archive.prepare("UPDATE transaction_attachments SET stored_path = ? WHERE id = ?");
            update.bind(1, chosen).bind(2, row.id).execute();
        }
    }
}

// Used before a run, with an empty created list, to clear leftovers under the same temporary name,
// and after a failure to take back everything the run made. The -journal, -wal and -shm names are
// SQLite's companions of the database file.
void cleanup(const QString &temporary, const QString &temporaryKeys, const QStringList &created) noexcept
{
    for (const QString &path : {temporary, temporaryKeys, temporary + QStringLiteral(".tmp"),
             temporaryKeys + QStringLiteral(".tmp"), temporary + QStringLiteral("-journal"),
             temporary + QStringLiteral("-wal"), temporary + QStringLiteral("-shm")})
        removeQuietly(path);
    for (const QString &path : created)
        removeQuietly(path);
}

// Both the archive and its key sidecar have to change over together, as an encrypted database is
// of no use with another file's keys. The injected rename performs only the two final moves;
// setting old files aside uses renameOnDisk.
void publish(const QString &target, const QString &temporary, const QString &temporaryKeys,
    const std::function<void(const QString &, const QString &)> &rename)
{
    QList<std::pair<QString, QString>> displaced;
    const QString targetKeys = BackupService::sidecarPath(target);
    const auto putBack = [&] {
        removeQuietly(target);
        removeQuietly(targetKeys);
        for (const auto &[original, aside] : displaced) {
            std::error_code ignored;
            std::filesystem::rename(fsPath(aside), fsPath(original), ignored);
        }
    };
    try {
        // The old sidecar is moved away even if the new archive has none. Left in place, it would
        // sit beside an unencrypted archive as if it belonged to it.
        for (const QString &path : {target, targetKeys}) {
            if (!existsOnDisk(path))
                continue;
            // "2023.db" is set aside as "2023.db.replaced-by-archive" in the same folder. A
            // leftover under that name is removed first.
            const QString aside = path + QStringLiteral(".replaced-by-archive");
            removeQuietly(aside);
            renameOnDisk(path, aside);
            displaced.append({path, aside});
        }
        rename(temporary, target);
        // The temporary sidecar exists only when the copied document is encrypted.
        if (QFileInfo::exists(temporaryKeys))
            rename(temporaryKeys, targetKeys);
    } catch (...) {
        putBack();
        throw;
    }
    // The previous files are dropped only after both new ones are in place.
    for (const auto &[original, aside] : displaced)
        removeQuietly(aside);
}

} // namespace

// The base class is initialized before m_text, so arg() has already copied the text when it is
// moved into the member.
ArchiveFailure::ArchiveFailure(QString text)
    : Failure(FailureReason::io, msg::archiveWriteFailed(),
        QStringLiteral("ArchiveFailure(%1)").arg(text))
    , m_text(std::move(text))
{
}

// Accepts a single path component that does not start with a dot. Both slashes are refused on
// every platform, so a name recorded on Windows cannot pass elsewhere merely because a backslash
// is legal there.
bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('.')))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && QFileInfo(name).fileName() == name;
}

// Compares in widening steps: the paths as given, the paths with links resolved, and finally the
// identity of the files on disk. One match is enough.
bool archiveTargetIsThisDocument(const QString &documentPath, const QString &targetPath)
{
    if (sameDocumentPath(documentPath, targetPath))
        return true;
    const QString documentCanonical = QFileInfo(documentPath).canonicalFilePath();
    const QString targetCanonical = QFileInfo(targetPath).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so without the emptiness test two
    // missing files would count as the same.
    if (!documentCanonical.isEmpty() && documentCanonical == targetCanonical)
        return true;
    // A target usually does not exist yet and then has no canonical path. In that case its folder
    // is resolved and the file name appended, which still sees through a linked folder; if even
    // the folder is missing, the cleaned absolute path is used.
    const auto resolved = [](const QString &path) {
        std::error_code error;
        const auto file = std::filesystem::canonical(fsPath(path), error);
        if (!error)
            return QString::fromStdU16String(file.u16string());
        const QFileInfo info(path);
        const auto folder = std::filesystem::canonical(fsPath(info.absolutePath()), error);
        if (!error)
            return QDir(QString::fromStdU16String(folder.u16string())).filePath(info.fileName());
        return QDir::cleanPath(info.absoluteFilePath());
    };
    const QString document = resolved(documentPath);
    const QString target = resolved(targetPath);
    if (sameDocumentPath(document, target))
        return true;
    try {
        std::error_code error;
        if (!std::filesystem::is_regular_file(fsPath(target), error) || error)
            return false;
        // Asks the file system whether both paths lead to one file, which also recognizes hard
        // links, whose paths differ even after links are resolved.
        const bool same = std::filesystem::equivalent(fsPath(document), fsPath(target), error);
        return !error && same;
    } catch (...) {
        return false;
    }
}

// Copies, prunes, adds attachment files, verifies and publishes, all on a hidden temporary file
// until the last step. The parameters are taken by value because the coroutine suspends and its
// frame must own them.
QCoro::Task<ArchiveWritten> writeArchive(QString target, std::shared_ptr<const db::DocumentKey> key,
    std::shared_ptr<DocumentSession> session, QString documentPath, QDate cutoff, ArchiveWriteOptions options)
{
    if (archiveTargetIsThisDocument(documentPath, target))
        throw ArchiveFailure(QStringLiteral("the archive would replace this document"));
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    // The temporary sits in the target's own folder, as ".2023.db.archiving" for "2023.db", so the
    // final rename stays on one file system.
    const QString temporary
        = QDir(folder).filePath(QStringLiteral(".") + targetInfo.fileName() + QStringLiteral(".archiving"));
    const QString temporaryKeys = BackupService::sidecarPath(temporary);
    // Only a view into key; the shared pointer held in the coroutine frame keeps the bytes alive
    // across each co_await.
    const std::span<const unsigned char> keyBytes = key ? key->bytes() : std::span<const unsigned char> {};
    const std::function<void(const QString &, const QString &)> rename = options.rename
        ? options.rename
        : [](const QString &from, const QString &to) { renameOnDisk(from, to); };
    QStringList created;
    try {
        auto cleaned = session->waitForImportStashCleanup();
        if (!co_await cleaned)
            throw ArchiveFailure(QStringLiteral("the document was closed"));
        // Moves committed pages from the write-ahead log into the database file ahead of the copy.
        // It is a step of its own because SQLite refuses a checkpoint inside a write transaction.
        auto checkpoint = session->run(
            [](db::AppDatabase &database) { database.connection().exec("PRAGMA wal_checkpoint(FULL)"); });
        co_await checkpoint;
        if (!QDir().mkpath(folder))
            throw ArchiveFailure(QStringLiteral("the archive's folder could not be made"));
        cleanup(temporary, temporaryKeys, {});

        // One transaction of the open document: no edit lands between the
        // copy and the counts it is checked against.
        auto copied = session->run([documentPath, temporary, keyBytes, cutoff](db::AppDatabase &database) {
            return database.transaction([&] {
                copyDocumentUnit(documentPath, temporary, {.includeAttachments = false, .key = keyBytes});
                return sourceCounts(database.connection(), cutoff);
            });
        });
        // Waiting here also carries over a failure from the copy or the counting, before the
        // temporary file is touched.
        const Counts expected = co_await copied;
        DocumentLock::release(temporary, keyBytes);

        // Whether the copy is encrypted is read from its sidecar, not from the key argument. A key
        // passed along with an unencrypted document is not used to open the archive.
        const bool encrypted = QFileInfo::exists(temporaryKeys);
        if (encrypted && keyBytes.empty())
            throw ArchiveFailure(QStringLiteral("no key for an encrypted document"));
        const std::span<const unsigned char> archiveKey
            = encrypted ? keyBytes : std::span<const unsigned char> {};
        const db::OpenOptions open {
            .mode = db::OpenMode::readWrite, .key = archiveKey, .cacheSizeKiB = std::nullopt};

        Pruned pruned;
        {
            // Our own fresh copy: VACUUM needs the attach that the
            // precautions for outside files switch off.
            db::Connection archive(temporary, open);
            pruned = prune(archive, cutoff);
        }

        // Rows without a uid are skipped, since the uid is the only link between a source row and
        // its archived counterpart.
        auto reading = session->run([](db::AppDatabase &database) {
            QHash<QString, SourceAttachment> rows;
            db::Statement read
                = database.connection().prepare("SELECT uid, blob_id, blob_content_length FROM "
                                                "transaction_attachments WHERE uid IS NOT NULL");
            while (read.step())
                rows.insert(read.columnText(0),
                    {read.isNull(1) ? std::nullopt : std::optional<QString>(read.columnText(1)),
                        read.isNull(2) ? std::nullopt : std::optional<qint64>(read.columnInt64(2))});
            return rows;
        });
        const QHash<QString, SourceAttachment> sourceRows = co_await reading;
        copyAttachmentFiles(temporary, archiveKey, sourceRows, AttachmentService(documentPath),
            AttachmentService(target), session->clock(), created);

        {
            // A fresh connection, opened after the attachment updates and closed at the end of
            // this block, so the database is not open here when publish renames it.
            db::Connection archive(temporary, open);
            db::applyUntrustedFilePrecautions(archive);
            verify(archive, expected, pruned.accounts);
        }
        publish(target, temporary, temporaryKeys, rename);
        // Braced initializers are evaluated in order, so the size is taken before archived is
        // moved away. Putting the count after the move would risk reporting an empty set.
        co_return ArchiveWritten {.path = target,
            .transactionCount = int(pruned.archived.size()),
            .archived = std::move(pruned.archived)};
    } catch (const ArchiveFailure &) {
        // ArchiveFailure is itself a Failure, so its handler must stand first; it passes on
        // unchanged, while the handlers after it wrap the text of other failures in a new
        // ArchiveFailure.
        cleanup(temporary, temporaryKeys, created);
        throw;
    } catch (const Failure &failure) {
        cleanup(temporary, temporaryKeys, created);
        throw ArchiveFailure(QString::fromUtf8(failure.what()));
    } catch (const std::exception &failure) {
        cleanup(temporary, temporaryKeys, created);
        throw ArchiveFailure(QString::fromUtf8(failure.what()));
    }
}

} // namespace tl::document
