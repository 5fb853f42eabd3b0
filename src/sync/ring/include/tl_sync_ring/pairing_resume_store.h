#pragma once

#include "tl_secrets/system_secure_key_value_store.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

namespace tl::sync {

struct StoredApprovalDocument {
    QString documentUid;
    qint64 dekVersion = 0;
    friend bool operator==(const StoredApprovalDocument &, const StoredApprovalDocument &) = default;
};

// The documents chosen for a device while it is being paired, one entry per
// user and target device ("tl_pairing.chosen_documents.<uid>.<device>"):
// written when an approval starts, cleared (the empty text) when it ends.
// Nothing reads it back yet. Without a secure store the entries live in
// memory only.
class PairingResumeStore {
public:
    explicit PairingResumeStore(SystemSecureKeyValueStore *store = nullptr)
        : m_store(store)
    {
    }
    [[nodiscard]] QCoro::Task<void> write(
        QString uid, QString targetDeviceId, QList<StoredApprovalDocument> documents);
    [[nodiscard]] QCoro::Task<void> clear(QString uid, QString targetDeviceId);

private:
    QCoro::Task<void> put(QString name, QString value);

    SystemSecureKeyValueStore *m_store;
    QHash<QString, QString> m_memory;
};

} // namespace tl::sync
