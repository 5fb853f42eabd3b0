#pragma once

#include <QLatin1StringView>

#include <span>

namespace tl::unicode_tables {

// An inclusive range of code points.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The Unicode version the tables were generated from.
[[nodiscard]] QLatin1StringView version();
// Sorted, disjoint ranges of every code point that is not unassigned
// (surrogates and private use included, noncharacters left out).
[[nodiscard]] std::span<const CodePointRange> assignedCodePoints();
// Sorted, disjoint ranges of the format characters (general category Cf).
[[nodiscard]] std::span<const CodePointRange> formatCharacters();

// Whether `cp` lies in one of `ranges`, by binary search.
[[nodiscard]] bool inRanges(std::span<const CodePointRange> ranges, char32_t cp);

} // namespace tl::unicode_tables
