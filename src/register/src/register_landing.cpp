/*
 * Plans the filter under which one given row is sure to be looked for with as much of the current
 * filter as it passes. Facets the row fails are dropped, the given text is added, and the row's
 * own date is the fallback. The plan is only returned; nothing is applied here.
 */
#include "tl_register/register_landing.h"

namespace tl::reg {

namespace {

bool passes(const RegisterRow &row, const RegisterQuery &query, const NumberMarks &marks)
{
    // Running the real query on a list of one row keeps this test in step with what the register
    // filters.
    return applyRegisterQuery(RegisterRows {row}, query, marks).count == 1;
}

} // namespace

RegisterLanding planRegisterLanding(const RegisterQuery &current, bool hideReconciled, const QString &text,
    const RegisterRow &row, const NumberMarks &marks)
{
    RegisterQuery kept;
    // Each facet is tried alone, in a fixed order, and kept when the row passes it.
    const auto keepIf = [&](auto facet) {
        // Starting from an empty query means a facet the row fails cannot cost it the others.
        RegisterQuery alone;
        facet(alone);
        if (passes(row, alone, marks))
            facet(kept);
    };
    if (current.dateRange)
        keepIf([&](RegisterQuery &q) { q.dateRange = current.dateRange; });
    if (!current.categoryIds.isEmpty())
        keepIf([&](RegisterQuery &q) { q.categoryIds = current.categoryIds; });
    if (!current.payeeIds.isEmpty())
        keepIf([&](RegisterQuery &q) { q.payeeIds = current.payeeIds; });
    if (!current.tagIds.isEmpty())
        keepIf([&](RegisterQuery &q) { q.tagIds = current.tagIds; });
    if (current.amount && current.amount->hasBound())
        keepIf([&](RegisterQuery &q) { q.amount = current.amount; });
    if (!current.states.isEmpty())
        keepIf([&](RegisterQuery &q) { q.states = current.states; });
    if (current.type != TypeFilter::any)
        keepIf([&](RegisterQuery &q) { q.type = current.type; });
    if (current.unreconciledOnly)
        keepIf([&](RegisterQuery &q) { q.unreconciledOnly = true; });

    RegisterLanding out;
    out.query = kept;
    out.query.text = text;
    // When the row does not match with the text, the text is dropped and any kept date range gives
    // way to the row's single day.
    if (!passes(row, out.query, marks)) {
        out.query = kept;
        out.query.dateRange = DateRange(row.date, row.date);
    }
    out.turnOffHideReconciled = hideReconciled && row.state == TransactionState::reconciled;
    return out;
}

} // namespace tl::reg
