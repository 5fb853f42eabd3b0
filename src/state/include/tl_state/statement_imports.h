#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/job.h"
#include "tl_core/enums.h"
#include "tl_models/bankfeed_import/import_results.h"
#include "tl_models/bankfeed_import/qif_csv_readers.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tl {

class DocumentDatabase;

// One live account as the import pages offer it.
struct ImportAccount {
    std::int64_t id = 0;
    QString name;
    QString number; // empty when the account has none
    friend bool operator==(const ImportAccount &, const ImportAccount &) = default;
};

// The statement import of the open document, from the UI thread: each call
// runs the import service on the document's thread; a write is one
// transaction per call. With no document open a call fails with the
// closed-document failure. Tests override the calls to make them fail.
class StatementImports {
public:
    explicit StatementImports(Cell<DocumentDatabase *> &database);
    virtual ~StatementImports();
    StatementImports(const StatementImports &) = delete;
    StatementImports &operator=(const StatementImports &) = delete;

    // The document's live accounts in list order, rerun after every change of them.
    [[nodiscard]] SequenceCell<QList<ImportAccount>, DocumentDatabase *> &accounts() { return *m_accounts; }

    [[nodiscard]] virtual QCoro::Task<BankFeedPreviewResult> preview(std::int64_t accountId, QString fileText,
        QChar delimiter, CsvColumnMap columns, BankFeedFormat format, QifOptions options);
    // With a job's control, the run reports its progress there and stops,
    // writing nothing, once Cancel was asked for.
    [[nodiscard]] virtual QCoro::Task<BankFeedImportReport> run(std::int64_t accountId, QString fileText,
        QChar delimiter, CsvColumnMap columns, BankFeedFormat format, QifOptions options,
        JobControl *control = nullptr);
    // Already-read lines told apart as runInfos would tell them, each new
    // one with its category; none: an account yet to be made.
    [[nodiscard]] virtual QCoro::Task<BankFeedPreviewResult> previewInfos(
        std::optional<std::int64_t> accountId, QList<TransactionInfo> lines);
    // Every statement of a file into its account, a new one where none was
    // chosen, in one transaction; with a job's control as run. One report
    // per statement.
    [[nodiscard]] virtual QCoro::Task<QList<BankFeedImportReport>> runStatements(
        QList<StatementInto> statements, JobControl *control = nullptr);
    // The accounts of a QIF file into the targets of their names (new
    // accounts in the targets' order), their transfers to each other going
    // to those accounts; in one transaction, with a job's control as run.
    [[nodiscard]] virtual QCoro::Task<QList<BankFeedImportReport>> runQifAccounts(QList<QifAccount> accounts,
        QList<std::pair<QString, ImportTarget>> targets, JobControl *control = nullptr);
    // The delimited layout the person last imported into the account with; none before the first.
    [[nodiscard]] QCoro::Task<std::optional<CsvLayoutGuess>> csvLayout(std::int64_t accountId);
    [[nodiscard]] QCoro::Task<void> keepCsvLayout(std::int64_t accountId, CsvLayoutGuess layout);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    std::unique_ptr<SequenceCell<QList<ImportAccount>, DocumentDatabase *>> m_accounts;
};

} // namespace tl
