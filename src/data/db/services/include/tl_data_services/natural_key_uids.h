#pragma once

#include "tl_core/money/decimal.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;
struct NaturalKeyUidSource;

inline const QString kRewrittenForSetting = QStringLiteral("uidkey.rewrittenFor");

// investment_prices, budget_limit_history, exchange_rates, reconciliations.
[[nodiscard]] const QStringList &naturalKeyTables();

// 32 lower-case hex digits.
[[nodiscard]] bool isOpaqueUid(const QString &uid);

// Keyed uids for new rows; none without a key or when a parent has no
// opaque uid (the row then takes a random uid until a rewrite).
[[nodiscard]] std::optional<QString> reconciliationUidForInsert(
    AppDatabase &db, std::int64_t accountId, QDate day, const Decimal &endingBalance);
[[nodiscard]] std::optional<QString> rateUidForInsert(
    AppDatabase &db, std::int64_t fromCurrencyId, std::int64_t toCurrencyId, QDate day);
[[nodiscard]] std::optional<QString> priceUidForInsert(AppDatabase &db, std::int64_t investmentId, QDate day);
[[nodiscard]] std::optional<QString> budgetMonthUidForInsert(
    AppDatabase &db, std::int64_t categoryId, QDate month);

// The four above as the store's source of uids for new rows.
[[nodiscard]] NaturalKeyUidSource naturalKeyUidSource();

struct NaturalKeyRewriteResult {
    std::optional<QString> keyMark; // none when it did not run
};

// Rewrites the uids of the natural-key tables under the held key, in one
// transaction; queues deletions of old uids and changes of new ones for
// tables that went out under an earlier key. For the document uid given,
// else "sync.documentUid".
NaturalKeyRewriteResult rewriteNaturalKeyUids(
    AppDatabase &db, const std::optional<QString> &documentUid = {});
[[nodiscard]] bool naturalKeyRewriteDue(AppDatabase &db, const std::optional<QString> &documentUid = {});
// Whether the sync engine may push the table's rows.
[[nodiscard]] bool naturalKeyTableReleased(AppDatabase &db, const QString &table);

// Keeps one live row per natural key in each natural-key table, the one
// with the newest updated_at (then the highest id); the others go to the
// trash under one edit stamp per table. One transaction.
void keepOneSurvivorPerNaturalKeyOf(AppDatabase &db);

} // namespace tl::db
