#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tl::sync {

// Standard Base64 with padding, as the registry writes it.
[[nodiscard]] QString toBase64(const QByteArray &bytes);
// Either alphabet, as the registry reads it; nothing for text that is not Base64.
[[nodiscard]] std::optional<QByteArray> fromEitherBase64(const QString &text);

} // namespace tl::sync
