/*
 * Carries a print request from the shell to a page through a counter in the navigation state,
 * keyed by the destination's name.
 */
#include "tl_ui_destination/print_key.h"

#include "tl_design/bind.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/navigation_cells.h"

#include <memory>
#include <optional>

namespace tl::ui {
namespace {

SettableCell<int> &counterOf(NavigationCells &navigation, DestinationId id)
{
    return navigation.printRequests().of(destinationName(id));
}

} // namespace

void requestPrintOf(AppState &state, DestinationId id)
{
    requestPrint(counterOf(state.navigation(), id));
}

void onPrintKey(QWidget *page, AppState &state, DestinationId id, std::function<void()> print)
{
    onPrintKey(page, state.navigation(), id, std::move(print));
}

void onPrintKey(QWidget *page, NavigationCells &navigation, DestinationId id, std::function<void()> print)
{
    auto printed = std::make_shared<std::optional<int>>();
    design::bind(page, counterOf(navigation, id), [printed, print = std::move(print)](int count) {
        // The first delivery only records the count: a page bound while the counter stands at 3
        // prints nothing, then prints when it becomes 4.
        const bool first = !printed->has_value();
        *printed = count;
        if (!first)
            print();
    });
}

} // namespace tl::ui
