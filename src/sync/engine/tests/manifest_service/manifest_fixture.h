#pragma once

// What the manifest's tests sign and trust with: a signing key pair, a key
// of one repeated byte, and the device trust as a table.

#include "tl_secrets/secret_bytes.h"
#include "tl_sync_engine/manifest_service.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <sodium.h>

#include <span>

namespace tl::sync::test {

struct SigningKey {
    QByteArray publicKey;
    SecretBytes secret;
};

inline SigningKey newSigningKey()
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    SigningKey key {QByteArray(reinterpret_cast<const char *>(pk), sizeof pk), SecretBytes(std::span(sk))};
    sodium_memzero(sk, sizeof sk);
    return key;
}

inline SecretBytes anchorKey(char fill)
{
    const QByteArray bytes(32, fill);
    return SecretBytes(std::span(reinterpret_cast<const unsigned char *>(bytes.constData()), 32));
}

// Copies on return: a coroutine's co_return moves from what it is given.
class FakeTrust final : public ManifestTrust {
public:
    QCoro::Task<QHash<QString, QByteArray>> signingKeys(QString) override
    {
        co_return QHash<QString, QByteArray>(keys);
    }
    QCoro::Task<QList<cloud::RevokedDevice>> tombstones(QString) override
    {
        co_return QList<cloud::RevokedDevice>(removed);
    }
    QCoro::Task<void> pruneRevoked(QString, QString, QList<cloud::RevokedDevice> revoked) override
    {
        pruned = revoked;
        co_return;
    }
    QHash<QString, QByteArray> keys;
    QList<cloud::RevokedDevice> removed;
    QList<cloud::RevokedDevice> pruned;
};

} // namespace tl::sync::test
