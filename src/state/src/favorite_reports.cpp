/*
 * Keeps the open document's favourite reports in its settings and publishes them as a cell's
 * value. start() queues a read, and add, rename and remove queue their changes behind it under the
 * same key, so each change works on the list the one before it left. A change is published first,
 * then written, and taken back if the write fails. The controller and its jobs share a Document,
 * whose ended flag keeps a late job from publishing for a document that has closed.
 */
#include "tl_state/favorite_reports.h"

#include "tl_core/swallowed.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"

#include <QLoggingCategory>

namespace tl {
namespace {

Q_LOGGING_CATEGORY(lcFavoriteReports, "FavoriteReports")

using reports::FavoriteAddOutcome;
using reports::FavoriteRenameOutcome;
using reports::FavoriteReport;
using reports::FavoriteReportList;

class DocumentStore final : public FavoriteReportsStore {
public:
    explicit DocumentStore(DocumentDatabase *database)
        : m_database(database)
    {
    }

    QCoro::Task<std::optional<QString>> read() override
    {
        auto task
            = m_database->run([](db::AppDatabase &d) { return d.getSetting(favorite_keys::favorites); });
        co_return co_await task;
    }

    // Both settings change in one transaction, so the new list cannot replace unread text that was
    // not set aside. No `text` clears the favourites setting.
    QCoro::Task<void> write(std::optional<QString> text, std::optional<QString> setAside) override
    {
        auto task = m_database->run([text, setAside](db::AppDatabase &d) {
            d.transaction([&] {
                if (setAside) {
                    // Never over text set aside before.
                    QString key = favorite_keys::unread;
                    // Tries the plain key, then the key with .2, .3 and so on until one is free:
                    // with the plain key and .2 taken, the text goes to .3.
                    for (int n = 2; d.getSetting(key).has_value(); ++n)
                        key = favorite_keys::unread + QLatin1Char('.') + QString::number(n);
                    d.setSetting(key, *setAside);
                }
                if (text)
                    d.setSetting(favorite_keys::favorites, *text);
                else
                    d.clearSetting(favorite_keys::favorites);
            });
        });
        co_await task;
    }

private:
    DocumentDatabase *m_database;
};

} // namespace

std::unique_ptr<FavoriteReportsStore> documentFavoriteReportsStore(DocumentDatabase *database)
{
    return std::make_unique<DocumentStore>(database);
}

// What the controller knows of one open document; shared with the queued
// changes so that one finishing after the document closed finds it ended.
struct FavoriteReportsController::Document {
    std::unique_ptr<FavoriteReportsStore> store;
    FavoriteReportList stored; // as last read or written
    std::optional<QString> unread; // stored text no save has set aside yet
    // Set by stop() and the destructor. A job tests it before it uses the controller, which may be
    // gone by then.
    bool ended = false;
};

// The lambda keeps the address of the database cell, so that cell has to outlive the controller.
FavoriteReportsController::FavoriteReportsController(Cell<DocumentDatabase *> &database, MakeStore makeStore)
    : SourcedCell([db = &database] { return db->value(); }, Disposal::keep)
    , m_makeStore(std::move(makeStore))
{
}

FavoriteReportsController::~FavoriteReportsController()
{
    if (m_document)
        m_document->ended = true;
}

void FavoriteReportsController::start(DocumentDatabase *const &database)
{
    if (!database)
        return; // no document: loading
    // Each start makes a new Document, so jobs queued for an earlier one keep their own and see
    // its flag.
    auto document = std::make_shared<Document>();
    document->store = m_makeStore(database);
    m_document = document;
    // The read is the first job: changes made before it ends wait for it.
    m_queue.enqueue(0, [this, document]() -> QCoro::Task<void> {
        std::optional<QString> text;
        try {
            auto read = document->store->read();
            text = co_await read;
        } catch (...) {
            logSwallowed(lcFavoriteReports(), "reading the favourite reports");
        }
        // The document may have closed during the read; past this point the job uses `this`.
        if (document->ended)
            co_return;
        bool unread = false;
        document->stored = FavoriteReportList::decode(text, unread);
        // Text that could not be decoded is held as it was, for the next write to set aside.
        if (unread)
            document->unread = text;
        publish(AsyncValue<FavoriteReportList>::data(document->stored));
    });
}

void FavoriteReportsController::stop()
{
    if (m_document)
        m_document->ended = true;
    m_document.reset();
}

// Runs `change` in the queue on the list as last stored and gives its outcome. With no document,
// or one that ended before the job's turn, `change` runs on an empty list for its outcome alone
// and nothing is saved.
template<class Outcome>
QCoro::Task<Outcome> FavoriteReportsController::queued(
    std::function<std::pair<FavoriteReportList, Outcome>(const FavoriteReportList &)> change)
{
    // start() sets m_document, so the cell has to be built before that is read.
    ensureBuilt();
    std::shared_ptr<Document> document = m_document;
    if (!document)
        co_return change(FavoriteReportList()).second; // no document: nothing to change
    auto job = m_queue.enqueue(0, [this, document, change]() -> QCoro::Task<Outcome> {
        if (document->ended)
            co_return change(FavoriteReportList()).second;
        const FavoriteReportList current = document->stored;
        auto [next, outcome] = change(current);
        // An unchanged list is neither published nor written.
        if (next.isSameAs(current))
            co_return outcome;
        publish(AsyncValue<FavoriteReportList>::data(next));
        try {
            auto write = document->store->write(
                next.hasNothingToStore() ? std::nullopt : std::optional<QString>(next.encode()),
                document->unread);
            co_await write;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (!document->ended) {
                publish(AsyncValue<FavoriteReportList>::data(document->stored));
                m_writeFailure.set(failure);
            }
            std::rethrow_exception(failure);
        }
        // Moves on only after the write succeeded; until then it is what a failed write puts back.
        document->stored = next;
        // This write has set the text aside; a later one must not store it again under another
        // key.
        document->unread.reset();
        co_return outcome;
    });
    co_return co_await job;
}

QCoro::Task<FavoriteAddOutcome> FavoriteReportsController::add(FavoriteReport favorite, bool overwrite)
{
    auto task = queued<FavoriteAddOutcome>(
        [favorite, overwrite](const FavoriteReportList &list) { return list.add(favorite, overwrite); });
    co_return co_await task;
}

QCoro::Task<FavoriteRenameOutcome> FavoriteReportsController::rename(QString from, QString to, bool overwrite)
{
    auto task = queued<FavoriteRenameOutcome>(
        [from, to, overwrite](const FavoriteReportList &list) { return list.rename(from, to, overwrite); });
    co_return co_await task;
}

QCoro::Task<void> FavoriteReportsController::remove(QString name)
{
    // queued() needs an outcome type, so a fixed true stands in and is dropped.
    auto task
        = queued<bool>([name](const FavoriteReportList &list) { return std::pair(list.remove(name), true); });
    co_await task;
}

} // namespace tl
