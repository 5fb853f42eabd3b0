/*
 * Previews and runs bank statement imports against the open document, publishes the accounts an
 * import can go into, and remembers how an account's CSV files are laid out. A call first resolves
 * the open database, then hands a closure to its run, where a BankFeedImportService or the
 * settings do the work, and awaits the result. The runs also take a job, whose cancel flag goes in
 * and whose progress comes back to the calling thread. A CSV layout is one JSON setting per
 * account, written by keepCsvLayout and read by csvLayout through the same table of fields.
 */
#include "tl_state/statement_imports.h"

#include "tl_core/message_ids.h"
#include "tl_data_import/bank_feed_import_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/store_failure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <algorithm>
#include <array>

namespace tl {

// The account list is a watch on the accounts table, and with no document open there is no
// subscription at all. The closure keeps the address of the database cell, so that cell has to
// outlive this object.
StatementImports::StatementImports(Cell<DocumentDatabase *> &database)
    : m_database(database)
    , m_accounts(std::make_unique<SequenceCell<QList<ImportAccount>, DocumentDatabase *>>(
          [db = &database] { return db->value(); },
          [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
              if (!db)
                  return nullptr;
              return db->watch<QList<ImportAccount>>(
                  {&db::TableRegistry::accounts},
                  [](db::AppDatabase &d) {
                      QList<ImportAccount> out;
                      for (const db::Account &row : db::AccountStore(d).accounts())
                          out.push_back({row.id, row.name, row.number});
                      return out;
                  },
                  std::move(deliver));
          }))
{
}

StatementImports::~StatementImports() = default;

// Reads the cell at the time of the call and throws when no document is open, so callers can use
// the reference without a check.
DocumentDatabase &StatementImports::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

QCoro::Task<BankFeedPreviewResult> StatementImports::preview(std::int64_t accountId, QString fileText,
    QChar delimiter, CsvColumnMap columns, BankFeedFormat format, QifOptions options)
{
    // The arguments are captured by value, because the closure runs on the database thread while
    // this coroutine is suspended.
    auto task = open().run([=](db::AppDatabase &d) {
        return BankFeedImportService(d).preview(accountId, fileText, delimiter, columns, format, options);
    });
    co_return co_await task;
}

namespace {

// A job's progress and Cancel for a run on the database thread. Progress
// crosses to this thread through `context`, an object of the caller's
// frame: what is still queued when the run is over goes with it.
ImportSteps stepsOf(JobControl *control, QObject *context)
{
    // Without a job both members stay at their defaults, so the import runs with no cancel flag
    // and no progress call.
    ImportSteps steps;
    if (control) {
        steps.cancelled = control->cancelFlag();
        steps.progress = [context, control](JobProgress progress) {
            // The queued closure holds control as a plain pointer, so the job has to live at least
            // as long as context.
            QMetaObject::invokeMethod(
                context, [control, progress] { control->report(progress); }, Qt::QueuedConnection);
        };
    }
    return steps;
}

} // namespace

QCoro::Task<BankFeedImportReport> StatementImports::run(std::int64_t accountId, QString fileText,
    QChar delimiter, CsvColumnMap columns, BankFeedFormat format, QifOptions options, JobControl *control)
{
    // Part of the coroutine's frame, so it lives until the awaited run has ended. In a narrower
    // scope it would be gone while the import still posts progress to it.
    QObject context;
    const ImportSteps steps = stepsOf(control, &context);
    auto task = open().run([=](db::AppDatabase &d) {
        return BankFeedImportService(d).run(accountId, fileText, delimiter, columns, format, options, steps);
    });
    co_return co_await task;
}

QCoro::Task<QList<BankFeedImportReport>> StatementImports::runStatements(
    QList<StatementInto> statements, JobControl *control)
{
    QObject context;
    const ImportSteps steps = stepsOf(control, &context);
    auto task = open().run(
        [=](db::AppDatabase &d) { return BankFeedImportService(d).runStatements(statements, steps); });
    co_return co_await task;
}

QCoro::Task<QList<BankFeedImportReport>> StatementImports::runQifAccounts(
    QList<QifAccount> accounts, QList<std::pair<QString, ImportTarget>> targets, JobControl *control)
{
    QObject context;
    const ImportSteps steps = stepsOf(control, &context);
    auto task = open().run([=](db::AppDatabase &d) {
        return BankFeedImportService(d).runQifAccounts(accounts, targets, steps);
    });
    co_return co_await task;
}

// Takes lines that are already parsed, so there is no delimiter, column map or format to pass, and
// the account may be left open.
QCoro::Task<BankFeedPreviewResult> StatementImports::previewInfos(
    std::optional<std::int64_t> accountId, QList<TransactionInfo> lines)
{
    auto task = open().run([accountId, lines](db::AppDatabase &d) {
        return BankFeedImportService(d).previewInfos(accountId, lines);
    });
    co_return co_await task;
}

namespace {

QString layoutKey(std::int64_t accountId)
{
    // Account 42 is kept under bankfeed.csvLayout.42.
    return QStringLiteral("bankfeed.csvLayout.") + QString::number(accountId);
}

// The fields by name, so that a layout kept by this version reads in a later one.
const std::array<std::pair<const char *, int CsvColumnMap::*>, 11> kLayoutFields {{
    {"number", &CsvColumnMap::number},
    {"date", &CsvColumnMap::date},
    {"payee", &CsvColumnMap::payee},
    {"category", &CsvColumnMap::category},
    {"status", &CsvColumnMap::status},
    {"withdrawal", &CsvColumnMap::withdrawal},
    {"deposit", &CsvColumnMap::deposit},
    {"amount", &CsvColumnMap::amount},
    {"comment", &CsvColumnMap::comment},
    {"sign", &CsvColumnMap::sign},
    {"headerRow", &CsvColumnMap::headerRow},
}};

} // namespace

// Gives nothing when no layout is stored or its delimiter is not exactly one character. Text that
// is not a JSON object reads as an empty object and so ends at the same delimiter check.
QCoro::Task<std::optional<CsvLayoutGuess>> StatementImports::csvLayout(std::int64_t accountId)
{
    auto task = open().run([accountId](db::AppDatabase &d) { return d.getSetting(layoutKey(accountId)); });
    const std::optional<QString> kept = co_await task;
    if (!kept)
        co_return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(kept->toUtf8()).object();
    const QString delimiter = json.value(QLatin1String("delimiter")).toString();
    if (delimiter.size() != 1)
        co_return std::nullopt;
    CsvLayoutGuess layout {.delimiter = delimiter.front(), .columns = {}, .found = true};
    // A field that is missing or not a whole number reads as -1, and the rest are held between -1
    // and 999: a stored 5000 comes back as 999.
    for (const auto &[name, field] : kLayoutFields)
        layout.columns.*field = std::clamp(json.value(QLatin1String(name)).toInt(-1), -1, 999);
    layout.columns.minorUnits = json.value(QLatin1String("minorUnits")).toBool();
    co_return layout;
}

// Writes the members that csvLayout reads, with the delimiter as a one-character string. The found
// flag is not stored, since csvLayout sets it on whatever it reads back.
QCoro::Task<void> StatementImports::keepCsvLayout(std::int64_t accountId, CsvLayoutGuess layout)
{
    QJsonObject json {{QStringLiteral("delimiter"), QString(layout.delimiter)},
        {QStringLiteral("minorUnits"), layout.columns.minorUnits}};
    for (const auto &[name, field] : kLayoutFields)
        json.insert(QLatin1String(name), layout.columns.*field);
    const QString text = QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
    auto task
        = open().run([accountId, text](db::AppDatabase &d) { d.setSetting(layoutKey(accountId), text); });
    co_await task;
}

} // namespace tl
