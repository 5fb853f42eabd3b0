/*
 * Checks the menu tree that atelioMenuModel returns as plain data. A Recorder supplies the
 * actions, so running a command leaves a string in its call list; outline flattens one level of
 * the tree for comparison, and find searches every level for a command id. The tests cover the
 * order of entries with and without recent documents, the shortened recent labels, the callbacks
 * and shortcuts, and the menus the platform flag adds. The callbacks point back at the Recorder,
 * so it has to outlive any model whose commands are run.
 */
#include "tl_ui_shell/menu_model.h"

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

struct Recorder {
    std::vector<QString> calls;
    MenuActions actions()
    {
        const auto rec = [this](const char *name) {
            // Only the pointer to the name is kept, which works because the names passed below are
            // string literals. The captured this also means a Recorder must stay where it is while
            // its actions are in use.
            return [this, name] { calls.push_back(QString::fromLatin1(name)); };
        };
        MenuActions a;
        a.newDocument = rec("new");
        a.open = rec("open");
        a.saveCopy = rec("saveCopy");
        a.archive = rec("archive");
        a.import = rec("import");
        a.close = rec("close");
        a.checkDocument = rec("check");
        a.loanCalculator = rec("loan");
        a.savingsCalculator = rec("savings");
        a.mortgageCalculator = rec("mortgage");
        a.goTo = [this](DestinationId id) { calls.push_back(QStringLiteral("goTo ") + destinationName(id)); };
        a.openRecent = [this](const document::DocumentMeta &e) {
            calls.push_back(QStringLiteral("recent ") + e.path);
        };
        return a;
    }
};

// "id" for commands, "[label]" for groups.
std::vector<QString> outline(const std::vector<MenuNode> &nodes)
{
    std::vector<QString> out;
    // Only this one level is read, and a node that is neither command nor group, such as a
    // platform item, adds nothing to the result.
    for (const auto &n : nodes) {
        if (const auto *c = std::get_if<MenuCommand>(&n.value))
            out.push_back(c->id);
        else if (const auto *g = std::get_if<MenuGroup>(&n.value))
            out.push_back(QLatin1Char('[') + g->label + QLatin1Char(']'));
    }
    return out;
}

// Searches depth first and returns the first match, or nullptr. The pointer leads into the given
// nodes, so it is valid only as long as the model is.
const MenuCommand *find(const std::vector<MenuNode> &nodes, const QString &id)
{
    for (const auto &n : nodes) {
        if (const auto *c = std::get_if<MenuCommand>(&n.value); c && c->id == id)
            return c;
        if (const auto *g = std::get_if<MenuGroup>(&n.value))
            if (const auto *found = find(g->children, id))
                return found;
    }
    return nullptr;
}

std::vector<QString> qs(std::initializer_list<const char *> texts)
{
    std::vector<QString> out;
    for (const char *t : texts)
        out.push_back(QString::fromUtf8(t));
    return out;
}

TEST(MenuModel, FileMenuLeavesOutOpenRecentWhenTheListIsEmpty)
{
    Recorder r;
    const auto model = atelioMenuModel(false, {}, r.actions());
    ASSERT_EQ(model.size(), 2u);
    EXPECT_EQ(model[0].label, QStringLiteral("File"));
    EXPECT_EQ(outline(model[0].children),
        qs({"file.new", "file.open", "file.saveCopyAs", "file.archive", "file.import", "[Export…]",
            "[Print…]", "file.close"}));
    EXPECT_EQ(outline(model[1].children),
        qs({"tools.checkDocument", "tools.loanCalculator", "tools.savingsCalculator",
            "tools.mortgageCalculator"}));

    const auto withRecent = atelioMenuModel(false,
        {{.path = QStringLiteral("C:\\a\\b\\c.tldb")}, {.path = QStringLiteral("C:\\Budget.tldb")}},
        r.actions());
    EXPECT_EQ(outline(withRecent[0].children),
        qs({"file.new", "file.open", "[Open Recent]", "file.saveCopyAs", "file.archive", "file.import",
            "[Export…]", "[Print…]", "file.close"}));
    // Index 2 is where the outline above has [Open Recent]; std::get throws if another kind of
    // node stands there.
    const auto &recent = std::get<MenuGroup>(withRecent[0].children[2].value);
    // The id carries the whole path even where the label is shortened, so two documents with the
    // same short label still have different ids.
    EXPECT_EQ(outline(recent.children),
        qs({"file.openRecent.C:\\a\\b\\c.tldb", "file.openRecent.C:\\Budget.tldb"}));
    EXPECT_EQ(std::get<MenuCommand>(recent.children[0].value).label, QStringLiteral("…/b/c.tldb"));
    std::get<MenuCommand>(recent.children[1].value).onSelected();
    EXPECT_EQ(r.calls, qs({"recent C:\\Budget.tldb"}));
}

TEST(MenuModel, RecentLabelsShortenOnlyLongBackslashPaths)
{
    // Four parts split by backslashes: the last two are kept and joined with slashes behind the
    // ellipsis. C:\Budget.tldb has only two parts and stays whole.
    EXPECT_EQ(recentDocumentLabel(QStringLiteral("C:\\Data\\Books\\Budget.tldb")),
        QStringLiteral("…/Books/Budget.tldb"));
    EXPECT_EQ(recentDocumentLabel(QStringLiteral("C:\\Budget.tldb")), QStringLiteral("C:\\Budget.tldb"));
    // This path is just as deep, but it has no backslashes and so is left alone.
    EXPECT_EQ(recentDocumentLabel(QStringLiteral("/home/me/books/Budget.tldb")),
        QStringLiteral("/home/me/books/Budget.tldb"));
}

TEST(MenuModel, ExportAndPrintOnlySwitchPagesAndShortcutsComeFromTheModel)
{
    Recorder r;
    const auto model = atelioMenuModel(false, {}, r.actions());
    // The File outline has these two commands only inside their groups, so find reaches them by
    // going into the children.
    find(model[0].children, QStringLiteral("file.print.report"))->onSelected();
    find(model[0].children, QStringLiteral("file.export.register"))->onSelected();
    find(model[1].children, QStringLiteral("tools.mortgageCalculator"))->onSelected();
    EXPECT_EQ(r.calls, qs({"goTo reports", "goTo register", "mortgage"}));

    const auto shortcuts = shortcutsFromModel(model);
    ASSERT_EQ(shortcuts.size(), 4u);
    // The three calls made above would otherwise stand in front of the four expected from the
    // shortcuts.
    r.calls.clear();
    for (const auto &keys : {QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::Key_O),
             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_W)})
        shortcuts.at(keys)();
    EXPECT_EQ(r.calls, qs({"new", "open", "saveCopy", "close"}));
}

TEST(MenuModel, PlatformFlagAddsTheApplicationAndWindowMenus)
{
    Recorder r;
    const auto model = atelioMenuModel(true, {}, r.actions());
    ASSERT_EQ(model.size(), 4u);
    EXPECT_EQ(model.front().label, QStringLiteral("Tillora Atelio"));
    EXPECT_EQ(model.back().label, QStringLiteral("Window"));
    EXPECT_EQ(std::get<MenuPlatformItem>(model.front().children[1].value).type, MenuPlatformItemType::quit);
    // Still four, as without the flag: the added menus put no shortcut of their own into the map.
    EXPECT_EQ(shortcutsFromModel(model).size(), 4u);
}

} // namespace
} // namespace tl::ui
