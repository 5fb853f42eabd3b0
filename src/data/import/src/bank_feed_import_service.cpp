/*
 * Turns statement text, or lines already read from it, into transactions of the open document.
 * Text passes through readStatement, or for a CSV import through a reader that hands over chunks;
 * an ImportRun then settles each line's transfer account, asks a DedupEngine filled by
 * loadExisting whether the line is a duplicate, and writes the rest. The previews share the same
 * engine, look-ups and category choice, but stop short of writing. Imports of several accounts
 * wrap the single-account run in one outer transaction and make new accounts first. A run's
 * finish() has to follow its last chunk, because it stores what the lines taught.
 */
#include "tl_data_import/bank_feed_import_service.h"

#include "tl_models/bankfeed_import/ofx_reader.h"
#include "tl_schema/converters.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

#include <algorithm>

namespace tl {

using db::detail::prepare;

// "ACME Store #12-B" gives "acme store 12 b". Letters outside a-z count as gaps too, so "Café 7"
// gives "caf 7", and a payee with no a-z or 0-9 at all gives an empty key, which the callers here
// neither look up nor learn.
QString descriptionKey(const QString &payee)
{
    const QString lower = payee.toLower();
    QString key;
    key.reserve(lower.size());
    bool gap = false;
    for (const QChar c : lower) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            // The space is written when the next kept character arrives, not when the gap begins,
            // so a gap at the end leaves nothing behind; the check for an empty key does the same
            // for a gap at the start.
            if (gap && !key.isEmpty())
                key += u' ';
            key += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return key;
}

// The QIF and CSV readers report skipped lines through the callback, while OFX brings notes
// instead of warnings. An unknown format gives an empty statement, not an error, so callers then
// see no lines and no warnings.
ReadStatement readStatement(const QString &fileText, QChar delimiter, const CsvColumnMap &columns,
    BankFeedFormat format, const QifOptions &options)
{
    ReadStatement read;
    const StatementWarning warn = [&read](const QString &warning) { read.warnings.append(warning); };
    switch (format) {
    case BankFeedFormat::qif:
        read.lines = parseQif(fileText, warn, options);
        break;
    case BankFeedFormat::ofx: {
        const OfxParseResult parsed = parseOfx(fileText);
        read.lines = parsed.allTransactions();
        read.notes = parsed.notes();
        break;
    }
    case BankFeedFormat::csv:
        read.lines = parseCsv(fileText, delimiter, columns, warn, options);
        break;
    case BankFeedFormat::unknown:
        break;
    }
    // Cleaned here so that a preview compares and shows the texts an import would store.
    // ImportRun::take cleans once more, because it also serves CSV chunks and already-read lines
    // that do not come through this function.
    for (TransactionInfo &line : read.lines)
        line = withCleanTexts(std::move(line));
    return read;
}

namespace {
// Declared ahead because preview() needs both, while their definitions stand further down beside
// the other look-ups.
std::optional<std::int64_t> transferTarget(
    db::AppDatabase &database, std::int64_t accountId, const QString &name, const RunInfosOptions &options);
TransactionInfo withoutTransfer(TransactionInfo line);
} // namespace

// A transfer is stored as one row, under the account the money leaves when an import writes it, so
// the account's own rows are not enough to recognise a line. The second and third queries add what
// other accounts hold against this one.
QList<ExistingTransaction> BankFeedImportService::loadExisting(std::int64_t accountId)
{
    // The left join keeps rows without a payee; a missing bank id or payee name becomes an empty
    // string.
    db::Statement st = prepare(m_db,
        QStringLiteral("SELECT t.id, t.date, t.amount, t.type, t.number, t.fitid, p.name, t.state "
                       "FROM transactions t LEFT JOIN payees p ON p.id = t.payee_id "
                       "WHERE t.account_id = ? AND t.deleted_at IS NULL"),
        {accountId});
    QList<ExistingTransaction> rows;
    while (st.step()) {
        // The values are matched to the fields by position, so the column order of the query and
        // the field order of ExistingTransaction must change together.
        rows.append({st.columnInt64(0), db::CalendarDayConverter::fromSql(st.columnInt64(1)),
            db::DecimalConverter::fromSql(st.columnText(2)), static_cast<int>(st.columnInt64(3)),
            st.columnText(4), st.columnOptionalText(5).value_or(QString()),
            st.columnOptionalText(6).value_or(QString()), static_cast<int>(st.columnInt64(7))});
    }
    // The other sides of transfers already written, so that a file's second
    // account finds the transfers its first one wrote.
    const int transfer = code(TransactionType::transfer);
    // A row with a transfer amount is compared by that amount: 100 sent with a transfer amount of
    // 92 is listed here as 92. Leaving out rows whose own account is this one keeps a row from
    // being listed twice, since the first query already has it.
    db::Statement in = prepare(m_db,
        QStringLiteral("SELECT t.id, t.date, COALESCE(t.transfer_amount, t.amount), t.number, p.name "
                       "FROM transactions t LEFT JOIN payees p ON p.id = t.payee_id "
                       "WHERE t.transfer_account_id = ? AND t.account_id <> ? AND t.type = ? "
                       "AND t.deleted_at IS NULL"),
        {accountId, accountId, transfer});
    while (in.step())
        rows.append({.id = in.columnInt64(0),
            .date = db::CalendarDayConverter::fromSql(in.columnInt64(1)),
            .amount = db::DecimalConverter::fromSql(in.columnText(2)).abs(),
            .type = transfer,
            .number = in.columnText(3),
            .payeeName = in.columnOptionalText(4).value_or(QString()),
            .incoming = true});
    // The id is that of the whole transaction, so one with two split lines naming this account
    // gives two entries with the same id.
    db::Statement lines = prepare(m_db,
        QStringLiteral(
            "SELECT t.id, t.date, s.amount, t.type, p.name FROM transaction_splits s "
            "JOIN transactions t ON t.id = s.transaction_id LEFT JOIN payees p ON p.id = t.payee_id "
            "WHERE s.transfer_account_id = ? AND t.account_id <> ? AND t.deleted_at IS NULL"),
        {accountId, accountId});
    while (lines.step()) {
        const Decimal amount = db::DecimalConverter::fromSql(lines.columnText(2));
        // A line of a withdrawal brings its money here; against the row it takes it away.
        const bool withdrawal = lines.columnInt64(3) != code(TransactionType::deposit);
        // The amount loses its sign, so the direction has to be worked out from type and sign
        // together. A withdrawal's line of 30 comes in (true != false) and one of -30 goes out
        // (true != true); a deposit's line of 30 goes out (false != false) and one of -30 comes
        // in.
        rows.append({.id = lines.columnInt64(0),
            .date = db::CalendarDayConverter::fromSql(lines.columnInt64(1)),
            .amount = amount.abs(),
            .type = transfer,
            .payeeName = lines.columnOptionalText(4).value_or(QString()),
            .state = code(TransactionState::imported),
            .incoming = withdrawal != amount.isNegative()});
    }
    return rows;
}

// Transfers without a target become plain rows before previewInfos sees them, because
// ImportRun::take does so before its duplicate check, and because categoryOf looks up no category
// for a line still marked as a transfer.
BankFeedPreviewResult BankFeedImportService::preview(std::int64_t accountId, const QString &fileText,
    QChar delimiter, const CsvColumnMap &columns, BankFeedFormat format, const QifOptions &options)
{
    ReadStatement read = readStatement(fileText, delimiter, columns, format, options);
    for (TransactionInfo &line : read.lines) {
        // As the import will write it: a transfer to no account is a plain row.
        if (line.isTransfer && !transferTarget(m_db, accountId, line.transferAccount, {}))
            line = withoutTransfer(std::move(line));
    }
    BankFeedPreviewResult result = previewInfos(accountId, read.lines);
    // The readers' warnings are passed on as they are; the "Skipped: " prefix is added by run()
    // alone.
    result.warnings = std::move(read.warnings);
    result.notes = std::move(read.notes);
    return result;
}

namespace {

struct KnownPayee {
    std::int64_t id = 0;
    // May name a category that is no longer live; categoryOf uses it only when categoryNameById
    // still holds it.
    std::optional<std::int64_t> defaultCategoryId;
};

// The names and ids a run reads once before its first line.
struct RunLookups {
    // Keyed by the name in lower case, so a file's "SHOP" finds the payee "Shop".
    QHash<QString, KnownPayee> payeeByLowerName;
    QHash<std::int64_t, QString> categoryNameById;
    // The live learning rules, the first of each key; kept in step with what
    // the run learns, so no line asks the document.
    QHash<std::int64_t, std::int64_t> learnedByPayee;
    QHash<QString, std::int64_t> learnedByDescription;
};

// Reads payees, live categories and learning rules in three queries, so that choosing a category
// for a line needs memory only.
RunLookups loadLookups(db::AppDatabase &database)
{
    RunLookups lookups;
    db::Statement payees = prepare(database,
        QStringLiteral(
            "SELECT id, name, default_category_id FROM payees WHERE deleted_at IS NULL AND is_active = 1 "
            "ORDER BY id"));
    // Insert replaces, so of two names that differ only in case, say "Shop" with id 3 and "shop"
    // with id 8, the higher id stays.
    while (payees.step())
        lookups.payeeByLowerName.insert(
            payees.columnText(1).toLower(), {payees.columnInt64(0), payees.columnOptionalInt64(2)});
    db::Statement categories
        = prepare(database, QStringLiteral("SELECT id, name FROM categories WHERE deleted_at IS NULL"));
    while (categories.step())
        lookups.categoryNameById.insert(categories.columnInt64(0), categories.columnText(1));
    db::Statement rules = prepare(database,
        QStringLiteral("SELECT payee_id, normalized_description, category_id FROM category_learning_rules "
                       "WHERE deleted_at IS NULL ORDER BY id"));
    // A rule may carry a payee, a description or both, and each is entered on its own. The check
    // before each insert, with the rows ordered by id, lets the oldest rule of a key win.
    while (rules.step()) {
        const std::int64_t category = rules.columnInt64(2);
        const std::optional<qint64> payee = rules.columnOptionalInt64(0);
        if (payee && !lookups.learnedByPayee.contains(*payee))
            lookups.learnedByPayee.insert(*payee, category);
        const std::optional<QString> description = rules.columnOptionalText(1);
        if (description && !lookups.learnedByDescription.contains(*description))
            lookups.learnedByDescription.insert(*description, category);
    }
    return lookups;
}

struct RowCategory {
    QString name; // empty for none
    bool learned = false; // from a learning rule, which the row does not teach again
};

// The file's category, else the payee's default, else what was learned for
// the payee or the description; a transfer names an account, never a category.
RowCategory categoryOf(const TransactionInfo &line, const QString &key, const RunLookups &lookups)
{
    if (line.isTransfer || !line.category.isEmpty())
        return {line.category};
    const auto known = lookups.payeeByLowerName.constFind(line.payee.toLower());
    const bool isKnown = !line.payee.isEmpty() && known != lookups.payeeByLowerName.cend();
    // The payee's default is returned as not learned, so writeLine teaches it as a rule just like
    // a category named by the file.
    if (isKnown && known->defaultCategoryId && lookups.categoryNameById.contains(*known->defaultCategoryId))
        return {lookups.categoryNameById.value(*known->defaultCategoryId)};
    std::optional<std::int64_t> learnedId;
    // The payee's rule goes before the description's: the latter is looked up only when the payee
    // gave no id.
    if (known != lookups.payeeByLowerName.cend() && lookups.learnedByPayee.contains(known->id))
        learnedId = lookups.learnedByPayee.value(known->id);
    if (!learnedId && !key.isEmpty() && lookups.learnedByDescription.contains(key))
        learnedId = lookups.learnedByDescription.value(key);
    // Rules can outlive their category. An id without a live name gives no category, so an import
    // does not bring a deleted one back by its name.
    if (learnedId && lookups.categoryNameById.contains(*learnedId))
        return {lookups.categoryNameById.value(*learnedId), true};
    return {};
}

// The first live account of the name in the import account's portfolio: a
// transfer never crosses portfolios.
std::optional<std::int64_t> resolveTransferAccount(
    db::AppDatabase &database, std::int64_t accountId, const QString &name)
{
    // The order and limit make the choice among accounts of the same name stable. If the import
    // account's row does not exist, the inner query is null, nothing matches and the transfer
    // counts as not found.
    return db::detail::selectInt(database,
        QStringLiteral(
            "SELECT a.id FROM accounts a WHERE a.name = ? AND a.deleted_at IS NULL AND "
            "a.portfolio_id = (SELECT portfolio_id FROM accounts WHERE id = ?) ORDER BY a.id LIMIT 1"),
        {name, accountId});
}

// Shared by whole lines and split lines, so both warn in the same words.
QString transferNotFound(const QString &name)
{
    return QStringLiteral("Transfer account \"") + name
        + QStringLiteral("\" not found \u2014 transfer ignored.");
}

// The other account of a transfer: one of the file's own accounts, else the
// document's of that name; never the import account itself.
std::optional<std::int64_t> transferTarget(
    db::AppDatabase &database, std::int64_t accountId, const QString &name, const RunInfosOptions &options)
{
    // A mapped id is taken as given, without the portfolio check that the look-up by name makes;
    // the file's own accounts therefore win over a document account of the same name.
    std::optional<std::int64_t> id;
    if (const auto mapped = options.transferAccounts.constFind(name);
        mapped != options.transferAccounts.cend())
        id = *mapped;
    else
        id = resolveTransferAccount(database, accountId, name);
    // An empty result is not equal to any id and falls through to the return below. A transfer to
    // the import account itself gives the same answer as an unknown name, so callers handle both
    // alike.
    if (id == accountId)
        return std::nullopt;
    return id;
}

// Amount, payee and the other details stay; only the mark and the account's name go.
TransactionInfo withoutTransfer(TransactionInfo line)
{
    line.isTransfer = false;
    line.transferAccount.clear();
    return line;
}

} // namespace

// One engine sees the lines in list order, as in an import. Duplicates are returned as they were
// read, without a category looked up for them.
BankFeedPreviewResult BankFeedImportService::previewInfos(
    std::optional<std::int64_t> accountId, const QList<TransactionInfo> &lines)
{
    DedupEngine engine(accountId ? loadExisting(*accountId) : QList<ExistingTransaction> {});
    const RunLookups lookups = loadLookups(m_db);
    BankFeedPreviewResult result;
    for (const TransactionInfo &line : lines) {
        if (engine.check(line).isDuplicate) {
            result.duplicates.append({line});
            continue;
        }
        TransactionInfo shown = line;
        shown.category = categoryOf(line, descriptionKey(line.payee), lookups).name;
        result.newLines.append(std::move(shown));
    }
    return result;
}

// With 250 in the file, an account at 0 is set to 250, one at 250 is left without a word, and one
// at 100 keeps its 100 and gets a warning. An account in the trash or without a row is passed over
// silently.
void BankFeedImportService::takeOpeningBalance(
    std::int64_t accountId, const Decimal &balance, QStringList &warnings)
{
    db::Statement st = prepare(m_db,
        QStringLiteral("SELECT initial_balance FROM accounts WHERE id = ? AND deleted_at IS NULL"),
        {accountId});
    if (!st.step())
        return;
    const Decimal now = db::DecimalConverter::fromSql(st.columnText(0));
    // Compared before the test for zero, so importing the same file again neither writes nor
    // warns.
    if (now == balance)
        return;
    if (!now.isZero()) {
        warnings.append(QStringLiteral("Opening balance ") + balance.toString()
            + QStringLiteral(" in the file differs from the account's ") + now.toString()
            + QStringLiteral(" \u2014 left as it is."));
        return;
    }
    db::detail::stamped(
        m_db, m_db.tables().accounts(), db::StampedRows {.ids = {accountId}}, [&](const QDateTime &stamp) {
            db::AccountsCompanion c;
            c.initialBalance = balance;
            c.updatedAt = db::detail::present(std::optional<QDateTime>(stamp));
            m_db.tables().accounts().update(c, QStringLiteral("\"id\" = ?"), {accountId});
        });
}

// The outer transaction joins the lines and the opening balance: if setting the balance fails, the
// lines that runInfos wrote are rolled back too.
BankFeedImportReport BankFeedImportService::runQifAccount(
    std::int64_t accountId, const QifAccount &account, const RunInfosOptions &options)
{
    return m_db.transaction([&] {
        BankFeedImportReport report = runInfos(accountId, account.lines, options);
        if (account.openingBalance)
            takeOpeningBalance(accountId, *account.openingBalance, report.warnings);
        return report;
    });
}

namespace {

// Lines a chunk reads its names for, and between looks at Cancel.
constexpr qsizetype kChunkLines = 2'000;

// Within the run a name always gives the same id, so each is asked once:
// a chunk's names all at once, the rare name met later (a default or a
// learned category) on its own.
class NameIds {
public:
    // Hands the batch the trimmed names that have no id yet. The list may repeat a name, for
    // example when 40 lines of a chunk share one payee, so the batch must accept repeats. Its
    // answer has to be keyed by the names as passed, or idOf would not find them and would ask
    // again one by one.
    template<class Batch> void resolve(const QStringList &names, Batch &&batch)
    {
        QStringList missing;
        for (const QString &name : names) {
            const QString trimmed = name.trimmed();
            if (!trimmed.isEmpty() && !m_ids.contains(trimmed))
                missing.append(trimmed);
        }
        if (!missing.isEmpty())
            m_ids.insert(batch(missing));
    }
    // A blank name gives no id, which leaves the row without a payee or category. Any other name
    // is trimmed as in resolve(), so both use the same keys.
    template<class One> std::optional<std::int64_t> idOf(const QString &name, One &&one)
    {
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty())
            return std::nullopt;
        auto at = m_ids.find(trimmed);
        // The id is fetched before the insert takes place, so if that throws, no half-made entry
        // stays behind.
        if (at == m_ids.end())
            at = m_ids.insert(trimmed, one(trimmed));
        return *at;
    }

private:
    QHash<QString, std::int64_t> m_ids;
};

// What a run learns, kept as runs of one category per key so that a long
// file holds one entry per key and switch, not one per line.
template<class Key> class LearnedRuns {
public:
    // For one key with the categories 3, 3, 5, 3 this keeps three runs: 3 counted once more, then
    // 5, then 3 again. The order of the switches survives, which a plain count per category would
    // lose.
    void add(const Key &key, std::int64_t categoryId)
    {
        const auto last = m_lastOf.constFind(key);
        if (last != m_lastOf.cend() && m_runs[*last].categoryId == categoryId) {
            ++m_runs[*last].times;
            return;
        }
        // The size before the append is the index of the run about to be added, so these two
        // statements must keep their order.
        m_lastOf.insert(key, m_runs.size());
        m_runs.append({.key = key, .categoryId = categoryId});
    }
    [[nodiscard]] const QList<db::LearnedCategory<Key>> &runs() const { return m_runs; }

private:
    QList<db::LearnedCategory<Key>> m_runs;
    QHash<Key, qsizetype> m_lastOf;
};

// One import into one account, inside the caller's transaction: lines go
// in chunk by chunk, in file order; finish() writes what was learned.
class ImportRun {
public:
    // The existing rows and look-ups are read here, before this run writes anything, but after
    // earlier parts of the same outer transaction, whose transfers are thus seen.
    ImportRun(db::AppDatabase &database, BankFeedImportService &service, std::int64_t accountId,
        const RunInfosOptions &options)
        : m_db(database)
        , m_accountId(accountId)
        , m_options(options)
        , m_engine(service.loadExisting(accountId))
        , m_lookups(loadLookups(database))
        , m_transactions(database)
        , m_payees(database)
        , m_categories(database)
    {
    }

    // Lines [first, end) of the list.
    void write(const QList<TransactionInfo> &lines, qsizetype first, qsizetype end)
    {
        // Cancel is looked at once per chunk, so up to 2,000 lines may still be handled after it
        // is set. The exception leaves through the transaction, which undoes the chunks already
        // written.
        stopIfCancelled();
        m_chunk.clear();
        QStringList payeeNames, categoryNames;
        // The first pass settles and checks the whole chunk before any of it is written, so that
        // its names can be resolved together. Duplicates add no names, and therefore create no
        // payee or category.
        for (qsizetype i = first; i < end; ++i) {
            // The reference holds only until the next emplace_back may move the vector's contents,
            // so it must not be kept beyond this round.
            const ChunkLine &taken = m_chunk.emplace_back(take(lines[i]));
            if (taken.duplicate.isDuplicate)
                continue;
            payeeNames.append(taken.line.payee);
            categoryNames.append(taken.line.category);
            for (const SplitItemInfo &split : taken.line.splits)
                categoryNames.append(split.category);
        }
        // Covers the names the file gives. A default or learned category is chosen later in
        // writeLine and resolved there by idOf.
        m_payeeIds.resolve(payeeNames, [&](const QStringList &n) { return m_payees.getOrCreatePayees(n); });
        m_categoryIds.resolve(
            categoryNames, [&](const QStringList &n) { return m_categories.getOrCreateCategories(n); });
        for (const ChunkLine &taken : m_chunk)
            writeLine(taken);
    }

    // Must come after the last write(): what later lines taught would not be stored. The cancel
    // check here is the last one of a run.
    void finish()
    {
        stopIfCancelled();
        m_categories.learnCategories(m_learnedByPayee.runs(), m_learnedByDescription.runs());
    }

    void stopIfCancelled() const
    {
        // Without a flag the run cannot be cancelled.
        if (m_options.steps.cancelled && m_options.steps.cancelled->load())
            throw JobCancelledFailure();
    }

    // Filled while lines are taken and written; writeRun moves it out once finish() has returned.
    BankFeedImportReport report;

private:
    // A line as it will be written, with its other account and whether the
    // account already has it.
    struct ChunkLine {
        TransactionInfo line = {};
        // Set whenever the line is still a transfer after take(); empty means a plain row.
        std::optional<std::int64_t> transferAccount = {};
        DedupResult duplicate = {};
    };

    ChunkLine take(const TransactionInfo &read)
    {
        // Cleaned first, so that the account look-up and the duplicate check both work on the
        // texts that will be stored.
        ChunkLine taken {.line = withCleanTexts(read)};
        TransactionInfo &line = taken.line;
        if (line.isTransfer) {
            if (!line.transferAccount.isEmpty())
                taken.transferAccount = transferTarget(m_db, m_accountId, line.transferAccount, m_options);
            // Never a transfer without its other side: the money still
            // moved in this account, as a plain row.
            if (!taken.transferAccount) {
                // The warning has to be made before the next statement, which clears the account's
                // name.
                report.warnings.append(transferNotFound(line.transferAccount));
                line = withoutTransfer(std::move(line));
            }
        }
        // Checked only now, after the transfer is settled, so the engine judges the line in the
        // form it would be written.
        taken.duplicate = m_engine.check(line);
        return taken;
    }

    std::optional<std::int64_t> payeeId(const QString &name)
    {
        return m_payeeIds.idOf(name, [&](const QString &n) { return m_payees.getOrCreatePayee(n); });
    }
    std::optional<std::int64_t> categoryId(const QString &name)
    {
        return m_categoryIds.idOf(
            name, [&](const QString &n) { return m_categories.getOrCreateCategory(n); });
    }

    // Writes one line in a fixed order: category, ids, the row, its split lines, then what it
    // teaches. The split lines need the row's id, and the lessons need the payee and category ids.
    void writeLine(const ChunkLine &taken)
    {
        const TransactionInfo &line = taken.line;
        const DedupResult &duplicate = taken.duplicate;
        if (duplicate.isDuplicate) {
            ++report.duplicates;
            // A duplicate may point at a stored row that the statement now confirms. That row is
            // only moved to the imported state, and the line counts both as a duplicate and as
            // marked.
            if (duplicate.markImportedId) {
                m_transactions.setTransactionState(*duplicate.markImportedId, TransactionState::imported);
                ++report.markedImported;
            }
            return;
        }

        const QString key = descriptionKey(line.payee);
        // Uses look-ups that earlier lines have already changed: after a "Cafe" line with category
        // Food, a later "Cafe" line without a category can take Food.
        const auto [category, learned] = categoryOf(line, key, m_lookups);

        TransactionToInsert row = infoToTransaction(line);
        row.category = category;
        const std::optional<std::int64_t> rowPayee = payeeId(row.payee);
        const std::optional<std::int64_t> rowCategory = categoryId(row.category);
        const std::optional<std::int64_t> transferAccount = taken.transferAccount;
        // Money in from another account is that account's transfer to this one.
        const bool incoming = transferAccount && line.amount > Decimal();
        // State code 0 becomes imported; any other code from the line is kept.
        const TransactionState state
            = row.state == 0 ? TransactionState::imported : fromCode<TransactionState>(row.state);

        // An incoming transfer is stored from the sender's side. Importing into account 1, a line
        // of 50 from account 2 becomes a row of account 2 that names account 1; a line of -50
        // becomes a row of account 1 that names account 2. loadExisting reads the first kind back
        // through its second query.
        const db::NewTransaction values {.accountId = incoming ? *transferAccount : m_accountId,
            .date = row.date,
            .type = row.type,
            .amount = row.amount,
            .payeeId = rowPayee,
            .categoryId = rowCategory,
            .number = row.checkNumber,
            .comment = row.memo,
            .state = incoming ? TransactionState::imported : state,
            .transferAccountId = incoming ? std::optional<std::int64_t>(m_accountId) : transferAccount,
            .transferAmount = row.transferAmount};
        std::optional<QString> uid;
        // A bank id missing from the map gives an empty uid, the same as having no map.
        if (m_options.uidByFitid && !line.fitId.isEmpty())
            uid = m_options.uidByFitid->value(line.fitId);
        // No row ids are passed because the row does not exist yet; the id the insert returns
        // comes back through here and is needed for the split lines.
        const std::int64_t id = db::detail::stamped(
            m_db, m_db.tables().transactions(), db::StampedRows {}, [&](const QDateTime &stamp) {
                db::TransactionsCompanion c = db::TransactionStore::companionFor(values, stamp, {.uid = uid});
                if (incoming) // the statement speaks for this account's side
                    c.transferState = db::detail::present(std::optional<std::int64_t>(code(state)));
                // Without a bank id both columns stay unset, rather than holding an empty text
                // that many rows would share.
                if (!line.fitId.isEmpty()) {
                    const auto bankId = db::detail::present(std::optional<QString>(line.fitId));
                    if (m_options.persistFitidAsPlaidId)
                        c.plaidTransactionId = bankId;
                    else
                        c.fitid = bankId;
                }
                return m_db.tables().transactions().insert(c);
            });

        if (!row.splits.isEmpty()) {
            QList<db::SplitDraft> drafts;
            for (const SplitToInsert &split : row.splits) {
                db::SplitDraft draft {
                    .categoryId = categoryId(split.category), .amount = split.amount, .comment = split.memo};
                // A split line whose account is not found is still written, just without the
                // account, so its amount is not lost from the split.
                if (!split.transferAccount.isEmpty()) {
                    draft.transferAccountId
                        = transferTarget(m_db, m_accountId, split.transferAccount, m_options);
                    if (!draft.transferAccountId)
                        report.warnings.append(transferNotFound(split.transferAccount));
                }
                drafts.append(std::move(draft));
            }
            m_transactions.replaceSplits(id, drafts, true);
        }

        // Written once at the end; the look-ups keep in step at once, so no
        // line asks the document.
        if (rowCategory && !learned) {
            if (rowPayee) {
                // The new category replaces the old one in the look-ups, so the latest choice
                // serves the following lines. A payee created in this run is not in
                // payeeByLowerName; its later lines find the category through the description key
                // instead.
                m_learnedByPayee.add(*rowPayee, *rowCategory);
                m_lookups.learnedByPayee.insert(*rowPayee, *rowCategory);
            }
            if (!key.isEmpty()) {
                m_learnedByDescription.add(key, *rowCategory);
                m_lookups.learnedByDescription.insert(key, *rowCategory);
            }
        }
        ++report.added;
    }

    db::AppDatabase &m_db;
    std::int64_t m_accountId;
    // A reference: the caller's options must outlive the run.
    const RunInfosOptions &m_options;
    DedupEngine m_engine;
    RunLookups m_lookups;
    db::TransactionStore m_transactions;
    db::PayeeStore m_payees;
    db::CategoryStore m_categories;
    // Two separate sets, because the same text can be both a payee and a category, with different
    // ids.
    NameIds m_payeeIds, m_categoryIds;
    LearnedRuns<std::int64_t> m_learnedByPayee;
    LearnedRuns<QString> m_learnedByDescription;
    // A member rather than a local of write(), so its storage is reused from chunk to chunk.
    std::vector<ChunkLine> m_chunk;
};

void reportProgress(const ImportSteps &steps, std::int64_t done, std::int64_t total)
{
    if (steps.progress)
        steps.progress({.done = done, .total = total});
}

// One transaction around the run that `feed` fills: all or nothing.
template<class Feed>
BankFeedImportReport writeRun(db::AppDatabase &database, BankFeedImportService &service,
    std::int64_t accountId, const RunInfosOptions &options, Feed &&feed)
{
    return database.transaction([&] {
        // Built inside the transaction, so the rows it compares with and the rows it writes belong
        // to the same state of the document.
        ImportRun run(database, service, accountId, options);
        feed(run);
        run.finish();
        // The report is a member of the run, not a local variable, so without the move it would be
        // copied.
        return std::move(run.report);
    });
}

} // namespace

// With 4,500 lines the chunks are 0 to 2,000, 2,000 to 4,000 and 4,000 to 4,500, and progress
// reads 0, 2,000, 4,000 and at last 4,500. That last call comes after writeRun has returned, so a
// failed run does not show a full count. An empty list still runs and reports 0 of 0.
BankFeedImportReport BankFeedImportService::runInfos(
    std::int64_t accountId, const QList<TransactionInfo> &lines, const RunInfosOptions &options)
{
    const auto total = static_cast<std::int64_t>(lines.size());
    BankFeedImportReport report = writeRun(m_db, *this, accountId, options, [&](ImportRun &run) {
        for (qsizetype first = 0; first < lines.size(); first += kChunkLines) {
            reportProgress(options.steps, first, total);
            run.write(lines, first, std::min(lines.size(), first + kChunkLines));
        }
    });
    reportProgress(options.steps, total, total);
    return report;
}

BankFeedImportReport BankFeedImportService::run(std::int64_t accountId, const QString &fileText,
    QChar delimiter, const CsvColumnMap &columns, BankFeedFormat format, const QifOptions &options,
    const ImportSteps &steps)
{
    ReadStatement read;
    BankFeedImportReport report;
    // The two ways differ in memory, not in the rules for a line: both end in ImportRun::write,
    // one chunk at a time.
    if (format == BankFeedFormat::csv) {
        // A long file is written while it is read, never held as lines.
        const std::int64_t rows = fileText.count(u'\n') + 1;
        // Kept in a named variable because the run holds a reference to it while the file is read.
        const RunInfosOptions written {.steps = steps};
        report = writeRun(m_db, *this, accountId, written, [&](ImportRun &run) {
            // The reader's warnings are collected aside and added after the run's own, with their
            // prefix. Cancel or a failure inside the callback leaves through the reader and undoes
            // all chunks.
            readCsv(fileText, delimiter, columns,
                [&read](const QString &warning) { read.warnings.append(warning); }, options,
                {.lines = kChunkLines, .take = [&](QList<TransactionInfo> &lines, qsizetype rowsRead) {
                     run.write(lines, 0, lines.size());
                     reportProgress(steps, std::min<std::int64_t>(rowsRead, rows), rows);
                 }});
        });
        reportProgress(steps, rows, rows);
    } else {
        read = readStatement(fileText, delimiter, columns, format, options);
        report = runInfos(accountId, read.lines, {.steps = steps});
    }
    if (format == BankFeedFormat::qif) {
        // One account's file into the chosen account: its opening record too.
        const QList<QifAccount> accounts = parseQifAccounts(
            fileText, [](const QString &) {}, options);
        // With several accounts in the file nothing tells which opening balance belongs to the
        // chosen account, so none is taken.
        if (accounts.size() == 1 && accounts.first().openingBalance)
            m_db.transaction(
                [&] { takeOpeningBalance(accountId, *accounts.first().openingBalance, report.warnings); });
    }
    for (const QString &warning : read.warnings)
        report.warnings.append(QStringLiteral("Skipped: ") + warning);
    report.notes = read.notes;
    return report;
}

namespace {

// The steps of one part of a longer run: its lines counted after those of
// the parts before it.
ImportSteps partOf(const ImportSteps &steps, std::int64_t before, std::int64_t total)
{
    ImportSteps part {.progress = nullptr, .cancelled = steps.cancelled};
    // Without a caller's callback the part gets none either, and reportProgress does nothing. With
    // 300 lines before it and 500 in all, a part that reports 50 of 200 is passed on as 350 of
    // 500.
    if (steps.progress)
        part.progress = [progress = steps.progress, before, total](
                            JobProgress p) { progress({.done = before + p.done, .total = total}); };
    return part;
}

} // namespace

// Each call for a target without an id makes another account, so call it once per target, and
// inside the transaction that should remove the account again on failure. The new account starts
// at zero, which lets takeOpeningBalance fill it in.
std::int64_t BankFeedImportService::accountOf(const ImportTarget &target)
{
    if (target.accountId)
        return *target.accountId;
    return db::AccountStore(m_db).addAccount(
        Decimal(0), target.name, {.accountType = target.type, .number = target.number});
}

QList<BankFeedImportReport> BankFeedImportService::runStatements(
    const QList<StatementInto> &statements, const ImportSteps &steps)
{
    std::int64_t total = 0;
    for (const StatementInto &s : statements)
        total += s.lines.size();
    return m_db.transaction([&] {
        // One id per statement at the same index; the loop below relies on that.
        QList<std::int64_t> accounts;
        for (const StatementInto &s : statements)
            accounts.append(accountOf(s.target));
        QList<BankFeedImportReport> reports;
        std::int64_t before = 0;
        for (qsizetype i = 0; i < statements.size(); ++i) {
            reports.append(
                runInfos(accounts[i], statements[i].lines, {.steps = partOf(steps, before, total)}));
            // Tells the caller which account a statement went into, which for a new one is not
            // known beforehand.
            reports.last().accountId = accounts[i];
            before += statements[i].lines.size();
        }
        return reports;
    });
}

QList<BankFeedImportReport> BankFeedImportService::runQifAccounts(const QList<QifAccount> &accounts,
    const QList<std::pair<QString, ImportTarget>> &targets, const ImportSteps &steps)
{
    // Counts only accounts that have a target, the same ones the loop below writes, so that
    // progress ends exactly at the total.
    std::int64_t total = 0;
    for (const QifAccount &a : accounts)
        if (std::any_of(targets.cbegin(), targets.cend(), [&](const auto &t) { return t.first == a.name; }))
            total += a.lines.size();
    return m_db.transaction([&] {
        QHash<QString, std::int64_t> chosen;
        for (const auto &[name, target] : targets)
            chosen.insert(name, accountOf(target));
        QList<BankFeedImportReport> reports;
        std::int64_t before = 0;
        for (const QifAccount &a : accounts) {
            if (!chosen.contains(a.name))
                continue;
            // The chosen ids also serve as transfer accounts, so a transfer reaches its target
            // even when the document's account has another name than the file's. If the first
            // account sends 50 to the second, the second's run already finds that row through
            // loadExisting and can match its own line to it.
            reports.append(runQifAccount(chosen.value(a.name), a,
                {.transferAccounts = chosen, .steps = partOf(steps, before, total)}));
            before += a.lines.size();
        }
        return reports;
    });
}

} // namespace tl
