/*
 * Keeps the inputs of amount formulas in step with the document and hands out one resolver per
 * account. A database watch over five tables builds a new m_source whenever it delivers inputs.
 * The resolvers reach m_source through a callback that captures this, so one can be handed out
 * before the first read has arrived.
 */
#include "tl_app_services/document_amount_functions.h"

#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"

namespace tl {

DocumentAmountFunctions::DocumentAmountFunctions(
    DocumentDatabase *database, std::int64_t portfolioId, const Clock &clock, UserDateReader userDates)
    : m_clock(clock)
    , m_userDates(std::move(userDates))
{
    // Without a database there is no watch: m_source stays null and the callback in forAccount()
    // yields nullptr.
    if (!database)
        return;
    using db::TableRegistry;
    m_watch = database->watch<AmountFunctionSource::Inputs>(
        {&TableRegistry::accounts, &TableRegistry::currencies, &TableRegistry::transactions,
            &TableRegistry::transactionSplits, &TableRegistry::scheduledTransactions},
        [portfolioId](db::AppDatabase &d) { return readAmountFunctionInputs(d, portfolioId); },
        [this](AsyncValue<AmountFunctionSource::Inputs> value) {
            const AmountFunctionSource::Inputs *inputs = value.dataOrNull();
            if (!inputs)
                return; // the last source stays; a failed read makes none better
            AmountFunctionSource::Inputs next = *inputs;
            // The date reader comes from the constructor, not from the watched tables, so each
            // fresh copy of the inputs needs it set again.
            next.userDates = m_userDates;
            m_source = std::make_unique<AmountFunctionSource>(std::move(next), m_clock);
        });
}

DocumentAmountFunctions::~DocumentAmountFunctions() = default;

AmountFunctionResolver *DocumentAmountFunctions::forAccount(std::int64_t accountId)
{
    // A new id gets an empty slot that is filled once; later calls return the same pointer, which
    // m_bound owns.
    std::unique_ptr<LazyAmountFunctions> &bound = m_bound[accountId];
    if (!bound)
        bound = std::make_unique<LazyAmountFunctions>(
            [this, accountId]() -> std::unique_ptr<BoundAmountFunctions> {
                if (!m_source)
                    return nullptr;
                return m_source->forField(accountId);
            });
    return bound.get();
}

} // namespace tl
