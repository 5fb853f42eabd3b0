/*
 * Puts this device on a user's ring and gives the user the means to check other devices.
 * selfEnroll makes sure both of this device's key pairs exist, then either creates a pending ring
 * record or compares the record already there with those keys. myFingerprint turns the same two
 * public keys into words, and fingerprintMatches does so for a ring record and compares the result
 * with what was typed. The free functions at the end supply the model and OS names and sign an
 * account key wrap.
 */
#include "tl_sync_ring/device_enrollment_service.h"

#include "enrollment_support.h"

#include "tl_cloud/ring_device_labels.h"
#include "tl_cloud/word_codes.h"
#include "tl_core/message_ids.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSysInfo>

#include <limits>
#include <stdexcept>

namespace tl::sync {

namespace detail {

Q_LOGGING_CATEGORY(lcEnrollment, "DeviceEnrollmentService")

bool isMalformedDocument(const std::exception &failure)
{
    // A Failure is judged by its reason alone, so a Failure with any reason but format counts as
    // not malformed and callers in the claim code rethrow it.
    if (const auto *known = dynamic_cast<const Failure *>(&failure))
        return known->reason() == FailureReason::format;
    return dynamic_cast<const std::invalid_argument *>(&failure) != nullptr;
}

std::optional<std::uint32_t> codecVersion(qint64 version)
{
    // The bounds are checked before the cast, which would otherwise wrap: 4294967295 passes, while
    // 4294967296 would become 0 and gives none.
    if (version < 1 || version > qint64(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return std::uint32_t(version);
}

} // namespace detail

using detail::lcEnrollment;

DeviceEnrollmentService::DeviceEnrollmentService(EnrollmentCollaborators parts)
    : m_ring(parts.ring)
    , m_escrow(parts.escrow)
    , m_lanes(parts.lanes)
    , m_deviceKeys(parts.deviceKeys)
    , m_clock(parts.clock)
    , m_registry(parts.store)
    , m_anchorKeys(parts.store)
    , m_cabinetKeys(parts.store)
    , m_pairing(&parts.store)
{
}

QCoro::Task<SelfEnrollResult> DeviceEnrollmentService::selfEnroll(
    QString deviceId, QString model, QString os, QString uid)
{
    // Only the public halves are needed; the secrets go with these frames.
    auto ensuringBox = m_deviceKeys.ensureKeyPair(uid);
    const QByteArray boxPublic = (co_await std::move(ensuringBox)).publicKey;
    auto ensuringSign = m_deviceKeys.ensureSignKeyPair(uid);
    const QByteArray signPublic = (co_await std::move(ensuringSign)).publicKey;

    auto fetching = m_ring.fetchDevice(deviceId, uid);
    const std::optional<DeviceEnrollmentRecord> held = co_await std::move(fetching);
    // No record on the ring yet: this device enters it as pending, with the keys it holds now.
    if (!held) {
        const qint64 now = m_clock.now().toMSecsSinceEpoch();
        auto creating = m_ring.createPendingDevice(deviceId, now, model, os, boxPublic, signPublic, uid);
        co_await std::move(creating);
        co_return SelfEnrollResult::registered;
    }
    // Both keys must equal the ring's record. One differing key is enough for identityMismatch,
    // and the record is left as it is.
    if (held->pubkey != boxPublic || held->signPubkey != signPublic)
        co_return SelfEnrollResult::identityMismatch;
    // Filling in a missing appKind is optional work, so a failure is logged and the enrollment
    // result stays alreadyEnrolled. A revoked record is not touched, though it too ends as
    // alreadyEnrolled.
    if (!held->appKind && held->status != ringStatusRevoked) {
        try {
            auto backfilling = m_ring.backfillAppKind(deviceId, uid);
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
    auto listing = m_ring.listDevices(std::move(uid));
    QList<DeviceEnrollmentRecord> devices = co_await std::move(listing);
    // This device may itself be pending and must not be offered for its own approval.
    devices.removeIf([&](const DeviceEnrollmentRecord &device) {
        return device.status != ringStatusPending || device.deviceId == thisDeviceId;
    });
    co_return devices;
}

QCoro::Task<void> DeviceEnrollmentService::renameDevice(QString deviceId, QString typedName, QString uid)
{
    // The typed name is normalized first; when nothing is left, the call fails before anything is
    // sent to the ring.
    const std::optional<QString> name = cloud::ringDeviceNameFromInput(typedName);
    if (!name)
        throw Failure(
            FailureReason::invalid, msg::syncDeviceNameEmpty(), QStringLiteral("name: nothing left to save"));
    auto renaming = m_ring.renameDevice(std::move(deviceId), *name, std::move(uid));
    co_await std::move(renaming);
}

QCoro::Task<QString> DeviceEnrollmentService::myFingerprint(QString uid)
{
    // The box key goes first and the signing key second, as in fingerprintMatches. Swapping them
    // in one place alone would make the words of the two devices differ.
    auto ensuringBox = m_deviceKeys.ensureKeyPair(uid);
    const QByteArray boxPublic = (co_await std::move(ensuringBox)).publicKey;
    auto ensuringSign = m_deviceKeys.ensureSignKeyPair(uid);
    const QByteArray signPublic = (co_await std::move(ensuringSign)).publicKey;
    co_return cloud::enrollmentKeysFingerprint(detail::bytesOf(boxPublic), detail::bytesOf(signPublic));
}

bool fingerprintMatches(const DeviceEnrollmentRecord &device, const QString &typedWords)
{
    QString expected;
    try {
        expected = cloud::enrollmentKeysFingerprint(
            detail::bytesOf(device.pubkey), detail::bytesOf(device.signPubkey));
    } catch (const std::invalid_argument &) {
        // Keys from which no fingerprint can be made match no words, so a broken record is refused
        // instead of failing the caller.
        return false;
    }
    return cloud::wordCodesMatch(expected, typedWords);
}

QString DeviceEnrollmentService::accountEscrowFingerprint(
    const QByteArray &escrowPublicKey, std::uint32_t version)
{
    return cloud::escrowKeyFingerprint(detail::bytesOf(escrowPublicKey), version);
}

std::optional<QString> usableDeviceModelName(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    const QString trimmed = raw->trimmed();
    // Placeholder names count as no name in any letter case: " Unknown Device " is trimmed,
    // matches and gives none.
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
        // A reader that throws, an empty std::function included, leaves model unset, as does an
        // unusable name; both end in the OS name.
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
