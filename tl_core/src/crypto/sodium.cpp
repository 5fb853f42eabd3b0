#include "tl_core/crypto/sodium.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <sodium.h>

namespace tl {

void ensureSodium()
{
    // sodium_init is safe to call from several threads; the result is kept so
    // later calls cost nothing.
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready)
        throw Failure(FailureReason::internal, msg::failureSecureRandom(),
            QStringLiteral("sodium_init failed"));
}

} // namespace tl
