#include "tl_store/portfolio_store.h"

#include "store_access.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_store/database.h"

namespace tl::db {

namespace {

QList<Portfolio> queryLive(AppDatabase &db)
{
    return selectRows(db.tables().portfolios(),
        QStringLiteral("WHERE \"deleted_at\" IS NULL ORDER BY \"sort_order\" ASC, \"name\" ASC"));
}

} // namespace

QList<Portfolio> PortfolioStore::portfolios()
{
    return queryLive(m_db);
}

Watch PortfolioStore::watchPortfolios(QObject *context, OnResult<QList<Portfolio>> onResult)
{
    AppDatabase *db = &m_db;
    return detail::watchStoreQuery<QList<Portfolio>>(
        m_db.connection(), {QStringLiteral("portfolios")}, [db](Connection &) { return queryLive(*db); },
        context, std::move(onResult));
}

std::int64_t PortfolioStore::addPortfolio(const QString &name)
{
    const PortfoliosTable &portfolios = m_db.tables().portfolios();
    return detail::stamped(m_db, portfolios, detail::insertOnly, [&](const QDateTime &stamp) {
        PortfoliosCompanion c;
        c.name = name;
        c.comment = QString();
        c.updatedAt = detail::present(std::optional<QDateTime>(stamp));
        return portfolios.insert(c);
    });
}

std::int64_t PortfolioStore::ensureMainPortfolio()
{
    const QList<std::int64_t> first = detail::int64Column(
        m_db.connection(), QStringLiteral("SELECT \"id\" FROM \"portfolios\" ORDER BY \"id\" ASC LIMIT 1"));
    if (!first.isEmpty())
        return first.first();
    PortfoliosCompanion c;
    c.name = QStringLiteral("Main");
    return m_db.tables().portfolios().insert(c);
}

} // namespace tl::db
