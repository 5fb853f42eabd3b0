/*
 * Holds the table that ties key sequences to commands, and gives each entry a description in the
 * user's language. The table is built on first use from fixed entries and the go-to keys of the
 * planned destinations, and is then shared by all callers as a read-only span. The search keys are
 * kept apart from it and have no command.
 */
#include "tl_ui_shell/global_shortcuts.h"

#include "tl_l10n/app_localizations.h"

#include <algorithm>
#include <vector>

namespace tl::ui {
namespace {

std::vector<GlobalShortcut> buildTable()
{
    using C = ShortcutCommand;
    std::vector<GlobalShortcut> t {{QKeySequence(Qt::Key_F1), C::helpForSection}};
    // The destinations' own keys, the function keys in their order, then the modified ones.
    std::vector<GlobalShortcut> pages;
    // Destinations without a key are skipped, which also makes keys[0] in the sort below valid.
    for (const Destination &d : plannedDestinations())
        if (!d.goToKey.isEmpty())
            pages.push_back({d.goToKey, C::goTo, d.id});
    // The combined value holds the modifiers in bits above the key code, so plain function keys
    // sort before anything with Ctrl or Alt.
    std::ranges::sort(pages, {}, [](const GlobalShortcut &s) { return s.keys[0].toCombined(); });
    t.insert(t.end(), pages.begin(), pages.end());
    t.insert(t.end(),
        {
            {QKeySequence(Qt::ALT | Qt::Key_Left), C::historyBack},
            {QKeySequence(Qt::ALT | Qt::Key_Right), C::historyForward},
            {QKeySequence(Qt::ALT | Qt::Key_H), C::toggleSidePanel},
            {QKeySequence(Qt::CTRL | Qt::Key_F), C::findInRegister},
            {QKeySequence(Qt::CTRL | Qt::Key_Z), C::undo},
            {QKeySequence(Qt::CTRL | Qt::Key_B), C::reconcileSelectedAccount},
            {QKeySequence(Qt::CTRL | Qt::Key_S), C::showSavedToast},
            {QKeySequence(Qt::CTRL | Qt::Key_P), C::printCurrentView},
            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), C::printCurrentView},
            {QKeySequence(Qt::CTRL | Qt::Key_D), C::favoriteCurrentView},
        });
    // Follows the keyboard's digit row: p 0 gives Ctrl+1, p 8 gives Ctrl+9, and p 9 wraps through
    // (9 + 1) % 10 to Ctrl+0.
    for (int p = 0; p < 10; ++p) {
        const auto digit = static_cast<Qt::Key>(Qt::Key_0 + (p + 1) % 10);
        t.push_back({QKeySequence(Qt::CTRL | digit), C::jumpToAccount, std::nullopt, p});
    }
    return t;
}

} // namespace

// The span points into a static vector that is not changed after it is built, so callers may keep
// it while the program runs.
std::span<const GlobalShortcut> globalShortcuts()
{
    static const std::vector<GlobalShortcut> table = buildTable();
    return table;
}

std::span<const QKeySequence> searchShortcuts()
{
    static const QKeySequence keys[]
        = {QKeySequence(Qt::CTRL | Qt::Key_K), QKeySequence(Qt::META | Qt::Key_K)};
    return keys;
}

QString shortcutDescription(const AppLocalizations &texts, const GlobalShortcut &s)
{
    switch (s.command) {
    case ShortcutCommand::helpForSection:
        return texts.shellKeyHelp();
    case ShortcutCommand::goTo:
        // destination is optional because only goTo entries fill it; an empty one is described as
        // home.
        return texts.shellKeyGoTo(destinationLabel(texts, s.destination.value_or(DestinationId::home)));
    case ShortcutCommand::historyBack:
        return texts.shellKeyBack();
    case ShortcutCommand::historyForward:
        return texts.shellKeyForward();
    case ShortcutCommand::toggleSidePanel:
        return texts.shellKeySidePanel();
    case ShortcutCommand::findInRegister:
        return texts.shellKeyFind();
    case ShortcutCommand::undo:
        return texts.shellKeyUndo();
    case ShortcutCommand::reconcileSelectedAccount:
        return texts.shellKeyReconcile();
    case ShortcutCommand::showSavedToast:
        return texts.shellKeySaved();
    case ShortcutCommand::printCurrentView:
        return texts.shellKeyPrint();
    case ShortcutCommand::favoriteCurrentView:
        return texts.shellKeyFavorite();
    case ShortcutCommand::jumpToAccount:
        // Positions count from 0 and the text from 1, so position 9, on Ctrl+0, reads as account
        // 10.
        return texts.shellKeyAccount(s.accountPosition + 1);
    }
    // Reached only for a value outside the cases above. With no default case, compilers can warn
    // when a new command lacks a text.
    return {};
}

} // namespace tl::ui
