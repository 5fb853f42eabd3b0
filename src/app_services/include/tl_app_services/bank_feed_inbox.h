#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

// The user's account key as the credential store holds it on this device.
struct AccountKeyRecord {
    QByteArray publicKey;
    SecretBytes secretKey; // guarded memory, wiped when the record goes
    int version = 0;
};

// The account key store of the sync engine.
class AccountKeyStore {
public:
    virtual ~AccountKeyStore() = default;
    // Nothing when any of the user's entries is missing or empty; failures
    // of the credential store propagate.
    [[nodiscard]] virtual QCoro::Task<std::optional<AccountKeyRecord>> read(QString userId) = 0;
};

// The initialised cryptography library, as the envelope opener needs it.
class CryptoLibrary;

// What opening an inbox envelope needs. The key is absent when this device
// holds no account key.
struct PlaidInboxOpenContext {
    QString userId;
    CryptoLibrary *crypto = nullptr;
    std::optional<AccountKeyRecord> key;
};

// A loan of the account key. Releasing wipes and frees the secret key; the
// lease releases itself when it goes, so no path leaves the key behind.
class PlaidOpenLease {
public:
    explicit PlaidOpenLease(PlaidInboxOpenContext context);
    PlaidOpenLease(PlaidOpenLease &&) noexcept = default;
    PlaidOpenLease &operator=(PlaidOpenLease &&) noexcept = default;
    ~PlaidOpenLease();

    [[nodiscard]] const PlaidInboxOpenContext &context() const noexcept { return m_context; }
    [[nodiscard]] bool hasKey() const noexcept { return m_context.key.has_value(); }
    // Safe to call again.
    void release() noexcept;

private:
    PlaidInboxOpenContext m_context;
};

using CryptoSource = std::function<QCoro::Task<CryptoLibrary *>()>;
using PlaidLeaseResolver = std::function<QCoro::Task<PlaidOpenLease>(QString userId)>;

// Waits for the library, reads the user's key and lends it out.
[[nodiscard]] QCoro::Task<PlaidOpenLease> plaidOpenLease(
    AccountKeyStore &store, CryptoSource crypto, QString userId);

// The account public key a new bank link is sealed to.
struct PlaidLinkKey {
    QByteArray publicKey;
    int accountKeyVersion = 0;
    friend bool operator==(const PlaidLinkKey &, const PlaidLinkKey &) = default;
};

// Outcome of one drain of the inbox into the open document.
struct PlaidDrainReport {
    int batchesApplied = 0;
    friend bool operator==(const PlaidDrainReport &, const PlaidDrainReport &) = default;
};

// Applies the pending inbox batches to the open document; may throw.
class PlaidInboxDrain {
public:
    virtual ~PlaidInboxDrain() = default;
    [[nodiscard]] virtual QCoro::Task<PlaidDrainReport> drain(QString userId) = 0;
};

// The drain the shell runs when a document opens: nothing unless bank feeds
// are offered and someone is signed in; every failure gives nothing, so
// opening a document is never interrupted.
[[nodiscard]] QCoro::Task<std::optional<PlaidDrainReport>> drainPlaidInboxOnOpen(
    bool offered, std::function<PlaidInboxDrain *()> drainSource, std::optional<QString> userId);

// The held key's public half, or nothing when this device holds no key.
// Failures of the key store propagate; the lease is released on every path.
[[nodiscard]] QCoro::Task<std::optional<PlaidLinkKey>> readHeldPlaidLinkKey(
    PlaidLeaseResolver resolver, QString userId);

// Whether this device holds the signed-in user's account key; false when
// nobody is signed in, without reading the store.
[[nodiscard]] QCoro::Task<bool> plaidLocalKeyPresent(
    PlaidLeaseResolver resolver, std::optional<QString> userId);

} // namespace tl
