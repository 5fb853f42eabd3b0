#include "tl_design/theme.h"

#include "kit_style.h"

#include "tl_l10n/app_localizations.h"

#include <QColor>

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
    const auto c = [](QRgb v) { return QColor::fromRgba(v); };
    const ColorScheme &s = scheme;
    QPalette p;
    p.setColor(QPalette::Window, c(s.surface));
    p.setColor(QPalette::WindowText, c(s.onSurface));
    p.setColor(QPalette::Base, c(s.surfaceContainerLowest));
    p.setColor(QPalette::AlternateBase, c(s.surfaceContainerLow));
    p.setColor(QPalette::Text, c(s.onSurface));
    // A field's hint reads as its text, faded.
    QColor hint = c(s.onSurface);
    hint.setAlpha(128);
    p.setColor(QPalette::PlaceholderText, hint);
    QColor disabledHint = c(s.outline);
    disabledHint.setAlpha(128);
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledHint);
    p.setColor(QPalette::Button, c(s.surfaceContainerHigh));
    p.setColor(QPalette::ButtonText, c(s.onSurface));
    p.setColor(QPalette::BrightText, c(s.error));
    p.setColor(QPalette::Highlight, c(s.primary));
    p.setColor(QPalette::HighlightedText, c(s.onPrimary));
    p.setColor(QPalette::Link, c(s.primary));
    p.setColor(QPalette::LinkVisited, c(s.tertiary));
    p.setColor(QPalette::ToolTipBase, c(s.inverseSurface));
    p.setColor(QPalette::ToolTipText, c(s.onInverseSurface));
    p.setColor(QPalette::Light, c(s.surfaceBright));
    p.setColor(QPalette::Midlight, c(s.surfaceContainerHighest));
    p.setColor(QPalette::Mid, c(s.outlineVariant));
    p.setColor(QPalette::Dark, c(s.outline));
    p.setColor(QPalette::Shadow, c(s.shadow));
    p.setColor(QPalette::Disabled, QPalette::Text, c(s.outline));
    p.setColor(QPalette::Disabled, QPalette::WindowText, c(s.outline));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c(s.outline));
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
    // Text styles of the type scale.
    rule(QStringLiteral("QLabel[textStyle=\"headlineLarge\"]"), QStringLiteral("font-size: 28pt;"));
    rule(QStringLiteral("QLabel[textStyle=\"headlineSmall\"]"), QStringLiteral("font-size: 18pt;"));
    rule(QStringLiteral("QLabel[textStyle=\"titleLarge\"]"), QStringLiteral("font-size: 16pt;"));
    rule(QStringLiteral("QLabel[textStyle=\"titleMedium\"]"),
        QStringLiteral("font-size: 12pt; font-weight: 600;"));
    rule(QStringLiteral("QLabel[textStyle=\"bodyMedium\"]"), QStringLiteral("font-size: 10pt;"));
    rule(QStringLiteral("QLabel[textStyle=\"bodySmall\"]"), QStringLiteral("font-size: 9pt;"));
    rule(QStringLiteral("QLabel[textStyle=\"labelLarge\"]"),
        QStringLiteral("font-size: 10pt; font-weight: 600;"));
    rule(QStringLiteral("QLabel[textStyle=\"labelSmall\"]"), QStringLiteral("font-size: 8pt;"));
    // Colour tones of text.
    rule(QStringLiteral("QLabel[tone=\"muted\"]"), arg(QStringLiteral("color: %1;"), {css(s.outline)}));
    rule(QStringLiteral("QLabel[tone=\"variant\"]"),
        arg(QStringLiteral("color: %1;"), {css(s.onSurfaceVariant)}));
    rule(QStringLiteral("QLabel[tone=\"error\"]"), arg(QStringLiteral("color: %1;"), {css(s.error)}));
    rule(QStringLiteral("QLabel[tone=\"primary\"]"), arg(QStringLiteral("color: %1;"), {css(s.primary)}));
    // Information notices: a panel in the tertiary container colour.
    rule(QStringLiteral("QFrame[notice=\"info\"]"),
        arg(QStringLiteral("background-color: %1; border-radius: 8px;"), {css(s.tertiaryContainer)}));
    rule(QStringLiteral("QFrame[notice=\"info\"] QLabel"),
        arg(QStringLiteral("background: transparent; color: %1;"), {css(s.onTertiaryContainer)}));
    // Error notices: a panel in the error container colour.
    rule(QStringLiteral("QFrame[notice=\"error\"]"),
        arg(QStringLiteral("background-color: %1; border-radius: 8px;"), {css(s.errorContainer)}));
    rule(QStringLiteral("QFrame[notice=\"error\"] QLabel"),
        arg(QStringLiteral("background: transparent; color: %1;"), {css(s.onErrorContainer)}));
    const QString button = QStringLiteral("border-radius: 18px; padding: 8px 20px; min-height: 20px;");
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
    rule(QStringLiteral("QListWidget#sideRail[tight=\"true\"]::item"), QStringLiteral("padding: 1px 2px; margin: 1px 6px;"));
    rule(QStringLiteral("QListWidget#sideRail[tight=\"true\"]::item:focus"), QStringLiteral("padding: 0px 0px;"));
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
    // The compact bottom bar.
    rule(QStringLiteral("QWidget#compactBar"),
        arg(QStringLiteral("background-color: %1;"), {css(s.surfaceContainer)}));
    // Cards: flat, rounded, with a hairline border.
    rule(QStringLiteral("QFrame[card=\"true\"]"),
        arg(QStringLiteral("border: 1px solid %1; border-radius: 14px; background-color: %2;"),
            {css(s.outlineVariant), css(s.surfaceContainerLow)}));
    rule(QStringLiteral("QFrame[card=\"true\"] QLabel"), QStringLiteral("background: transparent;"));
    rule(QStringLiteral("QFrame[divider=\"true\"]"),
        arg(QStringLiteral("background-color: %1; border: none;"), {css(s.outlineVariant)}));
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
    rule(QStringLiteral("QScrollArea"), QStringLiteral("border: none;"));
    // Snack bars sit on the inverse surface.
    rule(QStringLiteral("QFrame#snackBar"),
        arg(QStringLiteral("background-color: %1; border-radius: 4px;"), {css(s.inverseSurface)}));
    rule(QStringLiteral("QFrame#snackBar QLabel"),
        arg(QStringLiteral("background: transparent; color: %1;"), {css(s.onInverseSurface)}));
    return out;
}

} // namespace tl::design

#include <QApplication>
#include <QWidget>

Q_DECLARE_METATYPE(tl::design::ColorScheme)

namespace tl::design {
namespace {
constexpr char kSchemeProperty[] = "tlColorScheme";
}

void applyTheme(QWidget &root, const AppTheme &theme)
{
    installKitStyle();
    root.setProperty(kSchemeProperty, QVariant::fromValue(theme.scheme));
    root.setPalette(theme.palette());
    // A widget under a style sheet, and a window of its own (a tool tip, a
    // menu), takes the application's palette rather than the root's.
    QApplication::setPalette(theme.palette());
    root.setStyleSheet(theme.styleSheet());
}

ColorScheme schemeOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kSchemeProperty);
        if (v.isValid())
            return v.value<ColorScheme>();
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
