/*
 * Marks an open document as protected on this device once a nonce stored in the document's
 * database equals the one the device holds for the same user and document. The device side comes
 * from an injected DeviceSyncIdentity; the variant defined here has neither id nor nonce, so with
 * it nothing gets marked. A failure while reconciling is logged and becomes false, whereas
 * enrollmentDeviceId lets its failure reach the caller.
 */
#include "tl_document/document_protection_service.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_crypto_local/document_encryption_service.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_session.h"
#include "tl_store/app_database.h"

#include <QLoggingCategory>

namespace tl::document {

Q_LOGGING_CATEGORY(lcDocumentProtection, "DocumentProtectionService")

namespace {

// Only ever logged by the hook: no screen shows it.
Failure noDeviceId()
{
    return Failure(FailureReason::internal, msg::failureReasonUnknown(),
        QStringLiteral("this device has no enrolment id for the signed-in user"));
}

} // namespace

QCoro::Task<QString> NoDeviceSyncIdentity::deviceId(QString)
{
    throw noDeviceId();
    // Not reached, but co_return makes this a coroutine: the exception is kept in the task and
    // rethrown at the co_await, not thrown by the call.
    co_return QString();
}

QCoro::Task<std::optional<QString>> NoDeviceSyncIdentity::bindingNonce(QString, QString)
{
    co_return std::nullopt;
}

DocumentProtectionService::DocumentProtectionService(
    std::function<std::optional<QString>()> currentUser, DeviceSyncIdentity &device)
    : m_currentUser(std::move(currentUser))
    , m_device(device)
{
}

std::optional<QString> DocumentProtectionService::currentUserUid()
{
    // Calling an empty std::function would throw, so a missing callback counts as no user.
    return m_currentUser ? m_currentUser() : std::nullopt;
}

QCoro::Task<QString> DocumentProtectionService::enrollmentDeviceId()
{
    const std::optional<QString> user = currentUserUid();
    if (!user)
        throw noDeviceId();
    auto id = m_device.deviceId(*user);
    co_return co_await id;
}

QCoro::Task<bool> DocumentProtectionService::reconcile(
    QString userUid, std::shared_ptr<DocumentSession> session, QString deviceId, std::optional<QString> path)
{
    if (!path || !session)
        co_return false;
    try {
        if (!crypto::DocumentEncryptionService::hasTlKeys(*path))
            co_return false;
        auto reading = session->run([](db::AppDatabase &database) {
            return database.getSetting(QStringLiteral("sync.documentUid"));
        });
        const std::optional<QString> documentUid = co_await reading;
        if (!documentUid || documentUid->isEmpty())
            co_return false;
        // The key is per document: uid "d1" reads "sync.bindingNonce.d1".
        const QString fileKey = QStringLiteral("sync.bindingNonce.") + *documentUid;
        auto fileSide
            = session->run([fileKey](db::AppDatabase &database) { return database.getSetting(fileKey); });
        const std::optional<QString> fileNonce = co_await fileSide;
        auto deviceSide = m_device.bindingNonce(userUid, *documentUid);
        const std::optional<QString> deviceNonce = co_await std::move(deviceSide);
        // A nonce missing on both sides is no match either; without the first two tests an empty
        // optional would be dereferenced.
        if (!fileNonce || !deviceNonce || *fileNonce != *deviceNonce)
            co_return false;
        auto marking = session->run(
            [deviceId](db::AppDatabase &database) { return database.setDocumentProtected(deviceId); });
        // Equal nonces alone do not give true: the result is what setDocumentProtected returns.
        co_return co_await marking;
    } catch (const std::exception &error) {
        qCDebug(lcDocumentProtection).noquote()
            << QStringLiteral("document protection reconcile skipped: ") + QString::fromUtf8(error.what());
    } catch (...) {
        qCDebug(lcDocumentProtection) << "document protection reconcile skipped: unknown error";
    }
    co_return false;
}

} // namespace tl::document
