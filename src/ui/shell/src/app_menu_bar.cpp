#include "tl_ui_shell/app_menu_bar.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {

QString AccessKeys::mark(const QString &label)
{
    QString escaped = label;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // The first letter of a word, else any letter, not yet taken in this menu.
    for (const bool wordStartsOnly : {true, false}) {
        for (qsizetype i = 0; i < label.size(); ++i) {
            const QChar c = label[i];
            if (!c.isLetterOrNumber() || (wordStartsOnly && i > 0 && label[i - 1].isLetterOrNumber()))
                continue;
            const QChar key = c.toLower();
            if (m_taken.contains(key))
                continue;
            m_taken.insert(key);
            // Each '&' before i was doubled.
            const qsizetype at = i + label.left(i).count(QLatin1Char('&'));
            return escaped.insert(at, QLatin1Char('&'));
        }
    }
    return escaped;
}

namespace {

void addNodes(QMenu *menu, const std::vector<MenuNode> &nodes)
{
    AccessKeys keys;
    for (const auto &node : nodes) {
        if (const auto *c = std::get_if<MenuCommand>(&node.value)) {
            // The shortcut is drawn after a tab; the table below triggers it.
            QString text = keys.mark(c->label);
            if (!c->shortcut.isEmpty())
                text += QLatin1Char('\t') + c->shortcut.toString(QKeySequence::NativeText);
            QAction *a = menu->addAction(text);
            a->setObjectName(c->id);
            a->setEnabled(static_cast<bool>(c->onSelected));
            if (c->onSelected)
                QObject::connect(a, &QAction::triggered, menu, [fn = c->onSelected] { fn(); });
        } else if (const auto *g = std::get_if<MenuGroup>(&node.value)) {
            QMenu *sub = menu->addMenu(keys.mark(g->label));
            addNodes(sub, g->children);
        }
        // Platform items have no in-window form.
    }
}

} // namespace

AppMenuBar::AppMenuBar(MenuActions actions, QWidget *parent)
    : AppMenuBar(std::move(actions), {}, parent)
{
}

AppMenuBar::AppMenuBar(MenuActions actions, RecentDocumentList recent, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_recent(std::move(recent))
    , m_column(new QVBoxLayout(this))
    , m_bar(new QMenuBar(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_bar->setObjectName(QStringLiteral("app-menu-bar-menus"));
    m_bar->setNativeMenuBar(false);
    m_bar->setAccessibleName(l10n(this).shellMenuBar());
    m_column->addWidget(m_bar);
    if (m_actions.openRecent)
        m_actions.openRecent
            = [this, open = std::move(m_actions.openRecent)](const document::DocumentMeta &entry) {
                  // The entry as listed now: the menus show only the paths, and are
                  // not built again when only an entry's figures change.
                  const auto listed = std::ranges::find(m_recent, entry.path, &document::DocumentMeta::path);
                  open(listed != m_recent.end() ? *listed : entry);
              };
    rebuild();
}

void AppMenuBar::setRecentDocuments(const RecentDocumentList &recent)
{
    const bool samePaths = std::ranges::equal(
        recent, m_recent, {}, &document::DocumentMeta::path, &document::DocumentMeta::path);
    m_recent = recent;
    if (!samePaths)
        rebuild();
}

void AppMenuBar::setChild(QWidget *child)
{
    if (m_child == child)
        return;
    if (m_child) {
        m_column->removeWidget(m_child);
        m_child->deleteLater();
    }
    m_child = child;
    if (child) {
        child->setParent(this);
        m_column->addWidget(child, 1);
        child->show();
    }
}

void AppMenuBar::rebuild()
{
    m_bar->clear();
    const MenuModel model = atelioMenuModel(false, m_recent, m_actions);
    AccessKeys barKeys;
    for (const auto &group : model) {
        QMenu *menu = m_bar->addMenu(barKeys.mark(group.label));
        // Filled when first opened: a start lays out, polishes and measures
        // none of its entries. Every command's keys work from the start
        // through the window's shortcuts below.
        connect(menu, &QMenu::aboutToShow, menu, [menu, children = group.children] {
            if (menu->isEmpty())
                addNodes(menu, children);
        });
    }
    qDeleteAll(m_shortcuts);
    m_shortcuts.clear();
    for (const auto &[keys, action] : shortcutsFromModel(model)) {
        auto *s = new QShortcut(keys, this);
        // The whole window: right after a start or a page change no control
        // may hold the focus, and the keys must work all the same.
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [fn = action] { fn(); });
        m_shortcuts.push_back(s);
    }
}

} // namespace tl::ui
