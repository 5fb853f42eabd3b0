/*
 * Exercises the theme from its colour arithmetic up to painted pixels. The plain cases compare
 * presets, contrast ratios, finance palettes and blended series with fixed values. The widget
 * cases build a small tree under a root, apply a theme to that root, polish and size it, then grab
 * the result and read pixels back against the scheme. The warm-up case runs through the event loop
 * and looks its results up in the global QPixmapCache, so it depends on colours no other case
 * paints with.
 */
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"

#include "tl_l10n/app_localizations.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QMenu>
#include <QPixmapCache>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace tl::design {
namespace {

// The icon's rendering in the cache, as a paint of `shot` at `ratio` looks it up.
bool cached(const IconShot &shot, qreal ratio)
{
    QPixmap found;
    // This key has to match the one icons are stored under, down to the pixel side and the eight
    // hex digits of the colour: side 22 at ratio 2.0 looks up 44. A key that drifts apart finds
    // nothing, and the checks that expect no icon would then pass for nothing. It takes
    // style.color even for a selected shot, so the selected shot below sets both colours alike.
    return QPixmapCache::find(QStringLiteral("tl_icon:%1:%2:%3")
                                  .arg(iconResource(shot.name, shot.mode == QIcon::Selected && shot.style.filledWhenSelected))
                                  .arg(int(shot.side * ratio))
                                  .arg(shot.style.color.rgba(), 8, 16, QLatin1Char('0')),
        &found);
}

TEST(TextWarmUp, GoesOnAPieceATurnUntilItEndsOrIsToldToStop)
{
    QFont bold = QApplication::font();
    bold.setWeight(QFont::Bold);
    const std::vector<QFont> fonts {QApplication::font(), bold};
    const QStringList texts {QStringLiteral("0123456789"), QStringLiteral("abc")};
    // Colours no other case draws in, so only the warm-up can have drawn them.
    const auto shots = [](QRgb color) {
        return std::vector<IconShot> {{.name = IconName::wallet, .style = {.color = QColor::fromRgba(color)}, .side = 16},
            {.name = IconName::dashboard,
                .style = {.color = QColor::fromRgba(color), .selectedColor = QColor::fromRgba(color), .filledWhenSelected = true},
                .side = 22,
                .mode = QIcon::Selected}};
    };
    // A fixed number of rounds, not a wait for idleness: a warm-up that never ended would still
    // come back from here, and the count taken after a second drain would show it.
    const auto drain = [] {
        for (int i = 0; i < 500; ++i)
            QCoreApplication::processEvents();
    };
    // Asked before each piece, never again after its first no: told to stop
    // once the fonts are in, it draws no icon.
    int asked = 0;
    const std::vector<IconShot> stopped = shots(0xFF123456);
    // The answers run yes, yes, no: two pieces for the two fonts, then a stop on the third ask. A
    // fourth ask would leave the counter at 4. The counter is captured by reference, so it has to
    // outlive the drains.
    warmTextWhile(fonts, texts, stopped, 2.0, [&asked] { return ++asked <= 2; });
    EXPECT_EQ(asked, 0) << "nothing before the event loop turns";
    drain();
    EXPECT_EQ(asked, 3);
    for (const IconShot &shot : stopped)
        EXPECT_FALSE(cached(shot, 2.0)) << int(shot.name);
    // Left to itself, it ends: past the fonts, the icons (at the ratio
    // given) and every drawing, it asks no more.
    int went = 0;
    const std::vector<IconShot> drawn = shots(0xFF654321);
    // The condition holds on each ask, so the counter merely records how many pieces were offered.
    warmTextWhile(fonts, texts, drawn, 2.0, [&went] { return ++went > 0; });
    drain();
    const int ended = went;
    // A second drain with the count unchanged is the proof that the work ended by itself and not
    // just because the first drain ran out of rounds.
    drain();
    EXPECT_EQ(went, ended);
    // Two fonts and two icons make 4, times one plus two texts makes 12, so more than 12 asks are
    // expected. The bound grows with the lists above.
    EXPECT_GT(ended, int(fonts.size() + drawn.size()) * (1 + int(texts.size())));
    for (const IconShot &shot : drawn) {
        EXPECT_TRUE(cached(shot, 2.0)) << int(shot.name);
        // At ratio 1.0 the sides would be 16 and 22 instead of 32 and 44, which are separate keys;
        // finding them would mean the given ratio was ignored.
        EXPECT_FALSE(cached(shot, 1.0)) << int(shot.name);
    }
}

TEST(ThemePresets, FindsByExactIdAndFallsBackToTheFirst)
{
    // An ASSERT, because the ninth preset is read by index further down and a shorter list must
    // end the case here.
    ASSERT_EQ(themePresets().size(), 9u);
    EXPECT_EQ(themePresets().front().id, QStringLiteral("slate_teal"));
    EXPECT_EQ(themePresets().front().accent, 0xFF0E7C7Bu);

    struct Case {
        const char *id;
        const char *expected;
    };
    // Matching is case-sensitive and does not trim: a capital letter, a trailing blank, an empty
    // id or an unknown one ends at the first preset.
    const Case cases[] = {
        {"vintra_green", "vintra_green"},
        {"indigo", "indigo"},
        {"copper", "copper"},
        {"", "slate_teal"},
        {"Indigo", "slate_teal"},
        {"indigo ", "slate_teal"},
        {"ocean", "slate_teal"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(presetById(QString::fromLatin1(c.id)).id, QString::fromLatin1(c.expected)) << c.id;
    // Compares addresses, not contents: the lookup has to return a reference into the one shared
    // list, so neither function may hand out a copy.
    EXPECT_EQ(&presetById(QStringLiteral("vintra_green")), &themePresets()[8]);
    const AppLocalizationsEn english;
    EXPECT_EQ(presetById(QStringLiteral("royal_gold")).nameIn(english), QStringLiteral("Royal & Gold"));
    EXPECT_EQ(
        presetById(QStringLiteral("graphite")).taglineIn(english), QStringLiteral("Ultra-clean near-mono"));
}

TEST(Contrast, FollowsTheWcagFormula)
{
    // Luminance 1 against 0, each with 0.05 added, gives 1.05 / 0.05 = 21, the largest ratio there
    // is. The swapped pair below shows that the order of the colours does not matter.
    EXPECT_NEAR(contrastRatio(0xFF000000, 0xFFFFFFFF), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(0xFFFFFFFF, 0xFF000000), 21.0, 1e-9);
    EXPECT_DOUBLE_EQ(contrastRatio(0xFF0E7C7B, 0xFF0E7C7B), 1.0);
    // #767676 on white is the well-known lightest grey that passes AA (4.54);
    // #777777 just fails (4.48).
    EXPECT_NEAR(contrastRatio(0xFF767676, 0xFFFFFFFF), 4.54, 0.01);
    EXPECT_TRUE(meetsAA(0xFF767676, 0xFFFFFFFF));
    EXPECT_FALSE(meetsAA(0xFF777777, 0xFFFFFFFF));
    // A colour on itself has ratio 1, far below the 4.5 that AA asks of normal text.
    EXPECT_FALSE(meetsAA(0xFF336699, 0xFF336699));
    EXPECT_TRUE(meetsAA(0xFF000000, 0xFFFFFFFF));
}

TEST(AppTheme, PicksTheFinancePaletteByBrightnessAndColourBlindSwitch)
{
    EXPECT_EQ(AppTheme::fromAccent(0xFF0E7C7B, Brightness::dark, true).finance.positive, 0xFF7DB8FFu);
    EXPECT_EQ(AppTheme::fromAccent(0xFF0E7C7B, Brightness::dark, false).finance.positive, 0xFF4ADE80u);
    // Leaving out the last argument means the ordinary palette; the next line turns the switch on
    // and gets another negative colour for the same accent.
    EXPECT_EQ(AppTheme::fromAccent(0xFF0E7C7B, Brightness::light).finance.negative, 0xFFB91C1Cu);
    EXPECT_EQ(AppTheme::fromAccent(0xFF0E7C7B, Brightness::light, true).finance.negative, 0xFFC2410Cu);
    const auto colorblindDark = FinanceColors::palette(Brightness::dark, true);
    // With the colour-blind switch on, brightness does not alter the chart series, unlike the
    // positive and negative colours, which are chosen per brightness.
    EXPECT_EQ(colorblindDark.chartSeries, FinanceColors::palette(Brightness::light, true).chartSeries);
    EXPECT_EQ(colorblindDark.chartSeries.size(), 8u);
    EXPECT_EQ(FinanceColors::palette(Brightness::light, false).chartSeries.front(), 0xFF1565C0u);
}

TEST(AppTheme, APreparedThemeServesOnlyTheInputsItWasPreparedFor)
{
    const QRgb accent = themePresets().back().accent;
    // These three are worked out before anything is prepared here and serve as the yardstick for
    // what the prepared theme may and may not replace.
    const AppTheme light = AppTheme::fromAccent(accent, Brightness::light);
    const AppTheme dark = AppTheme::fromAccent(accent, Brightness::dark);
    const AppTheme safe = AppTheme::fromAccent(accent, Brightness::light, true);
    // Were two of these equal, a theme served for the wrong inputs would go unnoticed below.
    ASSERT_NE(light, dark);
    ASSERT_NE(light, safe);

    // Another brightness or palette switch than prepared: each its own theme.
    AppTheme::prepare(accent, Brightness::light);
    EXPECT_EQ(AppTheme::fromAccent(accent, Brightness::dark), dark);
    EXPECT_EQ(AppTheme::fromAccent(accent, Brightness::light, true), safe);
    EXPECT_EQ(AppTheme::fromAccent(themePresets().front().accent, Brightness::light),
        AppTheme::fromAccent(themePresets().front().accent, Brightness::light));
    // The prepared one, taken once; a later ask works it out again alike.
    EXPECT_EQ(AppTheme::fromAccent(accent, Brightness::light), light);
    EXPECT_EQ(AppTheme::fromAccent(accent, Brightness::light), light);
}

TEST(AppTheme, TextRolesOfEveryPresetAreReadable)
{
    // Nine presets in two brightnesses give 18 schemes and 72 contrast checks. A preset added to
    // the list is covered without touching this case, and its id is printed when a pair fails.
    for (const auto &preset : themePresets()) {
        for (auto b : {Brightness::light, Brightness::dark}) {
            const auto s = AppTheme::fromAccent(preset.accent, b).scheme;
            EXPECT_TRUE(meetsAA(s.onSurface, s.surface)) << preset.id.toStdString();
            EXPECT_TRUE(meetsAA(s.onPrimary, s.primary)) << preset.id.toStdString();
            EXPECT_TRUE(meetsAA(s.onSurfaceVariant, s.surface)) << preset.id.toStdString();
            EXPECT_TRUE(meetsAA(s.onSecondaryContainer, s.secondaryContainer)) << preset.id.toStdString();
        }
    }
}

TEST(AppTheme, PaletteTakesTheSchemeColours)
{
    const auto theme = AppTheme::fromAccent(0xFF6750A4, Brightness::light);
    // The comparison includes the alpha byte, so scheme colours have to be stored with theirs; a
    // bare 0xRRGGBB value would not match.
    EXPECT_EQ(theme.palette().color(QPalette::Window).rgba(), theme.scheme.surface);
    EXPECT_EQ(theme.palette().color(QPalette::Highlight).rgba(), theme.scheme.primary);
}

// Counts the pixels of a check box's square or a radio button's ring that
// stand out from the window.
int indicatorPixelsApart(QAbstractButton &box, QRgb window)
{
    // Drawn inside its parent: a see-through button shows what lies under it.
    QWidget &parent = *box.parentWidget();
    // The indicator's rectangle is in widget coordinates and the image in device pixels, so the
    // two line up only at a device pixel ratio of 1.
    const QImage image = parent.grab().toImage();
    QStyleOptionButton option;
    option.initFrom(&box);
    const bool radio = qobject_cast<QRadioButton *>(&box);
    // The style answers in the button's own coordinates; adding the button's position moves the
    // rectangle into those of the grabbed parent. This works for a direct parent only, as pos() is
    // relative to it.
    const QRect square
        = box.style()
              ->subElementRect(
                  radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, &box)
              .translated(box.pos());
    int apart = 0;
    // QRect's bottom and right are the last row and column inside it, hence the inclusive bounds.
    // Greys within 40 of the window count as ground: on a window of grey 250 a pixel of 200 is
    // counted, one of 215 is not.
    for (int y = square.top(); y <= square.bottom(); ++y) {
        for (int x = square.left(); x <= square.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (std::abs(qGray(c) - qGray(window)) > 40)
                ++apart;
        }
    }
    return apart;
}

TEST(AppTheme, CheckBoxSquaresShowOnEveryBrightness)
{
    for (auto b : {Brightness::light, Brightness::dark}) {
        const auto theme = AppTheme::fromAccent(themePresets().front().accent, b);
        QWidget root;
        applyTheme(root, theme);
        auto *layout = new QVBoxLayout(&root);
        auto *off = new QCheckBox(QStringLiteral("off"), &root);
        auto *on = new QCheckBox(QStringLiteral("on"), &root);
        on->setChecked(true);
        // Radio buttons on a card, see-through as the panels lay them.
        auto *card = new QFrame(&root);
        card->setProperty("card", true);
        auto *choices = new QVBoxLayout(card);
        auto *radioOff = new QRadioButton(QStringLiteral("off"), card);
        auto *radioOn = new QRadioButton(QStringLiteral("on"), card);
        for (QRadioButton *radio : {radioOff, radioOn}) {
            radio->setObjectName(radio->text());
            seeThrough(radio);
            choices->addWidget(radio);
        }
        radioOn->setChecked(true);
        layout->addWidget(off);
        layout->addWidget(on);
        layout->addWidget(card);
        // Polishing and sizing come before any reading, so that the indicator positions asked of
        // the style are the ones painted.
        root.ensurePolished();
        root.adjustSize();
        const std::pair<QAbstractButton *, QAbstractButton *> pairs[] {{off, on}, {radioOff, radioOn}};
        for (const auto &[unchecked, checked] : pairs) {
            SCOPED_TRACE(checked->metaObject()->className());
            // The check boxes lie straight on the root, the radio buttons on the card, so each
            // pair is measured against a different ground. With the wrong one, the whole
            // background could count as standing out.
            const QRgb window = checked == on ? theme.scheme.surface : theme.scheme.surfaceContainerLow;
            EXPECT_GT(indicatorPixelsApart(*unchecked, window), 12)
                << "unchecked, dark=" << (b == Brightness::dark);
            // The outline alone has to be visible when unchecked; the mark or filling of the
            // checked state must then add pixels to it.
            EXPECT_GT(indicatorPixelsApart(*checked, window), indicatorPixelsApart(*unchecked, window))
                << "checked, dark=" << (b == Brightness::dark);
        }
    }
}

// A dialog over a page takes the root's theme: the window above the root has
// none, and a dialog parented there opened light in the dark theme.
TEST(DialogParent, IsTheThemedRootOfThePageItOpensOver)
{
    const auto dark = AppTheme::fromAccent(themePresets().front().accent, Brightness::dark);
    QWidget window;
    auto *root = new QWidget(&window);
    applyTheme(*root, dark);
    auto *page = new QWidget(root);
    auto *field = new QWidget(page);
    // The search starts at the widget itself, so a themed root is its own answer, and a null
    // widget gives null.
    EXPECT_EQ(dialogParent(field), root);
    EXPECT_EQ(dialogParent(root), root);
    EXPECT_EQ(dialogParent(nullptr), nullptr);

    // The dialog is on the stack yet a child of the root, so it has to be declared after the
    // window. It is then destroyed first and leaves its parent; in the other order the window
    // would delete it.
    QDialog dialog(dialogParent(field));
    auto *inner = new QWidget(&dialog);
    // A dialog over a dialog stands on the dialog it opens over.
    EXPECT_EQ(dialogParent(inner), &dialog);
    window.show();
    dialog.show();
    EXPECT_EQ(
        dialog.palette().color(dialog.backgroundRole()).rgb(), dark.palette().color(QPalette::Window).rgb());
    // The scheme is found from inside the dialog too, although the theme was applied only to the
    // root in the other window.
    EXPECT_EQ(schemeOf(inner).surface, dark.scheme.surface);

    // Outside any theme the dialog stands on the window, as before.
    QWidget plain;
    auto *plainField = new QWidget(&plain);
    EXPECT_EQ(dialogParent(plainField), &plain);
}

// A switch is drawn as a track wider than tall, its thumb at the end its
// state names, and still toggles by a click on it.
TEST(AppTheme, ASwitchIsATrackWithItsThumbAtTheStatesEnd)
{
    for (auto b : {Brightness::light, Brightness::dark}) {
        const auto theme = AppTheme::fromAccent(themePresets().front().accent, b);
        QWidget root;
        applyTheme(root, theme);
        auto *layout = new QVBoxLayout(&root);
        auto *toggle = new QCheckBox(QStringLiteral("switch"), &root);
        // This property alone turns an ordinary check box into a switch; it is set before the
        // polish and before the indicator is measured.
        toggle->setProperty("checkStyle", QStringLiteral("switch"));
        layout->addWidget(toggle);
        root.ensurePolished();
        root.adjustSize();
        QStyleOptionButton option;
        option.initFrom(toggle);
        const QRect indicator
            = toggle->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, toggle);
        // Whole-number arithmetic: a height of 20 asks for a width of at least 30, a height of 21
        // for 31.
        EXPECT_GE(indicator.width(), indicator.height() * 3 / 2) << "dark=" << (b == Brightness::dark);
        // The thumb's end: the point a fifth in from that end differs from
        // the track's middle.
        const auto thumbSide = [&] {
            const QImage image = toggle->grab().toImage();
            const int y = indicator.center().y();
            const QRgb middle = image.pixel(indicator.center().x(), y);
            const auto apart = [&](int x) {
                const QRgb c = image.pixel(x, y);
                return qAbs(qRed(c) - qRed(middle)) + qAbs(qGreen(c) - qGreen(middle))
                    + qAbs(qBlue(c) - qBlue(middle));
            };
            // With an indicator from 0 to 39, the samples are at 8 and 31 and the middle at 19.
            // The sample further in colour from the middle is taken as the thumb: -1 for the left
            // end, 1 for the right, which a tie also gives.
            return apart(indicator.left() + indicator.width() / 5)
                    > apart(indicator.right() - indicator.width() / 5)
                ? -1
                : 1;
        };
        const int off = thumbSide();
        toggle->setChecked(true);
        // Only a change of end is asked for; which end stands for on is not pinned down here.
        EXPECT_NE(thumbSide(), off) << "dark=" << (b == Brightness::dark);
    }
}

TEST(AppTheme, AChipOnStandsOnTheSecondaryContainerAndOffOnTheSurface)
{
    for (auto b : {Brightness::light, Brightness::dark}) {
        const auto theme = AppTheme::fromAccent(themePresets().front().accent, b);
        QWidget root;
        applyTheme(root, theme);
        auto *layout = new QVBoxLayout(&root);
        QList<QPushButton *> chips;
        // Built in this order so that chips[0] is off and chips[1] is on. Both carry the same text
        // and differ in the checked state alone.
        for (const bool on : {false, true}) {
            auto *chip = new QPushButton(QStringLiteral("Hide zero"), &root);
            chip->setProperty("buttonStyle", QStringLiteral("chip"));
            chip->setCheckable(true);
            chip->setChecked(on);
            layout->addWidget(chip);
            chips << chip;
        }
        root.ensurePolished();
        root.adjustSize();
        // Inside the border, left of the text.
        const auto ground
            = [](QPushButton *chip) { return chip->grab().toImage().pixel(5, chip->height() / 2); };
        // An exact match, with no tolerance, so the sampled point has to stay on flat ground: a
        // thicker border or less padding could bring another colour to x = 5.
        EXPECT_EQ(ground(chips[0]), theme.scheme.surface) << "dark=" << (b == Brightness::dark);
        EXPECT_EQ(ground(chips[1]), theme.scheme.secondaryContainer) << "dark=" << (b == Brightness::dark);
        // Without this, a chip that ignored its state could satisfy both checks above.
        EXPECT_NE(theme.scheme.surface, theme.scheme.secondaryContainer);
    }
}

// The item's pixel that stands furthest from the menu's ground: its text colour.
QRgb inkOf(const QImage &image, const QRect &item, QRgb ground)
{
    // Starting from the ground means an item with nothing drawn in it returns the ground itself.
    QRgb ink = ground;
    int apart = 0;
    // Smoothed letter edges lie between text colour and ground, so the pixel furthest away is the
    // best sample of the text colour. On a ground of grey 250, pixels of 180 and 30 are 70 and 220
    // away, and the second wins. On a tie the first one met stays.
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            if (const int d = std::abs(qGray(image.pixel(x, y)) - qGray(ground)); d > apart) {
                apart = d;
                ink = image.pixel(x, y);
            }
    return ink;
}

TEST(AppTheme, ADisabledMenuCommandIsDrawnInTheDisabledColour)
{
    for (auto b : {Brightness::light, Brightness::dark}) {
        const auto theme = AppTheme::fromAccent(themePresets().front().accent, b);
        QWidget root;
        applyTheme(root, theme);
        auto *menu = new QMenu(&root);
        QAction *open = menu->addAction(QStringLiteral("Open Document"));
        QAction *close = menu->addAction(QStringLiteral("Close Document"));
        close->setEnabled(false);
        // The menu is polished, sized and grabbed without being popped up, so the item rectangles
        // below and the picture come from the same layout.
        menu->ensurePolished();
        menu->adjustSize();
        const QImage image = menu->grab().toImage();
        const QRgb ground = theme.scheme.surfaceContainer;
        // The limit is on the three channel differences together, which leaves room for strokes
        // that never reach the full text colour. Two greys 8 apart add up to 24 and are near; 14
        // apart make 42 and are not.
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                + std::abs(qBlue(a) - qBlue(b))
                < 40;
        };
        const QRgb enabledInk = inkOf(image, menu->actionGeometry(open), ground);
        const QRgb disabledInk = inkOf(image, menu->actionGeometry(close), ground);
        EXPECT_TRUE(near(enabledInk, theme.scheme.onSurface)) << "dark=" << (b == Brightness::dark);
        EXPECT_TRUE(near(disabledInk, theme.scheme.outline)) << "dark=" << (b == Brightness::dark);
        // Guards the two checks above: if the scheme's two colours lay within the tolerance, both
        // could pass with the items drawn alike.
        EXPECT_FALSE(near(disabledInk, enabledInk)) << "dark=" << (b == Brightness::dark);
    }
}

TEST(FinanceColors, LerpBlendsAndKeepsTheSeriesLength)
{
    const auto a = FinanceColors::palette(Brightness::light, false);
    const auto b = FinanceColors::palette(Brightness::dark, true);
    // Both ends have to be exact, with no rounding left over from the blend.
    EXPECT_EQ(a.lerp(b, 0.0), a);
    EXPECT_EQ(a.lerp(b, 1.0), b);
    // Halfway from 0 to 255 is 127.5, so 128 shows that channels are rounded and not cut off to
    // 127.
    const auto mid = FinanceColors {0xFF000000, 0, 0, 0, 0, {}}.lerp({0xFFFFFFFF, 0, 0, 0, 0, {}}, 0.5);
    EXPECT_EQ(qRed(mid.positive), 128);

    // The target has three series colours against the receiver's eight. Even at 1.0, where the
    // target should win outright, the result keeps eight: the first three come from the target,
    // the other five stay the receiver's own.
    FinanceColors shortSeries = b;
    shortSeries.chartSeries.resize(3);
    const auto blended = a.lerp(shortSeries, 1.0);
    // An ASSERT, since the loops below index up to 7.
    ASSERT_EQ(blended.chartSeries.size(), 8u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(blended.chartSeries[i], b.chartSeries[i]);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(blended.chartSeries[i], a.chartSeries[i]);
}

} // namespace
} // namespace tl::design
