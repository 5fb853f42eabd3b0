#pragma once

#include <QString>

#include <optional>

namespace tl::cloud {

// Device names come from other devices and from typing, and they are shown
// in security decisions. These make them safe, short and predictable: no
// control, bidirectional or invisible characters, lengths clamped in UTF-16
// units without splitting a surrogate pair.

inline constexpr int ringDeviceNameMax = 64;
inline constexpr int reportedNameMax = 40;
inline constexpr int captureDeviceLabelMax = 40;

// The one form in which an outside name reaches a screen: cleaned and
// isolated (U+2068 ... U+2069), so its direction cannot reorder the text
// around it. Empty when nothing is left after cleaning.
[[nodiscard]] QString displayLabel(const QString &outsideName);

// Controls and direction marks dropped, tab and line breaks as spaces, white
// space runs as one space, trimmed.
[[nodiscard]] QString cleanRingDeviceName(const QString &name);

[[nodiscard]] QString shortRingDeviceId(const QString &deviceId);
[[nodiscard]] QString ringDeviceDisplayName(const QString &fallback, const std::optional<QString> &name);
[[nodiscard]] QString ringDevicePickerLabel(
    const QString &deviceId, const QString &fallback, const std::optional<QString> &name);
[[nodiscard]] QString ringDeviceTitle(
    const QString &model, const std::optional<QString> &name, const QString &os);
[[nodiscard]] std::optional<QString> ringDeviceNameFromInput(const QString &typed);
[[nodiscard]] QString clampRingDeviceName(const QString &text);
[[nodiscard]] std::optional<QString> defaultRingDeviceName(const QString &first, const QString &second);
// The name another device reported, shortened for badges: no format
// characters, no runs of 5 or more digits (serial numbers), cut at a word
// boundary after 40 units.
[[nodiscard]] std::optional<QString> ringDeviceReportedName(const std::optional<QString> &name);

// The label a user gives a phone capturer. None for no text or one holding
// an unpaired surrogate.
[[nodiscard]] std::optional<QString> cleanCaptureDeviceLabel(const std::optional<QString> &text);
// Applied on every keystroke: drops and cuts, but keeps the spaces as typed.
[[nodiscard]] std::optional<QString> filterCaptureDeviceLabelTyping(const QString &text);
[[nodiscard]] QString captureDeviceLabelCompareKey(const QString &label);

enum class RingDeviceKind {
    iPhone,
    iPad,
    iPhoneOrIPad,
    androidPhone,
    mac,
    windowsComputer,
    linuxComputer,
    unknown
};
[[nodiscard]] RingDeviceKind ringDeviceKindFor(const std::optional<QString> &model, const QString &os);

} // namespace tl::cloud
