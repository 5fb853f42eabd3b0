/*
 * Ties the lists of the open document to cells that watch their tables and read again after a
 * commit. Most lists depend on the database cell alone, while the scoped accounts, the goals and
 * the search corpus depend on the pair of database and active portfolio. The portfolio choices and
 * scoped account ids are derived from other cells here and do no read of their own. With no
 * document open the subscribe functions return null and nothing is read. AccountLists and
 * EntityLists are made on first request and kept by the ListCells object.
 */
#include "tl_state/areas/list_cells.h"

#include "tl_document/document_database_calls.h"
#include "tl_state/account_lists.h"
#include "tl_state/accounts_view_prefs.h"
#include "tl_state/entity_lists.h"

#include "tl_document/document_database.h"
#include "tl_schema/table_registry.h"
#include "tl_state/global_search.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/budget_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/portfolio_store.h"
#include "tl_store/tag_store.h"

namespace tl {
namespace {

// A sequence cell over a read of the open document, rerun after every commit
// that touched one of the tables.
template<class T>
std::unique_ptr<SequenceCell<T, DocumentDatabase *>> documentList(Cell<DocumentDatabase *> &database,
    QList<db::WatchedTable> tables, std::function<T(db::AppDatabase &)> read,
    Disposal disposal = Disposal::keep)
{
    // The cell is captured by address, so it has to outlive the list made here. Its value is read
    // each time the source function runs, which is how a switch of document reaches the list.
    return std::make_unique<SequenceCell<T, DocumentDatabase *>>([db = &database] { return db->value(); },
        [tables = std::move(tables), read = std::move(read)](
            DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
            // Without a document there is nothing to watch, and deliver is dropped uncalled.
            if (!db)
                return nullptr;
            return db->watch<T>(tables, read, std::move(deliver));
        },
        disposal);
}

// The same over the active portfolio of the open document.
template<class T>
typename SequenceCell<T, PortfolioSource>::Subscribe portfolioList(
    db::WatchedTable table, std::function<T(db::AppDatabase &, std::int64_t)> read)
{
    return [table, read = std::move(read)](
               const PortfolioSource &source, auto deliver) -> std::unique_ptr<Subscription> {
        if (!source.first)
            return nullptr;
        // The id is copied out because the read runs later, after this call and its source
        // reference may be gone. This subscription stays with that one portfolio; another
        // portfolio comes in through a new source.
        const std::int64_t portfolio = source.second;
        return source.first->watch<T>(
            {table}, [read, portfolio](db::AppDatabase &db) { return read(db, portfolio); },
            std::move(deliver));
    };
}

} // namespace

namespace {

// Keeps the order of the rows and carries over just the id and name, so a change to another column
// leaves the choices with the same content.
QList<PortfolioChoice> choicesOf(const QList<db::Portfolio> &rows)
{
    QList<PortfolioChoice> out;
    out.reserve(rows.size());
    for (const auto &row : rows)
        out.push_back({row.id, row.name});
    return out;
}

QList<std::int64_t> idsOf(const QList<db::Account> &rows)
{
    QList<std::int64_t> out;
    out.reserve(rows.size());
    for (const auto &row : rows)
        out.push_back(row.id);
    return out;
}

} // namespace

// Returns nullopt when no document is open, otherwise what the store's addPortfolio gives. The
// name is taken by value because the coroutine suspends and a reference to the caller's string
// might not last. m_portfolios is not touched here: it follows through its own watch on the
// portfolios table.
QCoro::Task<std::optional<std::int64_t>> ListCells::addPortfolio(QString name)
{
    // Read once, before the suspension: a switch of document during the wait does not redirect the
    // insert.
    DocumentDatabase *db = m_database.value();
    if (!db)
        co_return std::nullopt;
    auto adding = db->run(
        [name](db::AppDatabase &database) { return db::PortfolioStore(database).addPortfolio(name); });
    co_return co_await adding;
}

// Several initialisers capture this and read sibling members when they run, so those members must
// be constructed before such a function is first called. Keep that in mind when reordering the
// declarations.
ListCells::ListCells(Cell<DocumentDatabase *> &database)
    : m_database(database)
    , m_accounts(documentList<QList<db::Account>>(database, {&db::TableRegistry::accounts},
          [](db::AppDatabase &db) { return db::AccountStore(db).accounts(); }))
    , m_accountGroups(documentList<QList<db::AccountGroup>>(database, {&db::TableRegistry::accountGroups},
          [](db::AppDatabase &db) { return db::AccountGroupStore(db).accountGroups(); }))
    , m_portfolios(documentList<QList<db::Portfolio>>(database, {&db::TableRegistry::portfolios},
          [](db::AppDatabase &db) { return db::PortfolioStore(db).portfolios(); }))
    , m_banks(documentList<QList<db::Bank>>(database, {&db::TableRegistry::banks},
          [](db::AppDatabase &db) { return db::BankStore(db).banks(); }))
    , m_currencies(documentList<QList<db::Currency>>(database, {&db::TableRegistry::currencies},
          [](db::AppDatabase &db) { return db::CurrencyStore(db).currencies(); }))
    , m_tags(documentList<QList<db::Tag>>(
          database, {&db::TableRegistry::tags}, [](db::AppDatabase &db) { return db::TagStore(db).tags(); }))
    , m_categories(documentList<QList<db::Category>>(database, {&db::TableRegistry::categories},
          [](db::AppDatabase &db) { return db::CategoryStore(db).categories(); }))
    , m_budgetLimitHistory(documentList<QList<db::BudgetLimitHistoryData>>(
          database, {&db::TableRegistry::budgetLimitHistory},
          [](db::AppDatabase &d) { return db::BudgetStore(d).budgetLimitHistory(); }, Disposal::whenUnread))
    , m_activePortfolio(database)
    , m_scopedAccounts(
          [this] {
              // Both halves belong to the source: a change of the document or of the active
              // portfolio gives a different pair, and the portfolio id in it is the one the read
              // is bound to.
              return std::pair {m_database.value(), m_activePortfolio.value()};
          },
          portfolioList<QList<db::Account>>(&db::TableRegistry::accounts,
              [](db::AppDatabase &db, std::int64_t portfolio) {
                  return db::AccountStore(db).accountsInPortfolio(portfolio);
              }))
    , m_goals(
          [this] {
              return std::pair {m_database.value(), m_activePortfolio.value()};
          },
          portfolioList<QList<db::Goal>>(&db::TableRegistry::goals,
              [](db::AppDatabase &db, std::int64_t portfolio) { return db::GoalStore(db).goals(portfolio); }))
    , m_searchCorpus(
          [this] {
              return std::pair {m_database.value(), m_activePortfolio.value()};
          },
          [](const PortfolioSource &source, auto deliver) -> std::unique_ptr<Subscription> {
              if (!source.first)
                  return nullptr;
              const std::int64_t portfolio = source.second;
              // The corpus draws on seven tables, and a commit to one of them reruns the whole
              // read. A table that readSearchCorpus comes to use must be added here, or its
              // changes would not show up in a search.
              return source.first->watch<std::shared_ptr<const SearchCorpus>>(
                  {&db::TableRegistry::transactions, &db::TableRegistry::transactionSplits,
                      &db::TableRegistry::payees, &db::TableRegistry::categories,
                      &db::TableRegistry::accounts, &db::TableRegistry::currencies,
                      &db::TableRegistry::investments},
                  [portfolio](db::AppDatabase &db) {
                      // Held through a shared pointer to const, so handing the corpus on copies a
                      // pointer and not its content.
                      return std::make_shared<const SearchCorpus>(readSearchCorpus(db, portfolio));
                  },
                  std::move(deliver));
          },
          Disposal::whenUnread)
    , m_categoryBudgets(
          [this](const DateRange &range) {
              // Makes the cell for one date range from the categories and the limit history, both
              // of which must exist before a range is asked for.
              return std::make_unique<CategoryBudgetsCell>(range, *m_categories, *m_budgetLimitHistory);
          },
          Disposal::whenUnread)
    , m_portfolioChoices([this] {
        const auto rows = m_portfolios->value();
        // While the portfolios have no data the choices are empty, so a reader cannot tell here
        // between a list not read yet and a document without portfolios.
        return rows.dataOrNull() ? choicesOf(*rows.dataOrNull()) : QList<PortfolioChoice> {};
    })
    , m_scopedAccountIds([this] {
        const auto rows = m_scopedAccounts.value();
        // Empty while the scoped accounts have no data, as with the portfolio choices.
        return rows.dataOrNull() ? idsOf(*rows.dataOrNull()) : QList<std::int64_t> {};
    })
    , m_accountsView(std::make_unique<AccountsViewPrefsController>(database))
{
}

ListCells::~ListCells() = default;

// Built on the first call; later calls return the same object, which lives as long as this one.
AccountLists &ListCells::accountLists()
{
    if (!m_accountLists)
        m_accountLists = std::make_unique<AccountLists>(m_database);
    return *m_accountLists;
}

// Keeps one EntityLists per clock, told apart by the address of the clock and not by the time it
// shows. Two calls with one clock give the same lists, and a second clock adds a second entry. The
// clock must outlive this object, since its address is kept for the comparison.
EntityLists &ListCells::entities(const Clock &clock)
{
    for (auto &[stamps, lists] : m_entities)
        if (stamps == &clock)
            return *lists;
    m_entities.emplace_back(&clock, std::make_unique<EntityLists>(m_database, clock));
    // The lists sit behind a unique_ptr, so references given out earlier stay valid when
    // m_entities grows.
    return *m_entities.back().second;
}

// Makes a new list at each call from the categories at hand, and an empty one while there are none
// to read.
QList<CategoryChoice> ListCells::categoryChoices() const
{
    QList<CategoryChoice> out;
    if (const std::optional<QList<db::Category>> listed = m_categories->item()) {
        out.reserve(listed->size());
        for (const db::Category &c : *listed)
            out.push_back({c.id, c.name});
    }
    return out;
}

} // namespace tl
