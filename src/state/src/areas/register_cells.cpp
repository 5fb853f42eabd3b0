/*
 * Sets up the state behind the account register: stored preferences, the accounts of the active
 * portfolio, and one view cell per account id. A view depends on the database, the hide-reconciled
 * choice and the future bills horizon, so a change of one of them starts a new watch with a new
 * reader. When the document changes, the selection, queries, clipboard and focus request are
 * cleared.
 */
#include "tl_state/areas/register_cells.h"

#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"

namespace tl {
namespace {

const QString kLastAccountUid = QStringLiteral("register.lastAccountUid");
const QString kSort = QStringLiteral("register.sort.v1");
const QString kColumns = QStringLiteral("register.columns.v1");

} // namespace

// The document preferences are each given a key, a default, a parser and a writer; the bills
// horizon also has a check on allowed values. The duplicate warning is off only when the stored
// text is exactly "false": missing text or another word leaves it on.
RegisterCells::RegisterCells(Cell<DocumentDatabase *> &database, ActivePortfolio &activePortfolio,
    UserPreferences &userPreferences, Cell<bool> &captureTargetPresent)
    : m_fiscalYearStart(database,
        {view_keys::fiscalYearStart, FiscalYearStart {}, &FiscalYearStart::parse,
            [](const FiscalYearStart &v) { return v.stored(); }})
    , m_futureBillsMonths(database,
          {view_keys::futureBillsMonths, 0, &parseFutureBillHorizon,
              [](const int &v) { return QString::number(v); },
              [](const int &v) { return isAllowedFutureBillHorizon(v); }})
    , m_duplicateCheckWarning(database,
          {view_keys::duplicateCheckWarning, true,
              [](const std::optional<QString> &t) { return t != QStringLiteral("false"); },
              [](const bool &v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }})
    , m_registerFiltersPanelOpen(userPreferences, user_keys::registerFiltersPanelOpen)
    , m_wholeLedgerDisclosureSeen(userPreferences, user_keys::wholeLedgerDisclosureSeen, captureTargetPresent)
    , m_accounts([db = &database, portfolio = &activePortfolio] { return std::pair {db->value(), portfolio->value()}; },
          [](const PortfolioSource &source, auto deliver) -> std::unique_ptr<Subscription> {
              if (!source.first)
                  return nullptr;
              // Copied because the read outlives this call and its source reference.
              const std::int64_t portfolio = source.second;
              return source.first->watch<QList<RegisterAccount>>(
                  {&db::TableRegistry::accounts, &db::TableRegistry::currencies,
                      &db::TableRegistry::investmentTransactions},
                  [portfolio](db::AppDatabase &db) { return register_feed::readAccounts(db, portfolio); },
                  std::move(deliver));
          })
    , m_lastAccountUid(database,
          {kLastAccountUid, std::nullopt, [](const std::optional<QString> &t) { return t; },
              [](const std::optional<QString> &v) { return v.value_or(QString()); }})
    , m_hideReconciled([db = &database](const std::int64_t &id) {
        return std::make_unique<HideReconciledCell>(*db, id);
    })
    , m_sort(database,
          {kSort, reg::RegisterSort {}, &reg::RegisterSort::fromJson,
              [](const reg::RegisterSort &v) { return v.toJson(); }})
    , m_columns(database,
          {kColumns, reg::RegisterColumnPrefs {}, &reg::RegisterColumnPrefs::fromJson,
              [](const reg::RegisterColumnPrefs &v) { return v.toJson(); }})
    , m_views(
          [this, db = &database](const std::int64_t &id) {
              // The cell's source function reads through this object on every run, so a view must
              // not outlive the RegisterCells that made it.
              return std::make_unique<ViewCell>(
                  [this, db, id] {
                      const AsyncValue<bool> hide = hideReconciled(id).value();
                      const AsyncValue<int> months = m_futureBillsMonths.value();
                      // A preference without data does not hold the view back: hiding counts as
                      // off and the horizon as 0 months. Once the stored values arrive the source
                      // differs and the view is read with them.
                      return ViewSource {db->value(), id, hide.dataOrNull() && *hide.dataOrNull(),
                          months.dataOrNull() ? *months.dataOrNull() : 0};
                  },
                  [](const ViewSource &source, auto deliver) -> std::unique_ptr<Subscription> {
                      if (!source.database)
                          return nullptr;
                      // One reader serves every run of this watch, so what it keeps from one read
                      // is there at the next. It sits behind a shared pointer because the read
                      // function holding it can be copied, and the copies must share one reader.
                      auto reader = std::make_shared<register_feed::ViewReader>(
                          source.accountId, source.hideReconciled, source.billMonths);
                      return source.database->watchChanges<RegisterView>(
                          {&db::TableRegistry::transactions, &db::TableRegistry::transactionSplits,
                              &db::TableRegistry::payees, &db::TableRegistry::categories,
                              &db::TableRegistry::accounts, &db::TableRegistry::currencies,
                              &db::TableRegistry::tags, &db::TableRegistry::transactionTags,
                              &db::TableRegistry::transactionAttachments,
                              &db::TableRegistry::scheduledTransactions},
                          [reader](db::AppDatabase &db, const db::PendingChanges &pending) {
                              // The pending changes go along with the database, so the reader
                              // learns what a commit touched.
                              return reader->read(db, pending);
                          },
                          std::move(deliver));
                  },
                  Disposal::whenUnread);
          },
          Disposal::whenUnread)
    , m_documentSwitch(database.subscribe([this] {
        // Account ids mean something only within their document: id 5 in the next one may be
        // another account, or none. The same holds for the queries, clipboard and focus request,
        // so none of them is carried over.
        m_selectedAccountId.set(std::nullopt);
        m_queries.reset();
        m_clipboard.set(std::nullopt);
        m_focusRequest.set(std::nullopt);
    }))
{
}

RegisterCells::~RegisterCells() = default;

} // namespace tl
