#include "tl_state/register_feed.h"

#include "tl_document/document_database_calls.h"
#include "tl_state/areas/list_cells.h"

#include "tl_core/message_ids.h"
#include "tl_core/money/money.h"
#include "tl_core/swallowed.h"
#include "tl_core/time/local_day.h"
#include "tl_document/document_database.h"
#include "tl_l10n/app_localizations.h"
#include "tl_register/register_bills.h"
#include "tl_register/register_model.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/watched_query.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/schedule_children.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"
#include "tl_store/store_failure.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QThreadPool>

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace tl {
namespace {

Q_LOGGING_CATEGORY(lcRegisterFeed, "RegisterFeed")

const QString kHidePrefix = QStringLiteral("register.hideReconciled.");

RegisterAccount accountOf(
    const db::Account &a, const QList<db::Currency> &currencies, const QSet<std::int64_t> &traded)
{
    RegisterAccount out;
    out.id = a.id;
    out.name = a.name;
    out.uid = a.uid;
    out.investment = traded.contains(a.id)
        || fromCodeOrNull<AccountType>(a.accountType ? std::optional<int>(int(*a.accountType)) : std::nullopt)
            == AccountType::investment;
    // Without a currency of its own the document's first currency stands in.
    const db::Currency *currency = nullptr;
    for (const db::Currency &c : currencies)
        if (a.currencyId ? c.id == *a.currencyId : true) {
            currency = &c;
            break;
        }
    if (currency) {
        out.currencySymbol = currency->symbol.isEmpty() ? currency->code : currency->symbol;
        out.decimalPlaces = clampDecimalPlaces(currency->decimalPlaces);
        out.currencyCode = currency->code;
    }
    return out;
}

QSet<std::int64_t> tradedAccountIds(db::AppDatabase &db)
{
    const QList<std::int64_t> ids = db::detail::selectInts(
        db, QStringLiteral("SELECT DISTINCT account_id FROM investment_transactions"));
    return QSet<std::int64_t>(ids.cbegin(), ids.cend());
}

} // namespace

std::int64_t defaultRegisterAccountId(
    const QList<RegisterAccount> &accounts, const std::optional<QString> &lastAccountUid)
{
    if (lastAccountUid && !lastAccountUid->isEmpty())
        for (const RegisterAccount &a : accounts)
            if (a.uid == lastAccountUid)
                return a.id;
    for (const RegisterAccount &a : accounts)
        if (!a.investment)
            return a.id;
    return accounts.isEmpty() ? 0 : accounts.first().id;
}

namespace register_feed {

QList<RegisterAccount> readAccounts(db::AppDatabase &db, std::int64_t portfolioId)
{
    const QList<db::Currency> currencies = db::CurrencyStore(db).currencies();
    const QSet<std::int64_t> traded = tradedAccountIds(db);
    QList<RegisterAccount> out;
    for (const db::Account &a : db::AccountStore(db).accountsInPortfolio(portfolioId))
        out.append(accountOf(a, currencies, traded));
    return out;
}

RegisterView readView(db::AppDatabase &db, std::int64_t accountId, bool hideReconciled, int billMonths)
{
    ViewReader reader(accountId, hideReconciled, billMonths);
    return reader.read(db, db::PendingChanges {.everything = true, .changes = {}});
}

// What the last read left: the inputs of buildRegister, by transaction, so
// that a patch replaces the few it re-reads.
namespace {

// What the rows a register hides (the reconciled ones, when it hides them)
// added to it, sorted by id: a shown row says as much itself, so only these
// are kept.
class HiddenRows {
public:
    [[nodiscard]] qsizetype size() const noexcept { return qsizetype(m_rows.size()); }
    // Moves the held rows whose ids `sortedIds` names to `out`.
    void take(const std::vector<std::int64_t> &sortedIds, QList<reg::CountedRow> &out)
    {
        std::erase_if(m_rows, [&](const reg::CountedRow &row) {
            if (!std::binary_search(sortedIds.begin(), sortedIds.end(), row.id))
                return false;
            out.append(row);
            return true;
        });
    }
    // Rows of ids none held has.
    void put(std::vector<reg::CountedRow> rows)
    {
        if (rows.empty())
            return;
        std::sort(rows.begin(), rows.end(), byId);
        const auto middle = m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        std::inplace_merge(m_rows.begin(), middle, m_rows.end(), byId);
    }

private:
    static bool byId(const reg::CountedRow &a, const reg::CountedRow &b) { return a.id < b.id; }
    std::vector<reg::CountedRow> m_rows;
};

// Each chunk's lowest and highest transaction id, so that the shown rows
// of some ids are found by walking the few chunks whose span holds one,
// not every row. Follows the rows it was last given: chunks they share with
// the rows before keep their spans.
class ChunkIdSpans {
public:
    void follow(const reg::RegisterRows &rows)
    {
        if (m_rows.isSharedWith(rows) && !m_spans.empty())
            return;
        // The chunks seen before stay alive in m_rows, so one of them met
        // again at the same address is the same chunk.
        QHash<const reg::RegisterRow *, Span> known;
        known.reserve(m_rows.chunks().size());
        for (qsizetype k = 0; k < m_rows.chunks().size(); ++k)
            known.insert(m_rows.chunks().at(k).constData(), m_spans[std::size_t(k)]);
        std::vector<Span> spans;
        spans.reserve(std::size_t(rows.chunks().size()));
        for (const reg::RegisterRows::Chunk &chunk : rows.chunks()) {
            if (const auto at = known.constFind(chunk.constData()); at != known.cend()) {
                spans.push_back(*at);
                continue;
            }
            Span span;
            for (const reg::RegisterRow &row : chunk)
                if (row.id > 0) { // incoming split-transfer rows are found by their lines
                    span.low = std::min(span.low, row.id);
                    span.high = std::max(span.high, row.id);
                }
            spans.push_back(span);
        }
        m_rows = rows;
        m_spans = std::move(spans);
    }
    // Each row of the rows followed whose id `sortedIds` holds, in their order.
    template<class Found> void find(const std::vector<std::int64_t> &sortedIds, Found found) const
    {
        const QList<reg::RegisterRows::Chunk> &chunks = m_rows.chunks();
        for (qsizetype k = 0; k < chunks.size(); ++k) {
            const Span &span = m_spans[std::size_t(k)];
            const auto first = std::lower_bound(sortedIds.begin(), sortedIds.end(), span.low);
            if (first == sortedIds.end() || *first > span.high)
                continue;
            for (const reg::RegisterRow &row : chunks.at(k))
                if (row.id >= span.low && std::binary_search(first, sortedIds.end(), row.id))
                    found(row);
        }
    }

private:
    struct Span {
        std::int64_t low = std::numeric_limits<std::int64_t>::max();
        std::int64_t high = std::numeric_limits<std::int64_t>::min();
    };
    reg::RegisterRows m_rows;
    std::vector<Span> m_spans;
};

// A shown transaction row as the build counted it.
reg::CountedRow countedOf(const reg::RegisterRow &row)
{
    return {.id = row.id, .date = row.date, .net = row.deposit - row.withdrawal, .state = row.state};
}

} // namespace

struct ViewReader::Held {
    RegisterView view;
    Decimal openingBalance;
    FormatAmountOptions money;
    reg::BuildRegisterOptions options;
    // What the hidden rows of the account's own transactions, and the
    // incoming split-transfer rows by the transaction that holds their
    // lines, added to the register: enough to take them out again. The
    // shown own rows are found among the view's rows when a patch comes.
    HiddenRows hidden;
    ChunkIdSpans shownIds; // made when the first patch comes
    QHash<std::int64_t, QList<reg::CountedRow>> incomingOf;
    // Which transaction each line and tag link belongs to, for the rows a
    // commit deletes (they can no longer be read).
    QHash<std::int64_t, std::int64_t> transactionOfLine;
    QHash<std::int64_t, std::int64_t> transactionOfTagLink;
};

namespace {

// Up to this many rows, or half the rows held when that is more, a patch
// beats reading the register whole.
constexpr qsizetype kPatchFloor = 256;

const AppLocalizationsEn &englishTable()
{
    static const AppLocalizationsEn english;
    return english;
}

} // namespace

ViewReader::ViewReader(std::int64_t accountId, bool hideReconciled, int billMonths)
    : m_accountId(accountId)
    , m_hideReconciled(hideReconciled)
    , m_billMonths(billMonths)
{
}

ViewReader::~ViewReader() = default;

RegisterView ViewReader::read(db::AppDatabase &db, const db::PendingChanges &pending)
{
    try {
        if (m_held && !pending.everything && patch(db, pending)) {
            ++m_patches;
        } else {
            readWhole(db);
        }
        return m_held->view;
    } catch (...) {
        m_held.reset(); // half patched: the next run reads whole
        throw;
    }
}

void ViewReader::readWhole(db::AppDatabase &db)
{
    m_held.reset();
    auto held = std::make_unique<Held>();
    reg::BuildRegisterOptions &options = held->options;
    const QList<db::Account> accounts = db::AccountStore(db).accounts();
    const db::Account *account = nullptr;
    QHash<QString, std::int64_t> accountIdByUid;
    options.accountNames.reserve(accounts.size());
    for (const db::Account &a : accounts) {
        options.accountNames.insert(a.id, a.name);
        if (a.uid)
            accountIdByUid.insert(*a.uid, a.id);
        if (a.id == m_accountId)
            account = &a;
    }
    if (!account)
        throw db::StoreStateFailure(
            msg::storeRowMissing(), QStringLiteral("Account %1 not found").arg(m_accountId));
    held->view.account = accountOf(*account, db::CurrencyStore(db).currencies(), {});
    held->openingBalance = account->initialBalance;
    held->money
        = {.symbol = held->view.account.currencySymbol, .decimalPlaces = held->view.account.decimalPlaces};

    db::TransactionStore store(db);
    int unreadable = 0;
    // What the rows do not decide, read while the workers read a long
    // account's other parts.
    QList<db::TransactionSplit> splits;
    QList<db::Transaction> parentRows;
    QList<db::TransactionTag> tagLinks;
    const auto readOthers = [&] {
        const QList<db::Payee> payees = db::PayeeStore(db).payees();
        options.payeeNames.reserve(payees.size());
        for (const db::Payee &p : payees)
            options.payeeNames.insert(p.id, p.name);
        const QList<db::Category> categories = db::CategoryStore(db).categories();
        options.categoryNames.reserve(categories.size());
        for (const db::Category &c : categories)
            options.categoryNames.insert(c.id, c.name);
        splits = store.splits();
        parentRows = store.incomingTransferParents(m_accountId, &unreadable);
        for (const db::Tag &tag : db::TagStore(db).tags()) {
            options.tagNameById.insert(tag.id, tag.name);
            options.tagColorById.insert(tag.id, reg::tagColorFromStored(tag.color));
        }
        tagLinks = store.transactionTags();
        options.attachmentTransactionIds = store.transactionIdsWithAttachment();
        if (m_billMonths > 0) {
            QList<reg::BillSchedule> schedules;
            for (const db::ScheduledTransaction &s :
                db::ScheduleStore(db).scheduledTransactions(account->portfolioId)) {
                reg::BillSchedule schedule {s, {}};
                if (const auto children = db::decodeScheduleChildren(s.children))
                    for (const db::WireLine &line : children->lines)
                        schedule.lines.append({line.a, line.x, line.c});
                schedules.append(std::move(schedule));
            }
            // Formula amounts are not worked out here: those bills show as unknown.
            options.bills = reg::billOccurrences(m_accountId, m_billMonths, schedules, nullptr,
                localDay(db.now()), {.accountIdByUid = accountIdByUid});
        }
    };
    // Read on the database thread, which rests between jobs: a long account
    // in parts, which stay apart: the build reads them where they lie.
    QList<QList<db::Transaction>> rows = store.transactionPartsForAccount(
        m_accountId, &unreadable, db::AccountReadSplit::whenLong, readOthers);
    qsizetype ownCount = 0;
    for (const QList<db::Transaction> &part : std::as_const(rows))
        ownCount += part.size();
    // Which transactions are the account's own, made only once a line or a
    // tag link asks.
    std::optional<QSet<std::int64_t>> ownIds;
    const auto isOwn = [&](std::int64_t id) {
        if (!ownIds) {
            ownIds.emplace();
            ownIds->reserve(ownCount);
            for (const QList<db::Transaction> &part : std::as_const(rows))
                for (const db::Transaction &t : part)
                    ownIds->insert(t.id);
        }
        return ownIds->contains(id);
    };

    // Tooltips only for the rows shown: the same texts at a fraction of the work.
    QHash<std::int64_t, QList<db::TransactionSplit>> linesOf;
    for (const db::TransactionSplit &line : std::as_const(splits))
        if (isOwn(line.transactionId)) {
            linesOf[line.transactionId].append(line);
            held->transactionOfLine.insert(line.id, line.transactionId);
        }
    const auto format = [&money = held->money](const Decimal &d) { return formatAmount(d, money); };
    for (auto it = linesOf.cbegin(); it != linesOf.cend(); ++it) {
        options.splitTooltips.insert(it.key(),
            reg::splitTooltipText(
                it.value(), options.accountNames, options.categoryNames, format, englishTable()));
        QSet<std::int64_t> categoryIds;
        for (const db::TransactionSplit &line : it.value())
            if (line.categoryId)
                categoryIds.insert(*line.categoryId);
        options.splitCategoryIds.insert(it.key(), categoryIds);
    }
    QHash<std::int64_t, db::Transaction> parents;
    for (const db::Transaction &p : std::as_const(parentRows))
        parents.insert(p.id, p);
    held->view.unreadableRows = unreadable;
    const QList<db::Transaction> incoming = reg::incomingSplitTransfers(splits, parents, m_accountId);
    for (const db::Transaction &row : incoming) {
        const std::int64_t line = *reg::splitLineIdOfRow(row.id);
        for (const db::TransactionSplit &s : std::as_const(splits))
            if (s.id == line) {
                held->incomingOf[s.transactionId].append(reg::countedRowOf(row, m_accountId));
                held->transactionOfLine.insert(s.id, s.transactionId);
                break;
            }
    }
    for (const db::TransactionTag &link : std::as_const(tagLinks))
        if (isOwn(link.transactionId)) {
            options.tagsByTransaction[link.transactionId].append(link.tagId);
            held->transactionOfTagLink.insert(link.id, link.transactionId);
        }
    options.hideReconciled = m_hideReconciled;

    // Built from the read rows themselves: a copy of each would cost more than the build.
    QList<const db::Transaction *> all;
    all.reserve(ownCount + incoming.size());
    for (const QList<db::Transaction> &part : std::as_const(rows))
        for (const db::Transaction &t : part)
            all.append(&t);
    for (const db::Transaction &t : incoming)
        all.append(&t);
    QList<reg::CountedRow> counted;
    // Built as it was read: in parts side by side when it was read so.
    held->view.data = reg::buildRegisterOver(held->openingBalance, all, m_accountId, options,
        m_hideReconciled ? &counted : nullptr, static_cast<int>(rows.size()));
    if (m_hideReconciled) {
        std::vector<reg::CountedRow> hidden;
        // The incoming rows' are kept by incomingOf.
        for (qsizetype i = 0; i < ownCount; ++i)
            if (counted.at(i).state == TransactionState::reconciled)
                hidden.push_back(counted.at(i));
        held->hidden.put(std::move(hidden));
    }
    m_held = std::move(held);
    // The rows read go last, on a worker: freeing them is no part of the way to the grid.
    all.clear();
    QThreadPool::globalInstance()->start([gone = std::move(rows)] { (void)gone; });
}

bool ViewReader::patch(db::AppDatabase &db, const db::PendingChanges &pending)
{
    // Rows left out are not held, so only a whole read can tell whether a
    // change mended them.
    if (m_held->view.unreadableRows > 0)
        return false;
    const db::TableRegistry &tables = db.tables();
    const QString transactions = db::WatchedTable(&db::TableRegistry::transactions).sqlNameIn(tables);
    const QString lines = db::WatchedTable(&db::TableRegistry::transactionSplits).sqlNameIn(tables);
    const QString tags = db::WatchedTable(&db::TableRegistry::transactionTags).sqlNameIn(tables);
    const QString attachments
        = db::WatchedTable(&db::TableRegistry::transactionAttachments).sqlNameIn(tables);
    QSet<QString> readWholeOn;
    for (const db::WatchedTable &t : {db::WatchedTable(&db::TableRegistry::payees),
             db::WatchedTable(&db::TableRegistry::categories), db::WatchedTable(&db::TableRegistry::accounts),
             db::WatchedTable(&db::TableRegistry::currencies), db::WatchedTable(&db::TableRegistry::tags),
             db::WatchedTable(&db::TableRegistry::scheduledTransactions)})
        readWholeOn.insert(t.sqlNameIn(tables));
    db::TransactionStore store(db);
    const qsizetype limit
        = std::max(kPatchFloor, (m_held->view.data.rows.size() + m_held->hidden.size()) / 2);
    QSet<std::int64_t> touched;
    for (const QString &table : pending.changes.tables) {
        if (readWholeOn.contains(table))
            return false; // names, accounts, tags or schedules: any row may read otherwise
        const bool child = table == lines || table == tags || table == attachments;
        if (table != transactions && !child)
            continue; // not read here
        const auto found = pending.changes.rows.find(table);
        if (found == pending.changes.rows.end() || found->second.wholeTable
            || found->second.size() > std::size_t(limit))
            return false;
        const db::RowChanges &rows = found->second;
        QList<std::int64_t> written;
        for (const std::vector<qint64> *list : {&rows.inserted, &rows.updated})
            written.append(QList<std::int64_t>(list->begin(), list->end()));
        if (table == transactions) {
            touched.unite(QSet<std::int64_t>(written.cbegin(), written.cend()));
            touched.unite(QSet<std::int64_t>(rows.deleted.begin(), rows.deleted.end()));
            continue;
        }
        if (table == attachments && !rows.deleted.empty())
            return false; // the transaction of a deleted attachment can no longer be read
        for (const std::int64_t id : store.transactionIdsOfChildRows(table, written))
            touched.insert(id);
        // A deleted line or link of a row not held was never shown.
        const QHash<std::int64_t, std::int64_t> &known
            = table == lines ? m_held->transactionOfLine : m_held->transactionOfTagLink;
        for (const qint64 gone : rows.deleted)
            if (const auto at = known.constFind(gone); at != known.cend())
                touched.insert(*at);
    }
    if (touched.size() > limit)
        return false;
    const QList<std::int64_t> ids(touched.cbegin(), touched.cend());
    // A trashed transaction gives no row of its own nor any incoming one, so
    // only the live ones are read again: a delete reads nothing more.
    const QList<std::int64_t> live = store.liveTransactionIdsAmong(ids);
    Held &held = *m_held;
    reg::BuildRegisterOptions &options = held.options;

    // Out with everything the touched transactions gave ...
    QList<reg::CountedRow> removed;
    removed.reserve(ids.size());
    if (!ids.isEmpty()) {
        std::vector<std::int64_t> sorted(ids.cbegin(), ids.cend());
        std::sort(sorted.begin(), sorted.end());
        held.shownIds.follow(held.view.data.rows);
        held.shownIds.find(sorted, [&](const reg::RegisterRow &row) { removed.append(countedOf(row)); });
        held.hidden.take(sorted, removed);
    }
    for (const std::int64_t id : ids) {
        if (const auto incoming = held.incomingOf.find(id); incoming != held.incomingOf.end()) {
            removed.append(std::move(*incoming));
            held.incomingOf.erase(incoming);
        }
        options.splitTooltips.remove(id);
        options.splitCategoryIds.remove(id);
        options.tagsByTransaction.remove(id);
        options.attachmentTransactionIds.remove(id);
    }
    held.transactionOfLine.removeIf([&](const auto &entry) { return touched.contains(entry.value()); });
    held.transactionOfTagLink.removeIf([&](const auto &entry) { return touched.contains(entry.value()); });

    // ... and in with what they give now.
    int unreadable = 0;
    QList<db::Transaction> added = store.transactionsForAccountAmong(m_accountId, live, &unreadable);
    if (unreadable > 0)
        return false; // the whole read counts them
    // The account's own transactions among the live ones are those read here.
    QSet<std::int64_t> own;
    own.reserve(added.size());
    {
        std::vector<reg::CountedRow> hidden;
        for (const db::Transaction &t : std::as_const(added)) {
            own.insert(t.id);
            if (m_hideReconciled)
                if (const reg::CountedRow counted = reg::countedRowOf(t, m_accountId);
                    counted.state == TransactionState::reconciled)
                    hidden.push_back(counted);
        }
        held.hidden.put(std::move(hidden));
    }
    const QList<db::TransactionSplit> splits = store.splitsOf(live);
    QHash<std::int64_t, QList<db::TransactionSplit>> linesOf;
    QSet<std::int64_t> parentIds;
    QHash<std::int64_t, std::int64_t> transactionOfSplit;
    for (const db::TransactionSplit &line : splits) {
        if (own.contains(line.transactionId)) {
            linesOf[line.transactionId].append(line);
            held.transactionOfLine.insert(line.id, line.transactionId);
        }
        if (line.transferAccountId == m_accountId) {
            parentIds.insert(line.transactionId);
            transactionOfSplit.insert(line.id, line.transactionId);
        }
    }
    const auto format = [&money = held.money](const Decimal &d) { return formatAmount(d, money); };
    for (auto it = linesOf.cbegin(); it != linesOf.cend(); ++it) {
        options.splitTooltips.insert(it.key(),
            reg::splitTooltipText(
                it.value(), options.accountNames, options.categoryNames, format, englishTable()));
        QSet<std::int64_t> categoryIds;
        for (const db::TransactionSplit &line : it.value())
            if (line.categoryId)
                categoryIds.insert(*line.categoryId);
        options.splitCategoryIds.insert(it.key(), categoryIds);
    }
    QHash<std::int64_t, db::Transaction> parents;
    for (db::Transaction &p :
        store.transactionsAmong(QList<std::int64_t>(parentIds.cbegin(), parentIds.cend())))
        parents.insert(p.id, std::move(p));
    for (db::Transaction &row : reg::incomingSplitTransfers(splits, parents, m_accountId)) {
        const std::int64_t line = *reg::splitLineIdOfRow(row.id);
        const std::int64_t parent = transactionOfSplit.value(line);
        held.incomingOf[parent].append(reg::countedRowOf(row, m_accountId));
        added.append(std::move(row));
        held.transactionOfLine.insert(line, parent);
    }
    for (const db::TransactionTag &link : store.transactionTagsOf(live))
        if (own.contains(link.transactionId)) {
            options.tagsByTransaction[link.transactionId].append(link.tagId);
            held.transactionOfTagLink.insert(link.id, link.transactionId);
        }
    options.attachmentTransactionIds.unite(store.transactionIdsWithAttachmentAmong(live));
    reg::patchRegister(held.view.data, held.openingBalance, removed, added, m_accountId, options);
    // The spans follow now, while the chunks this patch replaced are all it looks at anew.
    held.shownIds.follow(held.view.data.rows);
    return true;
}

} // namespace register_feed

HideReconciledCell::HideReconciledCell(Cell<DocumentDatabase *> &database, std::int64_t accountId)
    : AsyncCell<bool, DocumentDatabase *>([db = &database] { return db->value(); },
        [accountId](DocumentDatabase *db) -> QCoro::Task<bool> {
            try {
                auto read = db->run([accountId](db::AppDatabase &d) -> std::optional<QString> {
                    for (const db::Account &a : db::AccountStore(d).accounts())
                        if (a.id == accountId && a.uid)
                            return d.getSetting(kHidePrefix + *a.uid);
                    return std::nullopt;
                });
                co_return (co_await read) == QStringLiteral("true");
            } catch (...) {
                logSwallowed(lcRegisterFeed(), "reading the hide-reconciled flag");
            }
            co_return false;
        })
    , m_database(database)
    , m_accountId(accountId)
{
}

void HideReconciledCell::set(bool hide)
{
    DocumentDatabase *db = m_database.value();
    stop(); // a read still running must not undo this choice
    publish(AsyncValue<bool>::data(hide));
    if (!db)
        return;
    [](DocumentDatabase *db, std::int64_t accountId, bool hide) -> QCoro::Task<void> {
        try {
            auto write = db->run([accountId, hide](db::AppDatabase &d) {
                for (const db::Account &a : db::AccountStore(d).accounts())
                    if (a.id == accountId && a.uid) {
                        if (hide)
                            d.setSetting(kHidePrefix + *a.uid, QStringLiteral("true"));
                        else
                            d.clearSetting(kHidePrefix + *a.uid);
                    }
            });
            co_await write;
        } catch (...) {
            logSwallowed(lcRegisterFeed(), "saving the hide-reconciled flag");
        }
    }(db, m_accountId, hide);
}

SettableCell<reg::RegisterQuery> &RegisterQueries::of(std::int64_t accountId)
{
    auto &cell = m_queries[accountId];
    if (!cell)
        cell = std::make_unique<SettableCell<reg::RegisterQuery>>();
    return *cell;
}

void RegisterQueries::reset()
{
    for (auto &[id, cell] : m_queries)
        cell->set({});
}

QList<RegisterTagChoice> registerTagChoices(ListCells &lists)
{
    QList<RegisterTagChoice> out;
    for (const db::Tag &tag : lists.tags().item().value_or(QList<db::Tag> {}))
        out.push_back({tag.id, tag.name});
    return out;
}

} // namespace tl
