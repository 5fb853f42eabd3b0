/*
 * Assembles the whole application from its options: credentials and identity, the application
 * steps, the document commands, the areas with the door between them, the prompts and finally the
 * boot. The constructor only wires these together; `start` sets the boot going, which then mounts
 * screens and builds the root through the callbacks given here. The parts live in one `Parts`
 * object and many callbacks hold references into it, so the order of construction matters and the
 * destructor takes things down in a fixed order. What can change during a run, such as the state,
 * the shell or the document manager, is looked up at the time of each call.
 */
#include "application_parts.h"

#include "tl_app_services/app_services.h"
#include "tl_app_services/link_opening.h"
#include "tl_app_version.h"
#include "tl_auth/secret_text.h"
#include "tl_cloud_rest/cloud_config.h"
#include "tl_design/error_boundary.h"
#include "tl_design/icons.h"
#include "tl_document/document_commands.h"
#include "tl_document/document_manager.h"
#include "tl_document/launch_covers.h"
#include "tl_report_grid/system_print.h"
#include "tl_state/app_state.h"
#include "tl_store/document_files.h"
#include "tl_ui_account/account_module.h"
#include "tl_ui_account/second_factor_dialog.h"
#include "tl_ui_accounts/accounts_destination.h"
#include "tl_ui_calculators/calculators_module.h"
#include "tl_ui_cloud/cloud_module.h"
#include "tl_ui_goals/goals_page.h"
#include "tl_ui_home/dashboard_page.h"
#include "tl_ui_lists/lists_destinations.h"
#include "tl_ui_mileage/mileage_page.h"
#include "tl_ui_passwords/passwords_module.h"
#include "tl_ui_portfolio/portfolio_page.h"
#include "tl_ui_register/register_destination.h"
#include "tl_ui_reports/reports_destination.h"
#include "tl_ui_schedules/schedules_destination.h"
#include "tl_ui_settings/settings_destination.h"
#include "tl_ui_splits/splits_page.h"
#include "tl_ui_transaction/transaction_module.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace tl::ui {

namespace {

// The breach list asked with the password's bytes in guarded memory.
std::function<QCoro::Task<bool>(const QString &)> breachQuery(auth::RangePasswordBreachCheck *check)
{
    // An empty function tells the receiver that there is no breach list to ask, which differs from
    // a function that answers false.
    if (!check)
        return nullptr;
    return [check](const QString &password) -> QCoro::Task<bool> {
        // The guarded copy lives in the coroutine's frame until the answer arrives. `password` is
        // a reference, read here before the first suspension and not after it.
        const SecretBytes bytes = auth::guardedUtf8(password);
        co_return co_await check->isBreached(bytes);
    };
}

} // namespace

std::vector<AreaModule> applicationModules(const AreaContext &context, const RootParts &root)
{
    // The constructor installs the modules in this order, so their destinations and hooks are also
    // collected in it. Only the shell and the import take root parts besides the common context.
    return {
        shellModule(context, root.shell),
        homeModule(context),
        accountsModule(context),
        goalsModule(context),
        registerModule(context),
        transactionModule(context),
        schedulesModule(context),
        portfolioModule(context),
        reportsModule(context),
        listsModule(context),
        splitsModule(context),
        mileageModule(context),
        cloudModule(context),
        calculatorsModule(context),
        passwordsModule(context),
        importModule(context, root.import),
        settingsModule(context),
        accountModule(context),
    };
}

Application::Application(Options options, QWidget *parent)
    : QWidget(parent)
    , m_parts(options.clock && options.services
              ? std::make_unique<Parts>(*options.clock, options.inHostWindow)
              : nullptr)
{
    // Checked before either pointer is used. As the constructor throws here, the destructor, which
    // relies on `m_parts`, does not run.
    if (!m_parts)
        throw std::invalid_argument("Application: the clock and the services are required");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    Parts &p = *m_parts;
    const SupportFolder preferences
        = options.preferenceBase ? SupportFolder(*options.preferenceBase) : SupportFolder::forCurrentUser();
    // Without reminder options `reminderParts` stays null, and the areas' `reminders` callback
    // below then gives a null pointer.
    if (options.reminders)
        p.reminderParts = std::make_unique<ReminderParts>(*options.reminders, preferences, p.writer);
    // Inside the host's window our first frame is the first screen: the host
    // shows its window at our first frame, and an empty one would be painted
    // only to be painted over, while the document opens.
    if (options.inHostWindow)
        hide();
    p.startPictureShownAt = options.startPictureShownAt;
    if (options.inHostWindow && !options.startPicture.isEmpty()) {
        // The shelf's key joins the application version, the update sequence and the running Qt
        // version, so a change in any of the three gives another key and icons drawn under the old
        // one are not taken for current.
        p.startPicture = std::make_unique<StartPictureKeeper>(options.startPicture);
        // Beside the picture: the icons of the first frames, drawn once per build.
        design::openIconShelf(QFileInfo(options.startPicture).dir().filePath(QStringLiteral("start-icons")),
            QByteArrayLiteral(TL_APP_VERSION "/" QT_STRINGIFY(TL_APP_UPDATE_SEQUENCE) "/") + qVersion());
    }
    p.window = std::make_unique<WidgetWindowHost>(*this,
        options.inHostWindow ? WidgetWindowHost::Placement::inHostWindow : WidgetWindowHost::Placement::own);
    if (options.messenger)
        p.failureChannel = std::make_unique<MessengerDocumentChannel>(*options.messenger);
    else
        p.failureChannel = std::make_unique<UnconnectedDocumentChannel>();
    // The system's store is made only when the caller passed none. Both kinds go behind the held
    // store below, so no call reaches either of them until that is opened.
    if (!options.credentials)
        p.ownCredentials = std::make_unique<KeychainCredentialStore>();
    p.heldCredentials = std::make_unique<HeldCredentialStore>(
        options.credentials ? *options.credentials : *p.ownCredentials);
    LinkOpener *links = options.links ? options.links : &options.services->links();
    // The identity client over the credential store, when the cloud names
    // its identity and token services. The stored session comes back once
    // the store opens, after the first frame.
    if (const cloud::CloudConfig *cloud = options.services->cloudConfig();
        cloud && cloud->identity && cloud->tokens) {
        // This client serves everything in the block: the identity service, the breach list, the
        // reset cancelling and the provider sign-in. When the block is skipped, those parts stay
        // null and the steps are given null pointers for them.
        p.identityHttp = std::make_unique<net::QtHttpClient>();
        // Without a folder of its own a failed removal is retried in this run only.
        QString removalMark;
        // A preference folder that cannot be had must not stop the application from being built:
        // the exception ends here and the mark's path stays empty.
        try {
            removalMark = preferences.filePath(QStringLiteral("session_removal_pending"));
        } catch (const std::exception &) {
        }
        p.refreshTokens
            = std::make_unique<auth::CredentialRefreshTokenStore>(*p.heldCredentials, removalMark);
        p.auth = std::make_unique<auth::RestAuthService>(auth::RestAuthService::Options {
            .endpoints = {.identity = *cloud->identity, .tokens = *cloud->tokens, .apiKey = cloud->apiKey},
            .http = *p.identityHttp,
            .store = *p.refreshTokens,
            .clock = *options.clock});
        p.signIn = std::make_unique<auth::RestSignInActions>(*p.auth);
        p.secondFactor = std::make_unique<auth::RestSecondFactorActions>(*p.auth, *options.clock);
        // The code is asked over the window the sign-in was started from.
        p.auth->setSecondFactorPrompt(secondFactorPrompt([this]() -> QWidget * {
            // Looked up each time a code is needed. With no active window, for instance while
            // another program has the focus, the application's own top-level window is used.
            QWidget *active = QApplication::activeWindow();
            return active ? active : window();
        }));
        if (cloud->breach)
            p.breachCheck = std::make_unique<auth::RangePasswordBreachCheck>(
                *cloud->breach, *p.identityHttp, *options.clock);
        // The client gets a callback for the token, not the token itself, so a fresh one is
        // fetched when it is needed. The callback holds a bare pointer to `p.auth`, which
        // therefore has to outlive its use.
        if (cloud->accountApi)
            p.resetCancel = std::make_unique<auth::TwoStepResetCancelClient>(
                cloud->accountApi->url(QString()),
                [auth = p.auth.get()] { return auth->forceFreshIdToken(); }, *p.identityHttp);
        const QSettings settings(options.services->cloudConfigFile(), QSettings::IniFormat);
        // `links` is captured as a pointer by value: the local variable ends with the constructor,
        // while the opener it points to has to last as long as the sign-in.
        p.providerSignIn = auth::desktopProviderSignInFor(
            settings, *p.auth, *p.identityHttp, *options.clock, [links](QUrl url) {
                return launchUrlReportingFailure(*links, url.toString(QUrl::FullyEncoded));
            });
        (void)p.auth->restoreSession();
    }
    std::function<QCoro::Task<TwoStepResetCancelOutcome>()> cancelReset;
    // Without the client `cancelReset` stays an empty function, so the steps can tell that
    // cancelling is not available.
    if (p.resetCancel)
        cancelReset = [cancel = p.resetCancel.get()] { return cancel->cancel(); };
    // Built after the identity parts because it takes bare pointers to them, and before the
    // commands, areas and boot, which all work through it. The launch check and launch reads are
    // moved out of `options`, so they must not be read from there afterwards. The `window`
    // callback is set only inside a host window; otherwise it is empty.
    p.steps = std::make_unique<ApplicationSteps>(ApplicationSteps::Options {.clock = *options.clock,
        .services = *options.services,
        .messenger = options.messenger,
        .uncaughtErrors = options.uncaughtErrors,
        .supportBase = options.preferenceBase,
        .fileWriter = &p.writer,
        .identity = {.authService = p.auth.get(),
            .signInActions = p.signIn.get(),
            .secondFactorActions = p.secondFactor.get(),
            .passwordBreached = breachQuery(p.breachCheck.get()),
            .twoStepResetNotices = options.services->twoStepResetNotices(),
            .cancelTwoStepReset = cancelReset,
            .secretClipboard = &options.services->secretClipboard(),
            .providerSignIn = p.providerSignIn.get()},
        .sodium = options.sodium,
        .window = options.inHostWindow ? std::function<QWidget *()>([this] { return window(); }) : nullptr,
        .credentials = p.heldCredentials.get(),
        .launchCheck = std::move(options.launchCheck),
        .launchReads = std::move(options.launchReads)});
    ApplicationSteps &steps = *p.steps;
    // Set before the destinations are added to `p.pages` further down.
    p.pages.setReporter(&steps.errorReporter());
    p.snacks = std::make_unique<design::SnackBarHost>(*options.clock);
    Clock &clock = *options.clock;
    // The window's bounds lie in the application-support folder itself, beside
    // (not in) the folder of the documents and the preference files.
    const QString support = options.supportDirectory.isEmpty()
        ? options.preferenceBase.value_or(db::applicationSupportDirectory())
        : options.supportDirectory;
    DocumentFileChooser *files = options.files;
    if (!files) {
        // The start folder is worked out by a callback each time, so the dialog follows the
        // document that is open then and not the one at construction.
        p.ownFiles
            = std::make_unique<QtDocumentFileChooser>(this, [&steps] { return documentDialogStart(steps); });
        files = p.ownFiles.get();
    }
    p.commands = std::make_unique<DocumentMenuCommands>(steps, *files, clock, *p.snacks);
    FileOpenDialog *importFiles = options.importFiles;
    if (!importFiles) {
        p.ownImportFiles = std::make_unique<QtFileOpenDialog>();
        importFiles = p.ownImportFiles.get();
    }
    // `preferences` is a local of this constructor; the copy among the parts gives the key file a
    // folder that lasts beyond it.
    p.importKeyFolder = std::make_unique<SupportFolder>(preferences);
    p.importKeyFile = std::make_unique<PreferenceFile>(
        *p.importKeyFolder, p.writer, QStringLiteral("legacy_data_file.json"), QStringLiteral("keyText"));

    // The areas, each over the one context, and the door between them.
    const auto over = [this] { return screenOnTop(); };
    // The shell does not exist yet, so each callback looks for it when called. Without one, `goTo`
    // and `closePage` do nothing and `pushPage` returns null without calling `make`. With one, the
    // page is made with the shell as its parent before it is pushed.
    p.door = std::make_unique<ModuleDoor>(ModuleDoor::ShellReach {.goTo =
                                                                      [&p](DestinationId id) {
                                                                          if (p.shell)
                                                                              p.shell->goToDestination(id);
                                                                      },
        .pushPage = [&p](const std::function<QWidget *(QWidget *)> &make) -> QWidget * {
            AppShell *shell = p.shownShell();
            if (!shell)
                return nullptr;
            QWidget *page = make(shell);
            shell->pushPage(page);
            return page;
        },
        .closePage =
            [&p](QWidget *page) {
                if (AppShell *shell = p.shownShell())
                    shell->closePage(page);
            }});
    // The callbacks for reminders, market and bank feed read `p` at each call, so an area sees
    // what is there at that moment, null included.
    SharedParts shared = documentParts(steps, clock);
    shared.reminders = [&p] { return p.reminderParts ? &p.reminderParts->capability : nullptr; };
    shared.openLink = [links](QString address) { (void)launchUrl(*links, address); };
    // Unlike `openLink`, which drops the outcome, this hands it back to the caller.
    shared.openPage = [links](QString address) { return launchUrlReportingFailure(*links, address); };
    shared.market = [&p] { return p.market.market.get(); };
    shared.bankFeed = [&p] { return p.bankFeed.feed.get(); };
    shared.snacks = p.snacks.get();
    shared.root = over;
    // Taken from `support`, while the areas' support folder is the program folder derived from it:
    // the two are different values and must not be swapped.
    p.cloudConfigFile = cloud::cloudConfigPath(support);
    // The program's own files (market.ini, mileage.ini) are in its folder.
    const QString program = programFolder(support);
    shared.supportFolder = program;
    // `state` dereferences the steps' pointer without a check, so an area may call it only while
    // the steps have a state.
    const AreaContext context {.state = [&steps]() -> AppState & { return *steps.state(); },
        .clock = clock,
        .printer = [](QWidget *parent) { return reports::systemPrintHandOff(parent); },
        .door = *p.door,
        .parts = std::move(shared)};
    const RootParts root {.shell = {.prompts = steps.prompts(),
                              .notices = [&steps] { return steps.notices(); },
                              .detach =
                                  [&steps](std::weak_ptr<document::DocumentSession> session, QString uid) {
                                      // With no document manager there is nothing to detach from
                                      // and the request is dropped. The session comes as a weak
                                      // pointer, so a waiting request does not keep a closed
                                      // document's session alive.
                                      if (document::DocumentManager *now = steps.documents())
                                          (void)detachFromSync(std::move(session), std::move(uid),
                                              now->currentPath(), steps.recents());
                                  }},
        .import = {.files = importFiles,
            .routes = options.importRoutes,
            .keyFile = p.importKeyFile.get(),
            .snapshotBeforeImport = [&steps] { return snapshotBeforeImportOf(steps.documents()); },
            .refreshDoctorNotice = [&steps] { return publishDoctorNoticeOf(steps.documents()); }}};
    for (AreaModule &module : applicationModules(context, root)) {
        // The door takes its share of the module and returns the rest, from which destinations,
        // hooks and prompts are gathered here. The pages, the hook run and the prompt routing
        // below all draw on these collections.
        AreaModule rest = p.door->install(std::move(module));
        for (Destination &destination : rest.destinations)
            p.pages.add(std::move(destination));
        std::ranges::move(rest.hooks, std::back_inserter(p.hooks));
        p.prompts.merge(rest.prompts);
    }
    // Run after the loop, since a hook installed earlier would miss those of the modules still to
    // come.
    p.installHooks(ShellHook::When::atStart, *this);
    // Parsed beside the start, until the first frames draw them.
    prepareShellIcons();
    document::DocumentPromptCells &prompts = *steps.prompts();
    // The prompt is looked up in `p.prompts` here, so this has to follow the loop that fills it.
    // The two routes differ in the cell they watch, the owner token they go by and the prompt they
    // show; the returned watches are kept among the parts.
    p.promptWatches.push_back(
        routePrompt(prompts.pendingUnlockPath, &document::LaunchCovers::pendingUnlockOwnerToken, steps,
            *p.commands, p.snacks.get(), p.prompts[PromptId::unlock], over));
    p.promptWatches.push_back(
        routePrompt(prompts.pendingLockUncertainPath, &document::LaunchCovers::pendingLockUncertainOwnerToken,
            steps, *p.commands, p.snacks.get(), p.prompts[PromptId::lockUncertain], over));

    // Both sets of actions are locals, so `buildRoot` below captures copies of them.
    const MenuActions menu = menuActions(*p.commands, steps, *p.door, over);
    const WelcomeActions welcome = welcomeActions(*p.commands, steps, *p.door, clock, over);
    // Made last, because it takes pointers to the steps, the window and the failure channel, and
    // its callbacks use nearly everything above. Work for after the first frame goes through a
    // zero timer tied to this widget: it runs on a later turn of the event loop, or not at all if
    // the widget has gone. The default exit asks the event loop to end, so code after the call
    // still runs.
    p.boot = std::make_unique<ApplicationBoot>(ApplicationBoot::Options {
        .arguments = options.arguments,
        .supportDirectory = support,
        .fileWriter = &p.writer,
        .clock = options.clock,
        .steps = p.steps.get(),
        .window = p.window.get(),
        .channel = p.failureChannel.get(),
        .mount = [this, column](QWidget *screen) { mount(*column, screen); },
        .buildRoot = [this, menu, welcome, program] { return buildRoot(menu, welcome, program); },
        .recordError = [&p](std::exception_ptr e) { p.steps->errorReporter().recordError(e, true); },
        .exitProcess
        = options.exitProcess ? options.exitProcess : [](int code) { QCoreApplication::exit(code); },
        .afterFirstFrame
        = [this](std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); },
        .beforeText = options.beforeText,
        .settled =
            [self = m_life.guard(this)] {
                // The guard was taken at construction; a boot that settles after this object has
                // gone finds it empty and does nothing.
                if (self)
                    self->settle();
            },
    });
}

Application::~Application()
{
    // First of all, since the boot's callbacks mount screens and use the parts taken down below.
    m_parts->boot->abandon();
    // It reads the notifier, which the process may let go before our children.
    delete m_parts->reminders.data();
    // The root screen reads the state: it goes first.
    delete m_parts->mounted.data();
    // Last, when no screen is left that reads the document's state.
    m_parts->steps->closeHomeDocument();
}

void Application::start()
{
    // Separate from the constructor, so the caller holds a complete object before the boot's
    // callbacks begin to reach it.
    m_parts->boot->start();
}

QWidget *Application::mounted() const
{
    return m_parts->mounted;
}

AppState *Application::state() const
{
    // Asked of the steps on each call and handed on unchecked, so a caller has to allow for null
    // and should not keep the pointer.
    return m_parts->steps->state();
}

ApplicationSteps &Application::steps() const
{
    return *m_parts->steps;
}

design::SnackBarHost &Application::snackBars() const
{
    return *m_parts->snacks;
}

} // namespace tl::ui
