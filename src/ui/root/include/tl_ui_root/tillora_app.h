#pragma once

#include "tl_core/async/cells.h"
#include "tl_design/theme.h"
#include "tl_startup/root_page.h"
#include "tl_ui_shell/menu_model.h"
#include "tl_ui_shell/welcome_page.h"

#include <QPointer>
#include <QProperty>

#include <functional>
#include <memory>
#include <QWidget>

namespace tl {
class AppState;
class L10nScope;
namespace design {
class SplitNumberMarks;
}
} // namespace tl

namespace tl {
struct ThemeChoice;
class Timer;
}

namespace tl::ui {

class AppMenuBar;
class AppShell;
class PageRegistry;
class ShellState;
class WindowHost;

// Works out the theme `choice` gives the root now, while the start waits on
// something else, so that the root built next finds it done.
void prepareRootTheme(const ThemeChoice &choice);

// What the root reads and drives; all outlive it.
struct RootServices {
    AppState &state;
    ShellState &shell;
    // The recent documents, newest first, as last read from their file.
    Cell<RecentDocumentList> &recentDocuments;
    const PageRegistry &pages;
    WindowHost &window;
    MenuActions menu;
    WelcomeActions welcome;
    // Told of every shell the root builds, to connect what the shell asks for.
    std::function<void(AppShell &)> shellBuilt = nullptr;
};

// The root screen: the menu bar around the welcome page, the launch
// placeholder or the shell, chosen from the state's open document and launch
// covers; applies the state's theme choice, puts the message table on the
// screens below it in the shown language, sets the formatting default locale
// for it, hands the screens the user's number marks and keeps the window
// title with the document.
class TilloraApp : public QWidget {
    Q_OBJECT
public:
    explicit TilloraApp(RootServices services, QWidget *parent = nullptr);
    ~TilloraApp() override;

    [[nodiscard]] RootPage currentPage() const { return m_page; }
    [[nodiscard]] QWidget *page() const;
    [[nodiscard]] AppShell *shell() const;
    [[nodiscard]] const design::AppTheme &theme() const { return m_theme; }
    // The window shows the start's kept picture of the launch placeholder:
    // it is not painted until the placeholder gives way (for a moment at
    // most), so the same pixels are not drawn again beneath the picture.
    void holdWindowOverStartPicture();

private:
    void choosePage();
    void applyTheme();
    void applyLanguage();
    void syncTitle();
    void holdPlaceholderFor(QWidget &shell);
    void releaseWindow();

    RootServices m_services;
    AppMenuBar *m_menuBar = nullptr;
    L10nScope *m_l10n = nullptr;
    design::SplitNumberMarks *m_marks = nullptr;
    RootPage m_page = RootPage::shell;
    bool m_pageBuilt = false;
    // While the placeholder is held for the shell that replaced it.
    std::shared_ptr<bool> m_placeholderHold;
    std::unique_ptr<Timer> m_placeholderTimer;
    // The window held over the start's picture, once per root.
    QPointer<QWidget> m_heldWindow;
    bool m_windowHeld = false;
    std::unique_ptr<Timer> m_windowTimer;
    design::AppTheme m_theme;
    design::Brightness m_systemBrightness;
};

} // namespace tl::ui
