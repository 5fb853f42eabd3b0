#include "tl_design/theme.h"

#include "kit_style.h"

#include "tl_l10n/app_localizations.h"

#include <QApplication>
#include <QColor>
#include <QStyle>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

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

namespace {

AppTheme themeFromAccent(QRgb accent, Brightness brightness, bool colorblind)
{
    return {tonalSpotScheme(accent, brightness), FinanceColors::palette(brightness, colorblind)};
}

// The one theme worked out ahead, with what it was worked out from.
struct PreparedTheme {
    QRgb accent;
    Brightness brightness;
    bool colorblind;
    AppTheme theme;
};

std::optional<PreparedTheme> &preparedTheme()
{
    static std::optional<PreparedTheme> prepared;
    return prepared;
}

} // namespace

void AppTheme::prepare(QRgb accent, Brightness brightness, bool colorblind)
{
    preparedTheme() = PreparedTheme {accent, brightness, colorblind, themeFromAccent(accent, brightness, colorblind)};
}

AppTheme AppTheme::fromAccent(QRgb accent, Brightness brightness, bool colorblind)
{
    std::optional<PreparedTheme> &prepared = preparedTheme();
    if (prepared && prepared->accent == accent && prepared->brightness == brightness
        && prepared->colorblind == colorblind) {
        AppTheme theme = std::move(prepared->theme);
        prepared.reset();
        return theme;
    }
    return themeFromAccent(accent, brightness, colorblind);
}

QPalette AppTheme::palette() const
{
    // The toolkit's palette for the roles the theme leaves alone, the same in
    // every state: a disabled widget says so by its own look.
    const ColorScheme &s = scheme;
    QPalette p = QApplication::palette();
    // A field's hint reads as its text, faded, and fainter still while the
    // field is disabled.
    QColor placeholder = QColor::fromRgba(s.onSurface);
    placeholder.setAlpha((placeholder.alpha() + 1) / 2);
    QColor disabledHint = QColor::fromRgba(s.outline);
    disabledHint.setAlpha((disabledHint.alpha() + 1) / 2);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            p.setColor(group, role, QColor::fromRgba(s.surface));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(group, role, QColor::fromRgba(s.onSurface));
        p.setColor(
            group, QPalette::PlaceholderText, group == QPalette::Disabled ? disabledHint : placeholder);
        p.setColor(group, QPalette::Highlight, QColor::fromRgba(s.primary));
        p.setColor(group, QPalette::HighlightedText, QColor::fromRgba(s.onPrimary));
    }
    return p;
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
    const QVariant before = root.property(kSchemeProperty);
    QList<QWidget *> polished;
    if (before.isValid() && !(before.value<ColorScheme>() == theme.scheme)) {
        // Each widget lets go of the colours it wears first: polished again
        // with them on, it would keep the old ones.
        polished = root.findChildren<QWidget *>();
        polished.prepend(&root);
        polished.removeIf([](QWidget *w) { return !w->testAttribute(Qt::WA_WState_Polished); });
        for (QWidget *w : polished)
            w->style()->unpolish(w);
    }
    root.setProperty(kSchemeProperty, QVariant::fromValue(theme.scheme));
    const QPalette palette = theme.palette();
    // A window of its own (a dialog, a menu, a tool tip) takes the
    // application's palette rather than its parent's.
    QApplication::setPalette(palette);
    root.setPalette(palette);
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
