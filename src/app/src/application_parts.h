#pragma once

// What the application module holds while it runs; the composition root's
// own state, shared by application.cpp and application_root.cpp.

#include "tl_app/application.h"

#include "root_parts.h"
#include "schedule_chores.h"
#include "start_picture_keeper.h"

#include "tl_app/application_steps.h"
#include "tl_app/document_channel.h"
#include "tl_app/document_menu_commands.h"
#include "tl_app/keychain_credential_store.h"
#include "tl_auth/password_breach_check.h"
#include "tl_auth/rest_auth_service.h"
#include "tl_auth/rest_second_factor_actions.h"
#include "tl_auth/rest_sign_in_actions.h"
#include "tl_auth/two_step_reset_cancel.h"
#include "tl_auth_desktop/desktop_provider_sign_in.h"
#include "tl_core/io/atomic_write.h"
#include "tl_design/feedback.h"
#include "tl_secrets/credential_store.h"
#include "tl_state/market_cells.h"
#include "tl_ui_root/application_boot.h"
#include "tl_ui_root/startup_marks.h"
#include "tl_ui_root/tillora_app.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"

#include <QPointer>

#include <map>
#include <memory>
#include <vector>

namespace tl::ui {

struct Application::Parts {
    Parts(Clock &clock, bool inHostWindow)
        : clock(clock)
        , inHostWindow(inHostWindow)
    {
    }
    Clock &clock;
    // Inside the host's window, which shows at our first frame.
    const bool inHostWindow;
    // The one atomic writer: the state's preference files and the window's bounds.
    AtomicFileWriter writer;
    // What the boot failure screen answers the host through.
    std::unique_ptr<DocumentChannel> failureChannel;
    std::unique_ptr<design::SnackBarHost> snacks;
    std::unique_ptr<DocumentFileChooser> ownFiles;
    std::unique_ptr<FileOpenDialog> ownImportFiles;
    // The installation's key text of the older product's data files.
    std::unique_ptr<SupportFolder> importKeyFolder;
    std::unique_ptr<PreferenceFile> importKeyFile;
    PageRegistry pages;
    std::unique_ptr<WindowHost> window;
    // The keys in the operating system's credential store, or the one put in;
    // reached only once the start has drawn its page. They outlive the
    // identity client, which outlives the state that hands it out.
    std::unique_ptr<CredentialStore> ownCredentials;
    std::unique_ptr<HeldCredentialStore> heldCredentials;
    // The identity client and its sign-in actions when cloud.ini names the
    // identity and token services; signed out for good otherwise.
    std::unique_ptr<net::HttpClient> identityHttp;
    std::unique_ptr<auth::CredentialRefreshTokenStore> refreshTokens;
    std::unique_ptr<auth::RestAuthService> auth;
    std::unique_ptr<auth::RestSignInActions> signIn;
    std::unique_ptr<auth::RestSecondFactorActions> secondFactor;
    // The sign-in with the identity provider cloud.ini names, where the build offers one.
    std::unique_ptr<auth::DesktopProviderSignIn> providerSignIn;
    // Asked before a sign-up when cloud.ini names the breach list.
    std::unique_ptr<auth::RangePasswordBreachCheck> breachCheck;
    // The account API's cancel of a two-step reset, when cloud.ini names the API.
    std::unique_ptr<auth::TwoStepResetCancelClient> resetCancel;
    std::unique_ptr<ApplicationSteps> steps;
    // Both read the steps' document services: they go first.
    std::unique_ptr<DocumentMenuCommands> commands;
    // The areas' dialogs and cards, and what they watch.
    std::unique_ptr<ModuleDoor> door;
    std::vector<ShellHook> hooks;
    std::map<PromptId, Prompt> prompts;
    std::vector<CellWatch> promptWatches;
    // Made with the first root: it reads the state, which the start builds.
    std::unique_ptr<ShellState> shell;
    // The quotes and rates of the open document, made with the first root;
    // gone before the state it follows.
    MarketParts market;
    // The SimpleFIN feed of the open document, made with the first root; gone before the state.
    BankFeedParts bankFeed;
    // Where the cloud's and the feeds' addresses are read.
    QString cloudConfigFile;
    std::unique_ptr<ApplicationBoot> boot;
    QPointer<QWidget> mounted;
    const StartupMarks marks = StartupMarks::fromEnvironment();
    bool rootMarked = false;
    std::optional<qint64> startPictureShownAt;
    std::unique_ptr<StartPictureKeeper> startPicture;
    // An offer to protect the open document is on screen or being decided.
    std::shared_ptr<bool> offering = std::make_shared<bool>(false);
    // The launch has settled: a shell shown from now on runs its chores.
    bool settled = false;
    // None without a notifier.
    std::unique_ptr<ReminderParts> reminderParts;
    // Made once the launch has settled, so nothing of it costs the start.
    QPointer<DocumentReminders> reminders;
    // The scripted round's command door of a test build, opened once the launch has settled.
    std::unique_ptr<QObject> syncScript;

    [[nodiscard]] AppShell *shownShell() const
    {
        auto *root = qobject_cast<TilloraApp *>(mounted.data());
        return root ? root->shell() : nullptr;
    }
    void installHooks(ShellHook::When when, QObject &owner)
    {
        for (const ShellHook &hook : hooks)
            if (hook.when == when && hook.install)
                hook.install(owner);
    }
};

} // namespace tl::ui
