/*
 * Lends out a user's account key for one short use and starts an inbox drain when the inbox is
 * opened. plaidOpenLease bundles the user id, crypto library and optional key record into a lease;
 * the two key readers get one through a resolver, take what they need and release it before
 * returning. The drain is best effort: a missing precondition and an exception both end as
 * nullopt.
 */
#include "tl_app_services/bank_feed_inbox.h"

namespace tl {

PlaidOpenLease::PlaidOpenLease(PlaidInboxOpenContext context)
    : m_context(std::move(context))
{
}

PlaidOpenLease::~PlaidOpenLease()
{
    // Harmless after an explicit release(), because resetting an empty key does nothing.
    release();
}

void PlaidOpenLease::release() noexcept
{
    // Destroying the record wipes and frees its guarded secret key.
    m_context.key.reset();
}

QCoro::Task<PlaidOpenLease> plaidOpenLease(AccountKeyStore &store, CryptoSource crypto, QString userId)
{
    // Awaited before the key is read, so if crypto() throws, no key record has been loaded yet.
    CryptoLibrary *library = co_await crypto();
    std::optional<AccountKeyRecord> key = co_await store.read(userId);
    co_return PlaidOpenLease(PlaidInboxOpenContext {userId, library, std::move(key)});
}

QCoro::Task<std::optional<PlaidDrainReport>> drainPlaidInboxOnOpen(
    bool offered, std::function<PlaidInboxDrain *()> drainSource, std::optional<QString> userId)
{
    if (!offered || !userId || userId->isEmpty())
        co_return std::nullopt;
    try {
        PlaidInboxDrain *drain = drainSource();
        if (!drain)
            co_return std::nullopt;
        co_return co_await drain->drain(*userId);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<PlaidLinkKey>> readHeldPlaidLinkKey(PlaidLeaseResolver resolver, QString userId)
{
    PlaidOpenLease lease = co_await resolver(userId);
    if (!lease.hasKey()) {
        lease.release();
        co_return std::nullopt;
    }
    // Building from pointer and size copies the bytes, so the result stays valid after release()
    // destroys the record.
    PlaidLinkKey link {
        QByteArray(lease.context().key->publicKey.constData(), lease.context().key->publicKey.size()),
        lease.context().key->version};
    lease.release();
    co_return link;
}

QCoro::Task<bool> plaidLocalKeyPresent(PlaidLeaseResolver resolver, std::optional<QString> userId)
{
    if (!userId || userId->isEmpty())
        co_return false;
    PlaidOpenLease lease = co_await resolver(*userId);
    const bool present = lease.hasKey();
    lease.release();
    co_return present;
}

} // namespace tl
