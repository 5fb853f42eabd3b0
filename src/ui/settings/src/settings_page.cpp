/*
 * Builds the settings page as a row of tabs and switches between them on request. The constructor
 * walks a fixed table of tabs, makes the content for each, and puts a title-only tab where a
 * service or card is absent, so the positions of the tabs never shift. Other code asks for a tab
 * by setting the jump cell in the settings area; the page follows that cell and clears it after
 * each jump.
 */
#include "tl_ui_settings/settings_page.h"

#include "settings_parts.h"
#include "tl_ui_settings/appearance_tab.h"
#include "tl_ui_settings/bank_feed_section.h"
#include "tl_ui_settings/currency_quotes_tab.h"
#include "tl_ui_settings/document_tab.h"
#include "tl_ui_settings/update_section.h"

#include "tl_design/bind.h"
#include "tl_design/feedback.h"
#include "tl_document/stale_key_containers.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/bank_feed.h"
#include "tl_state/areas/settings/settings_page_cells.h"

#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tl::ui {

using namespace settings_parts;

namespace {

// The position in this table is the tab's index in the widget. currentTab() turns an index into a
// tab through the table, while jumpTo() uses the enumerator's number as the index, so table and
// enum must keep the same order.
constexpr SettingsTab kTabs[kSettingsTabCount] = {SettingsTab::appearance, SettingsTab::currencyQuotes,
    SettingsTab::connections, SettingsTab::document, SettingsTab::account, SettingsTab::softwareUpdate};

// A tab whose content is not in this version: its title and a line that says so,
// so the tab does not read as a page that failed to load.
QWidget *titleOnlyTab(const QString &title, QWidget *parent)
{
    // The three parts have separate roles, here and in the constructor: the page goes into the tab
    // widget, the body is the parent of the sections, and the column lays them out. The closing
    // stretch keeps the content at the top.
    const TabColumn tab = scrollingTab(parent);
    tab.column->addWidget(sectionTitle(title, tab.body));
    tab.column->addWidget(design::mutedNote(l10n(parent).settingsTabNotInThisVersion(), tab.body));
    tab.column->addStretch(1);
    return tab.page;
}

} // namespace

// The context widget serves only to find the texts. The label is returned as it reads; doubling
// "&" for the tab bar is left to the caller.
QString settingsTabLabel(SettingsTab tab, QWidget *context)
{
    const AppLocalizations &texts = l10n(context);
    switch (tab) {
    case SettingsTab::appearance:
        return texts.settingsTabAppearance();
    case SettingsTab::currencyQuotes:
        return texts.settingsTabCurrencyQuotes();
    case SettingsTab::connections:
        return texts.settingsTabConnections();
    case SettingsTab::document:
        return texts.settingsTabDocument();
    case SettingsTab::account:
        return texts.settingsTabAccount();
    case SettingsTab::softwareUpdate:
        return texts.settingsTabSoftwareUpdate();
    }
    // Reached only by a value that matches none of the cases above.
    return {};
}

// The context is moved into m_context first, and everything below reads it from there, because the
// parameter is empty or unspecified after the move.
SettingsPage::SettingsPage(SettingsContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("settings-page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settings-tabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->tabBar()->setUsesScrollButtons(true);
    m_tabs->tabBar()->setExpanding(false);
    column->addWidget(m_tabs);

    // Each branch must leave content non-null, since it is used without a check after the switch.
    // Each must also add exactly one tab, even when its service is missing, or the later tabs
    // would move away from their place in kTabs.
    for (const SettingsTab tab : kTabs) {
        QWidget *content = nullptr;
        switch (tab) {
        case SettingsTab::appearance:
            content = m_appearance = new AppearanceTab(m_context.area.settings(), m_tabs);
            break;
        case SettingsTab::currencyQuotes:
            // The pointer is dereferenced below, so a missing market has to be caught here. The
            // bank feed in the connections tab is handled the same way.
            if (!m_context.market) {
                content = titleOnlyTab(settingsTabLabel(tab, parent), m_tabs);
                break;
            }
            content = m_currencyQuotes
                = new CurrencyQuotesTab({.settings = m_context.area.settings(),
                                            .investments = m_context.area.investments(),
                                            .market = *m_context.market,
                                            .openLink = m_context.openLink,
                                            .programFolder = m_context.programFolder},
                    m_tabs);
            break;
        case SettingsTab::document:
            // This tab is made in every case: the documents pointer and its cells may be null and
            // are handed on as they are.
            content = m_document = new DocumentTab({.settings = m_context.area.settings(),
                                                       .registerView = m_context.area.registerView(),
                                                       .clock = m_context.clock,
                                                       .documents = m_context.documents,
                                                       .documentCells = m_context.documentCells,
                                                       .staleContainers = m_context.staleContainers,
                                                       .door = m_context.door},
                m_tabs);
            break;
        case SettingsTab::connections: {
            if (!m_context.bankFeed) {
                content = titleOnlyTab(settingsTabLabel(tab, parent), m_tabs);
                break;
            }
            const TabColumn page = scrollingTab(m_tabs);
            page.column->addWidget(sectionTitle(BankFeedTexts(l10n(m_tabs)).bankFeedHeading(), page.body));
            page.column->addWidget(new BankFeedSection(*m_context.bankFeed, m_context.openLink, page.body));
            page.column->addStretch(1);
            content = page.page;
            break;
        }
        case SettingsTab::softwareUpdate: {
            // The updater's section alone.
            const TabColumn page = scrollingTab(m_tabs);
            page.column->addWidget(
                new UpdateSection(m_context.area.services(), m_context.clock, installedVersion(), page.body));
            page.column->addStretch(1);
            content = page.page;
            break;
        }
        case SettingsTab::account: {
            // The account area's card; its title alone in a build without it.
            const TabColumn page = scrollingTab(m_tabs);
            // Only the door knows whether there is an account card, and it needs a parent to build
            // it, so the scrolling page is made first. On a null answer that page is of no use and
            // is deleted before the title-only tab takes its place.
            QWidget *account = m_context.door.card(CardId::accountTab, page.body, {});
            if (!account) {
                delete page.page;
                content = titleOnlyTab(settingsTabLabel(tab, parent), m_tabs);
                break;
            }
            page.column->addWidget(account);
            page.column->addStretch(1);
            content = page.page;
            break;
        }
        // All six tabs in kTabs have a case of their own; this branch gives a tab added to the
        // table later a title instead of a null content.
        default:
            content = titleOnlyTab(settingsTabLabel(tab, parent), m_tabs);
            break;
        }
        content->setObjectName(settingsTabText(tab));
        // "&" is the access-key mark of a tab label: "Currency & Quotes" doubles it.
        m_tabs->addTab(
            content, settingsTabLabel(tab, parent).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    // The jump cell is bound only after all tabs exist, because QTabWidget ignores an index that
    // has no tab, and a jump already waiting would be lost.
    m_tabs->setCurrentIndex(0);
    // The jump value at creation opens the page on its tab; later jumps
    // switch it, shown or hidden.
    design::bind(
        this, m_context.area.jumpToTab(), [this](const std::optional<SettingsTab> &tab) { jumpTo(tab); });
}

// Index 3, for example, gives SettingsTab::document. A tab widget without tabs reports -1, which
// falls back to appearance, as does an index beyond the table.
SettingsTab SettingsPage::currentTab() const
{
    const int index = m_tabs->currentIndex();
    return index >= 0 && index < kSettingsTabCount ? kTabs[index] : SettingsTab::appearance;
}

// An empty value means that no jump is waiting. The reset below arrives here as such a value, and
// the early return ends the round.
void SettingsPage::jumpTo(const std::optional<SettingsTab> &tab)
{
    if (!tab)
        return;
    m_tabs->setCurrentIndex(int(*tab));
    // Cleared after the change that set it has been told to everyone.
    QTimer::singleShot(0, this, [this] { m_context.area.jumpToTab().set(std::nullopt); });
}

} // namespace tl::ui
