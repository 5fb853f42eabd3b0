#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tl::sync {

// What turning sync on hands the recovery-code enrolment: the keys a
// recovery code escrows, at their versions.
struct EscrowEnrolmentRequest {
    QString userUid;
    qint64 accountKeyVersion = 0;
    SecretBytes accountPrivateKey; // 32 bytes
    SecretBytes anchorKey; // 32 bytes
    qint64 anchorKeyVersion = 0;
    SecretBytes cabinetKey; // 32 bytes
    qint64 cabinetKeyVersion = 0;
};

// The recovery code in display form, to be shown once; none when the account
// already has a complete unused recovery escrow.
using EscrowEnrolmentStep
    = std::function<QCoro::Task<std::optional<tl::SecretBytes>>(const EscrowEnrolmentRequest &)>;

} // namespace tl::sync
