/*
 * Checks the colour maths from the bottom up: single colours turned into hue, chroma and tone and
 * back, then whole schemes built from a seed, then the stored schemes of the presets. Roles are
 * reached through pointers to members, so one table or list serves both light and dark. Whole
 * colours and schemes are compared exactly, while hue, chroma and tone get a tolerance.
 */
#include "tl_design/color_scheme.h"
#include "tl_design/hct.h"
#include "tl_design/theme.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tl::design {
namespace {

// Lets a failed comparison print a readable colour. An opaque colour gives eight digits starting
// with FF; leading zeros are not padded.
QString hex(QRgb c)
{
    return QString::number(c, 16).toUpper();
}

TEST(Hct, ReadsHueChromaAndToneOfKnownColours)
{
    struct Case {
        QRgb argb;
        double hue, chroma, tone;
    };
    // Published HCT readings of the sRGB primaries.
    const Case cases[] = {
        {0xFFFF0000, 27.408, 113.358, 53.241},
        {0xFF00FF00, 142.140, 108.410, 87.737},
        {0xFF0000FF, 282.788, 87.231, 32.303},
    };
    for (const auto &c : cases) {
        const Hct hct = Hct::fromArgb(c.argb);
        EXPECT_NEAR(hct.hue(), c.hue, 0.5) << hex(c.argb).toStdString();
        EXPECT_NEAR(hct.chroma(), c.chroma, 1.0) << hex(c.argb).toStdString();
        EXPECT_NEAR(hct.tone(), c.tone, 0.5) << hex(c.argb).toStdString();
    }
}

TEST(Hct, SolvesBackToTheSameColourAndClampsChromaToTheGamut)
{
    // No tolerance here: reading a colour and solving it again must give the same eight-bit
    // channels.
    for (QRgb c : {0xFF6750A4u, 0xFF0E7C7Bu, 0xFFD97706u, 0xFF22D3EEu, 0xFF123456u}) {
        const Hct hct = Hct::fromArgb(c);
        EXPECT_EQ(hex(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb()), hex(c));
    }
    // Far more chroma than sRGB holds: hue and tone stay, chroma drops.
    const Hct vivid = Hct::from(250.0, 200.0, 50.0);
    EXPECT_NEAR(vivid.tone(), 50.0, 0.5);
    EXPECT_NEAR(vivid.hue(), 250.0, 1.5);
    // Asked for 200, the solver has to settle below 100 rather than bend the hue or tone, which
    // the lines above pin down.
    EXPECT_LT(vivid.chroma(), 100.0);
    // At tone 100 and tone 0 no chroma fits, so the same hue and chroma give pure white and pure
    // black.
    EXPECT_EQ(Hct::from(120.0, 40.0, 100.0).toArgb(), 0xFFFFFFFF);
    EXPECT_EQ(Hct::from(120.0, 40.0, 0.0).toArgb(), 0xFF000000);
}

// One scheme role with the colours expected of it. The pointer to member lets the same row be read
// from either scheme, and the name tells which role was off in a failure.
struct Role {
    const char *name;
    QRgb ColorScheme::*field;
    QRgb light, dark;
};

TEST(TonalSpotScheme, MatchesThePublishedSchemeOfTheBaselineSeed)
{
    // The two columns mirror each other in places: inversePrimary in light is primary in dark,
    // 0xFFCFBDFE, and the other way round, 0xFF65558F. The secondary role is not in this table;
    // the next test checks it by hue, chroma and tone.
    const Role roles[] = {
        {"primary", &ColorScheme::primary, 0xFF65558F, 0xFFCFBDFE},
        {"onPrimary", &ColorScheme::onPrimary, 0xFFFFFFFF, 0xFF36275D},
        {"primaryContainer", &ColorScheme::primaryContainer, 0xFFE9DDFF, 0xFF4D3D75},
        {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, 0xFF201047, 0xFFE9DDFF},
        {"tertiary", &ColorScheme::tertiary, 0xFF7E5260, 0xFFEFB8C8},
        {"onTertiary", &ColorScheme::onTertiary, 0xFFFFFFFF, 0xFF4A2532},
        {"tertiaryContainer", &ColorScheme::tertiaryContainer, 0xFFFFD9E3, 0xFF633B48},
        {"onTertiaryContainer", &ColorScheme::onTertiaryContainer, 0xFF31101D, 0xFFFFD9E3},
        {"error", &ColorScheme::error, 0xFFBA1A1A, 0xFFFFB4AB},
        {"onError", &ColorScheme::onError, 0xFFFFFFFF, 0xFF690005},
        {"errorContainer", &ColorScheme::errorContainer, 0xFFFFDAD6, 0xFF93000A},
        {"onErrorContainer", &ColorScheme::onErrorContainer, 0xFF410002, 0xFFFFDAD6},
        {"surface", &ColorScheme::surface, 0xFFFDF7FF, 0xFF141218},
        {"onSurface", &ColorScheme::onSurface, 0xFF1D1B20, 0xFFE6E0E9},
        {"surfaceDim", &ColorScheme::surfaceDim, 0xFFDED8E0, 0xFF141218},
        {"surfaceBright", &ColorScheme::surfaceBright, 0xFFFDF7FF, 0xFF3B383E},
        {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest, 0xFFFFFFFF, 0xFF0F0D13},
        {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, 0xFFF8F2FA, 0xFF1D1B20},
        {"surfaceContainer", &ColorScheme::surfaceContainer, 0xFFF2ECF4, 0xFF211F24},
        {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 0xFFECE6EE, 0xFF2B292F},
        {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 0xFFE6E0E9, 0xFF36343A},
        {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 0xFF49454E, 0xFFCAC4CF},
        {"outline", &ColorScheme::outline, 0xFF7A757F, 0xFF948F99},
        {"outlineVariant", &ColorScheme::outlineVariant, 0xFFCAC4CF, 0xFF49454E},
        {"inverseSurface", &ColorScheme::inverseSurface, 0xFF322F35, 0xFFE6E0E9},
        {"onInverseSurface", &ColorScheme::onInverseSurface, 0xFFF5EFF7, 0xFF322F35},
        {"inversePrimary", &ColorScheme::inversePrimary, 0xFFCFBDFE, 0xFF65558F},
        {"shadow", &ColorScheme::shadow, 0xFF000000, 0xFF000000},
    };
    const ColorScheme light = tonalSpotScheme(0xFF6750A4, Brightness::light);
    const ColorScheme dark = tonalSpotScheme(0xFF6750A4, Brightness::dark);
    EXPECT_EQ(light.brightness, Brightness::light);
    EXPECT_EQ(dark.brightness, Brightness::dark);
    for (const auto &r : roles) {
        EXPECT_EQ(hex(light.*r.field), hex(r.light)) << "light " << r.name;
        EXPECT_EQ(hex(dark.*r.field), hex(r.dark)) << "dark " << r.name;
    }
}

TEST(TonalSpotScheme, SecondaryIsAMutedFormOfTheSeedHue)
{
    const ColorScheme light = tonalSpotScheme(0xFF6750A4, Brightness::light);
    const Hct secondary = Hct::fromArgb(light.secondary);
    // At a chroma near 16 a single step in one channel turns the hue further than it would in a
    // vivid colour, so the hue has a wider margin than the tone.
    EXPECT_NEAR(secondary.hue(), Hct::fromArgb(0xFF6750A4).hue(), 3.0);
    EXPECT_NEAR(secondary.chroma(), 16.0, 1.0);
    EXPECT_NEAR(secondary.tone(), 40.0, 0.5);
}

TEST(TonalSpotScheme, RolesKeepTheirTonesForEverySeed)
{
    // Tone decides contrast; a scheme that drifted from the tone rules would
    // break readability for some accents only.
    for (QRgb seed : {0xFF0E7C7Bu, 0xFF4F46E5u, 0xFFD97706u, 0xFF22D3EEu, 0xFF475569u, 0xFFFFFF00u}) {
        // The last seed, pure yellow, is no preset's accent; the others are.
        for (auto b : {Brightness::light, Brightness::dark}) {
            const ColorScheme s = tonalSpotScheme(seed, b);
            const bool dark = b == Brightness::dark;
            // Tone fixes luminance, and so contrast. Primary at 40 on surface at 98 has a ratio of
            // about 6.1, and 80 on 6 about 10.9, both past the 4.5 that meetsAA wants. The 0.6
            // leaves room for rounding to eight-bit channels.
            EXPECT_NEAR(lstarFromArgb(s.primary), dark ? 80 : 40, 0.6);
            EXPECT_NEAR(lstarFromArgb(s.primaryContainer), dark ? 30 : 90, 0.6);
            EXPECT_NEAR(lstarFromArgb(s.surface), dark ? 6 : 98, 0.6);
            EXPECT_NEAR(lstarFromArgb(s.onSurface), dark ? 90 : 10, 0.6);
        }
    }
}

TEST(TonalSpotScheme, EveryPresetHasItsWorkedOutSchemeStored)
{
    // The roles in the order the stored table lists them.
    constexpr QRgb ColorScheme::*order[] = {&ColorScheme::primary, &ColorScheme::onPrimary,
        &ColorScheme::primaryContainer, &ColorScheme::onPrimaryContainer, &ColorScheme::secondary,
        &ColorScheme::onSecondary, &ColorScheme::secondaryContainer, &ColorScheme::onSecondaryContainer,
        &ColorScheme::tertiary, &ColorScheme::onTertiary, &ColorScheme::tertiaryContainer,
        &ColorScheme::onTertiaryContainer, &ColorScheme::error, &ColorScheme::onError,
        &ColorScheme::errorContainer, &ColorScheme::onErrorContainer, &ColorScheme::surface,
        &ColorScheme::onSurface, &ColorScheme::onSurfaceVariant, &ColorScheme::surfaceDim,
        &ColorScheme::surfaceBright, &ColorScheme::surfaceContainerLowest, &ColorScheme::surfaceContainerLow,
        &ColorScheme::surfaceContainer, &ColorScheme::surfaceContainerHigh,
        &ColorScheme::surfaceContainerHighest, &ColorScheme::outline, &ColorScheme::outlineVariant,
        &ColorScheme::inverseSurface, &ColorScheme::onInverseSurface, &ColorScheme::inversePrimary,
        &ColorScheme::shadow, &ColorScheme::scrim};
    // Prints the roles as hex literals in table order, so a mismatch shows the whole row as it is
    // worked out now.
    const auto row = [&](const ColorScheme &s) {
        QString out;
        for (const auto role : order)
            out += QStringLiteral(" 0x") + hex(s.*role) + u',';
        return out.toStdString();
    };
    const std::span<const StoredScheme> stored = storedTonalSpotSchemes();
    // Nine presets in two brightnesses make 18 rows. The loop below only looks presets up, so this
    // count is what catches a leftover row.
    EXPECT_EQ(stored.size(), 2 * themePresets().size());
    for (const ThemePreset &preset : themePresets()) {
        for (const auto b : {Brightness::light, Brightness::dark}) {
            const auto it = std::ranges::find_if(stored,
                [&](const StoredScheme &s) { return s.seed == preset.accent && s.scheme.brightness == b; });
            // An assert, since going on would dereference the end iterator below.
            ASSERT_NE(it, stored.end()) << preset.id.toStdString();
            const ColorScheme worked = workedOutTonalSpotScheme(preset.accent, b);
            // The stored row and the result of tonalSpotScheme are each held against the computed
            // scheme. A change to the computation therefore needs the stored rows redone as well.
            EXPECT_EQ(it->scheme, worked) << preset.id.toStdString() << " is worked out as" << row(worked);
            EXPECT_EQ(tonalSpotScheme(preset.accent, b), worked);
        }
    }
}

} // namespace
} // namespace tl::design
