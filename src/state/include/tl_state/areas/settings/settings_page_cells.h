#pragma once

#include "tl_state/areas/navigation_cells.h"

#include <optional>

namespace tl {

class InvestmentCells;
class RegisterCells;
class ServiceCells;
class SettingsCells;

// The settings screens' area: the preferences they change, the document's
// register preferences and currencies, the services' consent and updates,
// and the tab a jump asks for. Lends other areas' objects, owns none. UI
// thread.
class SettingsPageCells final {
public:
    struct Reads {
        SettingsCells &settings;
        InvestmentCells &investments;
        RegisterCells &registerView;
        ServiceCells &services;
        NavigationCells &navigation;
    };
    explicit SettingsPageCells(Reads reads)
        : m_reads(reads)
    {
    }
    SettingsPageCells(const SettingsPageCells &) = delete;
    SettingsPageCells &operator=(const SettingsPageCells &) = delete;

    [[nodiscard]] SettingsCells &settings() const { return m_reads.settings; }
    [[nodiscard]] InvestmentCells &investments() const { return m_reads.investments; }
    [[nodiscard]] RegisterCells &registerView() const { return m_reads.registerView; }
    [[nodiscard]] ServiceCells &services() const { return m_reads.services; }
    // The tab the page is asked to show; the page clears it once shown.
    [[nodiscard]] SettableCell<std::optional<SettingsTab>> &jumpToTab() const
    {
        return m_reads.navigation.settingsJumpToTab();
    }

private:
    Reads m_reads;
};

} // namespace tl
