#pragma once

#include "tl_core/async/async.h"
#include "tl_secrets/credential_store.h"

#include <chrono>
#include <memory>

namespace tl {

// The operating system's credential store through QtKeychain: the Secret
// Service on Linux, the credential manager on Windows, the keychain on
// macOS. Never falls back to a plain file. Each call runs as one job on the
// calling thread's event loop and fails when the store has not answered
// within `patience`. QtKeychain comes in a module of its own beside this
// library, loaded with the first call: an everyday start asks the store
// nothing, and linked in, the library would be loaded at every start. A
// module that does not load fails the call as a store that refused.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(std::chrono::milliseconds patience = std::chrono::seconds(20));
    ~KeychainCredentialStore() override;
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<void> write(QString service, QString key, QString secret) override;
    QCoro::Task<void> remove(QString service, QString key) override;

private:
    CredentialStore &store();

    std::chrono::milliseconds m_patience;
    std::unique_ptr<CredentialStore> m_store;
};

// Holds every call until `open()`, then passes it to `inner` in the order
// made. The start opens it once its page is drawn: reaching the operating
// system's store loads its client libraries and asks the session bus, which
// the first frame does not wait for, and nothing needs a secret before then.
class HeldCredentialStore final : public CredentialStore {
public:
    explicit HeldCredentialStore(CredentialStore &inner)
        : m_inner(inner)
    {
    }
    void open() { m_opened.set(); }
    [[nodiscard]] bool isOpen() const { return m_opened.isDone(); }

    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<void> write(QString service, QString key, QString secret) override;
    QCoro::Task<void> remove(QString service, QString key) override;

private:
    CredentialStore &m_inner;
    OneShot<> m_opened;
};

} // namespace tl
