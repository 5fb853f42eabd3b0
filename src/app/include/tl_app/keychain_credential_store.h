#pragma once

#include "tl_market/credential_store.h"

#include <chrono>

namespace tl {

// The operating system's credential store through QtKeychain: the Secret
// Service on Linux, the credential manager on Windows, the keychain on
// macOS. Never falls back to a plain file. Each call runs as one job on the
// calling thread's event loop and fails when the store has not answered
// within `patience`.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(std::chrono::milliseconds patience = std::chrono::seconds(20));
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<void> write(QString service, QString key, QString secret) override;
    QCoro::Task<void> remove(QString service, QString key) override;

private:
    std::chrono::milliseconds m_patience;
};

} // namespace tl
