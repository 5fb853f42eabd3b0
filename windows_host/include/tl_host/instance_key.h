#pragma once

#include <QString>

#include <string_view>

namespace tl::host {

// The key that tells installations apart: 32-bit FNV-1a over the executable
// path's UTF-16 code units in little-endian byte order, as eight lower-case
// hex digits. The path is taken exactly as the system reports it, so another
// letter case is another key. An empty path gives an empty key (no relay).
[[nodiscard]] QString instanceKeyFromPath(std::u16string_view executablePath);

// The per-installation mutex and relay endpoint names built from a key.
[[nodiscard]] QString instanceMutexName(const QString &key);
[[nodiscard]] QString relayEndpointName(const QString &key);

} // namespace tl::host
