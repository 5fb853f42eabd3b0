#pragma once

#include "tl_core/money/decimal.h"

#include <QDate>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

// Finishing a reconciliation of one account's statement. A new statement
// row takes the natural-key uid of the database's source (a random one
// while it has none). On the database's thread.
class ReconciliationStore {
public:
    explicit ReconciliationStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // In one transaction: the own side of `ownSide` and the transfer side of
    // `transferSide` become reconciled, and the statement is logged once (a
    // statement logged before, even in the trash, is not logged again).
    void finalizeReconciliation(std::int64_t accountId, const QSet<std::int64_t> &transferSide,
        const Decimal &endingBalance, const QSet<std::int64_t> &ownSide, QDate statementDay);
    // True when a row has the uid; one in the trash is brought back.
    bool statementAlreadyLogged(const QString &uid);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
