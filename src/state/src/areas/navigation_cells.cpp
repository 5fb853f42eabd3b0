#include "tl_state/areas/navigation_cells.h"

namespace tl {

QString settingsTabText(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::appearance:
        return QStringLiteral("SettingsTab.appearance");
    case SettingsTab::currencyQuotes:
        return QStringLiteral("SettingsTab.currencyQuotes");
    case SettingsTab::connections:
        return QStringLiteral("SettingsTab.connections");
    case SettingsTab::document:
        return QStringLiteral("SettingsTab.document");
    case SettingsTab::account:
        return QStringLiteral("SettingsTab.account");
    case SettingsTab::softwareUpdate:
        return QStringLiteral("SettingsTab.softwareUpdate");
    }
    return QStringLiteral("SettingsTab.appearance");
}

} // namespace tl
