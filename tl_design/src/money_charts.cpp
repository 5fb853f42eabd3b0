/*
 * Works out the geometry of a pie, a bar and a line chart, then paints them and resolves taps. The
 * free layout functions turn values into axis ranges, widths and percentages, and painting and hit
 * testing both call them afresh, so the two agree on the settled chart. A setter that receives
 * changed data stores it and restarts a short animation, whose ticks request repaints. Bars and
 * lines blend from m_from to m_values by the animation's progress, while the pie opens from
 * nothing. Taps are tested against the final values, even while the drawing is still moving.
 */
#include "tl_design/money_charts.h"

#include "tl_design/theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tl::design {
namespace {

// An axis label centred under its point, moved inward at the chart's edges
// so that the first and last are never cut.
QRectF labelBox(
    const QPainter &p, const QString &label, double centre, double chartWidth, double top, double height)
{
    // The two extra pixels leave slack beside the measured text; a label wider than the chart is
    // held to the chart's width.
    const double w = std::min(QFontMetricsF(p.font()).horizontalAdvance(label) + 2, chartWidth);
    // std::clamp needs an upper bound that is not below the lower one, which the inner max
    // ensures. In a chart 300 wide, a label of 40 centred at 10 starts at 0 instead of -10, and
    // one centred at 295 starts at 260 instead of 275.
    const double left = std::clamp(centre - w / 2, 0.0, std::max(0.0, chartWidth - w));
    return QRectF(left, top, w, height);
}

constexpr int kAnimationMs = 150;
constexpr double kPieBox = 120;
constexpr double kPieHole = 28;
constexpr double kPieSection = 26;
constexpr int kLegendLines = 8;

// The animation is a child of the chart and dies with it, so the captured pointer cannot outlive
// its widget. It is returned idle; the setters start it when data changes.
QVariantAnimation *chartAnimation(QWidget *chart)
{
    auto *animation = new QVariantAnimation(chart);
    animation->setDuration(kAnimationMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(animation, &QVariantAnimation::valueChanged, chart, [chart] { chart->update(); });
    return animation;
}

// An animation that is not running counts as finished. A chart painted before its first start, or
// after the end, therefore shows its full values and not whatever the animation last held.
double progress(const QVariantAnimation *animation)
{
    return animation->state() == QAbstractAnimation::Running ? animation->currentValue().toDouble() : 1.0;
}

QFont sized(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

// A scheme whose onSurfaceVariant is zero falls back to onSurface, as zero would be a fully
// transparent colour.
QColor muted(const QWidget *widget)
{
    const ColorScheme scheme = schemeOf(widget);
    return QColor::fromRgba(scheme.onSurfaceVariant ? scheme.onSurfaceVariant : scheme.onSurface);
}

// The drawing stands for nothing on its own: the label speaks for it.
void describe(QWidget *chart, const QString &label)
{
    chart->setAccessibleName(label);
    chart->setAccessibleDescription(QString());
}

} // namespace

// Only the largest magnitude sets the scale. One negative value makes the axis symmetrical, which
// puts the zero line in the middle of the plot; otherwise zero lies on its lower edge.
BarChartLayout barChartLayout(
    std::span<const double> values, const QStringList &labels, double availableWidth)
{
    BarChartLayout out;
    double largest = 0;
    bool negative = false;
    for (const double v : values) {
        largest = std::max(largest, std::abs(v));
        negative = negative || v < 0;
    }
    // The tallest bar leaves headroom: values 50 and -100 give an axis from 120 down to -120. With
    // no values, or only zeros, the top is 1 so that paintEvent never divides by an empty range.
    out.axisTop = largest == 0 ? 1 : 1.2 * largest;
    out.axisBottom = negative ? -out.axisTop : 0;
    // A widget without a width yet is laid out as if 300 wide, which keeps slotWidth above zero
    // for the divisions that follow.
    const double width = availableWidth > 0 ? availableWidth : 300;
    out.slotWidth = width / double(std::max<std::size_t>(1, values.size()));
    // A bar takes 60% of its slot, up to 56 pixels: a slot of 100 gives 56, a slot of 50 gives 30.
    const double wide = 0.6 * out.slotWidth;
    out.barWidth = std::min(wide, 56.0);
    // Very dense charts widen their bars so they stay visible, but never past 85% of the slot. A
    // slot of 3 gives 2 instead of 1.8, a slot of 2 gives 1.7 instead of 1.2, and a slot of 5
    // keeps its 3.
    if (wide < 6)
        out.barWidth = std::max(wide, std::min(0.85 * out.slotWidth, 2.0));
    out.cornerRadius = std::min(out.barWidth / 2, 3.0);
    out.labelFontSize = out.slotWidth >= 40 ? 11 : out.slotWidth >= 24 ? 10 : 9;
    qsizetype longest = 0;
    for (const QString &label : labels)
        longest = std::max(longest, label.size());
    // Text width is estimated as 0.62 of the font size per character, plus 4 pixels of space. With
    // 8 characters at size 10 and slots of 30, that is 53.6 / 30, rounded up to 2, so every second
    // label is drawn.
    const double step = std::ceil((double(longest) * out.labelFontSize * 0.62 + 4) / out.slotWidth);
    // Clamped while still a double, because a tiny slot could give a step too large for int. The
    // lower bound of 1 matters as paintEvent takes a remainder by this number.
    out.labelStep = int(std::clamp(step, 1.0, 1048576.0));
    // The 13 matches paintEvent, which leaves 4 pixels under the plot and gives the label box the
    // font size plus 9.
    out.labelArea = out.labelFontSize + 13;
    return out;
}

// The height at which all the legend lines fit. It must use the same 12 pixel font and 2 pixel
// spacing as paintEvent: a font height of 15 gives 17 * 8 = 136. Below this height the chart still
// works but drops legend lines.
int MoneyPieChart::fullHeight() const
{
    const QFontMetricsF metrics(sized(font(), 12));
    return std::max(120, int(std::ceil((metrics.height() + 2) * kLegendLines)));
}

// Percentages are rounded one by one, so they need not add up to 100: three equal slices give 33
// each.
PieChartLayout pieChartLayout(const QList<PieSlice> &slices)
{
    PieChartLayout out;
    for (const PieSlice &s : slices)
        out.total += s.value;
    // Written as a negation so that a NaN total also counts as empty. Returning here keeps the
    // division below away from a zero total and leaves percents without entries.
    out.empty = slices.isEmpty() || !(out.total > 0);
    if (out.empty)
        return out;
    for (const PieSlice &s : slices) {
        const double share = s.value / out.total * 100;
        // Halves round away from zero on both sides: 12.5 becomes 13 and -12.5 becomes -13.
        out.percents.push_back(int(share < 0 ? -std::floor(-share + 0.5) : std::floor(share + 0.5)));
    }
    out.legendLines = int(std::min<qsizetype>(kLegendLines, slices.size()));
    return out;
}

// The axis follows the range of the values and does not have to include zero. Without values the
// layout keeps its defaults.
LineChartLayout lineChartLayout(std::span<const double> values)
{
    LineChartLayout out;
    if (values.empty())
        return out;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // Values from 100 to 300 get 30 on either side, an axis from 70 to 330. A flat series has no
    // range to take a share of, so it gets 100 each way, which puts the line at mid height.
    const double headroom = *hi == *lo ? 100 : (*hi - *lo) * 0.15;
    out.axisBottom = *lo - headroom;
    out.axisTop = *hi + headroom;
    return out;
}

// Up to eight labels all appear; from nine on only even indexes do, so nine labels show 0, 2, 4, 6
// and 8, while with ten the last one is left out.
bool lineLabelShown(int index, int labelCount)
{
    if (index < 0 || index >= labelCount)
        return false;
    return labelCount <= 8 || index % 2 == 0;
}

// ---- pie ---------------------------------------------------------------------

MoneyPieChart::MoneyPieChart(QWidget *parent)
    : QWidget(parent)
    , m_animation(chartAnimation(this))
{
    setMinimumHeight(int(kPieBox));
}

void MoneyPieChart::setSlices(QList<PieSlice> slices)
{
    // Setting equal slices again must not replay the opening animation.
    if (slices == m_slices)
        return;
    m_slices = std::move(slices);
    // Starting an animation that is already running does nothing, so it is stopped first to begin
    // again from zero.
    m_animation->stop();
    m_animation->start();
    update();
}

void MoneyPieChart::setEmptyText(QString text)
{
    m_emptyText = std::move(text);
    update();
}

void MoneyPieChart::setSemanticLabel(const QString &label)
{
    describe(this, label);
}

// The ring sits in a box 120 wide at the left edge, centred vertically, and the legend takes the
// rest of the width. Only the ring is animated; the legend shows its final shares at once.
void MoneyPieChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PieChartLayout layout = pieChartLayout(m_slices);
    if (layout.empty) {
        p.setPen(muted(this));
        p.setFont(sized(font(), 14));
        p.drawText(rect(), Qt::AlignCenter, m_emptyText);
        return;
    }
    const double t = progress(m_animation);
    const QPointF centre(kPieBox / 2, height() / 2.0);
    const double outer = kPieHole + kPieSection;
    const double middle = kPieHole + kPieSection / 2;
    // One pixel between sections, as an angle at the middle of the ring.
    const double gap = m_slices.size() > 1 ? 1.0 / middle * 180 / std::numbers::pi : 0;
    double start = 90; // from twelve o'clock, clockwise
    for (const PieSlice &s : m_slices) {
        // Scaling by t opens the ring clockwise. A quarter of the total covers 45 degrees halfway
        // through and 90 at the end.
        const double sweep = s.value / layout.total * 360 * t;
        // At the middle radius of 41 the gap is about 1.4 degrees. A slice of 0.3% sweeps only
        // 1.08, so it is not drawn, though it keeps its legend line.
        const double drawn = std::max(0.0, sweep - gap);
        if (drawn > 0) {
            QPainterPath path;
            const QRectF outerBox(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
            const QRectF innerBox(centre.x() - kPieHole, centre.y() - kPieHole, 2 * kPieHole, 2 * kPieHole);
            // Half the gap is left at each end. The outer arc runs clockwise, which is negative in
            // Qt, and the inner arc runs back; arcTo joins the two with a straight edge and
            // closeSubpath adds the other.
            path.arcMoveTo(outerBox, start - gap / 2);
            path.arcTo(outerBox, start - gap / 2, -drawn);
            path.arcTo(innerBox, start - gap / 2 - drawn, drawn);
            path.closeSubpath();
            p.fillPath(path, s.color);
        }
        // Moves on by the whole sweep, gap included and even if nothing was drawn, so later
        // sections keep their true place.
        start -= sweep;
    }
    // The legend: swatch, label and share of the first slices.
    const QFont small = sized(font(), 12);
    const QFontMetricsF metrics(small);
    const double lineHeight = metrics.height() + 2;
    const double left = kPieBox + 16;
    const double right = width();
    // A line that would be cut by the chart's edge is left out whole.
    const int lines = std::min(layout.legendLines, int(height() / lineHeight));
    double y = std::max(0.0, (height() - lineHeight * lines) / 2);
    p.setFont(small);
    // legendLines never exceeds the number of slices, so both m_slices and percents hold an entry
    // for each index here.
    for (int i = 0; i < lines; ++i) {
        const PieSlice &s = m_slices[i];
        const QRectF line(left, y, right - left, lineHeight);
        QPainterPath swatch;
        swatch.addRoundedRect(QRectF(left, line.center().y() - 5, 10, 10), 2, 2);
        p.fillPath(swatch, s.color);
        const QString share = QString::number(layout.percents[i]) + QLatin1Char('%');
        const double shareWidth = metrics.horizontalAdvance(share);
        const double labelLeft = left + 16;
        // The label gets what the share leaves over. At a width of 300 with a share 30 wide, that
        // is 300 - 152 - 30 - 8 = 110. A narrow chart ends at zero, not at a negative width.
        const double labelWidth = std::max(0.0, right - labelLeft - shareWidth - 8);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRectF(labelLeft, y, labelWidth, lineHeight), Qt::AlignVCenter | Qt::AlignLeft,
            metrics.elidedText(s.label, Qt::ElideRight, labelWidth));
        p.setPen(muted(this));
        p.drawText(
            QRectF(right - shareWidth, y, shareWidth, lineHeight), Qt::AlignVCenter | Qt::AlignRight, share);
        y += lineHeight;
    }
}

// ---- bars --------------------------------------------------------------------

MoneyBarChart::MoneyBarChart(QWidget *parent)
    : QWidget(parent)
    , m_animation(chartAnimation(this))
{
}

// A change in the middle of an animation carries on smoothly, because the blended heights become
// the new starting heights.
void MoneyBarChart::setBars(QStringList labels, std::vector<double> values, QColor positive, QColor negative)
{
    const bool same
        = labels == m_labels && values == m_values && positive == m_positive && negative == m_negative;
    if (same)
        return;
    // Start from what is drawn now; bars that are new grow from zero.
    std::vector<double> from(values.size(), 0.0);
    // Read before stop(), since a stopped animation reports 1.0 and the bars would jump to their
    // old targets.
    const double t = progress(m_animation);
    // A bar on its way from 0 to 100 that is interrupted at 0.4 starts the next run from 40. This
    // needs the old m_from and m_values, so it comes before either is replaced.
    for (std::size_t i = 0; i < from.size() && i < m_values.size(); ++i)
        from[i] = (i < m_from.size() ? m_from[i] : 0) * (1 - t) + m_values[i] * t;
    m_from = std::move(from);
    m_labels = std::move(labels);
    m_values = std::move(values);
    m_positive = positive;
    m_negative = negative;
    m_animation->stop();
    m_animation->start();
    update();
}

void MoneyBarChart::setSemanticLabel(const QString &label)
{
    describe(this, label);
}

// Only the horizontal distance to the bar counts, so the whole column of the plot responds and a
// bar of little or no height can still be tapped. The label strip does not respond.
int MoneyBarChart::barAt(QPointF point) const
{
    const BarChartLayout layout = barChartLayout(m_values, m_labels, width());
    if (m_values.empty() || point.y() < 0 || point.y() > height() - layout.labelArea)
        return -1;
    // The cast cuts towards zero, so a point slightly left of the chart also yields 0; the
    // distance check below turns it away.
    const int index = int(point.x() / layout.slotWidth);
    if (index < 0 || index >= int(m_values.size()))
        return -1;
    const double centre = (index + 0.5) * layout.slotWidth;
    // With slots of 50 and bars of 30, index 2 has its centre at 125 and responds from 110 to 140.
    return std::abs(point.x() - centre) <= layout.barWidth / 2 ? index : -1;
}

void MoneyBarChart::mouseReleaseEvent(QMouseEvent *event)
{
    // Without a handler the event goes to the base class, which ignores it so that a parent widget
    // can receive it. With a handler, a left release that misses every bar is still consumed.
    if (!m_onTap || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    if (const int bar = barAt(event->position()); bar >= 0)
        m_onTap(bar);
}

void MoneyBarChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale comes from the target values, so the axis changes at once and only the bars move.
    const BarChartLayout layout = barChartLayout(m_values, m_labels, width());
    const double plot = std::max(1.0, double(height() - layout.labelArea));
    // Maps the top of the axis to 0 and its bottom to the plot's height. With an axis from 120 to
    // -120 and a plot of 200, the value 60 lies at 50 and zero at 100.
    const auto yOf
        = [&](double v) { return (layout.axisTop - v) / (layout.axisTop - layout.axisBottom) * plot; };
    const double t = progress(m_animation);
    const double zero = yOf(0);
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const double target = m_values[i];
        const double v = (i < m_from.size() ? m_from[i] : 0) * (1 - t) + target * t;
        const double centre = (double(i) + 0.5) * layout.slotWidth;
        // Sorting the two edges gives negative bars, which hang below the zero line, a rectangle
        // of positive height too.
        const double top = std::min(yOf(v), zero);
        const double bottom = std::max(yOf(v), zero);
        const QRectF bar(centre - layout.barWidth / 2, top, layout.barWidth, std::max(bottom - top, 0.0));
        const double r = std::min(layout.cornerRadius, bar.height());
        // Round the end away from zero only.
        QPainterPath path;
        path.addRoundedRect(bar, r, r);
        QPainterPath square;
        // A plain rectangle over the half next to zero squares off its two corners once united
        // with the rounded one. The side and the colour follow the target, so a bar that changes
        // sign has its new look from the first frame.
        if (target >= 0)
            square.addRect(bar.adjusted(0, bar.height() / 2, 0, 0));
        else
            square.addRect(bar.adjusted(0, 0, 0, -bar.height() / 2));
        p.fillPath(path.united(square), target >= 0 ? m_positive : m_negative);
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(sized(font(), layout.labelFontSize));
    // Labels without a matching value are not drawn.
    for (qsizetype i = 0; i < m_labels.size() && i < qsizetype(m_values.size()); ++i) {
        if (i % layout.labelStep != 0)
            continue;
        const double centre = (double(i) + 0.5) * layout.slotWidth;
        p.drawText(labelBox(p, m_labels[i], centre, width(), plot + 4, layout.labelFontSize + 9),
            Qt::AlignHCenter | Qt::AlignTop, m_labels[i]);
    }
}

// ---- line --------------------------------------------------------------------

MoneyLineChart::MoneyLineChart(QWidget *parent)
    : QWidget(parent)
    , m_animation(chartAnimation(this))
{
}

void MoneyLineChart::setPoints(QStringList labels, std::vector<double> values, QColor color)
{
    if (labels == m_labels && values == m_values && color == m_color)
        return;
    // paintEvent reads m_from by the index of m_values, so the two must have the same length. When
    // the number of points changes, the new values serve as their own start and the line appears
    // in place without moving. Otherwise it starts from the previous targets, even if an animation
    // was still running.
    m_from = values.size() == m_values.size() ? m_values : values;
    m_labels = std::move(labels);
    m_values = std::move(values);
    m_color = color;
    m_animation->stop();
    m_animation->start();
    update();
}

void MoneyLineChart::setSemanticLabel(const QString &label)
{
    describe(this, label);
}

// Points spread from edge to edge: five of them in a width of 400 lie at 0, 100, 200, 300 and 400,
// and a single one is centred. With an axis from 70 to 330 and a plot of 260, the value 200 lands
// at 130. The axis comes from m_values, also when a blended value is passed in.
QPointF MoneyLineChart::position(int index, double value) const
{
    const LineChartLayout layout = lineChartLayout(m_values);
    const double plot = std::max(1.0, double(height() - layout.labelArea));
    const std::size_t n = m_values.size();
    const double x = n <= 1 ? width() / 2.0 : double(index) * width() / double(n - 1);
    const double span = layout.axisTop - layout.axisBottom;
    const double y = span > 0 ? (layout.axisTop - value) / span * plot : plot / 2;
    return {x, y};
}

// Returns the first point within 10 pixels, not the nearest: where two circles overlap, the lower
// index wins.
int MoneyLineChart::pointAt(QPointF point) const
{
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const QPointF at = position(int(i), m_values[i]);
        if (std::hypot(at.x() - point.x(), at.y() - point.y()) <= 10)
            return int(i);
    }
    return -1;
}

void MoneyLineChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_onTap || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    if (const int index = pointAt(event->position()); index >= 0)
        m_onTap(index);
}

void MoneyLineChart::paintEvent(QPaintEvent *)
{
    if (m_values.empty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LineChartLayout layout = lineChartLayout(m_values);
    const double plot = std::max(1.0, double(height() - layout.labelArea));
    const double t = progress(m_animation);
    QPainterPath line;
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const double v = m_from[i] * (1 - t) + m_values[i] * t;
        const QPointF at = position(int(i), v);
        i == 0 ? line.moveTo(at) : line.lineTo(at);
    }
    QPainterPath area = line;
    // Drops from the last point to the plot's lower edge, runs back under the first and closes.
    // This is done on a copy, so the stroked line itself stays open and gets no border at the
    // sides or bottom.
    area.lineTo(line.currentPosition().x(), plot);
    area.lineTo(position(0, 0).x(), plot);
    area.closeSubpath();
    QColor fill = m_color;
    fill.setAlphaF(0.15f);
    p.fillPath(area, fill);
    p.setPen(QPen(m_color, 2));
    p.drawPath(line);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(sized(font(), 9));
    const int count = int(m_labels.size());
    for (int i = 0; i < count && i < int(m_values.size()); ++i) {
        if (!lineLabelShown(i, count))
            continue;
        // Only x is used here, and it does not depend on the value passed.
        const double x = position(i, 0).x();
        p.drawText(
            labelBox(p, m_labels[i], x, width(), plot + 4, 18), Qt::AlignHCenter | Qt::AlignTop, m_labels[i]);
    }
}

} // namespace tl::design
