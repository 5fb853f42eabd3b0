/*
 * Provides the goals area with its own goal lists, built on first use, and with the account lists
 * it shares with the other areas.
 */
#include "tl_state/areas/goals/goal_cells.h"

#include "tl_state/areas/list_cells.h"

namespace tl {

GoalCells::GoalCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared, ListCells &lists)
    : SharedReads(shared)
    , m_database(database)
    , m_lists(lists)
{
}

GoalCells::~GoalCells() = default;

GoalLists &GoalCells::goals()
{
    if (!m_goals)
        m_goals = std::make_unique<GoalLists>(m_database);
    return *m_goals;
}

AccountLists &GoalCells::accounts()
{
    return m_lists.accountLists();
}

} // namespace tl
