#pragma once

#include "tl_store/merge_result.h"

#include <cstdint>

namespace tl::db {

class AppDatabase;

// Taking back a category merge. Runs in one transaction on the database's
// thread.
class CategoryMerge {
public:
    explicit CategoryMerge(AppDatabase &db)
        : m_db(db)
    {
    }

    // Folds the source into the target: every reference (trashed rows
    // included, schedule lines when both have uids) moves to the target and
    // the source goes to the trash. A refusal is decided before anything is
    // written.
    MergeOutcome mergeCategories(std::int64_t sourceId, std::int64_t targetId);

    // Puts the source back wherever the recorded references still show the
    // merge (transactions, schedules, split lines, payee defaults, schedule
    // lines) and restores the source. Gives the references put back, payee
    // defaults not counted; 0 when the source was purged since. Throws
    // StoreStateFailure when the result does not hold exactly one source.
    std::int64_t undoMergeCategories(const MergeResult &result);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
