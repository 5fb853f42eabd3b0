#pragma once

#include "tl_design/theme.h"
#include "tl_ui_shell/destinations.h"

#include <QWidget>

#include <map>
#include <optional>

class QLabel;
class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;
class QToolButton;

namespace tl::ui {

class CompactNavigationBar;
class PageRegistry;
class ShellState;
class SideRail;

// The main window content while a document is open: every destination page
// (all kept alive, one shown), a top bar with the page title, the document chip
// and four actions, and the side rail, or below 600 px the bottom bar. Reads
// the navigation cells of `state`; the state and the registry must
// outlive it. UI thread.
class AppShell : public QWidget {
    Q_OBJECT
public:
    AppShell(ShellState &state, const PageRegistry &pages, QWidget *parent = nullptr);

    // The open document's display name and path (none for the home document).
    void setDocument(const QString &name, const std::optional<QString> &path);
    void setThemeMode(design::ThemeMode mode);

    [[nodiscard]] bool isCompact() const { return m_compact; }
    [[nodiscard]] QWidget *pageFor(DestinationId id) const;
    [[nodiscard]] QWidget *shownPage() const;
    [[nodiscard]] SideRail *sideRail() const { return m_rail; }
    [[nodiscard]] CompactNavigationBar *compactBar() const { return m_compactBar; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString documentChipToolTip() const;

Q_SIGNALS:
    void searchRequested();
    void helpRequested(const QString &helpKey, const QString &title);
    void aboutRequested();
    void themeModeRequested(tl::design::ThemeMode mode);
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
    void rebuildPages();
    void rebuildRail();
    void refresh();
    void applyLayoutMode();
    void repaintIcons();

    ShellState &m_state;
    const PageRegistry &m_pages;
    std::map<DestinationId, QWidget *> m_pageById;
    design::ThemeMode m_themeMode = design::ThemeMode::system;
    bool m_compact = false;

    QWidget *m_railPanel = nullptr;
    SideRail *m_rail = nullptr;
    QWidget *m_railDivider = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_documentChip = nullptr;
    QLabel *m_documentIcon = nullptr;
    QWidget *m_chipRow = nullptr;
    QHBoxLayout *m_topRow = nullptr;
    QVBoxLayout *m_topColumn = nullptr;
    QToolButton *m_search = nullptr;
    QToolButton *m_help = nullptr;
    QToolButton *m_theme = nullptr;
    QToolButton *m_about = nullptr;
    QStackedWidget *m_stack = nullptr;
    CompactNavigationBar *m_compactBar = nullptr;
    std::optional<QString> m_documentPath;
};

} // namespace tl::ui
