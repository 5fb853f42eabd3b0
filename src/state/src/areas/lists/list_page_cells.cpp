/*
 * Serves the list pages from the shared ListCells and the open document's database cell.
 */
#include "tl_state/areas/lists/list_page_cells.h"

#include "tl_state/areas/list_cells.h"
#include "tl_state/entity_lists.h"

namespace tl {

ListPageCells::ListPageCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared, Areas areas)
    : SharedReads(shared)
    , m_database(database)
    , m_areas(areas)
{
}

EntityLists &ListPageCells::entities(const Clock &clock)
{
    return m_areas.lists.entities(clock);
}

PayeeTidyRuns ListPageCells::payeeTidy(PayeeTidyPlanning planning)
{
    return PayeeTidyRuns(m_database, std::move(planning));
}

std::optional<const db::CatalogSource *> ListPageCells::takeBankSeed()
{
    DocumentDatabase *database = m_database.value();
    if (!database || database == m_seededFor)
        return std::nullopt;
    // Marked before returning, so asking again for the same document gives nullopt. Only the last
    // document is remembered: asking under A, B and A again hands the source out three times.
    m_seededFor = database;
    return m_areas.catalogSource.value();
}

} // namespace tl
