#pragma once

#include "tl_ui_destination/area_module.h"

#include <memory>

namespace tl::document {
class DocumentNotices;
class DocumentSession;
struct DocumentPromptCells;
} // namespace tl::document

namespace tl::ui {

// What the shell's own hooks hear of the document lifecycle, from the root.
struct ShellModuleParts {
    // The open's notices and failures; none: nothing is said of them.
    document::DocumentPromptCells *prompts = nullptr;
    // The notices of a document that becomes the open one; none while no document is open.
    std::function<document::DocumentNotices *()> notices = {};
    // Takes the session's document off its synced identity, as the offer's Detach asks.
    std::function<void(std::weak_ptr<document::DocumentSession> session, QString documentUid)> detach = {};
};

// The shell's own module, what is said whatever page is up: the undo offer of
// a destructive action, the notices and failures of an open, the one-time
// number-format notice, the downgrade notice, the offer to detach a
// duplicate, and the question whether to open a file whose lock is uncertain.
[[nodiscard]] AreaModule shellModule(const AreaContext &context, ShellModuleParts parts);

} // namespace tl::ui
