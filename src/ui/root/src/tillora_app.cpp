#include "tl_ui_root/tillora_app.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/first_content.h"
#include "tl_design/split_number_marks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/app_state.h"
#include "tl_state/live_catalogue.h"
#include "tl_state/prefs/formats.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_shell/app_menu_bar.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/shell_state.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

namespace tl::ui {

namespace {

// How long the launch placeholder may stay on screen for a page still
// awaiting its first content.
constexpr auto kPlaceholderHold = std::chrono::milliseconds(100);

// What "follow the system" means, read before the root's own palette applies.
design::Brightness systemBrightness()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? design::Brightness::dark
                                                                                : design::Brightness::light;
}

struct ThemeInputs {
    QRgb accent;
    design::Brightness brightness;
};

ThemeInputs themeInputs(const ThemeChoice &choice, design::Brightness system)
{
    // A custom accent wins over the preset it was picked on.
    return {.accent = choice.customAccent.value_or(design::presetById(choice.presetId).accent),
        .brightness = choice.mode == ThemeMode::system ? system
            : choice.mode == ThemeMode::dark           ? design::Brightness::dark
                                                       : design::Brightness::light};
}

} // namespace

void prepareRootTheme(const ThemeChoice &choice)
{
    const ThemeInputs in = themeInputs(choice, systemBrightness());
    design::AppTheme::prepare(in.accent, in.brightness, choice.colorblind);
}

TilloraApp::TilloraApp(RootServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    applyLanguage();
    m_marks = new design::SplitNumberMarks(this);
    m_systemBrightness = systemBrightness();
    setAttribute(Qt::WA_StyledBackground);
    // The theme first: the menu bar and the page chosen next are built in its
    // style sheet and palette, so none of their widgets takes them twice.
    AppState &state = m_services.state;
    design::bind(this, state.settings().theme(), [this](const ThemeChoice &) { applyTheme(); });
    m_menuBar = new AppMenuBar(m_services.menu, m_services.recentDocuments.value(), this);
    m_menuBar->setObjectName(QStringLiteral("app-menu-bar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_menuBar);

    design::bind(this, m_services.recentDocuments, [this](const RecentDocumentList &recent) {
        m_menuBar->setRecentDocuments(recent);
        if (auto *welcome = qobject_cast<WelcomePage *>(page()))
            welcome->setRecentDocuments(recent);
    });
    design::bind(this, state.document().openDocument(), [this](const ShownDocument &) {
        choosePage();
        syncTitle();
    });
    design::bind(this, state.document().launchCover(), [this](bool) { choosePage(); });
    design::bind(this, state.document().launchFileCover(), [this](bool) { choosePage(); });
    design::bind(this, state.settings().appLocale(), [this](const std::optional<QString> &) { applyLanguage(); });
    design::bind(this, state.settings().numberMarks(), [this](const NumberMarks &marks) { m_marks->setMarks(marks); });
}

QWidget *TilloraApp::page() const
{
    return m_menuBar->child();
}

AppShell *TilloraApp::shell() const
{
    return qobject_cast<AppShell *>(page());
}

void TilloraApp::choosePage()
{
    AppState &state = m_services.state;
    const ShownDocument doc = state.document().openDocument().value();
    // A file being converted shows the neutral page: the welcome page's
    // buttons would reach past the conversion's dialog.
    const RootPage next = doc.converting ? RootPage::launchPlaceholder
                                         : chooseRootPage(doc.showWelcome, state.document().launchCover().value(),
                                             state.document().launchFileCover().value());
    if (m_pageBuilt && next == m_page) {
        if (auto *s = shell())
            s->setDocument(doc.name, doc.path);
        return;
    }
    const bool afterPlaceholder = m_pageBuilt && m_page == RootPage::launchPlaceholder;
    // A page that replaces the held one is drawn as it comes, but for the
    // shell, which the placeholder is held for.
    m_placeholderHold.reset();
    m_placeholderTimer.reset();
    if (next != RootPage::shell || !afterPlaceholder)
        releaseWindow();
    setUpdatesEnabled(true);
    m_page = next;
    m_pageBuilt = true;
    // Pages are built inside the root so they take the theme's palette from the start.
    switch (next) {
    case RootPage::welcome: {
        auto *welcome = new WelcomePage(m_services.welcome, m_menuBar);
        welcome->setRecentDocuments(m_services.recentDocuments.value());
        m_menuBar->setChild(welcome);
        break;
    }
    case RootPage::launchPlaceholder:
        m_menuBar->setChild(new LaunchPlaceholder(m_menuBar));
        break;
    case RootPage::shell: {
        auto *s = new AppShell(m_services.shell, m_services.pages, m_menuBar);
        s->setDocument(doc.name, doc.path);
        s->setThemeMode(state.settings().theme().value().mode);
        connect(s, &AppShell::themeModeRequested, this,
            [this](ThemeMode mode) { m_services.state.settings().theme().setMode(mode); });
        // Connected before it shows, so the actions that need an answer
        // are enabled when it does.
        if (m_services.shellBuilt)
            m_services.shellBuilt(*s);
        m_menuBar->setChild(s);
        if (afterPlaceholder)
            holdPlaceholderFor(*s);
        break;
    }
    }
}

// The placeholder stays on screen while the shell's page awaits its first
// content, for a moment at most: drawn at once, the shell would show its
// loading covers for a frame only to be drawn again when the content lands.
void TilloraApp::holdPlaceholderFor(QWidget &shell)
{
    setUpdatesEnabled(false);
    // Gone with the hold: a release after the page was replaced, or while
    // the root is being destroyed, does nothing.
    m_placeholderHold = std::make_shared<bool>(true);
    const auto release = [this, hold = std::weak_ptr<bool>(m_placeholderHold)] {
        if (hold.expired())
            return;
        m_placeholderHold.reset();
        // The window first: released after it, the root would stay held.
        releaseWindow();
        setUpdatesEnabled(true);
        m_placeholderTimer.reset(); // last: it may be the timer calling
    };
    m_placeholderTimer = m_services.shell.clock().startTimer(kPlaceholderHold, release);
    // This hold's moment bounds the window's too.
    m_windowTimer.reset();
    design::first_content::whenShown(shell, release);
}

TilloraApp::~TilloraApp()
{
    releaseWindow();
}

void TilloraApp::holdWindowOverStartPicture()
{
    if (m_page != RootPage::launchPlaceholder || std::exchange(m_windowHeld, true))
        return;
    m_heldWindow = window();
    m_heldWindow->setUpdatesEnabled(false);
    m_windowTimer = m_services.shell.clock().startTimer(kPlaceholderHold, [this] { releaseWindow(); });
}

void TilloraApp::releaseWindow()
{
    if (QWidget *held = m_heldWindow.data()) {
        m_heldWindow.clear();
        held->setUpdatesEnabled(true);
        // What was marked for painting while held waits for a request that
        // the held sync used up: one is sent, after the root is released too.
        QCoreApplication::postEvent(held, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    }
    m_windowTimer.reset(); // last: it may be the timer calling
}

void TilloraApp::applyLanguage()
{
    AppState &state = m_services.state;
    const QString shown
        = shownLocale(state.settings().appLocale().value(), QLocale::system().name(), state.settings().enabledLanguages());
    syncFormattingDefaultLocale(shown);
    std::shared_ptr<const AppLocalizations> table = localizationsFor(shown);
    const bool sameLanguage = m_l10n && m_l10n->table().localeName() == table->localeName();
    if (!sameLanguage) {
        // Every screen below finds the table through l10n().
        delete m_l10n;
        m_l10n = new L10nScope(table, this);
        // Passed on after this turn, and only while the root still stands.
        QTimer::singleShot(0, this, [this, table] { m_services.state.settings().liveCatalogue().set(table); });
    }
    if (sameLanguage || !m_menuBar)
        return;
    // The pages took their words when they were built.
    m_pageBuilt = false;
    choosePage();
    syncTitle();
}

void TilloraApp::applyTheme()
{
    const ThemeChoice choice = m_services.state.settings().theme().value();
    const ThemeInputs in = themeInputs(choice, m_systemBrightness);
    m_theme = design::AppTheme::fromAccent(in.accent, in.brightness, choice.colorblind);
    // Set on the root, so every screen and dialog below it takes its colours
    // from the theme and nothing else in the process is touched.
    design::applyTheme(*this, m_theme);
    // Built before the menu bar, which holds the page.
    if (auto *s = m_menuBar ? shell() : nullptr)
        s->setThemeMode(choice.mode);
}

void TilloraApp::syncTitle()
{
    m_services.window.setTitle(
        composeWindowTitle(l10n(this), m_services.state.document().openDocument().value().name));
}

} // namespace tl::ui
