#pragma once

#include "tl_state/areas/navigation_cells.h"
#include "tl_ui_destination/area_module.h"

#include <QWidget>

#include <functional>

class QTabWidget;

namespace tl {
class BankFeedCells;
class MarketCells;
class SettingsPageCells;
class Clock;
namespace document {
class DocumentCells;
class DocumentManager;
struct StaleTlKeysContainer;
} // namespace document
} // namespace tl

namespace tl::ui {

class AppearanceTab;
class DocumentTab;
class CurrencyQuotesTab;

// What the settings page reads and drives. Its area and the clock outlive
// the page; the document services are this attempt's,
// and none disables the Document tab's actions.
struct SettingsContext {
    SettingsPageCells &area;
    Clock &clock;
    document::DocumentManager *documents = nullptr;
    document::DocumentCells *documentCells = nullptr;
    // The outdated key containers on this machine; none: never any.
    std::function<QList<document::StaleTlKeysContainer>()> staleContainers = nullptr;
    // Opens a web page through the application's link opener; none: links do nothing.
    std::function<void(QString)> openLink = nullptr;
    // The document's quotes and rates; none: the Currency & Quotes tab shows its title only.
    MarketCells *market = nullptr;
    // The open document's bank feed; none: the Connections tab shows its title only.
    BankFeedCells *bankFeed = nullptr;
    // The program's own folder (market.ini); empty: not named.
    QString programFolder = {};
    // What the pages open of other areas: the calculators.
    ShellDoor &door = closedDoor();
};

// The tab labels, in SettingsTab order.
[[nodiscard]] QString settingsTabLabel(SettingsTab tab, QWidget *context);

// The screen behind the shell's Settings destination: a row of six tabs over
// their pages. It opens on the tab the navigation's jump cell names (else
// Appearance), follows every later jump while it lives, shown or hidden,
// and clears the jump after it. UI thread.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsContext context, QWidget *parent = nullptr);

    [[nodiscard]] SettingsTab currentTab() const;
    // Its encryption requests are what the password dialogs answer.
    [[nodiscard]] DocumentTab *documentTab() const { return m_document; }

private:
    void jumpTo(const std::optional<SettingsTab> &tab);

    SettingsContext m_context;
    QTabWidget *m_tabs = nullptr;
    AppearanceTab *m_appearance = nullptr;
    DocumentTab *m_document = nullptr;
    CurrencyQuotesTab *m_currencyQuotes = nullptr;
};

} // namespace tl::ui
