#pragma once

#include <QStyledItemDelegate>

namespace tl::ui {

// Paints every register cell from the theme: money in the finance colours,
// tags as coloured dots, split and attachment marks as vector icons, rows of
// a coloured tag in that colour when it stays readable, and future bills in
// muted italics that keep a contrast of 4.5:1.
class RegisterDelegate final : public QStyledItemDelegate {
public:
    explicit RegisterDelegate(QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tl::ui
