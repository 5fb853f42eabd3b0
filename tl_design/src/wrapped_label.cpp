/*
 * A word-wrapped label that remembers its height for up to four widths and forgets them all when
 * the text, font or another measured property changes.
 */
#include "tl_design/wrapped_label.h"

namespace tl::design {

namespace {

// A pass asks for a width or two; a resize adds the next one.
constexpr std::size_t kWidthsKept = 4;

} // namespace

WrappedLabel::WrappedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setWordWrap(true);
}

int WrappedLabel::heightForWidth(int width) const
{
    if (!wordWrap())
        return QLabel::heightForWidth(width);
    // Whatever the height depends on must be in here, or a change to it would return a stale
    // height.
    Measured now {.text = text(),
        .font = font(),
        .dpi = fontMetrics().fontDpi(),
        .margins = contentsMargins(),
        .margin = margin(),
        .indent = indent(),
        .alignment = int(alignment()),
        .format = textFormat(),
        .direction = layoutDirection(),
        .least = minimumSize(),
        .most = maximumSize(),
        .frame = frameWidth()};
    if (!(now == m_measured)) {
        m_measured = std::move(now);
        m_heights.clear();
    }
    for (const auto &[w, h] : m_heights)
        if (w == width)
            return h;
    const int height = QLabel::heightForWidth(width);
    // The width added first goes first: with 100, 200, 300 and 400 kept, asking for 500 drops 100.
    if (m_heights.size() == kWidthsKept)
        m_heights.erase(m_heights.begin());
    m_heights.emplace_back(width, height);
    return height;
}

} // namespace tl::design
