/*
 * Checks the arithmetic behind the bar, pie and line charts, mostly through layout functions that
 * return plain numbers and need no widget. Slot widths, axis ranges, percentages and label density
 * are compared with worked values. The last tests use real chart widgets, one for finding the bar
 * under a point and one for the horizontal extent of what is painted.
 */
#include "tl_design/money_charts.h"

#include <QPainter>
#include <QPicture>
#include <gtest/gtest.h>

namespace tl::design {
namespace {

// Twelve labels, "01" to "12", padded with a zero to two digits.
QStringList months()
{
    QStringList out;
    for (int m = 1; m <= 12; ++m)
        out.push_back(QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')));
    return out;
}

TEST(BarChartLayout, FollowsTheSlotWidthTable)
{
    const std::vector<double> twelve(12, 10.0);
    struct Case {
        double width;
        double slot, bar, radius;
        int font, step;
    };
    // Twelve bars share the width: 240 / 12 gives a slot of 20 and a bar of 12, three fifths of
    // it. At a width of 36 the slot is 3 and the bar 2 instead of 1.8, so a minimum applies.
    // Narrow slots also get a smaller font and label only every second or sixth bar.
    for (const Case &c : {Case {240, 20, 12, 3, 9, 1}, Case {120, 10, 6, 3, 9, 2},
             Case {600, 50, 30, 3, 11, 1}, Case {24 * 12, 24, 14.4, 3, 10, 1}, Case {36, 3, 2, 1, 9, 6}}) {
        const BarChartLayout l = barChartLayout(twelve, months(), c.width);
        EXPECT_DOUBLE_EQ(l.slotWidth, c.slot) << c.width;
        // Three fifths of a slot is not always exact in binary, as with 14.4, hence the tolerance.
        EXPECT_NEAR(l.barWidth, c.bar, 1e-9) << c.width;
        EXPECT_DOUBLE_EQ(l.cornerRadius, c.radius) << c.width;
        EXPECT_EQ(l.labelFontSize, c.font) << c.width;
        EXPECT_EQ(l.labelStep, c.step) << c.width;
        EXPECT_EQ(l.labelArea, c.font + 13);
    }
    // A wide slot caps the bar at 56; no width given is 300.
    EXPECT_DOUBLE_EQ(barChartLayout(std::vector<double> {1}, {}, 1000).barWidth, 56);
    EXPECT_DOUBLE_EQ(barChartLayout(std::vector<double> {1, 2}, {}, 0).slotWidth, 150);
}

TEST(BarChartLayout, AxisCentresZeroWhenAnyValueIsNegative)
{
    // The largest magnitude is 100; with a fifth added it gives 120, mirrored below zero although
    // the lowest value is only -50.
    const BarChartLayout mixed = barChartLayout(std::vector<double> {100, -50}, {}, 200);
    EXPECT_DOUBLE_EQ(mixed.axisTop, 120);
    EXPECT_DOUBLE_EQ(mixed.axisBottom, -120);
    // With nothing but zeros the axis still runs from 0 to 1, so its range is never empty.
    const BarChartLayout zeros = barChartLayout(std::vector<double> {0, 0}, {}, 200);
    EXPECT_DOUBLE_EQ(zeros.axisTop, 1);
    EXPECT_DOUBLE_EQ(zeros.axisBottom, 0);
    // Without values the single slot takes the full width, where dividing by the count would
    // divide by zero.
    const BarChartLayout none = barChartLayout(std::vector<double> {}, {}, 200);
    EXPECT_DOUBLE_EQ(none.slotWidth, 200);
}

TEST(PieChartLayout, SharesRoundToWholePercentsAndTheLegendStopsAtEight)
{
    // Label and colour are the same for each slice, because only the values matter to these
    // checks.
    const auto pie = [](std::vector<double> values) {
        QList<PieSlice> slices;
        for (const double v : values)
            slices.push_back({QStringLiteral("s"), v, Qt::red});
        return pieChartLayout(slices);
    };
    EXPECT_EQ(pie({1, 2}).percents, (QList<int> {33, 67}));
    // Each share is rounded on its own, so three thirds add up to 99 and no slice is adjusted to
    // reach 100.
    EXPECT_EQ(pie({1, 1, 1}).percents, (QList<int> {33, 33, 33}));
    EXPECT_EQ(pie(std::vector<double>(10, 1)).legendLines, 8);
    // The limit concerns the legend only; all ten slices keep their percentage.
    EXPECT_EQ(pie(std::vector<double>(10, 1)).percents.size(), 10);
    EXPECT_TRUE(pie({}).empty);
    EXPECT_TRUE(pie({5, -5}).empty); // sums to zero
    EXPECT_FALSE(pie({1}).empty);
}

TEST(LineChartLayout, HeadroomAndLabelDensity)
{
    // Equal values have no spread to scale by, so the axis opens 100 to either side, a fifth of
    // 500.
    const LineChartLayout flat = lineChartLayout(std::vector<double> {500, 500, 500});
    EXPECT_DOUBLE_EQ(flat.axisBottom, 400);
    EXPECT_DOUBLE_EQ(flat.axisTop, 600);
    // With a spread of 100, headroom of 15 is added at both ends, which puts the bottom below
    // zero.
    const LineChartLayout rising = lineChartLayout(std::vector<double> {0, 100});
    EXPECT_DOUBLE_EQ(rising.axisBottom, -15);
    EXPECT_DOUBLE_EQ(rising.axisTop, 115);
    QList<int> shown;
    // Twelve points are too many to label each one, so every second label is shown; with eight
    // points all of them are.
    for (int i = 0; i < 12; ++i)
        if (lineLabelShown(i, 12))
            shown.push_back(i);
    EXPECT_EQ(shown, (QList<int> {0, 2, 4, 6, 8, 10}));
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(lineLabelShown(i, 8));
    // Index 8 lies past the last of eight points, so it has no label.
    EXPECT_FALSE(lineLabelShown(8, 8));
}

TEST(MoneyBarChart, ReportsTapsOnlyWhenAskedAndOnlyOverABar)
{
    MoneyBarChart chart;
    // At 240 wide each slot is 20 and each bar 12, leaving 4 free on either side. So x = 10 is the
    // middle of bar 0, x = 1 falls in the gap, and x = 230 is the middle of bar 11.
    chart.resize(240, 200);
    chart.setBars(months(), std::vector<double>(12, 10.0), Qt::green, Qt::red);
    EXPECT_EQ(chart.barAt({10, 100}), 0);
    EXPECT_EQ(chart.barAt({1, 100}), -1); // between bars
    EXPECT_EQ(chart.barAt({230, 100}), 11);
    chart.setSemanticLabel(QStringLiteral("Bar chart"));
    EXPECT_EQ(chart.accessibleName(), QStringLiteral("Bar chart"));
}

// Everything a chart paints, as recorded, stays inside the chart: the first
// and last axis labels move inward rather than lose their halves.
TEST(MoneyCharts, AxisLabelsStayWholeInsideTheChart)
{
    const QStringList days {QStringLiteral("11/01"), QStringLiteral("11/02"), QStringLiteral("11/03"),
        QStringLiteral("11/04"), QStringLiteral("11/05"), QStringLiteral("11/06"), QStringLiteral("11/07"),
        QStringLiteral("11/08"), QStringLiteral("11/09"), QStringLiteral("11/10")};
    MoneyLineChart line;
    line.resize(300, 200);
    line.setPoints(days, std::vector<double>(10, 5.0), Qt::blue);
    MoneyBarChart bars;
    bars.resize(960, 200);
    QStringList many;
    for (int i = 0; i < 30; ++i)
        many << QStringLiteral("11/%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    bars.setBars(many, std::vector<double>(30, 5.0), Qt::green, Qt::red);
    // The element type is spelled out because the two addresses have different types and could not
    // be deduced to a common one.
    for (QWidget *chart : std::initializer_list<QWidget *> {&line, &bars}) {
        QPicture drawn;
        {
            // The inner block ends the painter before the picture is read, so the recording is
            // complete when its bounds are taken.
            QPainter p(&drawn);
            chart->render(&p);
        }
        // Half a line's stroke may stand over the edge; half a label may not.
        const QRect inside = drawn.boundingRect();
        // Only the left and right edges are checked, as that is where the outermost labels could
        // stick out.
        EXPECT_GE(inside.left(), -2) << chart->metaObject()->className();
        EXPECT_LE(inside.right(), chart->width() + 2) << chart->metaObject()->className();
    }
}

} // namespace
} // namespace tl::design
