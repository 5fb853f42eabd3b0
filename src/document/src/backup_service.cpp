/*
 * Takes timestamped copies of a document database, lists them and thins them out. A snapshot
 * writes to a ".tmp" name, renames that onto the final name, copies the ".tlkeys" sidecar if there
 * is one, and prunes last. Time and reason of a backup are kept in its file name: backupFileName
 * writes them and BackupEntry::fromFile reads them back, so the two must change together. The
 * snapshot methods catch standard exceptions, log them and return no path, so a caller that
 * depends on a backup has to check the result.
 */
#include "tl_document/backup_service.h"

#include "tl_core/ascii.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/clock.h"
#include "tl_sql/connection.h"
#include "tl_store/document_files.h"
#include "tl_store/untrusted_file_precautions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <set>

namespace tl::document {
namespace {

Q_LOGGING_CATEGORY(lcBackup, "BackupService")

const QString backupSuffix = QStringLiteral(".tldb");

QString normalisedAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString baseNameOf(const QString &path)
{
    // Drops just the last suffix: "budget.2024.tldb" gives "budget.2024". Writing a backup name
    // and matching its owner in list both rely on this result.
    return QFileInfo(path).completeBaseName();
}

Failure copyFailure(const QString &detail)
{
    qCDebug(lcBackup) << "copy failed:" << detail;
    return Failure(FailureReason::io, msg::documentBackupFailed(), detail);
}

void removeBackupQuietly(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// A copy that holds every committed page: the engine's own, with the key of
// an encrypted file, so the result is keyed the same way. False when the
// engine cannot read the file.
bool sqliteConsistentCopy(const QString &source, const QString &temporary, const CopyOptions &options)
{
    try {
        db::Connection connection(
            source, {.mode = db::OpenMode::readWrite, .key = options.key, .cacheSizeKiB = std::nullopt});
        // The precautions come before the copy, so they are in force when the document's contents
        // are read.
        db::applyUntrustedFilePrecautions(connection);
        db::copyDocumentTo(connection, temporary);
        return true;
    } catch (const std::exception &e) {
        qCDebug(lcBackup) << "consistent copy not possible:" << e.what();
        // A copy that failed halfway may have left a file behind. It goes before false is
        // returned, and copyDocument then tries the byte copy under the same temporary name.
        removeBackupQuietly(temporary);
        return false;
    }
}

// A byte copy of the main file misses what the write-ahead log still holds;
// it is only taken when the log is empty or gone.
void requireEmptyLog(const QString &source)
{
    // SQLite keeps its write-ahead log beside the database under the same name plus "-wal". A
    // missing or zero-length log passes.
    const QFileInfo log(source + QStringLiteral("-wal"));
    if (log.exists() && log.size() > 0)
        throw copyFailure(QStringLiteral("the write-ahead log still holds pages"));
}

void byteCopy(const QString &source, const QString &target)
{
    // QFile::copy refuses to overwrite, so an existing target has to go first.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        throw copyFailure(QStringLiteral("file copy refused"));
}

void renameOver(const QString &from, const QString &to)
{
    // QFile::rename does not replace an existing file either.
    QFile::remove(to);
    if (!QFile::rename(from, to))
        throw copyFailure(QStringLiteral("rename refused"));
}

std::optional<QDateTime> parseCompact(const QString &text)
{
    // Fifteen characters are eight date digits, one separator and six time digits. The separator
    // at index 8 is not examined here, because currentParts has already required a hyphen there.
    if (text.size() != 15)
        return std::nullopt;
    bool ok[6] = {};
    const int year = text.mid(0, 4).toInt(&ok[0]);
    const int month = text.mid(4, 2).toInt(&ok[1]);
    const int day = text.mid(6, 2).toInt(&ok[2]);
    const int hour = text.mid(9, 2).toInt(&ok[3]);
    const int minute = text.mid(11, 2).toInt(&ok[4]);
    const int second = text.mid(13, 2).toInt(&ok[5]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
        return std::nullopt;
    // Out-of-range parts roll over as date arithmetic does.
    QDateTime t(QDate(year, 1, 1), QTime(0, 0), Qt::LocalTime);
    // Months and days are added to 1 January, so "20240231-000000" goes to 1 February and then 30
    // days on, to 2 March 2024, instead of being rejected.
    t = t.addMonths(month - 1).addDays(day - 1);
    t = t.addSecs(qint64(hour) * 3600 + qint64(minute) * 60 + second);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

QString fixLegacyTimestamp(QString text)
{
    // Hyphens before the T separate the date and stay; those after it become colons, which the ISO
    // parser needs. "2023-05-01T10-20-30" becomes "2023-05-01T10:20:30". Text without a T comes
    // back unchanged.
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    if (t < 0)
        return text;
    for (qsizetype i = t + 1; i < text.size(); ++i)
        if (text[i] == QLatin1Char('-'))
            text[i] = QLatin1Char(':');
    return text;
}

// The parts of a backup's name, read by hand so that listing backups loads
// no pattern engine. A part before a stamp is one line.
struct NameParts {
    // The meaning depends on the parser. From currentParts, stamp is the time and rest the label;
    // from legacyParts, stamp holds the version digits and rest the time.
    QString owner, stamp, rest;
};

bool isOneLine(QStringView text)
{
    return !text.isEmpty() && !text.contains(u'\n');
}

// "<owner>_bk_<8 digits>-<6 digits>_<label>", taking the last such stamp.
std::optional<NameParts> currentParts(const QString &name)
{
    static constexpr QStringView mark = u"_bk_";
    constexpr qsizetype stampSize = 15;
    // Searching from the right lets an owner contain the mark itself, and a mark without a valid
    // stamp behind it is passed over. Stopping at 0 demands a non-empty owner and also keeps at -
    // 1 from reaching -1, which Qt reads as the last character.
    for (qsizetype at = name.lastIndexOf(mark); at > 0; at = name.lastIndexOf(mark, at - 1)) {
        const QStringView stamp = QStringView(name).mid(at + mark.size(), stampSize);
        // Index of the label, one past the underscore after the stamp. In "a_bk_20240101-120000_x"
        // the mark is at 1, so rest is 1 + 4 + 15 + 1 = 21, the "x". The size test below must come
        // before name[rest - 1] is read.
        const qsizetype rest = at + mark.size() + stampSize + 1;
        if (stamp.size() == stampSize && allOf(stamp.left(8), 8, 8, isAsciiDigit) && stamp[8] == u'-'
            && allOf(stamp.right(6), 6, 6, isAsciiDigit) && rest < name.size() && name[rest - 1] == u'_'
            && isOneLine(QStringView(name).mid(rest)) && isOneLine(QStringView(name).left(at)))
            return NameParts {name.left(at), stamp.toString(), name.mid(rest)};
    }
    return std::nullopt;
}

// "<owner>.v<digits>.<digits, T and hyphens>", the form before the stamps.
std::optional<NameParts> legacyParts(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return std::nullopt;
    const QStringView when = QStringView(name).mid(dot + 1);
    if (!allOf(when, 1, when.size(), [](QChar c) { return isAsciiDigit(c) || c == u'T' || c == u'-'; }))
        return std::nullopt;
    // Walks back over the version digits. In "a.v12.2023-01-01T00-00-00" dot is 5 and digits stops
    // at 3, with "v" at 2 and "." at 1, leaving owner "a". Requiring digits to be at least 3
    // leaves room for an owner before ".v".
    qsizetype digits = dot;
    while (digits > 0 && isAsciiDigit(name[digits - 1]))
        --digits;
    if (digits == dot || digits < 3 || name[digits - 1] != u'v' || name[digits - 2] != u'.')
        return std::nullopt;
    const QStringView owner = QStringView(name).left(digits - 2);
    if (!isOneLine(owner))
        return std::nullopt;
    return NameParts {owner.toString(), name.mid(digits, dot - digits), when.toString()};
}

} // namespace

std::optional<BackupEntry> BackupEntry::fromFile(const QString &filePath, const QString &baseName)
{
    const QFileInfo info(filePath);
    QString name = info.fileName();
    if (name.endsWith(backupSuffix))
        name.chop(backupSuffix.size());
    else
        name = info.completeBaseName();

    std::optional<BackupEntry> entry;
    // The owner must equal the document's base name, since documents kept in one folder share its
    // "Backups" folder. The current form is tried first, and the older one when that yields no
    // entry.
    if (const auto m = currentParts(name); m && m->owner == baseName) {
        if (const auto at = parseCompact(m->stamp))
            entry = BackupEntry {filePath, *at, m->rest, 0};
    }
    if (!entry) {
        if (const auto m = legacyParts(name); m && m->owner == baseName) {
            QDateTime at = QDateTime::fromString(fixLegacyTimestamp(m->rest), Qt::ISODate);
            if (at.isValid()) {
                // Keeps the date and clock reading but declares them local time, so entries of
                // both name forms sort on the same footing.
                at = QDateTime(at.date(), at.time(), Qt::LocalTime);
                // In this form the stamp field is the version, so "12" gives the reason
                // "pre-migration-v12".
                entry = BackupEntry {filePath, at, QStringLiteral("pre-migration-v") + m->stamp, 0};
            }
        }
    }
    if (!entry)
        return std::nullopt;
    // A new QFileInfo avoids cached details. A file that has vanished meanwhile gives no entry.
    QFileInfo fresh(filePath);
    if (!fresh.exists())
        return std::nullopt;
    entry->sizeBytes = fresh.size();
    return entry;
}

BackupService::BackupService(QString supportFolder, QString applicationSupport, const Clock &clock)
    : m_supportFolder(std::move(supportFolder))
    , m_applicationSupport(std::move(applicationSupport))
    , m_clock(clock)
{
}

QString BackupService::pathKey(const QString &normalisedAbsolutePath)
{
    // Hashes UTF-16 units by xor and multiply, with unsigned wrap-around at 64 bits. The result
    // names a document's external backup folder, so changing a step, or the way the path is
    // normalised, would stop existing backups from being found.
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const QChar c : normalisedAbsolutePath) {
        hash ^= c.unicode();
        hash *= 0x100000001b3ULL;
    }
    // Clears the top bit, so the value also fits a signed 64-bit integer; the text is then padded
    // to 16 hex digits.
    hash &= 0x7fffffffffffffffULL;
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

QString BackupService::stamp(const QDateTime &local)
{
    // Gives for example "20240305-140709", the 15 characters that currentParts and parseCompact
    // expect.
    return local.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString BackupService::backupFolder(const QString &documentPath) const
{
    const QString path = normalisedAbsolute(documentPath);
    const QString support = normalisedAbsolute(m_applicationSupport);
    // The added slash keeps "/data/app2" from counting as inside "/data/app". Documents outside
    // the support folder get a folder keyed by their full path, so two files of the same name in
    // different places do not share one.
    if (path.startsWith(support + QLatin1Char('/')))
        return QFileInfo(path).dir().filePath(QStringLiteral("Backups"));
    return QDir(QDir(m_supportFolder).filePath(QStringLiteral("ExternalBackups"))).filePath(pathKey(path));
}

QString BackupService::backupFileName(const QString &documentPath, const QString &reason) const
{
    // The time has a resolution of one second. Two backups of a document with the same reason
    // within one second get the same name, and the later replaces the earlier.
    return baseNameOf(documentPath) + QStringLiteral("_bk_") + stamp(m_clock.now().toLocalTime())
        + QLatin1Char('_') + reason + backupSuffix;
}

QString BackupService::sidecarPath(const QString &filePath)
{
    return filePath + QStringLiteral(".tlkeys");
}

void BackupService::copyFileAtomic(const QString &source, const QString &target)
{
    // The target is left alone until a complete copy exists beside it, so a failure while copying
    // does not disturb an earlier target. On failure the temporary is removed and the exception
    // goes on to the caller.
    const QString temporary = target + QStringLiteral(".tmp");
    removeBackupQuietly(temporary);
    try {
        byteCopy(source, temporary);
        renameOver(temporary, target);
    } catch (...) {
        removeBackupQuietly(temporary);
        throw;
    }
}

void BackupService::pairSidecarInto(const QString &source, const QString &target)
{
    // Having no sidecar is a normal case and copies nothing.
    if (QFileInfo::exists(sidecarPath(source)))
        copyFileAtomic(sidecarPath(source), sidecarPath(target));
}

void BackupService::copyDocument(const QString &source, const QString &target, const CopyOptions &options)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString temporary = target + QStringLiteral(".tmp");
    removeBackupQuietly(temporary);
    try {
        if (!sqliteConsistentCopy(source, temporary, options)) {
            // Reached when the engine could not make the copy. Pages still in the log would be
            // missing from a byte copy, so a non-empty log throws here.
            requireEmptyLog(source);
            byteCopy(source, temporary);
        }
        renameOver(temporary, target);
    } catch (...) {
        removeBackupQuietly(temporary);
        throw;
    }
}

std::optional<QString> BackupService::snapshotFile(const QString &documentPath, const QString &reason)
{
    return snapshotNow(documentPath, reason, {});
}

std::optional<QString> BackupService::snapshotNow(
    const QString &documentPath, const QString &reason, const CopyOptions &options)
{
    if (!QFileInfo::exists(documentPath))
        return std::nullopt;
    try {
        const QString folder = backupFolder(documentPath);
        if (!QDir().mkpath(folder))
            return std::nullopt;
        const QString target = QDir(folder).filePath(backupFileName(documentPath, reason));
        copyDocument(documentPath, target, options);
        // The sidecar follows once the database copy stands under its final name. Pruning comes
        // last, so old backups are removed after the new one exists, and the new one is counted.
        pairSidecarInto(documentPath, target);
        prune(documentPath);
        return target;
    } catch (const std::exception &e) {
        qCDebug(lcBackup) << "no backup taken:" << e.what();
        return std::nullopt;
    }
}

// The parameters are taken by value because the coroutine can be suspended, and references to a
// caller's arguments might not outlive that.
QCoro::Task<std::optional<QString>> BackupService::snapshot(
    QString documentPath, QString reason, SerializeCopy serialize, CopyOptions options)
{
    if (!serialize)
        co_return snapshotNow(documentPath, reason, options);
    if (!QFileInfo::exists(documentPath))
        co_return std::nullopt;
    try {
        const QString folder = backupFolder(documentPath);
        if (!QDir().mkpath(folder))
            co_return std::nullopt;
        const QString target = QDir(folder).filePath(backupFileName(documentPath, reason));
        // Just the database copy goes through serialize; the sidecar and pruning wait for it to
        // finish. The closure holds its own copies of the paths and the key, so it does not depend
        // on this coroutine's variables.
        auto copied = serialize(
            [documentPath, target, key = options.key] { copyDocument(documentPath, target, {.key = key}); });
        co_await copied;
        pairSidecarInto(documentPath, target);
        prune(documentPath);
        co_return target;
    } catch (const std::exception &e) {
        qCDebug(lcBackup) << "no backup taken:" << e.what();
        co_return std::nullopt;
    }
}

QList<BackupEntry> BackupService::list(const QString &documentPath) const
{
    QList<BackupEntry> entries;
    try {
        const QDir folder(backupFolder(documentPath));
        if (!folder.exists())
            return {};
        const QString base = baseNameOf(documentPath);
        for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
            // Leaves out sidecars and unfinished copies, which end in ".tlkeys" or ".tmp".
            if (!info.fileName().endsWith(backupSuffix))
                continue;
            if (auto entry = BackupEntry::fromFile(info.filePath(), base))
                entries.append(*entry);
        }
        // Newest first is the order entriesToPrune requires. Entries with equal times keep the
        // order in which the folder listed them.
        std::stable_sort(entries.begin(), entries.end(),
            [](const BackupEntry &a, const BackupEntry &b) { return a.takenAt > b.takenAt; });
    } catch (const std::exception &) {
        return {};
    }
    return entries;
}

void BackupService::sweepInterruptedCopies(const QString &documentPath) const noexcept
{
    try {
        const QDir folder(backupFolder(documentPath));
        if (!folder.exists())
            return;
        // Only this document's names: its base name, the backup mark, and
        // the temporary endings a copy and its container are written under.
        const QString prefix = baseNameOf(documentPath) + QStringLiteral("_bk_");
        const QString copyEnd = backupSuffix + QStringLiteral(".tmp");
        const QString keysEnd = backupSuffix + QStringLiteral(".tlkeys.tmp");
        // A copy killed mid-write leaves the engine's rollback journal beside it.
        const QString journalEnd = copyEnd + QStringLiteral("-journal");
        // Finished backups and their sidecars do not match these endings. A copy still being
        // written does, so this must not run during a snapshot of the same document.
        for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
            const QString name = info.fileName();
            if (name.startsWith(prefix)
                && (name.endsWith(copyEnd) || name.endsWith(keysEnd) || name.endsWith(journalEnd)))
                removeBackupQuietly(info.filePath());
        }
    } catch (const std::exception &e) {
        qCDebug(lcBackup) << "left-over copies not swept:" << e.what();
    }
}

bool BackupService::hasSnapshotToday(const QString &documentPath) const
{
    const QDate today = m_clock.now().toLocalTime().date();
    const auto entries = list(documentPath);
    return std::any_of(entries.begin(), entries.end(), [&](const BackupEntry &e) {
        // Backups taken for other reasons do not count. Both dates are local, so the day changes
        // at local midnight.
        return e.reason == QStringLiteral("on-open") && e.takenAt.date() == today;
    });
}

QList<BackupEntry> BackupService::entriesToPrune(const QList<BackupEntry> &newestFirst)
{
    if (newestFirst.size() <= keepCount)
        return {};
    std::set<QString> seen;
    std::vector<bool> protectedEntry(newestFirst.size(), false);
    // insert reports true the first time a reason is seen. As the list runs newest first, this
    // protects the newest backup of each reason.
    for (qsizetype i = 0; i < newestFirst.size(); ++i)
        protectedEntry[i] = seen.insert(newestFirst[i].reason).second;
    qsizetype toRemove = newestFirst.size() - keepCount;
    QList<BackupEntry> marked;
    // Goes from the oldest entry towards the newest, passing over protected ones. With two entries
    // above keepCount, the two oldest unprotected ones are marked. If too few are unprotected,
    // more than keepCount remain.
    for (qsizetype i = newestFirst.size() - 1; i >= 0 && toRemove > 0; --i) {
        if (protectedEntry[i])
            continue;
        marked.append(newestFirst[i]);
        --toRemove;
    }
    return marked;
}

void BackupService::prune(const QString &documentPath) const
{
    for (const BackupEntry &entry : entriesToPrune(list(documentPath))) {
        // If the backup is still there after a failed removal, its sidecar stays with it. If the
        // file had already gone, the sidecar is removed all the same.
        if (!QFile::remove(entry.path) && QFileInfo::exists(entry.path))
            continue;
        removeBackupQuietly(sidecarPath(entry.path));
    }
}

} // namespace tl::document
