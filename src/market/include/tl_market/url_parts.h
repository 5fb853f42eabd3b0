#pragma once

#include <QString>

#include <optional>

namespace tl::market {

// Text placed as one path segment: every character but the unreserved ones
// percent-encoded, so "/", "?" and "#" stay inside it; none for an empty
// text or a dot segment, which a server resolves to another path.
[[nodiscard]] std::optional<QString> pathSegment(const QString &text);

} // namespace tl::market
