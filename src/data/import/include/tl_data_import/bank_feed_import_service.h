#pragma once

#include "tl_core/async/job.h"
#include "tl_models/bankfeed_import/dedup.h"
#include "tl_models/bankfeed_import/import_results.h"
#include "tl_models/bankfeed_import/qif_csv_readers.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tl::db {
class AppDatabase;
}

namespace tl {

// How a long run shows how far it got and learns that it is to stop; both
// are called on the database thread.
struct ImportSteps {
    // Lines written of the lines read, now and then, and once at the end.
    std::function<void(JobProgress)> progress = nullptr;
    // Set from any thread: the run stops between lines and writes nothing,
    // failing with JobCancelledFailure.
    std::shared_ptr<const std::atomic_bool> cancelled = nullptr;
};

struct RunInfosOptions {
    // A live feed's ids go to plaid_transaction_id instead of fitid.
    bool persistFitidAsPlaidId = false;
    // The uid a line's row takes, by the line's bank id.
    std::optional<QHash<QString, std::optional<QString>>> uidByFitid = std::nullopt;
    // The accounts a file's own account names stand for (a QIF file with
    // several accounts); a name not here is looked up among the document's.
    QHash<QString, std::int64_t> transferAccounts = {};
    ImportSteps steps = {};
};

// The one place where statement lines become transactions of the open
// document. Lives on the document's database thread; holds no state between
// calls. A reader's OfxFormatException and a database failure pass through
// unchanged; a failure while writing leaves nothing of the call behind.
class BankFeedImportService {
public:
    explicit BankFeedImportService(db::AppDatabase &db)
        : m_db(db)
    {
    }

    // Reads the file and tells new lines from duplicates as an import would;
    // writes nothing. The delimiter and columns serve CSV only, the options
    // QIF and CSV.
    [[nodiscard]] BankFeedPreviewResult preview(std::int64_t accountId, const QString &fileText,
        QChar delimiter, const CsvColumnMap &columns, BankFeedFormat format, const QifOptions &options);
    // Reads the file and writes its new lines into the account; each line
    // the reader skipped becomes a "Skipped: " warning.
    BankFeedImportReport run(std::int64_t accountId, const QString &fileText, QChar delimiter,
        const CsvColumnMap &columns, BankFeedFormat format, const QifOptions &options,
        const ImportSteps &steps = {});
    // Tells already-read lines apart as runInfos would, each new line with
    // the category it would take; writes nothing. Without an account (one
    // yet to be made) every line is new.
    [[nodiscard]] BankFeedPreviewResult previewInfos(
        std::optional<std::int64_t> accountId, const QList<TransactionInfo> &lines);
    // Writes already-read lines into the account, in one transaction.
    BankFeedImportReport runInfos(
        std::int64_t accountId, const QList<TransactionInfo> &lines, const RunInfosOptions &options = {});

    // Writes one account of a QIF file: its lines as runInfos does, and its
    // opening balance as the account's initial balance.
    BankFeedImportReport runQifAccount(
        std::int64_t accountId, const QifAccount &account, const RunInfosOptions &options = {});

    // Several statements of one file, as runInfos writes each, their new
    // accounts made first, all in one transaction: a failure or Cancel
    // leaves no line and no new account of any of them. The progress counts
    // the lines of all of them. One report per statement, in their order.
    QList<BankFeedImportReport> runStatements(
        const QList<StatementInto> &statements, const ImportSteps &steps = {});
    // The accounts of a QIF file, each as runQifAccount writes it into the
    // target of its name (an account without one is left out), the new
    // accounts made first, in the targets' order, so that each transfer
    // finds its other account; all or nothing as runStatements.
    QList<BankFeedImportReport> runQifAccounts(const QList<QifAccount> &accounts,
        const QList<std::pair<QString, ImportTarget>> &targets, const ImportSteps &steps = {});

    // The live transactions of the account itself, then the transfers and
    // split lines of other accounts that name it, in no particular order.
    [[nodiscard]] QList<ExistingTransaction> loadExisting(std::int64_t accountId);

private:
    [[nodiscard]] std::int64_t accountOf(const ImportTarget &target);
    // An initial balance of zero becomes the file's; another one stays, and
    // a warning says so when the file's differs.
    void takeOpeningBalance(std::int64_t accountId, const Decimal &balance, QStringList &warnings);

    db::AppDatabase &m_db;
};

// The lines of a statement file and what the reader skipped.
struct ReadStatement {
    QList<TransactionInfo> lines;
    QStringList warnings;
    QList<Message> notes;
};
[[nodiscard]] ReadStatement readStatement(const QString &fileText, QChar delimiter,
    const CsvColumnMap &columns, BankFeedFormat format, const QifOptions &options);

// The key learned categories are kept under: lower case, each run of
// anything but a-z and 0-9 one space, trimmed.
[[nodiscard]] QString descriptionKey(const QString &payee);

} // namespace tl
