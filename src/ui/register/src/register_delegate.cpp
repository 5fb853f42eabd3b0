#include "register_delegate.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_register/register_rows.h"
#include "tl_ui_register/register_style.h"
#include "tl_ui_register/register_table_model.h"

#include <QAbstractItemView>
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

void RegisterDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const design::ColorScheme scheme = design::schemeOf(option.widget);
    const design::FinanceColors finance = design::FinanceColors::palette(scheme.brightness, false);
    const QColor surface = QColor::fromRgb(scheme.surface);
    const QColor primary = QColor::fromRgb(scheme.primary);
    const QColor activated = over(primary, 0.08, surface);
    const QColor checked = over(primary, 0.08, surface);
    const bool current = view && view->currentIndex().row() == index.row();
    const bool selected = option.state & QStyle::State_Selected;

    painter->save();
    QColor background = current ? activated : surface;
    if (selected)
        background = over(primary, 0.08, background);
    painter->fillRect(option.rect, background);
    painter->setPen(QColor::fromRgb(scheme.outlineVariant));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());

    QColor text = QColor::fromRgb(scheme.onSurface);
    QFont font = option.font;
    const QVariant tag = index.data(RegisterTableModel::TagColorRole);
    if (const auto readable = readableTagTextColor(
            tag.isValid() ? std::optional<std::uint32_t>(tag.toUInt()) : std::nullopt, activated, surface))
        text = *readable;
    const int column = index.column();
    if (column == RegisterTableModel::balance) {
        font.setWeight(QFont::Medium);
        if (index.data(RegisterTableModel::NegativeRole).toBool())
            text = QColor::fromRgb(finance.negative);
    }
    const bool bill = index.data(RegisterTableModel::IsBillRole).toBool();
    if (bill) {
        font.setItalic(true);
        text = mutedKeepingContrast(text, {surface, activated, over(primary, 0.08, surface)});
    }
    (void)checked;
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

} // namespace tl::ui
