#pragma once

#include "document_store.h"

#include <QJsonArray>
#include <QSet>
#include <QString>

#include <optional>

namespace tl::standin {

// The rules of the device ring that need the whole commit in view:
// - a device document is created only as "pending", unless the same commit
//   writes the account's first escrow public key (the ring's founding);
// - a device's push-token document may only be deleted.
class RingCommitRules {
public:
    RingCommitRules(const QString &uid, const QJsonArray &writes, const QString &resourcePrefix);
    [[nodiscard]] std::optional<StoreError> check(const QString &path, bool isDelete, bool exists) const;

private:
    bool m_founding = false;
    QHash<QString, QString> m_statusOfSet; // path -> the "status" a write gives it
};

// The user's ring devices as a table: id, name, status, app kind, key version.
[[nodiscard]] QString ringTable(DocumentStore &store, const QString &uid);

} // namespace tl::standin
