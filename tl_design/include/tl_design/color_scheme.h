#pragma once

#include <QRgb>

#include <span>

namespace tl::design {

enum class Brightness { light, dark };

// The colour roles of one theme. Every screen colour comes from here or from
// the finance colours, never from a literal.
struct ColorScheme {
    Brightness brightness = Brightness::light;
    QRgb primary = 0, onPrimary = 0, primaryContainer = 0, onPrimaryContainer = 0;
    QRgb secondary = 0, onSecondary = 0, secondaryContainer = 0, onSecondaryContainer = 0;
    QRgb tertiary = 0, onTertiary = 0, tertiaryContainer = 0, onTertiaryContainer = 0;
    QRgb error = 0, onError = 0, errorContainer = 0, onErrorContainer = 0;
    QRgb surface = 0, onSurface = 0, onSurfaceVariant = 0;
    QRgb surfaceDim = 0, surfaceBright = 0;
    QRgb surfaceContainerLowest = 0, surfaceContainerLow = 0, surfaceContainer = 0, surfaceContainerHigh = 0,
         surfaceContainerHighest = 0;
    QRgb outline = 0, outlineVariant = 0;
    QRgb inverseSurface = 0, onInverseSurface = 0, inversePrimary = 0;
    QRgb shadow = 0, scrim = 0;

    bool operator==(const ColorScheme &) const = default;
};

// The tonal-spot scheme at standard contrast: a calm primary of the seed's hue,
// a muted secondary, a tertiary 60 degrees round the hue circle and near-grey
// neutrals tinted with the seed's hue.
// The theme presets' accents are looked up among the stored schemes.
[[nodiscard]] ColorScheme tonalSpotScheme(QRgb seed, Brightness brightness);

// The same scheme, always worked out from the seed.
[[nodiscard]] ColorScheme workedOutTonalSpotScheme(QRgb seed, Brightness brightness);

// A scheme kept ready for a seed, exactly as it is worked out.
struct StoredScheme {
    QRgb seed;
    ColorScheme scheme;
};
[[nodiscard]] std::span<const StoredScheme> storedTonalSpotSchemes();

} // namespace tl::design
