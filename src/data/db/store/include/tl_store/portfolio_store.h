#pragma once

#include "tl_schema/rows.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace tl::db {

class AppDatabase;

// Portfolios: the named partitions of a document. On the database's thread.
class PortfolioStore {
public:
    explicit PortfolioStore(AppDatabase &db)
        : m_db(db)
    {
    }

    [[nodiscard]] QList<Portfolio> portfolios();
    std::int64_t addPortfolio(const QString &name);
    // The lowest-id portfolio, live or deleted; "Main" is added only to a
    // document that never had one.
    std::int64_t ensureMainPortfolio();

private:
    AppDatabase &m_db;
};

} // namespace tl::db
