#pragma once

#include "tl_core/time/period.h"
#include "tl_state/early_home_reads.h"
#include "tl_store/app_database.h"

#include <QThreadPool>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace tl {

class TransactionScanParts;

// The early reads of the home page kept in its database, and a connection of
// their own that tells whether anything has been committed since they began.
// Database thread, but for the passes' own workers.
class EarlyHomeReads final : public db::EarlyReads {
public:
    EarlyHomeReads(std::unique_ptr<db::Connection> witness, qint64 version);
    ~EarlyHomeReads() override;

    // The early reads `d` keeps, if any.
    [[nodiscard]] static EarlyHomeReads *of(db::AppDatabase &d);

    // Once their pass has ended, what it found (of the type the reader that
    // takes it defines), when nothing has been committed since it began
    // (and, for the feed, for that window); taken once, then none.
    [[nodiscard]] std::shared_ptr<void> takeLedger();
    [[nodiscard]] std::shared_ptr<void> takeFeed(const DateRange &window);
    // The live transactions' count, only once the ledger's pass has ended.
    [[nodiscard]] std::optional<qint64> takeCount();

    std::future<std::shared_ptr<void>> ledger;
    std::future<std::shared_ptr<void>> feed;
    std::future<std::optional<qint64>> count;
    std::optional<DateRange> feedWindow;

private:
    [[nodiscard]] bool unchanged();

    std::unique_ptr<db::Connection> m_witness;
    qint64 m_version = 0;
};

// Opens the read-only connection of one part of a pass, with a page cache
// of that many KiB; on that part's worker.
using EarlyReaderOpener = std::function<std::unique_ptr<db::Connection>(int part, int cacheKiB)>;

// The workers the early passes run on (their parts but the first on the
// global pool); ended with the program.
[[nodiscard]] QThreadPool &earlyPassPool();

// The passes, each on readers of its own that its workers open, one for
// each of the parts. Dropped, the early reads wait for their passes to end,
// so that the database is never closed under a reader's open. The ledger's
// pass reads every live transaction once: `rows` is given their count, set
// before the pass's own result.
[[nodiscard]] std::future<std::shared_ptr<void>> startEarlyLedger(
    EarlyReaderOpener open, const TransactionScanParts &parts, std::future<std::optional<qint64>> &rows);
[[nodiscard]] std::future<std::shared_ptr<void>> startEarlyFeed(
    EarlyReaderOpener open, const TransactionScanParts &parts, const DateRange &window);

} // namespace tl
