#include "tl_sync_ring/device_enrollment_service.h"

#include "tl_cloud/ring_device_labels.h"
#include "tl_cloud/word_codes.h"
#include "tl_core/message_ids.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSysInfo>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcEnrollment, "DeviceEnrollmentService")

namespace {

std::span<const unsigned char> spanOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size())};
}

} // namespace

QCoro::Task<SelfEnrollResult> DeviceEnrollmentService::selfEnroll(
    QString deviceId, QString model, QString os, QString uid)
{
    // Only the public halves are needed; the secrets go with these frames.
    auto ensuringBox = m_deviceKeys.ensureKeyPair(uid);
    const QByteArray boxPublic = (co_await std::move(ensuringBox)).publicKey;
    auto ensuringSign = m_deviceKeys.ensureSignKeyPair(uid);
    const QByteArray signPublic = (co_await std::move(ensuringSign)).publicKey;

    auto fetching = m_transport.fetchDevice(deviceId, uid);
    const std::optional<DeviceEnrollmentRecord> held = co_await std::move(fetching);
    if (!held) {
        const qint64 now = m_clock.now().toMSecsSinceEpoch();
        auto creating = m_transport.createPendingDevice(deviceId, now, model, os, boxPublic, signPublic, uid);
        co_await std::move(creating);
        co_return SelfEnrollResult::registered;
    }
    if (held->pubkey != boxPublic || held->signPubkey != signPublic)
        co_return SelfEnrollResult::identityMismatch;
    if (!held->appKind && held->status != ringStatusRevoked) {
        try {
            auto backfilling = m_transport.backfillAppKind(deviceId, uid);
            co_await std::move(backfilling);
        } catch (const std::exception &e) {
            qCDebug(lcEnrollment) << "appKind backfill skipped:" << e.what();
        }
    }
    co_return SelfEnrollResult::alreadyEnrolled;
}

QCoro::Task<QList<DeviceEnrollmentRecord>> DeviceEnrollmentService::pendingDevices(
    QString thisDeviceId, QString uid)
{
    auto listing = m_transport.listDevices(std::move(uid));
    QList<DeviceEnrollmentRecord> devices = co_await std::move(listing);
    devices.removeIf([&](const DeviceEnrollmentRecord &device) {
        return device.status != ringStatusPending || device.deviceId == thisDeviceId;
    });
    co_return devices;
}

QCoro::Task<void> DeviceEnrollmentService::renameDevice(QString deviceId, QString typedName, QString uid)
{
    const std::optional<QString> name = cloud::ringDeviceNameFromInput(typedName);
    if (!name)
        throw Failure(
            FailureReason::invalid, msg::syncDeviceNameEmpty(), QStringLiteral("name: nothing left to save"));
    auto renaming = m_transport.renameDevice(std::move(deviceId), *name, std::move(uid));
    co_await std::move(renaming);
}

QCoro::Task<QString> DeviceEnrollmentService::myFingerprint(QString uid)
{
    auto ensuringBox = m_deviceKeys.ensureKeyPair(uid);
    const QByteArray boxPublic = (co_await std::move(ensuringBox)).publicKey;
    auto ensuringSign = m_deviceKeys.ensureSignKeyPair(uid);
    const QByteArray signPublic = (co_await std::move(ensuringSign)).publicKey;
    co_return cloud::enrollmentKeysFingerprint(spanOf(boxPublic), spanOf(signPublic));
}

QString DeviceEnrollmentService::accountEscrowFingerprint(
    const QByteArray &escrowPublicKey, std::uint32_t version)
{
    return cloud::escrowKeyFingerprint(spanOf(escrowPublicKey), version);
}

std::optional<QString> usableDeviceModelName(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    const QString trimmed = raw->trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("unknown model"), Qt::CaseInsensitive) == 0
        || trimmed.compare(QLatin1String("unknown device"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return trimmed;
}

std::optional<QString> readThisMachineModel()
{
#ifdef Q_OS_LINUX
    QFile file(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A firmware string is short; anything longer is not a model name.
    return QString::fromUtf8(file.read(256));
#else
    return std::nullopt;
#endif
}

QString deviceModelName(const std::function<std::optional<QString>()> &reader)
{
    std::optional<QString> model;
    try {
        model = usableDeviceModelName(reader());
    } catch (const std::exception &e) {
        qCDebug(lcEnrollment) << "model name unreadable:" << e.what();
    }
    return model.value_or(thisDeviceOsName());
}

QString thisDeviceOsName()
{
#if defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QSysInfo::kernelType();
#endif
}

QCoro::Task<QByteArray> signAccountPrivkeyWrapAsThisDevice(
    DeviceKeyStore &deviceKeys, cloud::AccountPrivkeyProvenance provenance, QString uid)
{
    auto ensuring = deviceKeys.ensureSignKeyPair(std::move(uid));
    const DeviceSignKeyPair pair = co_await std::move(ensuring);
    co_return cloud::signAccountPrivkeyProvenance(provenance, pair.secretKey);
}

} // namespace tl::sync
