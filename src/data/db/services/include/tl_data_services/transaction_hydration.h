#pragma once

#include "tl_core/money/decimal.h"
#include "tl_schema/rows.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// One split line as the transaction dialog shows it: by name, not by id.
struct HydratedSplitLine {
    QString categoryName = {}; // empty without a category or when its row is gone
    Decimal amount = {}; // as stored, with its sign
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<QString> comment = std::nullopt;
    friend bool operator==(const HydratedSplitLine &, const HydratedSplitLine &) = default;
};

// A stored transaction with everything its editor shows by name.
struct HydratedTransaction {
    Transaction row;
    QString payeeName; // of a payee in the trash too; empty when none or purged
    QString categoryName;
    QList<HydratedSplitLine> splitLines;
    QSet<std::int64_t> tagIds;
};

// The live transaction with its names, split lines and tags, read in one
// transaction; none when it is gone or in the trash.
[[nodiscard]] std::optional<HydratedTransaction> readTransactionForEdit(
    AppDatabase &db, std::int64_t transactionId);

} // namespace tl::db
