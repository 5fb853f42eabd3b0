#pragma once

#include "tl_store/merge_result.h"

#include <QList>

#include <cstdint>

namespace tl::db {

class AppDatabase;

// Folding payees into one and taking it back. Each runs in one transaction;
// runs on the database's thread.
class PayeeMerge {
public:
    explicit PayeeMerge(AppDatabase &db)
        : m_db(db)
    {
    }

    // Points every transaction and schedule (trashed ones too) of the
    // sources at the target and moves the sources to the trash. Refused
    // (notDistinct) before writing when the sources are empty, include the
    // target, or a source or the target is not a live payee.
    MergeOutcome mergePayees(const QList<std::int64_t> &sourceIds, std::int64_t targetId);

    // Points back the recorded rows that still name the target at their
    // source, when that source still exists, and restores those sources.
    // Gives the number of rows pointed back.
    std::int64_t undoMergePayees(const MergeResult &result);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
