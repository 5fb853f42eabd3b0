/*
 * Saves the documents chosen for a pairing as JSON under a key made from the uid and the target
 * device, in m_store if there is one and otherwise in the in-memory map.
 */
#include "tl_sync_ring/pairing_resume_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tl::sync {

namespace {

QString entryName(const QString &uid, const QString &targetDeviceId)
{
    return QStringLiteral("tl_pairing.chosen_documents.") + uid + QLatin1Char('.') + targetDeviceId;
}

} // namespace

// Without a store the value lives only as long as m_memory does.
QCoro::Task<void> PairingResumeStore::put(QString name, QString value)
{
    if (!m_store) {
        m_memory.insert(name, value);
        co_return;
    }
    co_await m_store->write(std::move(name), std::move(value));
}

QCoro::Task<void> PairingResumeStore::write(
    QString uid, QString targetDeviceId, QList<StoredApprovalDocument> documents)
{
    QJsonArray list;
    for (const StoredApprovalDocument &document : documents)
        list.append(QJsonObject {{QStringLiteral("documentUid"), document.documentUid},
            {QStringLiteral("dekVersion"), document.dekVersion}});
    const QJsonObject root {{QStringLiteral("documents"), list}};
    co_await put(entryName(uid, targetDeviceId),
        QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
}

// Overwrites the entry with an empty string instead of removing it. This differs from writing an
// empty list, which stores {"documents":[]}.
QCoro::Task<void> PairingResumeStore::clear(QString uid, QString targetDeviceId)
{
    co_await put(entryName(uid, targetDeviceId), QString());
}

} // namespace tl::sync
