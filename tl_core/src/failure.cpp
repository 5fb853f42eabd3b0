/*
 * Builds an exception whose what() is the detail, or the message's key when detail is empty.
 */
#include "tl_core/failure.h"

namespace tl {

Failure::Failure(FailureReason reason, Message message, const QString &detail)
    : std::runtime_error(detail.isEmpty() ? std::string(messageKey(message.id())) : detail.toStdString())
    , m_reason(reason)
    , m_message(std::move(message))
    , m_detail(detail)
{
}

} // namespace tl
