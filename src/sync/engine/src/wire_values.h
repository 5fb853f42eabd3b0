#pragma once

#include <QJsonValue>

#include <optional>

namespace tl::sync {

// A JSON number is a double: an integer is one without a fraction.
[[nodiscard]] inline std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 whole = value.toInteger();
    if (static_cast<double>(whole) != value.toDouble())
        return std::nullopt;
    return whole;
}

} // namespace tl::sync
