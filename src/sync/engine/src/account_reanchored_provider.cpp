/*
 * Builds a cell that answers, for the signed-in uid, whether the account was re-anchored; with no
 * uid the answer is false and the key store is not asked. The store is captured by reference and
 * must outlive the cell.
 */
#include "tl_sync_engine/account_reanchored_provider.h"

#include "tl_sync_ring/key_stores.h"

namespace tl::sync {

namespace {

QCoro::Task<bool> reAnchoredFor(AccountKeyStore &accountKeys, std::optional<QString> uid)
{
    if (!uid)
        co_return false;
    auto asking = accountKeys.wasReAnchored(*uid);
    co_return co_await std::move(asking);
}

} // namespace

std::unique_ptr<AccountReAnchoredCell> accountWasReAnchoredProvider(
    std::function<std::optional<QString>()> signedInUid, AccountKeyStore &accountKeys)
{
    return std::make_unique<AccountReAnchoredCell>(std::move(signedInUid),
        [&accountKeys](std::optional<QString> uid) { return reAnchoredFor(accountKeys, std::move(uid)); });
}

} // namespace tl::sync
