#pragma once

#include "tl_net/endpoint.h"

#include <QString>

#include <optional>

namespace tl::update {

// Why an artifact's address may not be downloaded: anything but an absolute
// address on the pinned feed's scheme, host and port, without user
// information. None when it may.
[[nodiscard]] std::optional<QString> artifactUrlRefusal(const QString &url, const net::Endpoint &pinned);

} // namespace tl::update
