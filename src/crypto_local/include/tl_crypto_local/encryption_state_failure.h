#pragma once

#include "tl_core/failure.h"

namespace tl::crypto {

// An encryption step found the document or its key container in a state
// that does not allow it to go on; the sentence says which.
class EncryptionStateFailure : public Failure {
public:
    explicit EncryptionStateFailure(Message message, const QString &detail = {})
        : Failure(FailureReason::internal, std::move(message), detail)
    {
    }
};

} // namespace tl::crypto
