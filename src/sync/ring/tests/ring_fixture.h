#pragma once

#include "tl_secrets/credential_store.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/sync_identity_wipe.h"
#include "tl_testing/await.h"

#include <QCoreApplication>

#include <memory>

namespace tl::sync::test {

inline constexpr char kService[] = "tillora-atelio.sync-tests";

// One process's view of the device's credential store: the shared store and
// its wipe over whatever credential store is given. A second one over the
// same entries is the next start.
struct Device {
    explicit Device(CredentialStore &credentials)
        : store({.store = credentials,
            .service = QString::fromLatin1(kService),
            .listedPrefixes = {QStringLiteral("tl_sync.")}})
        , wipe(store)
    {
    }
    SystemSecureKeyValueStore store;
    SyncIdentityWipe wipe;
};

template<class T> T await(QCoro::Task<T> task)
{
    return test_support::await(std::move(task), std::chrono::seconds(20));
}

inline void put(SystemSecureKeyValueStore &store, const QString &key, const QString &value)
{
    await(store.write(key, value));
}

inline std::optional<QString> get(SystemSecureKeyValueStore &store, const QString &key)
{
    return await(store.read(key));
}

} // namespace tl::sync::test
