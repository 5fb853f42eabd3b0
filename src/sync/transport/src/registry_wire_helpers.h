#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <optional>

namespace tl::sync {

// Standard Base64 with padding, as the registry writes it.
[[nodiscard]] QString toBase64(const QByteArray &bytes);
// Either alphabet, as the registry reads it; nothing for text that is not Base64.
[[nodiscard]] std::optional<QByteArray> fromEitherBase64(const QString &text);

// "sync_docs/{uid}/a/b/..."; std::invalid_argument when a part is not a path segment.
[[nodiscard]] QString pathUnderUser(const QString &userUid, std::initializer_list<QString> segments);

} // namespace tl::sync
