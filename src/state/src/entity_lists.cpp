/*
 * Serves the category, payee, tag and bank lists of the open document, and changes them. Watches
 * name the tables they depend on and hand the document a query that builds a whole listing from
 * store rows; edits are coroutines that queue a job on the document and await it. Both look the
 * document up in a shared cell at each call: with none open a watch returns null, while an edit
 * that reaches open() throws. Jobs capture copies of their arguments, since they run apart from
 * the caller. Merges also return an undo that can be called later.
 */
#include "tl_state/entity_lists.h"

#include "tl_core/enums.h"
#include "tl_core/message_ids.h"
#include "tl_data_services/catalog_source.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/budget_store.h"
#include "tl_store/category_merge.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/payee_merge.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_failure.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tl {
namespace {

using db::TableRegistry;

// Written by setShowInactive as "true" or "false" and read by watchShowInactive, so both must use
// the same key and the same text.
const QString kShowInactiveKey = QStringLiteral("payees.showInactive");

// The periods the editor offers whatever the stored one is.
bool offeredByDefault(BudgetPeriod period)
{
    // categoryItemOf relies on this to tell which stored periods need an extra choice. A period
    // added here is no longer carried in storedPeriodCode.
    switch (period) {
    case BudgetPeriod::oneWeek:
    case BudgetPeriod::halfMonth:
    case BudgetPeriod::oneMonth:
    case BudgetPeriod::threeMonths:
    case BudgetPeriod::sixMonths:
    case BudgetPeriod::oneYear:
        return true;
    default:
        return false;
    }
}

CategoryItem categoryItemOf(const db::Category &row)
{
    CategoryItem item;
    item.id = row.id;
    item.name = row.name;
    item.portfolioId = row.portfolioId;
    item.budgetLimit = row.budgetLimit;
    // The row's period goes through its integer code, so a missing one and one without a known
    // meaning are both left to budgetPeriodFromCode.
    const auto code = row.budgetPeriod ? std::optional<int>(int(*row.budgetPeriod)) : std::nullopt;
    item.period = budgetPeriodFromCode(code);
    // Kept only for a code that names a real period outside the default choices, so that the
    // editor can still show it. A missing, unknown or ordinary code leaves storedPeriodCode empty.
    if (code && fromCodeOrNull<BudgetPeriod>(*code) && !offeredByDefault(item.period))
        item.storedPeriodCode = code;
    item.notes = row.notes.value_or(QString());
    item.code = row.code.value_or(QString());
    return item;
}

MonthlyAmount monthlyOf(const db::BudgetLimitHistoryData &row)
{
    return {.id = row.id, .categoryId = row.categoryId, .month = row.month, .limit = row.limit};
}

// The ids in use are passed in, so a listing reads them once and not again for each payee.
PayeeItem payeeItemOf(const db::Payee &row, const QSet<std::int64_t> &inUse)
{
    PayeeItem item;
    item.id = row.id;
    item.name = row.name;
    item.portfolioId = row.portfolioId;
    item.active = row.isActive;
    item.defaultCategoryId = row.defaultCategoryId;
    item.usedByTransactions = inUse.contains(row.id);
    const auto text = [](const std::optional<QString> &v) { return v.value_or(QString()); };
    item.details = {.street = text(row.street),
        .city = text(row.city),
        .state = text(row.state),
        .zip = text(row.zip),
        .country = text(row.country),
        .homePhone = text(row.homePhone),
        .workPhone = text(row.workPhone),
        .mobilePhone = text(row.mobilePhone),
        .email = text(row.email),
        .website = text(row.website),
        .notes = row.comment};
    return item;
}

BankItem bankItemOf(const db::Bank &row)
{
    const auto text = [](const std::optional<QString> &v) { return v.value_or(QString()); };
    return {.id = row.id,
        .fields = {.name = row.name,
            .country = row.country,
            .address = row.address,
            .phone = row.phone,
            .website = row.website,
            .comment = text(row.comment),
            .bankNumber = text(row.bankNumber),
            .swiftCode = text(row.swiftCode),
            .transferCode = text(row.transferCode)}};
}

// The first five fields are trimmed before they are stored; the comment and the three codes go
// through exactly as typed. addBank and updateBank both come through here, so they store alike.
db::BankDetails bankDetailsOf(const BankFields &f)
{
    return {.name = f.name.trimmed(),
        .country = f.country.trimmed(),
        .address = f.address.trimmed(),
        .phone = f.phone.trimmed(),
        .website = f.website.trimmed(),
        .comment = f.comment,
        .bankNumber = f.bankNumber,
        .swiftCode = f.swiftCode,
        .transferCode = f.transferCode};
}

MergeRefusalCode refusalOf(db::MergeRefusal refusal)
{
    switch (refusal) {
    case db::MergeRefusal::sourceHasSubcategories:
        return MergeRefusalCode::sourceHasSubcategories;
    case db::MergeRefusal::targetInsideSource:
        return MergeRefusalCode::targetInsideSource;
    // Leaves the switch for the return below, which also answers for a value that has no case of
    // its own.
    case db::MergeRefusal::notDistinct:
        break;
    }
    return MergeRefusalCode::notDistinct;
}

// Works for any row type with an id and a name, which is how categories and payees share it.
template<class Row> QList<DeletedItem> deletedOf(const QList<Row> &rows)
{
    QList<DeletedItem> out;
    out.reserve(rows.size());
    for (const auto &row : rows)
        out.push_back({row.id, row.name});
    return out;
}

// The figures' inputs read in one go on the database's thread.
struct FigureInputs {
    QList<CategoryItem> categories;
    QList<MonthlyAmount> records;
    QList<std::int64_t> accountIds;
    QList<BudgetTransaction> transactions;
    QList<BudgetSplitLine> splits;
};

// Narrows everything to one portfolio by way of its accounts: transactions are kept when their
// account belongs to it, and lines when their transaction was kept. Month records are read without
// a portfolio filter.
FigureInputs readFigureInputs(db::AppDatabase &db, std::int64_t portfolioId)
{
    FigureInputs in;
    for (const auto &row : db::CategoryStore(db).categoriesInPortfolio(portfolioId))
        in.categories.push_back(categoryItemOf(row));
    for (const auto &row : db::BudgetStore(db).budgetLimitHistory())
        in.records.push_back(monthlyOf(row));
    for (const auto &account : db::AccountStore(db).accountsInPortfolio(portfolioId))
        in.accountIds.push_back(account.id);
    const QSet<std::int64_t> accounts(in.accountIds.begin(), in.accountIds.end());
    db::TransactionStore transactions(db);
    // Ids of the transactions kept below. It has to be filled before the splits are read, since a
    // line is matched by its transaction's id alone.
    QSet<std::int64_t> kept;
    for (const auto &t : transactions.allTransactions()) {
        if (!accounts.contains(t.accountId))
            continue;
        kept.insert(t.id);
        in.transactions.push_back({.id = t.id,
            .accountId = t.accountId,
            .date = t.date,
            .typeCode = int(t.type),
            .categoryId = t.categoryId,
            .amount = t.amount});
    }
    for (const auto &s : transactions.splits())
        if (kept.contains(s.transactionId))
            in.splits.push_back({.transactionId = s.transactionId,
                .categoryId = s.categoryId,
                .transferAccountId = s.transferAccountId,
                .amount = s.amount});
    return in;
}

} // namespace

std::uint32_t shownTagColor(std::int64_t stored)
{
    // Zero means that no color was chosen and shows as opaque gray.
    if (stored == 0)
        return 0xFF888888u;
    // Here red is the lowest byte: 0x0000FF is red and comes out as 0xFFFF0000. The alpha is set
    // by hand because 24 bits have no room for it.
    if (stored >= 1 && stored <= 0xFFFFFF) {
        const auto v = std::uint32_t(stored);
        const std::uint32_t red = v & 0xFF, green = (v >> 8) & 0xFF, blue = (v >> 16) & 0xFF;
        return 0xFF000000u | (red << 16) | (green << 8) | blue;
    }
    // Anything else is taken as ARGB already. Going through the unsigned type keeps the low 32
    // bits of a negative number, so -1 gives 0xFFFFFFFF.
    return std::uint32_t(std::uint64_t(stored) & 0xFFFFFFFFu);
}

// Takes amounts at face value, with no currency conversion. The lists are turned into the budget
// code's own types, and the sums are made on demand for each window that budgetFigures asks for.
std::vector<BudgetFigure> budgetFiguresFor(const QList<std::int64_t> &accountIds,
    const QList<CategoryItem> &categories, const QList<MonthlyAmount> &monthRecords, const QDateTime &now,
    const QList<BudgetSplitLine> &splits, const QList<BudgetTransaction> &transactions, const LocalZone &zone)
{
    std::vector<BudgetCategory> budgetCategories;
    budgetCategories.reserve(categories.size());
    for (const auto &c : categories)
        budgetCategories.push_back({.id = c.id, .path = c.name, .limit = c.budgetLimit, .period = c.period});
    std::vector<BudgetMonthRecord> records;
    records.reserve(monthRecords.size());
    for (const auto &r : monthRecords)
        records.push_back({.categoryId = r.categoryId, .month = r.month, .limit = r.limit});

    const QSet<std::int64_t> accounts(accountIds.begin(), accountIds.end());
    // Holds pointers into the caller's splits, which stay put for the length of this call.
    // Grouping once spares a walk over all lines for each transaction and window.
    QHash<std::int64_t, QList<const BudgetSplitLine *>> linesOf;
    for (const auto &line : splits)
        linesOf[line.transactionId].push_back(&line);
    const int deposit = code(TransactionType::deposit);
    const int withdrawal = code(TransactionType::withdrawal);

    // Gives the net per category for one window, with income positive and spending negative. A
    // category with no counted amount has no entry.
    const BudgetActualsFor actuals = [&](const DateRange &window) {
        QHash<std::int64_t, Decimal> net;
        for (const auto &t : transactions) {
            if (!accounts.contains(t.accountId) || !window.contains(t.date))
                continue;
            if (t.typeCode != deposit && t.typeCode != withdrawal)
                continue; // a transfer moves money without spending it
            const bool in = t.typeCode == deposit;
            const auto add = [&](std::optional<std::int64_t> category, const Decimal &amount) {
                if (!category)
                    return;
                const Decimal size = amount.abs();
                // The type decides the sign and the stored sign is ignored: a withdrawal of 80 and
                // a deposit of 50 in one category net to -30.
                net[*category] = net.value(*category) + (in ? size : -size);
            };
            const auto lines = linesOf.constFind(t.id);
            // The transaction's own category counts only when it has no lines; otherwise its
            // amount would be counted once whole and once in parts.
            if (lines == linesOf.cend() || lines->isEmpty()) {
                add(t.categoryId, t.amount);
                continue;
            }
            for (const BudgetSplitLine *line : *lines)
                if (!line->transferAccountId)
                    add(line->categoryId, line->amount);
        }
        return net;
    };
    return budgetFigures(budgetCategories, actuals, records, now, zone);
}

// Takes the cell and not a document, so one instance goes on working as documents are opened and
// closed.
EntityLists::EntityLists(Cell<DocumentDatabase *> &database, const Clock &clock)
    : m_database(database)
    , m_clock(clock)
{
}

std::vector<BudgetFigure> homeBudgetRows(const std::vector<BudgetFigure> &figures, int limit)
{
    std::vector<BudgetFigure> rows;
    for (const BudgetFigure &f : figures) {
        const qsizetype colon = f.path.indexOf(QLatin1Char(':'));
        // A colon at the very start does not make a path a subcategory, so ":Misc" is kept while
        // "Home:Rent" is left out.
        if ((colon < 0 || colon == 0) && !f.budget.isZero())
            rows.push_back(f);
    }
    // Compares lowercased paths first, then the exact text: "apple" and "Apple" sit together, with
    // "Apple" first.
    std::stable_sort(rows.begin(), rows.end(), [](const BudgetFigure &a, const BudgetFigure &b) {
        const int folded = a.path.toLower().compare(b.path.toLower());
        return folded != 0 ? folded < 0 : a.path < b.path;
    });
    // Clamped at 0 before the cast, as a negative limit would turn into a huge unsigned size and
    // cut nothing.
    if (rows.size() > std::size_t(std::max(0, limit)))
        rows.resize(std::size_t(std::max(0, limit)));
    return rows;
}

// The gate for the edits: it throws when no document is open, so they need no null check of their
// own. The reference is good only while that document stays open.
DocumentDatabase &EntityLists::open() const
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

// ---- categories -------------------------------------------------------------------

std::unique_ptr<Subscription> EntityLists::watchCategories(
    std::int64_t portfolioId, Deliver<CategoryListing> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    // The query keeps this pointer and uses it on each run, so the clock has to outlive the
    // subscription.
    const Clock *clock = &m_clock;
    // The figures depend on all five tables: a new transaction, a changed split or a moved account
    // alters them although no category row has changed.
    return db->watch<CategoryListing>(
        {&TableRegistry::categories, &TableRegistry::budgetLimitHistory, &TableRegistry::transactions,
            &TableRegistry::transactionSplits, &TableRegistry::accounts},
        [portfolioId, clock](db::AppDatabase &d) {
            // Categories and figures come from the same read, so a listing never shows amounts for
            // a different set of categories than it holds.
            const FigureInputs in = readFigureInputs(d, portfolioId);
            CategoryListing listing;
            listing.categories = in.categories;
            listing.figures = budgetFiguresFor(
                in.accountIds, in.categories, in.records, clock->now(), in.splits, in.transactions);
            // A base currency without a symbol is shown by its code. With no base currency the
            // listing keeps its default symbol and places.
            if (const auto base = db::CurrencyStore(d).baseCurrencyRow()) {
                listing.baseSymbol = base->symbol.isEmpty() ? base->code : base->symbol;
                listing.basePlaces = int(base->decimalPlaces);
            }
            return listing;
        },
        std::move(deliver));
}

std::unique_ptr<Subscription> EntityLists::watchDeletedCategories(Deliver<QList<DeletedItem>> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    return db->watch<QList<DeletedItem>>(
        {&TableRegistry::categories},
        [](db::AppDatabase &d) { return deletedOf(db::CategoryStore(d).deletedCategories()); },
        std::move(deliver));
}

// Answers true only when a category was created. A blank name, or one that already exists in
// exactly this spelling, gives false and changes nothing.
QCoro::Task<bool> EntityLists::addCategory(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    auto task = open().run([trimmed](db::AppDatabase &d) {
        // The check and the creation share a transaction. The check is needed because
        // getOrCreateCategory's result is dropped here and would not say whether the name was new.
        return d.transaction([&] {
            db::CategoryStore store(d);
            for (const auto &c : store.categories())
                if (c.name == trimmed)
                    return false;
            (void)store.getOrCreateCategory(trimmed);
            return true;
        });
    });
    co_return co_await task;
}

QCoro::Task<void> EntityLists::deleteCategory(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::CategoryStore(d).deleteCategory(id); });
    co_await task;
}

QCoro::Task<void> EntityLists::restoreCategory(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::CategoryStore(d).restoreCategory(id); });
    co_await task;
}

QCoro::Task<void> EntityLists::purgeCategory(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { (void)db::CategoryStore(d).purgeCategory(id); });
    co_await task;
}

QCoro::Task<void> EntityLists::setCategoryPortfolio(std::int64_t id, std::optional<std::int64_t> portfolioId)
{
    auto task = open().run([id, portfolioId](db::AppDatabase &d) {
        db::CategoryStore(d).setCategoryPortfolio(id, portfolioId);
    });
    co_await task;
}

// Reads both names and merges in a single job, then answers with a refusal or with what the caller
// needs to report the merge and take it back.
QCoro::Task<MergeAnswer> EntityLists::mergeCategories(std::int64_t sourceId, std::int64_t targetId)
{
    struct Outcome {
        std::optional<db::MergeResult> result;
        db::MergeRefusal refusal = db::MergeRefusal::notDistinct;
        QString sourceName, targetName;
    };
    DocumentDatabase &db = open();
    auto reading = db.run([sourceId, targetId](db::AppDatabase &d) {
        Outcome o;
        // The names are read before the merge changes the categories. An id that is not in the
        // list leaves its name empty.
        for (const auto &c : db::CategoryStore(d).categories()) {
            if (c.id == sourceId)
                o.sourceName = c.name;
            if (c.id == targetId)
                o.targetName = c.name;
        }
        auto merged = db::CategoryMerge(d).mergeCategories(sourceId, targetId);
        if (merged)
            o.result = *merged;
        else
            o.refusal = merged.error();
        return o;
    });
    const Outcome outcome = co_await reading;
    if (!outcome.result)
        co_return refusalOf(outcome.refusal);
    // The undo holds the cell and not the document, since the document may be closed by the time
    // it is called.
    auto *database = &m_database;
    const db::MergeResult result = *outcome.result;
    co_return MergeDone {.sourceName = outcome.sourceName,
        .targetName = outcome.targetName,
        .replacements = result.replacements(),
        .undo = [database, result]() -> QCoro::Task<void> {
            // Looked up at the time of the undo; with no document open nothing happens. The
            // captures live in the closure and not in the coroutine, so the job is given its own
            // copy of the result before the wait.
            if (DocumentDatabase *d = database->value()) {
                auto undoing = d->run(
                    [result](db::AppDatabase &a) { (void)db::CategoryMerge(a).undoMergeCategories(result); });
                co_await undoing;
            }
        }};
}

QCoro::Task<QList<std::int64_t>> EntityLists::unusedCategoryIds()
{
    auto task = open().run([](db::AppDatabase &d) { return db::CategoryStore(d).unusedCategoryIds(); });
    co_return co_await task;
}

// Returns the ids it deleted, in the form that restoreCategories takes, so a caller can offer to
// bring them back.
QCoro::Task<QList<std::int64_t>> EntityLists::deleteUnusedCategories()
{
    auto task = open().run([](db::AppDatabase &d) { return db::CategoryStore(d).deleteUnusedCategories(); });
    co_return co_await task;
}

QCoro::Task<void> EntityLists::restoreCategories(QList<std::int64_t> ids)
{
    auto task = open().run([ids](db::AppDatabase &d) { db::CategoryStore(d).restoreCategories(ids); });
    co_await task;
}

// Compares the edit with the item as the editor first got it and writes only the differences. A
// field the user left alone is not written, so a change made to it elsewhere in the meantime
// survives.
QCoro::Task<void> EntityLists::saveCategory(CategoryItem before, CategoryEdit edit)
{
    auto task = open().run([before, edit](db::AppDatabase &d) {
        // One transaction for up to four writes, so a failing one does not leave the category half
        // saved.
        d.transaction([&] {
            db::CategoryStore store(d);
            // An empty name means no rename, not a category without a name.
            if (!edit.name.isEmpty() && edit.name != before.name)
                store.renameCategory(edit.id, edit.name);
            // Limit and period are stored by one call, so a change to either writes both.
            if (edit.limit != before.budgetLimit || edit.period != before.period)
                store.setCategoryBudget(edit.id, edit.limit, edit.period);
            if (edit.notes != before.notes)
                store.setCategoryNotes(edit.id, edit.notes);
            if (edit.code != before.code)
                store.setCategoryCode(edit.id, edit.code);
        });
    });
    co_await task;
}

QCoro::Task<QList<MonthlyAmount>> EntityLists::monthlyAmounts(std::int64_t categoryId)
{
    auto task = open().run([categoryId](db::AppDatabase &d) {
        QList<MonthlyAmount> out;
        for (const auto &row : db::BudgetStore(d).budgetMonthRecordsOf(categoryId))
            out.push_back(monthlyOf(row));
        return out;
    });
    co_return co_await task;
}

// A record is addressed by category and month here, while removeMonthlyAmount takes the record's
// own id as given in MonthlyAmount.
QCoro::Task<void> EntityLists::setMonthlyAmount(std::int64_t categoryId, QDate month, Decimal limit)
{
    auto task = open().run([categoryId, month, limit](db::AppDatabase &d) {
        (void)db::BudgetStore(d).setBudgetMonthRecord(categoryId, month, limit);
    });
    co_await task;
}

QCoro::Task<void> EntityLists::removeMonthlyAmount(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::BudgetStore(d).removeBudgetMonthRecord(id); });
    co_await task;
}

// ---- payees -------------------------------------------------------------------------

std::unique_ptr<Subscription> EntityLists::watchPayees(
    std::int64_t portfolioId, bool showInactive, Deliver<PayeeListing> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    // Transactions are watched because they decide which payees count as used, and categories
    // because their names are part of the listing.
    return db->watch<PayeeListing>(
        {&TableRegistry::payees, &TableRegistry::categories, &TableRegistry::transactions},
        [portfolioId, showInactive](db::AppDatabase &d) {
            db::PayeeStore store(d);
            const QSet<std::int64_t> inUse = store.payeeIdsInUse();
            PayeeListing listing;
            // showInactive is fixed when the watch begins; showing the other set takes a new
            // subscription.
            const auto rows = showInactive ? store.allPayeesInPortfolio(portfolioId)
                                           : store.payeesInPortfolio(portfolioId);
            for (const auto &row : rows)
                listing.payees.push_back(payeeItemOf(row, inUse));
            for (const auto &c : db::CategoryStore(d).categoriesInPortfolio(portfolioId))
                listing.categories.push_back({c.id, c.name});
            return listing;
        },
        std::move(deliver));
}

std::unique_ptr<Subscription> EntityLists::watchDeletedPayees(Deliver<QList<DeletedItem>> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    return db->watch<QList<DeletedItem>>(
        {&TableRegistry::payees},
        [](db::AppDatabase &d) { return deletedOf(db::PayeeStore(d).deletedPayees()); }, std::move(deliver));
}

std::unique_ptr<Subscription> EntityLists::watchShowInactive(Deliver<bool> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    // Any stored text other than "true" reads as off.
    return db->watch<bool>(
        {&TableRegistry::settings},
        [](db::AppDatabase &d) { return d.getSetting(kShowInactiveKey) == QStringLiteral("true"); },
        std::move(deliver));
}

QCoro::Task<void> EntityLists::setShowInactive(bool on)
{
    auto task = open().run([on](db::AppDatabase &d) {
        d.setSetting(kShowInactiveKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    });
    co_await task;
}

// A blank name is ignored without an error. Unlike addCategory, this does not tell the caller
// whether the payee was already there.
QCoro::Task<void> EntityLists::addPayee(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return;
    auto task
        = open().run([trimmed](db::AppDatabase &d) { (void)db::PayeeStore(d).getOrCreatePayee(trimmed); });
    co_await task;
}

QCoro::Task<void> EntityLists::renamePayee(std::int64_t id, QString name)
{
    auto task = open().run([id, name](db::AppDatabase &d) { db::PayeeStore(d).renamePayee(id, name); });
    co_await task;
}

QCoro::Task<void> EntityLists::deletePayee(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::PayeeStore(d).deletePayee(id); });
    co_await task;
}

QCoro::Task<void> EntityLists::restorePayee(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::PayeeStore(d).restorePayee(id); });
    co_await task;
}

QCoro::Task<void> EntityLists::purgePayee(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::PayeeStore(d).purgePayee(id); });
    co_await task;
}

QCoro::Task<void> EntityLists::setPayeeActive(std::int64_t id, bool active)
{
    auto task
        = open().run([id, active](db::AppDatabase &d) { db::PayeeStore(d).setPayeeActive(id, active); });
    co_await task;
}

QCoro::Task<void> EntityLists::setPayeePortfolio(std::int64_t id, std::optional<std::int64_t> portfolioId)
{
    auto task = open().run(
        [id, portfolioId](db::AppDatabase &d) { db::PayeeStore(d).setPayeePortfolio(id, portfolioId); });
    co_await task;
}

// Takes the category by name: a blank one clears the default, and one that does not exist yet is
// created.
QCoro::Task<void> EntityLists::setPayeeDefaultCategory(std::int64_t id, QString categoryName)
{
    const QString name = categoryName.trimmed();
    auto task = open().run([id, name](db::AppDatabase &d) {
        // The new category and the payee's link to it belong together, so that a failed update
        // does not leave behind a category nobody asked for.
        d.transaction([&] {
            std::optional<std::int64_t> category;
            if (!name.isEmpty())
                category = db::CategoryStore(d).getOrCreateCategory(name);
            db::PayeeStore(d).setPayeeDefaultCategory(id, category);
        });
    });
    co_await task;
}

// Writes all the fields at once, changed or not, so the caller has to pass the full set and not
// just the edited ones. What the page calls notes is the payee's comment in the store, as in
// payeeItemOf.
QCoro::Task<void> EntityLists::savePayeeDetails(std::int64_t id, PayeeDetailsText details)
{
    auto task = open().run([id, details](db::AppDatabase &d) {
        db::PayeeStore(d).updatePayeeDetails(id,
            {.street = details.street,
                .city = details.city,
                .state = details.state,
                .zip = details.zip,
                .country = details.country,
                .homePhone = details.homePhone,
                .workPhone = details.workPhone,
                .mobilePhone = details.mobilePhone,
                .email = details.email,
                .website = details.website,
                .comment = details.notes});
    });
    co_await task;
}

// Merges several payees into one target. It follows mergeCategories, except that every refusal is
// reported as notDistinct.
QCoro::Task<MergeAnswer> EntityLists::mergePayees(QList<std::int64_t> sourceIds, std::int64_t targetId)
{
    struct Outcome {
        std::optional<db::MergeResult> result;
        QString sourceName, targetName;
    };
    auto task = open().run([sourceIds, targetId](db::AppDatabase &d) {
        Outcome o;
        for (const auto &p : db::PayeeStore(d).payees()) {
            // A source name is given only for a single source; with three sources it stays empty
            // and sourceCount, here 3, has to tell the story.
            if (sourceIds.size() == 1 && p.id == sourceIds.front())
                o.sourceName = p.name;
            if (p.id == targetId)
                o.targetName = p.name;
        }
        auto merged = db::PayeeMerge(d).mergePayees(sourceIds, targetId);
        if (merged)
            o.result = *merged;
        return o;
    });
    const Outcome outcome = co_await task;
    if (!outcome.result)
        co_return MergeRefusalCode::notDistinct;
    auto *database = &m_database;
    const db::MergeResult result = *outcome.result;
    co_return MergeDone {.sourceName = outcome.sourceName,
        .sourceCount = int(sourceIds.size()),
        .targetName = outcome.targetName,
        .replacements = result.replacements(),
        .undo = [database, result]() -> QCoro::Task<void> {
            if (DocumentDatabase *d = database->value()) {
                auto undoing = d->run(
                    [result](db::AppDatabase &a) { (void)db::PayeeMerge(a).undoMergePayees(result); });
                co_await undoing;
            }
        }};
}

QCoro::Task<QList<std::int64_t>> EntityLists::unusedPayeeIds()
{
    auto task = open().run([](db::AppDatabase &d) { return db::PayeeStore(d).unusedPayeeIds(); });
    co_return co_await task;
}

// The ids of the deleted payees come back so that restorePayees can be given the same list.
QCoro::Task<QList<std::int64_t>> EntityLists::deleteUnusedPayees()
{
    auto task = open().run([](db::AppDatabase &d) { return db::PayeeStore(d).deleteUnusedPayees(); });
    co_return co_await task;
}

QCoro::Task<void> EntityLists::restorePayees(QList<std::int64_t> ids)
{
    auto task = open().run([ids](db::AppDatabase &d) { db::PayeeStore(d).restorePayees(ids); });
    co_await task;
}

// ---- tags ----------------------------------------------------------------------------

std::unique_ptr<Subscription> EntityLists::watchTags(Deliver<QList<TagItem>> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    return db->watch<QList<TagItem>>(
        {&TableRegistry::tags},
        [](db::AppDatabase &d) {
            QList<TagItem> out;
            // The color is passed on as stored; shownTagColor turns it into one that can be drawn.
            for (const auto &t : db::TagStore(d).tags())
                out.push_back({t.id, t.name, t.color});
            return out;
        },
        std::move(deliver));
}

// An opaque ARGB color widens to a positive number of at least 0xFF000000, above the 24-bit range,
// so shownTagColor later gives it back unchanged: 0xFF336699 stays 0xFF336699.
QCoro::Task<void> EntityLists::addTag(QString name, std::uint32_t color)
{
    const QString trimmed = name.trimmed();
    auto task = open().run(
        [trimmed, color](db::AppDatabase &d) { (void)db::TagStore(d).addTag(trimmed, std::int64_t(color)); });
    co_await task;
}

QCoro::Task<void> EntityLists::updateTag(std::int64_t id, QString name, std::uint32_t color)
{
    const QString trimmed = name.trimmed();
    auto task = open().run([id, trimmed, color](db::AppDatabase &d) {
        db::TagStore(d).updateTag(id, trimmed, std::int64_t(color));
    });
    co_await task;
}

QCoro::Task<void> EntityLists::deleteTag(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::TagStore(d).deleteTag(id); });
    co_await task;
}

// ---- banks ---------------------------------------------------------------------------

std::unique_ptr<Subscription> EntityLists::watchBanks(Deliver<QList<BankItem>> deliver)
{
    DocumentDatabase *db = m_database.value();
    if (!db)
        return nullptr;
    return db->watch<QList<BankItem>>(
        {&TableRegistry::banks},
        [](db::AppDatabase &d) {
            QList<BankItem> out;
            for (const auto &b : db::BankStore(d).banks())
                out.push_back(bankItemOf(b));
            return out;
        },
        std::move(deliver));
}

QCoro::Task<void> EntityLists::addBank(BankFields fields)
{
    // Converted before the job is made, so the job carries only the store's own type.
    const db::BankDetails details = bankDetailsOf(fields);
    auto task = open().run([details](db::AppDatabase &d) { (void)db::BankStore(d).addBank(details); });
    co_await task;
}

QCoro::Task<void> EntityLists::updateBank(std::int64_t id, BankFields fields)
{
    const db::BankDetails details = bankDetailsOf(fields);
    auto task = open().run([id, details](db::AppDatabase &d) { db::BankStore(d).updateBank(id, details); });
    co_await task;
}

// An empty answer means the bank was deleted. Otherwise it stays, and the answer names the
// accounts that stand in the way.
QCoro::Task<std::optional<BankDeleteRefused>> EntityLists::deleteBank(std::int64_t id)
{
    // The return type is spelled out because the two returns below differ in type and could not be
    // deduced to one.
    auto task = open().run([id](db::AppDatabase &d) -> std::optional<BankDeleteRefused> {
        auto deleted = db::BankStore(d).deleteBank(id);
        if (deleted)
            return std::nullopt;
        return BankDeleteRefused {deleted.error().accountNames};
    });
    co_return co_await task;
}

QCoro::Task<QList<std::int64_t>> EntityLists::unusedBankIds()
{
    auto task = open().run([](db::AppDatabase &d) { return db::BankStore(d).unusedBankIds(); });
    co_return co_await task;
}

// As with categories and payees, the result can be handed to restoreBanks to take the deletion
// back.
QCoro::Task<QList<std::int64_t>> EntityLists::deleteUnusedBanks()
{
    auto task = open().run([](db::AppDatabase &d) { return db::BankStore(d).deleteUnusedBanks(); });
    co_return co_await task;
}

QCoro::Task<void> EntityLists::restoreBanks(QList<std::int64_t> ids)
{
    auto task = open().run([ids](db::AppDatabase &d) { db::BankStore(d).restoreBanks(ids); });
    co_await task;
}

// Does nothing without a catalog. The pointer is used only before the first wait, and the job owns
// a copy of the entries, so the catalog need not live until the write is done.
QCoro::Task<void> EntityLists::seedBanks(const db::CatalogSource *catalog)
{
    if (!catalog)
        co_return;
    // Read before the write: an unreadable catalog seeds nothing.
    const QList<db::CatalogBank> entries = catalog->searchBanks(QString(), 500);
    auto task = open().run([entries](db::AppDatabase &d) { db::BankStore(d).ensureSeededBanks(entries); });
    co_await task;
}

} // namespace tl
