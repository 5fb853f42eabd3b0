#pragma once

namespace tl {

// Initialises libsodium once for the process; every use of its memory or its
// random source comes after a call. Throws a Failure (internal) when the
// library cannot start.
void ensureSodium();

} // namespace tl
