#pragma once

#include <QColor>
#include <QHash>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <optional>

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

    // The view's own editing of a text cell: the typed text goes to the
    // commit, never into the model, which waits for the stored result.
    using Commit = std::function<void(std::int64_t rowId, int column, QString text)>;
    void setCommit(Commit commit) { m_commit = std::move(commit); }
    void setOnOpen(std::function<void()> onOpen) { m_onOpen = std::move(onOpen); }
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

private:
    // The theme's colours as the cells use them, worked out once per palette:
    // a screenful paints hundreds of cells.
    struct Colors {
        qint64 paletteKey = -1;
        QColor surface;
        QColor primary;
        QColor activated;
        QColor onSurface;
        QColor outlineVariant;
        QColor negative;
        QHash<QRgb, std::optional<QColor>> tagText; // by tag colour
        QHash<QRgb, QColor> muted; // bill text, by the text colour it mutes
    };
    const Colors &colorsFor(const QStyleOptionViewItem &option) const;
    mutable Colors m_colors;
    Commit m_commit;
    std::function<void()> m_onOpen;
};

} // namespace tl::ui
