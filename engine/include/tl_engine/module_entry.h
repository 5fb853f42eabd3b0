#pragma once

// The one call between the engine and the application module. The module
// exports `tl_app_entry` (and nothing else); the engine resolves it by name,
// calls it once on the UI thread and takes ownership of the widget it returns.

#include <QString>

#include <functional>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tl::engine {

class BinaryMessenger;
class UncaughtErrorHook;

struct ModuleContext {
    // The host's own command-line arguments, UTF-8, copied once at start.
    std::vector<std::string> arguments;
    // The module's end of the messenger; lives longer than every widget and
    // channel the module makes.
    BinaryMessenger *messenger = nullptr;
    // Where the host's event loop sends an exception that escaped an event
    // handler, once the module has installed its handler; null when the host
    // has none. Lives longer than the module's widgets.
    UncaughtErrorHook *uncaughtErrors = nullptr;
    // Where the module keeps its first frame, and when the host showed the
    // one kept last (steady clock, nanoseconds; none: not shown). See
    // start_picture.h.
    QString startPicture = {};
    std::optional<qint64> startPictureShownAt = std::nullopt;
    // To be called on the UI thread before the module first measures or
    // draws text: the host's set-up of the text engine may still be under
    // way until then. Does its work once; none: nothing to wait for.
    std::function<void()> beforeText = {};
    // A helper process the host started for the module before loading it:
    // the module's end of its socket (the module closes it), the process
    // (the module reaps it) and the argument it was given. None: socket -1.
    struct StartedHelper {
        int socket = -1;
        qint64 process = 0;
        std::string argument;
    };
    StartedHelper launchCheck = {};
};

using ModuleEntryPoint = QWidget *(*)(const ModuleContext &context);

inline constexpr const char kModuleEntrySymbol[] = "tl_app_entry";

} // namespace tl::engine

#if defined(_WIN32)
#define TL_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TL_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
