/*
 * Stores secrets through a credential store that lives in a separately loaded module, and offers a
 * second store that holds calls back. The keychain store loads its module on first use and
 * forwards reads, writes and removals to the object the module creates. The held store waits for
 * m_opened before it passes a call to its inner store.
 */
#include "tl_app/keychain_credential_store.h"

#include "keychain_module.h"

#include "tl_core/io/module_library.h"
#include "tl_core/io_failure.h"

#include <memory>

namespace tl {

namespace {

QString keychainModulePath()
{
    // This function's own address tells the lookup which binary the module should sit beside.
    return modulePathBeside(reinterpret_cast<const void *>(&keychainModulePath), kKeychainModuleName);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds patience)
    : m_patience(patience)
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

CredentialStore &KeychainCredentialStore::store()
{
    // A failed load leaves m_store empty, so the next call tries again; a successful one is kept
    // for later calls.
    if (!m_store) {
        QString error;
        const auto entry = reinterpret_cast<KeychainModuleEntry>(
            moduleEntry(keychainModulePath(), kKeychainModuleEntry, error));
        if (!entry)
            throw ClientFailure(QStringLiteral("the credential store's module did not load: %1").arg(error));
        // Takes ownership of the object the entry returns. The patience crosses as a plain count
        // of milliseconds, so two seconds is passed as 2000.
        m_store.reset(entry(m_patience.count()));
    }
    return *m_store;
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString service, QString key)
{
    // store() runs inside the coroutine, so a module that did not load surfaces when the task is
    // awaited, not when read() is called.
    auto reading = store().read(std::move(service), std::move(key));
    co_return co_await std::move(reading);
}

QCoro::Task<void> KeychainCredentialStore::write(QString service, QString key, QString secret)
{
    auto writing = store().write(std::move(service), std::move(key), std::move(secret));
    co_await std::move(writing);
}

QCoro::Task<void> KeychainCredentialStore::remove(QString service, QString key)
{
    auto removing = store().remove(std::move(service), std::move(key));
    co_await std::move(removing);
}

QCoro::Task<std::optional<QString>> HeldCredentialStore::read(QString service, QString key)
{
    // Service and key are held by value in the coroutine's frame, so they survive this wait
    // however long it lasts.
    co_await m_opened.wait();
    auto reading = m_inner.read(std::move(service), std::move(key));
    co_return co_await std::move(reading);
}

QCoro::Task<void> HeldCredentialStore::write(QString service, QString key, QString secret)
{
    co_await m_opened.wait();
    auto writing = m_inner.write(std::move(service), std::move(key), std::move(secret));
    co_await std::move(writing);
}

QCoro::Task<void> HeldCredentialStore::remove(QString service, QString key)
{
    co_await m_opened.wait();
    auto removing = m_inner.remove(std::move(service), std::move(key));
    co_await std::move(removing);
}

} // namespace tl
