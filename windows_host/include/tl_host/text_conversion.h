#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tl::host {

// Longest text, in UTF-16 code units, that the host converts; longer text is cut.
inline constexpr std::size_t kMaxConvertedUnits = 0x7FFF;

// UTF-16 to UTF-8 of a NUL-terminated text, reading at most kMaxConvertedUnits
// units. A missing text or invalid UTF-16 (an unpaired surrogate) gives "".
[[nodiscard]] std::string wideToUtf8(const char16_t *text);
// The same for a text of known length, which may hold no terminator at all.
[[nodiscard]] std::string wideToUtf8(std::u16string_view text);
// UTF-16 to UTF-8 without loss: none for text the lenient forms above would
// empty (an unpaired surrogate) or cut (longer than kMaxConvertedUnits).
[[nodiscard]] std::optional<std::string> wideToUtf8Exact(std::u16string_view text);
// UTF-8 to UTF-16; invalid UTF-8 (overlong forms, surrogates, values past
// U+10FFFF, cut sequences) or an empty input gives "".
[[nodiscard]] std::u16string utf8ToWide(std::string_view text);

} // namespace tl::host
