#pragma once

#include "tl_ui_shell/menu_model.h"

#include <QChar>
#include <QString>
#include <QWidget>

#include <set>
#include <vector>

class QMenuBar;
class QShortcut;
class QVBoxLayout;

namespace tl::ui {

// The access keys of one menu: each label gets the first letter of one of its
// words not yet taken in the menu, else any free letter, else none.
class AccessKeys {
public:
    // The label with '&' before its key (a '&' of the label itself doubled).
    [[nodiscard]] QString mark(const QString &label);

private:
    std::set<QChar> m_taken;
};

// The in-window menu bar above whichever main screen the root shows, with the
// model's shortcut table installed around both, so the document commands work
// on the welcome page, the placeholder and the shell alike. A menu's entries
// are made when it is first about to show.
class AppMenuBar : public QWidget {
    Q_OBJECT
public:
    explicit AppMenuBar(MenuActions actions, QWidget *parent = nullptr);
    // Built with the recent list it starts with.
    AppMenuBar(MenuActions actions, RecentDocumentList recent, QWidget *parent = nullptr);

    // Rebuilds the menus when the documents listed, or their order, differ
    // from those shown; the recent list changes after every document change,
    // mostly in an entry's figures only.
    void setRecentDocuments(const RecentDocumentList &recent);
    // The main screen below the bar; the previous one is deleted.
    void setChild(QWidget *child);

    [[nodiscard]] QWidget *child() const { return m_child; }

private:
    void rebuild();

    MenuActions m_actions;
    RecentDocumentList m_recent;
    QVBoxLayout *m_column;
    QMenuBar *m_bar;
    QWidget *m_child = nullptr;
    std::vector<QShortcut *> m_shortcuts;
};

} // namespace tl::ui
