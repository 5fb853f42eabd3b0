/*
 * Checks how the kit's style measures and paints lists, menus and a few other controls, by
 * geometry, by sampled pixels and, for rail entries, by whole images. Window applies the theme on
 * construction; a case then adds its widgets and calls show before it reads any geometry or pixel.
 * Sampled colours are compared with roles of the theme the window keeps. A rail entry is drawn
 * twice from the same option, once by the kit and once by the style beneath it, and the two images
 * must be equal.
 */
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tl::design {
namespace {
namespace kit_lists_test {

// rgb() returns the colour with full alpha, the form the sampled pixels are put in by their |
// 0xFF000000.
QRgb opaque(QRgb c)
{
    return QColor::fromRgba(c).rgb();
}

// Alpha is left out and each channel may be off by up to 11: 0x20 matches 0x2B but not 0x2C.
bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 12 && std::abs(qGreen(a) - qGreen(b)) < 12
        && std::abs(qBlue(a) - qBlue(b)) < 12;
}

struct Window {
    // Must stay declared before column, whose initialiser uses it. It owns the widgets the cases
    // add, so the raw pointers they hold are good only while the Window lives.
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QVBoxLayout *column = new QVBoxLayout(root.get());
    AppTheme theme = AppTheme::fromAccent(themePresets().front().accent, Brightness::light);

    Window() { applyTheme(*root, theme); }
    QListWidget *list(const char *name, int rows)
    {
        auto *list = new QListWidget(root.get());
        // The name decides the look: sideRail and report-catalog get boxes of their own, and it is
        // set before the list is first shown.
        list->setObjectName(QString::fromLatin1(name));
        for (int i = 0; i < rows; ++i)
            list->addItem(QStringLiteral("Entry %1").arg(i));
        column->addWidget(list);
        return list;
    }
    void show()
    {
        root->resize(320, 480);
        root->show();
        // ASSERT_TRUE can only stand in a function that returns void, so show has to keep its
        // return type.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    }
};

QRgb pixelOf(QListWidget *list, QPoint at)
{
    // visualItemRect answers in viewport coordinates, so the viewport is grabbed; in a grab of the
    // whole list, a frame or margin would shift every point.
    return list->viewport()->grab().toImage().pixel(at) | 0xFF000000;
}

TEST(KitLists, AnEntrysBoxFollowsItsListAndTheRailsTightness)
{
    Window w;
    QListWidget *plain = w.list("plain", 2);
    QListWidget *rail = w.list("sideRail", 2);
    QListWidget *catalog = w.list("report-catalog", 2);
    w.show();
    const int base = plain->visualItemRect(plain->item(0)).height();
    // Margins and padding round the text: the rail's 2+4 each way, the catalog's 1+6.
    EXPECT_EQ(rail->visualItemRect(rail->item(0)).height(), base + 12);
    EXPECT_EQ(catalog->visualItemRect(catalog->item(0)).height(), base + 14);
    // A property alone changes nothing on screen: unpolish and polish make the style look at it
    // again, and doItemsLayout makes the list measure the entries it has already placed.
    rail->setProperty("tight", true);
    rail->style()->unpolish(rail);
    rail->style()->polish(rail);
    rail->doItemsLayout();
    // Tight brings the height over a plain entry down from 12 to 4.
    EXPECT_EQ(rail->visualItemRect(rail->item(0)).height(), base + 4);
    // Neither draws a frame; the catalog's entries start 8px in.
    EXPECT_EQ(rail->frameWidth(), 0);
    EXPECT_EQ(catalog->viewport()->geometry().top(), 8);
}

TEST(KitLists, TheChosenEntryIsFilledAndTheFocusedOneRinged)
{
    Window w;
    QListWidget *rail = w.list("sideRail", 3);
    QListWidget *plain = w.list("plain", 3);
    w.show();
    const ColorScheme &s = w.theme.scheme;
    struct Case {
        QListWidget *list;
        // The gap between an entry's rectangle and the box painted in it. With the rail's (6, 2)
        // the fill is sampled 2 + 3 = 5 px below the top and the ring 6 + 1 = 7 px from the left;
        // with the plain list's (0, 0) it is 3 and 1.
        QPoint margin;
    };
    for (const Case c : {Case {rail, {6, 2}}, Case {plain, {0, 0}}}) {
        c.list->setCurrentRow(0);
        const QRect chosen = c.list->visualItemRect(c.list->item(0));
        // Inside the box, clear of its rounded ends and of the text.
        const QPoint inside(chosen.center().x(), chosen.top() + c.margin.y() + 3);
        EXPECT_TRUE(near(pixelOf(c.list, inside), opaque(s.secondaryContainer)))
            << c.list->objectName().toStdString();
        c.list->setFocus();
        // NoUpdate moves the current entry but leaves row 0 selected, so row 1 is focused without
        // being chosen. A plain setCurrentRow would select it too, and the ring could not be told
        // from the fill.
        c.list->setCurrentRow(1, QItemSelectionModel::NoUpdate);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.list->hasFocus(); }));
        const QRect focused = c.list->visualItemRect(c.list->item(1));
        const QPoint ring(focused.left() + c.margin.x() + 1, focused.center().y());
        EXPECT_TRUE(near(pixelOf(c.list, ring), opaque(s.primary))) << c.list->objectName().toStdString();
        // The entry left behind is neither filled nor ringed.
        const QRect other = c.list->visualItemRect(c.list->item(2));
        EXPECT_TRUE(near(
            pixelOf(c.list, QPoint(other.left() + c.margin.x() + 1, other.center().y())), opaque(s.surface)));
    }
}

// The rail's options as its view and delegate make them.
struct Rail : QListWidget {
    using QListWidget::initViewItemOption;
};
struct Delegate : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
};

// A rail entry drawn by the kit, and by the base style in the ink the kit
// gives the entry, on the same ground.
std::pair<QImage, QImage> railEntryBothWays(
    Rail &rail, int row, QStyle::State add, QStyle::State drop, qreal ratio, const ColorScheme &s)
{
    QStyleOptionViewItem option;
    rail.initViewItemOption(&option);
    option.rect = rail.visualItemRect(rail.item(row));
    // States are put in by hand, so hover, focus or an inactive window need no real pointer or
    // window change. Dropping comes after adding, so a flag given in both ends up cleared.
    option.state |= add;
    option.state &= ~drop;
    // The view's option carries only settings common to its entries; whether this one is chosen
    // has to be asked of the selection model.
    if (rail.selectionModel()->isSelected(rail.model()->index(row, 0)))
        option.state |= QStyle::State_Selected;
    Delegate().initStyleOption(&option, rail.model()->index(row, 0));
    // Copied once the delegate has filled in text and icon, so the two options differ in nothing
    // but the palette changed below.
    QStyleOptionViewItem inked(option);
    const QColor ink = QColor::fromRgba(
        (option.state & QStyle::State_Selected) ? s.onSecondaryContainer : s.onSurfaceVariant);
    // The base style writes chosen entries in HighlightedText and others in Text, from the active
    // or inactive group, so all four are set. The disabled group is left alone, so a disabled
    // entry is compared in the palette's own disabled colour.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        inked.palette.setColor(group, QPalette::Text, ink);
        inked.palette.setColor(group, QPalette::HighlightedText, ink);
    }
    const auto draw = [&](auto &&paint) {
        // Four spare pixels on each side catch paint that strays outside the entry. An entry of 96
        // by 54 at ratio 2 gets an image of (96 + 8) * 2 = 208 by (54 + 8) * 2 = 124 pixels.
        QImage image((option.rect.size() + QSize(8, 8)) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor::fromRgba(s.surface));
        QPainter p(&image);
        // Brings the entry's corner to (4, 4) whichever row it is, since its rectangle is in the
        // coordinates of the list.
        p.translate(QPoint(4, 4) - option.rect.topLeft());
        paint(p);
        return image;
    };
    // The comparison needs the rail's style to be a QProxyStyle: calling its baseStyle() directly
    // goes past the kit's own drawing of this control.
    const auto *kit = qobject_cast<const QProxyStyle *>(rail.style());
    return {draw([&](QPainter &p) { rail.style()->drawControl(QStyle::CE_ItemViewItem, &option, &p, &rail); }),
        draw([&](QPainter &p) { kit->baseStyle()->drawControl(QStyle::CE_ItemViewItem, &inked, &p, &rail); })};
}

TEST(KitLists, ARailEntryIsDrawnAsTheBaseStyleDrawsItInTheRailsInk)
{
    Window w;
    // Made here rather than through Window::list, because railEntryBothWays needs the
    // initViewItemOption that Rail makes public.
    auto *rail = new Rail;
    rail->setParent(w.root.get());
    rail->setObjectName(QStringLiteral("sideRail"));
    // Icon mode by default flows left to right, wraps and lets entries be moved; the next three
    // calls turn it into a single fixed column.
    rail->setViewMode(QListView::IconMode);
    rail->setFlow(QListView::TopToBottom);
    rail->setWrapping(false);
    rail->setMovement(QListView::Static);
    rail->setIconSize(QSize(22, 22));
    rail->setGridSize(QSize(96, 54));
    rail->setUniformItemSizes(true);
    rail->setWordWrap(false);
    // Labels are not shortened with an ellipsis, so row 2 compares how both styles treat text
    // wider than its entry.
    rail->setTextElideMode(Qt::ElideNone);
    rail->setFixedWidth(100);
    const ColorScheme &s = w.theme.scheme;
    // The icons take the same two inks that railEntryBothWays gives the base style for text:
    // onSurfaceVariant, and onSecondaryContainer once chosen.
    const IconStyle look {QColor::fromRgba(s.onSurfaceVariant), false, QColor::fromRgba(s.onSecondaryContainer), true};
    for (const QString &text : {QStringLiteral("Bills"), QStringLiteral("Home"),
             QStringLiteral("A label far too long for the rail"), QStringLiteral("Règles")})
        new QListWidgetItem(icon(IconName::home, look), text, rail);
    w.column->addWidget(rail);
    w.show();
    // Selects row 1 for the whole case. The rows named as chosen below rely on this, as they add
    // no selected state themselves.
    rail->setCurrentRow(1);
    struct Case {
        const char *name;
        int row;
        QStyle::State add;
        QStyle::State drop;
    };
    const Case cases[] = {
        {"plain", 0, QStyle::State_None, QStyle::State_None},
        {"chosen", 1, QStyle::State_None, QStyle::State_None},
        {"hovered", 0, QStyle::State_MouseOver, QStyle::State_None},
        {"focused", 0, QStyle::State_HasFocus, QStyle::State_None},
        {"chosen and focused", 1, QStyle::State_HasFocus, QStyle::State_None},
        {"too long to fit", 2, QStyle::State_None, QStyle::State_None},
        {"accented", 3, QStyle::State_None, QStyle::State_None},
        {"inactive window", 1, QStyle::State_None, QStyle::State_Active},
        {"disabled", 0, QStyle::State_None, QStyle::State_Enabled},
    };
    // Two tightnesses, two directions, two ratios and nine states make 72 comparisons.
    for (const bool tight : {false, true}) {
        rail->setProperty("tight", tight);
        rail->setIconSize(tight ? QSize(18, 18) : QSize(22, 22));
        rail->setGridSize(QSize(96, tight ? 44 : 54));
        rail->style()->unpolish(rail);
        rail->style()->polish(rail);
        // Entries have to be laid out again before railEntryBothWays asks for their rectangles, or
        // it would draw in boxes of the former size.
        rail->doItemsLayout();
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            // The direction reaches both drawings through the option the view fills in.
            rail->setLayoutDirection(direction);
            for (const qreal ratio : {1.0, 2.0}) {
                for (const Case &c : cases) {
                    const auto [kit, base] = railEntryBothWays(*rail, c.row, c.add, c.drop, ratio, s);
                    EXPECT_EQ(kit, base) << c.name << (tight ? " tight" : "") << " direction " << direction
                                         << " at " << ratio;
                }
            }
        }
    }
}

TEST(KitLists, AMenusChosenCommandIsFilledUnlessItCannotRun)
{
    Window w;
    QMenu menu(w.root.get());
    QAction *open = menu.addAction(QStringLiteral("Open"));
    QAction *paste = menu.addAction(QStringLiteral("Paste"));
    paste->setEnabled(false);
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const ColorScheme &s = w.theme.scheme;
    const auto colourAt = [&](QAction *a) {
        const QRect r = menu.actionGeometry(a);
        // Grabbed anew at each call, so it shows the action active at that moment. The point lies
        // 3 px in from the entry's left edge, short of the label.
        return menu.grab().toImage().pixel(r.left() + 3, r.center().y()) | 0xFF000000;
    };
    menu.setActiveAction(open);
    EXPECT_TRUE(near(colourAt(open), opaque(s.secondaryContainer)));
    EXPECT_TRUE(near(colourAt(paste), opaque(s.surfaceContainer)));
    // Making a disabled command the active one must leave it on the menu's ground, as it was while
    // Open was active.
    menu.setActiveAction(paste);
    EXPECT_TRUE(near(colourAt(paste), opaque(s.surfaceContainer)));
    // Its border in the outline variant.
    EXPECT_TRUE(
        near(menu.grab().toImage().pixel(0, menu.height() / 2) | 0xFF000000, opaque(s.outlineVariant)));
    menu.close();
}

TEST(KitLists, TheKitsLooksReachTheControlsDrawing)
{
    Window w;
    auto *field = new QLineEdit(w.root.get());
    auto *tight = new QLineEdit(w.root.get());
    tightenField(tight);
    // This button and the bare one carry the same label, so any difference in width comes from the
    // padding alone.
    auto *button = new QPushButton(QStringLiteral("Rates"), w.root.get());
    auto *bare = new QPushButton(QStringLiteral("Rates"), w.root.get());
    dropPadding(bare, true);
    auto *box = new QComboBox(w.root.get());
    box->addItem(QStringLiteral("Only"));
    showDropArrow(box, false);
    auto *card = new QFrame(w.root.get());
    card->setProperty("card", true);
    auto *cardColumn = new QVBoxLayout(card);
    auto *onSurface = new QCheckBox(QStringLiteral("Keep"), card);
    auto *clear = new QCheckBox(QStringLiteral("Keep"), card);
    seeThrough(clear);
    cardColumn->addWidget(onSurface);
    cardColumn->addWidget(clear);
    for (QWidget *c :
        {static_cast<QWidget *>(field), static_cast<QWidget *>(tight), static_cast<QWidget *>(button),
            static_cast<QWidget *>(bare), static_cast<QWidget *>(box), static_cast<QWidget *>(card)})
        w.column->addWidget(c);
    w.show();
    // Layouts go by the size hint, so the padding taken away has to show there exactly: 6 px of
    // height for the tightened field, 40 px of width for the bare button.
    EXPECT_EQ(tight->sizeHint().height(), field->sizeHint().height() - 6);
    EXPECT_EQ(bare->sizeHint().width(), button->sizeHint().width() - 40);
    // No padding and no sheet of its own: the label gets the whole box.
    EXPECT_TRUE(bare->styleSheet().isEmpty());
    QStyleOptionComboBox option;
    option.initFrom(box);
    // A hidden arrow still has a rectangle one pixel wide, not an empty one.
    EXPECT_EQ(
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box).width(), 1);
    // A check box stands on the surface inside a card, a see-through one on the card.
    const auto leading = [](QCheckBox *c) {
        const QImage drawn = c->grab().toImage();
        return drawn.pixel(1, drawn.height() / 2) | 0xFF000000;
    };
    EXPECT_TRUE(near(leading(onSurface), opaque(w.theme.scheme.surface)));
    // A grab of the check box alone would not hold what the card paints behind it, so the card is
    // grabbed. The box's geometry is relative to its parent, the card, and so gives the point
    // directly.
    const QImage inCard = card->grab().toImage();
    const QPoint at = clear->geometry().topLeft() + QPoint(1, clear->height() / 2);
    EXPECT_TRUE(near(inCard.pixel(at) | 0xFF000000, opaque(w.theme.scheme.surfaceContainerLow)));
}

} // namespace kit_lists_test
} // namespace
} // namespace tl::design
