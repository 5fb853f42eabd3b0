#pragma once

#include "tl_design/theme.h"

#include <QRgb>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QPropertyAnimation;
class QScrollArea;
class QToolButton;

namespace tl::design {

// ---- budget gauge --------------------------------------------------------------

// The share of the limit used, 0 to 1; without a limit, full for anything used.
[[nodiscard]] double gaugeFillFraction(double value, double limit);

struct GaugeColors {
    QRgb track = 0;
    QRgb value = 0;
    // Strictly above an expense limit: the middle text turns negative.
    bool over = false;
};
// On track, near the limit from 0.75, at or over it from 1; an income goal
// never warns.
[[nodiscard]] GaugeColors gaugeColors(
    double value, double limit, bool incomeGoal, const FinanceColors &finance);

struct BudgetFigures {
    QString label;
    double value = 0; // used so far, in the goal's direction
    double limit = 0; // 0: no budget set
    bool incomeGoal = false;
    QString valueText;
    QString limitText;
};

// One budget goal as a 270° dial with the amount used in the middle.
class BudgetGauge : public QWidget {
    Q_OBJECT
public:
    using Figures = BudgetFigures;
    explicit BudgetGauge(Figures figures = {}, QWidget *parent = nullptr);
    void setFigures(Figures figures);
    [[nodiscard]] const Figures &figures() const noexcept { return m_figures; }
    [[nodiscard]] QSize sizeHint() const override { return {140, 140}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Figures m_figures;
};

// ---- scrollable reveal ---------------------------------------------------------

struct RevealEdges {
    bool top = false; // content hidden above
    bool bottom = false; // content hidden below

    friend bool operator==(const RevealEdges &, const RevealEdges &) = default;
};

inline constexpr int kRevealSlack = 8;
// Which edges hide content, with 8 px of slack at each end.
[[nodiscard]] RevealEdges revealEdges(int maximum, int minimum, int offset);
// Where "more below" scrolls: most of a page down, within the range.
[[nodiscard]] int revealScrollTarget(int offset, int viewport, int minimum, int maximum);

// A scrolling body that always shows its scroll bar, fades the edges that
// hide content and offers a button that scrolls down while content is below.
class ScrollableReveal : public QWidget {
    Q_OBJECT
public:
    explicit ScrollableReveal(QWidget *body, QWidget *parent = nullptr);
    [[nodiscard]] QScrollArea *area() const noexcept { return m_area; }
    [[nodiscard]] QToolButton *moreButton() const noexcept { return m_more; }
    [[nodiscard]] const RevealEdges &edges() const noexcept { return m_edges; }
    // Off: the button jumps instead of animating (reduced motion).
    void setAnimated(bool animated) { m_animated = animated; }
    void scrollDown();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void recompute();
    void place();

    QScrollArea *m_area;
    QWidget *m_topFade;
    QWidget *m_bottomFade;
    QToolButton *m_more;
    QPropertyAnimation *m_animation;
    RevealEdges m_edges;
    bool m_animated = true;
};

// ---- notices and marks ---------------------------------------------------------

// The explanation of a total that holds amounts converted without a rate;
// empty when nothing was.
[[nodiscard]] QString fxFallbackExplanation(
    const AppLocalizations &texts, const QStringList &convertedOneToOne, const QStringList &countedAtCost);

// "≈" beside such a total, explained in its tooltip; takes no space otherwise.
class FxFallbackIndicator : public QWidget {
    Q_OBJECT
public:
    explicit FxFallbackIndicator(QWidget *parent = nullptr);
    void setCodes(const QStringList &convertedOneToOne, const QStringList &countedAtCost = {});
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The one-time notice of pages that need the whole ledger; the page decides
// whether it shows (the register window policy and the seen flag).
class WholeLedgerDisclosureBanner : public QWidget {
    Q_OBJECT
public:
    explicit WholeLedgerDisclosureBanner(QWidget *parent = nullptr);

Q_SIGNALS:
    void dismissed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void restyle();
};

// The application's mark, 56 px square, drawn from its vector in the theme's
// primary colour; it reads as the product's name.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tl::design
