#pragma once

namespace tl {

// Follow the system's brightness, or force one.
enum class ThemeMode { system, light, dark };

// The theme button's cycle: follow system → light → dark → follow system.
[[nodiscard]] constexpr ThemeMode nextThemeMode(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::system:
        return ThemeMode::light;
    case ThemeMode::light:
        return ThemeMode::dark;
    case ThemeMode::dark:
        return ThemeMode::system;
    }
    return ThemeMode::system;
}

} // namespace tl
