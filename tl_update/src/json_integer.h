#pragma once

#include <QJsonValue>

#include <optional>

namespace tl::update {

// A JSON number written without fraction or exponent that fits 64 bits; Qt
// keeps such numbers as integers, any other as a double.
[[nodiscard]] std::optional<qint64> jsonInteger(const QJsonValue &value);

} // namespace tl::update
