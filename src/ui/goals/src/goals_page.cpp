/*
 * Shows the goals of the active portfolio as painted tiles, with ways to add, edit and delete
 * them. The portfolio watch starts a goals watch and a ledger watch; refresh() combines their
 * results through goalTileOf() into tiles, hands them to the model and picks the list or the empty
 * state. The delegate draws from the model's tiles, and menuRect() ties the drawn menu button to
 * the place where clicks count. Edits go through the goal form and deletions through deleteGoal().
 * The page does not close itself; it emits closeRequested and leaves that to its owner.
 */
#include "tl_ui_goals/goals_page.h"

#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_retire.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/prefs/formats.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tl::ui {

// Looks for the balance in steps, from the most specific to a fallback. If account 7 has -400 in
// cashBalances and -350 in balances, a debt goal gets -400 and a savings goal -350. If neither map
// has the account, its opening balance counts, and an account the ledger does not know gives zero.
Decimal goalBalanceOf(const GoalEntry &goal, const AccountsLedger &ledger)
{
    const std::int64_t id = goal.linkedAccountId;
    // contains() is asked before value(), since a missing key would give a default value that
    // looks like a real balance.
    if (goalTypeOf(goal.typeCode) == GoalType::debtPayoff && ledger.cashBalances.contains(id))
        return ledger.cashBalances.value(id);
    if (ledger.balances.contains(id))
        return ledger.balances.value(id);
    if (const LedgerAccount *account = ledger.account(id))
        return account->initialBalance;
    return Decimal(0);
}

// Works out everything a tile shows from its arguments alone. Today and the date format are passed
// in, so refresh() can use the same day and format for the whole list.
GoalTile goalTileOf(const GoalEntry &goal, const AccountsLedger &ledger, QDate today,
    const AtelioDateFormat &dates, const AppLocalizations &texts)
{
    GoalTile tile;
    tile.goal = goal;
    tile.title = goal.name;
    const GoalType type = goalTypeOf(goal.typeCode);
    const LedgerAccount *account = ledger.account(goal.linkedAccountId);
    // The ledger may not have arrived yet or may lack the account, so a stand-by text takes the
    // place of the name.
    const QString accountName = account ? account->name : texts.goalsUnknownAccount();
    tile.kindLine = type == GoalType::debtPayoff ? texts.goalsDebtLine(accountName)
                                                 : texts.goalsSavingsLine(accountName);
    tile.progress = goalProgress(goalBalanceOf(goal, ledger), goal.targetAmount, type);
    tile.percent = goalPercent(tile.progress);
    tile.achieved = goalAchieved(tile.progress);
    // Behind only once the target day itself has passed.
    tile.behind = !tile.achieved && goal.targetDate && *goal.targetDate < today;
    // These words are arguments that select the wording of the translated line, not text for the
    // user. Since behind excludes achieved, at most one of them applies.
    const QString state = tile.achieved ? QStringLiteral("achieved")
        : tile.behind                   ? QStringLiteral("missed")
                                        : QString();
    tile.progressLine
        = texts.goalsProgressLine(tile.percent, state, goal.targetDate ? QStringLiteral("yes") : QString(),
            goal.targetDate ? dates.named(*goal.targetDate) : QString());
    return tile;
}

// Rows are identified by goal id, so two goals with the same name remain separate rows.
GoalTileModel::GoalTileModel(QObject *parent)
    : KeyedRows([](const GoalTile &tile) { return tile.goal.id; }, parent)
{
}

// Serves the roles for text, accessibility and tooltips. The delegate paints from rows() directly,
// so a change to what is drawn has to be repeated here for screen readers to get it too.
QVariant GoalTileModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows().size()))
        return {};
    const GoalTile &tile = rows()[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return tile.title;
    if (role == Qt::AccessibleDescriptionRole || role == Qt::ToolTipRole)
        return tile.kindLine + QStringLiteral(", ") + tile.progressLine;
    return {};
}

namespace {

// Has to hold what paint() stacks up. The card takes 8 off and the text insets 20, which leaves
// 64; the gaps use 18, so the title height plus twice the small height may be 46, for example 18 +
// 2 * 14.
constexpr int kTileHeight = 92;
constexpr int kMenuSize = 32;

// Picks the fill colour by state: achieved first, then behind, then the normal colour.
QRgb barColor(const GoalTile &tile, const QWidget *widget)
{
    const design::ColorScheme scheme = design::schemeOf(widget);
    if (tile.achieved)
        return design::FinanceColors::palette(scheme.brightness, false).positive;
    return tile.behind ? scheme.error : scheme.primary;
}

// The single source for the menu button's place, used for painting, for hit testing and for
// positioning the menu. It expects the full row rectangle, not the inset card. For a row at 0, 0
// that is 400 wide, right() is 399, so the button starts at x 355 and y 12.
QRect menuRect(const QRect &row)
{
    return QRect(row.right() - 12 - kMenuSize, row.top() + 12, kMenuSize, kMenuSize);
}

// Paints a goal tile: the name, the kind line, the bar and the progress line,
// the menu button at the end.
class GoalTileDelegate final : public QStyledItemDelegate {
public:
    // Only a reference to the model is kept, so the model has to live as long as the delegate; the
    // page makes both children of the list view.
    explicit GoalTileDelegate(GoalTileModel &model, QWidget *view)
        : QStyledItemDelegate(view)
        , m_model(model)
        , m_view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), kTileHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // An index from before a change of rows could point past the end, and the tiles are read
        // here without going through data().
        if (index.row() >= int(m_model.rows().size()))
            return;
        const GoalTile &tile = m_model.rows()[std::size_t(index.row())];
        const design::ColorScheme scheme = design::schemeOf(m_view);
        // The painter is shared between the items of the view; without save() and restore() the
        // fonts, pens and render hint set here would carry over to the next one.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Taking 4 off at the top and the bottom leaves a gap of 8 between neighbouring cards.
        const QRect card = option.rect.adjusted(0, 4, 0, -4);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(scheme.surfaceContainerLow));
        p->drawRoundedRect(card, 10, 10);
        if (option.state & QStyle::State_HasFocus) {
            p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            p->setBrush(Qt::NoBrush);
            // The pen is 2 wide and centred on its path, so moving the path in by 1 keeps the
            // focus ring within the card.
            p->drawRoundedRect(card.adjusted(1, 1, -1, -1), 10, 10);
        }
        // Leaves room for the menu button on the right. In a row 400 wide the text runs from 16 to
        // 339, and the button begins at 355.
        const QRect text = card.adjusted(16, 10, -(kMenuSize + 28), -10);
        QFont title = option.font;
        title.setPointSizeF(option.font.pointSizeF() * 1.1);
        title.setWeight(QFont::DemiBold);
        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.9);
        const QFontMetrics tm(title);
        const QFontMetrics sm(small);
        int y = text.top();
        p->setFont(title);
        p->setPen(QColor::fromRgba(scheme.onSurface));
        p->drawText(QRect(text.left(), y, text.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
            tm.elidedText(tile.title, Qt::ElideRight, text.width()));
        y += tm.height() + 2;
        p->setFont(small);
        p->setPen(QColor::fromRgba(scheme.onSurfaceVariant));
        p->drawText(QRect(text.left(), y, text.width(), sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
            sm.elidedText(tile.kindLine, Qt::ElideRight, text.width()));
        y += sm.height() + 6;
        const QRectF track(text.left(), y, text.width(), 4);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(scheme.surfaceContainerHighest));
        p->drawRoundedRect(track, 2, 2);
        p->setBrush(QColor::fromRgba(barColor(tile, m_view)));
        // The fill is a share of the track: at a progress of 0.5 a track 324 wide is filled for
        // 162. Progress has to lie between 0 and 1 for the fill to stay inside the track.
        p->drawRoundedRect(QRectF(track.left(), track.top(), track.width() * tile.progress, 4), 2, 2);
        y += 10;
        p->setPen(QColor::fromRgba(tile.behind ? scheme.error : scheme.onSurfaceVariant));
        p->drawText(QRect(text.left(), y, text.width(), sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
            sm.elidedText(tile.progressLine, Qt::ElideRight, text.width()));
        // Takes option.rect and not the card, because the hit test uses visualRect(), which is the
        // full row as well.
        const QRect menu = menuRect(option.rect);
        design::icon(design::IconName::more, QColor::fromRgba(scheme.onSurfaceVariant))
            .paint(p, menu.adjusted(6, 6, -6, -6));
        p->restore();
    }

private:
    GoalTileModel &m_model;
    QWidget *m_view;
};

} // namespace

GoalsPage::GoalsPage(GoalsScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
    , m_goals(m_options.goals.goals())
    , m_accounts(m_options.goals.accounts())
{
    setObjectName(QStringLiteral("goals-page"));
    const AppLocalizations &texts = l10n(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(12);

    auto *top = new QHBoxLayout();
    m_back = new QPushButton(texts.goalsBack(), this);
    m_back->setObjectName(QStringLiteral("goals-back"));
    m_back->setProperty("buttonStyle", QStringLiteral("text"));
    m_back->setIcon(
        design::icon(design::IconName::chevronLeft, QColor::fromRgba(design::schemeOf(this).primary)));
    connect(m_back, &QPushButton::clicked, this, &GoalsPage::closeRequested);
    top->addWidget(m_back);
    auto *title = new QLabel(texts.goalsTitle(), this);
    title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    top->addWidget(title, 1);
    column->addLayout(top);

    // The ledger's loading and failure are not shown: balances count as opening balances meanwhile.
    m_ledgerHost = new QWidget(this);
    m_ledgerHost->setFixedSize(0, 0);

    m_stack = new QStackedWidget(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("goals-list"));
    m_model = new GoalTileModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new GoalTileDelegate(*m_model, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Nothing is selected in this list; the current index alone marks the row that the keyboard
    // acts on.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setAccessibleName(texts.goalsTitle());
    // Two filters are needed: mouse events arrive at the viewport, key presses at the list itself.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    m_stack->addWidget(m_list);

    m_empty = new QWidget(this);
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    auto *box = new QWidget(m_empty);
    // At most 380 wide, the wrapped text given its full height.
    box->setFixedWidth(380);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setSpacing(10);
    auto *flag = new QLabel(box);
    flag->setPixmap(design::icon(design::IconName::flag, QColor::fromRgba(design::schemeOf(this).primary))
                        .pixmap(48, 48));
    flag->setObjectName(QStringLiteral("goals-empty-flag"));
    flag->setAlignment(Qt::AlignCenter);
    flag->setMinimumHeight(56);
    auto *emptyTitle = new QLabel(texts.goalsEmptyTitle(), box);
    emptyTitle->setProperty("textStyle", QStringLiteral("titleLarge"));
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto *emptyBody = new QLabel(texts.goalsEmptyBody(), box);
    emptyBody->setWordWrap(true);
    emptyBody->setAlignment(Qt::AlignCenter);
    emptyBody->setProperty("tone", QStringLiteral("variant"));
    emptyBody->setMinimumWidth(340);
    m_emptyAdd = new QPushButton(texts.goalsAdd(), box);
    m_emptyAdd->setObjectName(QStringLiteral("goals-empty-add"));
    m_emptyAdd->setProperty("buttonStyle", QStringLiteral("filled"));
    m_emptyAdd->setIcon(
        design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).onPrimary)));
    boxColumn->addWidget(flag);
    boxColumn->addWidget(emptyTitle);
    boxColumn->addWidget(emptyBody);
    boxColumn->addWidget(m_emptyAdd, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(box, 0, Qt::AlignHCenter);
    // With stretch 1 above and 2 below, the box sits a third of the way down the free height.
    emptyColumn->addStretch(2);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);

    auto *bottom = new QHBoxLayout();
    bottom->addStretch(1);
    m_add = new QPushButton(texts.goalsAdd(), this);
    m_add->setObjectName(QStringLiteral("goals-add"));
    m_add->setProperty("buttonStyle", QStringLiteral("tonal"));
    m_add->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).primary)));
    bottom->addWidget(m_add);
    column->addLayout(bottom);

    // Shared by the button below the list and the one in the empty state, so both open the same
    // form.
    const auto add = [this] { showAddGoalDialog(this, m_options); };
    connect(m_add, &QPushButton::clicked, this, add);
    connect(m_emptyAdd, &QPushButton::clicked, this, add);
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            showEditGoalDialog(this, m_options, m_model->rows()[std::size_t(index.row())].goal);
    });

    design::bind(this, m_options.goals.activePortfolio(), [this](std::int64_t portfolio) {
        // Stops the old portfolio's watches before new ones start, so that a late result cannot
        // land among the new goals.
        delete m_goalsWatch;
        delete m_ledgerWatch;
        // Marks the goals as not loaded. If the new ledger arrives before the new goals, refresh()
        // then returns early and does not pair it with the old goals.
        m_entries.reset();
        m_goalsWatch = design::bind(
            m_stack, m_goals.goals(portfolio),
            [this](const QList<GoalEntry> &goals) {
                m_entries = goals;
                refresh();
            },
            [this](const QString &sentence) { return l10n(this).goalsLoadFailed(sentence); });
        // Bound to the zero-sized host and not to the stack, so a slow or failed ledger does not
        // cover the goals.
        m_ledgerWatch = design::bind(m_ledgerHost,
            m_accounts.ledger({.portfolioId = portfolio, .marks = m_options.goals.numberMarks().value()}),
            [this](const AccountsLedger &ledger) {
                m_ledger = ledger;
                refresh();
            });
    });
    // The tiles hold finished text with the date in it, so a new date format means building them
    // again.
    design::bind(this, m_options.goals.atelioDateFormat(), [this](const AtelioDateFormat &) { refresh(); });
}

GoalsPage::~GoalsPage() = default;

bool GoalsPage::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

// Builds all tiles anew from m_entries and m_ledger. An unset m_entries means not loaded, and the
// page is left as it is; a set but empty list means there are no goals, and the empty state shows.
void GoalsPage::refresh()
{
    if (!m_entries)
        return;
    const AppLocalizations &texts = l10n(this);
    const AtelioDateFormat dates = m_options.goals.atelioDateFormat().value();
    // Read on each refresh and in local time, so whether a goal is behind follows the user's
    // calendar day.
    const QDate today = m_options.clock.now().toLocalTime().date();
    std::vector<GoalTile> tiles;
    for (const GoalEntry &goal : *m_entries)
        tiles.push_back(goalTileOf(goal, m_ledger, today, dates, texts));
    m_model->setRows(std::move(tiles));
    m_stack->setCurrentWidget(m_entries->isEmpty() ? m_empty : static_cast<QWidget *>(m_list));
    // Gives the keyboard a starting row when there is none; a current row that survived the update
    // is left alone.
    if (m_list->currentIndex().row() < 0 && m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0));
}

QRect GoalsPage::menuButtonRect(int row) const
{
    return menuRect(m_list->visualRect(m_model->index(row)));
}

// Opens the edit and delete menu for a row, at a point in viewport coordinates. A row outside the
// model is ignored.
void GoalsPage::openMenu(int row, QPoint at)
{
    if (row < 0 || row >= int(m_model->rows().size()))
        return;
    // A copy, because the rows can be replaced while the menu is open; both actions then still
    // work on the goal the menu was opened for.
    const GoalEntry goal = m_model->rows()[std::size_t(row)].goal;
    const AppLocalizations &texts = l10n(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("goal-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *edit = menu->addAction(texts.goalsEdit());
    edit->setObjectName(QStringLiteral("goal-edit"));
    QAction *remove = menu->addAction(texts.goalsDelete());
    remove->setObjectName(QStringLiteral("goal-delete"));
    connect(edit, &QAction::triggered, this, [this, goal] { showEditGoalDialog(this, m_options, goal); });
    connect(remove, &QAction::triggered, this, [this, goal] { design::run(this, deleteGoal(goal)); });
    // popup() returns at once, so the menu has to live on the heap; it deletes itself when closed.
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

// Asks first and deletes only after a yes. The goal is taken by value so that the coroutine owns
// it across both waits, whatever happens to the model's rows meanwhile.
QCoro::Task<void> GoalsPage::deleteGoal(GoalEntry goal)
{
    const auto self = m_life.guard(this);
    const AppLocalizations &texts = l10n(this);
    auto asking = design::confirm(this,
        {.text = texts.goalsDeleteQuestion(goal.name),
            .confirmLabel = texts.goalsDelete(),
            .dangerous = true});
    const bool yes = co_await std::move(asking);
    // The page may have been closed while the question was open; then nothing is deleted, even
    // after a yes.
    if (!self || !yes)
        co_return;
    try {
        // Success needs no further step here: the rows are filled only from what the goals watch
        // delivers, so none is removed by hand.
        auto deleting = m_goals.deleteGoal(goal.id);
        co_await std::move(deleting);
    } catch (...) {
        if (self)
            design::reportFailure(self.get(), std::current_exception(), &AppLocalizations::goalsDeleteFailed);
    }
}

// Opens the row menu by mouse or keyboard. Only a left release inside the menu button's area is
// taken; clicks elsewhere on a tile go on to the list, which needs them for double clicks.
bool GoalsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (index.isValid() && mouse->button() == Qt::LeftButton
            && menuRect(m_list->visualRect(index)).contains(mouse->position().toPoint())) {
            // Makes the clicked row current, so that keyboard use continues from it after the menu
            // closes.
            m_list->setCurrentIndex(index);
            openMenu(index.row(), menuRect(m_list->visualRect(index)).bottomLeft());
            return true;
        }
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_list->currentIndex();
        if (current.isValid()
            && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space
                || key->key() == Qt::Key_Menu)) {
            // Opens at the same spot as a click would, just below the button of the current row.
            openMenu(current.row(), menuRect(m_list->visualRect(current)).bottomLeft());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Escape asks to close in the same way as the back button. The signal's receiver decides what
// happens to the page, so nothing here may assume that it still exists later.
void GoalsPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tl::ui
