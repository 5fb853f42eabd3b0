#pragma once

#include "tl_sql/connection.h"
#include "tl_store/document_key.h"
#include "tl_store/get_or_create_guard.h"
#include "tl_store/open_services.h"
#include "tl_store/stamp_rule.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace tl {
class Clock;
}

namespace tl::db {

class AppDatabase;
class TableRegistry;
class Table;

// How the open-time correction of stored days ended.
enum class DatesCorrectionResult { nothingToDo, corrected, noBackupMethod, noBackup, failed, closed };

struct DatesCorrectionOutcome {
    DatesCorrectionResult result = DatesCorrectionResult::nothingToDo;
    // The failing step's name, ": " and the error's type, for `failed`.
    std::optional<QString> failureText;
};

// Old uid to new uid, per table whose uids schedule lines name.
struct UidRewrites {
    QHash<QString, QString> categories;
    QHash<QString, QString> accounts;
    QHash<QString, QString> tags;
};

// The steps of other subsystems that the open-time seeding runs. A step left
// empty is skipped (the date correction then counts as nothing to do). The
// store's own steps (the merge of duplicate currencies, the schedule lines
// that follow repaired uids) always run.
struct SeedingSteps {
    // Reads backupBeforeDatesCorrection() and isClosed() of the database; never
    // throws.
    std::function<DatesCorrectionOutcome(AppDatabase &)> correctDates = {};
    std::function<void(AppDatabase &)> keepOneSurvivorPerNaturalKey = {};
};

// When a read of an account's rows goes over read-only connections on
// workers, each taking a part of the rows' ids.
struct SplitReadOptions {
    // Pages of the table that the rows are estimated to sit on before the
    // read is split; one page read costs about 2 us, a reader's open about
    // as much as a few hundred. Below it (an account of a 100,000-row
    // document, its rows a few to a page) one connection reads at full speed.
    int minPages = 6000;
    // Rows of an account past which a read that asks for it
    // (AccountReadSplit::whenLong) is split however few pages they sit on,
    // and a part's share of them: then mapping the rows, not reading pages,
    // takes the time.
    int minRows = 6000;
    int rowsPerPart = 3000;
    // Called on the part's thread before its connection opens (tests make
    // one fail through it).
    std::function<void(int part)> beforeReaderOpen = {};
};

struct AppDatabaseOptions {
    // The caller is making a new document: an existing empty file becomes
    // one. Otherwise an empty file is not a document (except the home
    // document, which is made on first use).
    bool createNew = false;
    BackupSnapshots *backups = nullptr;
    ImportStashCleanup *importStash = nullptr;
    SeedingSteps seeding = {};
    NaturalKeyUidSource naturalKeyUids = {};
    // Page cache of the connection; see OpenOptions.
    std::optional<int> cacheSizeKiB = 64 * 1024;
    // Called before each upgrade step with its threshold version, and with 0
    // before a new document's version is written (tests make a step fail
    // through it).
    std::function<void(int step)> beforeUpgradeStep = {};
    SplitReadOptions splitReads = {};
};

// The stamps handed out within one outermost transaction.
struct EditStampScope {
    QHash<QString, qint64> stampByTable;
    // The rows each table's writes named so far, by row id and by uid: they
    // carry the transaction's own stamp. A table's ids are in idsByTable
    // together with its lists in namedIdsByTable, which are folded into the
    // set when it is first looked up.
    QHash<QString, QSet<qint64>> idsByTable;
    QHash<QString, QList<QList<std::int64_t>>> namedIdsByTable;
    QHash<QString, QSet<QString>> uidsByTable;
    QSet<QString> everyRowTables;
};

// Reads a document's first page began while its open was still checking
// it, kept with the database for that page's first watches (the state
// library says what they hold). They go with the database.
class EarlyReads {
public:
    virtual ~EarlyReads() = default;
};

// The database of one open document: one SQLCipher file, plain or keyed.
//
// Nothing touches the file until the first use of the connection; then the
// file is checked (DocumentOpenFailure names why it cannot be opened), its
// folder is made, a copy is taken when a schema change is pending (one that
// must succeed before a newer version's document is changed), the connection
// opens under the untrusted-file precautions and the schema is brought to
// version 43. A failed open fails every later use the same way.
//
// Lives on one thread (the document's database thread; the test thread in
// tests) except where a member says otherwise. After close() the object is
// not used again: a document is opened again with a new object.
class AppDatabase {
public:
    static constexpr int schemaVersion = 44;

    // The home document at defaultDocumentPath(). Every time the document
    // reads (edit stamps, the schema's `now` defaults) comes from the clock,
    // which must outlive the object.
    explicit AppDatabase(Clock &clock, AppDatabaseOptions options = {});
    // A plain document file.
    [[nodiscard]] static std::unique_ptr<AppDatabase> forFile(
        const QString &path, Clock &clock, AppDatabaseOptions options = {});
    // A keyed document file. std::invalid_argument naming "rawKey.length" for a
    // key that is not 32 bytes; nothing is opened or created then.
    [[nodiscard]] static std::unique_ptr<AppDatabase> forEncryptedFile(
        const QString &path, QByteArrayView rawKey, Clock &clock, AppDatabaseOptions options = {});
    ~AppDatabase();
    AppDatabase(const AppDatabase &) = delete;
    AppDatabase &operator=(const AppDatabase &) = delete;

    // The path given to forFile or forEncryptedFile; none for the home document.
    [[nodiscard]] const std::optional<QString> &documentPath() const noexcept { return m_documentPath; }
    // The copy kept before this open let a newer version's document be
    // changed; none when there was no downgrade.
    [[nodiscard]] const std::optional<QString> &downgradeCopy() const noexcept { return m_downgradeCopy; }

    // Opens now when not open yet; rethrows the failure of an earlier open.
    void open();
    [[nodiscard]] bool isOpen() const noexcept { return m_base != nullptr; }
    [[nodiscard]] Connection &connection();
    // The registry of table definitions over the connection.
    [[nodiscard]] TableRegistry &tables();
    // A read-only connection of the open file, keyed and under the
    // precautions as the document's own, with a page cache of `cacheSizeKiB`:
    // for one part of a long read on a worker. Callable from any thread while
    // the database thread waits for the read. Throws when it cannot open.
    [[nodiscard]] std::unique_ptr<Connection> openReader(int part, int cacheSizeKiB) const;
    [[nodiscard]] const SplitReadOptions &splitReads() const noexcept { return m_options.splitReads; }
    // The early reads kept for the first watches; database thread.
    void keepEarlyReads(std::shared_ptr<EarlyReads> reads) noexcept { m_earlyReads = std::move(reads); }
    [[nodiscard]] EarlyReads *earlyReads() const noexcept { return m_earlyReads.get(); }
    // What went wrong on the way to opening without stopping it.
    [[nodiscard]] const QList<OpenWarning> &openWarnings() const noexcept { return m_openWarnings; }

    // Marks the object closed; callable from any thread. Work that checks
    // isClosed() stops early.
    void markClosed() noexcept { m_closed.store(true); }
    [[nodiscard]] bool isClosed() const noexcept { return m_closed.load(); }
    // Marks it closed, ends the connection and wipes the key.
    void close() noexcept;

    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] const NaturalKeyUidSource &naturalKeyUids() const noexcept
    {
        return m_options.naturalKeyUids;
    }

    // --- transactions and edit stamps --------------------------------------
    // Runs body in one transaction whose stamps share one scope; inside a
    // running transaction it joins it (a savepoint) and its scope.
    template<class F> auto transaction(F &&body) -> std::invoke_result_t<F &>
    {
        Connection &c = connection();
        if (m_stampScope)
            return c.transaction(body);
        m_stampScope.emplace();
        struct Reset {
            std::optional<EditStampScope> &scope;
            ~Reset() { scope.reset(); }
        } reset {m_stampScope};
        return c.transaction(body);
    }

    // Computes the stamp for the rows that body changes and runs body with it,
    // inside the running transaction or in one of its own. body writes the
    // stamp into updated_at or deleted_at itself.
    template<class F>
    auto writeStamped(QStringView table, const StampedRows &rows, F &&body)
        -> std::invoke_result_t<F &, const QDateTime &>
    {
        auto run = [&]() -> std::invoke_result_t<F &, const QDateTime &> {
            const QDateTime stamp = editStampForTable(table, rows);
            return body(stamp);
        };
        if (m_stampScope)
            return run();
        return transaction(run);
    }

    [[nodiscard]] QDateTime editStamp(const Table &table, const StampedRows &rows = {});
    // The stamp of one table for the named rows; see the edit-stamp rule.
    [[nodiscard]] QDateTime editStampForTable(QStringView table, const StampedRows &rows = {});

    struct StampedRow {
        qint64 rowid = 0;
        std::optional<QString> uid;
        std::optional<qint64> updatedAt;
        std::optional<qint64> deletedAt;
    };
    // rowid, uid, updated_at and deleted_at of the rows whose `column` ("id"
    // or "uid") is one of the values, read 500 values per query.
    [[nodiscard]] std::vector<StampedRow> rowsToStamp(
        QStringView table, QStringView column, const QList<Value> &values);
    // The newest of updated_at and deleted_at over the same rows, computed
    // by SQLite; none when no row matches.
    [[nodiscard]] std::optional<qint64> newestStampOf(
        QStringView table, QStringView column, const QList<Value> &values);

    [[nodiscard]] std::optional<qint64> skippedRecordStampMillis(QStringView recordUid);
    [[nodiscard]] std::optional<qint64> newestSkippedRecordStampMillis();

    // --- settings ------------------------------------------------------------
    [[nodiscard]] std::optional<QString> getSetting(const QString &key);
    void setSetting(const QString &key, const QString &value);
    void clearSetting(const QString &key);
    // The version in "doctor.lastDowngrade" and its kin: digits after an
    // optional "v" at the start.
    [[nodiscard]] static std::optional<qint64> parseLastDowngradeValue(const std::optional<QString> &text);

    // Transaction uid to the kinds ("s" split lines, "t" tag links) whose
    // children were emptied. Unreadable values read as no marks.
    [[nodiscard]] QMap<QString, std::set<QString>> childrenClearedMarks();
    // Each edit of the marks is its own transaction (or joins the running
    // one), so a concurrent mark is never lost.
    void markChildrenCleared(qint64 transactionId, const QString &kind);
    void clearChildrenMarks(const QStringList &transactionUids);

    // --- open-time seeding -----------------------------------------------------
    // The lifecycle's backup step for the date correction; empty: no backup
    // method.
    void setBackupBeforeDatesCorrection(std::function<bool()> step)
    {
        m_backupBeforeDatesCorrection = std::move(step);
    }
    [[nodiscard]] const std::function<bool()> &backupBeforeDatesCorrection() const noexcept
    {
        return m_backupBeforeDatesCorrection;
    }
    [[nodiscard]] const std::optional<DatesCorrectionResult> &datesCorrectionResult() const noexcept
    {
        return m_datesCorrectionResult;
    }
    [[nodiscard]] const std::optional<QString> &datesCorrectionFailure() const noexcept
    {
        return m_datesCorrectionFailure;
    }

    void ensureSeeded();
    DatesCorrectionResult correctDatesAtOpen();
    [[nodiscard]] std::optional<QString> documentUid();
    // Rows given a new uid; 0 once the document has pulled from sync.
    int repairNonOpaqueUids();
    [[nodiscard]] bool hasNonOpaqueUids();
    [[nodiscard]] bool columnExists(QStringView table, QStringView column);
    [[nodiscard]] bool tableExists(QStringView table);
    [[nodiscard]] bool documentHasPulled();
    // Currencies whose code is implausible take the code in brackets at the
    // end of their name; unstamped, and no transaction of its own.
    void repairGarbledCurrencyCodes();

    // --- sync bookkeeping -----------------------------------------------------
    void rememberSkippedRecordStamps(const QList<std::pair<QString, qint64>> &stampMillisByUid);
    void forgetSkippedRecordStamps(const QStringList &recordUids);
    void clearSkippedRecordStamps();
    [[nodiscard]] qint64 integrityRepairCount();
    void addIntegrityRepairs(qint64 count);
    // True when it wrote.
    bool setDocumentProtected(const QString &deviceId);

    // --- get-or-create by name -----------------------------------------------
    // The one guard of the payee, category, tag and bank get-or-creates of
    // this document; lives as long as the object.
    [[nodiscard]] GetOrCreateGuard &getOrCreateGuard() noexcept { return m_getOrCreateGuard; }

private:
    AppDatabase(std::optional<QString> documentPath, std::optional<DocumentKey> key, Clock &clock,
        AppDatabaseOptions options);
    void runOpener();
    void writeChildrenMarks(const QMap<QString, std::set<QString>> &marks);
    int repairUidsInTransaction();

    std::optional<QString> m_documentPath;
    QString m_openedPath;
    // Kept guarded while the document is open, for the readers' connections.
    std::optional<DocumentKey> m_key;
    AppDatabaseOptions m_options;
    Clock &m_clock;
    std::unique_ptr<TableRegistry> m_base;
    std::exception_ptr m_openFailure;
    QList<OpenWarning> m_openWarnings;
    std::optional<QString> m_downgradeCopy;
    std::atomic<bool> m_closed {false};
    GetOrCreateGuard m_getOrCreateGuard;
    std::optional<EditStampScope> m_stampScope;
    std::shared_ptr<EarlyReads> m_earlyReads;

    std::function<bool()> m_backupBeforeDatesCorrection;
    std::optional<DatesCorrectionResult> m_datesCorrectionResult;
    std::optional<QString> m_datesCorrectionFailure;
};

} // namespace tl::db
