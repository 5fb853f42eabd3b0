#include "tl_ui_settings/settings_destination.h"

#include "tl_document/stale_key_containers.h"
#include "tl_ui_settings/document_tab.h"
#include "tl_ui_settings/settings_page.h"

namespace tl::ui {

Destination settingsDestination(const DestinationContext &context)
{
    Destination d = plannedDestination(DestinationId::settings);
    d.page = [context](QWidget *parent) -> QWidget * {
        const DestinationServices &services = context.services;
        auto *page = new SettingsPage(
            {.state = context.state(),
                .clock = context.clock,
                .documents = services.documents ? services.documents() : nullptr,
                .documentCells = services.documentCells ? services.documentCells() : nullptr,
                .staleContainers = services.staleContainers,
                .openLink = services.openLink,
                .market = services.market ? services.market() : nullptr},
            parent);
        DocumentTab *tab = page->documentTab();
        if (services.enableEncryption)
            QObject::connect(tab, &DocumentTab::enableEncryptionRequested, tab,
                [tab, enable = services.enableEncryption] { enable(tab); });
        if (services.changePassword)
            QObject::connect(tab, &DocumentTab::changePasswordRequested, tab,
                [tab, change = services.changePassword] { change(tab); });
        return page;
    };
    d.screenshots = {{.tool = QStringLiteral("tl_screenshots"), .folder = {}}};
    return d;
}

} // namespace tl::ui
