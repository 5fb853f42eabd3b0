#pragma once

// What the accounts list's sources share: the rows the ledger and the
// account form read, and the log category.

#include "tl_state/accounts_ledger.h"

#include <QList>
#include <QLoggingCategory>

namespace tl {

namespace db {
class AppDatabase;
struct Account;
} // namespace db

Q_DECLARE_LOGGING_CATEGORY(lcAccountLists)

namespace ledger_rows {

[[nodiscard]] LedgerAccount ledgerAccountOf(const db::Account &row);
[[nodiscard]] QList<LedgerGroup> groupsOf(db::AppDatabase &d);
[[nodiscard]] QList<LedgerBank> banksOf(db::AppDatabase &d);
[[nodiscard]] QList<LedgerCurrency> currenciesOf(db::AppDatabase &d);

} // namespace ledger_rows
} // namespace tl
