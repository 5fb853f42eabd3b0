#include "tl_core/failure.h"

namespace tl {

Failure::Failure(FailureReason reason, const QString &sentence, const QString &detail)
    : std::runtime_error((detail.isEmpty() ? sentence : detail).toStdString())
    , m_reason(reason)
    , m_sentence(sentence)
    , m_detail(detail)
{
}

} // namespace tl
