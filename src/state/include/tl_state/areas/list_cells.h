#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/category_budgets.h"
#include "tl_state/view_preferences.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tl {

class DocumentDatabase;
namespace db {
struct Account;
struct AccountGroup;
struct Portfolio;
struct Bank;
struct Currency;
struct Tag;
struct Category;
struct BudgetLimitHistoryData;
struct Goal;
} // namespace db
struct SearchCorpus;
class AccountLists;
class AccountsViewPrefsController;
class Clock;
class EntityLists;

// A portfolio as the shell names it.
struct PortfolioChoice {
    std::int64_t id = 0;
    QString name;
    friend bool operator==(const PortfolioChoice &, const PortfolioChoice &) = default;
};

// A category as a screen names it.
struct CategoryChoice {
    std::int64_t id = 0;
    QString name;
    friend bool operator==(const CategoryChoice &, const CategoryChoice &) = default;
};

// The open database and the active portfolio: what the portfolio's lists follow.
using PortfolioSource = std::pair<DocumentDatabase *, std::int64_t>;

// The open document's lists, each rerun after a commit that touched its
// table, and the active portfolio the scoped lists follow.
class ListCells {
public:
    explicit ListCells(Cell<DocumentDatabase *> &database);
    ~ListCells();
    ListCells(const ListCells &) = delete;
    ListCells &operator=(const ListCells &) = delete;

    template<class T> using DocumentList = SequenceCell<QList<T>, DocumentDatabase *>;

    [[nodiscard]] DocumentList<db::Account> &accounts() { return *m_accounts; }
    [[nodiscard]] DocumentList<db::AccountGroup> &accountGroups() { return *m_accountGroups; }
    [[nodiscard]] DocumentList<db::Portfolio> &portfolios() { return *m_portfolios; }
    [[nodiscard]] DocumentList<db::Bank> &banks() { return *m_banks; }
    [[nodiscard]] DocumentList<db::Currency> &currencies() { return *m_currencies; }
    [[nodiscard]] DocumentList<db::Tag> &tags() { return *m_tags; }
    [[nodiscard]] DocumentList<db::Category> &categories() { return *m_categories; }
    // The categories as last read, in list order; empty while they load or failed.
    [[nodiscard]] QList<CategoryChoice> categoryChoices() const;
    // Discarded when unread.
    [[nodiscard]] DocumentList<db::BudgetLimitHistoryData> &budgetLimitHistory()
    {
        return *m_budgetLimitHistory;
    }
    // What global search looks through in the active portfolio, prepared;
    // discarded when unread.
    [[nodiscard]] SequenceCell<std::shared_ptr<const SearchCorpus>, PortfolioSource> &searchCorpus()
    {
        return m_searchCorpus;
    }
    [[nodiscard]] ActivePortfolio &activePortfolio() { return m_activePortfolio; }
    // The accounts lists' view preferences of the open document.
    [[nodiscard]] AccountsViewPrefsController &accountsView() { return *m_accountsView; }
    // The live portfolios' ids and names in list order; empty while they load or failed.
    [[nodiscard]] Cell<QList<PortfolioChoice>> &portfolioChoices() { return m_portfolioChoices; }
    // The active portfolio's live accounts' ids in display order; empty while they load.
    [[nodiscard]] Cell<QList<std::int64_t>> &scopedAccountIds() { return m_scopedAccountIds; }
    // Adds a portfolio of that name to the open document; its id, none when
    // no document is open. Failures of the write pass on.
    [[nodiscard]] QCoro::Task<std::optional<std::int64_t>> addPortfolio(QString name);
    // The live accounts and goals of the active portfolio.
    [[nodiscard]] SequenceCell<QList<db::Account>, PortfolioSource> &scopedAccounts()
    {
        return m_scopedAccounts;
    }
    [[nodiscard]] SequenceCell<QList<db::Goal>, PortfolioSource> &goals() { return m_goals; }
    // The budgets of a range; the member lives while its handle does.
    [[nodiscard]] CellFamily<DateRange, CategoryBudgetsCell, DateRangeOrder>::Handle categoryBudgets(
        const DateRange &range)
    {
        return m_categoryBudgets.get(range);
    }
    // The list pages' reads and writes, their edits stamped by `clock`;
    // made on first use and shared by every page (the application has one
    // clock, so one object).
    [[nodiscard]] EntityLists &entities(const Clock &clock);
    // The accounts' ledgers and writes; made on first use and shared by
    // every area that reads them.
    [[nodiscard]] AccountLists &accountLists();

private:
    Cell<DocumentDatabase *> &m_database;
    std::unique_ptr<DocumentList<db::Account>> m_accounts;
    std::unique_ptr<DocumentList<db::AccountGroup>> m_accountGroups;
    std::unique_ptr<DocumentList<db::Portfolio>> m_portfolios;
    std::unique_ptr<DocumentList<db::Bank>> m_banks;
    std::unique_ptr<DocumentList<db::Currency>> m_currencies;
    std::unique_ptr<DocumentList<db::Tag>> m_tags;
    std::unique_ptr<DocumentList<db::Category>> m_categories;
    std::unique_ptr<DocumentList<db::BudgetLimitHistoryData>> m_budgetLimitHistory;
    ActivePortfolio m_activePortfolio;
    SequenceCell<QList<db::Account>, PortfolioSource> m_scopedAccounts;
    SequenceCell<QList<db::Goal>, PortfolioSource> m_goals;
    SequenceCell<std::shared_ptr<const SearchCorpus>, PortfolioSource> m_searchCorpus;
    CellFamily<DateRange, CategoryBudgetsCell, DateRangeOrder> m_categoryBudgets;
    ValueCell<QList<PortfolioChoice>> m_portfolioChoices;
    ValueCell<QList<std::int64_t>> m_scopedAccountIds;
    std::unique_ptr<AccountsViewPrefsController> m_accountsView;
    std::vector<std::pair<const Clock *, std::unique_ptr<EntityLists>>> m_entities;
    std::unique_ptr<AccountLists> m_accountLists;
};

} // namespace tl
