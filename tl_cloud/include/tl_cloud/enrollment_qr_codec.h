#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace tl::cloud {

// The texts that enrolment QR codes carry: a prefix, a colon, then fields
// separated by colons, most of them URI-component encoded. This desktop
// writes its own enrolment code and the capture invite, and reads all five
// forms it may scan.
struct DeviceFingerprintPayload {
    QString fp;
    friend bool operator==(const DeviceFingerprintPayload &, const DeviceFingerprintPayload &) = default;
};
struct DeviceEnrollmentPayload {
    QString fp;
    std::optional<QString> efp;
    std::optional<qint64> floor;
    friend bool operator==(const DeviceEnrollmentPayload &, const DeviceEnrollmentPayload &) = default;
};
// Recognised and checked; this desktop only needs to know it was scanned.
struct DeviceEnrollmentV2Payload {
    friend bool operator==(const DeviceEnrollmentV2Payload &, const DeviceEnrollmentV2Payload &) = default;
};
struct CaptureInvitePayload {
    friend bool operator==(const CaptureInvitePayload &, const CaptureInvitePayload &) = default;
};
struct CaptureDevicePayload {
    QString deviceCode;
    QString fp;
    friend bool operator==(const CaptureDevicePayload &, const CaptureDevicePayload &) = default;
};
using EnrollmentQrPayload = std::variant<DeviceFingerprintPayload, DeviceEnrollmentPayload,
    DeviceEnrollmentV2Payload, CaptureInvitePayload, CaptureDevicePayload>;

struct EnrollmentQrDecoded {
    EnrollmentQrPayload payload;
};
struct EnrollmentQrMalformed {
    QString reason;
};
using EnrollmentQrDecodeResult = std::variant<EnrollmentQrDecoded, EnrollmentQrMalformed>;

// Never throws. White space around a pasted text is ignored; inside it,
// every character counts.
[[nodiscard]] EnrollmentQrDecodeResult decodeEnrollmentQr(const QString &text);

// Throw std::invalid_argument naming an empty required field.
[[nodiscard]] QString encodeDeviceEnrollmentQr(const QString &deviceId, const std::optional<QString> &efp,
    std::optional<qint64> floor, const QString &fp);
[[nodiscard]] QString encodeCaptureInviteQr(std::optional<qint64> floor, const QString &handoff,
    const std::optional<QString> &invite, const QString &ownerUid);
// The fingerprint form: the prefix, a colon and the words as they are.
[[nodiscard]] QString encodeDeviceFingerprintQr(const QString &fp);

// UTF-8 percent-encoding that leaves letters, digits and - _ . ! ~ * ' ( )
// as they are; and its inverse, none for a bad percent sequence or bytes
// that are not UTF-8.
[[nodiscard]] QString encodeUriComponent(const QString &text);
[[nodiscard]] std::optional<QString> decodeUriComponent(const QString &text);

} // namespace tl::cloud
