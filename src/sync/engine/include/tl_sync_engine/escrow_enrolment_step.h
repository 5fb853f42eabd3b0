#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tl::sync {

// What escrowing the account's keys under a recovery code needs: the
// account key and the anchor and cabinet keys, each at its version. The
// keys are the caller's and live until the step's task ends.
struct EscrowEnrolmentRequest {
    QString userUid;
    qint64 accountKeyVersion = 0;
    const SecretBytes &accountSecret;
    const SecretBytes &cabinetKey;
    qint64 cabinetVersion = 0;
    const SecretBytes &anchorKey;
    qint64 anchorVersion = 0;
};

// Escrows the keys under a fresh recovery code and gives its text, or none
// when the account's recovery escrows already exist.
using EscrowEnrolmentStep
    = std::function<QCoro::Task<std::optional<tl::SecretBytes>>(const EscrowEnrolmentRequest &)>;

} // namespace tl::sync
