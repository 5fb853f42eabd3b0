/*
 * Gives each amount fault its text name, bare from faultName or prefixed with the type name from
 * toString. The switch has no default, so compilers can warn when a new fault lacks a name.
 */
#include "tl_core/formula/amount_function.h"

namespace tl {

QString faultName(AmountExpressionFault fault)
{
    switch (fault) {
    case AmountExpressionFault::notCalculable:
        return QStringLiteral("notCalculable");
    case AmountExpressionFault::ambiguous:
        return QStringLiteral("ambiguous");
    case AmountExpressionFault::unknownAccount:
        return QStringLiteral("unknownAccount");
    case AmountExpressionFault::ambiguousAccountName:
        return QStringLiteral("ambiguousAccountName");
    case AmountExpressionFault::otherCurrency:
        return QStringLiteral("otherCurrency");
    case AmountExpressionFault::badDate:
        return QStringLiteral("badDate");
    }
    // Reached only by a value outside the listed faults.
    return QString();
}

QString toString(AmountExpressionFault fault)
{
    return QStringLiteral("AmountExpressionFault.") + faultName(fault);
}

} // namespace tl
