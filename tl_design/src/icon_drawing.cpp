/*
 * Turns a small subset of SVG into shapes and paints them with QPainter. IconDrawing::read walks
 * the XML once with a stack of inherited group styles, and pathFromData builds each outline,
 * taking numbers from the Numbers cursor and handing elliptical arcs to arc(). An unknown element
 * or a malformed number gives up the whole read, so a caller gets a full drawing or null. Once
 * read, a drawing is only painted: render maps its view box onto whatever bounds it is given.
 */
#include "icon_drawing.h"

#include <QPainter>
#include <QPen>
#include <QXmlStreamReader>

#include <cmath>
#include <numbers>

namespace tl::design {
namespace {

using namespace Qt::Literals::StringLiterals;

// Commas and blanks count alike, so "1,2", "1 , 2" and "1 2" give the same two numbers. No
// separator is required either, because next() stops at the first character that cannot continue
// its number.
bool isSeparator(QChar c)
{
    return c == u' ' || c == u',' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Reads the numbers of path data one by one.
class Numbers {
public:
    // Holds a view and copies nothing, so the characters behind `text` have to outlive the reader.
    explicit Numbers(QStringView text)
        : m_text(text)
    {
    }

    void skipSeparators()
    {
        while (m_at < m_text.size() && isSeparator(m_text[m_at]))
            ++m_at;
    }
    // Moves the cursor although it reads like a plain question: after a false answer m_at stands
    // on a character that is no separator, which command() and next() build on.
    [[nodiscard]] bool atEnd()
    {
        skipSeparators();
        return m_at >= m_text.size();
    }
    // What comes next starts a number rather than a command.
    [[nodiscard]] bool numberNext()
    {
        if (atEnd())
            return false;
        const QChar c = m_text[m_at];
        return c.isDigit() || c == u'-' || c == u'+' || c == u'.';
    }
    // Takes one character without a bounds check, so it may be called only after atEnd() has
    // answered false.
    [[nodiscard]] QChar command() { return m_text[m_at++]; }

    // Scans sign, digits, fraction and exponent by hand to find where the number ends, since path
    // data may run numbers together: "10-5" gives 10 and -5, and "1.5.5" gives 1.5 and .5. On a
    // null result the cursor may already have moved, so the caller has to give up rather than try
    // again.
    std::optional<double> next()
    {
        if (!numberNext())
            return std::nullopt;
        const qsizetype start = m_at;
        if (m_text[m_at] == u'-' || m_text[m_at] == u'+')
            ++m_at;
        const auto digits = [&] {
            qsizetype n = 0;
            while (m_at < m_text.size() && m_text[m_at].isDigit()) {
                ++m_at;
                ++n;
            }
            return n;
        };
        qsizetype count = digits();
        if (m_at < m_text.size() && m_text[m_at] == u'.') {
            ++m_at;
            count += digits();
        }
        // Digits on one side of the point are enough, so "5." and ".5" pass, while a lone "-" or
        // "." is refused here.
        if (count == 0)
            return std::nullopt;
        if (m_at < m_text.size() && (m_text[m_at] == u'e' || m_text[m_at] == u'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == u'-' || m_text[m_at] == u'+'))
                ++m_at;
            // An exponent mark needs digits after it: "1e-3" is a number, "1e" fails as a whole.
            if (digits() == 0)
                return std::nullopt;
        }
        bool ok = false;
        const double value = m_text.sliced(start, m_at - start).toDouble(&ok);
        return ok ? std::optional(value) : std::nullopt;
    }

private:
    QStringView m_text;
    qsizetype m_at = 0;
};

// One cubic of an arc on the unit circle round (xc, yc), from angle th0 to
// th1, mapped back by the radii and the axis rotation.
void arcSegment(
    QPainterPath &path, double xc, double yc, double th0, double th1, double rx, double ry, double rotation)
{
    const double sinTh = std::sin(rotation * (std::numbers::pi / 180.0));
    const double cosTh = std::cos(rotation * (std::numbers::pi / 180.0));
    // The matrix that scales by the radii and then rotates, taking unit circle points back to the
    // path's own coordinates. It undoes the one arc() builds.
    const double a00 = cosTh * rx;
    const double a01 = -sinTh * ry;
    const double a10 = sinTh * rx;
    const double a11 = cosTh * ry;
    const double thHalf = 0.5 * (th1 - th0);
    // Length of the control handles along the tangents. For a quarter turn thHalf is pi/4 and t
    // comes to about 0.5523, the usual circle constant. For a backward segment sin(thHalf) is
    // negative, so t is too and the handles point the other way. A zero angle would divide by
    // zero; arc() then has no segments and makes no call.
    const double t = (8.0 / 3.0) * std::sin(thHalf * 0.5) * std::sin(thHalf * 0.5) / std::sin(thHalf);
    const double x1 = xc + std::cos(th0) - t * std::sin(th0);
    const double y1 = yc + std::sin(th0) + t * std::cos(th0);
    const double x3 = xc + std::cos(th1);
    const double y3 = yc + std::sin(th1);
    const double x2 = x3 + t * std::sin(th1);
    const double y2 = y3 - t * std::cos(th1);
    path.cubicTo(a00 * x1 + a01 * y1, a10 * x1 + a11 * y1, a00 * x2 + a01 * y2, a10 * x2 + a11 * y2,
        a00 * x3 + a01 * y3, a10 * x3 + a11 * y3);
}

// An elliptical arc from the current point (curx, cury) to (x, y), as cubics
// of at most a quarter turn each.
void arc(QPainterPath &path, double rx, double ry, double rotation, bool largeArc, bool sweep, double x,
    double y, double curx, double cury)
{
    const double pr1 = rx * rx;
    const double pr2 = ry * ry;
    if (pr1 == 0 || pr2 == 0)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    const double sinTh = std::sin(rotation * (std::numbers::pi / 180.0));
    const double cosTh = std::cos(rotation * (std::numbers::pi / 180.0));
    const double dx = (curx - x) / 2.0;
    const double dy = (cury - y) / 2.0;
    // Half the chord between the end points, turned into the ellipse's own axes so that it can be
    // measured against each radius.
    const double dx1 = cosTh * dx + sinTh * dy;
    const double dy1 = -sinTh * dx + cosTh * dy;
    // Radii too small for the two points grow until they reach.
    const double check = dx1 * dx1 / pr1 + dy1 * dy1 / pr2;
    // With radii 1 and end points 4 apart, check is 4, so both radii double to 2 and the arc
    // becomes a half turn about the midpoint. Scaling both by the same root keeps the ellipse's
    // proportions.
    if (check > 1) {
        rx = rx * std::sqrt(check);
        ry = ry * std::sqrt(check);
    }
    // From here both end points are taken into a space where the ellipse is a unit circle, so that
    // finding the centre is plain circle geometry.
    const double a00 = cosTh / rx;
    const double a01 = sinTh / rx;
    const double a10 = -sinTh / ry;
    const double a11 = cosTh / ry;
    const double x0 = a00 * curx + a01 * cury;
    const double y0 = a10 * curx + a11 * cury;
    const double x1 = a00 * x + a01 * y;
    const double y1 = a10 * x + a11 * y;
    const double d = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    // Equal end points leave the centre undetermined, and 1.0 / d below would divide by zero.
    if (d == 0)
        return;
    // Distance from the chord's midpoint to the centre, in chord lengths. From (1, 0) to (0, 1) on
    // the unit circle d is 2 and the factor 0.5. The max absorbs rounding that would put a
    // negative number under the root when the radii only just reach.
    double factor = std::sqrt(std::max(1.0 / d - 0.25, 0.0));
    // Two circles pass through the points, and the flags choose between them. In the example
    // above, sweep without largeArc puts the centre at (0, 0), while equal flags put it at (1, 1).
    if (sweep == largeArc)
        factor = -factor;
    const double xc = 0.5 * (x0 + x1) - factor * (y1 - y0);
    const double yc = 0.5 * (y0 + y1) + factor * (x1 - x0);
    const double th0 = std::atan2(y0 - yc, x0 - xc);
    const double th1 = std::atan2(y1 - yc, x1 - xc);
    // The difference of two atan2 results may run the wrong way round, so a full turn is added or
    // taken off to match sweep: from 170 to -170 degrees is -340, which becomes 20 when sweeping.
    double thArc = th1 - th0;
    if (thArc < 0 && sweep)
        thArc += 2 * std::numbers::pi;
    else if (thArc > 0 && !sweep)
        thArc -= 2 * std::numbers::pi;
    // The extra 0.001 keeps a rounding error from splitting an exact quarter turn in two; a half
    // turn gives about 1.999 and so two segments.
    const int segments = int(std::ceil(std::abs(thArc / (std::numbers::pi * 0.5 + 0.001))));
    for (int i = 0; i < segments; ++i)
        arcSegment(
            path, xc, yc, th0 + i * thArc / segments, th0 + (i + 1) * thArc / segments, rx, ry, rotation);
}

// The paint of a fill or stroke attribute: none, or a colour (the icons are
// one shape, tinted after drawing, so any colour draws alike).
std::optional<bool> paintOf(QStringView value)
{
    // A missing attribute reads as empty and gives no answer, which lets the inherited paint
    // stand.
    if (value.isEmpty())
        return std::nullopt;
    return value != u"none";
}

// The defaults are SVG's initial values: filled, no stroke, width 1, butt caps and the nonzero
// rule.
struct Style {
    bool filled = true;
    bool stroked = false;
    double strokeWidth = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::FillRule fillRule = Qt::WindingFill;
};

// Changes only what the attributes name, so a `style` copied from the parent group keeps the rest
// by inheritance. After false it may be half changed and is not to be used.
bool readStyle(const QXmlStreamAttributes &attributes, Style &style)
{
    if (const auto fill = paintOf(attributes.value("fill"_L1)))
        style.filled = *fill;
    if (const auto stroke = paintOf(attributes.value("stroke"_L1)))
        style.stroked = *stroke;
    if (attributes.hasAttribute("stroke-width"_L1)) {
        bool ok = false;
        // The whole text has to be a number, so a width with a unit, such as "2px", refuses the
        // drawing.
        style.strokeWidth = attributes.value("stroke-width"_L1).toDouble(&ok);
        if (!ok)
            return false;
    }
    if (attributes.hasAttribute("stroke-linecap"_L1)) {
        const QStringView cap = attributes.value("stroke-linecap"_L1);
        if (cap == u"round")
            style.cap = Qt::RoundCap;
        else if (cap == u"square")
            style.cap = Qt::SquareCap;
        else if (cap == u"butt")
            style.cap = Qt::FlatCap;
        else
            return false;
    }
    if (attributes.hasAttribute("fill-rule"_L1)) {
        const QStringView rule = attributes.value("fill-rule"_L1);
        if (rule == u"evenodd")
            style.fillRule = Qt::OddEvenFill;
        else if (rule == u"nonzero")
            style.fillRule = Qt::WindingFill;
        else
            return false;
    }
    return true;
}

// A missing attribute reads as empty text, which fails the conversion just as a malformed one
// does.
std::optional<double> number(const QXmlStreamAttributes &attributes, QLatin1StringView name)
{
    bool ok = false;
    const double value = attributes.value(name).toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

std::optional<QPainterPath> pathFromData(QStringView d)
{
    QPainterPath path;
    Numbers in(d);
    double x = 0, y = 0; // the current point
    double startX = 0, startY = 0; // where the subpath began
    QPointF control; // the last curve's second control point
    QChar previous;
    QChar command;
    while (!in.atEnd()) {
        // A number where a command could stand repeats the last command, so "L1 1 2 2" draws two
        // lines. At the start of the data, or after a close, there is nothing to repeat and the
        // data is refused.
        if (!in.numberNext()) {
            command = in.command();
        } else if (command.isNull() || command == u'z' || command == u'Z') {
            return std::nullopt;
        }
        // Lower case commands are relative. The offset is taken once, before the current point
        // moves, so every point of a curve counts from where that curve began.
        const bool relative = command.isLower();
        const double ox = relative ? x : 0;
        const double oy = relative ? y : 0;
        const auto read = [&](int count, double *out) {
            for (int i = 0; i < count; ++i) {
                const auto v = in.next();
                if (!v)
                    return false;
                out[i] = *v;
            }
            return true;
        };
        // Seven is the most one command reads, for an arc.
        double v[7];
        switch (command.toLower().unicode()) {
        case u'm':
            if (!read(2, v))
                return std::nullopt;
            // startX and startY are kept for the close command, which returns the current point to
            // them.
            x = startX = v[0] + ox;
            y = startY = v[1] + oy;
            path.moveTo(x, y);
            // Pairs after the first are lines.
            command = relative ? u'l' : u'L';
            break;
        case u'l':
            if (!read(2, v))
                return std::nullopt;
            x = v[0] + ox;
            y = v[1] + oy;
            path.lineTo(x, y);
            break;
        case u'h':
            if (!read(1, v))
                return std::nullopt;
            x = v[0] + ox;
            path.lineTo(x, y);
            break;
        case u'v':
            if (!read(1, v))
                return std::nullopt;
            y = v[0] + oy;
            path.lineTo(x, y);
            break;
        case u'c':
            if (!read(6, v))
                return std::nullopt;
            control = QPointF(v[2] + ox, v[3] + oy);
            path.cubicTo(QPointF(v[0] + ox, v[1] + oy), control, QPointF(v[4] + ox, v[5] + oy));
            x = v[4] + ox;
            y = v[5] + oy;
            break;
        case u's': {
            if (!read(4, v))
                return std::nullopt;
            // The first control point mirrors the last one about the current point: at (10, 10)
            // with control (8, 6) it is (12, 14). The check on `previous` matters because
            // quadratic curves store their control point in the same variable.
            const bool follows = previous.toLower() == u'c' || previous.toLower() == u's';
            const QPointF first = follows ? QPointF(2 * x - control.x(), 2 * y - control.y()) : QPointF(x, y);
            control = QPointF(v[0] + ox, v[1] + oy);
            path.cubicTo(first, control, QPointF(v[2] + ox, v[3] + oy));
            x = v[2] + ox;
            y = v[3] + oy;
            break;
        }
        case u'q':
            if (!read(4, v))
                return std::nullopt;
            control = QPointF(v[0] + ox, v[1] + oy);
            path.quadTo(control, QPointF(v[2] + ox, v[3] + oy));
            x = v[2] + ox;
            y = v[3] + oy;
            break;
        case u't': {
            if (!read(2, v))
                return std::nullopt;
            const bool follows = previous.toLower() == u'q' || previous.toLower() == u't';
            // The mirrored point is stored back into `control`, so a run of these commands keeps
            // mirroring from one to the next.
            control = follows ? QPointF(2 * x - control.x(), 2 * y - control.y()) : QPointF(x, y);
            path.quadTo(control, QPointF(v[0] + ox, v[1] + oy));
            x = v[0] + ox;
            y = v[1] + oy;
            break;
        }
        case u'a': {
            if (!read(7, v))
                return std::nullopt;
            const double ex = v[5] + ox;
            const double ey = v[6] + oy;
            arc(path, v[0], v[1], v[2], v[3] != 0, v[4] != 0, ex, ey, x, y);
            x = ex;
            y = ey;
            break;
        }
        case u'z':
            path.closeSubpath();
            // Relative commands after a close count from the subpath's start: in "M10 10h5v5zl1 0"
            // the last line ends at (11, 10).
            x = startX;
            y = startY;
            break;
        default:
            return std::nullopt;
        }
        previous = command;
    }
    return path;
}

std::optional<IconDrawing> IconDrawing::read(const QByteArray &file)
{
    IconDrawing drawing;
    QXmlStreamReader xml(file);
    // The bottom entry holds the defaults, and each open group adds one. A start tag of a group
    // either pushes or ends the read, and the XML reader reports only matching end tags, so the
    // pop cannot empty the stack.
    std::vector<Style> styles {Style {}};
    bool sawRoot = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == u"g")
                styles.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QStringView name = xml.name();
        if (name == u"svg" && !sawRoot) {
            sawRoot = true;
            // Only blanks separate the four numbers here; a comma stays attached to its number and
            // makes the conversion fail.
            const QList<QStringView> box = attributes.value("viewBox"_L1).split(u' ', Qt::SkipEmptyParts);
            if (box.size() != 4)
                return std::nullopt;
            double b[4];
            for (int i = 0; i < 4; ++i) {
                bool ok = false;
                b[i] = box[i].toDouble(&ok);
                if (!ok)
                    return std::nullopt;
            }
            drawing.m_viewBox = QRectF(b[0], b[1], b[2], b[3]);
            continue;
        }
        if (!sawRoot)
            return std::nullopt;
        // A copy, so an element's own attributes do not reach its siblings; a group pushes the
        // copy for its children.
        Style style = styles.back();
        if (!readStyle(attributes, style))
            return std::nullopt;
        if (name == u"g") {
            styles.push_back(style);
            continue;
        }
        Shape shape {.filled = style.filled,
            .stroked = style.stroked,
            .strokeWidth = style.strokeWidth,
            .cap = style.cap};
        if (name == u"path") {
            auto path = pathFromData(attributes.value("d"_L1));
            if (!path)
                return std::nullopt;
            shape.path = std::move(*path);
            // QPainterPath starts out with the odd-even rule, so SVG's nonzero default has to be
            // set explicitly.
            shape.path.setFillRule(style.fillRule);
        } else if (name == u"circle") {
            const auto cx = number(attributes, "cx"_L1), cy = number(attributes, "cy"_L1),
                       r = number(attributes, "r"_L1);
            if (!cx || !cy || !r)
                return std::nullopt;
            // Centre and radius become the bounding box drawEllipse takes: centre (12, 12) with
            // radius 10 gives a box at (2, 2), 20 wide and 20 high.
            shape.circle = QRectF(*cx - *r, *cy - *r, 2 * *r, 2 * *r);
        } else {
            return std::nullopt;
        }
        drawing.m_shapes.push_back(std::move(shape));
    }
    // A parse error also ends the loop, so it has to be asked for here, or a file cut short would
    // pass as a smaller drawing.
    if (xml.hasError() || !sawRoot || drawing.m_viewBox.isEmpty())
        return std::nullopt;
    return drawing;
}

// Width and height are scaled separately, so bounds of another shape stretch the drawing. Save and
// restore give the caller back its transform, pen and brush, which tinted() needs for its fill
// afterwards.
void IconDrawing::render(QPainter &p, const QRectF &bounds) const
{
    const QRectF &source = m_viewBox;
    if (source.isEmpty())
        return;
    p.save();
    if (source != bounds) {
        QTransform scale;
        // Box (0, -960, 960, 960) into 24 by 24 at the origin scales by 0.025 and lands at y -24,
        // so the painter moves down by 24. The translation is set before the scale because
        // QPainter applies the later call to points first.
        scale.scale(bounds.width() / source.width(), bounds.height() / source.height());
        const QRectF scaled = scale.mapRect(source);
        p.translate(bounds.x() - scaled.x(), bounds.y() - scaled.y());
        p.scale(bounds.width() / source.width(), bounds.height() / source.height());
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Shape &shape : m_shapes) {
        // A copy of its own: the painter keeps what it works out from a path
        // with the path, and the drawing's paths stay for the process's life.
        QPainterPath path;
        if (!shape.circle) {
            path.addPath(shape.path);
            // addPath brings over the elements but not the fill rule.
            path.setFillRule(shape.path.fillRule());
        }
        const auto draw = [&] {
            if (shape.circle)
                p.drawEllipse(*shape.circle);
            else
                p.drawPath(path);
        };
        // The fill first, then the stroke over it.
        if (shape.filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            draw();
        }
        // A QPen of width 0 still draws a one pixel line, whereas a stroke of width 0 is to draw
        // nothing.
        if (shape.stroked && shape.strokeWidth != 0) {
            QPen pen(Qt::black, shape.strokeWidth, Qt::SolidLine, shape.cap, Qt::SvgMiterJoin);
            // Four is SVG's default miter limit.
            pen.setMiterLimit(4);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            draw();
        }
    }
    p.restore();
}

} // namespace tl::design
