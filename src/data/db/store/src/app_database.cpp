/*
 * Controls the life of the connection to one document file, from the first use to closing. Nothing
 * is opened on construction: connection() and tables() call open(), which runs the opener once and
 * returns at once on later calls. The opener checks the file, makes copies where another schema
 * version calls for them, connects, and runs the migration. A failed opening is remembered and
 * thrown again, and a closed store does not open again.
 */
#include "tl_store/app_database.h"

#include "migration.h"
#include "tl_core/message_ids.h"
#include "tl_schema/table.h"
#include "tl_schema/table_registry.h"
#include "tl_store/document_files.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"

#include "tl_core/time/clock.h"

namespace tl::db {

namespace {

// The store as the upgrade sees it.
class UpgradeHost final : public MigrationHost {
public:
    explicit UpgradeHost(AppDatabase &database)
        : m_db(database)
    {
    }

    QDateTime now() const override { return m_db.now(); }
    std::optional<QString> getSetting(const QString &key) override { return m_db.getSetting(key); }
    void setSetting(const QString &key, const QString &value) override { m_db.setSetting(key, value); }
    QDateTime editStampForEveryRow(QStringView table) override
    {
        return m_db.editStampForTable(table, {.everyRow = true});
    }
    std::optional<qint64> lastRecordedDowngrade() override
    {
        return AppDatabase::parseLastDowngradeValue(m_db.getSetting(QStringLiteral("doctor.lastDowngrade")));
    }
    bool documentHasPulled() override { return m_db.documentHasPulled(); }
    void repairGarbledCurrencyCodes() override { m_db.repairGarbledCurrencyCodes(); }

private:
    AppDatabase &m_db;
};

} // namespace

AppDatabase::AppDatabase(Clock &clock, AppDatabaseOptions options)
    : AppDatabase(std::nullopt, std::nullopt, clock, std::move(options))
{
}

AppDatabase::AppDatabase(std::optional<QString> documentPath, std::optional<DocumentKey> key, Clock &clock,
    AppDatabaseOptions options)
    : m_documentPath(std::move(documentPath))
    , m_key(std::move(key))
    , m_options(std::move(options))
    , m_clock(clock)
{
}

std::unique_ptr<AppDatabase> AppDatabase::forFile(
    const QString &path, Clock &clock, AppDatabaseOptions options)
{
    return std::unique_ptr<AppDatabase>(new AppDatabase(path, std::nullopt, clock, std::move(options)));
}

std::unique_ptr<AppDatabase> AppDatabase::forEncryptedFile(
    const QString &path, QByteArrayView rawKey, Clock &clock, AppDatabaseOptions options)
{
    DocumentKey key(rawKey); // refuses a wrong length before anything is touched
    return std::unique_ptr<AppDatabase>(new AppDatabase(path, std::move(key), clock, std::move(options)));
}

AppDatabase::~AppDatabase()
{
    close();
}

QDateTime AppDatabase::now() const
{
    return m_clock.now();
}

void AppDatabase::open()
{
    if (m_base)
        return;
    // A failed opening is not tried again on this object: each later call gets the first
    // exception, and a new attempt needs a new store.
    if (m_openFailure)
        std::rethrow_exception(m_openFailure);
    if (isClosed())
        throw StoreStateFailure(msg::storeDocumentClosed());
    try {
        runOpener();
    } catch (...) {
        m_openFailure = std::current_exception();
        // The migration runs after m_base is set, so a failure there would otherwise leave a
        // connection to a partly upgraded document, which the next open() would take for a
        // finished one.
        m_base.reset();
        if (m_key)
            m_key->wipe();
        throw;
    }
}

// Unlike connection(), this does not open the document on demand; it throws unless the store is
// open already. It uses the path recorded by the opener, because m_documentPath is empty for the
// home document.
std::unique_ptr<Connection> AppDatabase::openReader(int part, int cacheSizeKiB) const
{
    if (!m_base || isClosed())
        throw StoreStateFailure(msg::storeDocumentClosed());
    if (m_options.splitReads.beforeReaderOpen)
        m_options.splitReads.beforeReaderOpen(part);
    return openDocumentReader(m_openedPath, m_key && !m_key->empty() ? &*m_key : nullptr, cacheSizeKiB);
}

void AppDatabase::runOpener()
{
    const QString path = m_documentPath ? *m_documentPath : defaultDocumentPath();
    // An empty key counts as no key, so the file is then treated as an unencrypted one.
    const DocumentKey *key = m_key && !m_key->empty() ? &*m_key : nullptr;
    // The home document is made on first use; an empty one is a first start
    // that did not finish.
    checkDocumentFile(path, key != nullptr, m_options.createNew || !m_documentPath);
    // A file of this program's version, the everyday one, needs no copy: its
    // own connection reads the version and opens it.
    std::unique_ptr<Connection> current
        = openDocumentConnectionAtVersion(path, key, schemaVersion, {.cacheSizeKiB = m_options.cacheSizeKiB});
    if (!current) {
        // Each copy below first reads the file's version through a connection
        // of its own; a file with none yet needs neither, which one read of it
        // shows. A read that fails leaves both to judge.
        std::optional<int> version;
        // Tells a failed read apart from a file that has no version yet, as version is empty in
        // both cases. The failed read goes on to the copy steps, the file without a version skips
        // them.
        bool versionRead = false;
        try {
            version = onDiskSchemaVersion(path, key);
            versionRead = true;
        } catch (const std::exception &) {
        }
        if (!versionRead || (version && *version != schemaVersion)) {
            m_openWarnings = backupIfMigrationPending(
                path, key, {.backups = m_options.backups, .importStash = m_options.importStash});
            for (const OpenWarning &warning : std::as_const(m_openWarnings))
                qCWarning(detail::lcAppDatabase).noquote() << "open warning:" << warning.detail;
            m_downgradeCopy = copyBeforeDowngrade(path, key);
        }
        current = openDocumentConnection(path, key, {.cacheSizeKiB = m_options.cacheSizeKiB});
    }
    // Has to be set before the migration starts. The connection() call below and the calls of the
    // host come back through open(), which returns early only when m_base exists; without it they
    // would start the opener again.
    m_base = std::make_unique<TableRegistry>(std::move(current), m_clock);
    m_openedPath = path;
    UpgradeHost host(*this);
    runMigration(connection(), schemaVersion, host, m_options.beforeUpgradeStep);
}

Connection &AppDatabase::connection()
{
    open();
    return m_base->connection();
}

TableRegistry &AppDatabase::tables()
{
    open();
    return *m_base;
}

void AppDatabase::close() noexcept
{
    // Marked first, so that a later open() finds no registry and throws instead of connecting
    // again. The destructor comes through here too, which ensures that the key is wiped even if
    // nobody closed the store.
    markClosed();
    m_stampScope.reset();
    m_earlyReads.reset();
    m_base.reset();
    if (m_key)
        m_key->wipe();
}

QDateTime AppDatabase::editStamp(const Table &table, const StampedRows &rows)
{
    return editStampForTable(table.sqlName(), rows);
}

} // namespace tl::db
