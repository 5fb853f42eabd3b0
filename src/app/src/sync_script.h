#pragma once

#include <QObject>

#include <memory>

namespace tl {
class Clock;
}
namespace tl::ui {
class ApplicationSteps;
}

namespace tl::app {

// The door of the scripted two-device round (scripts/two-devices.sh
// --check): with TL_SYNC_SCRIPT naming a command file, the running
// application takes one command a line ("SEQ VERB ARGS…") from it and
// appends one answer a line ("SEQ ok …" or "SEQ fail …") to the file of the
// same name with ".answers" added. Each command runs through the
// application's own services, one at a time, in the order written. Only a
// test build has the door; any other refuses the variable and logs so.
// None when the variable is not set or is refused. UI thread.
[[nodiscard]] std::unique_ptr<QObject> startSyncScript(ui::ApplicationSteps &steps, Clock &clock);

} // namespace tl::app
