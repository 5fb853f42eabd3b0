/*
 * Describes the accounts and home destinations to the shell and supplies the functions that build
 * their pages. screenOptions turns the area context into the options the accounts screens share.
 * The pages are built later, when the stored functions are called, so those functions hold copies
 * of the context.
 */
#include "tl_ui_accounts/accounts_destination.h"

#include "tl_state/app_state.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_ui_accounts/accounts_page.h"
#include "tl_ui_accounts/home_accounts_card.h"
#include "tl_ui_destination/print_key.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

AccountsScreenOptions screenOptions(const AreaContext &context)
{
    // Makes a function that opens one destination. It keeps a reference to the door, not a copy,
    // so the door must outlive the screens that call it.
    const auto go = [&door = context.door](
                        DestinationId id) -> std::function<void()> { return [&door, id] { door.goTo(id); }; };
    return {.accounts = context.state().accounts(),
        .clock = context.clock,
        .goToRegister = go(DestinationId::register_),
        .goToAccounts = go(DestinationId::accounts),
        .goToSettings = go(DestinationId::settings),
        .printer = context.printer};
}

} // namespace

Destination accountsDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::accounts);
    d.page = [context](
                 QWidget *parent) -> QWidget * { return new AccountsPage(screenOptions(context), parent); };
    d.actions.print
        = [state = context.state] { requestPrintOf(state().navigation(), DestinationId::accounts); };
    d.screenshots
        = {{.tool = QStringLiteral("tl_account_screenshots"), .folder = QStringLiteral("accounts")}};
    return d;
}

// Builds a stack whose first page is a scrolling column of cards, with the accounts card on top
// and the given cards below in order.
Destination homeDestination(const AreaContext &context, std::vector<HomeCard> cards)
{
    Destination d = plannedDestination(DestinationId::home);
    d.page = [context, cards](QWidget *parent) -> QWidget * {
        // The cards, and above them the full pages they open.
        auto *pages = new QStackedWidget(parent);
        pages->setObjectName(QStringLiteral("home-pages"));
        auto *page = new QScrollArea(pages);
        page->setWidgetResizable(true);
        page->setFrameShape(QFrame::NoFrame);
        auto *body = new QWidget(page);
        auto *column = new QVBoxLayout(body);
        column->addWidget(new HomeAccountsCard(screenOptions(context), body));
        // Shows a full page over the cards and returns to them when that page is destroyed. Using
        // page as the connection's context drops the handler if the cards go first.
        const auto openPage = [pages, page](QWidget *full) {
            pages->addWidget(full);
            pages->setCurrentWidget(full);
            QObject::connect(
                full, &QObject::destroyed, page, [pages, page] { pages->setCurrentWidget(page); });
        };
        // A card function may return null, in which case nothing is added.
        for (const HomeCard &card : cards)
            if (QWidget *made = card(body, openPage))
                column->addWidget(made);
        column->addStretch(1);
        page->setWidget(body);
        pages->addWidget(page);
        return pages;
    };
    d.screenshots
        = {{.tool = QStringLiteral("tl_account_screenshots"), .folder = QStringLiteral("accounts")}};
    return d;
}

AreaModule accountsModule(const AreaContext &context)
{
    AreaModule module {.destinations = {accountsDestination(context)}};
    // This card ignores the page opener, as it moves around through the functions in its options.
    module.cards[CardId::homeAccounts] = [context](QWidget *parent, const OpenPage &) -> QWidget * {
        return new HomeAccountsCard(screenOptions(context), parent);
    };
    return module;
}

} // namespace tl::ui
