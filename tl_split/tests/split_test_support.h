#pragma once

#include "tl_core/failure.h"
#include "tl_l10n/app_localizations.h"
#include "tl_split/expense_allocator.h"
#include "tl_split/split_model.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tl::split::test {

inline Decimal dec(std::string_view text)
{
    return Decimal::parse(text);
}

inline QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// An expense paid in full by `payer`, split among `ids` by `method`.
inline SplitExpense expense(const char *total, const QStringList &ids,
    SplitMethod method = SplitMethod::equal, const QString &payer = kMe, int digits = 2)
{
    SplitExpense e;
    e.uid = QStringLiteral("e1");
    e.currency = QStringLiteral("USD");
    e.total = dec(total);
    e.payments = {{payer, dec(total)}};
    e.participantIds = ids;
    e.method = method;
    e.minorUnitDigits = digits;
    return e;
}

// The English sentence of the failure `fn` throws; empty when it throws none.
template<class F> QString failureOf(F &&fn)
{
    try {
        fn();
    } catch (const Failure &f) {
        return AppLocalizationsEn().render(f.message());
    }
    return {};
}

// "ann=3.34 bob=3.33" in map order.
inline QString text(const MemberMap<Decimal> &map)
{
    QStringList parts;
    for (const auto &[id, value] : map)
        parts.append(id + QLatin1Char('=') + value.toString());
    return parts.join(QLatin1Char(' '));
}

} // namespace tl::split::test
