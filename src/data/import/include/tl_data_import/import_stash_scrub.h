#pragma once

#include "tl_data_import/import_stash_cleanup.h"

#include <functional>
#include <memory>

namespace tl::db {
class AppDatabase;
}

namespace tl {

// The kept payload's clean-up on the open document, through its own
// connection. On the document's database thread.
class ImportStashScrub {
public:
    // `compact` in place of VACUUM and the checkpoint, `convert` in place of
    // the conversion on a thread of its own (tests).
    explicit ImportStashScrub(db::AppDatabase &db, std::function<void(db::AppDatabase &)> compact = {},
        StashCleanup::Convert convert = {});
    ~ImportStashScrub();
    StashScrubResult run();
    [[nodiscard]] const StashCleanup &cleanup() const noexcept { return *m_cleanup; }

private:
    std::unique_ptr<StashDocument> m_document;
    std::unique_ptr<StashCleanup> m_cleanup;
};

// Whether the open document still keeps an import's copy to clean.
[[nodiscard]] bool importCopyIsKept(db::AppDatabase &db);

} // namespace tl
