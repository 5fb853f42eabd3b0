/*
 * Shows one control at a time in a themed window and judges the kit's style by what the control
 * reports and paints. Colours sampled from grabbed images are compared, within a tolerance, with
 * roles of a colour scheme, and size hints must stay put when a state changes. Stage themes the
 * window, makes the control, shows it and waits for activation; a case then changes focus, a
 * property or the theme and samples again.
 */
#include "tl_design/feedback.h"
#include "tl_design/theme.h"

#include "tl_testing/spin_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tl::design {
namespace {

// Built from the same accent as Stage's theme, so its roles are what a light stage should paint. A
// stage in another brightness or accent needs the scheme of its own theme instead.
const ColorScheme &lightScheme()
{
    static const ColorScheme s
        = AppTheme::fromAccent(themePresets().front().accent, Brightness::light).scheme;
    return s;
}

// A themed window holding one control, shown and active so focus can land.
struct Stage {
    // Owns the window and, through Qt's parent links, what is in it; control is only borrowed, so
    // make has to parent what it returns to the widget it is given.
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QWidget *control = nullptr;

    Stage(const std::function<QWidget *(QWidget *)> &make, Brightness brightness = Brightness::light)
    {
        // The theme is in place before the control is made, so the control never shows another
        // look first.
        applyTheme(*root, AppTheme::fromAccent(themePresets().front().accent, brightness));
        auto *layout = new QVBoxLayout(root.get());
        // Something else to hold the focus first.
        layout->addWidget(new QLineEdit(root.get()));
        control = make(root.get());
        layout->addWidget(control);
        root->show();
        QApplication::setActiveWindow(root.get());
        (void)test_support::spinUntil([&] { return root->isActiveWindow(); });
    }
    // The colour in the middle of the control's leading edge, where its ring or border runs.
    QRgb edge() const
    {
        const QImage drawn = control->grab().toImage();
        return drawn.pixel(0, drawn.height() / 2) | 0xFF000000;
    }
    QRgb middle() const
    {
        const QImage drawn = control->grab().toImage();
        // Centred across but only three rows down, to meet the button's fill rather than its
        // label.
        return drawn.pixel(drawn.width() / 2, 3) | 0xFF000000;
    }
};

// Alpha is left out and each channel may be off by up to 23, which leaves room for blended edges:
// 0x10 matches 0x27 but not 0x28.
bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24
        && std::abs(qBlue(a) - qBlue(b)) < 24;
}

struct RingCase {
    const char *name;
    std::function<QWidget *(QWidget *)> make;
    // Pointers to members name a role instead of a colour, so the table holds for whichever scheme
    // the loop applies them to with s.*c.focused.
    QRgb ColorScheme::*unfocused; // nullptr: no visible edge
    QRgb ColorScheme::*focused;
};

// A null style leaves the buttonStyle property unset, which gives the outlined look.
QPushButton *button(QWidget *parent, const char *style)
{
    auto *b = new QPushButton(QStringLiteral("Add account"), parent);
    if (style)
        b->setProperty("buttonStyle", QString::fromLatin1(style));
    return b;
}

TEST(KitControls, AFocusedControlIsRingedWithoutMoving)
{
    const RingCase cases[] {
        {"outlined button", [](QWidget *p) { return button(p, nullptr); }, &ColorScheme::outline,
            &ColorScheme::primary},
        {"filled button", [](QWidget *p) { return button(p, "filled"); }, nullptr, &ColorScheme::onSurface},
        {"text button", [](QWidget *p) { return button(p, "text"); }, nullptr, &ColorScheme::primary},
        {"chip",
            [](QWidget *p) {
                auto *b = button(p, "chip");
                b->setCheckable(true);
                return b;
            },
            &ColorScheme::outline, &ColorScheme::primary},
        {"pill",
            [](QWidget *p) {
                auto *b = new QToolButton(p);
                b->setText(QStringLiteral("Sort"));
                b->setProperty("pill", true);
                b->setFocusPolicy(Qt::StrongFocus);
                return b;
            },
            &ColorScheme::outline, &ColorScheme::primary},
        {"field", [](QWidget *p) { return new QLineEdit(QStringLiteral("Groceries"), p); },
            &ColorScheme::outline, &ColorScheme::primary},
        {"drop-down",
            [](QWidget *p) {
                auto *c = new QComboBox(p);
                c->addItems({QStringLiteral("Monthly"), QStringLiteral("Weekly")});
                return c;
            },
            &ColorScheme::outline, &ColorScheme::primary},
        {"check box", [](QWidget *p) { return new QCheckBox(QStringLiteral("Remember"), p); }, nullptr,
            &ColorScheme::primary},
    };
    const ColorScheme &s = lightScheme();
    for (const RingCase &c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage(c.make);
        const QSize before = stage.control->sizeHint();
        const QRgb unfocusedEdge = stage.edge();
        if (c.unfocused) {
            EXPECT_TRUE(near(unfocusedEdge, s.*c.unfocused));
        }
        // Were the edge already in the focused colour, the check after setFocus would pass without
        // any ring being drawn.
        EXPECT_FALSE(near(unfocusedEdge, s.*c.focused));
        stage.control->setFocus(Qt::TabFocusReason);
        // Focus lands only in an active window, so it is waited for; a sample taken earlier would
        // read the unfocused edge.
        ASSERT_TRUE(test_support::spinUntil([&] { return stage.control->hasFocus(); }));
        EXPECT_TRUE(near(stage.edge(), s.*c.focused));
        // The ring has to fit in space the control already takes, as a larger hint would make the
        // layout shift its neighbours.
        EXPECT_EQ(stage.control->sizeHint(), before);
    }
}

TEST(KitControls, AFieldMarkedInvalidWearsTheErrorColourUntilCleared)
{
    Stage stage([](QWidget *p) { return new QLineEdit(p); });
    auto *field = static_cast<QLineEdit *>(stage.control);
    const QSize before = field->sizeHint();
    markInvalid(field, true);
    EXPECT_TRUE(near(stage.edge(), lightScheme().error));
    EXPECT_EQ(field->sizeHint(), before);
    markInvalid(field, false);
    // This case never focuses the field, so clearing must bring back the outline role and not the
    // primary of a focused field.
    EXPECT_TRUE(near(stage.edge(), lightScheme().outline));
}

TEST(KitControls, AButtonTakesTheStyleAndThemeSetAtRunTime)
{
    Stage stage([](QWidget *p) { return button(p, nullptr); });
    auto *b = static_cast<QPushButton *>(stage.control);
    EXPECT_TRUE(near(stage.middle(), lightScheme().surface));
    b->setProperty("buttonStyle", QStringLiteral("filled"));
    // Setting a dynamic property does not restyle a widget; unpolish followed by polish makes the
    // style take it up.
    b->style()->unpolish(b);
    b->style()->polish(b);
    EXPECT_TRUE(near(stage.middle(), lightScheme().primary));
    // Accent and brightness both change here, while the button keeps its filled style and must
    // follow to the new primary without being polished by hand.
    const auto dark = AppTheme::fromAccent(themePresets()[1].accent, Brightness::dark);
    applyTheme(*stage.root, dark);
    EXPECT_TRUE(near(stage.middle(), dark.scheme.primary));
}

TEST(KitControls, ScrollBarsAreThinRoundedThumbsWithoutArrows)
{
    Stage stage([](QWidget *p) {
        auto *bar = new QScrollBar(Qt::Vertical, p);
        // With the default page step of 10, a thumb in proportion would be about 200 * 10 / 1010,
        // or 2 px high, so the height checked at the end can only come from a lower limit.
        bar->setRange(0, 1000);
        bar->setFixedHeight(200);
        return bar;
    });
    auto *bar = static_cast<QScrollBar *>(stage.control);
    EXPECT_EQ(bar->sizeHint().width(), 14);
    QStyleOptionSlider option;
    // initFrom copies only what all widgets share, such as state and palette. The slider's own
    // fields are filled in by hand, because the scroll bar's initStyleOption is protected.
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.rect = bar->rect();
    QStyle *style = bar->style();
    EXPECT_TRUE(
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty());
    EXPECT_TRUE(
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar).isEmpty());
    // A long range still leaves a thumb large enough to take hold of.
    EXPECT_GE(
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar).height(), 32);
}

} // namespace
} // namespace tl::design
