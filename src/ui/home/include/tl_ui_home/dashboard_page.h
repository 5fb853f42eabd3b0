#pragma once

// The Home destination's page: the open document at a glance, its cards in
// the order the document's home layout gives. UI thread; every figure is
// computed below it (tl_state's home figures) from the cells it binds.

#include "tl_core/async/life_guard.h"
#include "tl_design/icons.h"
#include "tl_reports/report_criteria.h"
#include "tl_state/home_dashboard.h"
#include "tl_ui_destination/area_module.h"

#include <QDialog>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tl {
class HomeCells;
class ReportCells;
class Clock;
namespace schedule {
struct ScheduleItem;
}
} // namespace tl

namespace tl::ui {

struct DashboardOptions {
    HomeCells &home;
    const Clock &clock;
    std::function<void(DestinationId)> goTo = {};
    // Make the accounts and the goals cards; none: the card is left out.
    std::function<QWidget *(QWidget *parent)> accountsCard = {};
    std::function<QWidget *(QWidget *parent)> goalsCard = {};
    // The Schedule page with the schedule's form over it; none: the page alone.
    std::function<void(const schedule::ScheduleItem &)> openSchedule = {};
    // The import page; none: the empty state's import button is disabled.
    std::function<void()> importData = {};
};

// A card that reads as one button: Return, Enter and Space press it.
class HomeButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // As tall as the lines laid out in it: the theme's minimum for buttons,
    // put on again with every change of theme, never cuts them.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Sets the report's criteria to the period alone, every filter cleared, and
// its kind, then shows the Reports page.
void openReportPreset(ReportCells &cells, const std::function<void(DestinationId)> &goTo,
    reports::ReportKind kind, const Period &period);

class DashboardPage final : public QWidget {
    Q_OBJECT
public:
    explicit DashboardPage(DashboardOptions options, QWidget *parent = nullptr);
    ~DashboardPage() override;

    [[nodiscard]] home::HomeLayoutController &layoutController() { return *m_layout; }
    // The figures last shown; none before the first.
    [[nodiscard]] const std::optional<home::HomeFigures> &figures() const { return m_figures; }
    [[nodiscard]] bool showsEmptyState() const;
    [[nodiscard]] bool isCompact() const { return m_compact; }
    // The card widget of a kind, shown or not; none for a card not made.
    [[nodiscard]] QWidget *card(home::HomeCard card) const;
    // The summary's four buttons, in order.
    [[nodiscard]] QList<HomeButton *> metricCards() const
    {
        ensureCards();
        return m_metrics;
    }
    // The cards in the order they stand, visible ones only.
    [[nodiscard]] QList<home::HomeCard> shownCards() const;
    // The fonts the cards draw their texts in, named before any card exists.
    [[nodiscard]] static std::vector<QFont> cardFonts();
    // Those and the welcome state's: every face of the page's own looks.
    [[nodiscard]] static std::vector<QFont> pageFonts();
    // The icons the page's cards and banner draw, in the colours of `root`'s
    // theme, a row's of each kind in its colour and in that of a bill due:
    // the cards take theirs from the same parts.
    [[nodiscard]] static std::vector<design::IconShot> cardIcons(const QWidget *root);
    // Loads those fonts, draws `icons` (see cardIcons) into the icons' cache
    // at `iconRatio` and draws the cards' most common characters in the
    // fonts, a piece a turn of the event loop, while `wanted` says so: for a
    // wait before the page, on its thread.
    static void warmUpWhile(std::vector<design::IconShot> icons, qreal iconRatio, std::function<bool()> wanted);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void bindPortfolio(std::int64_t portfolio);
    // The upcoming bills and the forecast read the schedules of every portfolio.
    void bindSchedules(QList<std::int64_t> portfolios);
    void scheduleRebuild();
    void rebuildLater();
    QCoro::Task<void> rebuildOnceRead(LifeGuard::Token alive);
    void rebuild();
    void figuresWorkedOut(home::HomeFigures figures, home::HomeInputs inputs);
    void figuresFailed(std::exception_ptr error);
    // The figures last worked out, in the cards.
    void showFigures();
    void contentArrived();
    QWidget *emptyState();
    void ensureCards() const;
    void buildHeader();
    void buildCards();
    void warmFonts();
    void placeCards();
    void applyCompact();
    void showSummary(const home::HomeFigures &f);
    void showCashFlow(const home::HomeFigures &f);
    void showTrend(const home::HomeFigures &f);
    void showRecent(const home::HomeFigures &f);
    void showUpcoming(const home::HomeFigures &f);
    void showForecast(const home::HomeFigures &f);
    void showBudgets(const home::HomeFigures &f);
    void openRecent(const home::RecentRow &row);
    void loadSample();

    struct Reads;
    DashboardOptions m_options;
    std::unique_ptr<Reads> m_reads;
    home::HomeLayoutController *m_layout;
    home::HomeFiguresWorker m_worker;
    std::optional<home::HomeFigures> m_figures;
    // The cards placed last, in order, and whether each showed.
    std::vector<std::pair<home::HomeCard, bool>> m_placed;
    bool m_compact = false;
    bool m_rebuildQueued = false;
    bool m_restyleQueued = false;
    QStackedWidget *m_stack;
    QScrollArea *m_scroll;
    QWidget *m_cards;
    QVBoxLayout *m_column;
    QToolButton *m_customize = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_emptyPage = nullptr;
    QPushButton *m_loadSample = nullptr;
    std::map<home::HomeCard, QWidget *> m_cardWidgets;
    QList<HomeButton *> m_metrics;
    QWidget *m_summary = nullptr;
    // The page has had its first size: the summary follows its width.
    bool m_sized = false;
    QWidget *m_budgetBody = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

// The cards' order and visibility, applied at once; no cancel.
class CustomizeHomeDialog final : public QDialog {
    Q_OBJECT
public:
    CustomizeHomeDialog(home::HomeLayoutController &controller, QWidget *parent = nullptr);

    // The row's controls of a card.
    [[nodiscard]] QCheckBox *checkOf(home::HomeCard card) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(const home::HomeLayout &layout);
    template<class W> W *rowControl(home::HomeCard card, const QString &suffix) const;

    home::HomeLayoutController &m_controller;
    QListWidget *m_list;
    QPushButton *m_reset;
    bool m_filling = false;
};

// Shows the dialog over `over`, modal; it deletes itself when closed.
CustomizeHomeDialog *showCustomizeHomeDialog(QWidget *over, home::HomeLayoutController &controller);

// The Home destination: the dashboard, and over it the full pages its cards open.
[[nodiscard]] Destination dashboardDestination(const AreaContext &context);
// The home area: the dashboard, its cards of other areas reached through the door.
[[nodiscard]] AreaModule homeModule(const AreaContext &context);

} // namespace tl::ui
