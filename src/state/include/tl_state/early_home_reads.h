#pragma once

#include <QDate>

#include <optional>

namespace tl {

namespace db {
class AppDatabase;
} // namespace db

// Begins the home page's long first reads of a large document (its ledger's
// and its recent feed's passes over the transactions) on readers of their
// own, while the open goes on to check the document on its database thread;
// `today` is the day the page's feed reads around. Their results wait in the
// database for the page's first watches, which take them only once the
// document has been made the open one and only while nothing has been
// committed since the reads began; otherwise they read as before. Nothing for
// a short document. On the database thread, its connection open; never throws.
void startEarlyHomeReads(db::AppDatabase &d, QDate today) noexcept;

// The count of the document's live transactions that the early reads began
// beside the check, taken on the same terms as their other results (and
// once); std::nullopt when there is none to take, or it has not ended yet.
// Database thread; never throws.
[[nodiscard]] std::optional<qint64> takeEarlyTransactionCount(db::AppDatabase &d) noexcept;

} // namespace tl
