#pragma once

#include "tl_design/theme.h"
#include "tl_startup/root_page.h"
#include "tl_ui_shell/menu_model.h"
#include "tl_ui_shell/welcome_page.h"

#include <QWidget>

namespace tl::ui {

class AppMenuBar;
class AppShell;
class NavHistoryController;
class PageRegistry;
class RootState;
class ShellState;
class WindowHost;

// What the root reads and drives; all outlive it.
struct RootServices {
    RootState &root;
    ShellState &shell;
    NavHistoryController &history;
    const PageRegistry &pages;
    WindowHost &window;
    MenuActions menu;
    WelcomeActions welcome;
};

// The root screen: the menu bar around the welcome page, the launch
// placeholder or the shell, chosen from the open document and the launch
// covers; applies the theme and keeps the window title with the document.
class TilloraApp : public QWidget {
    Q_OBJECT
public:
    explicit TilloraApp(RootServices services, QWidget *parent = nullptr);

    [[nodiscard]] RootPage currentPage() const { return m_page; }
    [[nodiscard]] QWidget *page() const;
    [[nodiscard]] AppShell *shell() const;
    [[nodiscard]] const design::AppTheme &theme() const { return m_theme; }
    [[nodiscard]] AppMenuBar *menuBar() const { return m_menuBar; }

private:
    void choosePage();
    void applyTheme();
    void syncTitle();

    RootServices m_services;
    AppMenuBar *m_menuBar;
    RootPage m_page = RootPage::shell;
    bool m_pageBuilt = false;
    design::AppTheme m_theme;
    design::Brightness m_systemBrightness;
};

} // namespace tl::ui
