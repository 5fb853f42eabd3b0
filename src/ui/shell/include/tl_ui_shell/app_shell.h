#pragma once

#include "tl_design/theme.h"
#include "tl_ui_shell/destinations.h"

#include <QIcon>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;
class QToolButton;

namespace tl::design {
class JobProgressLine;
} // namespace tl::design

namespace tl::ui {

class AboutOpenerButton;
class CompactNavigationBar;
struct GlobalShortcut;
class PageRegistry;
class PortfolioSwitcher;
class ShellState;
class SideRail;
class UpdateBanner;
class UpdateReadyAnnouncer;

// The main window content while a document is open: every destination page
// (all kept alive, one shown), a top bar with the page title, the document,
// last-backup and portfolio chips and four actions, the update banner, the
// line of the shell's own long work, and the side rail, or below 600 px the bottom bar. Carries the application-wide
// keys of globalShortcuts() as actions. Reads the cells of `state`; the
// state and the registry must outlive it. UI thread.
class AppShell : public QWidget {
    Q_OBJECT
public:
    AppShell(ShellState &state, const PageRegistry &pages, QWidget *parent = nullptr);

    // The open document's display name and path (none for the home document).
    void setDocument(const QString &name, const std::optional<QString> &path);
    void setThemeMode(ThemeMode mode);

    [[nodiscard]] bool isCompact() const { return m_compact; }
    // The destination's page, built on first use; none for a destination not listed.
    [[nodiscard]] QWidget *pageFor(DestinationId id);
    [[nodiscard]] QWidget *shownPage() const;
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString documentChipToolTip() const;
    // The last-backup chip's text; empty while it takes no space.
    [[nodiscard]] QString lastBackupText() const;
    // Where the shell's own long work shows, under the top bar.
    [[nodiscard]] design::JobProgressLine *jobLine() const { return m_jobLine; }
    // The action of a key of the table (or of search), as the menus and help list it.
    [[nodiscard]] QAction *shortcutAction(const QKeySequence &keys) const;
    // Whether something stands over the shell or the user is typing: the
    // update banner waits then.
    [[nodiscard]] bool isBusy() const;
    // Opens the about dialog, recording that it was opened for a ready update.
    void showAbout();

    // A full page over the destinations (an import, a flow of its own): the
    // top bar shows its window title and a back button; back or Escape closes
    // the top page, and choosing a destination closes them all. A closed page
    // is deleted once the event loop is back, so a caller waiting for its
    // end watches its destroyed signal. The shell owns the page from now on.
    void pushPage(QWidget *page);
    // Closes the page and every page above it; nothing for a page not pushed.
    void closePage(QWidget *page);
    // The page pushed last and still open; null when none is.
    [[nodiscard]] QWidget *topPage() const;

    // The actions other parts answer: "shell.search" (Ctrl+K, Meta+K, the
    // Search button) emits searchRequested and "shell.help" (F1, the Help
    // button) helpRequested; each is enabled, once the shell is shown, only
    // when something is connected.
    static constexpr auto searchActionId = "shell.search";
    static constexpr auto helpActionId = "shell.help";

Q_SIGNALS:
    void searchRequested();
    void helpRequested(const QString &helpKey, const QString &title);
    // The about dialog was opened (it is the shell's own).
    void aboutShown(QWidget *dialog);
    void themeModeRequested(tl::ThemeMode mode);
    // The reconcile shortcut: the register's account is to be reconciled.
    // The shortcut is enabled, once the shell is shown, only when connected.
    void reconcileRequested();
    // The rail or the bottom bar chose a page: the screen-view event.
    void screenViewed(const QString &helpKey);

protected:
    // A top-bar action is enabled when the shell is shown if its request has
    // a receiver: nothing is offered that nobody would answer.
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void syncActionAvailability();
    void selectDestination(int index);
    void rebuildRail();
    void refresh();
    void applyLayoutMode();
    void repaintIcons();
    void installShortcuts();
    void runShortcut(const GlobalShortcut &shortcut);
    void syncShortcutAvailability();
    [[nodiscard]] const DestinationActions &shownActions() const;
    void refreshLastBackup();
    void refreshAboutOpener();
    void closePagesAbove(std::size_t keep);
    [[nodiscard]] QIcon iconFor(const AppDestination &destination) const;

    ShellState &m_state;
    const PageRegistry &m_pages;
    std::map<DestinationId, QWidget *> m_pageById;
    ThemeMode m_themeMode = ThemeMode::system;
    bool m_compact = false;
    // Construction is over: a badge's change redraws the rail from now on.
    bool m_built = false;

    QWidget *m_railPanel = nullptr;
    SideRail *m_rail = nullptr;
    QWidget *m_railDivider = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_back = nullptr;
    // Pages over the destinations, bottom first, and the destination they stand over.
    std::vector<QPointer<QWidget>> m_pushed;
    int m_pushedOver = -1;
    QLabel *m_documentChip = nullptr;
    QLabel *m_documentIcon = nullptr;
    QWidget *m_chipRow = nullptr;
    QHBoxLayout *m_topRow = nullptr;
    QVBoxLayout *m_topColumn = nullptr;
    QToolButton *m_search = nullptr;
    QToolButton *m_help = nullptr;
    QToolButton *m_theme = nullptr;
    AboutOpenerButton *m_about = nullptr;
    QLabel *m_backupIcon = nullptr;
    QLabel *m_backupChip = nullptr;
    PortfolioSwitcher *m_portfolio = nullptr;
    UpdateBanner *m_banner = nullptr;
    design::JobProgressLine *m_jobLine = nullptr;
    UpdateReadyAnnouncer *m_announcer = nullptr;
    QAction *m_searchAction = nullptr;
    QAction *m_helpAction = nullptr;
    std::vector<std::pair<const GlobalShortcut *, QAction *>> m_shortcuts;
    QStackedWidget *m_stack = nullptr;
    CompactNavigationBar *m_compactBar = nullptr;
    std::optional<QString> m_documentPath;
};

// Has the drawings of the icons the start's first frames draw (the launch
// placeholder's mark, the rail's, the top bar's and its chips') parsed on a
// worker, beside the start.
void prepareShellIcons();

// The icons the shell's first frame draws with `scheme`, the theme `mode`
// and `shown` the destination shown: the chips', the top bar's and the
// rail's, at their sides and modes. The shell sets its own from the same
// parts.
[[nodiscard]] std::vector<design::IconShot> shellFirstFrameIcons(
    const design::ColorScheme &scheme, ThemeMode mode, DestinationId shown);

} // namespace tl::ui
