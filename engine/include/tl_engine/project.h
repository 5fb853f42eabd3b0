#pragma once

#include "tl_engine/module_entry.h"

#include <QString>

#include <functional>
#include <optional>

#include <string>
#include <vector>

namespace tl::engine {

class UncaughtErrorHook;

// What the engine runs: the data folder that holds the application module
// and its assets, and the arguments handed to the module's entry point
// (UTF-8, the program path left out).
struct Project {
    QString dataFolder;
    std::vector<std::string> entryPointArguments;
    // Where the event loop sends an exception that escaped an event handler,
    // handed to the module; none: the toolkit's own handling.
    UncaughtErrorHook *uncaughtErrors = nullptr;
    // Where the module keeps its first frame for the next start's window;
    // empty: nowhere.
    QString startPicture = {};
    // When the host's window showed that picture, on the steady clock in
    // nanoseconds; none when the window waits for the module's own frame.
    std::optional<qint64> startPictureShownAt = std::nullopt;
    // Finishes the host's set-up of the text engine, which may run on
    // beside the start until then; passed to the module, and called by the
    // host at the module's first frame at the latest. Does its work once,
    // however often called. None: nothing to finish.
    std::function<void()> beforeText = nullptr;
    // The helper process the host started for the module's launch
    // document, passed to the module, which owns it from then on.
    ModuleContext::StartedHelper launchCheck = {};

    // The application module inside the data folder.
    [[nodiscard]] QString modulePath() const;
};

} // namespace tl::engine
