#pragma once

#include "tl_core/failure.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_ring/key_stores.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace tl::sync {

// The device holds no key of the document: "no document key is held for D".
class NoDocumentKeyHeldError : public Failure {
public:
    explicit NoDocumentKeyHeldError(const QString &documentUid);
};

// A held key cannot be used: it does not open with this device's key, or
// recovery refused the document's escrow and no key is held.
class DocumentKeyStateError : public Failure {
public:
    enum class Kind { refused, unusable };
    DocumentKeyStateError(Kind kind, const QString &detail);
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// The document keys (DEKs) this device holds for one document of one user:
// each version sealed to the device's own box key, an index of the versions
// held (only ever growing), and the flag recovery sets when it refused the
// document's escrow. Cheap: make one where it is needed, over the shared
// store. Adding to the index is serialised per document, so two adoptions at
// once both stay. A DEK comes back in guarded memory the caller owns.
class SyncDekProvisioner {
public:
    SyncDekProvisioner(QString accountUid, QString documentUid, DeviceKeyStore &deviceKeys,
        SystemSecureKeyValueStore &store);

    // Ascending. A device that holds version 1 from before the index
    // existed gets its index here.
    [[nodiscard]] QCoro::Task<QList<qint64>> heldDekVersions();
    // The highest held, or 1 when none is.
    [[nodiscard]] QCoro::Task<qint64> currentDekVersion();
    [[nodiscard]] QCoro::Task<std::optional<SecretBytes>> dekForVersion(qint64 version);
    [[nodiscard]] QCoro::Task<std::optional<SecretBytes>> peekDek();
    // Never makes a key: throws NoDocumentKeyHeldError, or DocumentKeyStateError
    // for a refused document.
    [[nodiscard]] QCoro::Task<SecretBytes> ensureDek();
    // Throws std::invalid_argument unless the DEK is 32 bytes and the version
    // at least 1.
    [[nodiscard]] QCoro::Task<void> adoptDek(const SecretBytes &dek, qint64 version);
    [[nodiscard]] QCoro::Task<void> markRefused();
    [[nodiscard]] QCoro::Task<bool> isRefused();

private:
    [[nodiscard]] QString entry(QLatin1StringView base, qint64 version) const;
    [[nodiscard]] QString entry(QLatin1StringView base) const;
    QCoro::Task<QList<qint64>> readIndex();
    QCoro::Task<void> addToIndex(qint64 version);
    QCoro::Task<std::optional<SecretBytes>> openStored(qint64 version, bool refuseWhenMissing);

    QString m_accountUid;
    QString m_documentUid;
    DeviceKeyStore &m_deviceKeys;
    SystemSecureKeyValueStore &m_store;
};

} // namespace tl::sync
