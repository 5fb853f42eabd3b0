/*
 * Builds the cancelled-flow exception; reason, message and name are fixed, so throwers pass
 * nothing.
 */
#include "tl_core/identity/provider_sign_in.h"

#include "tl_core/async/resilience.h"

namespace tl {

ProviderFlowCancelled::ProviderFlowCancelled()
    : Failure(FailureReason::cancelled, classifiedMessage(FailureReason::cancelled),
        QStringLiteral("ProviderFlowCancelled"))
{
}

} // namespace tl
