#pragma once

#include "tl_app_services/amount_functions.h"
#include "tl_core/async/subscription.h"
#include "tl_state/transaction_editor.h"

#include <cstdint>
#include <map>
#include <memory>

namespace tl {

class Clock;
class DocumentDatabase;

// The functions that formulas typed into amount fields call, over the open
// document: a source read from its ledger, read again after every commit
// that touches the ledger, and per account the lazy functions bound to it.
// Until the first read arrives every call is not calculable. UI thread.
class DocumentAmountFunctions final : public AmountFunctionsFor {
public:
    DocumentAmountFunctions(
        DocumentDatabase *database, std::int64_t portfolioId, const Clock &clock, UserDateReader userDates);
    ~DocumentAmountFunctions() override;

    AmountFunctionResolver *forAccount(std::int64_t accountId) override;
    [[nodiscard]] bool ready() const { return m_source && m_source->ready(); }

private:
    const Clock &m_clock;
    UserDateReader m_userDates;
    std::unique_ptr<AmountFunctionSource> m_source;
    std::map<std::int64_t, std::unique_ptr<LazyAmountFunctions>> m_bound;
    std::unique_ptr<Subscription> m_watch;
};

} // namespace tl
