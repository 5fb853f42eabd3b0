#pragma once

// What the accounts page and the home card are built with, and the moves
// they share. Plain values and functions for the UI thread.

#include "tl_report_grid/grid_print.h"
#include "tl_report_grid/grid_save.h"

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace tl {
class AccountCells;
class Clock;
} // namespace tl

namespace tl::ui {

// What the accounts screens are built with: their area, the shell's moves
// and the platform's dialogs (tests pass their own).
struct AccountsScreenOptions {
    AccountCells &accounts;
    const Clock &clock;
    // Selects the Register destination; the page sets its account first.
    std::function<void()> goToRegister = {};
    // Selects the Accounts destination (the home card's title).
    std::function<void()> goToAccounts = {};
    // Selects the Settings destination; the page sets its tab first.
    std::function<void()> goToSettings = {};
    reports::SaveFileChooser saveFile = {}; // none: the platform's dialog
    std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *)> printer = {}; // none: no printing
    // Opens a login address that passed the checks; false when it did not open.
    std::function<bool(const QString &url)> openUrl = {};
};

// Makes the account the register's and goes there.
void openAccountRegister(const AccountsScreenOptions &options, std::int64_t accountId);
// Goes to the settings' currencies and quotes tab.
void openCurrencySettings(const AccountsScreenOptions &options);

} // namespace tl::ui
