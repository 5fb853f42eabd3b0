#include "tl_app/application.h"
#include "tl_app_services/app_services.h"
#include "tl_app_services/link_opening.h"
#include "tl_state/market_cells.h"

#include <QSettings>

#include "schedule_chores.h"

#include "tl_app/application_steps.h"
#include "tl_app/document_channel.h"
#include "tl_app/document_menu_commands.h"
#include "tl_app/keychain_credential_store.h"
#include "tl_app/shell_helpers.h"
#include "tl_core/async/async.h"
#include "tl_core/io/atomic_write.h"
#include "tl_core/swallowed.h"
#include "tl_design/error_boundary.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/snack_bar_view.h"
#include "tl_document/attachment_service.h"
#include "tl_document/backup_service.h"
#include "tl_document/doctor_service.h"
#include "tl_document/document_cells.h"
#include "tl_document/document_commands.h"
#include "tl_document/document_database.h"
#include "tl_document/document_encryption.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_notices.h"
#include "tl_document/document_session.h"
#include "tl_document/launch_covers.h"
#include "tl_document/recent_documents.h"
#include "tl_document/stale_key_containers.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/keychain.h"
#include "tl_report_grid/system_print.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_schedule/schedule_reminders.h"
#include "tl_state/app_state.h"
#include "tl_state/document_passwords.h"
#include "tl_state/legacy_imports.h"
#include "tl_state/payee_tidy_runs.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_state/statement_imports.h"
#include "tl_store/app_database.h"
#include "tl_store/document_files.h"
#include "tl_ui_accounts/accounts_destination.h"
#include "tl_ui_calculators/calculator_dialogs.h"
#include "tl_ui_goals/goals_page.h"
#include "tl_ui_home/dashboard_page.h"
#include "tl_ui_import/import_pages.h"
#include "tl_ui_import/tlj_open_flow.h"
#include "tl_ui_lists/lists_destinations.h"
#include "tl_ui_mileage/mileage_page.h"
#include "tl_ui_passwords/encryption_dialogs.h"
#include "tl_ui_passwords/protection_offer.h"
#include "tl_ui_passwords/unlock_document_dialog.h"
#include "tl_ui_portfolio/portfolio_page.h"
#include "tl_ui_register/register_destination.h"
#include "tl_ui_reports/reports_destination.h"
#include "tl_ui_root/application_boot.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/startup_marks.h"
#include "tl_ui_root/tillora_app.h"
#include "tl_ui_schedules/schedule_form.h"
#include "tl_ui_schedules/schedules_destination.h"
#include "tl_ui_settings/doctor_dialog.h"
#include "tl_ui_settings/settings_destination.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/document_prompts.h"
#include "tl_ui_shell/number_format_notice_dialog.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"
#include "tl_ui_transaction/transaction_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tl::ui {
namespace {

Q_LOGGING_CATEGORY(lcApplication, "Application")

// One offer at a time; a failure to read the document is only logged.
QCoro::Task<void> offerProtection(
    QPointer<QWidget> over, DocumentPasswords &passwords, std::shared_ptr<bool> busy)
{
    if (*busy)
        co_return;
    *busy = true;
    try {
        (void)co_await maybeOfferProtection(over, passwords);
    } catch (const std::exception &error) {
        qCInfo(lcApplication).noquote()
            << QStringLiteral("protection offer skipped: ") + QString::fromUtf8(error.what());
    }
    *busy = false;
}

// The open document's file, the home document's too: its attachments lie beside it.
QString openDocumentPath(ApplicationSteps &steps)
{
    document::DocumentManager *documents = steps.documents();
    if (!documents)
        return {};
    return documents->current().path.value_or(documents->homePath());
}

using DocumentsAccess = std::function<document::DocumentManager *()>;

// The downgrade notice over the screen once nothing lies above it, and only
// for the document it was judged for.
void showDowngradeNoticeOnTop(
    QPointer<QWidget> over, DocumentsAccess documents, document::DowngradeNotice notice)
{
    document::DocumentManager *manager = documents();
    if (!over || !manager || manager->current().session != notice.session)
        return;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        QTimer::singleShot(std::chrono::milliseconds(16), over.data(),
            [over, documents, notice] { showDowngradeNoticeOnTop(over, documents, notice); });
        return;
    }
    (void)document::markDowngradeNoticeShown(notice);
    (void)downgradeNoticeDialog(l10n(over.data()).render(notice.text), over.data());
}

// Takes the open document off its synced identity: its uid, the file side of
// the device binding, and the uid its recent entry carries.
QCoro::Task<void> detachFromSync(std::weak_ptr<document::DocumentSession> weak, QString documentUid,
    QString recentPath, document::RecentDocuments *recents)
{
    const std::shared_ptr<document::DocumentSession> session = weak.lock();
    if (!session)
        co_return;
    try {
        auto clearing = session->run([documentUid](db::AppDatabase &database) {
            document::DocumentSyncBinding binding;
            binding.clearLocalDocumentUid(database);
            binding.clearFileSide(database, documentUid);
        });
        co_await clearing;
        if (recents) {
            auto forgetting = recents->clearDocumentUid(recentPath);
            co_await forgetting;
        }
    } catch (...) {
        logSwallowed(lcApplication(), "detaching a duplicate from sync");
    }
}

// The offer to detach the open document from the other file that shares its synced data.
void offerDetachDuplicate(QPointer<QWidget> over, DocumentsAccess documents,
    document::RecentDocuments *recents, const document::SameDeviceDuplicate &duplicate)
{
    document::DocumentManager *manager = documents();
    if (!over || !manager || manager->current().session != duplicate.session)
        return;
    std::weak_ptr<document::DocumentSession> session = duplicate.session;
    const auto stillActive = [over, documents, session] {
        document::DocumentManager *now = documents();
        return over && now && now->current().session == session.lock();
    };
    (void)detachChoiceDialog(
        l10n(over.data()).shellDetachDuplicateBody(duplicate.otherPath), stillActive,
        [documents, recents, session, uid = duplicate.documentUid](bool detach) {
            document::DocumentManager *now = documents();
            if (detach && now)
                (void)detachFromSync(session, uid, now->currentPath(), recents);
        },
        over.data());
}

// The pre-import backup of the open document; the import goes on without one.
QCoro::Task<void> snapshotBeforeImportOf(QPointer<document::DocumentManager> documents)
{
    if (!documents)
        co_return;
    auto backup = documents->snapshotBeforeImport();
    (void)co_await backup;
}

// The doctor's audit again after an import, for the shell's badge; its failures are its own.
QCoro::Task<void> publishDoctorNoticeOf(QPointer<document::DocumentManager> documents)
{
    if (!documents)
        co_return;
    document::DoctorService doctor(
        documents->current().session, document::AttachmentService(documents->currentPath()), NumberMarks {});
    auto publishing = document::publishDoctorNotice(doctor, [documents](int count) {
        if (documents)
            documents->setDoctorNoticeCount(count);
    });
    co_await publishing;
}

// Completes once the page has gone (at once for none).
QCoro::Task<void> untilClosed(QPointer<QWidget> page)
{
    if (!page)
        co_return;
    auto closed = std::make_shared<OneShot<>>();
    auto waiting = closed->wait();
    QObject::connect(page, &QObject::destroyed, [closed] { closed->set(); });
    co_await waiting;
}

// Tries again every frame until `show` succeeds or the tries are used up.
void whenShown(QObject *context, std::function<bool()> show, int tries)
{
    if (show() || tries <= 0)
        return;
    QTimer::singleShot(std::chrono::milliseconds(20), context,
        [context, show = std::move(show), tries] { whenShown(context, show, tries - 1); });
}

} // namespace

static std::shared_ptr<ui::TileLoader> mileageTileLoader(const QString &supportFolder)
{
    if (supportFolder.isEmpty())
        return std::make_shared<ui::NoTileLoader>();
    // The map's tile service (https, or http on loopback), or a folder of
    // tiles standing in for it; neither: the map draws its ground only.
    const QSettings settings(
        QDir(supportFolder).filePath(QStringLiteral("mileage.ini")), QSettings::IniFormat);
    return ui::tileLoaderFor(settings.value(QStringLiteral("tiles/host")).toString(),
        settings.value(QStringLiteral("tiles/folder")).toString());
}

std::vector<Destination> applicationDestinations(
    const DestinationContext &context, const QString &supportFolder)
{
    return {
        dashboardDestination(context),
        accountsDestination(context),
        registerDestination(context),
        schedulesDestination(context),
        portfolioDestination(context),
        reportsDestination(context),
        categoriesDestination(context),
        payeesDestination(context),
        banksDestination(context),
        tagsDestination(context),
        mileageDestination(context, mileageTileLoader(supportFolder)),
        settingsDestination(context),
    };
}

struct Application::Parts {
    // The one atomic writer: the state's preference files and the window's bounds.
    AtomicFileWriter writer;
    // What the boot failure screen answers the host through.
    std::unique_ptr<DocumentChannel> failureChannel;
    std::unique_ptr<design::SnackBarHost> snacks;
    std::unique_ptr<DocumentFileChooser> ownFiles;
    std::unique_ptr<FileOpenDialog> ownImportFiles;
    FileOpenDialog *importFiles = nullptr;
    LegacyRoutes importRoutes;
    // What File > Import does; the pages reach it through their services.
    std::function<void()> importData;
    // The installation's key text of the older product's data files.
    std::unique_ptr<SupportFolder> importKeyFolder;
    std::unique_ptr<PreferenceFile> importKeyFile;
    PageRegistry pages;
    std::unique_ptr<WindowHost> window;
    std::unique_ptr<ApplicationSteps> steps;
    // Both read the steps' document services: they go first.
    std::unique_ptr<DocumentMenuCommands> commands;
    CellWatch openErrorWatch;
    CellWatch openNoticeWatch;
    CellWatch unlockWatch;
    CellWatch lockUncertainWatch;
    CellWatch noticeDueWatch;
    CellWatch undoWatch;
    // Made with the first root: it reads the state, which the start builds.
    std::unique_ptr<ShellState> shell;
    // The quotes and rates of the open document, made with the first root;
    // gone before the state it follows. The keys in the operating system's
    // credential store, or the one put in.
    std::unique_ptr<CredentialStore> ownCredentials;
    CredentialStore *credentials = nullptr;
    // The same store, reached only once the start has drawn its page.
    std::unique_ptr<HeldCredentialStore> heldCredentials;
    std::unique_ptr<SecureKeyValueStore> keyStore;
    std::unique_ptr<MarketCells> market;
    std::unique_ptr<ApplicationBoot> boot;
    QPointer<QWidget> mounted;
    const StartupMarks marks = StartupMarks::fromEnvironment();
    bool rootMarked = false;
    // An offer to protect the open document is on screen or being decided.
    std::shared_ptr<bool> offering = std::make_shared<bool>(false);
    // The launch has settled: a shell shown from now on runs its chores.
    bool settled = false;
    // The process's notifier behind the person's permission, and what screens
    // say of it; none without a notifier. Nothing of it reads or asks
    // anything before a form or the settled launch needs it.
    struct Reminders {
        Reminders(schedule::ReminderNotifier &system, SupportFolder where, AtomicFileWriter &writer)
            : folder(std::move(where))
            , preferences(folder, writer)
            , notifier(system, preferences)
            , capability(notifier)
        {
        }
        SupportFolder folder;
        schedule::FileReminderPreferences preferences;
        schedule::PermittedReminderNotifier notifier;
        schedule::ReminderCapability capability;
    };
    std::unique_ptr<Reminders> reminderParts;
    [[nodiscard]] schedule::ReminderCapability *reminderCapability() const
    {
        return reminderParts ? &reminderParts->capability : nullptr;
    }
    // Made once the launch has settled, so nothing of it costs the start.
    QPointer<DocumentReminders> reminders;
};

Application::Application(Options options, QWidget *parent)
    : QWidget(parent)
    , m_parts(std::make_unique<Parts>())
{
    if (!options.clock || !options.services)
        throw std::invalid_argument("Application: the clock and the services are required");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    Parts &p = *m_parts;
    if (options.reminders)
        p.reminderParts = std::make_unique<Parts::Reminders>(*options.reminders,
            options.preferenceBase ? SupportFolder(*options.preferenceBase) : SupportFolder::forCurrentUser(),
            p.writer);
    // Inside the host's window our first frame is the first screen: the host
    // shows its window at our first frame, and an empty one would be painted
    // only to be painted over, while the document opens.
    if (options.inHostWindow)
        hide();
    p.window = std::make_unique<WidgetWindowHost>(*this,
        options.inHostWindow ? WidgetWindowHost::Placement::inHostWindow : WidgetWindowHost::Placement::own);
    if (options.messenger)
        p.failureChannel = std::make_unique<MessengerDocumentChannel>(*options.messenger);
    else
        p.failureChannel = std::make_unique<UnconnectedDocumentChannel>();
    p.steps = std::make_unique<ApplicationSteps>(ApplicationSteps::Options {.clock = *options.clock,
        .services = *options.services,
        .messenger = options.messenger,
        .uncaughtErrors = options.uncaughtErrors,
        .supportBase = options.preferenceBase,
        .fileWriter = &p.writer,
        .sodium = options.sodium});
    p.pages.setReporter(&p.steps->errorReporter());
    p.snacks = std::make_unique<design::SnackBarHost>(*options.clock);
    if (!options.credentials)
        p.ownCredentials = std::make_unique<KeychainCredentialStore>();
    p.credentials = options.credentials ? options.credentials : p.ownCredentials.get();
    p.heldCredentials = std::make_unique<HeldCredentialStore>(*p.credentials);
    Clock &clock = *options.clock;
    // What one screen opens of another's. A page is built with the shell,
    // after the start made the state and this attempt's document services.
    const auto dialogs = [&p, &clock] {
        AppState &state = *p.steps->state();
        return TransactionDialogServices {.state = state,
            .clock = clock,
            .documentPath = [&p] { return openDocumentPath(*p.steps); },
            .amountFunctions = documentAmountFunctions(state, clock)};
    };
    // The schedule form, modal over its parent, on a stored schedule or on
    // values taken from elsewhere.
    const auto scheduleForm = [&p, &clock](QWidget *parent, std::optional<schedule::ScheduleItem> item,
                                  std::optional<schedule::SchedulePrefill> prefill) {
        AppState &state = *p.steps->state();
        auto service = std::make_shared<schedule::ScheduleService>(
            state.document().database(), state.document().undo(), clock);
        auto *dialog = new ScheduleFormDialog({.state = state,
                                                  .service = *service,
                                                  .clock = clock,
                                                  .item = std::move(item),
                                                  .prefill = std::move(prefill),
                                                  .reminders = p.reminderCapability()},
            parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QObject::destroyed, parent, [service] {});
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    };
    DestinationServices services {
        .goTo =
            [&p](DestinationId id) {
                if (p.shell)
                    p.shell->goToDestination(id);
            },
        .newTransaction =
            [dialogs](QWidget *parent, qint64 accountId, const std::optional<TransactionPrefill> &copy) {
                openTransactionDialog(parent, dialogs(), accountId, copy);
            },
        .editTransaction
        = [dialogs](QWidget *parent,
              qint64 transactionId) { openTransactionEditor(parent, dialogs(), transactionId); },
        .enterSchedule =
            [&p, dialogs](QWidget *parent, schedule::ScheduleEntry entry) {
                return enterScheduleIntoRegister(parent, dialogs(), std::move(entry));
            },
        .newSchedule
        = [scheduleForm](QWidget *parent,
              const schedule::SchedulePrefill &prefill) { scheduleForm(parent, std::nullopt, prefill); },
        .editSchedule = [scheduleForm](QWidget *parent,
                            const schedule::ScheduleItem &item) { scheduleForm(parent, item, std::nullopt); },
        .importData =
            [&p] {
                if (p.importData)
                    p.importData();
            },
        .reconcile =
            [&p] {
                auto *root = qobject_cast<TilloraApp *>(p.mounted.data());
                if (AppShell *shell = root ? root->shell() : nullptr)
                    Q_EMIT shell->reconcileRequested();
            },
        .reminders = [&p] { return p.reminderCapability(); },
        .documents = [&p] { return p.steps->documents(); },
        .documentCells = [&p] { return p.steps->documentCells(); },
        .staleContainers =
            [&p] {
                ApplicationSteps &steps = *p.steps;
                QList<QString> recent;
                if (steps.recents())
                    for (const auto &entry : steps.recents()->list().value())
                        recent << entry.path;
                return document::findStaleTlKeysContainers(steps.documentFolder(), recent);
            },
        .enableEncryption = [&p](QWidget *over) { showEnableEncryptionDialog(over, p.steps->passwords()); },
        .changePassword = [&p](QWidget *over) { showChangePasswordDialog(over, p.steps->passwords()); },
        .openLink
        = [links = &options.services->links()](QString address) { (void)launchUrl(*links, address); },
        .market = [&p] { return p.market.get(); },
    };
    // The window's bounds lie in the application-support folder itself, beside
    // (not in) the folder of the documents and the preference files.
    const QString support = options.supportDirectory.isEmpty()
        ? options.preferenceBase.value_or(db::applicationSupportDirectory())
        : options.supportDirectory;
    for (Destination &destination :
        applicationDestinations({.state = [&p]() -> AppState & { return *p.steps->state(); },
        .clock = clock,
        .printer = [](QWidget *parent) { return reports::systemPrintHandOff(parent); },
        .services = std::move(services)},
            support))
        p.pages.add(std::move(destination));
    auto exitProcess
        = options.exitProcess ? options.exitProcess : [](int code) { QCoreApplication::exit(code); };

    DocumentFileChooser *files = options.files;
    if (!files) {
        // The dialogs start where the user's documents are, never in the process's folder.
        p.ownFiles = std::make_unique<QtDocumentFileChooser>(this, [&p] {
            ApplicationSteps &steps = *p.steps;
            std::optional<QString> open;
            QString data;
            if (document::DocumentManager *documents = steps.documents()) {
                open = documents->current().path;
                data = QFileInfo(documents->homePath()).absolutePath();
            }
            QStringList recent;
            if (steps.recents())
                for (const auto &entry : steps.recents()->list().value())
                    recent << entry.path;
            return documentDialogFolder(
                open, recent, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), data);
        });
        files = p.ownFiles.get();
    }
    p.commands = std::make_unique<DocumentMenuCommands>(*p.steps, *files, *options.clock, *p.snacks);
    // A notice about how an open went is shown once, as a passing snack bar.
    p.openNoticeWatch = p.steps->prompts()->openNotice.subscribe([&p, this] {
        const std::optional<Message> notice = p.steps->prompts()->openNotice.value();
        if (!notice)
            return;
        p.snacks->show(design::SnackBar::notice(l10n(this).render(*notice)));
        QTimer::singleShot(0, p.snacks.get(), [&p] { p.steps->prompts()->openNotice.set(std::nullopt); });
    });
    // A failure the document commands leave is shown once, wherever the user is.
    p.openErrorWatch = p.steps->prompts()->openError.subscribe([&p, this] {
        const std::optional<Message> error = p.steps->prompts()->openError.value();
        if (!error)
            return;
        p.snacks->showFailureSnackBarOnce(l10n(this).render(*error));
        QTimer::singleShot(0, p.snacks.get(), [&p] { p.steps->prompts()->openError.set(std::nullopt); });
    });

    // A path handed to the password or the lock prompt takes its launch
    // cover token along; whatever becomes of the prompt, the cover comes
    // down afterwards, so the placeholder never waits for nobody.
    auto takeOver = [&p](SettableCell<std::optional<QString>> &pending,
                        SettableCell<document::CoverToken> &(document::LaunchCovers::*tokenCell)(),
                        std::function<void(const QString &path, std::function<void()> done)> prompt) {
        return pending.subscribe([&p, &pending, tokenCell, prompt] {
            if (!pending.value())
                return;
            QTimer::singleShot(0, p.snacks.get(), [&p, &pending, tokenCell, prompt] {
                const std::optional<QString> path = pending.value();
                document::LaunchCovers *covers = p.steps->covers();
                if (!path || !covers)
                    return;
                pending.set(std::nullopt);
                const document::CoverToken token = (covers->*tokenCell)().value();
                (covers->*tokenCell)().set(nullptr);
                prompt(*path, [covers, token] {
                    covers->launchCover().set(false);
                    covers->releaseLaunchFileCoverOwner(token);
                });
            });
        });
    };
    document::DocumentPromptCells &prompts = *p.steps->prompts();
    p.unlockWatch = takeOver(prompts.pendingUnlockPath, &document::LaunchCovers::pendingUnlockOwnerToken,
        [this, &p](const QString &path, std::function<void()> done) {
            // Over the root screen, whose theme it takes.
            QWidget *over = p.mounted ? p.mounted.data() : static_cast<QWidget *>(this);
            showUnlockDocumentDialog(over, p.steps->passwords(), path, [done](bool) { done(); });
        });
    p.lockUncertainWatch
        = takeOver(prompts.pendingLockUncertainPath, &document::LaunchCovers::pendingLockUncertainOwnerToken,
            [this, &p](const QString &path, std::function<void()> done) {
                // Over the root screen, in its words.
                QWidget *over = p.mounted ? p.mounted.data() : static_cast<QWidget *>(this);
                (void)lockUncertainDialog(
                    [&p, path, done](bool open) {
                        done();
                        if (open)
                            p.commands->openAnyway(path);
                    },
                    over);
            });

    p.importRoutes = options.importRoutes;
    p.importFiles = options.importFiles;
    if (!p.importFiles) {
        p.ownImportFiles = std::make_unique<QtFileOpenDialog>();
        p.importFiles = p.ownImportFiles.get();
    }
    p.importKeyFolder = std::make_unique<SupportFolder>(
        options.preferenceBase ? SupportFolder(*options.preferenceBase) : SupportFolder::forCurrentUser());
    p.importKeyFile = std::make_unique<PreferenceFile>(
        *p.importKeyFolder, p.writer, QStringLiteral("legacy_data_file.json"), QStringLiteral("keyText"));
    // The import page over the shell of the open document; none without one,
    // so nothing is imported with no document to write to.
    const auto showImport = [&p]() -> QPointer<QWidget> {
        auto *root = qobject_cast<TilloraApp *>(p.mounted.data());
        AppShell *shell = root ? root->shell() : nullptr;
        AppState *state = p.steps->state();
        if (!shell || !state || !state->document().database().value())
            return nullptr;
        const QPointer<AppShell> over(shell);
        const QPointer<document::DocumentManager> documents(p.steps->documents());
        const auto closePage = [over](QWidget *page) {
            if (over)
                over->closePage(page);
        };
        LegacyRoutes routes = p.importRoutes;
        if (!routes.tlj && !routes.legacy) {
            Cell<DocumentDatabase *> *database = &state->document().database();
            PreferenceFile *keyFile = p.importKeyFile.get();
            LegacyImportServices page {.imports = std::make_shared<LegacyImports>(*database),
                .tidyPayees = [database]() -> QCoro::Task<PayeeTidyOutcome> {
                    PayeeTidyRuns runs(*database, {});
                    auto loading = runs.load({});
                    const PayeeTidyLoad load = co_await loading;
                    auto applying = runs.apply(load.plan);
                    co_return co_await applying;
                },
                .marks = &state->settings().numberMarks(),
                .files = p.importFiles,
                .snapshotBeforeImport = [documents] { return snapshotBeforeImportOf(documents); },
                .refreshDoctorNotice = [documents] { return publishDoctorNoticeOf(documents); },
                .refreshBaseCurrency = nullptr,
                .goToRegister =
                    [&p] {
                        if (p.shell)
                            p.shell->goToDestination(DestinationId::register_);
                    },
                .closePage = closePage};
            routes = legacyImportRoutes({.page = std::move(page),
                .keyText = [keyFile]() -> QCoro::Task<TljKeyText> {
                    auto loading = keyFile->load();
                    const std::optional<QString> text = co_await loading;
                    co_return TljKeyText {text.value_or(QString())};
                },
                .openerProvider = nullptr});
        }
        ImportServices services {.imports = std::make_shared<StatementImports>(state->document().database()),
            .marks = &state->settings().numberMarks(),
            .files = p.importFiles,
            .snapshotBeforeImport = [documents] { return snapshotBeforeImportOf(documents); },
            .refreshDoctorNotice = [documents] { return publishDoctorNoticeOf(documents); },
            .pushPage =
                [over](QWidget *page) {
                    if (over)
                        over->pushPage(page);
                    else
                        delete page;
                },
            .closePage = closePage,
            .routes = routes};
        auto *page = new UnifiedImportPage(std::move(services), shell);
        shell->pushPage(page);
        return page;
    };
    // With no document open the home document opens first, as "Continue with
    // the default document" does, and the import page comes over its shell.
    const auto import = [&p, showImport] {
        if (showImport())
            return;
        document::DocumentManager *documents = p.steps->documents();
        if (!documents)
            return;
        documents->openHome();
        whenShown(
            p.snacks.get(), [showImport] { return !showImport().isNull(); }, 250);
    };

    // Every document command goes through the current attempt's manager.
    DocumentMenuCommands &commands = *p.commands;
    // What is not wired here is not built yet: its command stays disabled.
    MenuActions menu;
    menu.goTo = [&p](DestinationId id) {
        if (p.shell)
            p.shell->goToDestination(id);
    };
    menu.newDocument = [&commands] { commands.newDocument(); };
    menu.open = [&commands] { commands.open(); };
    menu.saveCopy = [&commands] { commands.saveCopy(); };
    menu.close = [&commands] { commands.close(); };
    menu.archive = [this, &p, &commands] { commands.archive(p.mounted ? p.mounted.data() : this); };
    menu.openRecent = [&commands](const document::DocumentMeta &entry) { commands.openRecent(entry.path); };
    menu.import = import;
    p.importData = import;
    menu.checkDocument = [this, &p] {
        document::DocumentManager *documents = p.steps->documents();
        document::DocumentCells *cells = p.steps->documentCells();
        if (documents && cells)
            showDoctorDialog(p.mounted ? p.mounted.data() : this, doctorServicesOf(*documents, *cells));
    };
    const auto calculator = [this, &p, clock = options.clock](auto show) {
        return [this, &p, clock, show] {
            if (AppState *state = p.steps->state())
                show(p.mounted ? p.mounted.data() : static_cast<QWidget *>(this),
                    CalculatorEnv {state->calculators(), *clock});
        };
    };
    menu.loanCalculator = calculator(&showLoanCalculator);
    menu.mortgageCalculator = calculator(&showMortgageCalculator);
    menu.savingsCalculator = calculator(&showSavingsCalculator);
    WelcomeActions welcome;
    welcome.openHome = [&p] {
        if (document::DocumentManager *documents = p.steps->documents())
            documents->openHome();
    };
    welcome.newDocument = [&commands] { commands.newDocument(); };
    welcome.open = [&commands] { commands.open(); };
    welcome.import = import;
    welcome.openRecent = [&commands](const QString &path) { commands.openRecent(path); };
    welcome.removeRecent = [&commands](const QString &path) { commands.removeRecent(path); };
    welcome.fileExists = [](const QString &path) { return QFileInfo::exists(path); };
    welcome.now = [clock = options.clock] { return clock->now(); };

    const auto startReminders = [this, clock = options.clock] {
        Parts &parts = *m_parts;
        AppState *state = parts.steps->state();
        if (!parts.reminderParts || parts.reminders || !state)
            return;
        Parts::Reminders &r = *parts.reminderParts;
        (void)r.notifier.initialize();
        // A form that asked before this was told of a notifier not yet started.
        r.capability.refresh();
        parts.reminders = new DocumentReminders(*this,
            {.state = *state,
                .documents = parts.steps->documents(),
                .clock = *clock,
                .notifier = r.notifier,
                .preferences = r.preferences,
                .capability = &r.capability});
    };
    p.boot = std::make_unique<ApplicationBoot>(ApplicationBoot::Options {
        .arguments = options.arguments,
        .supportDirectory = support,
        .fileWriter = &p.writer,
        .clock = options.clock,
        .steps = p.steps.get(),
        .window = p.window.get(),
        .channel = p.failureChannel.get(),
        .mount =
            [this, column, inHostWindow = options.inHostWindow](QWidget *screen) {
                Parts &parts = *m_parts;
                if (parts.mounted) {
                    column->removeWidget(parts.mounted);
                    parts.mounted->deleteLater();
                }
                parts.mounted = screen;
                column->addWidget(screen);
                if (inHostWindow && isHidden()) {
                    show();
                    // The host shows its window at our first frame: draw it
                    // now, off screen and clipped to one pixel.
                    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
                    render(&pixel, QPoint(), QRegion(0, 0, 1, 1));
                }
            },
        .buildRoot =
            [&p, menu, welcome, showImport, clock = options.clock, support] {
                AppState &state = *p.steps->state();
                if (!p.market) {
                    // Keys an older version kept in an owner-only file move
                    // into the credential store before the first is read.
                    const QString keyFile = QDir(support).filePath(QStringLiteral("market-keys.json"));
                    p.keyStore = std::make_unique<CredentialKeyValueStore>(
                        CredentialKeyValueStore::Options {.store = *p.heldCredentials,
                            .service = QStringLiteral("tillora-atelio.market-keys"),
                            .keyFile = keyFile,
                            .moveFailed = [&p] {
                                p.snacks->showFailureSnackBarOnce(
                                    KeychainTexts(l10n(p.mounted.data())).keychainKeysNotMoved());
                            }});
                    p.market = std::make_unique<MarketCells>(state.document().database(),
                        MarketOverrides {.clock = clock,
                            .http = nullptr,
                            // The services' addresses: the real ones unless the
                            // support folder's market.ini names others.
                            .endpoints = market::marketEndpointsFrom(QSettings(
                                QDir(support).filePath(QStringLiteral("market.ini")), QSettings::IniFormat)),
                            .keyStore = p.keyStore.get()});
                    // The keys an older version left in its file move at this
                    // start, as a failed move's notice promises; without such
                    // a file no key is read before a screen asks for one.
                    if (QFileInfo::exists(keyFile))
                        (void)p.market->apiKeys();
                }
                if (!p.shell) {
                    p.shell = std::make_unique<ShellState>(state);
                    p.shell->setServices({.clock = clock});
                    // The one-time number-format notice, over whichever screen is up.
                    // A destructive action's undo offer, once per entry; "Undo" runs the newest.
                    p.undoWatch = state.document().undo().subscribe([&p] {
                        UndoStack &undo = p.steps->state()->document().undo();
                        const std::optional<UndoEntry> entry = undo.value();
                        if (!entry)
                            return;
                        QTimer::singleShot(0, p.snacks.get(), [&undo] { undo.clear(); });
                        const AppLocalizations &texts = l10n(p.mounted.data());
                        const QString nothing = texts.shellNothingUndone();
                        p.snacks->hideCurrentSnackBarUnlessFailure();
                        p.snacks->show(design::SnackBar::withAction(
                            entry->singleUndoLabel, texts.shellUndo(),
                            [&p, &undo, nothing] {
                                (void)undo.undoLast(
                                    [&p, nothing] { p.snacks->show(design::SnackBar::notice(nothing)); });
                            },
                            std::chrono::seconds(5)));
                    });
                    p.noticeDueWatch = state.settings().numberFormatNoticeDue().subscribe([&p] {
                        AppState *s = p.steps->state();
                        const auto due = s->settings().numberFormatNoticeDue().value();
                        if (due.dataOrNull() && *due.dataOrNull() && p.mounted)
                            showNumberFormatNotice(p.mounted, s->settings(), s->numberFormatNoticeStore());
                    });
                }
                const auto shellBuilt = [&p, clock, showImport](AppShell &shell) {
                    AppState &state = *p.steps->state();
                    connectShellHelpers(shell,
                        {.state = state,
                            .shell = *p.shell,
                            .clock = *clock,
                            .snacks = *p.snacks,
                            .passwords = p.steps->passwords(),
                            .offerProtection =
                                [&p](QWidget *over) {
                                    (void)offerProtection(over, p.steps->passwords(), p.offering);
                                },
                            .documents = p.steps->documents(),
                            .documentPath = [&p] { return openDocumentPath(*p.steps); },
                            .importData = [showImport] { return untilClosed(showImport()); }});
                    if (p.settled)
                        runChoresFor(shell, state);
                };
                auto *root = new TilloraApp({state, *p.shell, p.steps->recents()->list(), p.pages, *p.window,
                    menu, welcome, shellBuilt});
                // The notices of a document that becomes the open one, over this root while it is up.
                if (document::DocumentNotices *notices = p.steps->notices()) {
                    const QPointer<QWidget> over(root);
                    const DocumentsAccess documents = [&p] { return p.steps->documents(); };
                    QObject::connect(notices, &document::DocumentNotices::downgradeNoticeChanged, root,
                        [notices, over, documents] {
                            if (const auto &notice = notices->downgradeNotice())
                                showDowngradeNoticeOnTop(over, documents, *notice);
                        });
                    QObject::connect(notices, &document::DocumentNotices::sameDeviceDuplicateChanged, root,
                        [&p, notices, over, documents] {
                            if (const auto &duplicate = notices->sameDeviceDuplicate())
                                offerDetachDuplicate(over, documents, p.steps->recents(), *duplicate);
                        });
                }
                new design::SnackBarView(*p.snacks, root);
                if (!std::exchange(p.rootMarked, true))
                    p.marks.writeAfterNextFrame(*root, "first-frame", false);
                return root;
            },
        .recordError = [&p](std::exception_ptr e) { p.steps->errorReporter().recordError(e, true); },
        .exitProcess = exitProcess,
        .afterFirstFrame
        = [this](std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); },
        .settled =
            [self = m_life.guard(this), startReminders] {
                if (!self)
                    return;
                Parts &parts = *self->m_parts;
                startReminders();
                if (parts.marks.enabled())
                    parts.marks.writeAfterNextFrame(*self, "ready", true);
                // The settled page is drawn at the next turn and its mark
                // written at the one after: the store is reached after both.
                QTimer::singleShot(0, self.get(), [self] {
                    if (self)
                        QTimer::singleShot(0, self.get(), [self] {
                            if (self)
                                self->m_parts->heldCredentials->open();
                        });
                });
                // The shell's chores run once the launch has settled, and again
                // for every document opened later; without a shell (the
                // welcome page) they wait for the shell that shows one.
                parts.settled = true;
                const auto chores = [self] {
                    if (!self)
                        return;
                    auto *root = qobject_cast<TilloraApp *>(self->m_parts->mounted.data());
                    if (AppShell *shell = root ? root->shell() : nullptr)
                        runChoresFor(*shell, *self->m_parts->steps->state());
                };
                chores();
                // The chip's newest backup and the doctor's badge follow the open document.
                const auto figures = [self] {
                    if (!self)
                        return;
                    ApplicationSteps &steps = *self->m_parts->steps;
                    document::DocumentManager *documents = steps.documents();
                    AppState *state = steps.state();
                    if (!documents || !state)
                        return;
                    const QList<document::BackupEntry> backups
                        = documents->backups().list(documents->currentPath());
                    state->document().lastBackupTime().set(
                        backups.isEmpty() ? std::nullopt : std::optional<QDateTime>(backups.front().takenAt));
                    state->navigation().badges().doctorNotices.set(documents->doctorNoticeCount());
                };
                figures();
                if (document::DocumentManager *documents = parts.steps->documents()) {
                    QObject::connect(
                        documents, &document::DocumentManager::sessionChanged, self.get(), chores);
                    for (auto signal : {&document::DocumentManager::sessionChanged,
                             &document::DocumentManager::backupEpochChanged,
                             &document::DocumentManager::doctorNoticeCountChanged})
                        QObject::connect(documents, signal, self.get(), figures);
                }
            },
    });
}

Application::~Application()
{
    m_parts->boot->abandon();
    // It reads the notifier, which the process may let go before our children.
    delete m_parts->reminders.data();
    // The root screen reads the state: it goes first.
    delete m_parts->mounted.data();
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

AppState *Application::state() const
{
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
