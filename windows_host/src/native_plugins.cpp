#include "tl_host/native_plugins.h"

#include "tl_engine/plugin_registrar.h"
#include "tl_engine/view_controller.h"

namespace tl::host {
namespace {

// The plugins' own platform code comes with the services that use them; until
// then each one's registrar is obtained in its place in the order.
constexpr NativePlugin kPlugins[] = {
    {"CloudDocumentStorePlugin", nullptr},
    {"FileSelectorPlugin", nullptr},
    {"CloudIdentityPlugin", nullptr},
    {"CloudCorePlugin", nullptr},
    {"CloudStoragePlugin", nullptr},
    {"SecureStoragePlugin", nullptr},
    {"PrintingPlugin", nullptr},
    {"ScreenListPlugin", nullptr},
    {"CrashReportingPlugin", nullptr}, // its registrar is obtained and nothing is registered
    {"SharePlugin", nullptr},
    {"UrlLauncherPlugin", nullptr},
    {"WindowManagerPlugin", nullptr},
};

} // namespace

std::span<const NativePlugin> nativePlugins()
{
    return kPlugins;
}

void registerNativePlugins(engine::Engine &engine)
{
    for (const auto &plugin : kPlugins) {
        auto &registrar = engine.registrarForPlugin(QString::fromLatin1(plugin.name));
        if (plugin.registerWith)
            plugin.registerWith(registrar);
    }
}

} // namespace tl::host
