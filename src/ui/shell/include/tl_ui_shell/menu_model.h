#pragma once

#include "tl_document/recent_documents.h"
#include "tl_ui_shell/destinations.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace tl::ui {

// The recent-documents list as the menu and the welcome page read it, newest first.
using RecentDocumentList = QList<document::DocumentMeta>;

struct MenuCommand {
    QString id; // dotted, unique within the model
    QString label;
    QKeySequence shortcut; // empty: none
    // Empty while the command's feature is not built: shown disabled.
    std::function<void()> onSelected;
};

enum class MenuPlatformItemType { about, quit, minimizeWindow, zoomWindow };

struct MenuPlatformItem {
    MenuPlatformItemType type;
};

struct MenuNode;

struct MenuGroup {
    QString label;
    std::vector<MenuNode> children;
};

struct MenuNode {
    std::variant<MenuCommand, MenuGroup, MenuPlatformItem> value;
};

using MenuModel = std::vector<MenuGroup>;

// What each command does; a command left empty is not built yet and is
// shown disabled, with no shortcut.
struct MenuActions {
    std::function<void()> newDocument, open, saveCopy, archive, import, close;
    std::function<void()> checkDocument, loanCalculator, savingsCalculator, mortgageCalculator;
    std::function<void(DestinationId)> goTo;
    std::function<void(const document::DocumentMeta &)> openRecent;

    // Every command present and doing nothing, for screens shown on their own.
    [[nodiscard]] static MenuActions doingNothing()
    {
        MenuActions a;
        a.newDocument = a.open = a.saveCopy = a.archive = a.import = a.close = [] {};
        a.checkDocument = a.loanCalculator = a.savingsCalculator = a.mortgageCalculator = [] {};
        a.goTo = [](DestinationId) {};
        a.openRecent = [](const document::DocumentMeta &) {};
        return a;
    }
};

// The one menu tree of the application: "File" and "Tools", and with the
// platform flag the application and window menus of a system menu bar.
// "Open Recent" is left out while the list is empty.
[[nodiscard]] MenuModel atelioMenuModel(
    bool platformMenus, const RecentDocumentList &recent, const MenuActions &actions);

// "…/Books/Budget.tldb" for a path of more than two backslash parts; any other
// path as it is.
[[nodiscard]] QString recentDocumentLabel(const QString &path);

// Every enabled command's shortcut in depth-first order; a later equal shortcut wins.
[[nodiscard]] std::map<QKeySequence, std::function<void()>> shortcutsFromModel(const MenuModel &model);

} // namespace tl::ui
