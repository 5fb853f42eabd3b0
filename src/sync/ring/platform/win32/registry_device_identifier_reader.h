#pragma once

#include "tl_sync_ring/sync_identity_binding.h"

namespace tl::sync {

// Windows: the MachineGuid the system's registry tool prints. Compiled only
// on Windows.
class RegistryDeviceIdentifierReader final : public PlatformDeviceIdentifierReader {
public:
    [[nodiscard]] std::optional<QString> read() override;
};

} // namespace tl::sync
