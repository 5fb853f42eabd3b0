#pragma once

#include "tl_state/account_lists.h"
#include "tl_state/areas/shared_reads.h"
#include "tl_state/goal_lists.h"

#include <memory>

namespace tl {

class DocumentDatabase;
class ListCells;

// The goals screens' area: the goals and the accounts they are measured
// against, made on first use and shared by the page, the form and the home
// card. UI thread.
class GoalCells final : public SharedReads {
public:
    GoalCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared, ListCells &lists);
    ~GoalCells();

    [[nodiscard]] GoalLists &goals();
    [[nodiscard]] AccountLists &accounts();

private:
    Cell<DocumentDatabase *> &m_database;
    ListCells &m_lists;
    std::unique_ptr<GoalLists> m_goals;
};

} // namespace tl
