#pragma once

#include "tl_ui_destination/area_module.h"

#include <QString>

#include <functional>
#include <memory>

namespace tl {
class AmountFunctionsFor;
class AppState;
class Clock;
class DocumentPasswords;
namespace document {
class DocumentManager;
}
namespace design {
class SnackBarHost;
}
} // namespace tl

namespace tl::ui {

class AppShell;
class ShellState;
class SessionChores;

struct ShellHelperServices {
    AppState &state;
    ShellState &shell;
    Clock &clock;
    design::SnackBarHost &snacks;
    DocumentPasswords &passwords;
    // Where the reconcile dialog and the first-run chooser's import are opened.
    ShellDoor &door;
    // Offers protection of the open document over the widget, one offer at a time.
    std::function<void(QWidget *over)> offerProtection;
    // Posts the due automatic schedules of the document it has open; none: nothing is posted.
    document::DocumentManager *documents = nullptr;
};

// What a new shell asks for and gets here: global search on its button and
// Ctrl+K, the page's help on its button and F1, the reconcile dialog for the
// register's account on its shortcut, and its start-of-session
// chores (with the onboarding of a new document). The chores object is the
// shell's child; it does not run until runChoresFor is called.
SessionChores *connectShellHelpers(AppShell &shell, const ShellHelperServices &services);

// Makes, for each dialog that opens, the amount formulas' functions over the
// document open then, reading dates as the user writes them.
[[nodiscard]] std::function<std::shared_ptr<AmountFunctionsFor>()> documentAmountFunctions(
    AppState &state, const Clock &clock);
// Runs the shell's chores for the document open now (once per document).
void runChoresFor(AppShell &shell, AppState &state);

} // namespace tl::ui
