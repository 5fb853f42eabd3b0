/*
 * Lists and adds portfolios, and makes sure that a document has at least one.
 */
#include "tl_store/portfolio_store.h"

#include "tl_store/store_access.h"

namespace tl::db {

using namespace detail;

QList<Portfolio> PortfolioStore::portfolios()
{
    return liveInListOrder(m_db.tables().portfolios());
}

std::int64_t PortfolioStore::addPortfolio(const QString &name)
{
    PortfoliosCompanion c;
    c.name = name;
    c.comment = QString();
    return insertStamped(m_db, m_db.tables().portfolios(), c);
}

std::int64_t PortfolioStore::ensureMainPortfolio()
{
    // Any existing portfolio will do, whatever its name or state; the one with the lowest id is
    // returned, and "Main" is created only in an empty table.
    if (const auto first
        = selectInt(m_db, QStringLiteral("SELECT \"id\" FROM \"portfolios\" ORDER BY \"id\" ASC LIMIT 1")))
        return *first;
    PortfoliosCompanion c;
    c.name = QStringLiteral("Main");
    return m_db.tables().portfolios().insert(c);
}

} // namespace tl::db
