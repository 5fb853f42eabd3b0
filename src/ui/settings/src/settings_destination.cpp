/*
 * Registers the settings area with the program: a destination that creates the settings page on
 * demand, and a card that shows the update section elsewhere. Both are stored as functions holding
 * their own copy of the area context, so no widget is made until one of them is called. The page
 * function also links the document tab's password and encryption requests to dialogs opened
 * through the shell's door.
 */
#include "tl_ui_settings/settings_destination.h"

#include "tl_document/stale_key_containers.h"
#include "tl_state/app_state.h"
#include "tl_ui_settings/document_tab.h"
#include "tl_ui_settings/settings_page.h"
#include "tl_ui_settings/update_section.h"

namespace tl::ui {

Destination settingsDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::settings);
    d.page = [context](QWidget *parent) -> QWidget * {
        // Several parts are optional functions, tested before the call because calling an empty
        // one would throw. A missing market or bank feed becomes a null pointer, for which the
        // page shows a tab with a title only.
        const SharedParts &parts = context.parts;
        auto *page
            = new SettingsPage({.area = context.state().settingsPages(),
                                   .clock = context.clock,
                                   .documents = parts.documents ? parts.documents() : nullptr,
                                   .documentCells = parts.documentCells ? parts.documentCells() : nullptr,
                                   .staleContainers = parts.staleContainers,
                                   .openLink = parts.openLink,
                                   .market = parts.market ? parts.market() : nullptr,
                                   .bankFeed = parts.bankFeed ? parts.bankFeed() : nullptr,
                                   .programFolder = parts.supportFolder,
                                   .door = context.door},
                parent);
        DocumentTab *tab = page->documentTab();
        // The door is reached by reference, also from the handlers below, so it must outlive the
        // tab. A request is connected only if the door offers its dialog; otherwise the signal has
        // no receiver here.
        ShellDoor &door = context.door;
        if (door.offers(DialogId::enableEncryption))
            QObject::connect(tab, &DocumentTab::enableEncryptionRequested, tab,
                [tab, &door] { openThrough(door, tab, EnableEncryption {}); });
        if (door.offers(DialogId::changePassword))
            QObject::connect(tab, &DocumentTab::changePasswordRequested, tab,
                [tab, &door] { openThrough(door, tab, ChangePassword {}); });
        return page;
    };
    d.screenshots = {{.tool = QStringLiteral("tl_screenshots"), .folder = {}},
        {.tool = QStringLiteral("tl_bankfeed_pictures"), .folder = QStringLiteral("settings")}};
    return d;
}

AreaModule settingsModule(const AreaContext &context)
{
    AreaModule module {.destinations = {settingsDestination(context)}};
    // Builds the same section as the page's software update tab, from the same services and clock.
    // The page-opening argument is not used.
    module.cards[CardId::updateSection] = [context](QWidget *parent, const OpenPage &) -> QWidget * {
        return new UpdateSection(context.state().services(), context.clock, installedVersion(), parent);
    };
    return module;
}

} // namespace tl::ui
