#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <array>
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

    // The line under each row, for a view that draws it once a row rather
    // than have every cell draw its piece.
    [[nodiscard]] QColor rowLineColor(const QWidget *view) const;
    void setRowLinesDrawnByView(bool drawn) { m_viewDrawsRowLines = drawn; }

    // The view's own editing: the register makes each cell's editor, and
    // the editor hands its value to the register, never to the model, which
    // waits for the stored result.
    using EditorFactory = std::function<QWidget *(QWidget *parent, const QModelIndex &index)>;
    void setEditorFactory(EditorFactory factory) { m_factory = std::move(factory); }
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // The editors handle their own keys and focus.
    bool eventFilter(QObject *object, QEvent *event) override;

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
    const Colors &colorsFor(const QPalette &palette, const QWidget *widget) const;
    mutable Colors m_colors;

    // The cell fonts (plain, medium for the balance, italic for bills) made
    // once per view font, with their metrics and the widths of the texts
    // they have measured: a text that fits is drawn as it is, and only one
    // that does not is elided, which costs several times a measure. The
    // texts drawn are kept shaped: shaping a cell's text again on every
    // paint cost more than the rest of the cell.
    struct Face {
        QFont font;
        QFontMetricsF metrics {font};
        QHash<QString, qreal> widths = {};
        QHash<QString, QStaticText> shaped = {};
    };
    enum FaceKind { plain, medium, italic, mediumItalic };
    Face &faceFor(const QFont &viewFont, bool mediumWeight, bool italicStyle) const;
    QString fitted(Face &face, const QString &text, int width) const;
    // The text inside `area`, placed as QPainter::drawText places it.
    void drawShaped(
        QPainter *painter, Face &face, const QRect &area, Qt::Alignment alignment, const QString &text) const;
    mutable std::optional<QFont> m_viewFont;
    mutable std::array<std::optional<Face>, 4> m_faces;
    EditorFactory m_factory;
    bool m_viewDrawsRowLines = false;
};

} // namespace tl::ui
