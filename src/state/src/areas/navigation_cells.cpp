/*
 * Keeps a print counter for each page and gives the settings tabs their text form.
 */
#include "tl_state/areas/navigation_cells.h"

namespace tl {

SettableCell<int> &PrintRequestCells::of(const QString &page)
{
    // For a page not seen before, the lookup inserts an empty pointer, which is filled in place
    // through this reference.
    std::unique_ptr<SettableCell<int>> &counter = m_counters[page];
    if (!counter)
        counter = std::make_unique<SettableCell<int>>(0);
    return *counter;
}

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
    // Reached just for a value outside the enumerators above, which then counts as appearance.
    return QStringLiteral("SettingsTab.appearance");
}

} // namespace tl
