#pragma once

#include "tl_register/register_rows.h"
#include "tl_schema/rows.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl {
class AppLocalizations;
}

namespace tl::reg {

struct BuildRegisterOptions {
    QHash<std::int64_t, QString> payeeNames = {};
    QHash<std::int64_t, QString> categoryNames = {};
    QHash<std::int64_t, QString> accountNames = {};
    QHash<std::int64_t, QString> tagNameById = {};
    QHash<std::int64_t, QString> splitTooltips = {}; // by transaction id
    QHash<std::int64_t, QSet<std::int64_t>> splitCategoryIds = {};
    // Ordered: the tags text names them in this order.
    QHash<std::int64_t, QList<std::int64_t>> tagsByTransaction = {};
    QHash<std::int64_t, std::uint32_t> tagColorById = {}; // ARGB
    QSet<std::int64_t> attachmentTransactionIds = {};
    bool hideReconciled = false;
    QList<BillOccurrence> bills = {};
    // The English table when none.
    const AppLocalizations *l10n = nullptr;
};

// The register of one account: `transactions` are the rows of which the
// account is the account or the transfer account, plus the synthetic rows of
// incomingSplitTransfers(). Missing names never fail: they read as empty
// (tags as "?"), unknown type and state codes as withdrawal and uncleared.
[[nodiscard]] RegisterData buildRegister(const Decimal &openingBalance,
    const QList<db::Transaction> &transactions, std::int64_t accountId,
    const BuildRegisterOptions &options = {});

// What one transaction added to a built register: its place, the state it
// was counted under and its net (deposit less withdrawal). A caller that
// patches keeps these instead of the transactions themselves.
struct CountedRow {
    std::int64_t id = 0;
    QDate date;
    CompactDecimal net; // a word: a patching caller keeps one per row
    TransactionState state = TransactionState::uncleared;
    friend bool operator==(const CountedRow &, const CountedRow &) = default;
};

// buildRegister over rows held elsewhere, so a caller keeping them need not
// copy them. With `counted`, it receives each row's countedRowOf in the order
// given: the build works them out anyway. With `parts` over one, a long
// register is built in up to that many runs side by side on the global
// thread pool, the same rows and balances.
[[nodiscard]] RegisterData buildRegisterOver(const Decimal &openingBalance,
    const QList<const db::Transaction *> &transactions, std::int64_t accountId,
    const BuildRegisterOptions &options = {}, QList<CountedRow> *counted = nullptr, int parts = 1);
[[nodiscard]] CountedRow countedRowOf(const db::Transaction &transaction, std::int64_t accountId);

// Brings a register built by buildRegister up to date in place: the rows
// of `removed` (the transactions as they were built) go, the rows of
// `added` come in at their places, and the balances from the first change
// on, the summary and the bills' balances follow; the result equals
// buildRegister over the changed list. `options` must already describe
// the added rows.
void patchRegister(RegisterData &data, const Decimal &openingBalance, const QList<db::Transaction> &removed,
    const QList<db::Transaction> &added, std::int64_t accountId, const BuildRegisterOptions &options);
void patchRegister(RegisterData &data, const Decimal &openingBalance, const QList<CountedRow> &removed,
    const QList<db::Transaction> &added, std::int64_t accountId, const BuildRegisterOptions &options);

// The split lines of other accounts' transactions that move money into the
// account, each as a transfer row of its own whose id is minus the line's id.
// Lines whose parent is not given, or belongs to the account, are skipped.
[[nodiscard]] QList<db::Transaction> incomingSplitTransfers(const QList<db::TransactionSplit> &splitLines,
    const QHash<std::int64_t, db::Transaction> &transactionsById, std::int64_t accountId);

// One line per split line: label, three blanks, the amount and, with a
// comment, two blanks, "— " and the comment.
[[nodiscard]] QString splitTooltipText(const QList<db::TransactionSplit> &lines,
    const QHash<std::int64_t, QString> &accountNames, const QHash<std::int64_t, QString> &categoryNames,
    const std::function<QString(const Decimal &)> &formatAmount, const AppLocalizations &l10n);

} // namespace tl::reg
