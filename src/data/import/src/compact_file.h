#pragma once

namespace tl::db {
class Connection;
}

namespace tl::detail {

// VACUUM and a truncating checkpoint on a connection under the precautions
// for outside files. VACUUM works through an attached copy, which those
// precautions forbid: the limit is lifted for that one statement only.
void compactDocumentFile(db::Connection &connection);

} // namespace tl::detail
