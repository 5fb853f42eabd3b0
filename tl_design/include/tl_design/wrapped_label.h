#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>

#include <utility>
#include <vector>

namespace tl::design {

// A label whose text wraps, and which keeps the heights it measured for the
// widths it was asked for: a layout asks again on every pass, for the least
// height and for the height at a width, and each answer lays the text out
// anew. Anything the height depends on, changed, measures again.
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(const QString &text = {}, QWidget *parent = nullptr);

    [[nodiscard]] int heightForWidth(int width) const override;

private:
    // What a wrapped text's height depends on besides the width.
    struct Measured {
        QString text;
        QFont font;
        qreal dpi = 0;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        Qt::TextFormat format = Qt::AutoText;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QSize least;
        QSize most;
        int frame = 0;
        friend bool operator==(const Measured &, const Measured &) = default;
    };

    mutable Measured m_measured;
    mutable std::vector<std::pair<int, int>> m_heights;
};

} // namespace tl::design
