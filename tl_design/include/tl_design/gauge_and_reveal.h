#pragma once

#include "tl_design/bind.h"
#include "tl_design/theme.h"

#include <QRgb>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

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

// A scrolling body that shows its scroll bar while the content overflows,
// fades the edges that hide content and offers a button that scrolls down
// while content is below. It asks for the bar's width either way, so a
// body that grows past the height keeps the width it asked for.
// It asks for its body's whole size, up to its maximum height (70% of the
// screen when none is set), so a dialog opens showing its content and
// scrolls only what does not fit; a body that grows asks again.
class ScrollableReveal : public QWidget {
    Q_OBJECT
public:
    explicit ScrollableReveal(QWidget *body, QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QScrollArea *area() const noexcept { return m_area; }
    [[nodiscard]] QToolButton *moreButton() const noexcept { return m_more; }
    [[nodiscard]] const RevealEdges &edges() const noexcept { return m_edges; }
    // Off: the button jumps instead of animating (reduced motion).
    void setAnimated(bool animated) { m_animated = animated; }
    void scrollDown();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void recompute();
    void place();

    QScrollArea *m_area;
    QWidget *m_topFade;
    QWidget *m_bottomFade;
    QToolButton *m_more;
    QPropertyAnimation *m_animation;
    RevealEdges m_edges;
    bool m_barShown = false;
    bool m_animated = true;
};

// Grows a shown window to what its layout asks for (content that came after
// it opened), never past its screen and never smaller than it is.
void fitToContent(QWidget *window);
// The one sizing rule of dialogs: the window opens at what its layout asks
// for (a ScrollableReveal body asks for its content, up to its cap), bounded
// by the screen, not by the toolkit's two thirds of it. Call once, before it shows.
void openAtContentSize(QWidget *window);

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

// The one-time notice of pages that need the whole ledger, placed on the
// page of the destination with this English label. It shows only while a
// recent register window is in force and the notice is known unseen; it
// asks to be marked seen when dismissed, and when the user leaves its page
// after it was on screen there.
class WholeLedgerDisclosureBanner : public QWidget {
    Q_OBJECT
public:
    explicit WholeLedgerDisclosureBanner(QString destinationLabel = {}, QWidget *parent = nullptr);

    // The English labels of the shell's destinations, in their order.
    void setDestinations(const QStringList &englishLabels);
    void setSelectedDestination(int index);
    void setWindowBounded(bool bounded);
    // None while the flag still loads.
    void setSeen(std::optional<bool> seen);
    [[nodiscard]] bool shownOnItsPage() const noexcept { return m_shownOnPage; }
    // The mark before its text in `scheme`, drawn when the banner is made.
    [[nodiscard]] static IconShot infoIcon(const ColorScheme &scheme);

Q_SIGNALS:
    void dismissed();
    // Dismissed, or left after it was seen on its page.
    void markSeenRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void restyle();
    void restyleIcons();

    QString m_label;
    int m_pageIndex = -1;
    int m_selected = -1;
    bool m_bounded = false;
    std::optional<bool> m_seen;
    bool m_shownOnPage = false;
};

// Feeds the banner from the app-wide cells: the destination labels, the
// selected destination, the register window (its value true when bounded)
// and the seen flag, whose markSeen() is called when the banner asks.
template<WatchableCell Labels, WatchableCell Selected, WatchableCell Window, WatchableCell Seen>
WholeLedgerDisclosureBanner *followWholeLedgerDisclosure(
    WholeLedgerDisclosureBanner *banner, Labels &labels, Selected &selected, Window &window, Seen &seen)
{
    design::bind(banner, labels, [banner](const QStringList &l) { banner->setDestinations(l); });
    design::bind(banner, window, [banner](const auto &w) { banner->setWindowBounded(bool(w)); });
    // Read raw, so that a loading flag hides the banner instead of covering it.
    auto seenNow = [banner, &seen] {
        const auto v = seen.value();
        banner->setSeen(v.dataOrNull() ? std::optional<bool>(*v.dataOrNull()) : std::nullopt);
    };
    auto *watch = new detail::CellWatch(banner);
    detail::keepBuilt(*watch, seen);
    watch->subscription = std::make_shared<decltype(seen.subscribe(seenNow))>(seen.subscribe(seenNow));
    seenNow();
    design::bind(banner, selected, [banner](int index) { banner->setSelectedDestination(index); });
    QObject::connect(
        banner, &WholeLedgerDisclosureBanner::markSeenRequested, banner, [&seen] { seen.markSeen(); });
    return banner;
}

// The banner for the destination with this English label, fed from the
// app-wide state: its navigation's labels and selection, its register's
// window and seen flag.
template<class State>
requires requires(State &s)
{
    s.navigation().destinationLabels();
    s.registerView().wholeLedgerDisclosureSeen().markSeen();
}
WholeLedgerDisclosureBanner *wholeLedgerDisclosureBanner(
    const QString &destinationLabel, State &state, QWidget *parent)
{
    return followWholeLedgerDisclosure(new WholeLedgerDisclosureBanner(destinationLabel, parent),
        state.navigation().destinationLabels(), state.navigation().selectedSection(),
        state.registerView().windowSince(), state.registerView().wholeLedgerDisclosureSeen());
}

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
