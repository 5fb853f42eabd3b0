/*
 * Shows a fixed-height row of checkable buttons, one for each destination compactBarIndices picks,
 * and a last "More" button that opens a sheet with the destinations from compactMoreIndices.
 * setDestinations stores the list and the shown index and marks the buttons stale; they are made
 * at once on a visible bar, otherwise in showEvent. A click reaches choose with a position in the
 * bar, which is turned into an index into m_list and emitted, or opens the sheet. A choice leaves
 * m_shown as it is, so the owner must call setDestinations again to move the checked button.
 */
#include "tl_ui_shell/compact_navigation_bar.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_design/widget_retire.h"
#include "tl_ui_shell/compact_navigation.h"
#include "tl_ui_shell/side_rail.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {
namespace {

// Dims the window behind a sheet; a click on it or Escape dismisses the
// sheet, which changes nothing.
class SheetScrim final : public QWidget {
public:
    explicit SheetScrim(QWidget *window)
        : QWidget(window)
    {
        setFocusPolicy(Qt::StrongFocus);
        // The scrim and the sheet get their geometry once, on opening, so the scrim watches the
        // window and closes on a resize instead of laying itself out again.
        window->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 80));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A press that a child ignores travels up to the scrim, so presses on the sheet's empty
        // parts arrive here too; childAt keeps those from dismissing it.
        if (!childAt(event->position().toPoint()))
            dismiss();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            dismiss();
        else
            QWidget::keyPressEvent(event);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            dismiss();
        // Escape anywhere in the sheet dismisses it, whichever control has the focus.
        if (watched != parent() && event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            dismiss();
            // The key ends here, so the focused list does not act on the same Escape.
            return true;
        }
        // The resize passes on, because the window still needs it.
        return false;
    }

private:
    void dismiss()
    {
        // This runs inside the scrim's own event handlers, so deletion waits for the event loop.
        // Hiding first uncovers the window at once, and the sheet goes with the scrim as its
        // child.
        hide();
        deleteLater();
    }
};

} // namespace

CompactNavigationBar::CompactNavigationBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("compactBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(2);
    setFixedHeight(72);
}

void CompactNavigationBar::setDestinations(const DestinationList &list, int shownIndex)
{
    // choose passes m_list itself, so this can be a self-assignment: do not clear m_list before
    // it.
    m_list = list;
    m_shown = shownIndex;
    m_barIndices = compactBarIndices(list);
    // The wide layout hides the bar: its buttons are made when it shows.
    m_stale = true;
    // A bar already on screen gets no show event to pick up the stale flag.
    if (isVisible())
        rebuildButtons();
}

void CompactNavigationBar::showEvent(QShowEvent *event)
{
    if (m_stale)
        rebuildButtons();
    QWidget::showEvent(event);
}

void CompactNavigationBar::rebuildButtons()
{
    m_stale = false;
    const int shownIndex = m_shown;
    // Called from a button's own click ("More", or the page it chose).
    for (QToolButton *old : m_buttons)
        design::retireWidget(old);
    m_buttons.clear();
    const QColor iconColor = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    // The click handler captures position by value, since it runs long after this function's
    // locals are gone.
    const auto add = [&](const QString &label, const QIcon &icon, int position) {
        auto *b = new QToolButton(this);
        b->setText(label);
        b->setIcon(icon);
        b->setIconSize(QSize(22, 22));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(b, &QToolButton::clicked, this, [this, position] { choose(position); });
        layout()->addWidget(b);
        m_buttons.push_back(b);
    };
    for (std::size_t p = 0; p < m_barIndices.size(); ++p) {
        const auto &d = m_list[static_cast<std::size_t>(m_barIndices[p])];
        // The shown destination takes its icon from design::icon with the last argument true, even
        // when m_iconFor is set; the others prefer m_iconFor.
        add(d.label(l10n(this)),
            m_barIndices[p] == shownIndex || !m_iconFor
                ? design::icon(d.icon, iconColor, m_barIndices[p] == shownIndex)
                : m_iconFor(d),
            static_cast<int>(p));
    }
    // "More" sits one past the last bar entry: with four entries its position is 4, which choose
    // and selectedItem both rely on.
    add(l10n(this).shellMore(), design::icon(design::IconName::more, iconColor),
        static_cast<int>(m_barIndices.size()));
    const int selected = selectedItem();
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(static_cast<int>(i) == selected);
}

std::vector<QString> CompactNavigationBar::itemLabels() const
{
    std::vector<QString> out;
    for (const int index : m_barIndices)
        out.push_back(m_list[static_cast<std::size_t>(index)].label(l10n(this)));
    out.push_back(l10n(this).shellMore());
    return out;
}

int CompactNavigationBar::selectedItem() const
{
    // With bar indices {0, 1, 4}, shown index 4 gives position 2, while shown index 7 is not found
    // and gives 3, the position of "More".
    const auto it = std::ranges::find(m_barIndices, m_shown);
    return static_cast<int>(it - m_barIndices.begin()); // "More" when the page is not on the bar
}

// A position outside m_barIndices, negative ones included, opens the sheet.
void CompactNavigationBar::choose(int position)
{
    if (position >= 0 && position < static_cast<int>(m_barIndices.size())) {
        Q_EMIT destinationChosen(m_barIndices[static_cast<std::size_t>(position)]);
        return;
    }
    // Re-check the item the tap toggled; "More" stays as the shown page says.
    setDestinations(m_list, m_shown);
    openMoreSheet();
}

// Everything built here hangs below the scrim, so deleting the scrim frees the sheet, the list and
// its items together.
void CompactNavigationBar::openMoreSheet()
{
    // A sheet over the window, not a window of its own: a scrim covers the
    // window and the sheet rises from its bottom edge.
    QWidget *top = window();
    auto *scrim = new SheetScrim(top);
    scrim->setObjectName(QStringLiteral("sheet-scrim"));
    scrim->setGeometry(top->rect());
    auto *sheet = new QFrame(scrim);
    sheet->setObjectName(QStringLiteral("more-sheet"));
    sheet->setProperty("sheet", true);
    sheet->setAttribute(Qt::WA_StyledBackground);
    sheet->setAccessibleName(l10n(this).shellMore());
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(8, 8, 8, 8);
    auto *handle = new QFrame(sheet);
    handle->setProperty("dragHandle", true);
    handle->setFixedSize(32, 4);
    design::fillBox(handle, design::schemeOf(this).outline, 2);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    // The rail's list: the keyboard moves the ring and Return or Space chooses.
    auto *list = new SideRail(sheet);
    for (int index : compactMoreIndices(m_list)) {
        const auto &d = m_list[static_cast<std::size_t>(index)];
        auto *item = new QListWidgetItem(m_iconFor
                ? m_iconFor(d)
                : design::icon(d.icon, QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)),
            d.label(l10n(this)), list);
        // Rows in the sheet are not indices into m_list, so each item carries its index for the
        // entryChosen handler.
        item->setData(Qt::UserRole, index);
        item->setSelected(index == m_shown);
    }
    column->addWidget(list);
    // Keys go to the focused list first; the filter lets the scrim see Escape before the list
    // does.
    list->installEventFilter(scrim);
    // In a 600 by 900 window the sheet is 480 wide and min(600, 520) = 520 high, placed at x 60
    // and y 380, flush with the bottom edge.
    const int width = std::min(top->width(), 480);
    const int height = std::min(top->height() * 2 / 3, 520);
    sheet->setGeometry((top->width() - width) / 2, top->height() - height, width, height);
    connect(list, &SideRail::entryChosen, scrim, [this, scrim, list](int row) {
        // The index is read while the list is certainly alive. deleteLater keeps the scrim until
        // the event loop, and it is hidden before the signal so that receivers find the window
        // uncovered.
        const int chosen = list->item(row)->data(Qt::UserRole).toInt();
        scrim->deleteLater();
        scrim->hide();
        Q_EMIT destinationChosen(chosen);
    });
    scrim->show();
    scrim->raise();
    list->setFocus();
    Q_EMIT moreSheetShown(sheet);
}

} // namespace tl::ui
