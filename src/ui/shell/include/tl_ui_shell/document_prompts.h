#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tl::ui {

// The questions and notices about the open document that reach the user
// wherever they are. Each is the kit's question (design::confirm), opened
// window-modal over parent and named "document-prompt"; each returns at once.

// Whether to open a document whose lock could not be checked: "Cancel" and,
// the default, "Open Anyway". `answered` hears once, when it closes, whether
// to open.
void lockUncertainDialog(std::function<void(bool open)> answered, QWidget *parent);

// The document was last used by a newer version: the notice and "OK".
void downgradeNoticeDialog(const QString &text, QWidget *parent);

// The open synced document shares its synced data with another file: keep
// it ("Continue Syncing") or detach it ("Detach & Mint New Identity", the
// default). Neither Escape nor closing the window answers. `answered` hears
// once whether to detach: only for the detach button while `stillActive`
// holds (none: always).
void detachChoiceDialog(const QString &body, std::function<bool()> stillActive,
    std::function<void(bool detach)> answered, QWidget *parent);

} // namespace tl::ui
