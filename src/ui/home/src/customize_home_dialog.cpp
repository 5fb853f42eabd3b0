/*
 * Builds the dialog in which the user hides, shows and reorders the home page's cards. The layout
 * held by the controller is the single source: show() fills the list from it, and each checkbox,
 * arrow, drop or shortcut only asks the controller for a change, after which the bound layout
 * refills the list. There is nothing to confirm, so closing merely ends the dialog. Controls are
 * found again across refills by object names built from the card's name.
 */
#include "tl_ui_home/dashboard_page.h"

#include "tl_design/bind.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/home.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::ui {

using home::HomeCard;

namespace {

QString titleOf(const HomeTexts &texts, HomeCard card)
{
    // No default branch, so a compiler that checks enum switches can point out a card added
    // without a title. A value outside the enum falls through to an empty title.
    switch (card) {
    case HomeCard::summary:
        return texts.homeCardSummary();
    case HomeCard::accounts:
        return texts.homeCardAccounts();
    case HomeCard::cashFlow:
        return texts.homeCardCashFlow();
    case HomeCard::recent:
        return texts.homeCardRecent();
    case HomeCard::netWorthTrend:
        return texts.homeCardNetWorthTrend();
    case HomeCard::goals:
        return texts.homeCardGoals();
    case HomeCard::budgetGoals:
        return texts.homeCardBudgetGoals();
    case HomeCard::forecast:
        return texts.homeCardForecast();
    case HomeCard::upcoming:
        return texts.homeCardUpcoming();
    }
    return {};
}

QString rowName(HomeCard card)
{
    // Names the row widget; the controls inside add "-shown", "-up" or "-down" to it. show() and
    // rowControl() both search by these names, so the two must keep building them alike.
    return QStringLiteral("customize-home-") + home::homeCardName(card);
}

} // namespace

CustomizeHomeDialog::CustomizeHomeDialog(home::HomeLayoutController &controller, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("customize-home"));
    const HomeTexts texts(l10n(this));
    setWindowTitle(texts.homeCustomize());
    auto *column = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("customize-home-list"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumWidth(420);
    m_list->setMinimumHeight(9 * 40);
    m_list->installEventFilter(this);
    column->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(this);
    m_reset = buttons->addButton(texts.homeResetDefault(), QDialogButtonBox::ResetRole);
    m_reset->setObjectName(QStringLiteral("customize-home-reset"));
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("customize-home-close"));
    column->addWidget(buttons);
    connect(m_reset, &QPushButton::clicked, this, [this] { m_controller.reset(); });
    // Connected to the button itself, as the box's own accepted and rejected signals lead nowhere
    // here.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A dropped row: its old position is the layout's, its new one the list's.
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this,
        [this](const QModelIndex &, int start, int, const QModelIndex &, int row) {
            if (m_filling)
                return;
            // Qt gives the target as the gap in the list before the move, which is one too high
            // once the row has left a place above it. Row 1 dropped below row 3 arrives as 4 and
            // becomes 3; row 3 dropped at the top arrives as 0 and stays 0.
            const int to = row > start ? row - 1 : row;
            // Shown again from the layout on the next turn: not under the drop's own feet.
            QMetaObject::invokeMethod(this, [this, start, to] { m_controller.reorder(start, to); }, Qt::QueuedConnection);
        });
    // Bound last, because show() uses both m_list and m_reset.
    design::bind(this, m_controller.layout(), [this](const home::HomeLayout &layout) { show(layout); });
}

void CustomizeHomeDialog::show(const home::HomeLayout &layout)
{
    const HomeTexts texts(l10n(this));
    const design::ColorScheme scheme = design::schemeOf(this);
    // Read before clear(), which drops the current row. The focused control is likewise remembered
    // by name, since its widget is replaced.
    const int current = m_list->currentRow();
    QWidget *focused = focusWidget();
    const QString focusedName = focused ? focused->objectName() : QString();
    // While this is set, the rowsMoved handler ignores what the model reports, so a refill cannot
    // be taken for a drop and sent back to the controller.
    m_filling = true;
    m_list->clear();
    for (int i = 0; i < layout.order.size(); ++i) {
        const HomeCard card = layout.order[i];
        auto *item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, home::homeCardName(card));
        auto *row = new QWidget(m_list);
        row->setObjectName(rowName(card));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 4, 2);
        auto *check = new QCheckBox(row);
        check->setObjectName(rowName(card) + QStringLiteral("-shown"));
        check->setChecked(!layout.isHidden(card));
        check->setAccessibleName(titleOf(texts, card));
        line->addWidget(check);
        line->addWidget(new QLabel(titleOf(texts, card), row), 1);
        auto *up = new QToolButton(row);
        up->setObjectName(rowName(card) + QStringLiteral("-up"));
        up->setIcon(design::icon(design::IconName::arrowUpward, QColor::fromRgba(scheme.onSurfaceVariant)));
        up->setToolTip(texts.homeMoveUp());
        up->setAccessibleName(texts.homeMoveUp());
        // A card that has reached the top gets this button disabled. The focus search below passes
        // over disabled controls, so pressing "up" into the first place does not bring the focus
        // back to it.
        up->setEnabled(i > 0);
        line->addWidget(up);
        auto *down = new QToolButton(row);
        down->setObjectName(rowName(card) + QStringLiteral("-down"));
        down->setIcon(design::icon(design::IconName::arrowDownward, QColor::fromRgba(scheme.onSurfaceVariant)));
        down->setToolTip(texts.homeMoveDown());
        down->setAccessibleName(texts.homeMoveDown());
        down->setEnabled(i + 1 < layout.order.size());
        line->addWidget(down);
        // Measured after the row has all its controls: the list sizes an item by its hint, not by
        // the widget laid over it.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
        // Connected after setChecked(), so setting the initial state does not write to the
        // controller. The three handlers capture the card rather than its index, and so still mean
        // the same card after a reorder.
        connect(check, &QCheckBox::toggled, this, [this, card](bool on) { m_controller.setVisible(card, on); });
        connect(up, &QToolButton::clicked, this, [this, card] { m_controller.move(card, -1); });
        connect(down, &QToolButton::clicked, this, [this, card] { m_controller.move(card, +1); });
    }
    m_filling = false;
    m_reset->setEnabled(!layout.isDefault());
    // A shorter list takes the last row: current row 5 with 4 rows left becomes 3. With no current
    // row before, none is chosen.
    if (current >= 0)
        m_list->setCurrentRow(std::min(current, m_list->count() - 1));
    // The control that was pressed is rebuilt: the same one of the same card takes the focus.
    if (!focusedName.isEmpty())
        for (int row = 0; row < m_list->count(); ++row)
            if (QWidget *line = m_list->itemWidget(m_list->item(row)))
                if (auto *again = line->findChild<QWidget *>(focusedName); again && again->isEnabled())
                    again->setFocus();
}

bool CustomizeHomeDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Alt+Up and Alt+Down move the current row.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int row = m_list->currentRow();
        if (row >= 0 && key->modifiers() & Qt::AltModifier
            && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            // The list is filled in layout order, so a list row also serves as the index into
            // order.
            const int delta = key->key() == Qt::Key_Up ? -1 : 1;
            const QList<HomeCard> order = m_controller.layout().value().order;
            if (row + delta >= 0 && row + delta < order.size()) {
                m_controller.move(order[row], delta);
                // The highlight has to follow the card, and show() restores only a row number.
                // From row 2, Alt+Down ends on row 3.
                m_list->setCurrentRow(row + delta);
            }
            // Consumed at either end too, where nothing moves, so the list does not handle the key
            // itself.
            return true;
        }
        if (row >= 0 && key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            // Clicking the checkbox emits toggled, so the keyboard takes the same path to
            // setVisible() as the mouse.
            if (auto *check = checkOf(m_controller.layout().value().order[row]))
                check->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Finds the card's row by name, then the control of type W inside it. Returns null when the card
// has no row or the row has no such control, so callers must check.
template<class W> W *CustomizeHomeDialog::rowControl(HomeCard card, const QString &suffix) const
{
    // Only the rows on screen: the ones a refill replaced are still on their way out.
    for (int row = 0; row < m_list->count(); ++row)
        if (QWidget *line = m_list->itemWidget(m_list->item(row)); line && line->objectName() == rowName(card))
            return line->findChild<W *>(rowName(card) + suffix);
    return nullptr;
}

QCheckBox *CustomizeHomeDialog::checkOf(HomeCard card) const
{
    return rowControl<QCheckBox>(card, QStringLiteral("-shown"));
}

CustomizeHomeDialog *showCustomizeHomeDialog(QWidget *over, home::HomeLayoutController &controller)
{
    auto *dialog = new CustomizeHomeDialog(controller, over);
    // The dialog deletes itself once closed, and open() returns without waiting for that. The
    // returned pointer is therefore good only while the dialog is open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->open();
    return dialog;
}

} // namespace tl::ui
