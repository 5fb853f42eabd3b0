#include "tl_ui_shell/global_shortcuts.h"

#include "tl_l10n/app_localizations.h"

#include <vector>

namespace tl::ui {
namespace {

std::vector<GlobalShortcut> buildTable()
{
    using C = ShortcutCommand;
    using D = DestinationId;
    const auto page = [](Qt::Key key, D id) { return GlobalShortcut {QKeySequence(key), C::goTo, id}; };
    std::vector<GlobalShortcut> t {
        {QKeySequence(Qt::Key_F1), C::helpForSection},
        page(Qt::Key_F2, D::accounts),
        page(Qt::Key_F3, D::banks),
        page(Qt::Key_F4, D::payees),
        page(Qt::Key_F5, D::categories),
        page(Qt::Key_F6, D::schedule),
        page(Qt::Key_F7, D::reports),
        page(Qt::Key_F8, D::portfolio),
        {QKeySequence(Qt::ALT | Qt::Key_Home), C::goTo, D::home},
        {QKeySequence(Qt::ALT | Qt::Key_Left), C::historyBack},
        {QKeySequence(Qt::ALT | Qt::Key_Right), C::historyForward},
        {QKeySequence(Qt::ALT | Qt::Key_H), C::toggleSidePanel},
        {QKeySequence(Qt::CTRL | Qt::Key_F), C::findInRegister},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), C::undo},
        {QKeySequence(Qt::CTRL | Qt::Key_B), C::reconcileSelectedAccount},
        {QKeySequence(Qt::CTRL | Qt::Key_S), C::showSavedToast},
        {QKeySequence(Qt::CTRL | Qt::Key_P), C::printCurrentView},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), C::printCurrentView},
        {QKeySequence(Qt::CTRL | Qt::Key_D), C::addReportToFavorites},
    };
    for (int p = 0; p < 10; ++p) {
        const auto digit = static_cast<Qt::Key>(Qt::Key_0 + (p + 1) % 10);
        t.push_back({QKeySequence(Qt::CTRL | digit), C::jumpToAccount, std::nullopt, p});
    }
    return t;
}

} // namespace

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
    case ShortcutCommand::addReportToFavorites:
        return texts.shellKeyFavorite();
    case ShortcutCommand::jumpToAccount:
        return texts.shellKeyAccount(s.accountPosition + 1);
    }
    return {};
}

bool pagePrints(DestinationId id)
{
    switch (id) {
    case DestinationId::register_:
    case DestinationId::reports:
    case DestinationId::accounts:
    case DestinationId::schedule:
    case DestinationId::portfolio:
        return true;
    default:
        return false;
    }
}

} // namespace tl::ui
