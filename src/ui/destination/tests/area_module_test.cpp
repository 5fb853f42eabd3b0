/*
 * Checks how ModuleDoor installs modules, finds their dialogs and cards, and pushes pages. A
 * sample module records each dialog request it hears, so the tests can tell which opener ran and
 * with what arguments. The doors are built with an empty reach except where a page is to be
 * pushed.
 */
#include "tl_ui_destination/area_module.h"

#include "tl_testing/task_result.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl::ui {
namespace {

using test_support::resultOf;

// A module offering two dialogs and a card, as an area would.
AreaModule offering(std::vector<DialogRequest> &heard)
{
    AreaModule module {.destinations = {plannedDestination(DestinationId::register_)},
        .hooks = {ShellHook {.when = ShellHook::When::withRoot}}};
    module.dialogs[DialogId::duplicateCheckNumber]
        = [&heard](QWidget *, DialogRequest request) -> QCoro::Task<DialogOutcome> {
        // Read before the request is moved into the list on the next line. Only number 101 is
        // confirmed, so the tests can see both outcomes come back through the door.
        const bool yes = std::get<DuplicateCheckNumber>(request).number == QStringLiteral("101");
        heard.push_back(std::move(request));
        co_return DialogOutcome {.confirmed = yes};
    };
    module.dialogs[DialogId::editTransaction]
        = [&heard](QWidget *, DialogRequest request) -> QCoro::Task<DialogOutcome> {
        heard.push_back(std::move(request));
        co_return DialogOutcome {};
    };
    module.cards[CardId::homeGoals] = [](QWidget *parent, const OpenPage &) { return new QWidget(parent); };
    return module;
}

TEST(ModuleDoor, OpensTheDialogOfTheModuleThatOffersItWithItsArgumentsAndOutcome)
{
    ModuleDoor door({});
    std::vector<DialogRequest> heard;
    // The openers keep a reference to heard, so the list must exist whenever one of them runs.
    const AreaModule rest = door.install(offering(heard));
    // What the door does not route stays with the root.
    EXPECT_EQ(rest.destinations.size(), 1u);
    EXPECT_EQ(rest.hooks.size(), 1u);
    EXPECT_TRUE(rest.dialogs.empty());

    EXPECT_TRUE(resultOf(door.open(nullptr, DuplicateCheckNumber {QStringLiteral("101")})).confirmed);
    EXPECT_FALSE(resultOf(door.open(nullptr, DuplicateCheckNumber {QStringLiteral("7")})).confirmed);
    (void)resultOf(door.open(nullptr, EditTransaction {42}));
    // Two check numbers and one edit were opened, so the edit is at index 2.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(std::get<EditTransaction>(heard[2]).transactionId, 42);

    // One no module offers opens nothing and says nothing.
    EXPECT_FALSE(door.offers(DialogId::newTransaction));
    const DialogOutcome none = resultOf(door.open(nullptr, NewTransaction {.accountId = 1}));
    EXPECT_FALSE(none.confirmed);
    EXPECT_FALSE(none.entered.has_value());
    EXPECT_EQ(heard.size(), 3u);

    // Owns the card made below, which is deleted with it.
    QWidget parent;
    EXPECT_EQ(door.card(CardId::homeGoals, &parent, {})->parent(), &parent);
    EXPECT_EQ(door.card(CardId::homeAccounts, &parent, {}), nullptr);
}

TEST(ModuleDoor, RefusesASecondOfferOfOneDialogOrCard)
{
    ModuleDoor door({});
    std::vector<DialogRequest> heard;
    (void)door.install(offering(heard));
    // The repeated dialogs already throw here, before the cards are looked at, so the card check
    // needs a module of its own with no dialogs.
    EXPECT_THROW((void)door.install(offering(heard)), std::invalid_argument);
    AreaModule card;
    // The factory is never called: install refuses the id first.
    card.cards[CardId::homeGoals] = [](QWidget *, const OpenPage &) -> QWidget * { return nullptr; };
    EXPECT_THROW((void)door.install(std::move(card)), std::invalid_argument);
}

TEST(ModuleDoor, BuildsNoPageWithoutAShellAndPushesOneOverIt)
{
    int built = 0;
    const auto make = [&built](QWidget *shell) {
        ++built;
        return new QWidget(shell);
    };
    ModuleDoor none({});
    EXPECT_EQ(none.pushPage(make), nullptr);
    EXPECT_EQ(closedDoor().pushPage(make), nullptr);
    EXPECT_EQ(built, 0) << "no page is made for no shell";

    // Declared before the door and parent of the pushed page, so the page is freed when the test
    // ends.
    QWidget shell;
    std::vector<QWidget *> pushed;
    ModuleDoor door({.pushPage = [&](const std::function<QWidget *(QWidget *)> &build) {
        pushed.push_back(build(&shell));
        return pushed.back();
    }});
    QWidget *page = door.pushPage(make);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parent(), &shell);
    // The callback ran once, and the door returned the very page it built.
    EXPECT_EQ(pushed, std::vector<QWidget *>({page}));
}

} // namespace
} // namespace tl::ui
