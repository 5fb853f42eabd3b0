/*
 * Describes the application's menu as plain data: top-level groups that hold commands, nested
 * groups and platform items. atelioMenuModel() fills the tree from the callbacks in MenuActions
 * and the recent documents, and shortcutsFromModel() walks a finished tree to pair key sequences
 * with their actions. A command whose callback is empty stays in the tree with an empty action,
 * and its shortcut is then left out of the map.
 */
#include "tl_ui_shell/menu_model.h"

#include "tl_l10n/app_localizations.h"

#include <algorithm>

namespace tl::ui {
namespace {

// The menu speaks English whatever the screens' language.
const AppLocalizationsEn kEnglish;

MenuNode command(
    const char *id, const QString &label, std::function<void()> action, QKeySequence shortcut = {})
{
    return {MenuCommand {QString::fromLatin1(id), label, shortcut, std::move(action)}};
}

// Lists the planned destinations that have a menu id. The entries point into the list
// plannedDestinations() returns, so that list must live on after the loop.
MenuNode pageGroup(const QString &label, const char *idPrefix, const MenuActions &a)
{
    std::vector<const Destination *> entries;
    for (const Destination &d : plannedDestinations())
        if (!d.menuId.isEmpty())
            entries.push_back(&d);
    // This sort is not stable: destinations that share a menuPlace come out in no fixed order.
    std::ranges::sort(entries, {}, &Destination::menuPlace);
    MenuGroup group {label, {}};
    // The action copies goTo and the id, so it needs neither the entries nor the MenuActions
    // later. An empty goTo is passed on as an empty action, because a lambda around it would look
    // callable and then throw.
    for (const Destination *d : entries)
        group.children.push_back(
            {MenuCommand {QString::fromLatin1(idPrefix) + d->menuId, (kEnglish.*d->menuLabel)(), {},
                a.goTo ? std::function<void()>([goTo = a.goTo, id = d->id] { goTo(id); }) : nullptr}});
    return {std::move(group)};
}

} // namespace

// Shortens a path to its last folder and file name: C:\docs\home\book splits into four parts and
// becomes …/home/book. Two parts or fewer, as in C:\book or a path without backslashes, come back
// whole.
QString recentDocumentLabel(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('\\'));
    if (parts.size() <= 2)
        return path;
    return QStringLiteral("…/") + parts[parts.size() - 2] + QLatin1Char('/') + parts.last();
}

MenuModel atelioMenuModel(bool platformMenus, const RecentDocumentList &recent, const MenuActions &a)
{
    MenuGroup file {kEnglish.menuFile(), {}};
    file.children.push_back(
        command("file.new", kEnglish.menuNewDocument(), a.newDocument, QKeySequence(Qt::CTRL | Qt::Key_N)));
    file.children.push_back(
        command("file.open", kEnglish.menuOpen(), a.open, QKeySequence(Qt::CTRL | Qt::Key_O)));
    // With nothing recent the submenu is left out rather than shown empty.
    if (!recent.isEmpty()) {
        MenuGroup recentGroup {kEnglish.menuOpenRecent(), {}};
        // Each action holds its own copy of the entry, so the model may outlive the list it was
        // built from.
        for (const auto &entry : recent)
            recentGroup.children.push_back({MenuCommand {QStringLiteral("file.openRecent.") + entry.path,
                recentDocumentLabel(entry.path), {},
                a.openRecent ? std::function<void()>([open = a.openRecent, entry] { open(entry); })
                             : nullptr}});
        file.children.push_back({std::move(recentGroup)});
    }
    file.children.push_back(command("file.saveCopyAs", kEnglish.menuSaveCopyAs(), a.saveCopy,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)));
    file.children.push_back(command("file.archive", kEnglish.menuArchive(), a.archive));
    file.children.push_back(command("file.import", kEnglish.menuImport(), a.import));
    file.children.push_back(pageGroup(kEnglish.menuExport(), "file.export.", a));
    file.children.push_back(pageGroup(kEnglish.menuPrint(), "file.print.", a));
    file.children.push_back(
        command("file.close", kEnglish.menuCloseDocument(), a.close, QKeySequence(Qt::CTRL | Qt::Key_W)));

    MenuGroup tools {kEnglish.menuTools(), {}};
    tools.children.push_back(command("tools.checkDocument", kEnglish.menuCheckDocument(), a.checkDocument));
    tools.children.push_back(
        command("tools.loanCalculator", kEnglish.menuLoanCalculator(), a.loanCalculator));
    tools.children.push_back(
        command("tools.savingsCalculator", kEnglish.menuSavingsCalculator(), a.savingsCalculator));
    tools.children.push_back(
        command("tools.mortgageCalculator", kEnglish.menuMortgageCalculator(), a.mortgageCalculator));

    MenuModel model;
    // The platform groups frame the others: the application group comes first and the window group
    // last, four groups in all instead of two.
    if (platformMenus)
        model.push_back({kEnglish.menuApplication(),
            {{MenuPlatformItem {MenuPlatformItemType::about}},
                {MenuPlatformItem {MenuPlatformItemType::quit}}}});
    model.push_back(std::move(file));
    model.push_back(std::move(tools));
    if (platformMenus)
        model.push_back({kEnglish.menuWindow(),
            {{MenuPlatformItem {MenuPlatformItemType::minimizeWindow}},
                {MenuPlatformItem {MenuPlatformItemType::zoomWindow}}}});
    return model;
}

// When two commands share a shortcut, the one later in the menu wins, as the assignment overwrites
// the earlier action.
std::map<QKeySequence, std::function<void()>> shortcutsFromModel(const MenuModel &model)
{
    std::map<QKeySequence, std::function<void()>> out;
    // A named std::function taken by reference lets the lambda call itself for nested groups.
    std::function<void(const std::vector<MenuNode> &)> walk = [&](const std::vector<MenuNode> &nodes) {
        for (const auto &node : nodes) {
            if (const auto *c = std::get_if<MenuCommand>(&node.value)) {
                if (!c->shortcut.isEmpty() && c->onSelected)
                    out[c->shortcut] = c->onSelected;
            } else if (const auto *g = std::get_if<MenuGroup>(&node.value)) {
                walk(g->children);
            }
        }
    };
    for (const auto &group : model)
        walk(group.children);
    return out;
}

} // namespace tl::ui
