#pragma once

class QWidget;

namespace tl::engine {
struct ModuleContext;
}

namespace tl::app {

// Starts the application inside the host: builds the root widget the host
// shows and opens the document channel. The host owns the widget returned.
QWidget *boot(const engine::ModuleContext &context);

} // namespace tl::app
