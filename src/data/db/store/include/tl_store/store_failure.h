#pragma once

#include "tl_core/failure.h"

namespace tl::db {

// The store refused to go on with a document (a closed document, a connection
// that would map the file into memory, a write it must not make). The
// sentence comes from the message table; the detail names ids and counts.
class StoreStateFailure : public Failure {
public:
    explicit StoreStateFailure(Message message, const QString &detail = {})
        : Failure(FailureReason::database, std::move(message), detail)
    {
    }
};

} // namespace tl::db
