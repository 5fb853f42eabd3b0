/*
 * Splits a destination list for a narrow shell into indices on the compact bar and the remaining
 * ones. Both results keep list order and together cover each index once.
 */
#include "tl_ui_shell/compact_navigation.h"

#include <algorithm>

namespace tl::ui {

bool isCompactShellWidth(double width)
{
    return width < 600.0; // false for NaN
}

std::vector<int> compactBarIndices(const DestinationList &list)
{
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(list.size()); ++i)
        if (plannedDestination(list[static_cast<std::size_t>(i)].id).onCompactBar)
            out.push_back(i);
    return out;
}

// With four entries and bar indices 0 and 2, returns 1 and 3.
std::vector<int> compactMoreIndices(const DestinationList &list)
{
    const auto bar = compactBarIndices(list);
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(list.size()); ++i)
        if (std::ranges::find(bar, i) == bar.end())
            out.push_back(i);
    return out;
}

} // namespace tl::ui
