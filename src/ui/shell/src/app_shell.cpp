/*
 * Lays out the shell: side rail, top bar with chips and actions, update banner, job line and page
 * stack, with a bottom bar instead of the rail when the window is compact. The user's choices go
 * into ShellState, and the screen follows from there: bound cells and signals call refresh(),
 * which brings title, page, rail and bottom bar in line with the shown index. Destination pages
 * are built on first showing and kept, while pushed pages lie over one destination and are deleted
 * when closed. Search, help, theme and reconcile requests leave as signals, and their controls are
 * enabled only if something is connected.
 */
#include "tl_ui_shell/app_shell.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/compact.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/screen_marks.h"
#include "tl_design/theme.h"
#include "tl_ui_shell/about_dialog.h"
#include "tl_ui_shell/compact_navigation.h"
#include "tl_ui_shell/compact_navigation_bar.h"
#include "tl_ui_shell/global_shortcuts.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/screen_cover.h"
#include "tl_ui_shell/shell_chips.h"
#include "tl_ui_shell/shell_state.h"
#include "tl_ui_shell/side_rail.h"
#include "tl_ui_shell/update_banner.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_startup/root_page.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/nav_history.h"
#include "tl_state/view_preferences.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMetaMethod>
#include <QPointer>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace tl::ui {
namespace {

// Fixes only the thin side, at one pixel; the layout stretches the other.
QFrame *divider(QWidget *parent, bool vertical)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

// Holds the ready version for which About was last opened: showAbout() writes it,
// refreshAboutOpener() compares with it. It is separate from the announcer's key, so a banner
// already shown does not end the pulse.
constexpr auto kAboutOpenedKey = "atelio.update_ready.about_opened_version";

// The page stack sized by the page it shows: a stack's own minimum is the
// largest of all its pages, so a page left behind, laid out for the wide
// window, would hold the window wide and keep the compact layout away.
class ShownPageStack final : public QStackedWidget {
public:
    explicit ShownPageStack(QWidget *parent)
        : QStackedWidget(parent)
    {
        // The size hints depend on the page shown, so the surrounding layout must be told to read
        // them again after a switch.
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override
    {
        const QWidget *shown = currentWidget();
        // The hint is raised to the minimum set on the page itself. An empty stack answers with an
        // invalid size, which states no wish.
        return shown ? shown->sizeHint().expandedTo(shown->minimumSize()) : QSize();
    }
    QSize minimumSizeHint() const override
    {
        const QWidget *shown = currentWidget();
        return shown ? shown->minimumSizeHint().expandedTo(shown->minimumSize()) : QSize();
    }
};

constexpr int kToolIconSide = 20;
constexpr int kRailIconSide = 22;

// The rail's entries: the outline, or the filled form once selected.
design::IconStyle railIconStyle(const design::ColorScheme &scheme)
{
    // Shared by iconFor() and shellFirstFrameIcons(), so a change here reaches both the drawn rail
    // and the list of its icons.
    return {.color = QColor::fromRgba(scheme.onSurfaceVariant),
        .selectedColor = QColor::fromRgba(scheme.onSecondaryContainer),
        .filledWhenSelected = true};
}

// The top bar's actions and the chips' marks.
struct TopBarIcons {
    design::IconShot search;
    design::IconShot help;
    design::IconShot theme;
    design::IconShot back;
    design::IconShot document;
    design::IconShot backup;
};

// Serves both repaintIcons() and shellFirstFrameIcons(), which keeps the icons drawn and the icons
// listed the same. A mode that is neither dark nor light gets the automatic mark.
TopBarIcons topBarIcons(const design::ColorScheme &scheme, ThemeMode mode)
{
    using design::IconName;
    const auto tool = [color = QColor::fromRgba(scheme.onSurfaceVariant)](IconName name) {
        return design::IconShot {.name = name, .style = {.color = color}, .side = kToolIconSide};
    };
    const auto chip = [color = QColor::fromRgba(scheme.outline)](IconName name) {
        return design::IconShot {.name = name, .style = {.color = color}, .side = 16};
    };
    return {.search = tool(IconName::search),
        .help = tool(IconName::help),
        .theme = tool(mode == ThemeMode::dark ? IconName::themeDark
                : mode == ThemeMode::light    ? IconName::themeLight
                                              : IconName::themeAuto),
        .back = tool(IconName::chevronLeft),
        .document = chip(IconName::document),
        .backup = chip(IconName::backup)};
}

// These buttons show only an icon, so the tooltip also serves as the name read out. The icon
// itself comes later, from repaintIcons().
QToolButton *action(QWidget *parent, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setIconSize(QSize(kToolIconSide, kToolIconSide));
    b->setAutoRaise(true);
    return b;
}

} // namespace

// The order of the steps matters: a bind runs its callback at once, so everything that refresh()
// and applyLayoutMode() touch must exist before the first bind below.
AppShell::AppShell(ShellState &state, const PageRegistry &pages, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_pages(pages)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    outer->addLayout(row, 1);

    // Side rail: header, then one entry per destination with its label.
    m_railPanel = new QWidget(this);
    auto *railColumn = new QVBoxLayout(m_railPanel);
    railColumn->setContentsMargins(0, 8, 0, 8);
    auto *header = new QLabel(l10n(this).shellRailTitle(), m_railPanel);
    header->setProperty("textStyle", QStringLiteral("labelLarge"));
    header->setProperty("tone", QStringLiteral("primary"));
    header->setAlignment(Qt::AlignCenter);
    railColumn->addWidget(header);
    m_rail = new SideRail(m_railPanel);
    m_rail->setViewMode(QListView::IconMode);
    m_rail->setFlow(QListView::TopToBottom);
    m_rail->setWrapping(false);
    m_rail->setMovement(QListView::Static);
    m_rail->setResizeMode(QListView::Adjust);
    m_rail->setIconSize(QSize(kRailIconSide, kRailIconSide));
    m_rail->setGridSize(QSize(96, 54));
    m_rail->setUniformItemSizes(true);
    m_rail->setWordWrap(false);
    m_rail->setTextElideMode(Qt::ElideNone);
    m_rail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Four pixels wider than the 96-pixel grid cells, which in turn leave some room around the
    // 92-pixel entries made in rebuildRail().
    m_rail->setFixedWidth(100);
    railColumn->addWidget(m_rail, 1);
    // Listens for a choice by the user, not for a change of the current row, which the arrow keys
    // and refresh() also move.
    connect(m_rail, &SideRail::entryChosen, this, &AppShell::selectDestination);
    row->addWidget(m_railPanel);
    m_railDivider = divider(this, true);
    row->addWidget(m_railDivider);

    // Content column: top bar, divider, the page stack.
    auto *content = new QVBoxLayout;
    content->setSpacing(0);
    row->addLayout(content, 1);
    auto *topBar = new QWidget(this);
    topBar->setMinimumHeight(56);
    auto *topColumn = new QVBoxLayout(topBar);
    topColumn->setContentsMargins(16, 4, 8, 4);
    topColumn->setSpacing(2);
    auto *topRow = new QHBoxLayout;
    topColumn->addLayout(topRow);
    m_topRow = topRow;
    m_topColumn = topColumn;
    m_back = action(topBar, l10n(this).shellPageBack());
    m_back->setObjectName(QStringLiteral("pageBack"));
    m_back->hide();
    // Closes only the topmost page, so a pushed page beneath it comes back into view.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (QWidget *top = topPage())
            closePage(top);
    });
    topRow->addWidget(m_back);
    m_title = new QLabel(topBar);
    m_title->setProperty("textStyle", QStringLiteral("titleLarge"));
    m_title->setMinimumWidth(60);
    // With an ignored width the title's text does not widen the top bar: the label takes the room
    // left over, down to 60 pixels.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    topRow->addWidget(m_title, 1);

    m_chipRow = new QWidget(topBar);
    auto *chips = new QHBoxLayout(m_chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(4);
    m_documentIcon = new QLabel(m_chipRow);
    m_documentChip = new QLabel(m_chipRow);
    m_documentChip->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_documentChip->setProperty("tone", QStringLiteral("muted"));
    chips->addWidget(m_documentIcon);
    chips->addWidget(m_documentChip);
    chips->addSpacing(8);
    m_backupIcon = new QLabel(m_chipRow);
    m_backupChip = new QLabel(m_chipRow);
    m_backupChip->setObjectName(QStringLiteral("last-backup"));
    m_backupChip->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_backupChip->setProperty("tone", QStringLiteral("muted"));
    m_backupChip->setToolTip(l10n(this).shellLastBackupTooltip());
    chips->addWidget(m_backupIcon);
    chips->addWidget(m_backupChip);
    chips->addSpacing(8);
    m_portfolio = new PortfolioSwitcher(m_state.app().lists(), m_chipRow);
    m_portfolio->setObjectName(QStringLiteral("portfolioSwitcher"));
    chips->addWidget(m_portfolio);
    chips->addSpacing(8);
    chips->addStretch(1);
    topRow->addWidget(m_chipRow);

    const AppLocalizations &texts = l10n(this);
    m_search = action(topBar, texts.shellSearchTooltip());
    m_help = action(topBar, texts.shellHelp());
    m_theme = action(topBar, texts.shellToggleTheme());
    m_about = new AboutOpenerButton(topBar);
    for (auto *b : {m_search, m_help, m_theme, static_cast<QToolButton *>(m_about)})
        topRow->addWidget(b);
    // Search and help are answered elsewhere: enabled when shown if someone does.
    m_searchAction = new QAction(this);
    m_searchAction->setObjectName(QString::fromLatin1(searchActionId));
    m_searchAction->setShortcuts(QList<QKeySequence>(searchShortcuts().begin(), searchShortcuts().end()));
    // The whole window, as the menu keys: no control may hold the focus
    // right after a start, a page change or a closed dialog.
    m_searchAction->setShortcutContext(Qt::WindowShortcut);
    m_searchAction->setEnabled(false);
    addAction(m_searchAction);
    connect(m_searchAction, &QAction::triggered, this, &AppShell::searchRequested);
    // The button goes through the action, so a click and the keys take one path and both do
    // nothing while it is disabled.
    connect(m_search, &QToolButton::clicked, m_searchAction, &QAction::trigger);
    m_helpAction = new QAction(this);
    m_helpAction->setObjectName(QString::fromLatin1(helpActionId));
    m_helpAction->setEnabled(false);
    connect(m_helpAction, &QAction::triggered, this, [this] {
        // Looked up when help is asked for, not when the connection is made, so the answer is
        // about the page selected at that moment.
        const auto &d = m_state.destinations()[static_cast<std::size_t>(m_state.shownIndex())];
        Q_EMIT helpRequested(d.helpKey, d.label(l10n(this)));
    });
    connect(m_help, &QToolButton::clicked, m_helpAction, &QAction::trigger);
    // Nobody can have connected to the shell's signals while its constructor runs; showEvent()
    // checks for receivers later.
    m_search->setEnabled(false);
    m_help->setEnabled(false);
    // The shell only asks for the next mode. Its own m_themeMode stays as it is until
    // setThemeMode() is called.
    connect(m_theme, &QToolButton::clicked, this,
        [this] { Q_EMIT themeModeRequested(nextThemeMode(m_themeMode)); });
    connect(m_about, &QToolButton::clicked, this, &AppShell::showAbout);
    content->addWidget(topBar);
    content->addWidget(divider(this, false));
    m_banner = new UpdateBanner(this);
    content->addWidget(m_banner);
    // Long work of the shell's own (the catch-up posting); hidden while there is none.
    m_jobLine = new design::JobProgressLine(this);
    content->addWidget(m_jobLine);
    m_stack = new ShownPageStack(this);
    content->addWidget(m_stack, 1);

    m_compactBar = new CompactNavigationBar(this);
    connect(m_compactBar, &CompactNavigationBar::destinationChosen, this, &AppShell::selectDestination);
    // Gives the bottom bar the same badged icons as the rail.
    m_compactBar->setIconFor([this](const AppDestination &d) { return iconFor(d); });
    outer->addWidget(m_compactBar);

    // Must follow the making of m_helpAction, whose state the availability check at its end reads.
    installShortcuts();

    // The previous list that the signal carries is not needed: the rail is built anew, and built
    // pages are kept by id, not by index.
    connect(&m_state, &ShellState::destinationsChanged, this, [this] {
        rebuildRail();
        refresh();
    });

    // The rail needs its rows before the first bind below, because that one calls refresh(), which
    // marks a row.
    rebuildRail();
    setDocument(kHomeDocumentName, std::nullopt);
    repaintIcons();
    // Shown now and after every change, for as long as the shell lives.
    NavigationCells &navigation = m_state.navigation();
    design::bind(this, navigation.selectedSection(), [this](int) { refresh(); });
    design::bind(this, navigation.sidePanelVisible(), [this](bool) { applyLayoutMode(); });
    AppState &app = m_state.app();
    design::bind(this, app.document().lastBackupTime(),
        [this](const std::optional<QDateTime> &) { refreshLastBackup(); });
    design::bind(
        this, app.settings().atelioDateFormat(), [this](const AtelioDateFormat &) { refreshLastBackup(); });
    // Every destination's badge figure redraws the icons, after a change:
    // the rail above was drawn with the figures as they are now.
    BadgeCells &badges = navigation.badges();
    const auto redraw = [this](const auto &) {
        // Drops the callback that each bind makes at once; otherwise construction would rebuild
        // the rail once for every badge cell.
        if (!m_built)
            return;
        rebuildRail();
        refresh();
    };
    // Destinations may share a badge cell. The cell's address is the key, so a shared cell is
    // bound once and a change to it redraws once.
    std::set<const void *> bound;
    // Goes through the planned destinations and not the state's current list, so a page that joins
    // the list later has its badge bound already.
    for (const Destination &planned : plannedDestinations()) {
        const DestinationBadge &badge = m_pages.destination(planned.id).badge;
        if (badge.count && bound.insert(&(badges.*badge.count)).second)
            design::bind(this, badges.*badge.count, redraw);
        if (badge.attention && bound.insert(&(badges.*badge.attention)).second)
            design::bind(this, badges.*badge.attention, redraw);
    }
    design::bind(this, app.services().updateReadyVersion(),
        [this](const std::optional<QString> &) { refreshAboutOpener(); });
    m_announcer = new UpdateReadyAnnouncer(
        {.clock = m_state.clock(),
            .readyVersion = app.services().updateReadyVersion(),
            .preferences = app.userPreferences(),
            .banner = *m_banner,
            .blocked = [this] { return isBusy(); },
            .openSoftwareUpdate =
                [this] {
                    // Without a settings page in the list nothing is written, so no jump is left
                    // waiting in the cell.
                    if (requiredDestinationIndex(m_state.destinations(), DestinationId::settings) < 0)
                        return;
                    // Written before the page is selected, so the wanted tab is already known when
                    // settings comes up.
                    m_state.navigation().settingsJumpToTab().set(SettingsTab::softwareUpdate);
                    m_state.goToDestination(DestinationId::settings);
                }},
        this);
    // Lets badge changes redraw from here on; it has to stay after the badge binds.
    m_built = true;
}

// Makes one window-wide action for each entry of the global table and keeps it paired with its
// entry. Both the pairs and the connections hold pointers into globalShortcuts(), so that table
// must outlive the shell.
void AppShell::installShortcuts()
{
    for (const GlobalShortcut &s : globalShortcuts()) {
        auto *a = new QAction(this);
        a->setShortcut(s.keys);
        a->setShortcutContext(Qt::WindowShortcut);
        a->setAutoRepeat(true);
        a->setText(shortcutDescription(l10n(this), s));
        connect(a, &QAction::triggered, this, [this, shortcut = &s] { runShortcut(*shortcut); });
        addAction(a);
        m_shortcuts.emplace_back(&s, a);
    }
    syncShortcutAvailability();
}

// Search has an action of its own that can carry several key sequences, so it is asked before the
// pairs made from the table. Null when no action has these keys.
QAction *AppShell::shortcutAction(const QKeySequence &keys) const
{
    if (m_searchAction->shortcuts().contains(keys))
        return m_searchAction;
    for (const auto &[s, a] : m_shortcuts)
        if (s->keys == keys)
            return a;
    return nullptr;
}

// Enables an action only where its command has something to act on. refresh() calls it each time,
// because printing and favourites depend on the destination shown.
void AppShell::syncShortcutAvailability()
{
    const DestinationActions &shown = shownActions();
    for (const auto &[s, a] : m_shortcuts) {
        switch (s->command) {
        case ShortcutCommand::helpForSection:
            // Follows the help action, so that one must be brought up to date first, as
            // syncActionAvailability() does.
            a->setEnabled(m_helpAction->isEnabled());
            break;
        case ShortcutCommand::printCurrentView:
            a->setEnabled(bool(shown.print));
            break;
        case ShortcutCommand::favoriteCurrentView:
            a->setEnabled(bool(shown.favourite));
            break;
        case ShortcutCommand::findInRegister:
            // Asks the register and not the page shown, because the command goes to the register
            // before it searches.
            a->setEnabled(bool(m_pages.destination(DestinationId::register_).actions.find));
            break;
        case ShortcutCommand::reconcileSelectedAccount:
            // With no receiver the request would go nowhere, so the keys are off until something
            // is connected.
            a->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&AppShell::reconcileRequested)));
            break;
        default:
            a->setEnabled(true);
        }
    }
}

// Answers for the selected destination, even while a pushed page covers it.
const DestinationActions &AppShell::shownActions() const
{
    return m_pages.destination(m_state.destinations()[static_cast<std::size_t>(m_state.shownIndex())].id)
        .actions;
}

// Carries out one command from the table. Moves between pages only change the state; the bindings
// then redraw the shell.
void AppShell::runShortcut(const GlobalShortcut &s)
{
    NavigationCells &navigation = m_state.navigation();
    AppState &app = m_state.app();
    switch (s.command) {
    case ShortcutCommand::helpForSection:
        m_helpAction->trigger();
        return;
    case ShortcutCommand::goTo:
        // The result can be ignored: an id missing from the current list changes nothing.
        if (s.destination)
            m_state.goToDestination(*s.destination);
        return;
    case ShortcutCommand::historyBack:
        m_state.history().back();
        return;
    case ShortcutCommand::historyForward:
        m_state.history().forward();
        return;
    case ShortcutCommand::toggleSidePanel:
        m_state.setSidePanelVisible(!m_state.sidePanelVisible());
        return;
    case ShortcutCommand::findInRegister:
        // Runs the search only after the move to the register succeeded, so it never acts on a
        // page the list lacks.
        if (const auto &find = m_pages.destination(DestinationId::register_).actions.find;
            find && m_state.goToDestination(DestinationId::register_))
            find();
        return;
    case ShortcutCommand::undo: {
        // The undo may end after the snack bar host is gone, hence the guarded pointer. The text
        // is fetched beforehand so that the callback needs nothing from the shell.
        QPointer<design::SnackBarHost> snacks = design::snackBarsOf(this);
        const QString nothing = l10n(this).shellNothingUndone();
        design::run(this, app.document().undo().undoLast([snacks, nothing] {
            if (snacks)
                snacks->show(design::SnackBar::notice(nothing));
        }));
        return;
    }
    case ShortcutCommand::reconcileSelectedAccount:
        Q_EMIT reconcileRequested();
        return;
    case ShortcutCommand::showSavedToast:
        // Only shows the message; no saving is started here.
        if (design::SnackBarHost *snacks = design::snackBarsOf(this)) {
            snacks->hideCurrentSnackBarUnlessFailure();
            snacks->show(design::SnackBar::notice(l10n(this).shellEverythingSaved()));
        }
        return;
    case ShortcutCommand::printCurrentView:
        if (const auto &print = shownActions().print)
            print();
        return;
    case ShortcutCommand::favoriteCurrentView:
        if (const auto &favourite = shownActions().favourite)
            favourite();
        return;
    case ShortcutCommand::jumpToAccount: {
        const QList<std::int64_t> accounts = app.lists().scopedAccountIds().value();
        // Positions count from 0 within the accounts in scope: with three accounts, 0 to 2 jump
        // and 3 does nothing.
        if (s.accountPosition < 0 || s.accountPosition >= accounts.size())
            return;
        // The register shows the account its own cell names.
        app.registerView().selectedAccountId().set(accounts[s.accountPosition]);
        // The navigation area has its own cell for the account. Both are written before the page
        // is selected, so they agree when the register comes up.
        navigation.registerSelectedAccount().set(accounts[s.accountPosition]);
        m_state.goToDestination(DestinationId::register_);
        return;
    }
    }
}

// Handed to the announcer as its blocked test, so an update is not announced over a dialog or in
// the middle of typing.
bool AppShell::isBusy() const
{
    return screenIsCovered(this) || focusInTextField();
}

void AppShell::showAbout()
{
    // The pulse stops for the version the dialog was opened for.
    if (const std::optional<QString> ready = m_state.app().services().updateReadyVersion().value()) {
        m_state.app().userPreferences().setText(QString::fromLatin1(kAboutOpenedKey), *ready);
        refreshAboutOpener();
    }
    // The dialog deletes itself on close, so a receiver of aboutShown must not hold the bare
    // pointer beyond that.
    auto *dialog = new AboutDialog(runningVersion(), m_state.door(), this);
    dialog->open();
    Q_EMIT aboutShown(dialog);
}

// Pulses while the stored version differs from the ready one: after About was opened for 1.4, a
// ready 1.4 stays still and a ready 1.5 pulses again. Only the ready version is bound, so
// showAbout() calls this itself after writing the preference.
void AppShell::refreshAboutOpener()
{
    AppState &app = m_state.app();
    const std::optional<QString> ready = app.services().updateReadyVersion().value();
    const bool pulsing
        = ready && app.userPreferences().textValue(QString::fromLatin1(kAboutOpenedKey)) != ready;
    m_about->setUpdate(ready, pulsing);
}

// Works out the relative text against the clock at the time of the call; a new backup time or date
// format calls it again. Without a backup both the mark and the text are hidden.
void AppShell::refreshLastBackup()
{
    const std::optional<QDateTime> newest = m_state.app().document().lastBackupTime().value();
    m_backupIcon->setVisible(newest.has_value());
    m_backupChip->setVisible(newest.has_value());
    if (!newest) {
        m_backupChip->clear();
        return;
    }
    const AppLocalizations &texts = l10n(this);
    m_backupChip->setText(texts.shellBackupLabel(lastBackupRelative(
        texts, *newest, m_state.clock().now(), m_state.app().settings().atelioDateFormat().value())));
}

QString AppShell::lastBackupText() const
{
    // Visibility is asked relative to the row, so the answer is right even while the window itself
    // is not on screen.
    return m_backupChip->isVisibleTo(m_chipRow) ? m_backupChip->text() : QString();
}

// A count wins over an attention mark: a destination with both shows only the count. The figures
// are read now and drawn into the icon, so a changed figure needs a new icon, which the redraw in
// the constructor arranges.
QIcon AppShell::iconFor(const AppDestination &d) const
{
    const design::ColorScheme &scheme = design::schemeOf(this);
    const QIcon plain = design::icon(d.icon, railIconStyle(scheme));
    BadgeCells &badges = m_state.navigation().badges();
    const DestinationBadge &badge = m_pages.destination(d.id).badge;
    const QColor onBadge = QColor::fromRgba(scheme.onError);
    if (badge.count)
        return badgedIcon(
            plain, (badges.*badge.count).value(), false, QColor::fromRgba(scheme.error), onBadge);
    if (badge.attention)
        return badgedIcon(
            plain, 0, (badges.*badge.attention).value(), QColor::fromRgba(scheme.primary), onBadge);
    return plain;
}

void AppShell::showEvent(QShowEvent *event)
{
    // Picks up receivers connected since construction. One that connects while the shell is up
    // counts from the next check.
    syncActionAvailability();
    QWidget::showEvent(event);
}

void AppShell::syncActionAvailability()
{
    // The two actions come first, because the buttons copy their state and the shortcuts read the
    // help action.
    m_searchAction->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&AppShell::searchRequested)));
    m_helpAction->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&AppShell::helpRequested)));
    m_search->setEnabled(m_searchAction->isEnabled());
    m_help->setEnabled(m_helpAction->isEnabled());
    m_theme->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&AppShell::themeModeRequested)));
    syncShortcutAvailability();
}

// Takes the choices made in the rail and the bottom bar; shortcuts and the update banner go
// through goToDestination() instead.
void AppShell::selectDestination(int index)
{
    const auto &list = m_state.destinations();
    // An index outside the list, such as -1, is dropped before any page is closed.
    if (index < 0 || index >= static_cast<int>(list.size()))
        return;
    // Choosing a page, even the one beneath, leaves the pages over it.
    closePagesAbove(0);
    // The doctor's notices are read on the Document tab.
    if (list[static_cast<std::size_t>(index)].id == DestinationId::settings
        && m_state.navigation().badges().doctorNotices.value() > 0)
        m_state.navigation().settingsJumpToTab().set(SettingsTab::document);
    // The shell is bound to this cell, so a change of it calls refresh().
    m_state.setSelectedSection(index);
    // Sent for each valid choice, even of the page already shown.
    Q_EMIT screenViewed(list[static_cast<std::size_t>(index)].helpKey);
}

// Clearing the rows also loses the current one, so this has to be followed by refresh(), which
// marks the shown destination again.
void AppShell::rebuildRail()
{
    m_rail->clear();
    const auto &list = m_state.destinations();
    const AppLocalizations &texts = l10n(this);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const QString label = list[i].label(texts);
        // Selected: the filled icon without badge; otherwise the outline with its badge.
        auto *item = new QListWidgetItem(iconFor(list[i]), label, m_rail);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        item->setSizeHint(QSize(92, 50));
        // Spoken on focus: "Register, 3 of 13".
        item->setData(Qt::AccessibleTextRole,
            texts.shellRailItemSpoken(label, static_cast<qint64>(i + 1), static_cast<qint64>(list.size())));
    }
}

// Puts a page over the destination shown and takes ownership: the stack becomes its parent, and
// closing it deletes it. Its window title becomes the title in the top bar.
void AppShell::pushPage(QWidget *page)
{
    if (!page)
        return;
    // Only the first page notes what lies beneath. refresh() compares against it to notice that
    // another destination was chosen.
    if (m_pushed.empty())
        m_pushedOver = m_state.shownIndex();
    page->setParent(m_stack);
    m_stack->addWidget(page);
    m_pushed.emplace_back(page);
    // Escape closes the page the keys are in; a popup or dialog above takes its own Escape.
    auto *escape = new QAction(page);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    page->addAction(escape);
    connect(escape, &QAction::triggered, this, [this, guard = QPointer<QWidget>(page)] {
        // Only the topmost page may close itself this way; the guard turns null once the page is
        // destroyed.
        if (guard && guard == topPage())
            closePage(guard);
    });
    // Brings the page to the front before the focus is placed, since a hidden widget does not
    // receive it.
    refresh();
    // The keys go to the page's first control, so Escape and Tab work at once.
    page->setFocus(Qt::OtherFocusReason);
    // The focus chain is a ring, so the walk ends on coming back to the page or on leaving its
    // children. If no control qualifies, the focus stays on the page itself, where the line above
    // put it.
    for (QWidget *w = page->nextInFocusChain(); w && w != page && page->isAncestorOf(w);
         w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
            w->setFocus(Qt::TabFocusReason);
            break;
        }
}

// Takes the pages pushed later along: with A, B and C open, closing B leaves only A. A page that
// was never pushed, or is already closed, is left alone.
void AppShell::closePage(QWidget *page)
{
    const auto at = std::find(m_pushed.begin(), m_pushed.end(), page);
    if (at != m_pushed.end())
        closePagesAbove(static_cast<std::size_t>(at - m_pushed.begin()));
}

// Skips guards whose page has been deleted elsewhere. Null means that the destination's own page
// is the one to show.
QWidget *AppShell::topPage() const
{
    for (auto it = m_pushed.rbegin(); it != m_pushed.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

// Keeps the first `keep` pages and closes the rest; 0 closes them all. The list is cut down before
// the stack is touched, so whatever runs meanwhile finds only the pages that remain.
void AppShell::closePagesAbove(std::size_t keep)
{
    // Pages already gone leave an empty guard behind: drop those too.
    std::vector<QPointer<QWidget>> closing;
    for (std::size_t i = 0; i < m_pushed.size(); ++i)
        if (i >= keep && m_pushed[i])
            closing.push_back(m_pushed[i]);
    // The smaller of the two, because a larger `keep` would make resize() add empty guards.
    m_pushed.resize(std::min(keep, m_pushed.size()));
    std::erase_if(m_pushed, [](const QPointer<QWidget> &p) { return p.isNull(); });
    for (const QPointer<QWidget> &page : closing) {
        m_stack->removeWidget(page);
        page->hide();
        // Deleted later and not at once, because the call may come from the page's own Escape
        // action, which is still running.
        page->deleteLater();
    }
    // refresh() can call this method in turn, but m_pushed is already cut down by then, so the
    // same pages are not closed twice.
    if (!closing.empty())
        refresh();
}

// The one place where the visible parts are matched to the state. It reads the state afresh each
// time, so callers need not say what changed.
void AppShell::refresh()
{
    const int shown = m_state.shownIndex();
    // Another destination chosen: the pages over the one before are left.
    if (!m_pushed.empty() && shown != m_pushedOver)
        closePagesAbove(0);
    const auto &list = m_state.destinations();
    const auto &d = list[static_cast<std::size_t>(shown)];
    const AppLocalizations &texts = l10n(this);
    QWidget *top = topPage();
    m_title->setText(top ? top->windowTitle() : d.label(texts));
    m_back->setVisible(top != nullptr);
    // Named after the page it explains.
    m_help->setToolTip(texts.helpButtonTooltip(d.label(texts)));
    m_help->setAccessibleName(m_help->toolTip());
    // pageFor() builds the page on its first showing, so this step can be the slow one. It is not
    // asked while a pushed page is on top.
    m_stack->setCurrentWidget(top ? top : pageFor(d.id));
    {
        // Marking the row here follows the state and is not a choice by the user, so the rail's
        // signals are held back.
        const QSignalBlocker block(m_rail);
        m_rail->setCurrentRow(shown);
    }
    m_compactBar->setDestinations(list, shown);
    syncShortcutAvailability();
}

namespace {

// A widget never hidden is shown with the shell: showing it while the shell
// is still being built would lay it out at the size it was built with, and
// again at the shell's.
void showUnlessHidden(QWidget &widget, bool visible)
{
    // Qt sets this attribute once show() or hide() has been called on a widget. Before that a
    // child appears together with its parent and needs no call; after a hide() the attribute is
    // set, and showing it again goes through.
    if (visible && !widget.testAttribute(Qt::WA_WState_ExplicitShowHide))
        return;
    widget.setVisible(visible);
}

} // namespace

// Runs when the side-panel flag changes and when the window crosses the compact limit. The flag
// counts only in the wide layout; the bottom bar depends on the width alone.
void AppShell::applyLayoutMode()
{
    const bool wide = !m_compact;
    showUnlessHidden(*m_railPanel, wide && m_state.sidePanelVisible());
    showUnlessHidden(*m_railDivider, wide && m_state.sidePanelVisible());
    showUnlessHidden(*m_compactBar, m_compact);
    // Wide: the chips sit in the top row before the actions; compact: on a
    // line of their own under the title.
    m_topRow->removeWidget(m_chipRow);
    // Taken out of both layouts without asking which one holds it; the call does nothing in the
    // other.
    m_topColumn->removeWidget(m_chipRow);
    if (m_compact)
        m_topColumn->addWidget(m_chipRow);
    else
        m_topRow->insertWidget(1, m_chipRow);
    m_portfolio->setCompact(m_compact);
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = design::isCompact(this);
    // Widgets are moved only when the mode flips, not at every step of a resize.
    if (compact != m_compact) {
        m_compact = compact;
        applyLayoutMode();
    }
}

void AppShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Colours are drawn into the icons, so a new palette needs new ones: first the top bar, then
    // the rail, then refresh() for the marked row and the bottom bar. The About button handles its
    // own palette change.
    if (event->type() == QEvent::PaletteChange) {
        repaintIcons();
        rebuildRail();
        refresh();
    }
}

void AppShell::repaintIcons()
{
    const TopBarIcons icons = topBarIcons(design::schemeOf(this), m_themeMode);
    m_search->setIcon(icons.search.icon());
    m_help->setIcon(icons.help.icon());
    m_theme->setIcon(icons.theme.icon());
    m_back->setIcon(icons.back.icon());
    m_documentIcon->setPixmap(icons.document.icon().pixmap(icons.document.size()));
    m_backupIcon->setPixmap(icons.backup.icon().pixmap(icons.backup.size()));
}

// Lists icons with name, style, size and mode, using the same helpers that draw them, so the two
// cannot drift apart through a changed colour or size. The shown destination appears in its
// selected form and the others in their normal one. The back arrow is left out, as it stays hidden
// until a page is pushed.
std::vector<design::IconShot> shellFirstFrameIcons(
    const design::ColorScheme &scheme, ThemeMode mode, DestinationId shown)
{
    const TopBarIcons bar = topBarIcons(scheme, mode);
    const PortfolioSwitcher::Icons portfolio = PortfolioSwitcher::icons(scheme);
    std::vector<design::IconShot> shots {bar.document, bar.backup, portfolio.folder, portfolio.add, bar.search,
        bar.help, bar.theme, AboutOpenerButton::idleIcon(scheme)};
    const design::IconStyle rail = railIconStyle(scheme);
    for (const Destination &d : plannedDestinations())
        shots.push_back({.name = d.icon,
            .style = rail,
            .side = kRailIconSide,
            .mode = d.id == shown ? QIcon::Selected : QIcon::Normal});
    return shots;
}

// Passes on names alone, so it needs neither a colour scheme nor a widget. The theme mode is not
// known here either, so all three theme marks are included.
void prepareShellIcons()
{
    using design::IconName;
    // The launch placeholder's mark first: its frame comes before the shell's.
    std::vector<IconName> names {IconName::brandMark, IconName::search, IconName::help, IconName::themeAuto,
        IconName::themeLight, IconName::themeDark, IconName::document, IconName::backup};
    for (const Destination &destination : plannedDestinations())
        names.push_back(destination.icon);
    // The portfolio chip's, the ledger banner's and those of home's page for a
    // document without accounts: all in the first frame of a start.
    names.insert(names.end(),
        {IconName::folder, IconName::add, IconName::info, IconName::arrowIn, IconName::science});
    design::prepareIcons(std::move(names));
}

// A missing path stands for the default document and changes only the tooltip; the name is shown
// as given.
void AppShell::setDocument(const QString &name, const std::optional<QString> &path)
{
    m_documentPath = path;
    m_documentChip->setText(name);
    m_documentChip->setToolTip(path.value_or(l10n(this).shellDefaultDocument()));
}

// Keeps the mode for the button's icon and for the next mode it will ask for. The palette is not
// touched here; its change arrives through changeEvent().
void AppShell::setThemeMode(ThemeMode mode)
{
    m_themeMode = mode;
    repaintIcons();
}

QWidget *AppShell::pageFor(DestinationId id)
{
    // A page is built when first asked for, so the start pays only for the
    // page it shows; once built it is kept, with its scroll position,
    // selection and input, while hidden or when the list changes.
    if (const auto it = m_pageById.find(id); it != m_pageById.end())
        return it->second;
    const auto &list = m_state.destinations();
    // Reached only for a page not built yet. One built earlier is returned above even if its
    // destination has since left the list.
    if (std::none_of(list.begin(), list.end(), [id](const AppDestination &d) { return d.id == id; }))
        return nullptr;
    QWidget *page = m_pages.build(id, m_stack);
    m_pageById[id] = page;
    m_stack->addWidget(page);
    if (page)
        design::screen_marks::afterPaint(*page, "destination:" + destinationName(id).toUtf8());
    return page;
}

// This is a pushed page when one is on top, not necessarily the destination's own.
QWidget *AppShell::shownPage() const
{
    return m_stack->currentWidget();
}

QString AppShell::titleText() const
{
    return m_title->text();
}

QString AppShell::documentChipToolTip() const
{
    return m_documentChip->toolTip();
}

} // namespace tl::ui
