#pragma once

#include "tl_core/json/json.h"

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

// The decoded form keeps a whole number within qint64 as an integer.
[[nodiscard]] inline std::optional<qint64> integerOf(const json::Value &value)
{
    return value.integer();
}

} // namespace tl::sync
