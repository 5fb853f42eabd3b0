#pragma once

#include <QByteArray>
#include <QLoggingCategory>

#include <cstdint>
#include <exception>
#include <optional>
#include <span>

namespace tl::sync::detail {

Q_DECLARE_LOGGING_CATEGORY(lcEnrollment)

[[nodiscard]] inline std::span<const unsigned char> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size())};
}

// A cloud document that reads as the wrong shape: a format Failure of the
// ring transport or a type error of the escrow and lane transports.
[[nodiscard]] bool isMalformedDocument(const std::exception &failure);

// A key version as the codecs take it; none outside 1..2^32-1.
[[nodiscard]] std::optional<std::uint32_t> codecVersion(qint64 version);

} // namespace tl::sync::detail
