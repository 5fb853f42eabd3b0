#include "tl_state/areas/goals/goal_cells.h"

namespace tl {

GoalCells::GoalCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared)
    : SharedReads(shared)
    , m_database(database)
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
    if (!m_accounts)
        m_accounts = std::make_unique<AccountLists>(m_database);
    return *m_accounts;
}

} // namespace tl
