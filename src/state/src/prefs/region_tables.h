#pragma once

#include "tl_state/prefs/formats.h"

#include <span>
#include <string_view>

namespace tl::regions {

struct RegionOrder {
    std::string_view region;
    DateOrder order;
};
struct NumberException {
    std::string_view key; // language_REGION
    NumberFormatChoice choice;
};
struct RegionNumbers {
    std::string_view region;
    NumberFormatChoice choice;
};

// Regions whose order is not day first.
[[nodiscard]] std::span<const RegionOrder> dateOrders();
// Language-and-region pairs that write numbers unlike their region.
[[nodiscard]] std::span<const NumberException> numberExceptions();
// Regions that do not write 1,234.56.
[[nodiscard]] std::span<const RegionNumbers> regionNumbers();

} // namespace tl::regions
