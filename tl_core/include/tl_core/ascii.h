#pragma once

// Character classes of the plain ASCII codes that names, stamps and locale
// tags are made of, for checks a pattern engine would be loaded for.

#include <QChar>
#include <QStringView>

#include <algorithm>

namespace tl {

[[nodiscard]] constexpr bool isAsciiDigit(QChar c) noexcept
{
    return c >= u'0' && c <= u'9';
}
[[nodiscard]] constexpr bool isAsciiLower(QChar c) noexcept
{
    return c >= u'a' && c <= u'z';
}
[[nodiscard]] constexpr bool isAsciiUpper(QChar c) noexcept
{
    return c >= u'A' && c <= u'Z';
}
[[nodiscard]] constexpr bool isAsciiLetter(QChar c) noexcept
{
    return isAsciiLower(c) || isAsciiUpper(c);
}
[[nodiscard]] constexpr bool isLowerHexDigit(QChar c) noexcept
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f');
}
// The value of a hexadecimal digit of either case, or -1 for any other code.
[[nodiscard]] constexpr int asciiHexValue(char32_t c) noexcept
{
    if (c >= U'0' && c <= U'9')
        return int(c - U'0');
    if (c >= U'a' && c <= U'f')
        return int(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return int(c - U'A') + 10;
    return -1;
}

// `text` is `min` to `max` characters long, each passing `test`.
template<class Test> [[nodiscard]] bool allOf(QStringView text, qsizetype min, qsizetype max, Test test)
{
    return text.size() >= min && text.size() <= max && std::all_of(text.begin(), text.end(), test);
}

} // namespace tl
