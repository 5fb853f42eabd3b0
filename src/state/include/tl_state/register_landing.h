#pragma once

#include "tl_core/money/money.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

class DocumentDatabase;
class RegisterCells;

// Where a search hit took the register.
struct RegisterLandingDone {
    std::int64_t accountId = 0;
    QString accountName;
    // The account's hide-reconciled switch went off so that the row shows.
    bool hideReconciledTurnedOff = false;
};

// Sends the register to one transaction: its account when that is one of
// `portfolioAccountIds`, else its transfer account; the account's filter
// kept where it shows the row, the search text added where it does too (else
// the row's day), hide-reconciled off for a reconciled row, and a focus
// request for the row. None when the transaction is gone. UI thread; it reads
// the row on the document's thread. Failures of the read pass on.
[[nodiscard]] QCoro::Task<std::optional<RegisterLandingDone>> landInRegister(DocumentDatabase &database,
    RegisterCells &cells, std::int64_t transactionId, QSet<std::int64_t> portfolioAccountIds, QString text,
    NumberMarks marks);

} // namespace tl
