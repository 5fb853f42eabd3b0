#include "tl_ui_root/tillora_app.h"

#include "tl_ui_root/platform.h"
#include "tl_ui_root/root_state.h"
#include "tl_ui_shell/app_menu_bar.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/shell_state.h"

#include "tl_l10n/l10n_context.h"

#include <QGuiApplication>
#include <QVBoxLayout>

namespace tl::ui {

TilloraApp::TilloraApp(RootServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_menuBar(new AppMenuBar(m_services.menu, this))
{
    // What "follow the system" means, read before our own palette applies.
    m_systemBrightness = QGuiApplication::palette().color(QPalette::Window).lightness() < 128
        ? design::Brightness::dark
        : design::Brightness::light;
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_menuBar);
    m_menuBar->setRecentDocuments(m_services.root.recentDocuments());

    connect(&m_services.root, &RootState::documentChanged, this, [this] {
        choosePage();
        syncTitle();
    });
    connect(&m_services.root, &RootState::coversChanged, this, &TilloraApp::choosePage);
    connect(&m_services.root, &RootState::themeChanged, this, &TilloraApp::applyTheme);
    connect(&m_services.root, &RootState::recentDocumentsChanged, this, [this] {
        const auto &recent = m_services.root.recentDocuments();
        m_menuBar->setRecentDocuments(recent);
        if (auto *welcome = qobject_cast<WelcomePage *>(page()))
            welcome->setRecentDocuments(recent);
    });
    applyTheme();
    choosePage();
    syncTitle();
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
    const auto &doc = m_services.root.document();
    const RootPage next = chooseRootPage(
        doc.showWelcome, m_services.root.launchCoverUp(), m_services.root.launchFileCoverUp());
    if (m_pageBuilt && next == m_page) {
        if (auto *s = shell())
            s->setDocument(doc.name, doc.path);
        return;
    }
    m_page = next;
    m_pageBuilt = true;
    // Pages are built inside the root so they take the theme's palette from the start.
    switch (next) {
    case RootPage::welcome: {
        auto *welcome = new WelcomePage(m_services.welcome, m_menuBar);
        welcome->setRecentDocuments(m_services.root.recentDocuments());
        m_menuBar->setChild(welcome);
        break;
    }
    case RootPage::launchPlaceholder:
        m_menuBar->setChild(new LaunchPlaceholder(m_menuBar));
        break;
    case RootPage::shell: {
        auto *s = new AppShell(m_services.shell, m_services.history, m_services.pages, m_menuBar);
        s->setDocument(doc.name, doc.path);
        s->setThemeMode(m_services.root.theme().mode);
        connect(s, &AppShell::themeModeRequested, this, [this](design::ThemeMode mode) {
            auto theme = m_services.root.theme();
            theme.mode = mode;
            m_services.root.setTheme(theme);
        });
        m_menuBar->setChild(s);
        break;
    }
    }
}

void TilloraApp::applyTheme()
{
    const auto &choice = m_services.root.theme();
    const design::Brightness brightness = choice.mode == design::ThemeMode::system ? m_systemBrightness
        : choice.mode == design::ThemeMode::dark                                   ? design::Brightness::dark
                                                 : design::Brightness::light;
    m_theme = design::AppTheme::fromAccent(
        design::presetById(choice.presetId).accent, brightness, choice.colorblind);
    // Set on the root, so every screen and dialog below it takes its colours
    // from the theme and nothing else in the process is touched.
    design::applyTheme(*this, m_theme);
    if (auto *s = shell())
        s->setThemeMode(choice.mode);
}

void TilloraApp::syncTitle()
{
    m_services.window.setTitle(composeWindowTitle(l10n(this), m_services.root.document().name));
}

} // namespace tl::ui
