/*
 * Wraps a 32-byte key under a recovery code and restores it from the resulting blob. Minting
 * derives a wrapping key with Argon2id on a worker, seals the key with it, and adds a MAC whose
 * key comes from the same code through a fast hash. Restoring runs checkEscrowBlob first, so a
 * wrong code or an altered blob is refused before the slow derivation starts. That order also
 * matters to unwrap, which takes the KDF version as already known.
 */
#include "tl_cloud/key_escrow.h"

#include "aead.h"
#include "tl_cloud/wire_bytes.h"
#include "tl_core/async/worker.h"
#include "tl_core/crypto/sodium.h"

#include <sodium.h>

#include <memory>
#include <stdexcept>

namespace tl::cloud {

namespace {

constexpr std::size_t codeBytes = 32;
// Must equal crypto_pwhash_SALTBYTES, or argon2id throws on every blob minted here.
constexpr std::size_t saltBytes = 16;
// The MAC key derivation's domain separator: 20 bytes, fixed for every device.
constexpr QStringView macKeyLabel = u"tillora-escrow-mac-1";

// These words go into the AAD, the MAC message and the MAC key, so changing one makes existing
// blobs of that kind unreadable. The empty word is reached only by a value outside the enum.
QStringView kindWord(EscrowKeyKind kind)
{
    switch (kind) {
    case EscrowKeyKind::accountPrivateKey:
        return u"account-prvkey";
    case EscrowKeyKind::anchorMacKey:
        return u"anchor";
    case EscrowKeyKind::cabinetKey:
        return u"cabinet";
    }
    return u"";
}

QByteArray wrapAad(
    qint64 v, qint64 kdfParamsVersion, std::uint32_t keyVersion, EscrowKeyKind kind, const QByteArray &salt)
{
    QByteArray aad;
    // Both versions are cut to 16 bits here, so 65538 is written as 2. checkEscrowBlob still
    // refuses such a blob, because it tests the full values.
    appendU16(aad, static_cast<std::uint16_t>(v));
    appendU16(aad, static_cast<std::uint16_t>(kdfParamsVersion));
    appendU32(aad, keyVersion);
    addLengthPrefixedUtf8(aad, kindWord(kind));
    addLengthPrefixedBytes(aad, asBytes(salt));
    return aad;
}

// Starts with the same bytes as the AAD and adds the nonce and ciphertext, so the MAC covers the
// whole blob except itself.
QByteArray macMessage(const KeyEscrowBlob &blob, EscrowKeyKind kind)
{
    QByteArray message = wrapAad(blob.v, blob.kdfParamsVersion, blob.keyVersion, kind, blob.salt);
    addLengthPrefixedBytes(message, asBytes(blob.wrapped));
    return message;
}

void deriveMacKey(SecretBytes &macKey, EscrowKeyKind kind, const SecretBytes &code, const QByteArray &salt)
{
    QByteArray input;
    addLengthPrefixedUtf8(input, macKeyLabel);
    addLengthPrefixedBytes(input, asBytes(salt));
    addLengthPrefixedUtf8(input, kindWord(kind));
    // The recovery code is the hash key, and the size of macKey sets the output length, so the
    // caller must size it beforehand. Binding salt and kind gives each blob and each kind its own
    // MAC key.
    crypto_generichash(macKey.writableData(), macKey.size(),
        reinterpret_cast<const unsigned char *>(input.constData()),
        static_cast<unsigned long long>(input.size()), code.data(), code.size());
}

SecretBytes argon2id(
    std::span<const unsigned char> code, std::span<const unsigned char> salt, Argon2idParams params)
{
    if (salt.size() != crypto_pwhash_SALTBYTES)
        throw std::invalid_argument("salt: must be exactly 16 bytes");
    SecretBytes kek = SecretBytes::zeroed(detail::aeadKeyBytes);
    if (crypto_pwhash(kek.writableData(), kek.size(), reinterpret_cast<const char *>(code.data()), code.size(),
            salt.data(), params.opsLimit, params.memLimit, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::bad_alloc(); // the only way it fails with valid lengths
    return kek;
}

SecretBytes deriveKek(
    const EscrowKdf &kdf, const SecretBytes &code, const QByteArray &salt, Argon2idParams params)
{
    // A caller's function replaces Argon2id when one is set; an empty one falls back to the
    // built-in derivation with the same parameters.
    return kdf ? kdf(code.bytes(), asBytes(salt), params) : argon2id(code.bytes(), asBytes(salt), params);
}

KeyEscrowQuarantined escrowRefusal(QString reason)
{
    return {std::move(reason)};
}

KeyEscrowRestoreResult unwrap(
    const KeyEscrowBlob &blob, EscrowKeyKind kind, const SecretBytes &code, const EscrowKdf &kdf)
{
    // The optional is dereferenced without a test, so checkEscrowBlob must have accepted the blob
    // first.
    const SecretBytes kek = deriveKek(kdf, code, blob.salt, *escrowKdfParams(blob.kdfParamsVersion));
    constexpr qsizetype nonceBytes = detail::aeadNonceBytes;
    // The nonce comes first in wrapped, and at least one byte must follow it for the subspan to
    // hold anything.
    if (blob.wrapped.size() < nonceBytes + 1)
        return escrowRefusal(QStringLiteral("wrapped payload too short"));
    const auto wrapped = asBytes(blob.wrapped);
    const auto sealed = wrapped.subspan(nonceBytes);
    SecretBytes plain = SecretBytes::zeroed(detail::openedSize(sealed));
    // Has to match the AAD used in minting byte for byte; another key version, kind or salt makes
    // the open fail.
    const QByteArray aad = wrapAad(blob.v, blob.kdfParamsVersion, blob.keyVersion, kind, blob.salt);
    if (const auto failure
        = detail::aeadOpen(plain, sealed, asBytes(aad), wrapped.first(nonceBytes), kek.bytes()))
        return escrowRefusal(QStringLiteral("AEAD verification failed: ") + failure->description);
    return KeyEscrowRestored {std::move(plain), blob.keyVersion};
}

} // namespace

std::optional<Argon2idParams> escrowKdfParams(qint64 kdfParamsVersion)
{
    // Four passes over 512 MiB, that is 536870912 bytes. An unknown version gives nothing, so that
    // callers refuse it and do not guess a cost.
    if (kdfParamsVersion == 2)
        return Argon2idParams {4, std::size_t(512) * 1024 * 1024};
    return std::nullopt;
}

QCoro::Task<KeyEscrowBlob> mintKeyEscrowBlob(const SecretBytes &key, std::uint32_t keyVersion,
    EscrowKeyKind kind, const SecretBytes &recoveryCode, const EscrowKdf &kdf)
{
    // This is a coroutine, so both exceptions reach the caller through the task when it is
    // awaited.
    if (recoveryCode.size() != codeBytes)
        throw std::invalid_argument("recoveryCode: must be exactly 32 bytes (the §2 machine-generated code)");
    if (key.size() != detail::aeadKeyBytes)
        throw std::invalid_argument("key: must be exactly 32 bytes");
    // The worker's copies are its own and go with its job.
    auto secrets = std::make_shared<std::pair<SecretBytes, SecretBytes>>(
        SecretBytes(key.bytes()), SecretBytes(recoveryCode.bytes()));
    auto minted = onWorker([secrets = std::move(secrets), keyVersion, kind, kdf = kdf]() mutable {
        const auto &[workerKey, code] = *secrets;
        KeyEscrowBlob blob;
        blob.keyVersion = keyVersion;
        blob.salt = detail::randomBytes(saltBytes);
        {
            // The version comes from the blob's own default, which must be one that
            // escrowKdfParams knows. The inner scope destroys the wrapping key before the MAC work
            // begins.
            const SecretBytes kek = deriveKek(kdf, code, blob.salt, *escrowKdfParams(blob.kdfParamsVersion));
            blob.wrapped = detail::randomBytes(detail::aeadNonceBytes);
            const QByteArray aad = wrapAad(blob.v, blob.kdfParamsVersion, keyVersion, kind, blob.salt);
            // A separate copy, because aeadSeal writes into blob.wrapped behind the nonce, and a
            // span into that same array could be left dangling.
            const QByteArray nonce = blob.wrapped;
            detail::aeadSeal(blob.wrapped, workerKey.bytes(), asBytes(aad), asBytes(nonce), kek.bytes());
        }
        SecretBytes macKey = SecretBytes::zeroed(crypto_auth_KEYBYTES);
        // Runs after the sealing because the MAC message includes the finished wrapped bytes.
        deriveMacKey(macKey, kind, code, blob.salt);
        const QByteArray message = macMessage(blob, kind);
        blob.mac.resize(crypto_auth_BYTES);
        crypto_auth(reinterpret_cast<unsigned char *>(blob.mac.data()),
            reinterpret_cast<const unsigned char *>(message.constData()),
            static_cast<unsigned long long>(message.size()), macKey.bytes().data());
        // Drops the secrets before the blob is handed back; workerKey and code refer into them and
        // must not be used past this point.
        secrets.reset();
        return blob;
    });
    co_return co_await minted;
}

// An empty result means the blob was accepted.
std::optional<KeyEscrowQuarantined> checkEscrowBlob(
    const KeyEscrowBlob &blob, EscrowKeyKind kind, const SecretBytes &recoveryCode)
{
    if (recoveryCode.size() != codeBytes)
        return escrowRefusal(QStringLiteral("recovery code has the wrong length"));
    if (blob.v != KeyEscrowBlob::currentVersion)
        return escrowRefusal(QStringLiteral("unknown escrow blob version: %1").arg(blob.v));
    // This check can be called on its own, and libsodium has to be initialised before its
    // functions are used.
    ensureSodium();
    bool verified = false;
    // crypto_auth_verify reads a fixed number of bytes, so a MAC of another length must not reach
    // it.
    if (blob.mac.size() == crypto_auth_BYTES) {
        SecretBytes macKey = SecretBytes::zeroed(crypto_auth_KEYBYTES);
        deriveMacKey(macKey, kind, recoveryCode, blob.salt);
        const QByteArray message = macMessage(blob, kind);
        verified = crypto_auth_verify(reinterpret_cast<const unsigned char *>(blob.mac.constData()),
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       static_cast<unsigned long long>(message.size()), macKey.bytes().data())
            == 0;
    }
    if (!verified)
        return escrowRefusal(QStringLiteral("MAC verification failed (rejected before any KDF work)"));
    // Tested after the MAC, so the version that selects the memory cost is already authenticated.
    if (!escrowKdfParams(blob.kdfParamsVersion))
        return escrowRefusal(
            QStringLiteral("unknown/unsupported Argon2id params version: %1").arg(blob.kdfParamsVersion));
    return std::nullopt;
}

QCoro::Task<KeyEscrowRestoreResult> restoreKeyFromEscrow(
    const KeyEscrowBlob &blob, EscrowKeyKind kind, const SecretBytes &recoveryCode, const EscrowKdf &kdf)
{
    if (auto refused = checkEscrowBlob(blob, kind, recoveryCode))
        co_return std::move(*refused);
    auto code = std::make_shared<SecretBytes>(recoveryCode.bytes());
    // The blob, code and KDF are copied into the job, so the worker does not depend on the
    // caller's references.
    auto restored = onWorker([blob = blob, kind, code = std::move(code), kdf = kdf]() mutable {
        auto result = unwrap(blob, kind, *code, kdf);
        code.reset();
        return result;
    });
    co_return co_await restored;
}

} // namespace tl::cloud
