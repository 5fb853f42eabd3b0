#include "tl_state/early_home_reads.h"

#include "tl_state/early_home_reads_internal.h"
#include "tl_state/report_feed.h"
#include "tl_state/transaction_scan_parts.h"

#include "tl_core/swallowed.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"

#include <QLoggingCategory>

#include <chrono>

namespace tl {
namespace {

Q_LOGGING_CATEGORY(lcEarlyReads, "tl.state.early")

// Changes when a connection other than `c` has committed since it last read.
qint64 dataVersion(db::Connection &c)
{
    db::Statement s = c.prepare("PRAGMA data_version");
    return s.step() ? s.columnInt64(0) : -1;
}

std::shared_ptr<void> taken(std::future<std::shared_ptr<void>> &pass)
{
    if (!pass.valid())
        return nullptr;
    std::future<std::shared_ptr<void>> ended = std::move(pass);
    try {
        return ended.get();
    } catch (...) {
        logSwallowed(lcEarlyReads(), "an early pass");
        return nullptr;
    }
}

} // namespace

QThreadPool &earlyPassPool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(2);
        return true;
    }();
    (void)sized;
    return pool;
}

EarlyHomeReads::EarlyHomeReads(std::unique_ptr<db::Connection> witness, qint64 version)
    : m_witness(std::move(witness))
    , m_version(version)
{
}

EarlyHomeReads::~EarlyHomeReads()
{
    for (std::future<std::shared_ptr<void>> *pass : {&ledger, &feed})
        if (pass->valid())
            pass->wait();
    if (count.valid())
        count.wait();
}

EarlyHomeReads *EarlyHomeReads::of(db::AppDatabase &d)
{
    return dynamic_cast<EarlyHomeReads *>(d.earlyReads());
}

bool EarlyHomeReads::unchanged()
{
    try {
        return m_version >= 0 && dataVersion(*m_witness) == m_version;
    } catch (...) {
        logSwallowed(lcEarlyReads(), "the early reads' witness");
        return false;
    }
}

std::shared_ptr<void> EarlyHomeReads::takeLedger()
{
    std::shared_ptr<void> found = taken(ledger);
    return found && unchanged() ? found : nullptr;
}

std::shared_ptr<void> EarlyHomeReads::takeFeed(const DateRange &window)
{
    if (!feedWindow || !(window == *feedWindow))
        return nullptr;
    std::shared_ptr<void> found = taken(feed);
    return found && unchanged() ? found : nullptr;
}

std::optional<qint64> EarlyHomeReads::takeCount()
{
    // Not waited for: counting again on the database thread is as quick.
    if (!count.valid() || count.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    std::future<std::optional<qint64>> ended = std::move(count);
    try {
        const std::optional<qint64> found = ended.get();
        return found && unchanged() ? found : std::nullopt;
    } catch (...) {
        logSwallowed(lcEarlyReads(), "the early count");
        return std::nullopt;
    }
}

void startEarlyHomeReads(db::AppDatabase &d, QDate today) noexcept
{
    try {
        const TransactionScanParts parts(d);
        // A short document's first reads are quick on their own.
        if (parts.count() < 2)
            return;
        // Its version is read before any pass begins: a commit after that
        // shows, whichever pass it landed beside.
        std::unique_ptr<db::Connection> witness = d.openReader(0, 16);
        const qint64 version = dataVersion(*witness);
        auto early = std::make_shared<EarlyHomeReads>(std::move(witness), version);
        early->ledger = startEarlyLedger(d, parts, early->count);
        if (today.isValid()) {
            early->feedWindow = report_feed::recentWindow(today);
            early->feed = startEarlyFeed(d, parts, *early->feedWindow);
        }
        d.keepEarlyReads(std::move(early));
    } catch (...) {
        logSwallowed(lcEarlyReads(), "the home page's early reads");
    }
}

std::optional<qint64> takeEarlyTransactionCount(db::AppDatabase &d) noexcept
{
    EarlyHomeReads *early = EarlyHomeReads::of(d);
    return early ? early->takeCount() : std::nullopt;
}

} // namespace tl
