#pragma once

#include <QtGlobal>

#include <optional>

namespace tl::db {

class Connection;

// Every connection to a document file treats the file as coming from
// anywhere: no functions of the schema's own SQL run with trust, cell sizes
// are checked, the defensive mode forbids writes to the schema tables, no
// other database can be attached, and the file must not be mapped into
// memory. Throws StoreStateFailure for a
// connection that maps files; SqlFailure when a setting is refused.
void applyUntrustedFilePrecautions(Connection &connection);

// "PRAGMA mmap_size" when it reads as an integer.
[[nodiscard]] std::optional<qint64> readMmapSize(Connection &connection);

} // namespace tl::db
