#pragma once

#include <QString>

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

    // The application module inside the data folder.
    [[nodiscard]] QString modulePath() const;
};

} // namespace tl::engine
