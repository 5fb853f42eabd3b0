#pragma once

#include "tl_ui_shell/destinations.h"

#include <QKeySequence>
#include <QString>

#include <optional>
#include <span>

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// What an application-wide key does; the table below maps keys to these.
enum class ShortcutCommand {
    helpForSection,
    goTo, // the entry's destination
    historyBack,
    historyForward,
    toggleSidePanel,
    findInRegister,
    undo,
    reconcileSelectedAccount,
    showSavedToast,
    printCurrentView,
    favoriteCurrentView,
    jumpToAccount, // the entry's account position
};

struct GlobalShortcut {
    QKeySequence keys;
    ShortcutCommand command;
    std::optional<DestinationId> destination = std::nullopt;
    int accountPosition = -1;
};

// The 29 application-wide bindings, in the order help lists them: F1 help,
// the destinations' keys (F2-F8, Alt+Home), Alt+Left/Right history, Alt+H the side panel,
// Ctrl+F, Ctrl+Z, Ctrl+B, Ctrl+S, Ctrl+P and Ctrl+Shift+P, Ctrl+D, and
// Ctrl+1 to Ctrl+9 and Ctrl+0 the first to the tenth account. Ctrl is the
// primary modifier on every platform. Search (Ctrl+K, Meta+K) is the shell's own.
[[nodiscard]] std::span<const GlobalShortcut> globalShortcuts();
// The keys that open global search.
[[nodiscard]] std::span<const QKeySequence> searchShortcuts();

// What a binding does, for the help's list of keys.
[[nodiscard]] QString shortcutDescription(const AppLocalizations &texts, const GlobalShortcut &shortcut);

} // namespace tl::ui
