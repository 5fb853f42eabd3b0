#include "tl_register/register_inline.h"

namespace tl::reg {

bool isInlineEditable(const RegisterRow &row, const QString &field)
{
    if (row.id < 0 || row.isBill || isBillRowId(row.id))
        return false;
    const bool split = row.splitTooltip.has_value();
    const bool transfer = row.isTransfer;
    if (field == QLatin1String("date") || field == QLatin1String("num") || field == QLatin1String("comment"))
        return true;
    if (field == QLatin1String("s"))
        return row.state != TransactionState::imported;
    if (field == QLatin1String("payee"))
        return !transfer;
    if (field == QLatin1String("category"))
        return !split;
    if (field == QLatin1String("withdrawal"))
        return !transfer && !split && !row.withdrawal.isZero();
    if (field == QLatin1String("deposit"))
        return !transfer && !split && !row.deposit.isZero();
    return false;
}

} // namespace tl::reg
