#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace tl::ui {

// The questions and notices about the open document that reach the user
// wherever they are. Each is opened window-modal over parent, deleted on
// close, and named for tests: the dialog "document-prompt", its buttons as
// below.

// Whether to open a document whose lock could not be checked: "Cancel"
// ("prompt-cancel") and, the default, "Open Anyway" ("prompt-open-anyway").
// `answered` hears once, when it closes, whether to open.
QMessageBox *lockUncertainDialog(std::function<void(bool open)> answered, QWidget *parent);

// The document was last used by a newer version: the notice and "OK".
QMessageBox *downgradeNoticeDialog(const QString &text, QWidget *parent);

// The open synced document shares its synced data with another file: keep
// it ("Continue Syncing", "prompt-continue") or detach it ("Detach & Mint New
// Identity", "prompt-detach", the default). Neither Escape nor closing the
// window answers. `answered` hears once whether to detach: only for the
// detach button while `stillActive` holds (none: always).
QMessageBox *detachChoiceDialog(const QString &body, std::function<bool()> stillActive,
    std::function<void(bool detach)> answered, QWidget *parent);

} // namespace tl::ui
