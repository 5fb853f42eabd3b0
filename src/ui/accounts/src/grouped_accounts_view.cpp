/*
 * Shows grouped account rows in a QListView and turns keys, clicks and drags into calls to the
 * callbacks in m_options. showRows() hands the rows to the model; painting is left to the
 * delegate, and hit tests recompute their boxes with the same grouped_layout functions the
 * delegate paints with. A press notes its row and action, and the release on that row acts on
 * them. Folding is requested through a callback and not done here. The dragged row, the drop
 * target and the revealed account ids are view state, and a change to one needs a viewport repaint
 * to be seen.
 */
#include "tl_ui_accounts/grouped_accounts_view.h"

#include "grouped_row_delegate.h"

#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace tl::ui {

GroupedAccountsList::GroupedAccountsList(Options options, QWidget *parent)
    : QListView(parent)
    , m_options(std::move(options))
    , m_model(new GroupedAccountsModel(this))
{
    setObjectName(QStringLiteral("grouped-accounts"));
    setModel(m_model);
    // Reads m_options, as the options parameter has already been moved from at this point.
    setItemDelegate(new GroupedRowDelegate(m_options.compact, this));
    setResizeMode(QListView::Adjust); // the rows' layout follows the width
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Row heights differ by kind, and for full account rows by content and width, so one measured
    // row cannot stand for the others.
    setUniformItemSizes(false);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(true);
    // The list draws its own insertion line.
    setDropIndicatorShown(false);
    // Without a scroll bar the list has to be given its full height, which sizeHint() asks for.
    if (!m_options.scrollable)
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("grouped accounts"));
}

// Replaces the whole content. The layout runs at once so that visualRect() and indexAt() already
// match the new rows when this returns, and updateGeometry() makes the parent layout ask for
// sizeHint() again.
void GroupedAccountsList::showRows(std::vector<GroupedRow> rows)
{
    // The empty row at the end belongs to the scrolling list; it is a real model row, so
    // contentHeight() counts it.
    if (m_options.scrollable)
        rows.push_back({.kind = GroupedRow::Kind::spacer, .key = QStringLiteral("s:")});
    m_model->setRows(std::move(rows));
    doItemsLayout();
    updateGeometry();
}

// Gives the key and not the row number, because a number may point at another row after
// showRows(). Empty when there is no current row.
QString GroupedAccountsList::cursorKey() const
{
    const GroupedRow *row = m_model->rowAt(currentIndex().row());
    return row && currentIndex().isValid() ? row->key : QString();
}

// Sums the rows through the cached rowHeight(), so asking again costs no new text layout while the
// rows and the width stay the same.
int GroupedAccountsList::contentHeight() const
{
    int h = 0;
    for (const GroupedRow &r : m_model->rows())
        h += rowHeight(r, font());
    return h;
}

int GroupedAccountsList::rowHeight(const GroupedRow &row, const QFont &font) const
{
    // Measuring a row lays out its texts: done again only when the row or
    // the width changed.
    const int width = viewport()->width();
    // Each entry keeps a copy of the row it was measured for, so a changed figure under an
    // unchanged key counts as a miss.
    const auto found = m_heights.constFind(row.key);
    if (found != m_heights.cend() && found->width == width && found->row == row)
        return found->height;
    const int height = grouped_layout::heightOf(row, m_options.compact, width, font);
    // Inserting under an existing key replaces the older measurement, so a key has one height at a
    // time, for the last width asked.
    m_heights.insert(row.key, {width, row, height});
    return height;
}

// The height covers all rows plus 4 pixels to spare; the width is left to the base class.
QSize GroupedAccountsList::sizeHint() const
{
    return {QListView::sizeHint().width(), contentHeight() + 4};
}

// Box of a button in viewport coordinates. A row or action without such a button gives an empty
// rectangle, which contains no point, so callers can try each action name without checking the
// row's kind first.
QRect GroupedAccountsList::buttonRect(int row, const QString &action) const
{
    const GroupedRow *r = m_model->rowAt(row);
    if (!r)
        return {};
    const QRect rect = visualRect(m_model->index(row));
    if (r->kind == GroupedRow::Kind::header)
        return action == QLatin1String("menu") && r->hasMenu ? grouped_layout::menuRect(rect) : QRect();
    if (r->kind != GroupedRow::Kind::account || m_options.compact)
        return {};
    // The revealed state matters here: the eye follows the number, and the full number may be
    // wider or narrower than the masked one.
    const grouped_layout::AccountLayout layout = grouped_layout::layoutAccount(
        *r, rect, grouped_layout::fontsOf(font()), r->account && isRevealed(r->account->id));
    if (action == QLatin1String("reveal"))
        return layout.reveal;
    for (const auto &[name, box] : layout.buttons)
        if (name == action)
            return box;
    return {};
}

bool GroupedAccountsList::isStacked(int row) const
{
    const GroupedRow *r = m_model->rowAt(row);
    if (!r || r->kind != GroupedRow::Kind::account || m_options.compact)
        return false;
    // The reveal flag can be a fixed false, since the choice of the stacked layout does not look
    // at it.
    return grouped_layout::layoutAccount(
        *r, visualRect(m_model->index(row)), grouped_layout::fontsOf(font()), false)
        .stacked;
}

// The strip at the foot of the row that heightOf() adds for the unrated text. It is measured in
// the list's own font while the delegate draws the text smaller, so the clickable width covers the
// drawn text.
QRect GroupedAccountsList::unratedRect(int row) const
{
    const GroupedRow *r = m_model->rowAt(row);
    if (!r || r->unrated.isEmpty())
        return {};
    const QRect rect = visualRect(m_model->index(row)).adjusted(8, 0, -8, 0);
    return {rect.left(), rect.bottom() - 18, QFontMetrics(font()).horizontalAdvance(r->unrated) + 8, 18};
}

// Rows the keyboard can land on, in ascending order. Totals, footers, the no-match row and the
// spacer are passed over.
QList<int> GroupedAccountsList::stops() const
{
    QList<int> out;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const GroupedRow::Kind kind = m_model->rows()[std::size_t(i)].kind;
        if (kind == GroupedRow::Kind::header || kind == GroupedRow::Kind::account)
            out << i;
    }
    return out;
}

void GroupedAccountsList::moveTo(int row)
{
    const QModelIndex index = m_model->index(row);
    setCurrentIndex(index);
    scrollTo(index);
}

// Passes on the wanted state, not the present one: a collapsed header asks for false. The header
// given is left unchanged, and the "all" section cannot be folded.
void GroupedAccountsList::toggle(const GroupedRow &header)
{
    if (m_options.setCollapsed && header.sectionKey != QLatin1String("all"))
        m_options.setCollapsed(header.sectionKey, !header.collapsed);
}

// Handles the arrows and Enter itself and leaves other keys, or a list without stops, to the base
// class. Up and Down walk the stops, Enter opens an account or folds a header, Left folds the
// section and Right unfolds it.
void GroupedAccountsList::keyPressEvent(QKeyEvent *event)
{
    const QList<int> all = stops();
    const int key = event->key();
    const bool arrows = key == Qt::Key_Up || key == Qt::Key_Down;
    if (all.isEmpty()
        || !(arrows || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Left
            || key == Qt::Key_Right)) {
        QListView::keyPressEvent(event);
        return;
    }
    // A position within the stops, not a row number. With stops 0, 1, 2, 5 and row 2 current, this
    // is 2, and Down leads to row 5 past the two rows between. It is -1 when nothing is current or
    // the current row is no stop.
    const int at = all.indexOf(currentIndex().isValid() ? currentIndex().row() : -1);
    if (arrows) {
        // Without a current stop both arrows start at the first one; at either end the cursor
        // stays put instead of wrapping round.
        const int next = at < 0 ? 0 : std::clamp(at + (key == Qt::Key_Down ? 1 : -1), 0, int(all.size()) - 1);
        moveTo(all[next]);
        event->accept();
        return;
    }
    // Nothing to act on, so the key is left for the parent widget.
    if (at < 0) {
        event->ignore();
        return;
    }
    // A copy, because the callbacks below may lead to showRows(), which replaces the rows a
    // reference would point into.
    const GroupedRow row = m_model->rows()[std::size_t(all[at])];
    event->accept();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (row.kind == GroupedRow::Kind::account && row.account && m_options.openRegister)
            m_options.openRegister(*row.account);
        else if (row.kind == GroupedRow::Kind::header)
            toggle(row);
        return;
    }
    // The key has been accepted already, so in the "all" section Left and Right simply do nothing.
    if (row.sectionKey == QLatin1String("all"))
        return;
    const int header = m_model->rowOf(QStringLiteral("h:") + row.sectionKey);
    if (key == Qt::Key_Left) {
        if (header >= 0 && m_options.setCollapsed) {
            m_options.setCollapsed(row.sectionKey, true);
            // Looked up a second time, since folding may have changed the row numbers. The cursor
            // goes to the header because the account it stood on may no longer be listed.
            const int after = m_model->rowOf(QStringLiteral("h:") + row.sectionKey);
            if (after >= 0)
                moveTo(after);
        }
        return;
    }
    if (m_options.setCollapsed)
        m_options.setCollapsed(row.sectionKey, false);
}

// Notes the row and the button under the pointer for mouseReleaseEvent(). An empty action means
// the press hit the row itself; off the rows the noted row is -1.
void GroupedAccountsList::mousePressEvent(QMouseEvent *event)
{
    m_pressedRow = indexAt(event->position().toPoint()).row();
    m_pressedAction.clear();
    const GroupedRow *row = m_model->rowAt(m_pressedRow);
    if (row) {
        for (const char *action : {"login", "edit", "delete", "menu", "reveal"})
            if (buttonRect(m_pressedRow, QString::fromLatin1(action)).contains(event->position().toPoint()))
                m_pressedAction = QString::fromLatin1(action);
        if (unratedRect(m_pressedRow).contains(event->position().toPoint()))
            m_pressedAction = QStringLiteral("unrated");
    }
    setFocus(Qt::MouseFocusReason);
    QListView::mousePressEvent(event);
}

// Acts when the left button is released on the row where it was pressed. The action is the one
// noted at the press, and the release is compared by row.
void GroupedAccountsList::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    const int rowIndex = indexAt(event->position().toPoint()).row();
    // The test for a negative row is needed as well: a press and a release in the empty room both
    // give -1 and would otherwise match.
    if (event->button() != Qt::LeftButton || rowIndex != m_pressedRow || rowIndex < 0)
        return;
    // Copied for the same reason as in keyPressEvent(): a callback may replace the rows while this
    // one is still in use.
    const GroupedRow row = m_model->rows()[std::size_t(rowIndex)];
    const QPoint global = event->globalPosition().toPoint();
    if (m_pressedAction == QLatin1String("reveal") && row.account) {
        // remove() tells whether the id was there, so one call both hides a shown number and
        // detects a hidden one.
        if (!m_revealed.remove(row.account->id))
            m_revealed.insert(row.account->id);
        // Repainting is enough, as the row's height is the same with the number shown or masked.
        viewport()->update();
        return;
    }
    if (m_pressedAction == QLatin1String("unrated")) {
        if (m_options.openCurrencySettings)
            m_options.openCurrencySettings();
        return;
    }
    if (row.kind == GroupedRow::Kind::header) {
        if (m_pressedAction == QLatin1String("menu") && m_options.onHeaderMenu)
            m_options.onHeaderMenu(row.sectionKey, global);
        else
            toggle(row);
        return;
    }
    if (row.kind != GroupedRow::Kind::account || !row.account)
        return;
    // The handlers stand in for one another: a button press without onRowButton counts as a click
    // on the row, and a click without onRowClicked opens the register.
    if (!m_pressedAction.isEmpty() && m_options.onRowButton)
        m_options.onRowButton(*row.account, m_pressedAction, global);
    else if (m_options.onRowClicked)
        m_options.onRowClicked(*row.account);
    else if (m_options.openRegister)
        m_options.openRegister(*row.account);
}

bool GroupedAccountsList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = indexAt(help->pos()).row();
        const AppLocalizations &texts = l10n(this);
        const GroupedRow *r = m_model->rowAt(row);
        const bool revealed = r && r->account && isRevealed(r->account->id);
        const std::pair<const char *, QString> tips[]
            = {{"login", texts.accountsOpenLogin()}, {"edit", texts.accountsEditAccount()},
                {"delete", texts.accountsDeleteAccount()}, {"menu", texts.widgetsMoreActions()},
                {"reveal", revealed ? texts.accountsHideNumber() : texts.accountsShowNumber()}};
        // Off the rows the index is -1 and each box is empty, so the loop passes without a match.
        for (const auto &[action, tip] : tips)
            if (buttonRect(row, QString::fromLatin1(action)).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), tip, this);
                return true;
            }
        // A figure cut to its line is read whole here.
        if (r && (r->kind != GroupedRow::Kind::account || m_options.compact)
            && r->kind != GroupedRow::Kind::noMatch && r->kind != GroupedRow::Kind::spacer
            && grouped_layout::placeLabel(*r, visualRect(m_model->index(row)), font(), m_options.compact)
                   .cut) {
            // Full account rows are left out of this test, since their figures are shrunk or split
            // over lines and not shortened with an ellipsis.
            QToolTip::showText(help->globalPos(), r->amount, this);
            return true;
        }
        // Takes down a tip left from the place before. Returning true keeps the base class from
        // looking for a tooltip of its own.
        QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}

// Replaces the base class's drag to supply its own picture and to mark the row being dragged. The
// current row is the one dragged, provided the model's flags allow it.
void GroupedAccountsList::startDrag(Qt::DropActions)
{
    const QModelIndex index = currentIndex();
    const GroupedRow *row = m_model->rowAt(index.row());
    if (!row || !(m_model->flags(index) & Qt::ItemIsDragEnabled))
        return;
    QMimeData *data = m_model->mimeData({index});
    if (!data)
        return;
    // The label on a raised surface, held where the drag started.
    const design::ColorScheme scheme = design::schemeOf(this);
    const QFontMetrics fm(font());
    const QSize size(fm.horizontalAdvance(row->title) + 32, fm.height() + 16);
    // The pixmap is made in device pixels, then told its ratio so that the painting below can use
    // logical sizes: at ratio 2, a 120 by 32 label gets 240 by 64 pixels.
    QPixmap picture(size * devicePixelRatioF());
    picture.setDevicePixelRatio(devicePixelRatioF());
    picture.fill(Qt::transparent);
    {
        // Lives in its own block so that painting has ended before the pixmap is handed to the
        // drag.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor::fromRgba(scheme.outlineVariant));
        p.setBrush(QColor::fromRgba(scheme.surfaceContainerHigh));
        // Half a pixel in on each side, so the one-pixel outline falls inside the pixmap instead
        // of being cut at its edge.
        p.drawRoundedRect(QRectF(QPointF(0.5, 0.5), QSizeF(size) - QSizeF(1, 1)), 8, 8);
        p.setPen(QColor::fromRgba(scheme.onSurface));
        p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, row->title);
    }
    auto *drag = new QDrag(this);
    // The drag takes ownership of the data, so it is not deleted here.
    drag->setMimeData(data);
    drag->setPixmap(picture);
    const QPoint from = viewport()->mapFromGlobal(QCursor::pos()) - visualRect(index).topLeft();
    // The row is usually wider than the picture, so the offset is clamped into it: grabbed 300
    // pixels from the row's left, a picture 150 wide is held at 149.
    drag->setHotSpot(
        QPoint(std::clamp(from.x(), 0, size.width() - 1), std::clamp(from.y(), 0, size.height() - 1)));
    // Set and repainted before exec(), which returns after the drag has ended; the delegate fades
    // this row meanwhile.
    m_dragRow = index.row();
    viewport()->update();
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // The drop may have replaced the rows during exec(), so nothing below uses the row pointer or
    // the index again.
    m_dragRow = -1;
    m_dropRow = -1;
    viewport()->update();
}

void GroupedAccountsList::dragEnterEvent(QDragEnterEvent *event)
{
    // Comes first so that the accept() below has the last word; a widget that does not accept the
    // enter event gets no move events.
    QListView::dragEnterEvent(event);
    // Hovering decides; the list itself always takes part.
    if (event->mimeData() && event->mimeData()->hasFormat(GroupedAccountsModel::mimeType()))
        event->accept();
}

void GroupedAccountsList::dragMoveEvent(QDragMoveEvent *event)
{
    QListView::dragMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const int before = m_dropRow;
    // Row and column -1 with a valid parent mean a drop on that row itself. The model decides
    // whether it is allowed, and -1 stands for no target.
    m_dropRow = index.isValid() && m_model->canDropMimeData(event->mimeData(), Qt::MoveAction, -1, -1, index)
        ? index.row()
        : -1;
    if (m_dropRow < 0)
        event->ignore();
    else
        event->acceptProposedAction();
    // Move events come in quick succession, so the view is repainted when the target row changes
    // and not for each of them.
    if (before != m_dropRow)
        viewport()->update();
}

void GroupedAccountsList::dragLeaveEvent(QDragLeaveEvent *event)
{
    QListView::dragLeaveEvent(event);
    m_dropRow = -1;
    viewport()->update();
}

// Does not call the base class: the model is asked again about the row under the pointer and gets
// the drop directly. The marker is cleared first, so the insertion line goes away even when the
// drop is refused.
void GroupedAccountsList::dropEvent(QDropEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_dropRow = -1;
    viewport()->update();
    if (index.isValid() && m_model->canDropMimeData(event->mimeData(), Qt::MoveAction, -1, -1, index)) {
        m_model->dropMimeData(event->mimeData(), Qt::MoveAction, -1, -1, index);
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void GroupedAccountsList::paintEvent(QPaintEvent *event)
{
    // Rows are painted first so that the insertion line lies on top of them.
    QListView::paintEvent(event);
    if (m_dropRow < 0)
        return;
    // The drop goes in before this line.
    QPainter p(viewport());
    const QRect zone = visualRect(m_model->index(m_dropRow));
    p.fillRect(
        QRect(zone.left(), zone.top(), zone.width(), 2), QColor::fromRgba(design::schemeOf(this).primary));
}

} // namespace tl::ui
