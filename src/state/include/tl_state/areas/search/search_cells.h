#pragma once

#include "tl_state/areas/shared_reads.h"
#include "tl_state/global_search.h"
#include "tl_state/register_landing.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tl {

class DocumentDatabase;
class ListCells;
class RegisterCells;

// The shell's search area: what it searches (the open document's corpus,
// following the portfolio shown) and the move that lands a found
// transaction in the register. UI thread.
class SearchCells final : public SharedReads {
public:
    struct Areas {
        Cell<DocumentDatabase *> &database;
        ListCells &lists;
        RegisterCells &registerView;
    };
    SearchCells(SharedReads::Cells shared, Areas areas);

    [[nodiscard]] Cell<AsyncValue<std::shared_ptr<const SearchCorpus>>> &corpus();
    [[nodiscard]] bool documentOpen() const;
    // Sends the register to the transaction (its account, the filters that
    // would hide it cleared); none when no document is open or the row is gone.
    [[nodiscard]] QCoro::Task<std::optional<RegisterLandingDone>> landInRegister(
        std::int64_t transactionId, QSet<std::int64_t> portfolioAccountIds, QString text);

private:
    Areas m_areas;
};

} // namespace tl
