#include "tl_ui_shell/compact_navigation.h"

#include <algorithm>

namespace tl::ui {

std::vector<int> compactBarIndices(const DestinationList &list)
{
    std::vector<int> out;
    for (auto id :
        {DestinationId::home, DestinationId::register_, DestinationId::schedule, DestinationId::reports})
        if (const int index = destinationIndex(list, id); index >= 0)
            out.push_back(index);
    return out;
}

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
