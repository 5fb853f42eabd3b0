#pragma once

// The accounts ledger's reader. It lives on the database thread, owned by
// the watch that runs it; it has no signals.

#include "tl_core/money/money.h"
#include "tl_state/accounts_ledger.h"

#include <QList>

#include <cstdint>
#include <memory>
#include <optional>

namespace tl {

namespace db {
class AppDatabase;
struct PendingChanges;
class WatchedTable;
} // namespace db

// The ledger as its watch reads it: whole at first; after a commit that wrote
// only some transactions and their lines, by taking back what those
// transactions gave their accounts and adding what they give now, so only
// the balances of the accounts they touch change. A change to any other
// table it reads re-reads those small tables and keeps the sums. A failure
// or too many rows read it whole again. Lives on the database thread with
// its watch.
class LedgerReader {
public:
    LedgerReader(std::optional<std::int64_t> portfolioId, NumberMarks marks);
    ~LedgerReader();
    LedgerReader(const LedgerReader &) = delete;
    LedgerReader &operator=(const LedgerReader &) = delete;

    // What the ledger is read from: the tables its watch follows.
    [[nodiscard]] static QList<db::WatchedTable> tables();
    [[nodiscard]] AccountsLedger read(db::AppDatabase &db, const db::PendingChanges &pending);
    // Runs that kept the transactions' sums rather than reading them all.
    [[nodiscard]] int patches() const noexcept { return m_patches; }
    // Runs that worked out the holdings' lots again (a price alone re-values them).
    [[nodiscard]] int lotRuns() const noexcept;

private:
    struct Held;
    [[nodiscard]] bool patchNets(db::AppDatabase &db, const db::PendingChanges &pending);

    std::optional<std::int64_t> m_portfolioId;
    NumberMarks m_marks;
    std::unique_ptr<Held> m_held;
    int m_patches = 0;
};

// The ledger read whole, as a first run of the reader reads it.
[[nodiscard]] AccountsLedger readAccountsLedger(
    db::AppDatabase &db, std::optional<std::int64_t> portfolioId, const NumberMarks &marks);

} // namespace tl
