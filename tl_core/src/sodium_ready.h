#pragma once

namespace tl::detail {

// libsodium must be initialised once before its random source is used.
void ensureSodium();

} // namespace tl::detail
