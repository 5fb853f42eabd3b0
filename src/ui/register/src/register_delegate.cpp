/*
 * Paints the register's table cells and places their editors. Each paint takes its colours from
 * one cache keyed by palette and its font, text widths and shaped texts from another keyed by the
 * view's font, so repeated paints mostly look things up. A cell's text colour is settled first,
 * then its column picks the drawing branch; plain text goes through eliding and then the
 * shaped-text cache. Both caches are mutable members filled from const methods, and the references
 * handed out point into them, so a call with another palette or font changes what those references
 * show. Editing is left to a factory that the owner supplies.
 */
#include "register_delegate.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_register/register_rows.h"
#include "tl_ui_register/register_style.h"
#include "tl_ui_register/register_table_model.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace tl::ui {
namespace {

// Mixes channel by channel and gives an opaque colour: with alpha 0.08, a top red of 0 over an
// under red of 1 gives 0.92. The alpha channels of both inputs are ignored.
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
    // The width stays the base class's; the height is fixed, so no row grows with its content.
    size.setHeight(45);
    return size;
}

const RegisterDelegate::Colors &RegisterDelegate::colorsFor(const QPalette &palette, const QWidget *widget) const
{
    // The theme sets the palette with the scheme, so a new palette is a new scheme.
    const qint64 key = palette.cacheKey();
    if (m_colors.paletteKey == key)
        return m_colors;
    const design::ColorScheme scheme = design::schemeOf(widget);
    // Starting from an empty Colors also drops the tag and muted colours, which were worked out
    // against the old surface and would be wrong on the new one.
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

RegisterDelegate::Face &RegisterDelegate::faceFor(const QFont &viewFont, bool mediumWeight, bool italicStyle) const
{
    // Widths and shaped texts hold only for the font that made them, so a new view font empties
    // all the faces, not just the one asked for.
    if (!m_viewFont || *m_viewFont != viewFont) {
        m_viewFont = viewFont;
        for (std::optional<Face> &face : m_faces)
            face.reset();
    }
    // The kind is the index into m_faces, so the enum's order and the array's size belong
    // together: a bill's balance is both medium and italic and takes slot 3.
    const int kind = mediumWeight ? (italicStyle ? mediumItalic : medium) : (italicStyle ? italic : plain);
    std::optional<Face> &face = m_faces.at(std::size_t(kind));
    if (!face) {
        QFont font = viewFont;
        if (mediumWeight)
            font.setWeight(QFont::Medium);
        if (italicStyle)
            font.setItalic(true);
        face.emplace(Face {.font = font, .metrics = QFontMetricsF(font), .widths = {}});
    }
    return *face;
}

// As QFontMetrics::elidedText would show it, which keeps a text that fits
// whole and measures it the same way.
QString RegisterDelegate::fitted(Face &face, const QString &text, int width) const
{
    // A text of length variants picks among them: only the elider knows how.
    if (text.contains(QChar(0x9c)))
        return QFontMetrics(face.font).elidedText(text, Qt::ElideRight, width);
    auto known = face.widths.constFind(text);
    if (known == face.widths.cend()) {
        // Bounded: the screen's texts come again on every paint, the rest need not stay.
        if (face.widths.size() >= 4096)
            face.widths.clear();
        // The iterator is taken from insert because the clear above ends the life of earlier ones.
        known = face.widths.insert(text, face.metrics.horizontalAdvance(text));
    }
    // A text measuring 79.6 in a width of 80 comes back whole; one of 80.2 is elided.
    if (*known <= qreal(width))
        return text;
    return QFontMetrics(face.font).elidedText(text, Qt::ElideRight, width);
}

void RegisterDelegate::drawShaped(
    QPainter *painter, Face &face, const QRect &area, Qt::Alignment alignment, const QString &text) const
{
    // The text alone is enough of a key: the font is fixed by the face, and the colour comes from
    // the painter's pen when drawn, so one entry serves cells of different colours. An elided text
    // is kept under its shortened form.
    auto shaped = face.shaped.constFind(text);
    if (shaped == face.shaped.cend()) {
        // More than one line, or tabs: the painter's own layout, as it stands.
        const bool oneLine = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
            // This path uses the painter's own font, so the caller must have set the face's font
            // on it beforehand.
            return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator
                || c == QChar::ParagraphSeparator || c == QChar(0x9c);
        });
        if (!oneLine) {
            painter->drawText(area, alignment, text);
            return;
        }
        // Bounded as the widths are: a screenful of texts is what comes again.
        if (face.shaped.size() >= 512)
            face.shaped.clear();
        QStaticText prepared(text);
        // Without this, Qt guesses the format, and a text that looks like markup would be drawn as
        // rich text instead of as typed.
        prepared.setTextFormat(Qt::PlainText);
        prepared.prepare(QTransform(), face.font);
        shaped = face.shaped.insert(text, prepared);
    }
    // The size is that of the prepared layout. In an area at x 8 and 84 wide, a text 60 wide
    // starts at 32 when right-aligned and at 20 when centred; with no matching flag it stays at
    // the left or top edge.
    const QSizeF size = shaped->size();
    qreal x = area.x();
    if (alignment & Qt::AlignRight)
        x += area.width() - size.width();
    else if (alignment & Qt::AlignHCenter)
        x += (area.width() - size.width()) / 2;
    qreal y = area.y();
    if (alignment & Qt::AlignBottom)
        y += area.height() - size.height();
    else if (alignment & Qt::AlignVCenter)
        y += (area.height() - size.height()) / 2;
    painter->drawStaticText(QPointF(x, y), *shaped);
}

// Goes through the cells' own colour cache, so the view's line matches the one a cell would draw.
// The view must not be null.
QColor RegisterDelegate::rowLineColor(const QWidget *view) const
{
    return colorsFor(view->palette(), view).outlineVariant;
}

void RegisterDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const Colors &colors = colorsFor(option.palette, option.widget);
    const QColor &surface = colors.surface;
    const QColor &primary = colors.primary;
    const QColor &activated = colors.activated;
    // Only the row is compared, so every cell of the current row is tinted, whichever column holds
    // the cursor. Without an item view no row counts as current.
    const bool current = view && view->currentIndex().row() == index.row();
    const bool selected = option.state & QStyle::State_Selected;

    painter->save();
    QColor background = current ? activated : surface;
    // The selection tint lies over the current row's tint, so a row that is both shows about 15%
    // primary (1 - 0.92 * 0.92).
    if (selected)
        background = over(primary, 0.08, background);
    painter->fillRect(option.rect, background);
    if (!m_viewDrawsRowLines) {
        painter->setPen(colors.outlineVariant);
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    }

    QColor text = colors.onSurface;
    // The text colour is settled in order, later steps winning: the theme's colour, a readable tag
    // colour, the negative colour for a balance, and last the muting of whatever came out for a
    // bill.
    const QVariant tag = index.data(RegisterTableModel::TagColorRole);
    if (tag.isValid()) {
        const QRgb tagColor = tag.toUInt();
        auto readable = m_colors.tagText.constFind(tagColor);
        // An empty result is stored too, so a tag colour that gives no readable text is worked out
        // once and the theme's colour stays.
        if (readable == m_colors.tagText.cend())
            readable = m_colors.tagText.insert(tagColor, readableTagTextColor(tagColor, activated, surface));
        if (*readable)
            text = **readable;
    }
    const int column = index.column();
    const bool balance = column == RegisterTableModel::balance;
    if (balance && index.data(RegisterTableModel::NegativeRole).toBool())
        text = colors.negative;
    const bool bill = index.data(RegisterTableModel::IsBillRole).toBool();
    if (bill) {
        auto muted = m_colors.muted.constFind(text.rgba());
        if (muted == m_colors.muted.cend())
            muted = m_colors.muted.insert(text.rgba(), mutedKeepingContrast(text, {surface, activated}));
        text = *muted;
    }
    Face &face = faceFor(option.font, balance, bill);
    painter->setFont(face.font);
    painter->setPen(text);
    const QRect area = option.rect.adjusted(8, 0, -8, 0);

    if (column == RegisterTableModel::category && index.data(RegisterTableModel::IsSplitRole).toBool()) {
        // The icon takes 14 pixels and the text starts 18 in, leaving a gap of 4; the width given
        // for eliding shrinks by the same 18.
        const QRect iconRect(area.left(), area.center().y() - 7, 14, 14);
        design::icon(design::IconName::split, text).paint(painter, iconRect);
        const QString shown = index.data().toString();
        if (!shown.isEmpty())
            drawShaped(painter, face, area.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                fitted(face, shown, area.width() - 18));
    } else if (column == RegisterTableModel::clip) {
        if (index.data(RegisterTableModel::IsBillRole).isValid()) {
            // The attachment flag is read from the model's rows directly, so a view on some other
            // model type shows no icon here.
            const auto *model = qobject_cast<const RegisterTableModel *>(index.model());
            if (model && model->rows().at(index.row()).hasAttachment)
                design::icon(design::IconName::document, text)
                    .paint(painter, QRect(option.rect.center().x() - 8, option.rect.center().y() - 8, 16, 16));
        }
    } else if (column == RegisterTableModel::tags) {
        // Laid out from this cell's own rect and clipped to it: a chip that
        // does not fit is cut at the cell's edge, never drawn into the next
        // cell, where a sideways scroll would leave its pieces behind.
        painter->setClipRect(option.rect, Qt::IntersectClip);
        const QFontMetrics metrics(face.font);
        const QString comma = QStringLiteral(", ");
        const int commaWidth = metrics.horizontalAdvance(comma);
        int x = area.left();
        const QVariantList tags = index.data(RegisterTableModel::TagListRole).toList();
        for (qsizetype i = 0; i < tags.size() && x < area.right(); ++i) {
            const QVariantList t = tags.at(i).toList();
            if (i > 0) {
                painter->drawText(QRect(x, area.top(), commaWidth, area.height()), Qt::AlignLeft | Qt::AlignVCenter, comma);
                x += commaWidth;
            }
            const auto color = t.value(2).toUInt();
            if (color != reg::noTagColor && x + 8 <= area.right()) {
                // The dot's missing pen and its brush must not outlast it, or the name after it
                // would be drawn without a colour.
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(Qt::NoPen);
                painter->setBrush(QColor::fromRgba(color));
                painter->drawEllipse(QRect(x, area.center().y() - 4, 8, 8));
                painter->restore();
                x += 12;
            }
            // QRect::right() is the last pixel inside, hence the 1: with a right of 91 and x at
            // 20, 72 pixels remain.
            const int room = area.right() + 1 - x;
            if (room <= 0)
                break;
            const QString name = t.value(1).toString().replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QString shown = metrics.elidedText(name, Qt::ElideRight, room);
            painter->drawText(QRect(x, area.top(), room, area.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            x += metrics.horizontalAdvance(shown);
        }
    } else {
        // Most cells of a row are blank (a deposit's withdrawal, no number, no comment).
        const QString shown = index.data().toString();
        if (!shown.isEmpty()) {
            const auto alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
            drawShaped(painter, face, area, alignment, fitted(face, shown, area.width()));
        }
    }
    if (current && view && view->hasFocus() && column == RegisterTableModel::payee) {
        // The frame is inset so that its two-pixel pen stays within the cell; the next cell's fill
        // would otherwise cut it.
        painter->setPen(QPen(primary, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    }
    painter->restore();
}

QWidget *RegisterDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // With no factory set there is no editor, and the cell stays closed to editing.
    return m_factory ? m_factory(parent, index) : nullptr;
}

void RegisterDelegate::setEditorData(QWidget *, const QModelIndex &) const
{
    // An editor starts from the row it was made for; the typed text is never overwritten.
}

// Left empty on purpose: the base class would write the editor's value into the model.
void RegisterDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
}

void RegisterDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // A narrow column's editor grows over the next cell rather than cut its text.
    QRect rect = option.rect;
    if (const auto *line = qobject_cast<const QLineEdit *>(editor)) {
        const int actions = int(line->actions().size()) * 24;
        // The two extra digits leave room to type on, and each action button counts for 24 pixels.
        // Text and digits of 70 with two actions want 70 + 20 + 48 = 138, so a cell 100 wide gets
        // an editor of 138; a wider cell keeps its width.
        const int wanted = line->fontMetrics().horizontalAdvance(line->text() + QStringLiteral("00")) + 20 + actions;
        rect.setWidth(std::max(rect.width(), wanted));
    }
    editor->setGeometry(rect);
}

// The base class's filter would commit or close the editor on Enter, Tab, Escape or loss of focus.
// Returning false without calling it passes every event on to the editor.
bool RegisterDelegate::eventFilter(QObject *, QEvent *)
{
    return false;
}

} // namespace tl::ui
