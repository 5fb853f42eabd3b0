#pragma once

#include "tl_document/document_encryption.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tl::document {

// What this device knows of the signed-in user's sync identity, kept in the
// credential store; the application supplies it.
class DeviceSyncIdentity {
public:
    virtual ~DeviceSyncIdentity() = default;
    // This device's enrolment id for the user; fails when it has none.
    [[nodiscard]] virtual QCoro::Task<QString> deviceId(QString userUid) = 0;
    // The device half of the binding of the user's synced document; none
    // when this device never bound it.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> bindingNonce(
        QString userUid, QString documentUid)
        = 0;
};

// A device with no sync identity: no enrolment id, no binding, so nothing
// is ever marked protected from it.
class NoDeviceSyncIdentity final : public DeviceSyncIdentity {
public:
    [[nodiscard]] QCoro::Task<QString> deviceId(QString userUid) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> bindingNonce(QString, QString) override;
};

// The protection mark of the open document: marked from this device when
// the document is encrypted here (its key container lies beside it) and
// bound to this device for sync. The signed-in user comes from the function
// the application passes. UI thread; the identity outlives it.
class DocumentProtectionService final : public DocumentProtection {
public:
    DocumentProtectionService(
        std::function<std::optional<QString>()> currentUser, DeviceSyncIdentity &device);

    [[nodiscard]] std::optional<QString> currentUserUid() override;
    [[nodiscard]] QCoro::Task<QString> enrollmentDeviceId() override;
    // True when it newly recorded the document as protected from the
    // device. Never fails: a failure is logged and answers false.
    [[nodiscard]] QCoro::Task<bool> reconcile(QString userUid, std::shared_ptr<DocumentSession> session,
        QString deviceId, std::optional<QString> path) override;

private:
    std::function<std::optional<QString>()> m_currentUser;
    DeviceSyncIdentity &m_device;
};

} // namespace tl::document
