#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <span>
#include <vector>

class QVariantAnimation;

namespace tl::design {

// ---- layout maths, pure -----------------------------------------------------

struct BarChartLayout {
    double axisTop = 1;
    double axisBottom = 0;
    double slotWidth = 0;
    double barWidth = 0;
    double cornerRadius = 0;
    int labelFontSize = 9;
    int labelStep = 1; // only bars whose index is a multiple get their label
    int labelArea = 22; // reserved under the bars
};
// `availableWidth` of zero or less stands for an unbounded width (300).
[[nodiscard]] BarChartLayout barChartLayout(
    std::span<const double> values, const QStringList &labels, double availableWidth);

struct PieSlice {
    QString label;
    double value = 0;
    QColor color;
    bool operator==(const PieSlice &) const = default;
};

struct PieChartLayout {
    bool empty = true; // nothing above zero to draw: the empty text instead
    double total = 0;
    QList<int> percents; // each slice's whole share, halves away from zero
    int legendLines = 0; // the first 8 slices only
};
[[nodiscard]] PieChartLayout pieChartLayout(const QList<PieSlice> &slices);

struct LineChartLayout {
    double axisBottom = 0;
    double axisTop = 0;
    int labelArea = 22;
};
[[nodiscard]] LineChartLayout lineChartLayout(std::span<const double> values);
// Past 8 labels only the even positions are labelled.
[[nodiscard]] bool lineLabelShown(int index, int labelCount);

// ---- the charts --------------------------------------------------------------
// Each draws what it is given, animates a change over 150 ms linearly, and
// shows assistive technology its label alone.

// Shares of a whole: a ring of sections and a legend of the first 8.
class MoneyPieChart final : public QWidget {
    Q_OBJECT
public:
    explicit MoneyPieChart(QWidget *parent = nullptr);
    void setSlices(QList<PieSlice> slices);
    void setEmptyText(QString text);
    void setSemanticLabel(const QString &label);
    [[nodiscard]] const QList<PieSlice> &slices() const { return m_slices; }
    // Tall enough for the pie and every line of its legend.
    [[nodiscard]] int fullHeight() const;
    [[nodiscard]] QSize sizeHint() const override { return {320, fullHeight()}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<PieSlice> m_slices;
    QString m_emptyText;
    QVariantAnimation *m_animation;
};

// One bar per labelled value, up in the positive colour and down in the
// negative one; a tap over a bar reports its index when taps are asked for.
class MoneyBarChart final : public QWidget {
    Q_OBJECT
public:
    explicit MoneyBarChart(QWidget *parent = nullptr);
    void setBars(QStringList labels, std::vector<double> values, QColor positive, QColor negative);
    void setSemanticLabel(const QString &label);
    void setOnTap(std::function<void(int)> onTap) { m_onTap = std::move(onTap); }
    [[nodiscard]] const QStringList &labels() const { return m_labels; }
    [[nodiscard]] const std::vector<double> &values() const { return m_values; }
    // The bar under a point of the widget, or -1.
    [[nodiscard]] int barAt(QPointF point) const;
    [[nodiscard]] QSize sizeHint() const override { return {300, 200}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QStringList m_labels;
    std::vector<double> m_values;
    std::vector<double> m_from;
    QColor m_positive;
    QColor m_negative;
    std::function<void(int)> m_onTap;
    QVariantAnimation *m_animation;
};

// A trend line over labelled points, the area below it tinted.
class MoneyLineChart final : public QWidget {
    Q_OBJECT
public:
    explicit MoneyLineChart(QWidget *parent = nullptr);
    void setPoints(QStringList labels, std::vector<double> values, QColor color);
    void setSemanticLabel(const QString &label);
    void setOnTap(std::function<void(int)> onTap) { m_onTap = std::move(onTap); }
    // The first point within 10 pixels of a point of the widget, or -1.
    [[nodiscard]] int pointAt(QPointF point) const;
    [[nodiscard]] QSize sizeHint() const override { return {300, 160}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    [[nodiscard]] QPointF position(int index, double value) const;

    QStringList m_labels;
    std::vector<double> m_values;
    std::vector<double> m_from;
    QColor m_color;
    std::function<void(int)> m_onTap;
    QVariantAnimation *m_animation;
};

} // namespace tl::design
