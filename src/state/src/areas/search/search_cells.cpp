/*
 * Lets search reach other state areas: the corpus held by the list cells, whether a document is
 * open, and the landing of a transaction in the register view.
 */
#include "tl_state/areas/search/search_cells.h"

#include "tl_state/areas/list_cells.h"

namespace tl {

SearchCells::SearchCells(SharedReads::Cells shared, Areas areas)
    : SharedReads(shared)
    , m_areas(areas)
{
}

Cell<AsyncValue<std::shared_ptr<const SearchCorpus>>> &SearchCells::corpus()
{
    return m_areas.lists.searchCorpus();
}

bool SearchCells::documentOpen() const
{
    return m_areas.database.value() != nullptr;
}

QCoro::Task<std::optional<RegisterLandingDone>> SearchCells::landInRegister(
    std::int64_t transactionId, QSet<std::int64_t> portfolioAccountIds, QString text)
{
    // Read once, up front; without an open document the answer is nullopt and the register view
    // stays untouched.
    DocumentDatabase *database = m_areas.database.value();
    if (!database)
        co_return std::nullopt;
    auto landing = tl::landInRegister(*database, m_areas.registerView, transactionId,
        std::move(portfolioAccountIds), std::move(text), numberMarks().value());
    co_return co_await landing;
}

} // namespace tl
