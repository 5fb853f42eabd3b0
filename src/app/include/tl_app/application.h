#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_ui_destination/area_module.h"
#include "tl_ui_import/import_module.h"
#include "tl_ui_shell/shell_module.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tl::design {
class SnackBarHost;
}

namespace tl {
class AppServices;
class CredentialStore;
class LinkOpener;
class AppState;
class Clock;
namespace db {
class EarlyReads;
} // namespace db
namespace crypto {
class Sodium;
}
namespace schedule {
class ReminderNotifier;
}
namespace engine {
class BinaryMessenger;
class UncaughtErrorHook;
} // namespace engine
namespace document {
class LaunchQuickCheck;
} // namespace document
} // namespace tl

class QVBoxLayout;

namespace tl::ui {

struct MenuActions;
struct WelcomeActions;
class ApplicationSteps;
class DocumentFileChooser;
class TilloraApp;

// What the root hands the areas that take more than the shared parts.
struct RootParts {
    ShellModuleParts shell = {};
    ImportModuleParts import = {};
};

// Every area, as it exports its module over the one context: a new area is
// one more line here.
[[nodiscard]] std::vector<AreaModule> applicationModules(
    const AreaContext &context, const RootParts &root = {});

// Everything the application module builds at start, owned by the widget the
// module hands to the host: the state cells with the process's services in
// them, the boot and the root screen it mounts. UI thread.
class Application : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QStringList arguments = {};
        // The module's end of the byte channel with the host; none: no host.
        // Outlives this.
        engine::BinaryMessenger *messenger = nullptr;
        // Where the host's event loop sends an exception that escaped an
        // event handler; the start installs the crash reporter there. None:
        // no host. Outlives this.
        engine::UncaughtErrorHook *uncaughtErrors = nullptr;
        // The process's clock and services; both outlive this.
        Clock *clock = nullptr;
        AppServices *services = nullptr;
        // Where window_state.json lives; the application-support folder (the
        // preference base) when empty.
        QString supportDirectory = {};
        // Base of the per-user preference folder; none: the platform's.
        std::optional<QString> preferenceBase = std::nullopt;
        std::function<void(int code)> exitProcess = nullptr;
        // The document commands' file dialogs; none: the platform's. Outlives this.
        DocumentFileChooser *files = nullptr;
        // Inside the host, which puts this widget into its window once the
        // module's entry point has returned it; the start sets the window up
        // when it is there.
        bool inHostWindow = false;
        // Where the first frame is kept for the next start's window; empty:
        // nowhere. And when the host's window showed the one kept last
        // (steady clock, nanoseconds): that was the start's first frame.
        QString startPicture = {};
        std::optional<qint64> startPictureShownAt = std::nullopt;
        // Called before the start first measures text: the host may still
        // be setting the text engine up beside it. None: nothing to wait for.
        std::function<void()> beforeText = nullptr;
        // The crypto library of the documents' encryption; none: loaded at
        // its real costs. Outlives this.
        const crypto::Sodium *sodium = nullptr;
        // Where schedule reminders are shown; none: no reminders. Outlives this.
        schedule::ReminderNotifier *reminders = nullptr;
        // The import page's file dialog; none: the platform's. Outlives this.
        FileOpenDialog *importFiles = nullptr;
        // Where the import page sends the older product's files; routes left
        // empty are not offered.
        LegacyRoutes importRoutes = {};
        // Where the market-data keys are kept; none: the operating system's
        // credential store. Outlives this.
        CredentialStore *credentials = nullptr;
        // Where web pages open: links, the privacy policy, the identity
        // provider's sign-in; none: the services' opener. Outlives this.
        LinkOpener *links = nullptr;
        // The quick check of the document the arguments name, begun at the
        // module's entry; none: that open checks on its own.
        std::shared_ptr<document::LaunchQuickCheck> launchCheck = {};
        // The first page's reads of that document begun beside the check.
        std::shared_ptr<db::EarlyReads> launchReads = {};
    };

    explicit Application(Options options, QWidget *parent = nullptr);
    ~Application() override;

    // Runs the start-up sequence; the root screen appears inside this widget.
    void start();
    [[nodiscard]] QWidget *mounted() const;
    // The app-wide state, once the start has built it; null before.
    [[nodiscard]] AppState *state() const;
    // The start-up steps and the document services they made.
    [[nodiscard]] ApplicationSteps &steps() const;
    // Where the root's failure and notice snack bars are queued.
    [[nodiscard]] design::SnackBarHost &snackBars() const;

private:
    [[nodiscard]] QWidget *screenOnTop();
    void mount(QVBoxLayout &column, QWidget *screen);
    [[nodiscard]] QWidget *buildRoot(
        const MenuActions &menu, const WelcomeActions &welcome, const QString &programFolder);
    void settle();
    void keepStartPicture(TilloraApp &root);

    struct Parts;
    std::unique_ptr<Parts> m_parts;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
