#pragma once

// Small helpers shared by the store's source files.

#include <QLoggingCategory>
#include <QString>

#include <optional>

namespace tl::db::store_detail {

Q_DECLARE_LOGGING_CATEGORY(lcAppDatabase)

// A decimal integer, exactly; std::nullopt for anything else.
[[nodiscard]] std::optional<qint64> parseInteger(const std::optional<QString> &text);

} // namespace tl::db::store_detail
