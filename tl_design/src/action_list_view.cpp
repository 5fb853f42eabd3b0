#include "action_list_view.h"

#include "tl_design/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tl::design {
namespace {

constexpr int kIconSide = 20;
constexpr int kButtonSide = 36;
constexpr int kPad = 12;
constexpr int kGap = 4;

std::vector<RowButton> trailingOf(const QModelIndex &index)
{
    return index.data(rowButtonsRole).value<std::vector<RowButton>>();
}

std::optional<RowButton> leadingOf(const QModelIndex &index)
{
    const QVariant v = index.data(rowLeadingRole);
    if (!v.isValid())
        return std::nullopt;
    return v.value<RowButton>();
}

int buttonWidth(const RowButton &b, const QFontMetrics &fm)
{
    return b.icon ? kButtonSide : fm.horizontalAdvance(b.label) + 2 * kPad;
}

struct RowGeometry {
    QRect leading; // empty when the row has no leading control
    QRect text;
    std::vector<QRect> trailing; // in the order of the row's buttons
};

RowGeometry geometryOf(const QRect &row, const QModelIndex &index, const QFontMetrics &fm)
{
    RowGeometry g;
    int left = row.left() + kPad;
    if (leadingOf(index)) {
        g.leading = QRect(left, row.center().y() - kButtonSide / 2, kButtonSide, kButtonSide);
        left = g.leading.right() + 1 + kPad;
    }
    const std::vector<RowButton> buttons = trailingOf(index);
    int right = row.right() - kPad + 1;
    g.trailing.resize(buttons.size());
    for (size_t i = buttons.size(); i-- > 0;) {
        const int w = buttonWidth(buttons[i], fm);
        g.trailing[i] = QRect(right - w, row.center().y() - kButtonSide / 2, w, kButtonSide);
        right -= w + kGap;
    }
    g.text = QRect(left, row.top(), std::max(0, right - left - kPad), row.height());
    return g;
}

} // namespace

class ActionRowDelegate final : public QStyledItemDelegate {
public:
    explicit ActionRowDelegate(ActionListView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool twoLines = !index.data(rowSubtitleRole).toString().isEmpty();
        const int text = option.fontMetrics.height() * (twoLines ? 2 : 1) + 16;
        return {option.rect.width(), std::max(text, kButtonSide + 12)};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ColorScheme scheme = schemeOf(m_view);
        const bool selected = index.data(rowSelectedRole).toBool();
        const bool muted = index.data(rowMutedRole).toBool();
        const bool current = m_view->hasFocus() && m_view->currentIndex() == index;
        const bool enabled = option.state & QStyle::State_Enabled;
        const QFontMetrics fm(option.font);
        const RowGeometry g = geometryOf(option.rect, index, fm);

        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (selected)
            p->fillRect(option.rect, QColor::fromRgba(scheme.secondaryContainer));
        else if (option.state & QStyle::State_MouseOver)
            p->fillRect(option.rect, QColor::fromRgba(scheme.surfaceContainerHigh));
        // The control the keys are on; kNone for the row itself.
        constexpr int kNone = -1000;
        const int focused = current && m_view->m_focusedButton ? *m_view->m_focusedButton : kNone;
        if (current && focused == kNone) {
            p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            p->drawRect(option.rect.adjusted(1, 1, -1, -1));
        }

        const QColor text = QColor::fromRgba(muted || !enabled ? scheme.outline : scheme.onSurface);
        if (const std::optional<RowButton> lead = leadingOf(index))
            paintButton(p, *lead, g.leading, scheme, muted, focused == -1, enabled);

        const QString subtitle = index.data(rowSubtitleRole).toString();
        QRect titleRect = g.text;
        p->setFont(option.font);
        if (!subtitle.isEmpty()) {
            titleRect.setBottom(g.text.center().y());
            QRect subRect = g.text;
            subRect.setTop(g.text.center().y() + 1);
            p->setPen(QColor::fromRgba(muted || !enabled ? scheme.outline : scheme.onSurfaceVariant));
            p->drawText(subRect, Qt::AlignLeft | Qt::AlignTop,
                fm.elidedText(subtitle, Qt::ElideRight, subRect.width()));
        }
        p->setPen(text);
        p->drawText(titleRect, Qt::AlignLeft | (subtitle.isEmpty() ? Qt::AlignVCenter : Qt::AlignBottom),
            fm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));

        const std::vector<RowButton> buttons = trailingOf(index);
        for (size_t i = 0; i < buttons.size(); ++i)
            paintButton(p, buttons[i], g.trailing[i], scheme, false, focused == static_cast<int>(i), enabled);
        // A divider between neighbouring rows.
        if (index.row() + 1 < index.model()->rowCount(index.parent())) {
            p->setPen(QPen(QColor::fromRgba(scheme.outlineVariant), 1));
            p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }
        p->restore();
    }

private:
    void paintButton(QPainter *p, const RowButton &b, const QRect &r, const ColorScheme &scheme, bool muted,
        bool focused, bool enabled) const
    {
        const QColor tone = QColor::fromRgba(!enabled || muted ? scheme.outline
                : b.errorTone                                  ? scheme.error
                : b.icon                                       ? scheme.onSurfaceVariant
                                                               : scheme.primary);
        if (focused) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), r.height() / 2.0, r.height() / 2.0);
            p->setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            p->drawPath(ring);
        }
        if (b.icon) {
            const QRect iconRect(
                r.center().x() - kIconSide / 2 + 1, r.center().y() - kIconSide / 2 + 1, kIconSide, kIconSide);
            design::icon(*b.icon, tone)
                .paint(p, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        } else {
            p->setPen(tone);
            p->drawText(r, Qt::AlignCenter, b.label);
        }
    }

    ActionListView *m_view;
};

ActionListView::ActionListView(QWidget *parent)
    : QListView(parent)
{
    setItemDelegate(new ActionRowDelegate(this));
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QRect ActionListView::buttonRect(const QModelIndex &index, const QString &id) const
{
    const RowGeometry g = geometryOf(visualRect(index), index, fontMetrics());
    if (const auto lead = leadingOf(index); lead && lead->id == id)
        return g.leading;
    const std::vector<RowButton> buttons = trailingOf(index);
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].id == id)
            return g.trailing[i];
    }
    return {};
}

std::optional<RowButton> ActionListView::buttonAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return std::nullopt;
    const RowGeometry g = geometryOf(visualRect(index), index, fontMetrics());
    if (const auto lead = leadingOf(index); lead && g.leading.contains(pos))
        return lead;
    const std::vector<RowButton> buttons = trailingOf(index);
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (g.trailing[i].contains(pos))
            return buttons[i];
    }
    return std::nullopt;
}

void ActionListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    m_focusedButton.reset();
    if (const std::optional<RowButton> b = buttonAt(event->position().toPoint()))
        Q_EMIT buttonPressed(index.row(), b->id);
    else
        Q_EMIT rowPressed(index.row());
}

void ActionListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    if (!index.isValid()) {
        QListView::keyPressEvent(event);
        return;
    }
    const int first = leadingOf(index) ? -1 : 0;
    const int count = static_cast<int>(trailingOf(index).size());
    switch (event->key()) {
    case Qt::Key_Right:
        if (!m_focusedButton)
            m_focusedButton = first < 0 ? -1 : (count > 0 ? std::optional<int>(0) : std::nullopt);
        else if (*m_focusedButton + 1 < count)
            m_focusedButton = *m_focusedButton + 1;
        viewport()->update();
        return;
    case Qt::Key_Left:
        if (m_focusedButton && *m_focusedButton > first)
            m_focusedButton = *m_focusedButton - 1;
        else
            m_focusedButton.reset();
        viewport()->update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_focusedButton) {
            const int at = *m_focusedButton;
            Q_EMIT buttonPressed(
                index.row(), at < 0 ? leadingOf(index)->id : trailingOf(index)[static_cast<size_t>(at)].id);
        } else {
            Q_EMIT rowPressed(index.row());
        }
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void ActionListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    m_focusedButton.reset();
}

void ActionListView::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    viewport()->update();
}

} // namespace tl::design
