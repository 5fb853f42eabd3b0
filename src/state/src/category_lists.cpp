/*
 * Supplies the live category lists and carries out the edits made to them. The helpers at the top
 * turn rows into items and set up watches, which the constructor ties to the current document, two
 * of them by portfolio. The other methods each hand a piece of work to the open document's
 * database and wait for it. They do not touch the lists themselves: a list is read again when a
 * table named by its watch changes.
 */
#include "tl_state/category_lists.h"

#include "budget_feed_figures.h"
#include "entity_lists_common.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/account_store.h"
#include "tl_store/budget_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"

#include <QHash>
#include <QSet>

namespace tl {
namespace {

using db::TableRegistry;
using entity_lists::deletedOf;
using entity_lists::refusalOf;

// The periods the editor offers whatever the stored one is.
bool offeredByDefault(BudgetPeriod period)
{
    // Other valid periods are refused here, and categoryItemOf then records their code so that the
    // stored choice is not lost.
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
    const auto code = row.budgetPeriod ? std::optional<int>(int(*row.budgetPeriod)) : std::nullopt;
    item.period = budgetPeriodFromCode(code);
    // Set just for a code that the enum knows but the standard six lack. A missing or unknown code
    // leaves it unset.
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

// Read in one go on the database's thread.
BudgetInputs readBudgetInputs(db::AppDatabase &db, std::int64_t portfolioId)
{
    BudgetInputs in;
    for (const auto &row : db::CategoryStore(db).categoriesInPortfolio(portfolioId))
        in.categories.push_back(categoryItemOf(row));
    // The history is read without a portfolio, unlike the categories and accounts, so a record may
    // name a category that is not in in.categories.
    for (const auto &row : db::BudgetStore(db).budgetLimitHistory())
        in.records.push_back(monthlyOf(row));
    for (const auto &account : db::AccountStore(db).accountsInPortfolio(portfolioId)) {
        in.accountIds.push_back(account.id);
        // An account without a currency still counts among the accounts; it just has no entry in
        // the currency map.
        if (account.currencyId)
            in.conversion.accountCurrencies.insert(account.id, *account.currencyId);
    }
    db::CurrencyStore currencies(db);
    QList<CurrencyInfo> infos;
    for (const db::Currency &c : currencies.currencies()) {
        infos.push_back({.id = c.id, .code = c.code});
        in.currencyCodes.insert(c.id, c.code);
    }
    // The order matters: the groups of equal currencies need the complete list of infos, and
    // canonicalRates needs those groups.
    in.conversion.sameCurrencyIds = sameCurrencyIdsOf(infos);
    in.conversion.rates = canonicalRates(
        latestFxRates(currencies.liveRates(), currencies.loadManualRateKeysOrNone()), in.conversion.sameCurrencyIds);
    // Without a base currency row the id keeps its default.
    if (const auto base = currencies.baseCurrencyRow())
        in.conversion.baseCurrencyId = base->id;
    return in;
}

QList<db::WatchedTable> budgetInputTables()
{
    // A read added to readBudgetInputs needs its table here too, or the watches would miss changes
    // to it and go on showing old figures.
    return {&TableRegistry::categories, &TableRegistry::budgetLimitHistory, &TableRegistry::accounts,
        &TableRegistry::currencies, &TableRegistry::exchangeRates, &TableRegistry::settings};
}

// The transactions and their lines come from a feed the watch keeps
// patched, so a one-row edit re-reads one row, not every transaction.
std::unique_ptr<Subscription> watchCategories(DocumentDatabase &db, std::int64_t portfolioId,
    const Clock *clock, std::function<void(AsyncValue<CategoryListing>)> deliver)
{
    QList<db::WatchedTable> tables = report_feed::FeedReader::tables();
    tables.append(budgetInputTables());
    // The reader is held by shared_ptr, so copies of this callable share one feed and its rows
    // last from one run to the next.
    return db.watchChanges<CategoryListing>(std::move(tables),
        [portfolioId, clock, feed = std::make_shared<report_feed::FeedReader>()](
            db::AppDatabase &d, const db::PendingChanges &pending) {
            // The feed is patched from the pending changes, whereas the budget inputs below are
            // read in full on each run.
            const ReportFeedRows rows = feed->read(d, pending);
            const BudgetInputs in = readBudgetInputs(d, portfolioId);
            CategoryListing listing;
            listing.categories = in.categories;
            // The time is taken at each run, so the passing of a day shows in the figures when the
            // watch next runs.
            listing.figures = budgetFiguresOfFeed(in, clock->now(), rows);
            // Several figures can lack a rate for the same currency; inserting by id keeps one
            // code for each. An id without a known code shows as "?".
            for (const BudgetFigure &f : listing.figures)
                for (std::int64_t id : f.unratedCurrencyIds)
                    listing.unratedCodes.insert(id, in.currencyCodes.value(id, QStringLiteral("?")));
            if (const auto base = db::CurrencyStore(d).baseCurrencyRow()) {
                // A base currency with an empty symbol is shown by its code. With no base currency
                // at all, symbol and places keep their defaults.
                listing.baseSymbol = base->symbol.isEmpty() ? base->code : base->symbol;
                listing.basePlaces = int(base->decimalPlaces);
            }
            return listing;
        },
        std::move(deliver));
}

std::unique_ptr<Subscription> watchBudgetInputs(
    DocumentDatabase &db, std::int64_t portfolioId, std::function<void(AsyncValue<BudgetInputs>)> deliver)
{
    // No transaction table is watched here, so editing a transaction does not rerun this read, as
    // it does for watchCategories.
    return db.watch<BudgetInputs>(
        budgetInputTables(), [portfolioId](db::AppDatabase &d) { return readBudgetInputs(d, portfolioId); },
        std::move(deliver));
}

std::unique_ptr<Subscription> watchDeletedCategories(
    DocumentDatabase &db, std::function<void(AsyncValue<QList<DeletedItem>>)> deliver)
{
    // No portfolio is involved, so the constructor keys this watch with std::monostate.
    return db.watch<QList<DeletedItem>>(
        {&TableRegistry::categories},
        [](db::AppDatabase &d) { return deletedOf(db::CategoryStore(d).deletedCategories()); },
        std::move(deliver));
}

} // namespace

// The clock is captured by address and read whenever the categories watch runs, so it must outlive
// these lists.
CategoryLists::CategoryLists(Cell<DocumentDatabase *> &database, const Clock &clock)
    : m_database(database)
    , m_categories(database,
          [clock = &clock](DocumentDatabase &db, const std::int64_t &portfolio, auto deliver) {
              return watchCategories(db, portfolio, clock, std::move(deliver));
          })
    , m_budgetInputs(database,
          [](DocumentDatabase &db, const std::int64_t &portfolio, auto deliver) {
              return watchBudgetInputs(db, portfolio, std::move(deliver));
          })
    , m_deletedCategories(database,
          [](DocumentDatabase &db, const std::monostate &, auto deliver) {
              return watchDeletedCategories(db, std::move(deliver));
          })
{
}

CategoryLists::~CategoryLists() = default;

DocumentDatabase &CategoryLists::open() const
{
    // Looked up afresh for each call, so a method works on the document that is open when it
    // starts.
    return entity_lists::openDocument(m_database);
}

QCoro::Task<bool> CategoryLists::addCategory(QString name)
{
    // " Food " is stored as "Food". A name of blanks alone is refused before the database is
    // asked.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    auto task = open().run([trimmed](db::AppDatabase &d) {
        // The search and the insert share one transaction, so the name cannot be taken between
        // them.
        return d.transaction([&] {
            db::CategoryStore store(d);
            // The comparison is exact, so "food" passes beside "Food". The loop is what tells the
            // caller of a duplicate, because the result of getOrCreateCategory is dropped.
            for (const auto &c : store.categories())
                if (c.name == trimmed)
                    return false;
            (void)store.getOrCreateCategory(trimmed);
            return true;
        });
    });
    co_return co_await task;
}

QCoro::Task<void> CategoryLists::deleteCategory(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::CategoryStore(d).deleteCategory(id); });
    co_await task;
}

QCoro::Task<void> CategoryLists::restoreCategory(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::CategoryStore(d).restoreCategory(id); });
    co_await task;
}

QCoro::Task<void> CategoryLists::purgeCategory(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { (void)db::CategoryStore(d).purgeCategory(id); });
    co_await task;
}

QCoro::Task<void> CategoryLists::setCategoryPortfolio(std::int64_t id, std::optional<std::int64_t> portfolioId)
{
    auto task = open().run([id, portfolioId](db::AppDatabase &d) {
        db::CategoryStore(d).setCategoryPortfolio(id, portfolioId);
    });
    co_await task;
}

QCoro::Task<MergeAnswer> CategoryLists::mergeCategories(std::int64_t sourceId, std::int64_t targetId)
{
    // An empty result means that the merge was refused, and refusal has a meaning in that case
    // alone; its initial value is a mere filler.
    struct Outcome {
        std::optional<db::MergeResult> result;
        db::MergeRefusal refusal = db::MergeRefusal::notDistinct;
        QString sourceName, targetName;
    };
    DocumentDatabase &db = open();
    auto reading = db.run([sourceId, targetId](db::AppDatabase &d) {
        Outcome o;
        // The names are read before the merge, while both categories are still there to be listed,
        // and in the same run. An id that is not found leaves its name empty.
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
    // A refusal is an ordinary answer, not an exception.
    if (!outcome.result)
        co_return refusalOf(outcome.refusal);
    // The undo keeps the address of the cell, not of this object or the document. It may run much
    // later, so the cell must outlive it, and with no document open it does nothing.
    auto *database = &m_database;
    const db::MergeResult result = *outcome.result;
    co_return MergeDone {.sourceName = outcome.sourceName,
        .targetName = outcome.targetName,
        .replacements = result.replacements(),
        .undo = [database, result]() -> QCoro::Task<void> {
            if (DocumentDatabase *d = database->value()) {
                // The result is copied into the inner callable before the wait, so nothing
                // captured by the undo itself is needed once it has been suspended.
                auto undoing = d->run(
                    [result](db::AppDatabase &a) { (void)db::CategoryMerge(a).undoMergeCategories(result); });
                co_await undoing;
            }
        }};
}

QCoro::Task<QList<std::int64_t>> CategoryLists::unusedCategoryIds()
{
    auto task = open().run([](db::AppDatabase &d) { return db::CategoryStore(d).unusedCategoryIds(); });
    co_return co_await task;
}

QCoro::Task<QList<std::int64_t>> CategoryLists::deleteUnusedCategories()
{
    // The ids come back in the form restoreCategories takes, which lets a caller offer to undo the
    // deletion.
    auto task = open().run([](db::AppDatabase &d) { return db::CategoryStore(d).deleteUnusedCategories(); });
    co_return co_await task;
}

QCoro::Task<void> CategoryLists::restoreCategories(QList<std::int64_t> ids)
{
    auto task = open().run([ids](db::AppDatabase &d) { db::CategoryStore(d).restoreCategories(ids); });
    co_await task;
}

QCoro::Task<void> CategoryLists::saveCategory(CategoryItem before, CategoryEdit edit)
{
    auto task = open().run([before, edit](db::AppDatabase &d) {
        // One transaction for all the fields, so a failure in a later step does not leave the
        // earlier ones saved.
        d.transaction([&] {
            db::CategoryStore store(d);
            // Each field is compared with the item as the editor received it, and unchanged ones
            // are not written, so they cannot overwrite a newer stored value. An empty name means
            // keeping the present one.
            if (!edit.name.isEmpty() && edit.name != before.name)
                store.renameCategory(edit.id, edit.name);
            // Limit and period are stored together: a change to the period alone writes the limit
            // again as well.
            if (edit.limit != before.budgetLimit || edit.period != before.period)
                store.setCategoryBudget(edit.id, edit.limit, edit.period);
            // Unlike the name, empty notes count as a change and are written when there were some
            // before.
            if (edit.notes != before.notes)
                store.setCategoryNotes(edit.id, edit.notes);
            if (edit.code != before.code)
                store.setCategoryCode(edit.id, edit.code);
        });
    });
    co_await task;
}

QCoro::Task<QList<MonthlyAmount>> CategoryLists::monthlyAmounts(std::int64_t categoryId)
{
    // A single read, not a watch: after setMonthlyAmount or removeMonthlyAmount it has to be
    // called again.
    auto task = open().run([categoryId](db::AppDatabase &d) {
        QList<MonthlyAmount> out;
        for (const auto &row : db::BudgetStore(d).budgetMonthRecordsOf(categoryId))
            out.push_back(monthlyOf(row));
        return out;
    });
    co_return co_await task;
}

QCoro::Task<void> CategoryLists::setMonthlyAmount(std::int64_t categoryId, QDate month, Decimal limit)
{
    auto task = open().run([categoryId, month, limit](db::AppDatabase &d) {
        (void)db::BudgetStore(d).setBudgetMonthRecord(categoryId, month, limit);
    });
    co_await task;
}

QCoro::Task<void> CategoryLists::removeMonthlyAmount(std::int64_t id)
{
    // This is the id of the monthly record, as found in MonthlyAmount, not that of the category.
    auto task = open().run([id](db::AppDatabase &d) { db::BudgetStore(d).removeBudgetMonthRecord(id); });
    co_await task;
}

} // namespace tl
