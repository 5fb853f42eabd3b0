#pragma once

// Short spellings of the values the core tests are written in.

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"

#include <QString>

#include <string_view>

namespace tl {

inline QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

inline Decimal d(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

inline const NumberMarks kComma {.decimal = QStringLiteral(","), .group = QStringLiteral(".")};
inline const NumberMarks kPoint {};

} // namespace tl
