#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/nav_history.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace tl {

// How the application-wide print shortcut asks the page on screen to print:
// it adds one to that page's counter (requestPrint), and the page prints at
// every change. A page's counter, by the page's name, starts at 0 when first
// asked for and lives as long as the state.
class PrintRequestCells {
public:
    [[nodiscard]] SettableCell<int> &of(const QString &page);

private:
    std::map<QString, std::unique_ptr<SettableCell<int>>> m_counters;
};

// What the shell's badges count, kept in step by the part that owns each
// figure: the schedules due today or earlier, the doctor's notices of the
// open document, and whether the automatic sync needs the user.
struct BadgeCells {
    SettableCell<int> dueSchedules {0};
    SettableCell<int> doctorNotices {0};
    SettableCell<bool> syncNeedsAttention {false};
};

inline void requestPrint(SettableCell<int> &counter)
{
    counter.set(counter.value() + 1);
}
// The settings page's tabs, in their order on screen.
enum class SettingsTab { appearance, currencyQuotes, connections, document, account, softwareUpdate };
inline constexpr int kSettingsTabCount = 6;
// "SettingsTab.document"
[[nodiscard]] QString settingsTabText(SettingsTab tab);

// The shell's selection: the page chosen (an index into the current
// destination list), whether the side panel shows, the way back, and the
// pages' print requests.
class NavigationCells {
public:
    NavigationCells() = default;
    NavigationCells(const NavigationCells &) = delete;
    NavigationCells &operator=(const NavigationCells &) = delete;

    [[nodiscard]] SettableCell<int> &selectedSection() { return m_selectedSection; }
    [[nodiscard]] SettableCell<bool> &sidePanelVisible() { return m_sidePanelVisible; }
    // The English labels of the shell's current destinations, in their
    // order; the shell publishes every change of its list.
    [[nodiscard]] SettableCell<QStringList> &destinationLabels() { return m_destinationLabels; }
    [[nodiscard]] NavHistoryController &navHistory() { return m_navHistory; }
    [[nodiscard]] PrintRequestCells &printRequests() { return m_printRequests; }
    // The account the register is to show; none: its own choice.
    [[nodiscard]] SettableCell<std::optional<std::int64_t>> &registerSelectedAccount()
    {
        return m_registerSelectedAccount;
    }
    [[nodiscard]] BadgeCells &badges() { return m_badges; }
    // The tab the settings page is to show next: any screen may set it
    // before it selects the Settings destination; the page clears it.
    [[nodiscard]] SettableCell<std::optional<SettingsTab>> &settingsJumpToTab() { return m_settingsJump; }

private:
    SettableCell<int> m_selectedSection {0};
    SettableCell<bool> m_sidePanelVisible {true};
    SettableCell<QStringList> m_destinationLabels;
    NavHistoryController m_navHistory {m_selectedSection};
    PrintRequestCells m_printRequests;
    SettableCell<std::optional<std::int64_t>> m_registerSelectedAccount {std::nullopt};
    BadgeCells m_badges;
    SettableCell<std::optional<SettingsTab>> m_settingsJump {std::nullopt};
};

} // namespace tl
