/*
 * Shows a short goals summary on the home screen and supplies the factory that puts it there. A
 * watch on the active portfolio replaces the goals and ledger watches; their results land in
 * m_entries and m_ledger, and refresh() rebuilds the rows from those two. rowTexts(), moreText()
 * and barColors() read the shown state back from the widgets by object name, so the names set in
 * refresh() have to match. A click or key on the body, or the add button, calls m_openGoals, which
 * goalsHomeCard() wires to create and open a GoalsPage.
 */
#include "tl_ui_goals/goals_page.h"

#include "tl_design/bind.h"
#include "tl_design/icons.h"
#include "tl_design/progress_track.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"
#include "tl_design/wrapped_label.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/app_state.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// The rows shown before the rest is summed up in one line: with 5 goals the card lists 3 and the
// last line is given the count 2.
constexpr int kShownGoals = 3;

} // namespace

GoalsSummaryPanel::GoalsSummaryPanel(
    GoalsScreenOptions options, std::function<void()> openGoals, QWidget *parent)
    : QFrame(parent)
    , m_options(options)
    , m_openGoals(std::move(openGoals))
    , m_goals(m_options.goals.goals())
    , m_accounts(m_options.goals.accounts())
{
    setObjectName(QStringLiteral("home-goals-card"));
    setProperty("card", true);
    const AppLocalizations &texts = l10n(this);
    auto *column = new QVBoxLayout(this);
    auto *top = new QHBoxLayout();
    auto *title = new QLabel(texts.goalsTitle(), this);
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    top->addWidget(title, 1);
    m_add = new QToolButton(this);
    m_add->setObjectName(QStringLiteral("home-goals-add"));
    m_add->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).primary)));
    m_add->setToolTip(texts.goalsAdd());
    m_add->setAccessibleName(texts.goalsAdd());
    m_add->setAutoRaise(true);
    top->addWidget(m_add);
    column->addLayout(top);
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("home-goals-body"));
    // A plain widget takes no keyboard focus by default; without this policy the key handling in
    // eventFilter() would not be reached by tabbing.
    m_body->setFocusPolicy(Qt::StrongFocus);
    m_body->setCursor(Qt::PointingHandCursor);
    m_body->setAccessibleName(texts.goalsTitle());
    m_body->installEventFilter(this);
    m_rows = new QVBoxLayout(m_body);
    m_rows->setContentsMargins(4, 4, 4, 4);
    m_rows->setSpacing(6);
    column->addWidget(m_body);
    // The data watches are bound to this zero-sized widget instead of the card body, so they take
    // no room in the layout.
    m_ledgerHost = new QWidget(this);
    m_ledgerHost->setFixedSize(0, 0);
    connect(m_add, &QToolButton::clicked, this, [this] {
        if (m_openGoals)
            m_openGoals();
    });

    // m_entries is still empty here, so this puts up the hint until the first goals arrive.
    refresh();
    design::bind(this, m_options.goals.activePortfolio(), [this](std::int64_t portfolio) {
        // The watches of the previous portfolio go first; left alive, they could still write its
        // goals or balances over the new ones.
        delete m_goalsWatch;
        delete m_ledgerWatch;
        // Goals not loaded or failed count as none: the hint shows.
        m_goalsWatch
            = design::bind(m_ledgerHost, m_goals.goals(portfolio), [this](const QList<GoalEntry> &goals) {
                  // Goals and ledger arrive independently and in either order. Each result is
                  // stored and the rows are rebuilt with whatever the other one holds at that
                  // moment.
                  m_entries = goals;
                  refresh();
              });
        m_ledgerWatch = design::bind(m_ledgerHost,
            m_accounts.ledger({.portfolioId = portfolio, .marks = m_options.goals.numberMarks().value()}),
            [this](const AccountsLedger &ledger) {
                m_ledger = ledger;
                refresh();
            });
    });
}

GoalsSummaryPanel::~GoalsSummaryPanel() = default;

// Puts in goals and a ledger directly, without the watches. A later result from a watch replaces
// its half again.
void GoalsSummaryPanel::showGoals(const QList<GoalEntry> &goals, const AccountsLedger &ledger)
{
    m_entries = goals;
    m_ledger = ledger;
    refresh();
}

// Throws away the current rows and builds new ones from m_entries and m_ledger, so it can be
// called after either changes. The order of m_entries decides which goals make it onto the card.
void GoalsSummaryPanel::refresh()
{
    design::retireLayoutItems(m_rows);
    const AppLocalizations &texts = l10n(this);
    if (m_entries.isEmpty()) {
        auto *hint = new design::WrappedLabel(texts.goalsCardHint(), m_body);
        hint->setObjectName(QStringLiteral("home-goals-hint"));
        hint->setProperty("tone", QStringLiteral("variant"));
        m_rows->addWidget(hint);
        // Without goals the hint stands alone; no rows and no count line follow.
        return;
    }
    const QRgb achieved = design::FinanceColors::palette(design::schemeOf(this).brightness, false).positive;
    const QRgb primary = design::schemeOf(this).primary;
    // The smaller of the two bounds keeps the loop inside the list: 2 goals give 2 rows, 5 goals
    // give 3.
    for (qsizetype k = 0; k < std::min<qsizetype>(kShownGoals, m_entries.size()); ++k) {
        const GoalEntry &goal = m_entries[k];
        const GoalType type = goalTypeOf(goal.typeCode);
        const double progress = goalProgress(goalBalanceOf(goal, m_ledger), goal.targetAmount, type);
        auto *row = new QWidget(m_body);
        row->setObjectName(QStringLiteral("home-goal-row"));
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(3);
        auto *line = new QHBoxLayout();
        auto *name = new QLabel(goal.name, row);
        name->setObjectName(QStringLiteral("home-goal-name"));
        // Ignoring the width hint lets a long name be cut off instead of widening the card or
        // pushing out the percentage.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto *percent = new QLabel(QStringLiteral("%1%").arg(goalPercent(progress)), row);
        percent->setObjectName(QStringLiteral("home-goal-percent"));
        percent->setProperty("textStyle", QStringLiteral("bodySmall"));
        line->addWidget(name, 1);
        line->addWidget(percent);
        rowColumn->addLayout(line);
        auto *bar = new design::ProgressTrack(progress, goalAchieved(progress) ? achieved : primary, 5, row);
        bar->setObjectName(QStringLiteral("home-goal-bar"));
        rowColumn->addWidget(bar);
        m_rows->addWidget(row);
    }
    if (m_entries.size() > kShownGoals) {
        auto *more = new QLabel(texts.dashGoalsMore(int(m_entries.size() - kShownGoals)), m_body);
        more->setObjectName(QStringLiteral("home-goals-more"));
        more->setProperty("textStyle", QStringLiteral("bodySmall"));
        more->setProperty("tone", QStringLiteral("variant"));
        m_rows->addWidget(more);
    }
}

namespace {

// The widgets the card's body shows now, in order; retired ones are gone from it.
QList<QWidget *> shownIn(QLayout *layout)
{
    QList<QWidget *> out;
    // Layout items without a widget, such as spacers, give null here and are skipped.
    for (int k = 0; k < layout->count(); ++k)
        if (QWidget *w = layout->itemAt(k)->widget())
            out << w;
    return out;
}

} // namespace

// Gives one "name percent" text for each goal row, such as "Car 40%". The hint and the count line
// have no children with these names, so they drop out.
QStringList GoalsSummaryPanel::rowTexts() const
{
    QStringList out;
    for (QWidget *row : shownIn(m_rows)) {
        const auto *name = row->findChild<QLabel *>(QStringLiteral("home-goal-name"));
        const auto *percent = row->findChild<QLabel *>(QStringLiteral("home-goal-percent"));
        if (name && percent)
            out << name->text() + QLatin1Char(' ') + percent->text();
    }
    return out;
}

// Returns an empty string when no count line is shown, which is the case with three goals or
// fewer.
QString GoalsSummaryPanel::moreText() const
{
    for (QWidget *w : shownIn(m_rows))
        if (w->objectName() == QStringLiteral("home-goals-more"))
            return static_cast<QLabel *>(w)->text();
    return {};
}

QList<QRgb> GoalsSummaryPanel::barColors() const
{
    QList<QRgb> out;
    for (QWidget *row : shownIn(m_rows))
        if (QWidget *bar = row->findChild<QWidget *>(QStringLiteral("home-goal-bar")))
            out << static_cast<design::ProgressTrack *>(bar)->color();
    return out;
}

// Turns the body into one large button: a left release, Return, Enter or Space opens the goals.
// Handled events stop here; others, and all of them when no callback is set, go on to QFrame.
bool GoalsSummaryPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && m_openGoals) {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_openGoals();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                m_openGoals();
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Returns a factory that can be called after the context is gone. It copies the state accessor,
// which is called only when a card is made, but keeps just the address of the clock, so the clock
// has to outlive the factory.
HomeCardFactory goalsHomeCard(const AreaContext &context)
{
    return [state = context.state, clock = &context.clock](
               QWidget *parent, std::function<void(QWidget * page)> openPage) -> QWidget * {
        const GoalsScreenOptions options {.goals = state().goals(), .clock = *clock};
        // Holds its own copies of the options and of openPage, as it runs on later clicks, long
        // after the factory call has returned. Each run creates a new page.
        auto open = [options, openPage] {
            if (!openPage)
                return;
            auto *page = new GoalsPage(options);
            // Not deleted from its own button's signal: off the screen now, gone on the next turn.
            QObject::connect(page, &GoalsPage::closeRequested, page, [page] {
                page->hide();
                // The page is also the timer's context object, so if something else deletes it
                // first, the callback is dropped and there is no second delete.
                QTimer::singleShot(0, page, [page] { delete page; });
            });
            openPage(page);
            // Focus is set after the page has been handed over, so that its own key handling, such
            // as Escape to close, works without a click.
            page->setFocus();
        };
        auto *card = new GoalsSummaryPanel(options, open, parent);
        card->setProperty("card", true);
        return card;
    };
}

AreaModule goalsModule(const AreaContext &context)
{
    AreaModule module;
    // The wrapper adapts the signature: the registry passes a const OpenPage reference, while the
    // card factory takes a std::function by value.
    module.cards[CardId::homeGoals] = [card = goalsHomeCard(context)](QWidget *parent,
                                          const OpenPage &openPage) { return card(parent, openPage); };
    return module;
}

} // namespace tl::ui
