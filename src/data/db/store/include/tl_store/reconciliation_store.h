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

// The natural-key uid of a statement; std::nullopt while the document has
// no uid key or the account has no uid.
using ReconciliationUidForInsert
    = std::function<std::optional<QString>(std::int64_t accountId, QDate day, const Decimal &endingBalance)>;

// Finishing a reconciliation of one account's statement. On the database's
// thread.
class ReconciliationStore {
public:
    explicit ReconciliationStore(AppDatabase &db, ReconciliationUidForInsert statementUid = {})
        : m_db(db)
        , m_statementUid(std::move(statementUid))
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
    ReconciliationUidForInsert m_statementUid;
};

} // namespace tl::db
