/*
 * Derives a whole light or dark colour scheme from one seed colour. Only the seed's hue is used;
 * its chroma and tone are dropped in favour of fixed chromas for six palettes. Each role then
 * takes one tone of a palette, mostly a different one for light and dark.
 */
#include "tl_design/color_scheme.h"

#include "tl_design/hct.h"

#include <cmath>

namespace tl::design {

ColorScheme tonalSpotScheme(QRgb seed, Brightness brightness)
{
    const Hct source = Hct::fromArgb(seed);
    const double hue = source.hue();
    const TonalPalette primary(hue, 36.0);
    const TonalPalette secondary(hue, 16.0);
    // Wraps around the colour circle: a hue of 330 gives 30.
    const TonalPalette tertiary(std::fmod(hue + 60.0, 360.0), 24.0);
    const TonalPalette neutral(hue, 6.0);
    const TonalPalette neutralVariant(hue, 8.0);
    // Does not depend on the seed, so errors keep the same red in every scheme.
    const TonalPalette error(25.0, 84.0);

    // Contrast depends on tone alone, and at standard contrast these tone pairs
    // already meet every role's minimum, so no role needs its tone moved.
    const bool dark = brightness == Brightness::dark;
    const auto pick = [dark](const TonalPalette &p, double lightTone, double darkTone) {
        return p.tone(dark ? darkTone : lightTone);
    };
    ColorScheme s;
    s.brightness = brightness;
    // A colour and its "on" partner belong together: 40 with 100 in light and 80 with 20 in dark
    // are both 60 tones apart. Change one and the contrast of the pair changes.
    s.primary = pick(primary, 40, 80);
    s.onPrimary = pick(primary, 100, 20);
    s.primaryContainer = pick(primary, 90, 30);
    s.onPrimaryContainer = pick(primary, 10, 90);
    s.secondary = pick(secondary, 40, 80);
    s.onSecondary = pick(secondary, 100, 20);
    s.secondaryContainer = pick(secondary, 90, 30);
    s.onSecondaryContainer = pick(secondary, 10, 90);
    s.tertiary = pick(tertiary, 40, 80);
    s.onTertiary = pick(tertiary, 100, 20);
    s.tertiaryContainer = pick(tertiary, 90, 30);
    s.onTertiaryContainer = pick(tertiary, 10, 90);
    s.error = pick(error, 40, 80);
    s.onError = pick(error, 100, 20);
    s.errorContainer = pick(error, 90, 30);
    s.onErrorContainer = pick(error, 10, 90);
    s.surface = pick(neutral, 98, 6);
    s.onSurface = pick(neutral, 10, 90);
    // In dark this equals surface, as surfaceBright does in light; each stands out in the other
    // mode only.
    s.surfaceDim = pick(neutral, 87, 6);
    s.surfaceBright = pick(neutral, 98, 24);
    s.surfaceContainerLowest = pick(neutral, 100, 4);
    s.surfaceContainerLow = pick(neutral, 96, 10);
    s.surfaceContainer = pick(neutral, 94, 12);
    s.surfaceContainerHigh = pick(neutral, 92, 17);
    s.surfaceContainerHighest = pick(neutral, 90, 22);
    s.onSurfaceVariant = pick(neutralVariant, 30, 80);
    s.outline = pick(neutralVariant, 50, 60);
    s.outlineVariant = pick(neutralVariant, 80, 30);
    s.inverseSurface = pick(neutral, 20, 90);
    s.onInverseSurface = pick(neutral, 95, 20);
    // The tones of primary swapped, to suit a surface of the opposite brightness.
    s.inversePrimary = pick(primary, 80, 40);
    // Tone 0 is black, the same in both modes, so no choice is made.
    s.shadow = neutral.tone(0);
    s.scrim = neutral.tone(0);
    return s;
}

} // namespace tl::design
