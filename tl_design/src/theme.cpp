#include "tl_design/theme.h"

#include "kit_style.h"

#include "tl_l10n/app_localizations.h"

#include <QApplication>
#include <QColor>
#include <QStyle>

#include <algorithm>
#include <array>
#include <cmath>

namespace tl::design {
namespace {

const std::array<ThemePreset, 9> &presetTable()
{
    static const std::array<ThemePreset, 9> table {{
        {QStringLiteral("slate_teal"), &AppLocalizations::themePresetSlateTeal,
            &AppLocalizations::themePresetSlateTealTagline, 0xFF0E7C7B},
        {QStringLiteral("indigo"), &AppLocalizations::themePresetIndigo,
            &AppLocalizations::themePresetIndigoTagline, 0xFF4F46E5},
        {QStringLiteral("royal_gold"), &AppLocalizations::themePresetRoyalGold,
            &AppLocalizations::themePresetRoyalGoldTagline, 0xFF1E3A8A},
        {QStringLiteral("emerald"), &AppLocalizations::themePresetEmerald,
            &AppLocalizations::themePresetEmeraldTagline, 0xFF059669},
        {QStringLiteral("graphite"), &AppLocalizations::themePresetGraphite,
            &AppLocalizations::themePresetGraphiteTagline, 0xFF475569},
        {QStringLiteral("midnight"), &AppLocalizations::themePresetMidnight,
            &AppLocalizations::themePresetMidnightTagline, 0xFF22D3EE},
        {QStringLiteral("plum"), &AppLocalizations::themePresetPlum,
            &AppLocalizations::themePresetPlumTagline, 0xFF7C3AED},
        {QStringLiteral("copper"), &AppLocalizations::themePresetCopper,
            &AppLocalizations::themePresetCopperTagline, 0xFFD97706},
        {QStringLiteral("vintra_green"), &AppLocalizations::themePresetVintraGreen,
            &AppLocalizations::themePresetVintraGreenTagline, 0xFF1E8E6F},
    }};
    return table;
}

double relativeLuminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

QRgb lerpColor(QRgb a, QRgb b, double t)
{
    const auto mix
        = [t](int x, int y) { return std::clamp(static_cast<int>(std::lround(x + (y - x) * t)), 0, 255); };
    return qRgba(
        mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)), mix(qAlpha(a), qAlpha(b)));
}

QString css(QRgb c)
{
    return QColor::fromRgba(c).name(QColor::HexRgb);
}

} // namespace

QString ThemePreset::nameIn(const AppLocalizations &texts) const
{
    return (texts.*name)();
}

QString ThemePreset::taglineIn(const AppLocalizations &texts) const
{
    return (texts.*tagline)();
}

std::span<const ThemePreset> themePresets()
{
    return presetTable();
}

const ThemePreset &presetById(const QString &id)
{
    const auto &table = presetTable();
    const auto it = std::ranges::find(table, id, &ThemePreset::id);
    return it == table.end() ? table.front() : *it;
}

FinanceColors FinanceColors::palette(Brightness brightness, bool colorblind)
{
    const bool dark = brightness == Brightness::dark;
    if (colorblind) {
        // The Okabe–Ito series reads the same in both brightnesses.
        std::vector<QRgb> series {
            0xFFE69F00, 0xFF56B4E9, 0xFF009E73, 0xFFF0E442, 0xFF0072B2, 0xFFD55E00, 0xFFCC79A7, 0xFF999999};
        if (dark)
            return {0xFF7DB8FF, 0xFFFDBA74, 0xFFD8B4FE, 0xFFFCD34D, 0xFF94A3B8, std::move(series)};
        return {0xFF1D4ED8, 0xFFC2410C, 0xFF7E22CE, 0xFF854D0E, 0xFF475569, std::move(series)};
    }
    if (dark)
        return {0xFF4ADE80, 0xFFFCA5A5, 0xFF93C5FD, 0xFFFCD34D, 0xFF94A3B8,
            {0xFF64B5F6, 0xFF81C784, 0xFFFF8A80, 0xFFBA68C8, 0xFFFFB74D, 0xFF4DD0E1, 0xFFF06292, 0xFFA1887F}};
    return {0xFF15803D, 0xFFB91C1C, 0xFF1D4ED8, 0xFF92400E, 0xFF475569,
        {0xFF1565C0, 0xFF2E7D32, 0xFFC62828, 0xFF6A1B9A, 0xFFB26A00, 0xFF00838F, 0xFFAD1457, 0xFF4E342E}};
}

FinanceColors FinanceColors::lerp(const FinanceColors &other, double t) const
{
    FinanceColors out;
    out.positive = lerpColor(positive, other.positive, t);
    out.negative = lerpColor(negative, other.negative, t);
    out.transfer = lerpColor(transfer, other.transfer, t);
    out.warning = lerpColor(warning, other.warning, t);
    out.neutral = lerpColor(neutral, other.neutral, t);
    out.chartSeries.reserve(chartSeries.size());
    for (std::size_t i = 0; i < chartSeries.size(); ++i)
        out.chartSeries.push_back(lerpColor(
            chartSeries[i], i < other.chartSeries.size() ? other.chartSeries[i] : chartSeries[i], t));
    return out;
}

double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool meetsAA(QRgb foreground, QRgb background)
{
    // Compared with a small tolerance so a ratio of exactly 4.5 is not lost to rounding.
    return contrastRatio(foreground, background) >= 4.5 - 1e-9;
}

AppTheme AppTheme::fromAccent(QRgb accent, Brightness brightness, bool colorblind)
{
    return {tonalSpotScheme(accent, brightness), FinanceColors::palette(brightness, colorblind)};
}

QPalette AppTheme::palette() const
{
    // The toolkit's palette for the roles the theme leaves alone, the same in
    // every state: a disabled widget says so by its own look.
    const ColorScheme &s = scheme;
    QPalette p = QApplication::palette();
    QColor placeholder = QColor::fromRgba(s.onSurface);
    placeholder.setAlpha((placeholder.alpha() + 1) / 2);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            p.setColor(group, role, QColor::fromRgba(s.surface));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(group, role, QColor::fromRgba(s.onSurface));
        p.setColor(group, QPalette::PlaceholderText, placeholder);
        p.setColor(group, QPalette::Highlight, QColor::fromRgba(s.primary));
        p.setColor(group, QPalette::HighlightedText, QColor::fromRgba(s.onPrimary));
    }
    return p;
}

QString AppTheme::styleSheet() const
{
    const ColorScheme &s = scheme;
    QString out;
    const auto rule = [&out](const QString &selector, const QString &body) {
        out += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
    };
    const auto arg = [](QString text, std::initializer_list<QString> values) {
        for (const auto &v : values)
            text = text.arg(v);
        return text;
    };
    // A button on an information notice takes the notice's ink.
    rule(QStringLiteral("QFrame[notice=\"info\"] QPushButton"),
        arg(QStringLiteral("background: transparent; color: %1;"), {css(s.onTertiaryContainer)}));
    // Buttons: filled, tonal and outlined.
    const QString button = QStringLiteral("border-radius: 18px; padding: 8px 20px; min-height: 20px;");
    rule(QStringLiteral("QPushButton"),
        button
            + arg(QStringLiteral(" background-color: %1; color: %2; border: 1px solid %3;"),
                {css(s.surface), css(s.primary), css(s.outline)}));
    rule(QStringLiteral("QPushButton:hover"),
        arg(QStringLiteral("background-color: %1;"), {css(s.surfaceContainerHigh)}));
    rule(QStringLiteral("QPushButton[buttonStyle=\"filled\"]"),
        arg(QStringLiteral("background-color: %1; color: %2; border: none;"),
            {css(s.primary), css(s.onPrimary)}));
    rule(QStringLiteral("QPushButton[buttonStyle=\"tonal\"]"),
        arg(QStringLiteral("background-color: %1; color: %2; border: none;"),
            {css(s.secondaryContainer), css(s.onSecondaryContainer)}));
    // The keyboard's place is always visible: a ring in place of the border,
    // the padding shrunk by as much so nothing moves.
    rule(QStringLiteral("QPushButton:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 7px 19px;"), {css(s.primary)}));
    rule(
        QStringLiteral("QPushButton[buttonStyle=\"filled\"]:focus, QPushButton[buttonStyle=\"tonal\"]:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 6px 18px;"), {css(s.onSurface)}));
    rule(QStringLiteral("QPushButton:disabled"),
        arg(QStringLiteral("color: %1; border-color: %2;"), {css(s.outline), css(s.outlineVariant)}));
    rule(QStringLiteral(
             "QPushButton[buttonStyle=\"filled\"]:disabled, QPushButton[buttonStyle=\"tonal\"]:disabled"),
        arg(QStringLiteral("background-color: %1; color: %2;"),
            {css(s.surfaceContainerHighest), css(s.outline)}));
    // Rows of the welcome page's recent list: flat until hovered or focused.
    rule(QStringLiteral("QPushButton#recentTile"),
        QStringLiteral("border: 2px solid transparent; border-radius: 8px; padding: 0px; min-height: 0px;"));
    rule(QStringLiteral("QPushButton#recentTile:hover"),
        arg(QStringLiteral("background-color: %1;"), {css(s.surfaceContainerHigh)}));
    rule(QStringLiteral("QPushButton#recentTile:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 0px;"), {css(s.primary)}));
    rule(QStringLiteral("QToolButton"),
        arg(QStringLiteral(
                "background: transparent; border: none; border-radius: 18px; padding: 6px; color: %1;"),
            {css(s.onSurfaceVariant)}));
    rule(QStringLiteral("QToolButton:hover"),
        arg(QStringLiteral("background-color: %1;"), {css(s.surfaceContainerHighest)}));
    rule(QStringLiteral("QToolButton:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 4px;"), {css(s.primary)}));
    // The list actions' pills: an outlined capsule around the icon and text.
    rule(QStringLiteral("QToolButton[pill=\"true\"]"),
        arg(QStringLiteral("border: 1px solid %1; border-radius: 18px; padding: 7px 12px;"),
            {css(s.outline)}));
    rule(QStringLiteral("QToolButton[pill=\"true\"]:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 6px 11px;"), {css(s.primary)}));
    rule(QStringLiteral("QToolButton[pill=\"true\"]::menu-indicator"),
        QStringLiteral("subcontrol-position: right center; right: 6px;"));
    // A menu behind an icon alone shows no arrow over the icon.
    rule(QStringLiteral("QToolButton[iconMenu=\"true\"]::menu-indicator"),
        QStringLiteral("image: none; width: 0px;"));
    // The side rail: labels under icons, the selected entry on the secondary container.
    rule(QStringLiteral("QListWidget#sideRail"),
        arg(QStringLiteral("background-color: %1; border: none; outline: none;"), {css(s.surface)}));
    rule(QStringLiteral("QListWidget#sideRail::item"),
        arg(QStringLiteral("color: %1; border-radius: 16px; padding: 4px 2px; margin: 2px 6px;"),
            {css(s.onSurfaceVariant)}));
    rule(QStringLiteral("QListWidget#sideRail::item:selected"),
        arg(QStringLiteral("background-color: %1; color: %2;"),
            {css(s.secondaryContainer), css(s.onSecondaryContainer)}));
    rule(QStringLiteral("QListWidget#sideRail::item:hover:!selected"),
        arg(QStringLiteral("background-color: %1;"), {css(s.surfaceContainerHigh)}));
    rule(QStringLiteral("QListWidget#sideRail::item:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 2px 0px;"), {css(s.primary)}));
    // A short window packs the entries closer: less room around icon and label.
    rule(QStringLiteral("QListWidget#sideRail[tight=\"true\"]::item"),
        QStringLiteral("padding: 1px 2px; margin: 1px 6px;"));
    rule(QStringLiteral("QListWidget#sideRail[tight=\"true\"]::item:focus"),
        QStringLiteral("padding: 0px 0px;"));
    // The reports catalog: entries padded like the rail's, the focus ring inside the same box.
    rule(QStringLiteral("QListWidget#report-catalog"), QStringLiteral("padding: 8px 0px;"));
    rule(QStringLiteral("QListWidget#report-catalog::item"),
        QStringLiteral("border-radius: 14px; padding: 6px 12px; margin: 1px 8px;"));
    rule(QStringLiteral("QListWidget#report-catalog::item:focus"), QStringLiteral("padding: 4px 10px;"));
    // Other lists (the compact bar's sheet) draw their focused row the same way.
    rule(QStringLiteral("QListView"), QStringLiteral("outline: none;"));
    rule(QStringLiteral("QListView::item:selected"),
        arg(QStringLiteral("background-color: %1; color: %2;"),
            {css(s.secondaryContainer), css(s.onSecondaryContainer)}));
    rule(QStringLiteral("QListView::item:focus"),
        arg(QStringLiteral("border: 2px solid %1;"), {css(s.primary)}));
    rule(QStringLiteral("QWidget#compactBar QToolButton"),
        arg(QStringLiteral("color: %1; border-radius: 12px;"), {css(s.onSurfaceVariant)}));
    rule(QStringLiteral("QWidget#compactBar QToolButton:checked"),
        arg(QStringLiteral("background-color: %1; color: %2;"),
            {css(s.secondaryContainer), css(s.onSecondaryContainer)}));
    // The in-window menu bar and its menus.
    rule(QStringLiteral("QMenuBar"),
        arg(QStringLiteral("background-color: %1; color: %2;"), {css(s.surfaceContainer), css(s.onSurface)}));
    rule(QStringLiteral("QMenuBar::item:selected"),
        arg(QStringLiteral("background-color: %1;"), {css(s.surfaceContainerHighest)}));
    rule(QStringLiteral("QMenu"),
        arg(QStringLiteral("background-color: %1; color: %2; border: 1px solid %3;"),
            {css(s.surfaceContainer), css(s.onSurface), css(s.outlineVariant)}));
    rule(QStringLiteral("QMenu::item:selected"),
        arg(QStringLiteral("background-color: %1;"), {css(s.secondaryContainer)}));
    // A command that cannot run now reads as such, hovered or not.
    rule(QStringLiteral("QMenu::item:disabled"), arg(QStringLiteral("color: %1;"), {css(s.outline)}));
    rule(QStringLiteral("QMenu::item:disabled:selected"),
        arg(QStringLiteral("color: %1; background-color: transparent;"), {css(s.outline)}));
    // Text fields: an outlined box; the focus ring and a field's problem
    // ("invalid") take the border, the padding shrinking so nothing moves.
    rule(QStringLiteral("QLineEdit"),
        arg(QStringLiteral("background-color: %1; color: %2; border: 1px solid %3; border-radius: 4px; "
                           "padding: 6px 8px; selection-background-color: %4; selection-color: %5;"),
            {css(s.surface), css(s.onSurface), css(s.outline), css(s.primary), css(s.onPrimary)}));
    rule(QStringLiteral("QLineEdit:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 5px 7px;"), {css(s.primary)}));
    rule(QStringLiteral("QLineEdit[invalid=\"true\"]"),
        arg(QStringLiteral("border: 2px solid %1; padding: 5px 7px;"), {css(s.error)}));
    rule(QStringLiteral("QLineEdit:disabled"),
        arg(QStringLiteral("color: %1; border-color: %2;"), {css(s.outline), css(s.outlineVariant)}));
    // Two-way choices drawn as one segmented row.
    rule(QStringLiteral("QPushButton[segment=\"true\"]"),
        arg(QStringLiteral("border-radius: 0px; padding: 6px 12px; color: %1;"), {css(s.onSurface)}));
    rule(QStringLiteral("QPushButton[segment=\"true\"]:checked"),
        arg(QStringLiteral("background-color: %1; color: %2;"),
            {css(s.secondaryContainer), css(s.onSecondaryContainer)}));
    // Text buttons: no box until hovered or focused.
    rule(QStringLiteral("QPushButton[buttonStyle=\"text\"]"),
        QStringLiteral("border: 2px solid transparent; padding: 6px 12px;"));
    rule(QStringLiteral("QPushButton[buttonStyle=\"text\"]:focus"),
        arg(QStringLiteral("border: 2px solid %1;"), {css(s.primary)}));
    // Filter chips, with or without an icon (a tag's colour dot): outlined
    // while off, on the secondary container while on, so a set one reads as
    // set without the mouse over it; the border keeps its width in every
    // state so nothing moves.
    rule(QStringLiteral("QPushButton[buttonStyle=\"chip\"], QToolButton[buttonStyle=\"chip\"]"),
        arg(QStringLiteral("border-radius: 8px; padding: 6px 16px; color: %1; border: 1px solid %2;"),
            {css(s.onSurfaceVariant), css(s.outline)}));
    rule(QStringLiteral(
             "QPushButton[buttonStyle=\"chip\"]:checked, QToolButton[buttonStyle=\"chip\"]:checked"),
        arg(QStringLiteral("background-color: %1; color: %2; border-color: %1;"),
            {css(s.secondaryContainer), css(s.onSecondaryContainer)}));
    rule(QStringLiteral("QPushButton[buttonStyle=\"chip\"]:focus, QToolButton[buttonStyle=\"chip\"]:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 5px 15px;"), {css(s.primary)}));
    // Expandable rows (a currency's rates): flat, left-aligned, ringed on focus.
    rule(QStringLiteral("QPushButton[tile=\"true\"]"),
        QStringLiteral("border: 2px solid transparent; border-radius: 8px; padding: 0px; text-align: left;"));
    rule(QStringLiteral("QPushButton[tile=\"true\"]:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 0px;"), {css(s.primary)}));
    // Scroll bars: a rounded thumb on a faint track, in the surface's own
    // colours and without arrows. Left to the base look, a bar under this
    // sheet takes its bevels from the toolkit's light palette in any theme.
    const QString track = css(lerpColor(s.surface, s.onSurface, 0.06));
    rule(QStringLiteral("QScrollBar:vertical"),
        arg(QStringLiteral("background: %1; width: 14px; margin: 0px; border: none;"), {track}));
    rule(QStringLiteral("QScrollBar:horizontal"),
        arg(QStringLiteral("background: %1; height: 14px; margin: 0px; border: none;"), {track}));
    rule(QStringLiteral("QScrollBar::handle"),
        arg(QStringLiteral("background: %1; border-radius: 5px; margin: 2px;"),
            {css(lerpColor(s.surface, s.onSurface, 0.45))}));
    rule(QStringLiteral("QScrollBar::handle:hover, QScrollBar::handle:pressed"),
        arg(QStringLiteral("background: %1;"), {css(lerpColor(s.surface, s.onSurface, 0.6))}));
    rule(QStringLiteral("QScrollBar::handle:vertical"), QStringLiteral("min-height: 32px;"));
    rule(QStringLiteral("QScrollBar::handle:horizontal"), QStringLiteral("min-width: 32px;"));
    rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
        QStringLiteral("width: 0px; height: 0px; border: none; background: none;"));
    rule(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"), QStringLiteral("background: none;"));
    // Tab rows: the chosen tab underlined in the primary colour, the focused one ringed.
    rule(QStringLiteral("QTabWidget::pane"), QStringLiteral("border: none;"));
    rule(QStringLiteral("QTabBar::tab"),
        arg(QStringLiteral(
                "background: transparent; color: %1; padding: 10px 16px; border: 2px solid transparent;"),
            {css(s.onSurfaceVariant)}));
    rule(QStringLiteral("QTabBar::tab:selected"),
        arg(QStringLiteral("color: %1; border-bottom: 3px solid %1;"), {css(s.primary)}));
    rule(QStringLiteral("QTabBar:focus"), QStringLiteral("outline: none;"));
    rule(
        QStringLiteral("QTabBar::tab:focus"), arg(QStringLiteral("border: 2px solid %1;"), {css(s.primary)}));
    // Drop-downs and switches: outlined like a field, ringed on focus.
    rule(QStringLiteral("QComboBox"),
        arg(QStringLiteral("background-color: %1; color: %2; border: 1px solid %3; border-radius: 4px; "
                           "padding: 6px 8px; min-width: 120px;"),
            {css(s.surface), css(s.onSurface), css(s.outline)}));
    rule(QStringLiteral("QComboBox:focus"),
        arg(QStringLiteral("border: 2px solid %1; padding: 5px 7px;"), {css(s.primary)}));
    rule(QStringLiteral("QComboBox QAbstractItemView"),
        arg(QStringLiteral("background-color: %1; color: %2; selection-background-color: %3; "
                           "selection-color: %4;"),
            {css(s.surfaceContainer), css(s.onSurface), css(s.secondaryContainer),
                css(s.onSecondaryContainer)}));
    // A check box stands on a rounded box of the surface, inside a card too,
    // unless it is see-through (tlSeeThrough, given by the kit's looks).
    rule(QStringLiteral("QCheckBox"),
        arg(QStringLiteral(
                "padding: 4px; border: 2px solid transparent; border-radius: 6px; background-color: %1;"),
            {css(s.surface)}));
    rule(QStringLiteral("QCheckBox[tlSeeThrough=\"true\"]"), QStringLiteral("background: transparent;"));
    rule(QStringLiteral("QCheckBox:focus"), arg(QStringLiteral("border: 2px solid %1;"), {css(s.primary)}));
    // A setting that is on or off at once is a switch (checkStyle "switch"):
    // a track with its thumb, drawn by the kit's style.
    rule(QStringLiteral("QCheckBox[checkStyle=\"switch\"]::indicator"),
        QStringLiteral("width: 34px; height: 18px;"));
    // A snack bar's buttons take the inverse surface's ink.
    rule(QStringLiteral("QFrame#snackBar QToolButton"),
        arg(QStringLiteral("color: %1;"), {css(s.onInverseSurface)}));
    return out;
}

} // namespace tl::design

#include <QWidget>

Q_DECLARE_METATYPE(tl::design::ColorScheme)

namespace tl::design {
namespace {
constexpr char kSchemeProperty[] = "tlColorScheme";
}

void applyTheme(QWidget &root, const AppTheme &theme)
{
    installKitStyle();
    const QVariant before = root.property(kSchemeProperty);
    QList<QWidget *> polished;
    if (before.isValid() && !(before.value<ColorScheme>() == theme.scheme)) {
        // Each widget lets go of the colours it wears first: polished again
        // under a sheet, it would be given the old ones back.
        polished = root.findChildren<QWidget *>();
        polished.prepend(&root);
        polished.removeIf([](QWidget *w) { return !w->testAttribute(Qt::WA_WState_Polished); });
        for (QWidget *w : polished)
            w->style()->unpolish(w);
    }
    root.setProperty(kSchemeProperty, QVariant::fromValue(theme.scheme));
    root.setPalette(theme.palette());
    const QString sheet = theme.styleSheet();
    // A sheet set, or taken away, polishes every widget under the root again.
    if (root.styleSheet() != sheet) {
        root.setStyleSheet(sheet);
        return;
    }
    for (QWidget *w : polished) {
        w->style()->polish(w);
        w->update();
    }
}

ColorScheme schemeOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // Only a themed root holds it, as a property set at run time: the
        // widget's own few are looked through, not its class's.
        if (!w->dynamicPropertyNames().contains(kSchemeProperty))
            continue;
        return w->property(kSchemeProperty).value<ColorScheme>();
    }
    // A widget not yet placed in a themed window asks often while it is
    // built, and the scheme takes a while to work out.
    static const ColorScheme fallback = tonalSpotScheme(themePresets().front().accent, Brightness::light);
    return fallback;
}

QWidget *dialogParent(QWidget *over)
{
    if (!over)
        return nullptr;
    QWidget *window = over->window();
    QWidget *root = nullptr;
    for (QWidget *w = over; w; w = w->parentWidget()) {
        if (w->property(kSchemeProperty).isValid())
            root = w;
        if (w == window)
            break;
    }
    // A dialog, or a window themed itself, is under the theme already.
    return root ? root : window;
}

} // namespace tl::design
