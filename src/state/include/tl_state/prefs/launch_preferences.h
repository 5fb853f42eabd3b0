#pragma once

#include "tl_state/prefs/preference_store.h"
#include "tl_state/prefs/theme_choice.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tl {

// The stored choice, else automatic; never fails. The boot sequence seeds
// the controllers with these.
template<class V> QCoro::Task<V> loadLaunchChoice(PreferenceStore<V> &store)
{
    try {
        const std::optional<V> stored = co_await store.load();
        co_return stored.value_or(V::automatic);
    } catch (...) {
        co_return V::automatic;
    }
}

// Reads the older per-document theme setting ("app.theme"); none when absent.
using LegacyThemeSetting = std::function<QCoro::Task<std::optional<QString>>()>;

// "theme.json" first; else the older document setting, which is then copied
// into "theme.json" (the setting itself stays); else the default. Never fails.
[[nodiscard]] QCoro::Task<ThemeChoice> loadLaunchTheme(
    PreferenceStore<ThemeChoice> &store, LegacyThemeSetting legacySetting);

} // namespace tl
