#pragma once

#include <span>

namespace tl::engine {
class Engine;
class PluginRegistrar;
} // namespace tl::engine

namespace tl::host {

// One native plugin: the name its registrar is obtained for and the function
// that registers it (none when the plugin has nothing to register).
struct NativePlugin {
    const char *name;
    void (*registerWith)(engine::PluginRegistrar &registrar);
};

// Every native plugin, in the order they are registered.
[[nodiscard]] std::span<const NativePlugin> nativePlugins();

// Obtains each plugin's registrar from the engine, in order, and registers it.
void registerNativePlugins(engine::Engine &engine);

} // namespace tl::host
