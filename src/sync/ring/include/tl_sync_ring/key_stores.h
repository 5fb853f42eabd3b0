#pragma once

#include "tl_secrets/secret_bytes.h"
#include "tl_secrets/system_secure_key_value_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tl::sync {

// The account-level keys this device holds for one signed-in user, each
// entry scoped by the uid, over the shared store. Versions never fall: a
// write the floor refuses answers false and writes nothing. A secret comes
// back in guarded memory that the caller owns.
//
// A key's entries are written one after another, so a run cut off part-way
// leaves a torn set. Each write first blanks what names the old key as
// complete and writes the version before the key, so a torn set reads as
// absent, never as a key under the wrong version; the floor still holds the
// version reached, and lets the same version be written again while no key
// is held to finish the write. The writes and reads of one user's key are
// serialised, so calls in this process never see each other half done.
//
// Stored values that are not what was written (bad base64, a version that is
// no number) fail a read with a format Failure; store failures and the wipe
// hook's exception propagate.

struct AccountKeyRecord {
    QByteArray publicKey; // 32 bytes, X25519
    SecretBytes secretKey; // 32 bytes
    qint64 version = 0;
};

struct AnchorKeyRecord {
    SecretBytes key; // 32 bytes
    qint64 version = 0;
};

struct CabinetKeyRecord {
    SecretBytes key; // 32 bytes
    qint64 version = 0;
};

struct MintedAccountKey {
    QByteArray publicKey; // 32 bytes
    qint64 version = 1;
    friend bool operator==(const MintedAccountKey &, const MintedAccountKey &) = default;
};

class AccountKeyStore {
public:
    explicit AccountKeyStore(SystemSecureKeyValueStore &store)
        : m_store(store)
    {
    }

    // None while any of the three entries is missing, or when the public key
    // is not the secret's (a torn or mixed set, logged without key bytes).
    [[nodiscard]] QCoro::Task<std::optional<AccountKeyRecord>> read(QString uid);
    // Throws std::invalid_argument unless both keys are 32 bytes and the
    // version is at least 1.
    [[nodiscard]] QCoro::Task<bool> write(
        qint64 version, QString uid, QByteArray publicKey, const SecretBytes &secret);
    [[nodiscard]] QCoro::Task<bool> wouldAccept(qint64 version, QString uid, QByteArray publicKey);
    // Blanks the key, its flags and the minted record.
    [[nodiscard]] QCoro::Task<void> clear(QString uid);

    [[nodiscard]] QCoro::Task<void> markMintedByThisDevice(QString uid);
    [[nodiscard]] QCoro::Task<bool> wasMintedByThisDevice(QString uid);
    [[nodiscard]] QCoro::Task<void> markObtainedViaRecovery(QString uid);
    [[nodiscard]] QCoro::Task<bool> wasObtainedViaRecovery(QString uid);
    [[nodiscard]] QCoro::Task<void> markReAnchored(QString uid);
    [[nodiscard]] QCoro::Task<bool> wasReAnchored(QString uid);
    // Recovered here and not re-anchored since: no manifest may be appended.
    [[nodiscard]] QCoro::Task<bool> needsReAnchor(QString uid);
    [[nodiscard]] QCoro::Task<void> recordMintedKey(QString uid, QByteArray publicKey);
    [[nodiscard]] QCoro::Task<std::optional<MintedAccountKey>> mintedKey(QString uid);

private:
    QCoro::Task<void> wipeLegacyEntriesOnce();
    QCoro::Task<bool> floorAccepts(qint64 version, const QString &uid, const QByteArray &publicKey);

    SystemSecureKeyValueStore &m_store;
    bool m_legacyWiped = false;
};

class AnchorKeyStore {
public:
    explicit AnchorKeyStore(SystemSecureKeyValueStore &store)
        : m_store(store)
    {
    }
    [[nodiscard]] QCoro::Task<std::optional<AnchorKeyRecord>> read(QString uid);
    // Only a higher version than the one held is taken.
    [[nodiscard]] QCoro::Task<bool> write(QString uid, const SecretBytes &key, qint64 version);

private:
    QCoro::Task<void> wipeLegacyEntriesOnce();
    SystemSecureKeyValueStore &m_store;
    bool m_legacyWiped = false;
};

class CabinetKeyStore {
public:
    explicit CabinetKeyStore(SystemSecureKeyValueStore &store)
        : m_store(store)
    {
    }
    [[nodiscard]] QCoro::Task<std::optional<CabinetKeyRecord>> read(QString uid);
    // Only a higher version than the one held is taken.
    [[nodiscard]] QCoro::Task<bool> write(QString uid, const SecretBytes &key, qint64 version);

private:
    SystemSecureKeyValueStore &m_store;
};

// This device's id and key pairs for one user: an X25519 box pair, to which
// other devices seal keys, and an Ed25519 signing pair (its 64-byte secret
// is libsodium's seed followed by the public key). A pair counts only with
// both entries; a half pair reads as none and the next ensure replaces it.
// Every secret comes back as a fresh guarded copy that the caller owns.
//
// First-time ensure calls are serialised per user and kind: two callers
// generating at once could store one pair's public half beside the other's
// secret, and keys sealed to the lost pair would never open again.
// Stored values that are not base64 of the right length fail with a format
// Failure; store failures propagate.
struct DeviceBoxKeyPair {
    QByteArray publicKey;
    SecretBytes secretKey;
};

struct DeviceSignKeyPair {
    QByteArray publicKey; // 32 bytes
    SecretBytes secretKey; // 64 bytes
};

class DeviceKeyStore {
public:
    explicit DeviceKeyStore(SystemSecureKeyValueStore &store)
        : m_store(store)
    {
    }
    virtual ~DeviceKeyStore() = default;
    [[nodiscard]] virtual QCoro::Task<DeviceBoxKeyPair> ensureKeyPair(QString uid);
    [[nodiscard]] QCoro::Task<DeviceSignKeyPair> ensureSignKeyPair(QString uid);
    [[nodiscard]] QCoro::Task<std::optional<DeviceBoxKeyPair>> read(QString uid);
    [[nodiscard]] QCoro::Task<std::optional<DeviceSignKeyPair>> readSignKeyPair(QString uid);
    // Public entry first, then the secret. Throws std::invalid_argument for
    // keys of the wrong length.
    [[nodiscard]] QCoro::Task<void> write(const DeviceBoxKeyPair &pair, QString uid);
    [[nodiscard]] QCoro::Task<void> writeSignKeyPair(const DeviceSignKeyPair &pair, QString uid);
    // The stored id, or a new one stored first when it is missing or empty;
    // it never changes until the sync identity is wiped.
    [[nodiscard]] QCoro::Task<QString> ensureDeviceId(QString uid);

private:
    SystemSecureKeyValueStore &m_store;
};

} // namespace tl::sync
