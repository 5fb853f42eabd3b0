#pragma once

#include "tl_state/cells.h"
#include "tl_state/nav_history.h"

#include <QString>

#include <optional>

namespace tl {

// The settings page's tabs, in their order on screen.
enum class SettingsTab { appearance, currencyQuotes, connections, document, account, softwareUpdate };
inline constexpr int kSettingsTabCount = 6;
// "SettingsTab.document"
[[nodiscard]] QString settingsTabText(SettingsTab tab);

// The shell's selection: the page chosen (an index into the current
// destination list), whether the side panel shows, and the way back.
class NavigationCells {
public:
    NavigationCells() = default;
    NavigationCells(const NavigationCells &) = delete;
    NavigationCells &operator=(const NavigationCells &) = delete;

    [[nodiscard]] SettableCell<int> &selectedSection() { return m_selectedSection; }
    [[nodiscard]] SettableCell<bool> &sidePanelVisible() { return m_sidePanelVisible; }
    [[nodiscard]] NavHistoryController &navHistory() { return m_navHistory; }
    // The tab the settings page is to show next: any screen may set it
    // before it selects the Settings destination; the page clears it.
    [[nodiscard]] SettableCell<std::optional<SettingsTab>> &settingsJumpToTab() { return m_settingsJump; }

private:
    SettableCell<int> m_selectedSection {0};
    SettableCell<bool> m_sidePanelVisible {true};
    NavHistoryController m_navHistory {m_selectedSection};
    SettableCell<std::optional<SettingsTab>> m_settingsJump {std::nullopt};
};

} // namespace tl
