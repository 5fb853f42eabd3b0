/*
 * Finds the theme to start with: a stored choice wins, otherwise the legacy setting, if there is
 * one, is decoded and saved to the store for later launches. Any exception yields a default
 * ThemeChoice.
 */
#include "tl_state/prefs/launch_preferences.h"

namespace tl {

QCoro::Task<ThemeChoice> loadLaunchTheme(
    PreferenceStore<ThemeChoice> &store, LegacyThemeSetting legacySetting)
{
    try {
        if (auto stored = co_await store.load())
            co_return *stored;
        if (!legacySetting)
            co_return ThemeChoice {};
        const std::optional<QString> legacy = co_await legacySetting();
        if (!legacy)
            co_return ThemeChoice {};
        const ThemeChoice choice = ThemeChoice::decode(*legacy);
        auto saved = store.save(choice);
        co_await saved;
        co_return choice;
    } catch (...) {
        co_return ThemeChoice {};
    }
}

} // namespace tl
