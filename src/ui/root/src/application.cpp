#include "tl_ui_root/application.h"

#include "tl_design/error_boundary.h"
#include "tl_ui_root/application_boot.h"
#include "tl_ui_root/application_steps.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/root_state.h"
#include "tl_ui_root/tillora_app.h"
#include "tl_ui_shell/nav_history.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"

#include "tl_core/time/clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcApplication, "Application")

// Until crash reporting exists: failures go to the debug log, which release
// builds silence.
class DebugLogReporter final : public design::ErrorReporter {
public:
    void recordFrameworkError(const QString &details) override
    {
        qCDebug(lcApplication) << "framework error" << details;
    }
    void recordError(std::exception_ptr, bool fatal) override
    {
        qCDebug(lcApplication) << "error, fatal:" << fatal;
    }
};

// The host's window: only its title follows the document.
class HostOwnedWindow final : public WindowHost {
public:
    explicit HostOwnedWindow(QWidget &root)
        : m_root(root)
    {
    }
    void setTitle(const QString &title) override { m_root.window()->setWindowTitle(title); }
    void setBounds(const QRectF &) override { }
    QRectF bounds() const override { return m_root.window()->geometry(); }
    void showAndFocus() override { }
    std::vector<Display> displays() const override { return {}; }
    void onBoundsChanged(std::function<void()>) override { }

private:
    QWidget &m_root;
};

class BoundaryStep final : public ApplicationSteps {
public:
    BoundaryStep(Clock &clock, RootState &root, DocumentChannel *channel, design::ErrorReporter &reporter)
        : ApplicationSteps(clock, root, channel)
        , m_reporter(reporter)
    {
    }
    void installErrorBoundary() override
    {
        if (!m_boundary)
            m_boundary = std::make_unique<design::ErrorBoundary>(m_reporter);
    }

private:
    design::ErrorReporter &m_reporter;
    std::unique_ptr<design::ErrorBoundary> m_boundary;
};

} // namespace

struct Application::Parts {
    SystemClock clock;
    DebugLogReporter reporter;
    RootState root;
    ShellState shell;
    NavHistoryController history {shell};
    PageRegistry pages;
    std::unique_ptr<WindowHost> window;
    std::unique_ptr<BoundaryStep> steps;
    std::unique_ptr<ApplicationBoot> boot;
    QPointer<QWidget> mounted;
};

Application::Application(Options options, QWidget *parent)
    : QWidget(parent)
    , m_parts(std::make_unique<Parts>())
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    Parts &p = *m_parts;
    p.pages.setReporter(&p.reporter);
    if (options.placeWindow)
        p.window = std::make_unique<WidgetWindowHost>(*this);
    else
        p.window = std::make_unique<HostOwnedWindow>(*this);
    p.steps = std::make_unique<BoundaryStep>(p.clock, p.root, options.channel, p.reporter);
    const QString support = options.supportDirectory.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        : options.supportDirectory;
    auto exitProcess
        = options.exitProcess ? options.exitProcess : [](int code) { QCoreApplication::exit(code); };

    MenuActions menu = MenuActions::doingNothing();
    menu.goTo = [&p](DestinationId id) { p.shell.goToDestination(id); };
    menu.close = [&p] { p.root.setDocument({.showWelcome = true}); };
    WelcomeActions welcome = WelcomeActions::doingNothing();
    welcome.openHome = [&p] { p.root.setDocument({}); };
    welcome.fileExists = [](const QString &path) { return QFileInfo::exists(path); };

    p.boot = std::make_unique<ApplicationBoot>(ApplicationBoot::Options {
        .arguments = options.arguments,
        .supportDirectory = support,
        .clock = &p.clock,
        .steps = p.steps.get(),
        .window = p.window.get(),
        .channel = options.channel,
        .mount =
            [this, column](QWidget *screen) {
                Parts &parts = *m_parts;
                if (parts.mounted) {
                    column->removeWidget(parts.mounted);
                    parts.mounted->deleteLater();
                }
                parts.mounted = screen;
                column->addWidget(screen);
            },
        .buildRoot =
            [&p, menu, welcome] {
                return new TilloraApp({p.root, p.shell, p.history, p.pages, *p.window, menu, welcome});
            },
        .recordError = [&p](std::exception_ptr e) { p.reporter.recordError(e, true); },
        .exitProcess = exitProcess,
        .afterFirstFrame
        = [this](std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); },
    });
}

Application::~Application()
{
    m_parts->boot->abandon();
    m_parts->steps->closeHomeDocument();
}

void Application::start()
{
    m_parts->boot->start();
}

QWidget *Application::mounted() const
{
    return m_parts->mounted;
}

} // namespace tl::ui
