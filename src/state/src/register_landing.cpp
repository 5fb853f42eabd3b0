/*
 * Takes the register to one transaction. A database job finds the account to land in and builds
 * the transaction's row as that account's register shows it. The coroutine then plans against that
 * account's query and hide-reconciled setting, and writes the result to the cells: selected
 * account, setting, query and focus. If no row can be built, the cells are left untouched and the
 * result is empty.
 */
#include "tl_state/register_landing.h"

#include "tl_document/document_database_calls.h"
#include "tl_register/register_landing.h"
#include "tl_register/register_model.h"
#include "tl_state/areas/register_cells.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

namespace tl {

namespace {

struct LandingRow {
    std::int64_t accountId = 0;
    QString accountName;
    reg::RegisterRow row;
};

// The transaction as the register of the account it lands in shows it,
// built alone from an opening balance of zero.
std::optional<LandingRow> readLandingRow(
    db::AppDatabase &db, std::int64_t transactionId, const QSet<std::int64_t> &portfolioAccountIds)
{
    db::TransactionStore store(db);
    const QList<db::Transaction> found = store.transactionsAmong({transactionId});
    if (found.isEmpty())
        return std::nullopt;
    const db::Transaction &t = found.first();
    LandingRow out;
    // The transaction's own account wins when it is in the portfolio or there is no other side. A
    // transfer from account 3 to 7 lands in 7 for the portfolio {7}, but in 3 for {3, 7}. If
    // neither side is in the portfolio, it lands in the transfer account.
    out.accountId = portfolioAccountIds.contains(t.accountId) || !t.transferAccountId ? t.accountId
                                                                                        : *t.transferAccountId;
    reg::BuildRegisterOptions options;
    for (const db::Account &a : db::AccountStore(db).accounts()) {
        options.accountNames.insert(a.id, a.name);
        if (a.id == out.accountId)
            out.accountName = a.name;
    }
    for (const db::Payee &p : db::PayeeStore(db).payees())
        options.payeeNames.insert(p.id, p.name);
    for (const db::Category &c : db::CategoryStore(db).categories())
        options.categoryNames.insert(c.id, c.name);
    for (const db::Tag &tag : db::TagStore(db).tags())
        options.tagNameById.insert(tag.id, tag.name);
    // Lines without a category add nothing, so a transaction may end up with no entry here at all.
    for (const db::TransactionSplit &line : store.splitsOf({transactionId}))
        if (line.categoryId)
            options.splitCategoryIds[transactionId].insert(*line.categoryId);
    for (const db::TransactionTag &link : store.transactionTagsOf({transactionId}))
        options.tagsByTransaction[transactionId].append(link.tagId);
    const reg::RegisterData data = reg::buildRegister(Decimal(), {t}, out.accountId, options);
    if (data.rows.isEmpty())
        return std::nullopt;
    out.row = data.rows.at(0);
    return out;
}

} // namespace

// The id, set, text and marks are taken by value because they must outlive the suspension. The
// database and cells are references, so both have to live until the task ends.
QCoro::Task<std::optional<RegisterLandingDone>> landInRegister(DocumentDatabase &database, RegisterCells &cells,
    std::int64_t transactionId, QSet<std::int64_t> portfolioAccountIds, QString text, NumberMarks marks)
{
    auto reading = database.run([transactionId, portfolioAccountIds](db::AppDatabase &db) {
        return readLandingRow(db, transactionId, portfolioAccountIds);
    });
    const std::optional<LandingRow> landing = co_await reading;
    if (!landing)
        co_return std::nullopt;
    HideReconciledCell &hide = cells.hideReconciled(landing->accountId);
    const AsyncValue<bool> hideValue = hide.value();
    // A setting with no value at this moment counts as not hiding.
    const bool hidden = hideValue.dataOrNull() && *hideValue.dataOrNull();
    const reg::RegisterLanding plan = reg::planRegisterLanding(
        cells.query(landing->accountId).value(), hidden, text, landing->row, marks);
    cells.selectedAccountId().set(landing->accountId);
    // The setting is only ever turned off here, and stays off after the landing.
    if (plan.turnOffHideReconciled)
        hide.set(false);
    cells.query(landing->accountId).set(plan.query);
    // Focus is asked for last, once the account, setting and query that decide which rows show are
    // in place.
    cells.focusRequest().set(RegisterFocusRequest {landing->accountId, landing->row.id});
    co_return RegisterLandingDone {landing->accountId, landing->accountName, plan.turnOffHideReconciled};
}

} // namespace tl
