#pragma once

#include "tl_core/enums.h"
#include "tl_core/message.h"
#include "tl_core/money/money.h"
#include "tl_core/validation.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace tl::db {
class AppDatabase;
}

namespace tl {

// The value one edited cell hands in: text for the text and amount
// columns, a day for "date", a state for "s".
using InlineValue = std::variant<QString, QDate, TransactionState>;

// How one in-place edit ended. Nothing is written unless `committed` says
// changed.
struct InlineCommitOutcome {
    enum class Kind { committed, refused, rowGone, notEditable };
    Kind kind = Kind::committed;
    bool changed = false;
    // For `refused`: the typed text's first problem, or the save's words.
    ValidationResult problem = {};
    std::optional<Message> words = std::nullopt;
};

// Saves one cell of a stored transaction as the register of
// `viewedAccountId` shows it, after checking the stored row again: the
// grid may show a row that has changed since. `places` are the account's
// currency's decimal places. On the database's thread; throws only for a
// column that is never edited in place, and what the save throws.
[[nodiscard]] InlineCommitOutcome commitInlineEdit(db::AppDatabase &db, const QString &field,
    std::int64_t transactionId, std::int64_t viewedAccountId, const NumberMarks &marks, int places,
    const InlineValue &value);

} // namespace tl
