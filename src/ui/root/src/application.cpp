/*
 * Puts the application together: one widget that shows one screen at a time, and the parts behind
 * it. The constructor only wires them: the steps do the start's work, the boot decides their order
 * and reaches back through callbacks to mount a screen, build the root or end the process. start()
 * lets the boot run, which mounts the root or the failure screen. Teardown has a fixed order,
 * because the root reads a state that the steps own.
 */
#include "tl_ui_root/application.h"

#include "tl_design/error_boundary.h"
#include "tl_state/app_state.h"
#include "tl_state/document_database.h"
#include "tl_state/prefs/atomic_write.h"
#include "tl_ui_root/application_boot.h"
#include "tl_ui_root/application_steps.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/root_state.h"
#include "tl_ui_root/tillora_app.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace tl::ui {
namespace {

// The host's window: only its title follows the document.
class HostOwnedWindow final : public WindowHost {
public:
    explicit HostOwnedWindow(QWidget &root)
        : m_root(root)
    {
    }
    // window() is asked at each call, because it changes once the host has put the root into its
    // own window.
    void setTitle(const QString &title) override { m_root.window()->setWindowTitle(title); }
    void setBounds(const QRectF &) override { }
    QRectF bounds() const override { return m_root.window()->geometry(); }
    void showAndFocus() override { }
    std::vector<Display> displays() const override { return {}; }
    void onBoundsChanged(std::function<void()>) override { }

private:
    QWidget &m_root;
};

} // namespace

// Members are destroyed from the last to the first: the boot goes before the steps, window and
// writer it points to, and the shell before the steps that own its state. Keep that order when
// adding one.
struct Application::Parts {
    // The one atomic writer: the state's preference files and the window's bounds.
    AtomicFileWriter writer;
    RootState root;
    PageRegistry pages;
    std::unique_ptr<WindowHost> window;
    std::unique_ptr<ApplicationSteps> steps;
    // Made with the first root: it reads the state, which the start builds.
    std::unique_ptr<ShellState> shell;
    std::unique_ptr<ApplicationBoot> boot;
    QPointer<QWidget> mounted;
};

Application::Application(Options options, QWidget *parent)
    : QWidget(parent)
    , m_parts(std::make_unique<Parts>())
{
    // Both are dereferenced below. Thrown from the constructor, this also keeps ~Application,
    // which needs the boot, from running.
    if (!options.clock || !options.services)
        throw std::invalid_argument("Application: the clock and the services are required");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    Parts &p = *m_parts;
    if (options.placeWindow)
        p.window = std::make_unique<WidgetWindowHost>(*this);
    else
        p.window = std::make_unique<HostOwnedWindow>(*this);
    p.steps = std::make_unique<ApplicationSteps>(ApplicationSteps::Options {.clock = *options.clock,
        .services = *options.services,
        .channel = options.channel,
        .supportBase = options.preferenceBase,
        .fileWriter = &p.writer});
    p.pages.setReporter(&p.steps->errorReporter());
    const QString support = options.supportDirectory.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        : options.supportDirectory;
    auto exitProcess
        = options.exitProcess ? options.exitProcess : [](int code) { QCoreApplication::exit(code); };

    // Until the document manager exists, the home document is the one there is:
    // closing shows the welcome page over it and "continue" takes it back.
    MenuActions menu = MenuActions::doingNothing();
    // These callbacks refer to the heap-held Parts, so they stay valid after the constructor
    // returns. Before the first root is built there is no shell, and goTo does nothing.
    menu.goTo = [&p](DestinationId id) {
        if (p.shell)
            p.shell->goToDestination(id);
    };
    menu.close = [&p] { p.steps->sessions().setDocument({.showWelcome = true}); };
    WelcomeActions welcome = WelcomeActions::doingNothing();
    welcome.openHome = [&p] { p.steps->sessions().setDocument({}); };
    welcome.fileExists = [](const QString &path) { return QFileInfo::exists(path); };

    // Made last, as it takes pointers to the steps and the window. Its work after the first frame
    // is a zero timer tied to this widget, dropped if the widget goes first.
    p.boot = std::make_unique<ApplicationBoot>(ApplicationBoot::Options {
        .arguments = options.arguments,
        .supportDirectory = support,
        .fileWriter = &p.writer,
        .clock = options.clock,
        .steps = p.steps.get(),
        .window = p.window.get(),
        .channel = options.channel,
        .mount =
            [this, column](QWidget *screen) {
                Parts &parts = *m_parts;
                if (parts.mounted) {
                    column->removeWidget(parts.mounted);
                    // Destroyed from the event loop, so a call still running in the old screen can
                    // finish.
                    parts.mounted->deleteLater();
                }
                parts.mounted = screen;
                // The layout gives the screen this widget as parent, and with it an owner.
                column->addWidget(screen);
            },
        .buildRoot =
            [&p, menu, welcome] {
                AppState &state = *p.steps->state();
                if (!p.shell)
                    p.shell = std::make_unique<ShellState>(state);
                return new TilloraApp({state, *p.shell, p.root, p.pages, *p.window, menu, welcome});
            },
        .recordError = [&p](std::exception_ptr e) { p.steps->errorReporter().recordError(e, true); },
        .exitProcess = exitProcess,
        .afterFirstFrame
        = [this](std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); },
    });
}

Application::~Application()
{
    // Abandoned before the rest, since its callbacks mount screens and use the steps taken down
    // below.
    m_parts->boot->abandon();
    // The root screen reads the state: it goes first.
    delete m_parts->mounted.data();
    m_parts->steps->closeHomeDocument();
}

// The task is not awaited: it runs to its first suspension here and goes on from the event loop.
void Application::start()
{
    m_parts->boot->start();
}

QWidget *Application::mounted() const
{
    return m_parts->mounted;
}

AppState *Application::state() const
{
    return m_parts->steps->state();
}

} // namespace tl::ui
