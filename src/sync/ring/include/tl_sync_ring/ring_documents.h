#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace tl::sync {

// The kind of app a ring device runs, in wire order. This program always
// enrols as atelioDesktop.
enum class RingAppKind { atelioDesktop, atelioMobile, receiptsMobile, receiptsWeb };

[[nodiscard]] QString ringAppKindWire(RingAppKind kind);
[[nodiscard]] QString ringAppKindLabel(RingAppKind kind);
// None for any value that is not exactly one of the four wire strings.
[[nodiscard]] std::optional<RingAppKind> ringAppKindFromWire(const QVariant &value);

inline const QString ringStatusPending = QStringLiteral("pending");
inline const QString ringStatusActive = QStringLiteral("active");
inline const QString ringStatusRevoked = QStringLiteral("revoked");

// One ring device as its cloud document reads. Every member is outside
// data: a name reaches a screen only through displayLabel().
struct DeviceEnrollmentRecord {
    QString deviceId; // 32 lower-case hex digits
    QByteArray pubkey;
    QByteArray signPubkey;
    QString model;
    QString os;
    qint64 enrolledAt = 0; // ms since the epoch, the writer's clock
    QString status; // as stored; may match none of the three
    std::optional<QString> name;
    std::optional<RingAppKind> appKind;
    friend bool operator==(const DeviceEnrollmentRecord &, const DeviceEnrollmentRecord &) = default;
};

// A device document that does not decode, kept so that it can still be seen
// and, when its shape allows, revoked.
struct UndecodableRingDevice {
    QString deviceId;
    std::optional<QString> status;
    std::optional<QString> name;
    bool acceptsRevoke = false;
    friend bool operator==(const UndecodableRingDevice &, const UndecodableRingDevice &) = default;
};

struct RingDeviceList {
    QList<DeviceEnrollmentRecord> records;
    QList<UndecodableRingDevice> undecodable;
};

// Both none: no such document; otherwise exactly one is set.
struct RingDeviceFetch {
    std::optional<DeviceEnrollmentRecord> record;
    std::optional<UndecodableRingDevice> undecodable;
};

// None for a malformed document. Beyond the wire types, the device id must
// be a uid, since callers join it into paths.
[[nodiscard]] std::optional<DeviceEnrollmentRecord> decodeRingDevice(const QVariantMap &fields);
// Each (fields, document id) in order; a bad one never hides the others. A
// document whose device id is not its own id counts as undecodable.
[[nodiscard]] RingDeviceList splitRingDeviceDocs(const QList<std::pair<QVariantMap, QString>> &documents);
[[nodiscard]] RingDeviceFetch ringDeviceFetchFrom(
    const std::optional<QVariantMap> &fields, const QString &deviceId);
// Whether the plain revoke update can land on this document without
// touching any other field: only the ten known fields, within their bounds.
[[nodiscard]] bool ringDocAcceptsRevoke(const QString &documentId, const QVariantMap &fields);

} // namespace tl::sync
