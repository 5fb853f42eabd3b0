#pragma once

#include "tl_core/async/serial_queue.h"
#include "tl_core/failure.h"
#include "tl_secrets/credential_store.h"
#include "tl_secrets/secure_key_value_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tl {

// The credential store is locked, missing or refused the call. Every caller
// of the system store sees this one failure, and nothing falls back to a
// plain file in its stead.
class SecretStoreUnavailable : public Failure {
public:
    explicit SecretStoreUnavailable(const QString &detail = {});
};

// The one store of this device's keys and tokens: one service of the
// operating system's credential store, shared by every key store, registry,
// floor and session of the program. Lives on the UI thread; every call
// completes there.
//
// - An entry holding the empty text reads as none: stores clear by writing
//   it.
// - Keys under a listed prefix can be enumerated. The credential store cannot
//   list its entries, so each listed prefix keeps one index entry naming its
//   keys. The index is written before an entry and cleaned after its removal,
//   so a run cut off between the two leaves the index naming a missing entry
//   (which listing skips), never an entry the index misses.
// - An access hook runs before every read and write except of one exempt key;
//   what it throws reaches the caller, and the entry is not touched. Removal
//   and listing never run it.
// - Failures of the credential store throw SecretStoreUnavailable.
class SystemSecureKeyValueStore final : public SecureKeyValueStore {
public:
    struct Options {
        CredentialStore &store;
        QString service;
        QStringList listedPrefixes = {};
    };
    using AccessHook = std::function<QCoro::Task<void>(QString key)>;

    explicit SystemSecureKeyValueStore(Options options);
    SystemSecureKeyValueStore(const SystemSecureKeyValueStore &) = delete;
    SystemSecureKeyValueStore &operator=(const SystemSecureKeyValueStore &) = delete;

    [[nodiscard]] Kind kind() const override { return Kind::systemStore; }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    // The keys of the entries under the prefix, which must begin with a
    // listed prefix (std::invalid_argument otherwise); in no fixed order.
    [[nodiscard]] QCoro::Task<QStringList> keysWithPrefix(QString prefix);

    // One hook; setting another replaces it, an empty one removes it.
    void setAccessHook(QString exemptKey, AccessHook hook);

    // Runs `job` (a callable giving a QCoro::Task) once every job queued
    // earlier under the same name has finished: a read-modify-write of one
    // entry, or of entries that change together, never interleaves with
    // another. A job must not queue under its own name.
    template<class F> auto exclusive(QString name, F job)
    {
        return m_exclusive.enqueue(std::move(name), std::move(job));
    }

private:
    [[nodiscard]] std::optional<QString> listedPrefixOf(const QString &key) const;
    [[nodiscard]] QString indexKey(const QString &listedPrefix) const;
    QCoro::Task<QStringList> readIndex(QString listedPrefix);
    QCoro::Task<void> changeIndex(QString listedPrefix, QString key, bool present);
    QCoro::Task<void> beforeAccess(const QString &key);

    Options m_options;
    QString m_exemptKey;
    AccessHook m_hook;
    SerialQueue<QString> m_exclusive;
    SerialQueue<QString> m_indexes;
};

} // namespace tl
