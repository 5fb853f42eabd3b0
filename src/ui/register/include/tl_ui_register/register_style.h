#pragma once

#include <QColor>
#include <QList>

#include <cstdint>
#include <optional>

namespace tl::ui {

// A tag colour as row text only when it stays readable (3:1) on the row and
// the current row; the grey of no colour never.
[[nodiscard]] std::optional<QColor> readableTagTextColor(
    std::optional<std::uint32_t> tagColor, const QColor &activated, const QColor &row);

// As muted as a contrast of 4.5:1 against every background allows (up to
// 40 % toward the first); pushed toward black or white when even the colour
// itself falls short.
[[nodiscard]] QColor mutedKeepingContrast(const QColor &color, const QList<QColor> &backgrounds);

// WCAG 2 contrast ratio of two opaque colours.
[[nodiscard]] double contrastOf(const QColor &a, const QColor &b);

} // namespace tl::ui
