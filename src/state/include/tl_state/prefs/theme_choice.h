#pragma once

#include "tl_core/theme_mode.h"
#include "tl_state/prefs/preference_controller.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

struct ThemeChoiceChange {
    std::optional<QString> presetId = std::nullopt;
    std::optional<std::uint32_t> customAccent = std::nullopt;
    std::optional<ThemeMode> mode = std::nullopt;
    std::optional<bool> colorblind = std::nullopt;
    bool clearCustom = false; // drops the custom accent whatever customAccent says
};

// The user's theme: a preset or a custom accent (ARGB), the light/dark mode
// and the colour-blind-safe money palette. Stored as one line,
// "preset|accent|mode|colorblind", e.g. slate_teal||0|0 for the default.
struct ThemeChoice {
    static inline const QString defaultPresetId = QStringLiteral("slate_teal");

    QString presetId = defaultPresetId;
    std::optional<std::uint32_t> customAccent = std::nullopt;
    ThemeMode mode = ThemeMode::system;
    bool colorblind = false;

    friend bool operator==(const ThemeChoice &, const ThemeChoice &) = default;

    [[nodiscard]] ThemeChoice copyWith(const ThemeChoiceChange &change) const;
    [[nodiscard]] QString encode() const;
    // Never fails: each field falls back on its own.
    [[nodiscard]] static ThemeChoice decode(QStringView text);
};

template<> struct PreferenceCodec<ThemeChoice> {
    static QString fileName() { return QStringLiteral("theme.json"); }
    static QString key() { return QStringLiteral("theme"); }
    static QString code(const ThemeChoice &v) { return v.encode(); }
    static std::optional<ThemeChoice> decode(QStringView text) { return ThemeChoice::decode(text); }
};
using ThemePreferenceStore = FilePreferenceStore<ThemeChoice>;

class ThemeController final : public PreferenceController<ThemeChoice> {
public:
    explicit ThemeController(
        PreferenceStore<ThemeChoice> &store, std::optional<ThemeChoice> seed = std::nullopt)
        : PreferenceController(store, ThemeChoice {}, std::move(seed))
    {
    }
    void setMode(ThemeMode mode) { update({.mode = mode}); }
    // Choosing a preset always drops a custom accent.
    void setPreset(const QString &presetId) { update({.presetId = presetId, .clearCustom = true}); }
    void setColorblind(bool on) { update({.colorblind = on}); }
    void setCustomAccent(std::uint32_t argb) { update({.customAccent = argb}); }

private:
    void update(const ThemeChoiceChange &change) { set(value().copyWith(change)); }
};

} // namespace tl
