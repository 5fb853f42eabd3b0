#pragma once

#include <chrono>

namespace tl::update {

// A feed or download that stalls ends as a failure, so the next cycle starts
// afresh instead of joining it: the connection within 15 s, then never 30 s
// without a byte.
inline constexpr std::chrono::milliseconds kFeedConnectTimeout {15'000};
inline constexpr std::chrono::milliseconds kFeedReadTimeout {30'000};

} // namespace tl::update
