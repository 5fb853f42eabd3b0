#pragma once

#include "tl_core/failure.h"

namespace tl::db {

// The store refused to go on with a document (a connection that would map
// the file into memory, a write it must not make). Carries a full sentence.
class StoreStateFailure : public Failure {
public:
    explicit StoreStateFailure(const QString &sentence)
        : Failure(FailureReason::database, sentence)
    {
    }
};

} // namespace tl::db
