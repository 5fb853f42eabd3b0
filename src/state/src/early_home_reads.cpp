#include "tl_state/early_home_reads.h"

#include "tl_state/early_home_reads_internal.h"
#include "tl_state/report_feed.h"
#include "tl_state/transaction_scan_parts.h"

#include "tl_core/swallowed.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/document_files.h"
#include "tl_threads/beside_window_thread.h"

#include <QLoggingCategory>

#include <chrono>
#include <stdexcept>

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

// The passes begun over a launch document before its open, once they have
// begun: an open takes them when nothing has changed the file since.
struct BegunPasses {
    std::future<std::shared_ptr<void>> ledger;
    std::future<std::shared_ptr<void>> feed;
    std::future<std::optional<qint64>> count;
    DateRange feedWindow;
};

} // namespace

// What the start began over its launch document: none until its witness
// has read the file, and none for a short document.
class LaunchHomeReads final : public db::EarlyReads {
public:
    std::future<std::optional<BegunPasses>> begun;
};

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
        // The database outlives the passes: its early reads wait for them.
        const EarlyReaderOpener open = [db = &d](int part, int cacheKiB) { return db->openReader(part, cacheKiB); };
        early->ledger = startEarlyLedger(open, parts, early->count);
        if (today.isValid()) {
            early->feedWindow = report_feed::recentWindow(today);
            early->feed = startEarlyFeed(open, parts, *early->feedWindow);
        }
        d.keepEarlyReads(std::move(early));
    } catch (...) {
        logSwallowed(lcEarlyReads(), "the home page's early reads");
    }
}

std::shared_ptr<db::EarlyReads> startLaunchHomeReads(
    const QString &path, QDate today, std::function<bool()> witnessed, std::function<bool()> sameFile) noexcept
{
    try {
        auto launch = std::make_shared<LaunchHomeReads>();
        auto promise = std::make_shared<std::promise<std::optional<BegunPasses>>>();
        launch->begun = promise->get_future();
        const threads::BesideWindowThread beside;
        earlyPassPool().start([path, today, witnessed = std::move(witnessed), sameFile = std::move(sameFile), promise] {
            std::optional<BegunPasses> begun;
            try {
                // The passes open their readers once the witness has read the file
                // and is known to have opened the file it watches, so that
                // whatever changes what they read changes its version.
                const EarlyReaderOpener open = [path, sameFile](int, int cacheKiB) {
                    std::unique_ptr<db::Connection> reader = db::openDocumentReader(path, nullptr, cacheKiB);
                    if (!sameFile())
                        throw std::runtime_error("the launch document's path names another file");
                    return reader;
                };
                // Opened beside the witness's own open; it reads only once
                // the witness has.
                const std::unique_ptr<db::Connection> bounds = db::openDocumentReader(path, nullptr, 16);
                if (today.isValid() && witnessed() && sameFile()) {
                    const TransactionScanParts parts(*bounds);
                    if (parts.count() >= 2) {
                        begun.emplace(BegunPasses {
                            .ledger = {}, .feed = {}, .count = {}, .feedWindow = report_feed::recentWindow(today)});
                        begun->ledger = startEarlyLedger(open, parts, begun->count);
                        begun->feed = startEarlyFeed(open, parts, begun->feedWindow);
                    }
                }
            } catch (...) {
                logSwallowed(lcEarlyReads(), "the launch document's early reads");
                begun.reset();
            }
            promise->set_value(std::move(begun));
        });
        return launch;
    } catch (...) {
        logSwallowed(lcEarlyReads(), "starting the launch document's early reads");
        return nullptr;
    }
}

void startOrTakeEarlyHomeReads(db::AppDatabase &d, QDate today, std::shared_ptr<db::EarlyReads> begun,
    const std::function<bool()> &stillHolds) noexcept
{
    try {
        auto *launch = dynamic_cast<LaunchHomeReads *>(begun.get());
        std::optional<BegunPasses> passes;
        if (launch && stillHolds && launch->begun.valid())
            passes = launch->begun.get();
        if (passes && passes->feedWindow == report_feed::recentWindow(today)) {
            // This witness reads before the launch's is asked: nothing
            // committed up to then means the passes read what this one sees.
            std::unique_ptr<db::Connection> witness = d.openReader(0, 16);
            const qint64 version = dataVersion(*witness);
            if (stillHolds()) {
                auto early = std::make_shared<EarlyHomeReads>(std::move(witness), version);
                early->ledger = std::move(passes->ledger);
                early->count = std::move(passes->count);
                early->feed = std::move(passes->feed);
                early->feedWindow = passes->feedWindow;
                d.keepEarlyReads(std::move(early));
                return;
            }
        }
    } catch (...) {
        logSwallowed(lcEarlyReads(), "taking the launch document's early reads");
    }
    startEarlyHomeReads(d, today);
}

std::optional<qint64> takeEarlyTransactionCount(db::AppDatabase &d) noexcept
{
    EarlyHomeReads *early = EarlyHomeReads::of(d);
    return early ? early->takeCount() : std::nullopt;
}

} // namespace tl
