#include "register_delegate.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_register/register_rows.h"
#include "tl_ui_register/register_style.h"
#include "tl_ui_register/register_table_model.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPainter>

namespace tl::ui {
namespace {

QColor over(const QColor &top, double alpha, const QColor &under)
{
    return QColor::fromRgbF(float(top.redF() * alpha + under.redF() * (1 - alpha)),
        float(top.greenF() * alpha + under.greenF() * (1 - alpha)),
        float(top.blueF() * alpha + under.blueF() * (1 - alpha)));
}

} // namespace

RegisterDelegate::RegisterDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QSize RegisterDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(45);
    return size;
}

const RegisterDelegate::Colors &RegisterDelegate::colorsFor(const QStyleOptionViewItem &option) const
{
    // The theme sets the palette with the scheme, so a new palette is a new scheme.
    const qint64 key = option.palette.cacheKey();
    if (m_colors.paletteKey == key)
        return m_colors;
    const design::ColorScheme scheme = design::schemeOf(option.widget);
    Colors colors;
    colors.paletteKey = key;
    colors.surface = QColor::fromRgb(scheme.surface);
    colors.primary = QColor::fromRgb(scheme.primary);
    colors.activated = over(colors.primary, 0.08, colors.surface);
    colors.onSurface = QColor::fromRgb(scheme.onSurface);
    colors.outlineVariant = QColor::fromRgb(scheme.outlineVariant);
    colors.negative = QColor::fromRgb(design::FinanceColors::palette(scheme.brightness, false).negative);
    m_colors = std::move(colors);
    return m_colors;
}

void RegisterDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const Colors &colors = colorsFor(option);
    const QColor &surface = colors.surface;
    const QColor &primary = colors.primary;
    const QColor &activated = colors.activated;
    const bool current = view && view->currentIndex().row() == index.row();
    const bool selected = option.state & QStyle::State_Selected;

    painter->save();
    QColor background = current ? activated : surface;
    if (selected)
        background = over(primary, 0.08, background);
    painter->fillRect(option.rect, background);
    painter->setPen(colors.outlineVariant);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());

    QColor text = colors.onSurface;
    QFont font = option.font;
    const QVariant tag = index.data(RegisterTableModel::TagColorRole);
    if (tag.isValid()) {
        const QRgb tagColor = tag.toUInt();
        auto readable = m_colors.tagText.constFind(tagColor);
        if (readable == m_colors.tagText.cend())
            readable = m_colors.tagText.insert(tagColor, readableTagTextColor(tagColor, activated, surface));
        if (*readable)
            text = **readable;
    }
    const int column = index.column();
    if (column == RegisterTableModel::balance) {
        font.setWeight(QFont::Medium);
        if (index.data(RegisterTableModel::NegativeRole).toBool())
            text = colors.negative;
    }
    const bool bill = index.data(RegisterTableModel::IsBillRole).toBool();
    if (bill) {
        font.setItalic(true);
        auto muted = m_colors.muted.constFind(text.rgba());
        if (muted == m_colors.muted.cend())
            muted = m_colors.muted.insert(text.rgba(), mutedKeepingContrast(text, {surface, activated}));
        text = *muted;
    }
    painter->setFont(font);
    painter->setPen(text);
    const QRect area = option.rect.adjusted(8, 0, -8, 0);
    const QFontMetrics metrics(font);

    if (column == RegisterTableModel::category && index.data(RegisterTableModel::IsSplitRole).toBool()) {
        const QRect iconRect(area.left(), area.center().y() - 7, 14, 14);
        design::icon(design::IconName::split, text).paint(painter, iconRect);
        painter->drawText(area.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(index.data().toString(), Qt::ElideRight, area.width() - 18));
    } else if (column == RegisterTableModel::clip) {
        if (index.data(RegisterTableModel::IsBillRole).isValid()) {
            const auto *model = qobject_cast<const RegisterTableModel *>(index.model());
            if (model && model->rows().at(index.row()).hasAttachment)
                design::icon(design::IconName::document, text)
                    .paint(painter, QRect(option.rect.center().x() - 8, option.rect.center().y() - 8, 16, 16));
        }
    } else if (column == RegisterTableModel::tags) {
        int x = area.left();
        const QVariantList tags = index.data(RegisterTableModel::TagListRole).toList();
        for (qsizetype i = 0; i < tags.size() && x < area.right(); ++i) {
            const QVariantList t = tags.at(i).toList();
            if (i > 0) {
                painter->drawText(QRect(x, area.top(), area.right() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral(", "));
                x += metrics.horizontalAdvance(QStringLiteral(", "));
            }
            const auto color = t.value(2).toUInt();
            if (color != reg::noTagColor) {
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(Qt::NoPen);
                painter->setBrush(QColor::fromRgba(color));
                painter->drawEllipse(QRect(x, area.center().y() - 4, 8, 8));
                painter->restore();
                x += 12;
            }
            const QString name = t.value(1).toString().replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QString shown = metrics.elidedText(name, Qt::ElideRight, std::max(0, area.right() - x));
            painter->drawText(QRect(x, area.top(), area.right() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            x += metrics.horizontalAdvance(shown);
        }
    } else {
        const auto alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
        painter->drawText(area, alignment, metrics.elidedText(index.data().toString(), Qt::ElideRight, area.width()));
    }
    if (current && view && view->hasFocus() && column == RegisterTableModel::payee) {
        painter->setPen(QPen(primary, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    }
    painter->restore();
}

QWidget *RegisterDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    return m_factory ? m_factory(parent, index) : nullptr;
}

void RegisterDelegate::setEditorData(QWidget *, const QModelIndex &) const
{
    // An editor starts from the row it was made for; the typed text is never overwritten.
}

void RegisterDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
}

void RegisterDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // A narrow column's editor grows over the next cell rather than cut its text.
    QRect rect = option.rect;
    if (const auto *line = qobject_cast<const QLineEdit *>(editor)) {
        const int actions = int(line->actions().size()) * 24;
        const int wanted = line->fontMetrics().horizontalAdvance(line->text() + QStringLiteral("00")) + 20 + actions;
        rect.setWidth(std::max(rect.width(), wanted));
    }
    editor->setGeometry(rect);
}

bool RegisterDelegate::eventFilter(QObject *, QEvent *)
{
    return false;
}

} // namespace tl::ui
