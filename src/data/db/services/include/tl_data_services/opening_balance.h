#pragma once

#include "tl_core/money/decimal.h"

#include <QDate>

#include <cstdint>

namespace tl::db {

class AppDatabase;

// The account's balance at the start of the day: its initial balance run
// through the register with every live transaction of the account (as
// account or transfer account) and every live incoming split transfer dated
// before the day. Balance checkpoints take no part. StoreStateFailure when
// no account has the id. On the database's thread.
[[nodiscard]] Decimal computeOpeningBalance(AppDatabase &db, std::int64_t accountId, QDate day);

} // namespace tl::db
