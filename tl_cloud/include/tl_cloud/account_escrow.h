#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>
#include <variant>

namespace tl::cloud {

// Moving keys to and from the account key pair (X25519, versioned) in
// anonymous sealed boxes. A sealed box says nothing about who sealed it, so
// each plaintext carries its context (user, document, device, partition,
// version) ahead of the key, and every unwrap refuses a key whose context is
// not the one the caller expected: a valid box for one place must not open
// in another.

struct AccountKeyPair {
    QByteArray publicKey; // 32 bytes
    SecretBytes privateKey; // 32 bytes
};
// A new crypto_box key pair.
[[nodiscard]] AccountKeyPair generateAccountKeyPair();
// Throws std::invalid_argument unless the private key is 32 bytes.
[[nodiscard]] QByteArray deriveAccountPublicKey(const SecretBytes &privateKey);

struct WrappedAccountPrivkey {
    QString userUid;
    QByteArray sealed;
};
struct AccountDekEscrow {
    QString userUid;
    QByteArray sealed;
};
struct SpkAccountEscrow {
    QString userUid;
    QString documentUid;
    QString partitionId;
    std::uint32_t spkVersion = 0;
    QByteArray sealed;
};

// The reasons name the failing step; those marked F1 (a substituted key) or
// F2 (a context that does not bind) point at tampering.
struct AccountPrivkeyUnwrapped {
    SecretBytes privateKey;
    // Read from the plaintext, not compared: the caller checks it against the
    // version it asked for.
    std::uint32_t accountKeyVersion = 0;
};
struct AccountPrivkeyQuarantined {
    QString reason;
};
using AccountPrivkeyUnwrapResult = std::variant<AccountPrivkeyUnwrapped, AccountPrivkeyQuarantined>;

struct AccountDekUnwrapped {
    SecretBytes dek;
    std::uint32_t dekVersion = 0;
};
struct AccountDekQuarantined {
    QString reason;
};
using AccountDekUnwrapResult = std::variant<AccountDekUnwrapped, AccountDekQuarantined>;

struct SpkAccountUnwrapped {
    SecretBytes spk;
};
struct SpkAccountQuarantined {
    QString reason;
};
using SpkAccountUnwrapResult = std::variant<SpkAccountUnwrapped, SpkAccountQuarantined>;

// The wraps throw std::invalid_argument when the key is not 32 bytes
// ("accountPrivkey.length", "dek.length", "spk.length") or the recipient's
// public key is not 32 bytes. The unwraps never throw for bad data.
[[nodiscard]] WrappedAccountPrivkey wrapAccountPrivkeyToDevice(std::uint32_t accountKeyVersion,
    const SecretBytes &accountPrivkey, const QString &deviceId, const QByteArray &deviceBoxPublicKey,
    const QString &userUid);
[[nodiscard]] AccountPrivkeyUnwrapResult unwrapAccountPrivkeyFromDevice(const QByteArray &deviceBoxPublicKey,
    const SecretBytes &deviceBoxSecretKey, const QString &expectedDeviceId, const QString &expectedUserUid,
    const QByteArray &trustedEscrowPublicKey, const WrappedAccountPrivkey &wrapped);

[[nodiscard]] AccountDekEscrow wrapDekToAccount(const SecretBytes &dek, std::uint32_t dekVersion,
    const QString &documentUid, const QByteArray &accountPublicKey, const QString &userUid);
// expectedDekVersion is the version the escrow document was fetched at.
[[nodiscard]] AccountDekUnwrapResult unwrapDekFromAccount(const QByteArray &accountPublicKey,
    const SecretBytes &accountPrivkey, const AccountDekEscrow &escrow, std::uint32_t expectedDekVersion,
    const QString &expectedDocumentUid, const QString &expectedUserUid);

// The anchor key's MAC that vouches for a DEK escrow, over the sealed bytes
// as the base64 text the cloud document stores.
[[nodiscard]] QByteArray buildDekEscrowAnchorMacMessage(std::uint32_t anchorKeyVersion,
    std::uint32_t dekVersion, const QString &documentUid, const QByteArray &sealed, const QString &userUid);
// Throws std::invalid_argument unless the anchor key is 32 bytes.
[[nodiscard]] QByteArray mintDekEscrowAnchorMac(std::uint32_t anchorKeyVersion, std::uint32_t dekVersion,
    const QString &documentUid, const SecretBytes &anchorKey, const QByteArray &sealed,
    const QString &userUid);
// A tag or key of the wrong length is false.
[[nodiscard]] bool verifyDekEscrowAnchorMac(std::uint32_t anchorKeyVersion, std::uint32_t dekVersion,
    const QString &documentUid, const SecretBytes &anchorKey, const QByteArray &tag, const QByteArray &sealed,
    const QString &userUid);

[[nodiscard]] SpkAccountEscrow wrapSpkToAccount(const QString &documentUid,
    const QByteArray &accountPublicKey, const QString &partitionId, const SecretBytes &spk,
    std::uint32_t spkVersion, const QString &userUid);
[[nodiscard]] SpkAccountUnwrapResult unwrapSpkFromAccount(const QByteArray &accountPublicKey,
    const SecretBytes &accountPrivkey, const SpkAccountEscrow &escrow, const QString &expectedDocumentUid,
    const QString &expectedPartitionId, std::uint32_t expectedSpkVersion, const QString &expectedUserUid);

} // namespace tl::cloud
