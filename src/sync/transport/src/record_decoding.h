#pragma once

#include "tl_cloud/sync_record_codec.h"

#include <QVariantMap>

#include <optional>

namespace tl::sync {

// A record document's fields as a container, or nothing when one of them is
// missing or of another type. The server time is left out when it is not an instant.
[[nodiscard]] std::optional<cloud::SyncRecordContainer> recordFromFields(const QVariantMap &fields);
[[nodiscard]] std::optional<qint64> serverMicrosOf(const QVariantMap &fields);

} // namespace tl::sync
