#pragma once

#include "tl_core/theme_mode.h"
#include "tl_design/color_scheme.h"
#include "tl_design/icons.h"

#include <QFont>
#include <QPalette>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tl {
class AppLocalizations;
}

namespace tl::design {

// A named accent the user can pick; `id` is what the theme choice stores.
struct ThemePreset {
    QString id;
    // The name and the one-line description, from the message table.
    QString (AppLocalizations::*name)() const = nullptr;
    QString (AppLocalizations::*tagline)() const = nullptr;
    QRgb accent = 0;

    [[nodiscard]] QString nameIn(const AppLocalizations &texts) const;
    [[nodiscard]] QString taglineIn(const AppLocalizations &texts) const;

    bool operator==(const ThemePreset &) const = default;
};

// The nine presets in swatch order; the first is the fallback.
[[nodiscard]] std::span<const ThemePreset> themePresets();
// The preset with exactly this id (case matters), else the first preset.
[[nodiscard]] const ThemePreset &presetById(const QString &id);

// The colours every screen uses for money and charts.
struct FinanceColors {
    QRgb positive = 0; // money in, a good state
    QRgb negative = 0; // money out, a bad state
    QRgb transfer = 0; // between the user's own accounts
    QRgb warning = 0;
    QRgb neutral = 0; // muted text and gauge tracks
    std::vector<QRgb> chartSeries;

    bool operator==(const FinanceColors &) const = default;

    // The normal palette, or the one safe for colour-blind users (gains blue,
    // losses orange), in its light or dark form.
    [[nodiscard]] static FinanceColors palette(Brightness brightness, bool colorblind);
    // Blends towards `other` for animated theme changes; the series keeps this
    // palette's length, entries `other` lacks stay as they are.
    [[nodiscard]] FinanceColors lerp(const FinanceColors &other, double t) const;
};

// WCAG 2 contrast ratio of two colours, 1 to 21; the order does not matter.
[[nodiscard]] double contrastRatio(QRgb a, QRgb b);
// Readable as normal text: ratio of at least 4.5.
[[nodiscard]] bool meetsAA(QRgb foreground, QRgb background);

// The complete look of the application for one accent and brightness.
struct AppTheme {
    ColorScheme scheme;
    FinanceColors finance;

    [[nodiscard]] static AppTheme fromAccent(QRgb accent, Brightness brightness, bool colorblind = false);
    // Works out fromAccent of these now, for a thread that would otherwise
    // wait: the next fromAccent of the same three takes that theme instead of
    // working it out again. UI thread.
    static void prepare(QRgb accent, Brightness brightness, bool colorblind = false);

    [[nodiscard]] Brightness brightness() const { return scheme.brightness; }
    // The palette for widgets that draw themselves from QPalette.
    [[nodiscard]] QPalette palette() const;

    bool operator==(const AppTheme &) const = default;
};

} // namespace tl::design

class QWidget;

namespace tl::design {

// Puts the theme on a root widget: its palette, and the scheme itself for the
// kit's style and the parts that draw their own colours (icons, marks).
// Screens mark widgets with the dynamic properties the kit's style knows
// ("textStyle", "tone", "buttonStyle", "card") rather than setting colours
// themselves.
void applyTheme(QWidget &root, const AppTheme &theme);

// Makes the kit's style the application's, once; applyTheme and the kit's
// looks (widget_looks.h) do it too. Done
// before the first widget is polished, it spares every widget made so far a
// second polish in the new style.
void installKitStyle();
// Has the text engine load the fonts of the kit's type scale, which the
// first screens draw in, then `more` (a first page's own faces), ahead of
// them: one an event-loop turn, while the handle lives, for a wait on
// another thread. UI thread.
[[nodiscard]] std::shared_ptr<void> loadTypeScaleFonts(std::vector<QFont> more = {});
// Has the text engine load each of `fonts`, then draws each of `icons` into
// the icons' cache at `iconRatio`, then lays out and draws each of `texts` in
// each font as a screen's widgets would, ahead of a screen that will: one
// font, icon or drawing of a text a turn of the event loop, the first text
// in every font before the next, for as long as `wanted` says so before
// each. UI thread.
void warmTextWhile(std::vector<QFont> fonts, QStringList texts, std::vector<IconShot> icons, qreal iconRatio,
    std::function<bool()> wanted);
// The scheme in force for a widget: that of its nearest themed ancestor, else
// the first preset's light scheme.
[[nodiscard]] ColorScheme schemeOf(const QWidget *widget);

// The parent of a dialog opened over `over`: the themed root that stands over
// it in its window (else that window), so the dialog takes the theme's palette and
// scheme, and outlives a page rebuilt while it is open. A dialog over another
// dialog takes that dialog. Never the window above the root, which carries no
// theme. Null for null.
[[nodiscard]] QWidget *dialogParent(QWidget *over);

} // namespace tl::design
