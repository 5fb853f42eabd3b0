/*
 * Serves the home page: its layout, the shared account and category lists, the sample data and the
 * jump to a transaction in the register. The layout controller is created on first use and then
 * kept. The coroutines look up the database when they are called and return a plain answer if no
 * document is open.
 */
#include "tl_state/areas/home/home_cells.h"

#include "tl_document/document_database_calls.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/entity_lists.h"
#include "tl_state/home_dashboard.h"

namespace tl {

HomeCells::HomeCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared, Areas areas)
    : SharedReads(shared)
    , m_database(database)
    , m_areas(areas)
    , m_services(database, shared.undo)
{
}

HomeCells::~HomeCells() = default;

home::HomeLayoutController &HomeCells::layout()
{
    if (!m_layout)
        m_layout = std::make_unique<home::HomeLayoutController>(m_database);
    return *m_layout;
}

AccountLists &HomeCells::accounts()
{
    return m_areas.lists.accountLists();
}

CategoryLists &HomeCells::categories(const Clock &clock)
{
    return m_areas.lists.entities(clock);
}

QCoro::Task<SampleOutcome> HomeCells::loadSample(QDate today)
{
    DocumentDatabase *database = m_database.value();
    const db::CatalogSource *source = m_areas.catalogSource.value();
    // With no document or catalog there is nothing to load, and that is reported as success.
    if (!database || !source)
        co_return SampleOutcome {.success = true};
    // The tl:: is needed, since the member of the same name hides the free function here.
    auto loading = tl::loadSample(*database, *source, today);
    co_return co_await loading;
}

// Lets a caller wait until earlier commits have reached the cells. False means that no document
// was open.
QCoro::Task<bool> HomeCells::readsHandedOn()
{
    DocumentDatabase *database = m_database.value();
    if (!database)
        co_return false;
    // The re-reads of a commit run on the database's thread before its next
    // job, and hand their results on before this one's comes back.
    auto after = database->run([](db::AppDatabase &) { return true; });
    co_return co_await after;
}

QCoro::Task<std::optional<RegisterLandingDone>> HomeCells::showInRegister(
    std::int64_t transactionId, QSet<std::int64_t> portfolioAccountIds)
{
    DocumentDatabase *database = m_database.value();
    if (!database)
        co_return std::nullopt;
    // The number marks are read now, so a change during the wait does not affect this landing.
    auto landing = landInRegister(*database, m_areas.registerView, transactionId,
        std::move(portfolioAccountIds), QString(), numberMarks().value());
    co_return co_await landing;
}

} // namespace tl
