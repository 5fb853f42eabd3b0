#pragma once

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tl {

namespace db {
class AppDatabase;
class EarlyReads;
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

// Begins the same passes over the plain document file `path` that the start
// was handed, before it is opened, on read-only connections of their own:
// once `witnessed` has answered true (a connection then watches the file's
// version) and each only while `sameFile` says the path names the file it
// watches. The open takes them in place of its own (below) when nothing has
// changed the file since. None when they cannot begin; never throws.
[[nodiscard]] std::shared_ptr<db::EarlyReads> startLaunchHomeReads(
    const QString &path, QDate today, std::function<bool()> witnessed, std::function<bool()> sameFile) noexcept;

// startEarlyHomeReads, but taking the passes `begun` (startLaunchHomeReads'
// for this file, or none) when `stillHolds` answers that nothing but the
// open's own lock has committed since the file's witness first read it, and
// they are for `today`; database thread, never throws.
void startOrTakeEarlyHomeReads(db::AppDatabase &d, QDate today, std::shared_ptr<db::EarlyReads> begun,
    const std::function<bool()> &stillHolds) noexcept;

// The count of the document's live transactions that the early reads began
// beside the check, taken on the same terms as their other results (and
// once); std::nullopt when there is none to take, or it has not ended yet.
// Database thread; never throws.
[[nodiscard]] std::optional<qint64> takeEarlyTransactionCount(db::AppDatabase &d) noexcept;

} // namespace tl
