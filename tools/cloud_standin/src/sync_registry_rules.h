#pragma once

#include "document_store.h"

namespace tl::standin {

// The server rules of sync's registry and recovery escrows, which the
// clients rely on to settle races:
// - the document counter, once it exists, changes only by an update that
//   requires it to exist, so two first enablings cannot both win;
// - a recovery escrow is written once; after that its "used" may go from
//   false to true, once, and nothing else changes.
[[nodiscard]] std::optional<StoreError> syncRegistryRule(const QString &path, bool isDelete,
    const std::optional<StoredDocument> &current, const QJsonObject &write);

} // namespace tl::standin
