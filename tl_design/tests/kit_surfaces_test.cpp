/*
 * Checks that widgets take their colours and fonts from dynamic properties, from looks set in code
 * and from the theme applied to their window. The tests build labels and panels in a themed
 * window, then compare palettes, fonts and grabbed pixels with the colour scheme. A property set
 * before the window is shown takes effect when the widget is polished; one changed later needs a
 * restyle. Applying another theme or joining a themed window has to recolour widgets without that
 * step.
 */
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"

#include "tl_testing/pixels.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace tl::design {
namespace {

QRgb ink(const QWidget *w)
{
    return w->palette().color(QPalette::WindowText).rgb();
}

// Forces full opacity, so a scheme colour can be compared with what ink() reads: 0x80B91C1C
// becomes 0xFFB91C1C.
QRgb rgb(QRgb c)
{
    return QColor::fromRgba(c).rgb();
}

// Changing a dynamic property does not by itself make a style look at the widget again.
// Unpolishing comes first so that the old look is taken off before the new one is put on.
void restyle(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

// A themed window with a column to put widgets in, shown.
struct Themed {
    // Must stay ahead of the column, whose initializer installs the layout on it; the root then
    // owns the layout.
    QWidget root;
    QVBoxLayout *column = new QVBoxLayout(&root);
    AppTheme theme = AppTheme::fromAccent(themePresets().front().accent, Brightness::light);

    Themed() { applyTheme(root, theme); }
    // Without a parent the widget goes into the window's column. With one it joins that parent's
    // layout, if there is one, so a panel needs its layout before labels are added to it. The
    // parent owns the result.
    template<class W = QLabel> W *add(QWidget *parent = nullptr)
    {
        auto *w = new W(parent ? parent : &root);
        if (!parent)
            column->addWidget(w);
        else if (parent->layout())
            parent->layout()->addWidget(w);
        return w;
    }
    // Called once the properties are set, as showing polishes the widgets. A failed assertion here
    // leaves this helper only, not the calling test.
    void show()
    {
        root.resize(320, 480);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    }
};

TEST(KitSurfaces, ATextStyleAndAToneFollowThePropertiesAndTheTheme)
{
    Themed t;
    const ColorScheme &s = t.theme.scheme;
    // Names a member of the scheme instead of a colour, so the expected value is looked up in the
    // theme in use.
    struct Case {
        const char *tone;
        QRgb ColorScheme::*color;
    } cases[] = {{"muted", &ColorScheme::outline}, {"variant", &ColorScheme::onSurfaceVariant},
        {"error", &ColorScheme::error}, {"primary", &ColorScheme::primary}};
    QList<QLabel *> labels;
    for (const Case &c : cases) {
        QLabel *label = t.add();
        label->setText(QStringLiteral("text"));
        label->setProperty("tone", QString::fromLatin1(c.tone));
        labels << label;
    }
    QLabel *titled = t.add();
    titled->setProperty("textStyle", QStringLiteral("titleMedium"));
    QLabel *plain = t.add();
    t.show();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ink(labels[int(i)]), rgb(s.*cases[i].color)) << cases[i].tone;
    EXPECT_EQ(ink(plain), rgb(s.onSurface));
    EXPECT_EQ(titled->font().pointSizeF(), 12.0);
    EXPECT_EQ(titled->font().weight(), QFont::DemiBold);
    // A label without properties must keep the application's font, not one left over from a styled
    // neighbour.
    EXPECT_EQ(plain->font(), QApplication::font());

    // Changed at run time, as a field's helper line turns to an error and back.
    titled->setProperty("textStyle", QStringLiteral("bodySmall"));
    titled->setProperty("tone", QStringLiteral("error"));
    restyle(titled);
    EXPECT_EQ(titled->font().pointSizeF(), 9.0);
    EXPECT_EQ(titled->font().weight(), QFont::Normal) << "the semibold of the old style stays behind";
    EXPECT_EQ(ink(titled), rgb(s.error));
    // Setting an invalid QVariant removes the property, which brings back the plain text colour.
    titled->setProperty("tone", QVariant());
    restyle(titled);
    EXPECT_EQ(ink(titled), rgb(s.onSurface));

    const AppTheme dark = AppTheme::fromAccent(themePresets()[2].accent, Brightness::dark, true);
    // No restyle follows: applying the theme must reach widgets that are already polished.
    applyTheme(t.root, dark);
    EXPECT_EQ(ink(labels[0]), rgb(dark.scheme.outline));
    EXPECT_EQ(ink(plain), rgb(dark.scheme.onSurface));
    EXPECT_EQ(plain->palette().color(QPalette::Window).rgb(), rgb(dark.scheme.surface));
}

TEST(KitSurfaces, APanelPaintsItsColourAndGivesItsLabelsItsInk)
{
    Themed t;
    const ColorScheme &s = t.theme.scheme;
    auto *card = t.add<QFrame>();
    card->setProperty("card", true);
    card->setMinimumHeight(60);
    new QVBoxLayout(card);
    QLabel *inCard = t.add(card);
    inCard->setProperty("tone", QStringLiteral("muted"));
    auto *notice = t.add<QFrame>();
    notice->setProperty("notice", QStringLiteral("error"));
    // The layout lets add() place the label inside the notice.
    new QVBoxLayout(notice);
    QLabel *inNotice = t.add(notice);
    inNotice->setProperty("tone", QStringLiteral("muted"));
    inNotice->setText(QStringLiteral("The file could not be read"));
    t.show();

    EXPECT_EQ(ink(inCard), rgb(s.outline)) << "a card keeps its labels' tones";
    EXPECT_EQ(ink(inNotice), rgb(s.onErrorContainer)) << "a notice's ink stands over a tone";
    // The hairline takes one pixel on each side, so the content must start inside it.
    EXPECT_EQ(card->contentsRect(), card->rect().adjusted(1, 1, -1, -1)) << "inside the card's hairline";
    const QImage drawn = t.root.grab(card->geometry()).toImage();
    // The card's label has no text, so the centre pixel is the panel's own fill.
    EXPECT_EQ(drawn.pixelColor(drawn.rect().center()).rgb(), rgb(s.surfaceContainerLow));
    const QImage noticeDrawn = t.root.grab(notice->geometry()).toImage();
    // Taken two pixels from the left edge, clear of the text, at half height, away from the
    // corners.
    EXPECT_EQ(noticeDrawn.pixelColor(2, noticeDrawn.height() / 2).rgb(), rgb(s.errorContainer));
    EXPECT_TRUE(test_support::showsColour(noticeDrawn, QColor::fromRgb(s.onErrorContainer)));

    // The import panel turns from a card into a notice and back in place.
    card->setProperty("card", false);
    card->setProperty("notice", QStringLiteral("info"));
    restyle(card);
    // A notice has no hairline, so the one pixel inset must go when the card turns into one.
    EXPECT_EQ(card->contentsRect(), card->rect());
    const QImage turned = t.root.grab(card->geometry()).toImage();
    EXPECT_EQ(turned.pixelColor(turned.rect().center()).rgb(), rgb(s.tertiaryContainer));
}

TEST(KitSurfaces, ALookReplacesTheOneBeforeAndOutlivesAThemeChange)
{
    Themed t;
    QLabel *amount = t.add();
    amount->setText(QStringLiteral("-$55.00"));
    t.show();
    // The last argument asks for the heavier weight, checked below along with the colour.
    paintText(amount, 0xFFB91C1C, true);
    EXPECT_EQ(ink(amount), rgb(0xFFB91C1C));
    EXPECT_EQ(amount->font().weight(), QFont::DemiBold);
    EXPECT_TRUE(test_support::showsColour(amount->grab().toImage(), QColor::fromRgb(0xB91C1C)));

    const AppTheme dark = AppTheme::fromAccent(themePresets().front().accent, Brightness::dark);
    applyTheme(t.root, dark);
    EXPECT_EQ(ink(amount), rgb(0xFFB91C1C)) << "the screen's own colour is its own until it sets another";

    // A see-through look given after takes the colour's place.
    seeThrough(amount);
    EXPECT_EQ(ink(amount), rgb(dark.scheme.onSurface));
    EXPECT_EQ(amount->font().weight(), QFont::Normal);
    EXPECT_FALSE(amount->autoFillBackground());

    // A look given before the widget is shown is worn once it is.
    QLabel *later = t.add();
    // Given before the label's first polish, so the look has to be remembered until then.
    setMonospace(later);
    later->show();
    later->ensurePolished();
    EXPECT_EQ(later->font().families().value(0), QStringLiteral("monospace"));
}

TEST(KitSurfaces, AFormBuiltApartTakesTheColoursOfTheWindowItJoins)
{
    QWidget root;
    const AppTheme dark = AppTheme::fromAccent(themePresets().front().accent, Brightness::dark);
    applyTheme(root, dark);
    // Guards the test: if the fallback scheme and the dark one had the same error colour, the last
    // check would prove nothing.
    ASSERT_NE(rgb(schemeOf(nullptr).error), rgb(dark.scheme.error));
    auto *form = new QWidget;
    auto *label = new QLabel(QStringLiteral("Enter a valid email address."), form);
    label->setProperty("tone", QStringLiteral("error"));
    // Polishes the label while it belongs to no themed window, so it really takes the fallback
    // colour before it moves.
    label->ensurePolished();
    EXPECT_EQ(ink(label), rgb(schemeOf(nullptr).error));
    // Reparenting alone must recolour the label, though it was polished before; the root also
    // takes ownership of the form here.
    form->setParent(&root);
    EXPECT_EQ(ink(label), rgb(dark.scheme.error));
}

} // namespace
} // namespace tl::design
