#pragma once

#include "tl_schema/rows.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// One or more of the digits 0 to 9 and nothing else, once trimmed.
[[nodiscard]] bool isCheckNumber(const QString &text);

// Whether another live row of the account carries the number (texts
// compared trimmed; only the rows' own numbers, not transfer numbers).
[[nodiscard]] bool isCheckNumberUsed(
    AppDatabase &db, std::int64_t accountId, std::optional<std::int64_t> excludedId, const QString &number);

// True when a changed check number is already used in the account; an empty,
// non-numeric or unchanged number never asks.
[[nodiscard]] bool shouldAskDuplicateCheckNumber(AppDatabase &db, std::int64_t accountId,
    std::optional<std::int64_t> transactionId, const QString &typed, const QString &previous);

// The accounts whose side of a live row is imported: its own account, then
// the other end of a real transfer.
[[nodiscard]] QList<std::int64_t> importedSideAccounts(const Transaction &row);

// Account id to the number of imported sides the rows have there.
[[nodiscard]] QMap<std::int64_t, int> importedCountsOf(const QList<Transaction> &rows);

} // namespace tl::db
