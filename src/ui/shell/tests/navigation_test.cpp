/*
 * Checks how the shell chooses and remembers pages: the destination list with the sync gate closed
 * or open, the selection in ShellState, the back and forward history, and the split between the
 * compact bar and its More list. Selection and history hold indices into the current list, so one
 * number can mean another page once the gate changes: Settings is 12 when it is closed and 14 when
 * it is open. Several cases therefore check that an index is carried over by the page it stood
 * for. The fixtures build the application state over a temporary folder and move by DestinationId.
 */
#include "tl_ui_shell/compact_navigation.h"
#include "tl_ui_shell/destinations.h"
#include "tl_ui_shell/shell_state.h"

#include "tl_l10n/app_localizations.h"
#include "tl_state/app_state.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tl::ui {
namespace {

std::vector<QString> labels(const DestinationList &list, const std::vector<int> &indices)
{
    // The labels follow the order of the indices, so a comparison checks the order as well as the
    // choice. Each index must lie within the list.
    std::vector<QString> out;
    for (int i : indices)
        out.push_back(list[static_cast<std::size_t>(i)].label(AppLocalizationsEn()));
    return out;
}

std::vector<QString> labels(const DestinationList &list)
{
    std::vector<QString> out;
    for (const auto &d : list)
        out.push_back(d.label(AppLocalizationsEn()));
    return out;
}

std::vector<QString> navigationTexts(std::initializer_list<const char *> texts)
{
    std::vector<QString> out;
    for (const char *t : texts)
        out.push_back(QString::fromUtf8(t));
    return out;
}

TEST(Destinations, ListHasThirteenOrFifteenEntriesByTheSyncGate)
{
    const auto closed = buildAppDestinations(false);
    EXPECT_EQ(labels(closed),
        navigationTexts({"Home", "Accounts", "Register", "Schedule", "Portfolio", "Reports", "Categories",
            "Payees", "Banks", "Tags", "Splits", "Mileage", "Settings"}));
    const auto open = buildAppDestinations(true);
    ASSERT_EQ(open.size(), 15u);
    // The open gate puts its two pages at 12 and 13, in front of Settings. The first twelve keep
    // their indices, and only Settings moves, from 12 to 14.
    EXPECT_EQ(open[12].id, DestinationId::cloud);
    EXPECT_EQ(open[13].id, DestinationId::cloudDevices);
    EXPECT_EQ(open[13].label(AppLocalizationsEn()), QStringLiteral("Cloud Devices"));
    EXPECT_EQ(open[12].helpKey, open[13].helpKey);
    EXPECT_EQ(open[2].helpKey, QStringLiteral("register"));
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(open[i], closed[i]);

    EXPECT_EQ(destinationIndex(closed, DestinationId::settings), 12);
    EXPECT_EQ(destinationIndex(open, DestinationId::settings), 14);
    EXPECT_EQ(destinationIndex(closed, DestinationId::cloud), -1);
    // These ids exist, and one even has an English label, but no page belongs to them even in the
    // longer list, so the lookup gives -1.
    for (auto pageless :
        {DestinationId::devicesAccess, DestinationId::accountPrivacy, DestinationId::syncOverview})
        EXPECT_EQ(requiredDestinationIndex(open, pageless), -1);
}

TEST(Destinations, EnglishLabelsMatchExactly)
{
    EXPECT_EQ(destinationFromEnglishLabel(QStringLiteral("Devices & Access")), DestinationId::devicesAccess);
    EXPECT_EQ(destinationFromEnglishLabel(QStringLiteral("Register")), DestinationId::register_);
    // Case and trailing spaces count: the text is neither folded nor trimmed, and a miss gives
    // nullopt.
    EXPECT_EQ(destinationFromEnglishLabel(QStringLiteral("settings")), std::nullopt);
    EXPECT_EQ(destinationFromEnglishLabel(QStringLiteral("Home ")), std::nullopt);
    EXPECT_EQ(destinationName(DestinationId::register_), QStringLiteral("register"));
}

// The app-wide state the shell reads, over a folder of its own.
struct StateFixture : ::testing::Test {
    // The order of these members matters: app takes its folder from dir, and state is built on
    // app. Destruction runs the other way, so the folder goes last.
    QTemporaryDir dir;
    AppState app {{.supportBase = dir.path()}};
    ShellState state {app};
};

using ShellSelection = StateFixture;

TEST_F(ShellSelection, GoToDestinationChangesNothingForAMissingPage)
{
    state.setSelectedSection(3);
    // The gate is closed here, so Cloud Devices is not in the list: the call returns false and the
    // selection stays at 3.
    EXPECT_FALSE(state.goToDestination(DestinationId::cloudDevices));
    EXPECT_EQ(state.selectedSection(), 3);
    EXPECT_TRUE(state.goToDestination(DestinationId::settings));
    EXPECT_EQ(state.selectedSection(), 12);

    // An index left beyond a shorter list shows Home without rewriting it.
    state.setSelectedSection(14);
    EXPECT_EQ(state.shownIndex(), 0);
    EXPECT_EQ(state.selectedSection(), 14);
}

TEST(Destinations, SelectionFollowsThePageWhenTheGateChanges)
{
    const auto closed = buildAppDestinations(false);
    const auto open = buildAppDestinations(true);
    // The new list comes first, then the old one and the old index. Index 12 of the closed list is
    // Settings, which the open list has at 14.
    EXPECT_EQ(selectionAfterDestinationsChange(open, closed, 12), 14); // Settings stays on screen
    EXPECT_EQ(selectionAfterDestinationsChange(closed, open, 13), 0); // Cloud Devices is gone: Home
    EXPECT_EQ(selectionAfterDestinationsChange(closed, open, 5), 5);
    // An index outside the old list stands for no page and gives -1, where the selection for a
    // vanished page falls back to Home.
    EXPECT_EQ(indexAfterDestinationsChange(20, open, closed), -1);
    EXPECT_EQ(indexAfterDestinationsChange(-1, open, closed), -1);
}

struct HistoryFixture : StateFixture {
    // The base fixture is complete before this reference is bound, so app already exists.
    NavHistoryController &history = app.navigation().navHistory();
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    void visit(DestinationId id) { ASSERT_TRUE(state.goToDestination(id)); }
    DestinationId shown() const
    {
        return state.destinations()[static_cast<std::size_t>(state.shownIndex())].id;
    }
};

TEST_F(HistoryFixture, StepsBackAndForwardAndANewVisitDropsTheForwardPath)
{
    visit(DestinationId::accounts);
    visit(DestinationId::register_);
    history.back();
    EXPECT_EQ(shown(), DestinationId::accounts);
    history.back();
    EXPECT_EQ(shown(), DestinationId::home);
    history.back(); // nothing left: nothing changes
    EXPECT_EQ(shown(), DestinationId::home);
    history.forward();
    EXPECT_EQ(shown(), DestinationId::accounts);
    // The value is the back list, then the forward list. Accounts is 1 and Register 2: after two
    // steps back, one step forward returns to 1, with Home (0) behind it and 2 still ahead.
    EXPECT_EQ(history.value(), (NavHistory {{0}, {2}}));
    visit(DestinationId::reports);
    // Leaving Accounts adds 1 to the back list, and the new visit empties the forward list, so the
    // forward() below has nowhere to go.
    EXPECT_EQ(history.value(), (NavHistory {{0, 1}, {}}));
    history.forward();
    EXPECT_EQ(shown(), DestinationId::reports);

    // Selecting the page already shown records nothing.
    visit(DestinationId::reports);
    EXPECT_EQ(history.value(), (NavHistory {{0, 1}, {}}));
}

TEST_F(HistoryFixture, IsCarriedOverByPageWhenTheListChanges)
{
    state.setSyncGateOpen(true);
    visit(DestinationId::cloud);
    visit(DestinationId::settings);
    EXPECT_EQ(history.value(), (NavHistory {{0, 12}, {}}));
    state.setSyncGateOpen(false);
    // Cloud, 12 in the open list, is dropped from the history. Settings, the page on screen, moves
    // from 14 to 12.
    EXPECT_EQ(history.value(), (NavHistory {{0}, {}}));
    EXPECT_EQ(state.selectedSection(), 12);
    EXPECT_EQ(shown(), DestinationId::settings);
    // The move to the new index was not a visit; the next real one is.
    visit(DestinationId::tags);
    // The 12 here is Settings in the closed list, not the Cloud page that had the same number
    // before.
    EXPECT_EQ(history.value(), (NavHistory {{0, 12}, {}}));
}

TEST_F(HistoryFixture, BackToAPageThatIsAlreadyShownDoesNotSwallowTheNextVisit)
{
    state.setSyncGateOpen(true);
    visit(DestinationId::cloudDevices); // back: {0}
    visit(DestinationId::home); // back: {0, 13}
    state.setSyncGateOpen(false); // Cloud Devices dropped; back: {0}
    history.back(); // target 0 is the page on screen
    EXPECT_EQ(shown(), DestinationId::home);
    visit(DestinationId::payees);
    // The step back used up the 0 without changing the selection. The visit to Payees must still
    // count as a visit and record Home again; an empty list here would mean it was taken for the
    // end of the step back.
    EXPECT_EQ(history.value().back, (std::vector<int> {0}));
}

TEST(CompactNavigation, BarHoldsFourPagesAndMoreTheRest)
{
    const auto closed = buildAppDestinations(false);
    EXPECT_EQ(labels(closed, compactBarIndices(closed)),
        navigationTexts({"Home", "Register", "Schedule", "Reports"}));
    EXPECT_EQ(labels(closed, compactMoreIndices(closed)),
        navigationTexts({"Accounts", "Portfolio", "Categories", "Payees", "Banks", "Tags", "Splits",
            "Mileage", "Settings"}));
    const auto open = buildAppDestinations(true);
    EXPECT_EQ(labels(open, compactMoreIndices(open)),
        navigationTexts({"Accounts", "Portfolio", "Categories", "Payees", "Banks", "Tags", "Splits",
            "Mileage", "Cloud", "Cloud Devices", "Settings"}));
    DestinationList withoutSchedule = closed;
    // Index 3 is Schedule. The bar then has three pages and no substitute, and Reports is still
    // found although it moved from 5 to 4.
    withoutSchedule.erase(withoutSchedule.begin() + 3);
    EXPECT_EQ(labels(withoutSchedule, compactBarIndices(withoutSchedule)),
        navigationTexts({"Home", "Register", "Reports"}));
}

} // namespace
} // namespace tl::ui
