// The application as the module builds it: the real steps, the real document
// manager with its lock, recent list and last active document, and the
// document channel over a messenger pair whose host end answers "ready".
#include "ring_steps.h"
#include "sync_documents.h"
#include "sync_wiring.h"
#include "tl_app/application.h"
#include "tl_app/application_steps.h"
#include "tl_app/document_menu_commands.h"
#include "tl_document/document_database_calls.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/tillora_app.h"

#include "tl_app_services/app_services.h"
#include "tl_app_services/link_opening.h"
#include "tl_auth/rest_auth_service.h"
#include "tl_auth_desktop/identity_provider_sign_in.h"
#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/time/clock.h"
#include "tl_crypto_local/document_encryption_service.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_data_services/mileage_repository.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_data_services/transaction_save.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/currency_picker_field.h"
#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/list_actions.h"
#include "tl_design/screen_marks.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_commands.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_notices.h"
#include "tl_document/document_protection_service.h"
#include "tl_document/document_session.h"
#include "tl_document/recent_documents.h"
#include "tl_engine/binary_messenger.h"
#include "tl_engine/method_channel.h"
#include "tl_l10n/app_localizations.h"
#include "tl_models_testing/tlj_writer.h"
#include "tl_schedule/schedule_reminders.h"
#include "tl_secrets/credential_store.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/document_passwords.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/transaction_store.h"
#include "tl_sync_engine/live_sync_controller.h"
#include "tl_sync_engine/sync_service_wiring.h"
#include "tl_sync_transport/record_transport.h"
#include "tl_sync_transport/registry_transport.h"
#include "tl_sync_transport/transport_providers.h"
#include "tl_telemetry/consent.h"
#include "tl_testing/find_widget.h"
#include "tl_testing/loopback_http.h"
#include "tl_testing/print_dialog.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"
#include "tl_ui_account/account_tab.h"
#include "tl_ui_account/sign_in_dialog.h"
#include "tl_ui_accounts/accounts_page.h"
#include "tl_ui_cloud/cloud_page.h"
#include "tl_ui_goals/goals_page.h"
#include "tl_ui_home/dashboard_page.h"
#include "tl_ui_import/import_pages.h"
#include "tl_ui_import/legacy_import_page.h"
#include "tl_ui_lists/categories_page.h"
#include "tl_ui_lists/payees_page.h"
#include "tl_ui_lists/tags_banks_pages.h"
#include "tl_ui_mileage/mileage_page.h"
#include "tl_ui_passwords/encryption_dialogs.h"
#include "tl_ui_passwords/protection_offer.h"
#include "tl_ui_passwords/recovery_code_display.h"
#include "tl_ui_passwords/unlock_document_dialog.h"
#include "tl_ui_portfolio/portfolio_page.h"
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_page.h"
#include "tl_ui_register/register_table_model.h"
#include "tl_ui_reports/report_view.h"
#include "tl_ui_reports/reports_page.h"
#include "tl_ui_schedules/reminder_permission_prompt.h"
#include "tl_ui_schedules/schedule_form.h"
#include "tl_ui_schedules/schedules_page.h"
#include "tl_ui_settings/currency_quotes_tab.h"
#include "tl_ui_settings/document_tab.h"
#include "tl_ui_settings/settings_page.h"
#include "tl_ui_shell/app_menu_bar.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/global_shortcuts.h"
#include "tl_ui_transaction/reconcile_dialog.h"
#include "tl_ui_transaction/transaction_dialog.h"

#include "tl_core/enums.h"
#include "tl_core/time/local_day.h"
#include "tl_schema/companions.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"
#include "tl_ui_shell/archive_dialogs.h"
#include "tl_ui_shell/destinations.h"
#include "tl_ui_shell/global_search.h"
#include "tl_ui_shell/help_panel.h"
#include "tl_ui_shell/menu_model.h"
#include "tl_ui_shell/onboarding.h"
#include "tl_ui_shell/spotlight_tour.h"
#include <QDialog>
#include <QImage>
#include <QLabel>

#include <QHeaderView>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSettings>
#include <QTextBrowser>

#include "tl_design/compact.h"
#include "tl_net/http_client.h"
#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <gtest/gtest.h>

#include <set>
#include <sodium.h>

namespace tl::ui {
namespace {

using test_support::child;
using test_support::childOrNull;
using test_support::spinUntil;

// Creates the parent folders first, so a test can seed a preference file before the application
// has made its own folder. QIODevice::WriteOnly truncates, so writing a path again replaces its
// content. A failed open ends this helper alone, because ASSERT_TRUE returns from the function it
// stands in; the calling test is marked as failed but runs on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that is missing or cannot be opened reads as empty bytes, which lets callers poll a file
// inside spinUntil before the application has written it. A test that has to tell a missing file
// from an empty one must ask QFile::exists as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pid in a document's lock row; none when the row is gone.
std::optional<qint64> lockHolder(const QString &path)
{
    // A second connection, opened read only, so that looking at the lock row cannot change it even
    // while the application holds the same document open. The lookup goes to the file itself and
    // not through the application's session, which makes it independent evidence of what was
    // written.
    db::Connection c(path, {.mode = db::OpenMode::readOnly, .cacheSizeKiB = std::nullopt});
    db::Statement row = c.prepare("SELECT pid FROM _tl_document_lock WHERE id = 0");
    // No row means that nobody holds the document, which is how a released lock looks after a
    // close. The tests compare the result with the pid of this very process for a held lock, and
    // with nullopt for a released one.
    if (!row.step())
        return std::nullopt;
    return row.columnInt64(0);
}

// Answers the document commands' file dialogs.
struct FakeFiles final : DocumentFileChooser {
    // An empty optional plays a cancelled dialog. The answer is kept and not used up, so it serves
    // each later dialog too until the test assigns another one; set it before triggering the
    // command that asks.
    std::optional<QString> toOpen, toSave;
    QStringList suggested;
    std::optional<QString> chooseDocumentToOpen() override { return toOpen; }
    std::optional<QString> chooseDocumentToSave(const QString &name) override
    {
        // Keeps the proposed names in the order the save dialogs were asked for, so a test can
        // check both how often the application asked and what it suggested.
        suggested << name;
        return toSave;
    }
};

// Answers the import page's file dialog.
struct FakeImportFiles final : FileOpenDialog {
    // The path handed to the import page's next file choice. It stays set after use, so the same
    // file can be chosen again from a page opened later; empty stands for a cancelled choice.
    std::optional<QString> next;
    QCoro::Task<std::optional<QString>> chooseFile(QWidget *, FileTypeGroup) override { co_return next; }
};

// Triggers the menu command with this id, wherever it sits in the menus.
bool trigger(QWidget &bar, const QString &id)
{
    // A menu's entries are made as it opens.
    for (QMenu *menu : bar.findChildren<QMenu *>())
        Q_EMIT menu->aboutToShow();
    // findChildren searches the whole tree below the bar, so an entry of a submenu is found as
    // well, and the first action with a matching object name is taken. Entries such as the recent
    // documents carry their path in that name, as in "file.openRecent." followed by the file.
    for (QAction *action : bar.findChildren<QAction *>()) {
        if (action->objectName() == id) {
            // The true below says that the command exists, not that it did something:
            // QAction::trigger is ignored on an action that has been disabled. Callers therefore
            // wait for the effect, such as the open document's path changing, instead of trusting
            // the result alone.
            action->trigger();
            return true;
        }
    }
    return false;
}

// Takes the reminders the running application shows.
struct RecordingNotifier final : schedule::ReminderNotifier {
    // The texts handed over for display, in order. The reminder test checks that this list is
    // empty before the person agrees and reads its first entry afterwards. The application holds a
    // plain pointer to this object, so the application has to be destroyed first.
    QStringList bodies;
    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<schedule::ReminderNotificationCapability> checkAvailability() override
    {
        co_return schedule::ReminderNotificationCapability::available;
    }
    QCoro::Task<schedule::ReminderNotificationCapability> requestPermission() override
    {
        co_return schedule::ReminderNotificationCapability::available;
    }
    QCoro::Task<schedule::ReminderShowResult> show(QString body, std::int32_t, QString) override
    {
        bodies << body;
        // Answers "unconfirmed", a result the application writes down: the reminder test later
        // looks in reminders.json for the key that begins with reminder_unconfirmed_shown and ends
        // in the document's path. Another answer here would change what that test has to expect.
        co_return schedule::ReminderShowResult::unconfirmed;
    }
};

// Holds the folders, services and fakes of one simulated computer. A test sets the fields it cares
// about, calls start(), and may call app.reset() and start() again to play the next launch over
// the same folders and credentials. The application keeps raw pointers to many of these members,
// so it must go before them; TearDown and the declaration order both see to that.
struct ApplicationTest : ::testing::Test {
    // The support folder handed to the application unless ownSupportFolder is set. Tests put
    // market.ini, mileage.ini and the older key file here before start(), some in its Tillora
    // subfolder and some directly in it.
    QTemporaryDir support;
    // The base of the preference files; folder() below is its Tillora subfolder. It outlives a
    // restart inside one test, which is what lets the next start find the last active document and
    // the saved window bounds.
    QTemporaryDir preferences;
    QTemporaryDir documents;
    SystemClock clock;
    // One client for the services of the application under test. start() hands it out by reference
    // through a factory lambda, so it has to outlive the services.
    tl::net::QtHttpClient network;
    std::unique_ptr<AppServices> services;
    engine::MessengerPair pair;
    // The host's end of the document channel. The test plays the native side with it: it answers
    // "ready", and it sends "openFile" with a path, either queued before the first answer or later
    // in the test.
    engine::MethodChannel host {pair.hostEnd(), QStringLiteral("tillora/documents")};
    // Calls the host delivers before it answers "ready", as a relay would.
    std::vector<QString> queued;
    // Counts how often the application reported itself ready over the channel, so that a test can
    // check that one start does so once.
    int readyCalls = 0;
    QStringList arguments;
    FakeFiles files;
    FakeImportFiles importFiles;
    // None: the application shows no reminders.
    schedule::ReminderNotifier *reminders = nullptr;
    // The application finds its window's folder itself, as it does outside tests.
    bool ownSupportFolder = false;
    // The documents' encryption at the test cost of its key derivations.
    const crypto::Sodium sodium = crypto::Sodium::loadWithMinimalKdfCostForTests();
    // The market-data keys' and the session's store: never this computer's own in a test.
    MemoryCredentialStore credentials;
    // The cloud.ini the services read; none: no cloud.
    QString cloudConfig;
    // Where web pages open; none: the services' opener.
    LinkOpener *links = nullptr;
    // Declared after the members it points to: C++ destroys members in reverse order, so the
    // application goes before the services, the messenger pair, the credential store and the
    // temporary folders even if TearDown did not run its reset.
    std::unique_ptr<Application> app;

    // Where the application keeps the home document tillora.db, the consent and theme files and
    // the last active document. Nothing creates this folder before start(), so tests that seed it
    // go through writeFile or make the path themselves.
    QString folder() const { return QDir(preferences.path()).filePath(QStringLiteral("Tillora")); }
    QString file(const QString &name) const { return QDir(documents.path()).filePath(name); }
    // A monthly withdrawal of 40 from a new "Checking" account, next due on
    // `next`, written into the open document; its id.
    std::int64_t addMonthlyBill(
        QDate next, const std::function<void(db::ScheduledTransactionsCompanion &)> &more = {})
    {
        // The work runs on the session's database and reports back through a task. Both captures
        // are copies, because the lambda may run after this function has given up waiting and its
        // parameters are gone.
        auto write = manager().current().session->run([next, more](db::AppDatabase &database) {
            db::AccountsCompanion account;
            account.name = QStringLiteral("Checking");
            db::ScheduledTransactionsCompanion s;
            // The insert returns the new account's row id, which ties the schedule to it; the
            // account therefore has to be written before the schedule, in the same piece of work.
            s.accountId = database.tables().accounts().insert(account);
            s.type = code(TransactionType::withdrawal);
            s.amount = Decimal(40);
            s.frequencyCode = code(FrequencyType::oneMonth);
            // The anchor and the next date start out equal, so the first occurrence still lies
            // ahead and none counts as booked. Booking one moves the next date on by a month: 10
            // March becomes 10 April.
            s.anchorDate = next;
            s.nextDate = next;
            // The caller's changes come last, just before the insert, so they can add a comment,
            // the automatic flag or reminder days, and can also replace a value set above.
            if (more)
                more(s);
            return database.tables().scheduledTransactions().insert(s);
        });
        EXPECT_TRUE(spinUntil([&] { return write.isReady(); }));
        // When the write does not end in time the failure is already recorded, and 0 comes back
        // instead of an id. Callers compare the result with 0 to stop there.
        return write.isReady() ? test_support::resultOf(std::move(write)) : 0;
    }

    void SetUp() override
    {
        // The fixture answers one method, "ready", and refuses the others as not implemented, so a
        // new call from the application to the host shows up as a refusal instead of passing
        // unnoticed.
        host.setMethodCallHandler([this](const engine::MethodCall &call, engine::MethodResult result) {
            if (call.method != QLatin1String("ready"))
                return result.notImplemented();
            ++readyCalls;
            // std::exchange empties the queue before the loop runs, so a later "ready", for
            // instance after a restart in the same test, does not deliver the same files again.
            // The paths go out before success() is answered, which is the order a relayed document
            // arrives in.
            for (const QString &path : std::exchange(queued, {}))
                host.invokeMethod(QStringLiteral("openFile"), path);
            result.success();
        });
    }
    // Destroys the application while the derived fixture and the fakes are still whole. gtest
    // calls this after the test body, also when an assertion has ended the body early.
    void TearDown() override { app.reset(); }

    // Builds the services and the application from the fields as they stand now, so arguments,
    // reminders, links, cloudConfig, queued and ownSupportFolder must be set beforehand. It
    // returns once the root widget is mounted; the shell may follow later, so most callers go on
    // to wait for RootPage::shell.
    void start()
    {
        // Assigning here destroys the services of an earlier start. That application must already
        // be gone, since it was given a raw pointer to them; tests that start twice call
        // app.reset() in between.
        services = std::make_unique<AppServices>(
            AppServicesSettings {
                .supportFolder = folder(), .crashServiceAddress = QString(), .cloudConfigFile = cloudConfig},
            clock, [&]() -> tl::net::HttpClient & { return network; });
        // The exit hook does nothing, so a quit inside the application cannot end the test
        // process. An empty support directory makes the application find the folder itself, and
        // the credential store in memory keeps this computer's keyring out of the run.
        app = std::make_unique<Application>(Application::Options {.arguments = arguments,
            .messenger = &pair.moduleEnd(),
            .clock = &clock,
            .services = services.get(),
            .supportDirectory = ownSupportFolder ? QString() : support.path(),
            .preferenceBase = preferences.path(),
            .exitProcess = [](int) {},
            .files = &files,
            .sodium = &sodium,
            .reminders = reminders,
            .importFiles = &importFiles,
            .credentials = &credentials,
            .links = links});
        app->start();
        // A failure ends start() but not the test that called it. A caller that would then
        // dereference a null root() wraps the call in ASSERT_NO_FATAL_FAILURE or waits again
        // itself.
        ASSERT_TRUE(spinUntil([&] { return root() != nullptr; }, QDeadlineTimer(std::chrono::seconds(30))));
    }
    // Null as long as another widget, or none, is mounted, because qobject_cast passes null
    // through. It may be called only while `app` exists.
    TilloraApp *root() const { return qobject_cast<TilloraApp *>(app->mounted()); }
    // The stand-in's demo user signed in by an earlier run, its session in
    // the credential store; the cloud.ini in the folder is the one the start reads.
    void signInAsAnEarlierRunDid(
        standin::CloudStandin &cloud, const QString &cloudFolder, CredentialStore *device = nullptr)
    {
        // Seeding creates the demo user and gives back its password, which is needed once below.
        // After this function nothing but the stored session remains for the application to sign
        // in with.
        const QString password = cloud.seedDemo();
        cloud.writeCloudConfig();
        cloudConfig = QDir(cloudFolder).filePath(QStringLiteral("cloud.ini"));
        net::QtHttpClient http;
        // The token store writes through to the credential store that the application under test
        // will read, or to `device` when a second computer is being set up. This shared store is
        // the one link between the earlier run and the later one.
        auth::CredentialRefreshTokenStore tokens(device ? *device : credentials);
        const net::Endpoint origin = net::parseEndpoint(cloud.origin()).value();
        auth::RestAuthService earlier(
            {.endpoints = {.identity = origin, .tokens = origin, .apiKey = cloud.apiKey()},
                .http = http,
                .store = tokens,
                .clock = clock});
        const QByteArray utf8 = password.toUtf8();
        auto signing = earlier.signInWithEmailAndPassword(QStringLiteral("demo@example.test"),
            SecretBytes(
                std::span(reinterpret_cast<const unsigned char *>(utf8.data()), std::size_t(utf8.size()))));
        // The sign-in has to end before the application starts, otherwise the credential store may
        // still be empty when the application looks for a session.
        ASSERT_TRUE(spinUntil([&] { return signing.isReady(); }));
        test_support::resultOf(signing);
    }
    // Settings' Account tab, shown; null without the settings page.
    AccountTab *accountTab() const
    {
        AppState &state = *app->state();
        // The wanted tab is stored before the section changes, so that the settings page finds the
        // request when it is shown. The other way round the page would appear on the tab it last
        // had.
        state.navigation().settingsJumpToTab().set(SettingsTab::account);
        // The section cell holds a position in the destination list and not an id, so the id is
        // translated into an index here and wherever a test moves to another page.
        state.navigation().selectedSection().set(
            destinationIndex(buildAppDestinations(false), DestinationId::settings));
        auto *page = qobject_cast<SettingsPage *>(root()->shell()->shownPage());
        return page ? child<AccountTab>(page, "account-tab") : nullptr;
    }
    // The sign-in dialog on screen, once one is.
    SignInDialog *shownSignInDialog() const
    {
        // Visibility is checked because a closed dialog can stay a child of the window until its
        // deferred deletion. The account test opens this dialog a second time and must not get
        // hold of the first one. After a timeout the failure is recorded and null is returned.
        SignInDialog *dialog = nullptr;
        EXPECT_TRUE(spinUntil([&] {
            for (SignInDialog *d : root()->window()->findChildren<SignInDialog *>())
                if (d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        }));
        return dialog;
    }
    // Valid once start() has returned, and it belongs to that start alone: after a restart the
    // manager is a new one, so the reference must not be kept across app.reset().
    document::DocumentManager &manager() const { return *app->steps().documents(); }

    // A plain document made (and closed again) by a manager of its own.
    void createDocument(const QString &path)
    {
        // The new document is the open one when this returns: callers go straight on to
        // manager().current() or storeAccount(). The manager leaves the document that was open
        // before, so creating a second file also serves to put the first one aside.
        auto done = manager().newDocument(path);
        ASSERT_TRUE(spinUntil([&] { return done.isReady(); }, QDeadlineTimer(std::chrono::seconds(20))));
        test_support::resultOf(done);
    }
    QString stored() const
    {
        // Empty until the application has written the record, which happens some time after the
        // document is shown; tests poll it with spinUntil before they restart.
        return QString::fromUtf8(readFile(QDir(folder()).filePath("last_active_document.json")));
    }
    // The started shell over a new document of that name.
    void startOnNewDocument(const QString &name)
    {
        // Both this wait and the ones inside the helpers end only the helper on failure, so
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE and do not carry on with a null shell.
        start();
        ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
        createDocument(file(name));
    }
    // A new account in the open document; its id, or 0 when the write did not end.
    std::int64_t storeAccount(Decimal opening, const QString &name)
    {
        // Writes through the state's database cell, the same way the screens reach the document,
        // so open pages can notice the change. The name and the opening balance are copied into
        // the work because it may outlive this call.
        auto adding = app->state()->document().database().value()->run(
            [opening, name](db::AppDatabase &db) { return db::AccountStore(db).addAccount(opening, name); });
        EXPECT_TRUE(spinUntil([&] { return adding.isReady(); }));
        return adding.isReady() ? test_support::resultOf(std::move(adding)) : 0;
    }
    // Goes to the register destination; its page, or null.
    RegisterPage *showRegister()
    {
        // Selecting the section swaps the page at once, so the shown page can be read on the next
        // line. The cast gives null when another page is shown, which callers check.
        app->state()->navigation().selectedSection().set(
            destinationIndex(buildAppDestinations(false), DestinationId::register_));
        return qobject_cast<RegisterPage *>(root()->shell()->shownPage());
    }
};

// Covers one whole start: files seeded before it, the services found again in the state's cells,
// the home document open, and its entry in the recent list. The seeds must be in place before
// start(), because consent and theme are read while the application boots.
TEST_F(ApplicationTest, BootsOnTheHomeDocumentWithTheProcessServicesInTheState)
{
    writeFile(QDir(folder()).filePath(AppServices::consentFileName()), R"({"crash": "granted"})");
    writeFile(QDir(folder()).filePath(QStringLiteral("theme.json")), R"({"theme": "indigo||2|0"})");
    // A write killed before its rename left its temporary file.
    const QString leftover = QDir(folder()).filePath(QStringLiteral("theme.json.partial-5eed0a11"));
    // The leftover names another theme than the real file, so the test also notices if the partial
    // file were taken for the preference: the preset read back further down must be indigo, not
    // rose.
    writeFile(leftover, R"({"theme": "rose||0|0"})");
    start();
    EXPECT_FALSE(QFile::exists(leftover)) << "swept at start";
    // The launch cover falls once the host has answered "ready".
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    // The shell is on screen, so the launch sequence is over, and the host must have been told
    // exactly once.
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(app->window()->windowTitle(), QStringLiteral("Tillora Atelio"));
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath(QStringLiteral("tillora.db"))));

    // One set of services, reached through the state's cells.
    AppState *state = app->state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->services().crashReporter().value(), &services->crashReporter());
    EXPECT_EQ(state->services().telemetry().value(), &services->telemetry());
    // Checked first because the comparison after it would also hold between two null pointers and
    // would then prove nothing.
    ASSERT_NE(services->sessionRevalidator(), nullptr);
    EXPECT_EQ(state->services().sessionRevalidator().value(), services->sessionRevalidator());
    EXPECT_TRUE(state->services().consent().value().isGranted(TelemetryPurpose::crash));
    // The consent file mentions the crash purpose alone. A purpose the file does not name must
    // count as not granted.
    EXPECT_FALSE(state->services().consent().value().isGranted(TelemetryPurpose::analytics));
    EXPECT_FALSE(state->services().bankFeedsOffered().value());
    // The home document is the state's open database; the launch theme was read for it.
    EXPECT_NE(state->document().database().value(), nullptr);
    EXPECT_EQ(state->settings().theme().value().presetId, QStringLiteral("indigo"));
    EXPECT_EQ(state->settings().theme().value().mode, ThemeMode::dark);
    // The stored mode has to reach the widgets too: the state's cell and the root's theme are
    // separate values, and the root takes its brightness from the setting.
    EXPECT_EQ(root()->theme().brightness(), design::Brightness::dark);
    // The home document's boot chain put it at the head of the recent list.
    ASSERT_TRUE(spinUntil([&] { return !app->steps().recents()->list().value().isEmpty(); }));
    // The list shows the file's name without its extension: tillora.db appears as "tillora". The
    // wait before it is needed since the list is filled after the document is already visible.
    EXPECT_EQ(app->steps().recents()->list().value().front().name, QStringLiteral("tillora"));
}

// Follows the sync gate through a session's life: stored session, signed in, flag on, flag off,
// signed out. The cells are polled after each step because the answers come over HTTP while the
// event loop turns.
TEST_F(ApplicationTest, AStoredSessionSignsInAtStartOpensTheSyncGateAndASignOutClosesIt)
{
    QTemporaryDir cloudDir;
    standin::CloudStandin cloud({.dataDir = cloudDir.path()});
    ASSERT_TRUE(cloud.start());
    signInAsAnEarlierRunDid(cloud, cloudDir.path());
    start();
    IdentityCells &identity = app->state()->identity();
    ASSERT_TRUE(spinUntil([&] { return identity.currentUserEmail().value().has_value(); },
        QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(identity.currentUserEmail().value(), QStringLiteral("demo@example.test"));
    EXPECT_TRUE(spinUntil([&] { return services->syncGateOpen(); }))
        << "the flag was read with the user's token";
    SyncCells &sync = app->state()->sync();
    // The controller is in the state's sync area as soon as the user is signed in and the gate is
    // open; whether it is syncing is another matter, since no document has sync turned on here.
    EXPECT_NE(sync.liveSyncController(), nullptr);
    EXPECT_FALSE(sync.statusLine().value().paused);
    // The flag turned off in the cloud: sync says it is paused.
    cloud.setFlag(QStringLiteral("atelio_sync_enabled"), false);
    (void)services->syncKillSwitch()->refresh();
    EXPECT_TRUE(spinUntil([&] { return sync.statusLine().value().paused; }));
    // The reason is in the line's text while the flag beside it says that sync is held. After the
    // sign-out below the same flag must fall again, though the switch in the cloud is still off.
    EXPECT_EQ(sync.statusLine().value().text, QStringLiteral("Sync is paused."));

    SignInActions *actions = identity.signInActions().value();
    ASSERT_NE(actions, nullptr);
    auto out = actions->signOut();
    ASSERT_TRUE(spinUntil([&] { return out.isReady(); }));
    test_support::resultOf(out);
    EXPECT_EQ(identity.currentUserUid().value(), std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return !services->syncGateOpen(); }));
    EXPECT_FALSE(sync.statusLine().value().paused) << "signed out, nothing is paused";
    // The sign-out has to remove the stored refresh token as well. If it stayed, the next start
    // would sign the same person in again, as the first half of this test does.
    EXPECT_FALSE(credentials.entry(
        auth::CredentialRefreshTokenStore::kService, auth::CredentialRefreshTokenStore::kEntry));
}

// The recovery escrows' key derivation at a test's cost: a keyed hash in
// place of Argon2id.
cloud::EscrowKdf cheapEscrowKdf()
{
    // The salt is the hashed input and the recovery code is the key of the hash, so the same code
    // and salt give the same 32 bytes each time, and a changed code gives others. The cost
    // parameters are ignored. An escrow made with this function can be opened only with it.
    return
        [](std::span<const unsigned char> code, std::span<const unsigned char> salt, cloud::Argon2idParams) {
            unsigned char out[32];
            crypto_generichash(out, sizeof out, salt.data(), salt.size(), code.data(), code.size());
            SecretBytes key(std::span<const unsigned char>(out, sizeof out));
            // The key has been copied into SecretBytes by now, so the plain copy on the stack is
            // wiped. sodium_memzero is used because a compiler may drop a memset on memory that is
            // not read again.
            sodium_memzero(out, sizeof out);
            return key;
        };
}

// Lets a plain test body wait for a coroutine: it turns the event loop, so network answers, timers
// and database work go on, until the task is ready. The task is taken by value and its result
// moved out, so pass a task you no longer need.
template<class T> T awaited(QCoro::Task<T> task)
{
    EXPECT_TRUE(spinUntil([&] { return task.isReady(); }, QDeadlineTimer(std::chrono::seconds(60))));
    return test_support::resultOf(std::move(task));
}

// A signed-in application turns sync on for its open document against the
// stand-in: the cloud then lists it in the account's manifest, live sync
// takes it up, this device's identity marks the document protected once it
// is encrypted, and a document closed while a cycle is under way stays
// alive until the cycle has ended.
TEST_F(ApplicationTest, TurningSyncOnRegistersTheOpenDocumentAndLiveSyncTakesItUp)
{
    QTemporaryDir cloudDir;
    standin::CloudStandin cloud({.dataDir = cloudDir.path()});
    ASSERT_TRUE(cloud.start());
    signInAsAnEarlierRunDid(cloud, cloudDir.path());
    start();
    AppState &state = *app->state();
    ASSERT_TRUE(spinUntil([&] { return state.identity().currentUserUid().value().has_value(); },
        QDeadlineTimer(std::chrono::seconds(20))));
    ASSERT_TRUE(spinUntil([&] { return services->syncGateOpen(); }));
    const QString user = *state.identity().currentUserUid().value();
    // The wiring belongs to the application's steps; the test borrows it to reach the same
    // transports and device keys the application uses, and must let go of it before the
    // application is destroyed.
    app::SyncWiring &wiring = *app->steps().syncWiring();
    sync::LiveSyncController &live = *state.sync().liveSyncController();
    EXPECT_TRUE(spinUntil([&] { return wiring.manifestAccess().manifests != nullptr; }))
        << "the pull's manifest service is built for the signed-in user";
    EXPECT_EQ(live.value(), sync::LiveSyncStatus::off) << "nothing syncs before sync is turned on";

    // A registration an earlier run left pending in a file the cloud never
    // took is rolled back when that file opens again.
    const QString leftPending = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString pendingFile = file(QStringLiteral("pending.tldb"));
    createDocument(pendingFile);
    // Reads the pending mark afresh on each call, from whichever document is current at that
    // moment. It is polled below, because the rollback runs by itself some time after the file is
    // opened.
    const auto readPending = [this] {
        return awaited(manager().current().session->run(
            [](db::AppDatabase &db) { return db.getSetting(sync::kSyncRegistrationPendingSetting); }));
    };
    // Writes the three settings that belong to a started registration: the account the id belongs
    // to, the document's own id and the pending mark. They go in as one piece of work, so the
    // application does not meet half of them.
    awaited(manager().current().session->run([leftPending, user](db::AppDatabase &db) {
        db.setSetting(sync::kSyncAccountUidPrefix + leftPending, user);
        db.setSetting(sync::kSyncDocumentUidSetting, leftPending);
        db.setSetting(sync::kSyncRegistrationPendingSetting, leftPending);
    }));
    // The file is left and opened again, because the clean-up belongs to opening a document; the
    // settings were written into one that was already open.
    awaited(manager().openDocument(manager().homePath()));
    awaited(manager().openDocument(pendingFile));
    EXPECT_TRUE(
        spinUntil([&] { return !readPending().has_value(); }, QDeadlineTimer(std::chrono::seconds(20))));
    // Removing the mark is not enough. The claimed document id has to go too, otherwise the file
    // would still count as attached to a document the cloud does not know.
    EXPECT_EQ(awaited(manager().current().session->run(
                  [](db::AppDatabase &db) { return db.getSetting(sync::kSyncDocumentUidSetting); })),
        std::nullopt);
    // Back to the home document, which is the one that gets sync turned on. The stored account
    // gives the first push something to carry.
    awaited(manager().openDocument(manager().homePath()));
    ASSERT_NE(storeAccount(Decimal(100), QStringLiteral("Checking")), 0);

    // The test builds its own enabling step over the application's state and wiring, in order to
    // pass the cheap key derivation. The session is given as a function and not as a pointer, so
    // it is looked up when it is needed and follows a change of document.
    app::SyncDocuments documents({.state = state,
        .wiring = wiring,
        .clock = clock,
        .openSession = [this] { return manager().current().session; },
        .escrowKdf = cheapEscrowKdf()});
    const sync::DocumentSyncEnableFlowResult result = awaited(documents.enableSync(std::nullopt));
    // The result is a variant: the flow ran, or it stopped before that for another reason. The
    // printed index tells which alternative came back when this check fails.
    const auto *ran = std::get_if<sync::DocumentSyncEnableFlowRan>(&result);
    ASSERT_NE(ran, nullptr) << "result " << result.index();
    EXPECT_TRUE(std::holds_alternative<sync::DocumentSyncEnabled>(ran->result)) << ran->result.index();
    EXPECT_TRUE(ran->recoveryCode.has_value()) << "the account's first device escrows its keys";

    // This shared pointer keeps the session alive by itself. It is let go further down, before the
    // test checks that nobody else holds the closed document.
    std::shared_ptr<document::DocumentSession> session = manager().current().session;
    const std::optional<QString> documentUid
        = awaited(session->run([](db::AppDatabase &db) { return sync::readLocalDocumentUid(db); }));
    ASSERT_TRUE(documentUid.has_value());
    sync::DocumentRegistryTransport &registry = *wiring.transports().registry();
    // The manifest is fetched in two steps: first the highest version number, then that version.
    // Asking the cloud through the registry shows what was really stored there and not what the
    // application believes.
    const std::optional<qint64> head = awaited(registry.fetchHighestManifestVersionNumber(user));
    ASSERT_TRUE(head.has_value());
    const std::optional<cloud::DocumentManifest> manifest
        = awaited(registry.fetchManifestVersion(*head, user)).manifest;
    ASSERT_TRUE(manifest.has_value());
    // Exactly one entry: the home document just registered. The file whose registration was rolled
    // back must not appear in the account's manifest.
    ASSERT_EQ(manifest->entries.size(), 1);
    EXPECT_EQ(manifest->entries.front().documentUid, *documentUid);

    EXPECT_TRUE(spinUntil([&] { return live.value() == sync::LiveSyncStatus::listening; },
        QDeadlineTimer(std::chrono::seconds(20))))
        << "the document's sync service is built and live sync holds the manifest floor";

    // Encrypted here (its key container beside it) and bound to this
    // device: the protection mark takes it, once.
    const QString encrypted = file(QStringLiteral("bound.tldb"));
    // The file put beside the document is no real key container, and the mark below is taken all
    // the same; what the test sets up here is that such a file stands at the expected path.
    writeFile(crypto::DocumentEncryptionService::tlKeysPath(encrypted), "container");
    document::DocumentProtectionService protection(
        [&]() -> std::optional<QString> { return user; }, wiring.deviceIdentity());
    const QString deviceId = awaited(protection.enrollmentDeviceId());
    // The result says whether this call set the mark: true the first time, false when it is there
    // already. Callers can therefore repeat the reconciliation without marking a document twice.
    EXPECT_TRUE(awaited(protection.reconcile(user, session, deviceId, encrypted)));
    EXPECT_FALSE(awaited(protection.reconcile(user, session, deviceId, encrypted))) << "already marked";

    // A change starts a cycle whose commit is answered late; the document
    // closes while the cycle pushes, and the close waits for that push.
    cloud.addFault(
        {.method = QStringLiteral("POST"), .pathGlob = QStringLiteral("*:commit"), .delayMs = 4000});
    // The fault is in place before this write, because the write is what starts the cycle. The
    // four seconds it adds to the commit open the window in which the document can be closed while
    // the push is still unanswered.
    ASSERT_NE(storeAccount(Decimal(5), QStringLiteral("Savings")), 0);
    // Two waits in a row catch the moment wanted: first the controller pauses to gather changes,
    // then the pause ends. Checking only that it is not waiting would also succeed before the
    // change had been noticed.
    ASSERT_TRUE(
        spinUntil([&] { return live.isWaitingBeforePush(); }, QDeadlineTimer(std::chrono::seconds(40))));
    // The wait over, the push is on its way.
    ASSERT_TRUE(
        spinUntil([&] { return !live.isWaitingBeforePush(); }, QDeadlineTimer(std::chrono::seconds(40))));
    // Confirms that the close below really overlaps a cycle. Without a running cycle the rest of
    // the test would pass without testing anything.
    ASSERT_TRUE(live.isRunning());
    // The weak pointer watches the session without holding it. The strong one must be reset as
    // well, since the test itself would otherwise keep the session alive and the last check could
    // not succeed.
    const std::weak_ptr<document::DocumentSession> closed = session;
    session.reset();
    awaited(manager().closeDocument());
    // Counts what is still queued for pushing. An empty answer would be reported as -1, so a
    // statement without a row is not mistaken for an empty queue.
    const qint64 queued = awaited(manager().current().session->run([](db::AppDatabase &db) {
        db::Statement count = db.connection().prepare("SELECT COUNT(*) FROM pending_changes");
        return count.step() ? count.columnInt64(0) : qint64(-1);
    }));
    EXPECT_EQ(queued, 0) << "the push under way ended before the document's database did";
    EXPECT_TRUE(spinUntil([&] { return closed.expired(); }, QDeadlineTimer(std::chrono::seconds(40))))
        << "nothing holds the closed document once its cycle is over";
}

// The Cloud & Sync page over the real sync services: the person turns sync
// on with the page's button, answers the recovery code offer, and the
// stand-in's manifest then lists the document; "Sync now" pushes and pulls
// and says so in the page's result line.
TEST_F(ApplicationTest, TheCloudPageTurnsSyncOnAndSyncsNowAgainstTheStandIn)
{
    QTemporaryDir cloudDir;
    standin::CloudStandin cloud({.dataDir = cloudDir.path()});
    ASSERT_TRUE(cloud.start());
    signInAsAnEarlierRunDid(cloud, cloudDir.path());
    start();
    AppState &state = *app->state();
    ASSERT_TRUE(spinUntil([&] { return state.identity().currentUserUid().value().has_value(); },
        QDeadlineTimer(std::chrono::seconds(20))));
    ASSERT_TRUE(spinUntil([&] { return services->syncGateOpen(); }));
    const QString user = *state.identity().currentUserUid().value();
    app::SyncWiring &wiring = *app->steps().syncWiring();
    ASSERT_TRUE(spinUntil([&] { return wiring.manifestAccess().manifests != nullptr; }));
    // The page uses the application's own enabling step, so the cheap derivation is set there, and
    // before the button is clicked: the recovery escrow is made during that click's work.
    app->steps().syncDocuments()->setEscrowKdf(cheapEscrowKdf());
    createDocument(file(QStringLiteral("synced.tldb")));
    const std::int64_t checking = storeAccount(Decimal(100), QStringLiteral("Checking"));
    ASSERT_NE(checking, 0);
    // A fixed id, so that the second computer can look for this very transaction after its first
    // pull instead of guessing by amount or date.
    const QString transaction = QStringLiteral("7a000000000000000000000000000001");
    // Written with plain SQL, because the test wants to choose the row's uid itself. The amount is
    // stored as text, and the second computer must later read back the same "-30".
    awaited(manager().current().session->run([checking, transaction](db::AppDatabase &db) {
        db::Statement add
            = db.connection().prepare("INSERT INTO transactions (account_id, date, type, amount, "
                                      "uid, updated_at) VALUES (?1, 1700042400, 2, '-30', ?2, 100)");
        add.bindInt64(1, checking);
        add.bindText(2, transaction);
        (void)add.step();
    }));

    // The list is built with `true` here because it has to contain the cloud destination, which
    // the page lookup on the next lines depends on.
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(true), DestinationId::cloud));
    auto *page = qobject_cast<CloudPage *>(root()->shell()->shownPage());
    ASSERT_NE(page, nullptr);
    // A lambda and not a stored timer: a QDeadlineTimer is a fixed moment, so one shared by all
    // waits would leave the later ones with whatever the earlier ones had not used. Here each wait
    // gets a fresh minute.
    const auto patience = [] { return QDeadlineTimer(std::chrono::seconds(60)); };
    auto *enable = child<QPushButton>(page, "sync-enable");
    ASSERT_TRUE(spinUntil([&] { return enable->isVisible() && enable->isEnabled(); }, patience()))
        << "the open document reads as not synced yet";
    enable->click();

    // The account's first device escrows its keys: the code is offered once.
    QDialog *offer = nullptr;
    // The enabling work stops at this question and goes on once it is answered. The dialog is
    // looked up anew in each round, since it does not exist when the button is clicked.
    ASSERT_TRUE(spinUntil(
        [&] {
            offer = root()->window()->findChild<QDialog *>(QStringLiteral("recovery-code-offer"));
            return offer && offer->isVisible();
        },
        patience()));
    EXPECT_FALSE(offer->findChild<QLabel *>(QStringLiteral("recovery-code"))->text().isEmpty());
    // The person confirms having saved the code first; "Done" is clicked only after that, in the
    // order the dialog expects.
    child<QCheckBox>(offer, "recovery-saved-it")->setChecked(true);
    // Opened under the themed root, not the bare window above it: the
    // theme's type scale reaches its title.
    QLabel *title = nullptr;
    // The title is found by its text style, as the label carries no name here. If the dialog were
    // opened under the wrong parent the style property would still be there, but the font would
    // not follow it, which is what the weight check catches.
    for (QLabel *label : offer->findChildren<QLabel *>())
        if (label->isVisible() && label->property("textStyle") == QStringLiteral("titleMedium"))
            title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font().weight(), QFont::DemiBold) << "the offer is not under the theme";
    auto *done = child<QPushButton>(offer, "recovery-done");
    done->click();
    auto *message = child<QLabel>(page, "sync-enable-message");
    // The message appears on the page once the whole flow is over, after the offer has closed, so
    // it marks the point from which the document's id and the manifest may be read.
    ASSERT_TRUE(spinUntil([&] { return message->isVisible(); }, patience()));
    EXPECT_EQ(message->text(), QStringLiteral("Cloud sync enabled for this document."));
    EXPECT_FALSE(child<QLabel>(page, "sync-enable-error")->isVisible());

    const std::optional<QString> documentUid = awaited(
        manager().current().session->run([](db::AppDatabase &db) { return sync::readLocalDocumentUid(db); }));
    ASSERT_TRUE(documentUid.has_value());
    sync::DocumentRegistryTransport &registry = *wiring.transports().registry();
    const std::optional<qint64> head = awaited(registry.fetchHighestManifestVersionNumber(user));
    ASSERT_TRUE(head.has_value());
    const std::optional<cloud::DocumentManifest> manifest
        = awaited(registry.fetchManifestVersion(*head, user)).manifest;
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->entries.size(), 1);
    EXPECT_EQ(manifest->entries.front().documentUid, *documentUid);
    // The slots line counts the documents in the account's manifest, so it must agree with the
    // single entry found just above.
    EXPECT_EQ(child<QLabel>(page, "sync-slots-used")->text(), QStringLiteral("1 of 5 documents used"));

    // Bound now: "Sync now" in the place of the enable button.
    auto *syncNow = child<QPushButton>(page, "sync-now");
    // The button is waited for, because the page first has to read that the document is bound to
    // this device before it swaps one button for the other.
    ASSERT_TRUE(spinUntil([&] { return syncNow->isVisible() && syncNow->isEnabled(); }, patience()));
    EXPECT_FALSE(enable->isVisible());
    syncNow->click();
    auto *result = child<QLabel>(page, "sync-message");
    // The button is disabled during a run, so a visible message together with an enabled button
    // means the run has ended. If it does not, the page's own status line is printed as the
    // reason.
    ASSERT_TRUE(spinUntil([&] { return result->isVisible() && syncNow->isEnabled(); }, patience()))
        << child<QLabel>(page, "sync-line")->text().toStdString();
    // Only the start of the sentence is checked. Live sync may have pushed the changes before the
    // button did, so the number after it is not fixed.
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("Pushed "))) << result->text().toStdString();
    EXPECT_FALSE(child<QLabel>(page, "sync-line")->isVisible())
        << child<QLabel>(page, "sync-line")->text().toStdString();
    // The account's record is in the cloud, whoever pushed it first.
    const QString accountUid = awaited(manager().current().session->run([](db::AppDatabase &db) {
        db::Statement row = db.connection().prepare("SELECT uid FROM accounts WHERE name = 'Checking'");
        return row.step() ? row.columnText(0) : QString();
    }));
    ASSERT_FALSE(accountUid.isEmpty());
    EXPECT_TRUE(cloud
                    .dump(sync::RestRecordTransport::documentPath(user, *documentUid)
                        + QStringLiteral("/records/") + accountUid)
                    .has_value());

    // B: the same user on a computer of its own, approved from A through
    // the ring as a person does by hand (B enrols, A checks B's words and
    // grants it the document's key, B checks A's and the account's words and
    // claims), opens a copy of A's file. Sync now finds no binding of B's
    // for it and offers to open the synced document, which joins it into a
    // new file that A's accounts fill.
    QTemporaryDir bSupport, bPreferences, bDocuments;
    // A credential store of its own is what makes this a second device: the device's keys and its
    // enrolment are kept there, so sharing the first store would make both applications the same
    // device.
    MemoryCredentialStore bCredentials;
    signInAsAnEarlierRunDid(cloud, cloudDir.path(), &bCredentials);
    FakeFiles bFiles;
    AppServices bServices({.supportFolder = QDir(bPreferences.path()).filePath(QStringLiteral("Tillora")),
                              .crashServiceAddress = QString(),
                              .cloudConfigFile = cloudConfig},
        clock, [&]() -> tl::net::HttpClient & { return network; });
    // Built without a messenger, so this second application has no host to report to and no
    // relayed files. Its pointers lead to locals of this test, which is why the guard below takes
    // it down first.
    auto b = std::make_unique<Application>(Application::Options {.clock = &clock,
        .services = &bServices,
        .supportDirectory = bSupport.path(),
        .preferenceBase = bPreferences.path(),
        .exitProcess = [](int) {},
        .files = &bFiles,
        .sodium = &sodium,
        .credentials = &bCredentials});
    // Runs on every way out of the test, a failed ASSERT included, and is destroyed before the
    // services, fakes and folders declared above it. The second application therefore ends while
    // what it points to still exists.
    const auto bDown = qScopeGuard([&] { b.reset(); });
    b->start();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<TilloraApp *>(b->mounted()) != nullptr; }, patience()));
    AppState &bState = *b->state();
    ASSERT_TRUE(spinUntil([&] { return bState.identity().currentUserUid().value() == user; }, patience()));
    ASSERT_TRUE(spinUntil([&] { return bServices.syncGateOpen(); }, patience()));
    app::SyncWiring &bWiring = *b->steps().syncWiring();
    document::DocumentManager &bManager = *b->steps().documents();
    // The ring's transport is null until the user is signed in and the wiring is built for that
    // user. The ring steps below work over it, so it is waited for.
    ASSERT_TRUE(spinUntil([&] { return bWiring.ring() != nullptr; }, patience()));
    {
        // One set of steps per device, each over its own wiring. The block ends them before the
        // documents are touched.
        app::RingSteps aRing(wiring, clock, user);
        app::RingSteps bRing(bWiring, clock, user);
        // The order is the protocol's: the second device enrols and shows its words, the first
        // approves them and grants the document's key, then shows its own words and the account's,
        // and the second claims with those. The key version that the approval returns has to be
        // passed on to the claim.
        const app::RingDeviceWords bDevice = awaited(bRing.enrol());
        const qint64 dekVersion = awaited(aRing.approve(bDevice, *documentUid));
        const app::RingApprover approver {awaited(aRing.enrol()), awaited(aRing.escrowWords())};
        awaited(bRing.claim(approver, *documentUid, dekVersion));
    }
    const QString copied = QDir(bDocuments.path()).filePath(QStringLiteral("copied.tldb"));
    // An ordinary new file on the second computer, given the synced document's id and account by
    // hand. This imitates a copied file: it claims the document, yet this device has no binding
    // for it, and that is what "Sync now" has to notice.
    awaited(bManager.newDocument(copied));
    awaited(bManager.current().session->run([documentUid, user](db::AppDatabase &db) {
        db.setSetting(sync::kSyncDocumentUidSetting, *documentUid);
        db.setSetting(sync::kSyncAccountUidPrefix + *documentUid, user);
    }));
    // Written behind the application's back: its sync service is read again.
    bWiring.services().refreshSyncDocumentProviders();
    // The page decides from the sync area's cells which button it shows. They were filled before
    // the settings were written, so they are read again here.
    bState.sync().refreshDocument();
    bState.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(true), DestinationId::cloud));
    auto *bPage = qobject_cast<CloudPage *>(qobject_cast<TilloraApp *>(b->mounted())->shell()->shownPage());
    ASSERT_NE(bPage, nullptr);
    auto *bSyncNow = child<QPushButton>(bPage, "sync-now");
    ASSERT_TRUE(spinUntil([&] { return bSyncNow->isVisible() && bSyncNow->isEnabled(); }, patience()));
    bSyncNow->click();
    QDialog *mismatch = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            // The question is looked for in the window and not in the page, since a dialog's
            // parent may be any widget above the page.
            mismatch = bPage->window()->findChild<QDialog *>(QStringLiteral("binding-mismatch"));
            return mismatch && mismatch->isVisible();
        },
        patience()))
        << child<QLabel>(bPage, "sync-line")->text().toStdString();
    child<QPushButton>(mismatch, "mismatch-open-synced")->click();
    QFileDialog *save = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QFileDialog *d : bPage->window()->findChildren<QFileDialog *>())
                if (d->isVisible())
                    save = d;
            return save != nullptr;
        },
        patience()));
    // The suggested name, in B's documents folder.
    save->setDirectory(bDocuments.path());
    // The dialog proposes a name derived from the document's id; with the folder changed to the
    // second computer's, the joined file must end up at exactly this path, which is compared
    // below.
    const QString joined = QDir(bDocuments.path()).filePath(joinSuggestedName(*documentUid));
    // QFileDialog makes accept() protected, but the base class has it public and virtual. Calling
    // it through QDialog still runs the file dialog's own version, with the name and folder it
    // shows.
    static_cast<QDialog *>(save)->accept(); // the dialog's own Save
    auto *bMessage = child<QLabel>(bPage, "sync-message");
    ASSERT_TRUE(spinUntil([&] { return bMessage->isVisible() && bSyncNow->isEnabled(); }, patience()))
        << child<QLabel>(bPage, "sync-line")->text().toStdString();
    EXPECT_TRUE(bMessage->text().startsWith(QStringLiteral("Joined."))) << bMessage->text().toStdString();
    // Joining leaves the copied file behind: the new file is the open document now, filled by the
    // first pull.
    EXPECT_EQ(bManager.current().path, joined);
    const QString seen = awaited(bManager.current().session->run([](db::AppDatabase &db) {
        db::Statement row = db.connection().prepare("SELECT uid FROM accounts WHERE name = 'Checking'");
        return row.step() ? row.columnText(0) : QString();
    }));
    // The same uid on both computers shows that the account was pulled from the cloud and not made
    // anew under the same name.
    EXPECT_EQ(seen, accountUid) << "A's account came with the first pull";
    const QString amount = awaited(bManager.current().session->run([transaction](db::AppDatabase &db) {
        db::Statement row = db.connection().prepare("SELECT amount FROM transactions WHERE uid = ?1");
        row.bindText(1, transaction);
        return row.step() ? row.columnText(0) : QString();
    }));
    EXPECT_EQ(amount, QStringLiteral("-30")) << "and its transaction";
    // The copy keeps its data and loses only its claim on the synced document.
    awaited(bManager.openDocument(copied));
    EXPECT_EQ(awaited(bManager.current().session->run(
                  [](db::AppDatabase &db) { return db.getSetting(sync::kSyncDocumentUidSetting); })),
        std::nullopt);
}

// A person's round through Settings' Account tab against the stand-in:
// a breached password refused before anything is sent, a sign-up confirmed
// through the mailed link, a sign-out, a sign-in, and the account deleted
// with its password asked again while the open document stays.
TEST_F(ApplicationTest, TheAccountTabSignsUpConfirmsSignsOutInAndDeletesAgainstTheStandIn)
{
    QTemporaryDir cloudDir;
    standin::CloudStandin cloud({.dataDir = cloudDir.path()});
    ASSERT_TRUE(cloud.start());
    cloud.writeCloudConfig();
    cloudConfig = QDir(cloudDir.path()).filePath(QStringLiteral("cloud.ini"));
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    AppState &state = *app->state();
    AccountTab *tab = accountTab();
    ASSERT_NE(tab, nullptr);
    // Looks the control up anew on each call and accepts that it may be missing, because the tab
    // shows other controls when the person signs in or out. Enabled is part of the condition, so a
    // click after this wait is not lost.
    const auto shown = [&](const char *name) {
        auto *widget = test_support::childOrNull<QWidget>(tab, name);
        return widget && widget->isVisible() && widget->isEnabled();
    };
    const auto press = [](QWidget *under, const char *name) {
        QTest::mouseClick(child<QPushButton>(under, name), Qt::LeftButton);
    };
    // Clears the field first and then sends real key presses, so that the dialog's handling of
    // typed text runs as it does for a person.
    const auto type = [](QWidget *under, const char *name, const QString &text) {
        auto *field = child<QLineEdit>(under, name);
        field->clear();
        QTest::keyClicks(field, text);
    };
    ASSERT_TRUE(spinUntil([&] { return shown("account-sign-in"); }));
    const QString email = QStringLiteral("new@example.test");
    const QString password = QStringLiteral("Kitchen-Table-42");

    press(tab, "account-sign-in");
    SignInDialog *dialog = shownSignInDialog();
    ASSERT_NE(dialog, nullptr);
    // Switches the dialog from signing in to signing up; the second password field used below
    // belongs to that form.
    press(dialog, "sign-in-switch");
    type(dialog, "sign-in-email", email);
    type(dialog, "sign-in-password", QStringLiteral("Password1!"));
    type(dialog, "sign-in-confirm-password", QStringLiteral("Password1!"));
    // Taken right before the button is pressed. The comparison below allows a single request more,
    // so a sign-up that reached the identity service would be counted.
    const int before = cloud.requestCount();
    press(dialog, "sign-in-submit");
    ASSERT_TRUE(spinUntil([&] { return child<QLabel>(dialog, "sign-in-error")->isVisible(); }));
    EXPECT_EQ(cloud.requestCount(), before + 1) << "the breach list alone was asked";
    // addUser gives nothing back when the address is taken, so a value proves that the refused
    // sign-up left no account. The probe has a side effect: it takes the address itself.
    EXPECT_FALSE(cloud.addUser(email, password) == std::nullopt) << "no account was made";

    // The address is taken now: the stand-in made it above. Another one.
    const QString fresh = QStringLiteral("fresh@example.test");
    // The dialog stayed open after the refusal. The address is replaced, since the probe has taken
    // the first one, and both password fields are typed over.
    type(dialog, "sign-in-email", fresh);
    type(dialog, "sign-in-password", password);
    type(dialog, "sign-in-confirm-password", password);
    press(dialog, "sign-in-submit");
    ASSERT_TRUE(spinUntil([&] { return dialog->view() == SignInDialog::View::confirm; },
        QDeadlineTimer(std::chrono::seconds(20))));
    // The mail is sent by the service while the sign-up is being answered, so the mailbox is
    // polled before its first entry is read.
    ASSERT_TRUE(spinUntil([&] { return !cloud.mailbox().isEmpty(); }));
    const standin::StandinMail mail = cloud.mailbox().front();
    EXPECT_EQ(mail.to, fresh);
    EXPECT_EQ(mail.requestType, QStringLiteral("VERIFY_EMAIL"));
    EXPECT_EQ(cloud.followLink(mail.code), std::nullopt);
    press(dialog, "confirm-email-confirmed");
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }, QDeadlineTimer(std::chrono::seconds(20))));
    ASSERT_TRUE(spinUntil([&] { return shown("account-sign-out"); }));
    EXPECT_EQ(child<QLabel>(tab, "account-email")->text(), fresh);

    // Back to the signed-out state with the account still in the cloud, so the sign-in that
    // follows uses the password and not a stored session.
    press(tab, "account-sign-out");
    ASSERT_TRUE(
        spinUntil([&] { return shown("account-sign-in"); }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(state.identity().currentUserUid().value(), std::nullopt);

    press(tab, "account-sign-in");
    // Fetched again: the pointer from the first round belongs to a dialog that has closed and may
    // already be deleted.
    dialog = shownSignInDialog();
    ASSERT_NE(dialog, nullptr);
    type(dialog, "sign-in-email", fresh);
    type(dialog, "sign-in-password", password);
    press(dialog, "sign-in-submit");
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }, QDeadlineTimer(std::chrono::seconds(20))));
    ASSERT_TRUE(spinUntil([&] { return shown("delete-account"); }));

    press(tab, "delete-account");
    QDialog *question = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The dialog is searched for in the window by its class and is accepted once it is
        // visible, because it is created some time before it is shown.
        question = root()->window()->findChild<DeleteAccountDialog *>();
        return question && question->isVisible();
    }));
    type(question, "delete-account-password", password);
    press(question, "delete-account-confirm");
    // The user id vanishes from the state when the service has confirmed the deletion; the tab's
    // controls follow a little later and are waited for separately.
    ASSERT_TRUE(spinUntil([&] { return !state.identity().currentUserUid().value(); },
        QDeadlineTimer(std::chrono::seconds(20))));
    ASSERT_TRUE(spinUntil([&] { return shown("account-sign-in"); }));
    // Gone at the service: the address is free again. The document stays open.
    EXPECT_NE(cloud.addUser(fresh, password), std::nullopt);
    // Deleting the account ends the session and nothing else: the document is a file on this
    // computer and must still be open.
    EXPECT_NE(state.document().database().value(), nullptr);
}

// The person's browser against the stand-in's provider: it shows the
// provider's page, takes its "Continue as" link and is sent back to the
// application's loopback receiver.
struct ScriptedBrowser final : LinkOpener {
    net::QtHttpClient http;
    QList<QUrl> opened;
    // The HTTP status of the last page reached, or 0 while the browser has not come that far. The
    // test expects 200 from the application's own receiver.
    int landed = 0;

    QCoro::Task<bool> open(QUrl url) override
    {
        // Recorded before anything is fetched, so the test can check how many pages the
        // application opened and where they lead.
        opened.append(url);
        (void)follow(url);
        // Says at once that the page was opened, as a system browser does, while follow() carries
        // on by itself. If it waited for the sign-in here, the application would be waiting for
        // itself, since its receiver is what answers the last request.
        co_return true;
    }
    // A QCoro task starts running when it is called and goes on after its handle is dropped, so
    // open() can leave it alone. It writes to members of this object, which therefore must live
    // until the requests have ended.
    QCoro::Task<void> follow(QUrl url)
    {
        QCoro::Task<net::HttpResponse> showing = http.send({.url = url});
        const net::HttpResponse page = co_await std::move(showing);
        // Takes the first link of the page. It may be relative, so it is resolved against the
        // page's own address before it is requested; a page without a link ends the visit with
        // `landed` still 0.
        const QRegularExpressionMatch link
            = QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(QString::fromUtf8(page.body));
        if (!link.hasMatch())
            co_return;
        // The redirect to the loopback receiver is followed.
        QCoro::Task<net::HttpResponse> choosing = http.send({.url = url.resolved(QUrl(link.captured(1)))});
        landed = (co_await std::move(choosing)).status;
    }
};

// Settings → Account → Sign in → the provider's button: the browser opens on
// the provider's page, and the sign-in completes through the loopback
// receiver and the identity service under the provider's id.
TEST_F(ApplicationTest, TheProviderButtonSignsInThroughTheBrowserAgainstTheStandIn)
{
    // A build without an identity provider has no button to press, so the test reports itself as
    // skipped instead of failing on the missing control.
    if (!auth::kDesktopIdentitySignInOffered)
        GTEST_SKIP() << "this build offers no identity provider";
    QTemporaryDir cloudDir;
    standin::CloudStandin cloud({.dataDir = cloudDir.path()});
    ASSERT_TRUE(cloud.start());
    // The account exists beforehand. The user id is kept so that the check at the end shows that
    // the provider's sign-in led to this account and not to a new one.
    const QString uid
        = cloud.addUser(QStringLiteral("ann@example.test"), QStringLiteral("Corr3ct-horse")).value();
    cloud.writeCloudConfig();
    cloudConfig = QDir(cloudDir.path()).filePath(QStringLiteral("cloud.ini"));
    ScriptedBrowser browser;
    // start() copies this pointer into the application's options, so it has to be set before the
    // start. Set later it would have no effect.
    links = &browser;
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    AppState &state = *app->state();
    AccountTab *tab = accountTab();
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(spinUntil([&] { return child<QPushButton>(tab, "account-sign-in")->isVisible(); }));
    QTest::mouseClick(child<QPushButton>(tab, "account-sign-in"), Qt::LeftButton);
    SignInDialog *dialog = shownSignInDialog();
    ASSERT_NE(dialog, nullptr);
    auto *button = child<QPushButton>(dialog, "identity-continue");
    EXPECT_TRUE(button->text().contains(QStringLiteral("Google"))) << "the provider cloud.ini names";
    QTest::mouseClick(button, Qt::LeftButton);
    // The dialog closes by itself when the browser has come back to the receiver and the identity
    // service has accepted the answer; nothing more is pressed.
    ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(state.identity().currentUserUid().value(), uid);
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.front().path(), QStringLiteral("/o/oauth2/v2/auth"));
    // The redirect went as far as the application's receiver and was answered, so a person would
    // see a proper last page in the browser and not an error.
    EXPECT_EQ(browser.landed, 200);
    ASSERT_TRUE(spinUntil([&] { return child<QLabel>(tab, "account-email")->isVisible(); }));
    EXPECT_EQ(child<QLabel>(tab, "account-email")->text(), QStringLiteral("ann@example.test"));
    // The tab has taken the dialog's end and let it go.
    const QPointer<SignInDialog> ended = dialog;
    // Null means that the dialog has been deleted and not merely hidden. The deletion is deferred,
    // so the event loop has to turn before it can be seen.
    EXPECT_TRUE(spinUntil([&] { return ended.isNull(); }));
}

TEST_F(ApplicationTest, ASecondDocumentMovesTheListTheLockTheTitleAndTheLastActiveRecord)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const QString budget = file(QStringLiteral("Budget.tldb"));
    createDocument(budget);

    EXPECT_EQ(app->window()->windowTitle(), QStringLiteral("Budget — Tillora Atelio"));
    EXPECT_EQ(app->state()->document().openDocument().value().path, budget);
    // The lock row carries the pid of the process that holds the document. The application runs
    // inside the test process, so that pid is the expected one.
    EXPECT_EQ(lockHolder(budget), QCoreApplication::applicationPid());
    ASSERT_TRUE(spinUntil([&] { return stored().contains(QStringLiteral("Budget.tldb")); }));
    // The entry follows the open, after the document is shown.
    ASSERT_TRUE(spinUntil([&] {
        // The list is polled for its first entry and not for its size: the home document was put
        // there by the start, so a list that is not empty says nothing about this file yet.
        const auto recent = app->steps().recents()->list().value();
        return !recent.isEmpty() && recent.front().path == budget;
    }));
    EXPECT_EQ(app->steps().recents()->list().value().front().accounts, 0);
    // The notices judge each open document; a fresh one raises neither.
    ASSERT_NE(app->steps().notices(), nullptr);
    // Without this wait the two checks below would pass before the notices had looked at the
    // document at all.
    ASSERT_TRUE(spinUntil([&] { return app->steps().notices()->isJudged(); }));
    EXPECT_FALSE(app->steps().notices()->downgradeNotice().has_value());
    EXPECT_FALSE(app->steps().notices()->sameDeviceDuplicate().has_value());

    // Closing shows the welcome page, releases the lock and keeps the record.
    auto closing = manager().closeDocument();
    ASSERT_TRUE(spinUntil([&] { return closing.isReady(); }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(root()->currentPage(), RootPage::welcome);
    EXPECT_EQ(app->window()->windowTitle(), QStringLiteral("Tillora Atelio"));
    EXPECT_EQ(lockHolder(budget), std::nullopt);
    // The record survives the close, although no document is open. The lock, in contrast, is given
    // up at once, so another process could open the file now.
    EXPECT_TRUE(stored().contains(QStringLiteral("Budget.tldb")));
}

TEST_F(ApplicationTest, TheNextStartReopensTheLastActiveDocument)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const QString budget = file(QStringLiteral("Budget.tldb"));
    createDocument(budget);
    // The record is written after the document is shown. Ending the application earlier would
    // leave the next start with nothing to reopen, and the test would fail for the wrong reason.
    ASSERT_TRUE(spinUntil([&] { return stored().contains(QStringLiteral("Budget.tldb")); }));
    app.reset();
    EXPECT_EQ(lockHolder(budget), std::nullopt) << "the lock goes with the application";

    // Same folders, same credentials, new services and a new application: this is the next launch.
    // The lock was released by the reset, so the document can be taken again by the same process.
    start();
    ASSERT_TRUE(spinUntil([&] { return app->state()->document().openDocument().value().path == budget; },
        QDeadlineTimer(std::chrono::seconds(20))));
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    // The marker's name ties it to a restore under way. It must be gone after a successful one, so
    // a file left behind would tell of a start that did not finish.
    EXPECT_FALSE(QFile::exists(QDir(folder()).filePath("last_active_document_restoring.marker")));
}

TEST_F(ApplicationTest, TheChannelOpensDocumentsAndRefusesEverythingElse)
{
    const QString budget = file(QStringLiteral("Budget.tldb"));
    {
        // Made by an earlier run.
        start();
        createDocument(budget);
        auto closing = manager().closeDocument();
        ASSERT_TRUE(spinUntil([&] { return closing.isReady(); }, QDeadlineTimer(std::chrono::seconds(20))));
        app.reset();
    }
    // Another program's database under our extension, and a file of another kind.
    const QString foreign = file(QStringLiteral("Other.tldb"));
    {
        // Opening with default options creates the file. The connection ends with the block, so
        // the bytes read next are complete and no handle of the test is in the application's way.
        db::Connection c(foreign, {});
        c.exec("CREATE TABLE notes (body TEXT)");
    }
    // Taken before the application sees the file and compared at the end. Comparing whole contents
    // also reveals a change that would leave the table inside intact.
    const QByteArray foreignBytes = readFile(foreign);
    const QString text = file(QStringLiteral("notes.txt"));
    writeFile(text, "not a document");

    // Relayed before "ready": the placeholder stays up until the document is open.
    queued = {budget};
    // The queued path is delivered during this start, while the application is asking the host
    // whether it is ready. The opened path is therefore this file and not the home document.
    start();
    ASSERT_TRUE(spinUntil([&] { return app->state()->document().openDocument().value().path == budget; },
        QDeadlineTimer(std::chrono::seconds(20))));
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));

    // Each refusal is told once, in a failure snack bar.
    for (const QString &path : {foreign, text}) {
        SCOPED_TRACE(path.toStdString());
        // Failures of the round before are cleared away first. Otherwise the wait below would be
        // satisfied by an old snack bar and the second path would not be tested.
        while (app->snackBars().current())
            app->snackBars().hideCurrent();
        host.invokeMethod(QStringLiteral("openFile"), path);
        ASSERT_TRUE(spinUntil([&] { return app->snackBars().current() != nullptr; }));
        EXPECT_TRUE(app->snackBars().current()->isFailure());
        EXPECT_EQ(app->snackBars().current()->text, AppLocalizationsEn().documentNotADocument());
        // A refused file must not disturb the document that is open, so the path is compared after
        // each refusal.
        EXPECT_EQ(app->state()->document().openDocument().value().path, budget);
    }
    EXPECT_EQ(readFile(foreign), foreignBytes) << "another program's database is never written to";
    EXPECT_EQ(readFile(text), QByteArray("not a document"));
}

TEST_F(ApplicationTest, ARelayedDocumentThatNeedsItsPasswordAsksForItAndHoldsThePlaceholderMeanwhile)
{
    const QString secret = file(QStringLiteral("Secret.tldb"));
    // An empty database file with a key file beside it is enough for the application to ask for a
    // password. The password is asked for before the document itself is read, so no real encrypted
    // file is needed here.
    writeFile(secret, "");
    writeFile(secret + QStringLiteral(".tlkeys"), "{}");
    queued = {secret};
    start();
    UnlockDocumentDialog *dialog = nullptr;
    // The assignment inside the condition keeps the pointer for the code after the wait; the
    // dialog does not exist when the start returns.
    ASSERT_TRUE(
        spinUntil([&] { return (dialog = app->findChild<UnlockDocumentDialog *>()) && dialog->isVisible(); },
            QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(root()->currentPage(), RootPage::launchPlaceholder)
        << "the placeholder stands while the dialog asks";
    QTest::keyClicks(child<design::PasswordField>(dialog, "passwordField"), QStringLiteral("any password"));
    QTest::keyClick(child<design::PasswordField>(dialog, "passwordField"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !dialog->isBusy(); }, QDeadlineTimer(std::chrono::seconds(20))));
    // The key file holds an empty JSON object, so no password can fit. The dialog has to say that
    // the keys are damaged and not that the password was wrong.
    EXPECT_EQ(dialog->error(), AppLocalizationsEn().passwordsKeysDamaged());
    QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    // No path stands for the home document, and also for no document at all. The shell is on
    // screen here, so it is the home document that was opened after the cancel.
    EXPECT_EQ(app->state()->document().openDocument().value().path, std::nullopt);
    EXPECT_EQ(readFile(secret), QByteArray()) << "nothing was written to it";
}

// A dialog of the kind, once it is shown; made the active window for the keys.
template<class D> D *shownDialog(QWidget &in)
{
    // Returns null when no such dialog appears and also when its window does not become active, so
    // one null check in the caller covers both. It differs from shownSignInDialog() in activating
    // the window, which typed keys depend on.
    D *dialog = nullptr;
    if (!spinUntil(
            [&] {
                for (D *d : in.findChildren<D *>())
                    if (d->isVisible())
                        dialog = d;
                return dialog != nullptr;
            },
            QDeadlineTimer(std::chrono::seconds(20))))
        return nullptr;
    // No window manager hands over the focus when tests run off screen, so the dialog is made the
    // active window by hand before keys are sent.
    QApplication::setActiveWindow(dialog);
    if (!QTest::qWaitForWindowActive(dialog))
        return nullptr;
    return dialog;
}

// Sets the focus directly and selects the present text, so the typed text replaces it.
// MainRoadTest has a stricter helper of the same name that goes through a click and checks the
// focus.
void typeInto(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

void confirmCode(RecoveryCodeDisplay *display)
{
    // The dialogs ask for the last group of the code as proof that it was written down. It is
    // taken from the code on screen, since a new one is made each time.
    const QString code = child<QLabel>(display, "codeLabel")->text();
    QTest::keyClicks(display->lastGroupField(), RecoveryCodeDisplay::lastGroupOf(code));
}

// One document goes through encryption, unlocking, recovery, a password change and a restart. A
// setting written at the beginning is read back after each step, which shows that the content
// survived each change of keys.
TEST_F(ApplicationTest, AnEncryptedDocumentGoesThroughItsDialogsAndKeepsItsDataEachTime)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const QString budget = file(QStringLiteral("Budget.tldb"));
    // A fixed moment two minutes after the test's start, shared by the waits that are given it.
    // The slow steps draw on one budget; a step that takes long leaves less for those after it.
    const QDeadlineTimer patience(std::chrono::minutes(2));
    auto openPath = [&] { return app->state()->document().openDocument().value().path; };
    // Gives nothing both when the setting is missing and when the read does not end in time, so
    // either case fails the comparison with "kept".
    auto marker = [&]() -> std::optional<QString> {
        auto reading = manager().current().session->run(
            [](db::AppDatabase &d) { return d.getSetting(QStringLiteral("test.marker")); });
        if (!spinUntil([&] { return reading.isReady(); }, QDeadlineTimer(std::chrono::seconds(20))))
            return std::nullopt;
        return test_support::resultOf(reading);
    };
    // The path is empty once the document is closed, so this also waits until the file is free to
    // be opened again through the next dialog.
    auto closeAndWait = [&] {
        EXPECT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.close")));
        EXPECT_TRUE(spinUntil([&] { return openPath() == std::nullopt; }, patience));
    };

    files.toSave = budget;
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.new")));
    ASSERT_TRUE(spinUntil([&] { return openPath() == budget; }, patience));
    {
        // Written while the file is still plain. The conversion that follows has to carry it over
        // into the encrypted database.
        auto writing = manager().current().session->run(
            [](db::AppDatabase &d) { d.setSetting(QStringLiteral("test.marker"), QStringLiteral("kept")); });
        ASSERT_TRUE(spinUntil([&] { return writing.isReady(); }));
    }

    // Encryption on, through the entry the document's security button calls.
    const QString password = QStringLiteral("first-password");
    showEnableEncryptionDialog(app.get(), app->steps().passwords());
    auto *enable = shownDialog<EnableEncryptionDialog>(*app);
    ASSERT_NE(enable, nullptr);
    typeInto(child<design::PasswordField>(enable, "newPasswordField"), password);
    // Return in the first field moves on to the second one, and Return there starts the next step;
    // the dialog is worked with the keyboard alone up to the recovery code.
    QTest::keyClick(child<design::PasswordField>(enable, "newPasswordField"), Qt::Key_Return);
    QTest::keyClicks(child<design::PasswordField>(enable, "confirmField"), password);
    QTest::keyClick(child<design::PasswordField>(enable, "confirmField"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return enable->step() == EnableEncryptionDialog::Step::recoveryCode; }));
    // Kept for later: the unlock dialog is given this code when the password is supposed to be
    // forgotten.
    const QString firstCode = enable->recoveryCode();
    confirmCode(child<RecoveryCodeDisplay>(enable, "codeDisplay"));
    QTest::mouseClick(child<QPushButton>(enable, "actionButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return enable->step() == EnableEncryptionDialog::Step::done; }, patience));
    QTest::mouseClick(child<QPushButton>(enable, "doneButton"), Qt::LeftButton);
    // Waits for the deletion and not just for the closing, because shownDialog looks for dialogs
    // by class below the application and later steps open others.
    ASSERT_TRUE(spinUntil([&] { return app->findChild<EnableEncryptionDialog *>() == nullptr; }));
    ASSERT_TRUE(QFile::exists(budget + QStringLiteral(".tlkeys")));
    EXPECT_EQ(marker(), QStringLiteral("kept"));
    closeAndWait();

    // Opened from the menu: the unlock dialog takes the password.
    files.toOpen = budget;
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.open")));
    auto *unlock = shownDialog<UnlockDocumentDialog>(*app);
    ASSERT_NE(unlock, nullptr);
    QTest::keyClicks(child<design::PasswordField>(unlock, "passwordField"), password);
    QTest::keyClick(child<design::PasswordField>(unlock, "passwordField"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return openPath() == budget; }, patience));
    EXPECT_EQ(marker(), QStringLiteral("kept"));
    closeAndWait();

    // From the recent list, with the recovery code and a new password.
    const QString recovered = QStringLiteral("second-password");
    // Each recent document's menu entry has its path in the object name, so the path selects the
    // entry. The application needs the password again, as closing the document gave up its keys.
    ASSERT_TRUE(
        trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.openRecent.") + budget));
    unlock = shownDialog<UnlockDocumentDialog>(*app);
    ASSERT_NE(unlock, nullptr);
    QTest::mouseClick(child<QPushButton>(unlock, "forgotButton"), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>(unlock, "recoveryCodeField"), firstCode);
    QTest::keyClick(child<QLineEdit>(unlock, "recoveryCodeField"), Qt::Key_Return);
    // A valid recovery code does not simply open the document. The dialog moves on to a forced
    // reset, where a new password and a new code have to be settled first.
    ASSERT_TRUE(
        spinUntil([&] { return unlock->mode() == UnlockDocumentDialog::Mode::forcedReset; }, patience));
    typeInto(child<design::PasswordField>(unlock, "newPasswordField"), recovered);
    typeInto(child<design::PasswordField>(unlock, "confirmField"), recovered);
    confirmCode(child<RecoveryCodeDisplay>(unlock, "codeDisplay"));
    QTest::mouseClick(child<QPushButton>(unlock, "finishButton"), Qt::LeftButton);
    // The dialog closes once the new password and code are in place, after the open.
    ASSERT_TRUE(spinUntil([&] { return app->findChild<UnlockDocumentDialog *>() == nullptr; }, patience));
    EXPECT_EQ(openPath(), budget);
    EXPECT_EQ(marker(), QStringLiteral("kept"));

    // The password changed from the open document.
    const QString changed = QStringLiteral("third-password");
    showChangePasswordDialog(app.get(), app->steps().passwords());
    auto *change = shownDialog<ChangePasswordDialog>(*app);
    ASSERT_NE(change, nullptr);
    // The password set during the recovery is the current one by now; the very first no longer
    // counts.
    QTest::keyClicks(child<design::PasswordField>(change, "currentField"), recovered);
    typeInto(child<design::PasswordField>(change, "newPasswordField"), changed);
    typeInto(child<design::PasswordField>(change, "confirmField"), changed);
    QTest::keyClick(child<design::PasswordField>(change, "confirmField"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return change->step() == ChangePasswordDialog::Step::recoveryCode; }));
    confirmCode(child<RecoveryCodeDisplay>(change, "codeDisplay"));
    QTest::mouseClick(child<QPushButton>(change, "actionButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return change->step() == ChangePasswordDialog::Step::done; }, patience));
    QTest::mouseClick(child<QPushButton>(change, "doneButton"), Qt::LeftButton);
    EXPECT_EQ(marker(), QStringLiteral("kept"));

    // The next start reopens it through the unlock dialog, which takes only the new password.
    app.reset();
    // Nothing is asked for explicitly this time. The start finds the last active document by its
    // record and has to stop at the unlock dialog, since the file is encrypted.
    start();
    unlock = shownDialog<UnlockDocumentDialog>(*app);
    ASSERT_NE(unlock, nullptr);
    // Both former passwords are tried: the one replaced by the recovery and the one replaced by
    // the change. Each must be refused as incorrect, which shows that neither still opens the
    // keys.
    for (const QString &old : {password, recovered}) {
        typeInto(child<design::PasswordField>(unlock, "passwordField"), old);
        QTest::keyClick(child<design::PasswordField>(unlock, "passwordField"), Qt::Key_Return);
        // Checking a password takes time, and the dialog is busy meanwhile. Its error text is read
        // only after that, or the text of the round before could be taken for this one's.
        ASSERT_TRUE(spinUntil([&] { return !unlock->isBusy(); }, patience));
        EXPECT_EQ(unlock->error(), AppLocalizationsEn().passwordsIncorrect());
    }
    typeInto(child<design::PasswordField>(unlock, "passwordField"), changed);
    QTest::keyClick(child<design::PasswordField>(unlock, "passwordField"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return openPath() == budget; }, patience));
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    EXPECT_EQ(marker(), QStringLiteral("kept"));
}

TEST_F(ApplicationTest, TheMenuAndTheWelcomePageRunTheDocumentCommandsThroughTheManager)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    auto openPath = [&] { return app->state()->document().openDocument().value().path; };
    // Compares with the path in the state and not the manager's, as it is the state that the
    // window, the menus and the pages follow.
    auto waitFor = [&](const QString &path) {
        return spinUntil([&] { return openPath() == path; }, QDeadlineTimer(std::chrono::seconds(20)));
    };

    const QString fresh = file(QStringLiteral("New.tldb"));
    files.toSave = fresh;
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.new")));
    ASSERT_TRUE(waitFor(fresh));
    // Compared as a whole list: exactly one save dialog was shown, and it proposed the name for an
    // untitled document.
    EXPECT_EQ(files.suggested, QStringList {QStringLiteral("Untitled.tldb")});

    const QString copy = file(QStringLiteral("Copy.tldb"));
    files.toSave = copy;
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.saveCopyAs")));
    // Saving a copy moves on to it: the copy becomes the open document and the original is left
    // behind, which the released lock shows.
    ASSERT_TRUE(waitFor(copy));
    EXPECT_EQ(files.suggested.last(), QStringLiteral("Tillora.tldb"));
    EXPECT_EQ(lockHolder(fresh), std::nullopt) << "the document left behind is free";

    files.toOpen = fresh;
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.open")));
    ASSERT_TRUE(waitFor(fresh));
    // A cancelled dialog changes nothing.
    files.toOpen.reset();
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.open")));
    // The fake answers at once, so a cancelled dialog has had its effect when trigger() returns
    // and nothing has to be waited for.
    EXPECT_EQ(openPath(), fresh);

    // The recent list reaches the menu: the copy is one of its entries.
    ASSERT_TRUE(spinUntil([&] { return app->steps().recents()->list().value().size() == 3; }));
    ASSERT_TRUE(
        trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.openRecent.") + copy));
    ASSERT_TRUE(waitFor(copy));

    // The welcome page lists them too, and forgets one when asked.
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.close")));
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::welcome; },
        QDeadlineTimer(std::chrono::seconds(20))));
    // Found again on each call, because the welcome page may make its tiles anew when the list
    // changes. Pointers to the old tiles must not be kept.
    auto tiles = [&] { return root()->page()->findChildren<QPushButton *>(QStringLiteral("recentTile")); };
    ASSERT_EQ(tiles().size(), 3);
    // The path is read before the click, as the list has changed afterwards. The first tile stands
    // for the first entry of the list.
    const QString first = app->steps().recents()->list().value().front().path;
    tiles().front()->findChild<QToolButton *>()->click();
    ASSERT_TRUE(spinUntil([&] { return tiles().size() == 2; }));
    for (const auto &entry : app->steps().recents()->list().value())
        EXPECT_NE(entry.path, first);
}

} // namespace
} // namespace tl::ui

namespace tl::ui {
namespace {

TEST_F(ApplicationTest, TheSettingsDestinationShowsTheSettingsPageWiredToTheOpenDocument)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const QString budget = file(QStringLiteral("Budget.tldb"));
    createDocument(budget);

    // Another screen asks for the Document tab, then selects Settings.
    AppState &state = *app->state();
    state.navigation().settingsJumpToTab().set(SettingsTab::document);
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::settings));
    auto *page = qobject_cast<SettingsPage *>(root()->shell()->shownPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->currentTab(), SettingsTab::document);
    // The page clears the request once it has followed it. If it stayed set, a later visit to
    // Settings would jump to the same tab again.
    ASSERT_TRUE(spinUntil([&] { return !state.navigation().settingsJumpToTab().value(); }));

    // "Back up now" goes through this document's manager.
    BackupSection &section = *child<BackupSection>(page->documentTab(), "backups");
    QTest::mouseClick(child<QPushButton>(section, "settings-back-up-now"), Qt::LeftButton);
    // Two conditions together: the section has finished working and its list has been read again.
    // The count alone could be read while the backup was still running.
    ASSERT_TRUE(spinUntil([&] { return !section.isBusy() && section.backups().size() == 1; },
        QDeadlineTimer(std::chrono::seconds(20))));
    // Asked of the manager directly, so the backup is known to be among the ones kept for this
    // document and not merely shown by the section.
    EXPECT_EQ(manager().backups().list(budget).size(), 1);
    EXPECT_TRUE(child<QPushButton>(section, "settings-restore")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(page->documentTab(), "settings-check-document")->isEnabled());

    // The security row's button opens the password dialog over this
    // document, held by the root: the conversion swaps the page away.
    QPushButton *encryption = child<QPushButton>(page->documentTab(), "settings-encryption");
    ASSERT_TRUE(encryption->isEnabled());
    QTest::mouseClick(encryption, Qt::LeftButton);
    auto *dialog = root()->findChild<EnableEncryptionDialog *>();
    ASSERT_NE(dialog, nullptr);
    // The second lookup shows where the dialog hangs. If it were a child of the tab it would be
    // deleted with the page while the file is being converted.
    EXPECT_EQ(page->documentTab()->findChild<EnableEncryptionDialog *>(), nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
}

// The rate services as the running application reaches them: the endpoints
// of the support folder's market.ini point at a loopback server.
TEST_F(ApplicationTest, TheOpenDocumentsRatesUpdateByThemselvesAndFromTheCurrencyTab)
{
    // A small server plays the rate service: chart requests get a price of 0.9 and other paths a
    // 404. If the application turned to its second source, it would find no rate there.
    test_support::LoopbackHttpServer rates([](const test_support::RecordedRequest &request) {
        if (request.path.startsWith(QStringLiteral("/v8/finance/chart/")))
            return test_support::CannedReply::json(
                R"({"chart":{"result":[{"meta":{"regularMarketPrice":0.9}}]}})");
        return test_support::CannedReply::json("{}", 404);
    });
    {
        // Where the README says: the program's own folder under the data folder.
        QDir().mkpath(QDir(support.path()).filePath(QStringLiteral("Tillora")));
        // The settings object lives in its own block, because QSettings writes its file at the
        // latest when it is destroyed. The file must be complete before start() reads it.
        QSettings ini(
            QDir(support.path()).filePath(QStringLiteral("Tillora/market.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("market/yahooChart"), rates.address());
        ini.setValue(QStringLiteral("market/frankfurter"), rates.address());
    }
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    // A USD document with a euro account; the rates it holds, as (to id, day).
    const auto addEuroAccount = [&] {
        auto write = manager().current().session->run([](db::AppDatabase &d) {
            db::CurrencyStore currencies(d);
            const std::int64_t usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
            // The default currency decides what rates are converted from. With dollars as the
            // default and one euro account there is exactly one pair to ask for.
            d.setSetting(QStringLiteral("document.defaultCurrencyId"), QString::number(usd));
            const std::int64_t eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
            (void)db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Euro"), {.currencyId = eur});
            return eur;
        });
        EXPECT_TRUE(spinUntil([&] { return write.isReady(); }));
        return test_support::resultOf(std::move(write));
    };
    // Lists the days for which the document holds the server's 0.9 towards that currency. Other
    // rates are left out, so a value that came from elsewhere would not satisfy the waits.
    const auto ratesTo = [&](std::int64_t id) {
        auto read = manager().current().session->run([id](db::AppDatabase &d) {
            QList<QDate> days;
            for (const StoredRate &r : db::CurrencyStore(d).liveRates())
                if (r.toCurrencyId == id && r.rate == Decimal::parse(u"0.9"))
                    days << r.date;
            return days;
        });
        EXPECT_TRUE(spinUntil([&] { return read.isReady(); }));
        return test_support::resultOf(std::move(read));
    };
    const auto chartRequests = [&] {
        int n = 0;
        // Counts the requests for the dollar to euro chart only, so the totals below, 1, 2 and 3,
        // stand for one update each.
        for (const test_support::RecordedRequest &r : rates.requests())
            n += r.path == QStringLiteral("/v8/finance/chart/USDEUR=X") ? 1 : 0;
        return n;
    };
    const QDate today = clock.now().date();

    createDocument(file(QStringLiteral("First.tldb")));
    const std::int64_t firstEuro = addEuroAccount();
    // No button has been pressed: adding the account alone makes the updater fetch the rate and
    // store it under today's date.
    ASSERT_TRUE(spinUntil([&] { return ratesTo(firstEuro) == QList<QDate> {today}; },
        QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(chartRequests(), 1);

    // Another document gets an updater of its own.
    createDocument(file(QStringLiteral("Second.tldb")));
    const std::int64_t secondEuro = addEuroAccount();
    // The second file has an id of its own for the euro and no rate yet. That a rate arrives here
    // shows that the updater follows the open document.
    ASSERT_TRUE(spinUntil([&] { return ratesTo(secondEuro) == QList<QDate> {today}; },
        QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(chartRequests(), 2);

    // The tab's switch and button reach the same updater.
    AppState &state = *app->state();
    state.navigation().settingsJumpToTab().set(SettingsTab::currencyQuotes);
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::settings));
    auto *page = qobject_cast<SettingsPage *>(root()->shell()->shownPage());
    ASSERT_NE(page, nullptr);
    CurrencyQuotesTab *tab = child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes");
    ASSERT_NE(tab, nullptr);
    // The switch shows its stored state only after the tab has read it from the document, so
    // clicking earlier could turn it the wrong way.
    ASSERT_TRUE(spinUntil([&] { return child<QCheckBox>(tab, "fx-auto-update-switch")->isChecked(); }));
    // Clicked near the left edge, where the check mark is. A QCheckBox ignores clicks outside its
    // mark and label, and the middle of a wide one can lie beyond both.
    QTest::mouseClick(child<QCheckBox>(tab, "fx-auto-update-switch"), Qt::LeftButton, {},
        QPoint(8, child<QCheckBox>(tab, "fx-auto-update-switch")->height() / 2));
    const auto storedSwitch = [&] {
        auto read = manager().current().session->run(
            [](db::AppDatabase &d) { return d.getSetting(QStringLiteral("fx.autoUpdate")); });
        EXPECT_TRUE(spinUntil([&] { return read.isReady(); }));
        return test_support::resultOf(std::move(read));
    };
    // Waiting for the stored value makes sure that the automatic update is off. The request
    // counted next can then only come from the button.
    ASSERT_TRUE(spinUntil([&] { return storedSwitch() == QStringLiteral("false"); }));
    QTest::mouseClick(child<QPushButton>(tab, "settings-update-rates"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !tab->busy(); }, QDeadlineTimer(std::chrono::seconds(20))));
    // One pair was asked for and one answered, hence "1 of 1". The date is put in through the
    // document's own format setting, so the text does not depend on the computer's locale.
    EXPECT_EQ(child<QLabel>(tab, "settings-rates-message")->text(),
        QStringLiteral("Updated 1 of 1 rate(s) as of %1.")
            .arg(state.settings().atelioDateFormat().value().shortText(today)));
    EXPECT_EQ(chartRequests(), 3);

    // Unanswered, the button says so; the failure is the tab's sentence.
    rates.setHandler(
        [](const test_support::RecordedRequest &) { return test_support::CannedReply::json("{}", 401); });
    // The server now refuses each request with 401. The button must end its work as before and
    // report in words instead of staying busy.
    QTest::mouseClick(child<QPushButton>(tab, "settings-update-rates"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !tab->busy(); }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(child<QLabel>(tab, "settings-rates-message")->text(),
        QStringLiteral("Could not reach the exchange-rate service. Try again later."));
}

TEST_F(ApplicationTest, TheOlderKeyFileMovesIntoTheCredentialStoreOnceEveryKeyIsIn)
{
    // An older version kept it in the data folder itself; it moves into the
    // program's folder and is read there.
    const QString olderKeyFile = QDir(support.path()).filePath(QStringLiteral("market-keys.json"));
    // The place inside the program's folder where the key file goes first. Moving the file there
    // and moving its keys into the credential store are two separate steps, and the second may
    // fail while the first has worked.
    const QString keyFile = QDir(support.path()).filePath(QStringLiteral("Tillora/market-keys.json"));
    const auto writeKeyFile = [&] {
        QFile file(olderKeyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            R"({"tillora-atelio/market/D1/finnhub":"F-KEY","tillora-atelio/market/D1/alpacaSecret":"A-SECRET"})");
    };
    const QString service = QStringLiteral("tillora-atelio.market-keys");
    const QString notMoved = QStringLiteral(
        "Your market-data keys couldn't be moved into this computer's credential "
        "store. They stay where they were, and moving them is tried again at the next start.");
    const auto shownSnack
        = [&] { return app->snackBars().current() ? app->snackBars().current()->text : QString(); };

    // A store that does not answer: the file stays, told once, and the tab says why no key is kept.
    writeKeyFile();
    // Makes the credential store refuse its calls, as a locked keyring would. The flag has to be
    // set before the start, since the keys are moved during it.
    credentials.failing = true;
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    ASSERT_TRUE(spinUntil([&] { return shownSnack() == notMoved; }));
    EXPECT_TRUE(app->snackBars().current()->isFailure());
    // The file has been moved to its new folder but still exists, because not a single key went
    // into the store. Deleting it now would lose the keys.
    EXPECT_TRUE(QFile::exists(keyFile));
    EXPECT_FALSE(QFile::exists(olderKeyFile));
    EXPECT_EQ(credentials.size(), 0);
    AppState &state = *app->state();
    state.navigation().settingsJumpToTab().set(SettingsTab::currencyQuotes);
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::settings));
    auto *page = qobject_cast<SettingsPage *>(root()->shell()->shownPage());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes"), nullptr);
    // The tab names the folder its files are read from.
    EXPECT_EQ(
        child<QLabel>(child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes"), "settings-program-folder")
            ->text(),
        QDir::toNativeSeparators(QDir(support.path()).filePath(QStringLiteral("Tillora"))));
    EXPECT_EQ(
        child<QLabel>(child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes"), "settings-key-store")
            ->text(),
        QStringLiteral(
            "This computer's credential store can't be reached, so keys can't be saved or read. Unlock or "
            "start your system's keyring, then open this tab again."));
    // The application is ended with the key file still there, and the next start tries again.
    app.reset();

    // The next start, with the store answering: every key in, then the file gone.
    credentials.failing = false;
    start();
    // The file disappears last. Once it is gone the keys must be in the store, so this wait is
    // enough and the entries below are read without another one.
    ASSERT_TRUE(spinUntil([&] { return !QFile::exists(keyFile); }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(credentials.entry(service, QStringLiteral("tillora-atelio/market/D1/finnhub")),
        QStringLiteral("F-KEY"));
    EXPECT_EQ(credentials.entry(service, QStringLiteral("tillora-atelio/market/D1/alpacaSecret")),
        QStringLiteral("A-SECRET"));
    EXPECT_NE(shownSnack(), notMoved);
}

TEST_F(ApplicationTest, TheRegistersInsertKeyOpensTheTransactionDialogForItsAccount)
{
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Entered.tldb")));
    ASSERT_GT(storeAccount(Decimal(10), QStringLiteral("Checking")), 0);
    RegisterPage *page = showRegister();
    ASSERT_NE(page, nullptr);
    // The register picks its account when it has loaded. A transaction dialog needs an account to
    // book into, so the key is sent only after that.
    ASSERT_TRUE(spinUntil([&] { return page->shownAccountId().has_value(); }));
    child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->setFocus();
    // Insert is handled by the grid, which therefore gets the focus first; the key is sent to the
    // grid and not to the window.
    QTest::keyClick(
        child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid"), Qt::Key_Insert);
    TransactionDialog *dialog = nullptr;
    // Waits for the dialog to exist and not for it to be visible, as the test only has to know
    // that the key reached it. It is rejected at the end so that nothing is booked.
    ASSERT_TRUE(
        spinUntil([&] { return (dialog = root()->window()->findChild<TransactionDialog *>()) != nullptr; }));
    dialog->reject();
}

TEST_F(ApplicationTest, TheRegistersReconcileButtonOpensTheReconcileDialogForItsAccount)
{
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Reconcile button.tldb")));
    ASSERT_GT(storeAccount(Decimal(25), QStringLiteral("Savings")), 0);
    RegisterPage *page = showRegister();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return page->shownAccountId().has_value(); }));
    auto *button = child<QWidget>(child<RegisterBody>(page, "registerBody"), "toolbar")
                       ->findChild<QPushButton *>(QStringLiteral("register-reconcile"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ReconcileDialog *dialog = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (dialog = root()->window()->findChild<ReconcileDialog *>()) != nullptr; }));
    // The opening balance of 25 counts as already reconciled, so the dialog starts from $25.00
    // although nothing was reconciled before. The text also shows that the dialog took the
    // register's account.
    ASSERT_TRUE(spinUntil([&] {
        return child<QLabel>(dialog, "reconcile-starting")->text()
            == QStringLiteral("Starting reconciled balance: $25.00");
    }));
    dialog->reject();
}

TEST_F(ApplicationTest, TheRowMenusAddToScheduleOpensTheScheduleFormOnTheRow)
{
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Add to schedule.tldb")));
    AppState &state = *app->state();
    auto adding = state.document().database().value()->run([](db::AppDatabase &db) {
        const std::int64_t account
            = db::AccountStore(db).addAccount(Decimal(500), QStringLiteral("Checking"));
        return db::TransactionStore(db).addTransaction({.accountId = account,
            .date = QDate(2026, 11, 3),
            .amount = Decimal::parse("-61.25"),
            .comment = QStringLiteral("Gym")});
    });
    ASSERT_TRUE(spinUntil([&] { return adding.isReady(); }));
    ASSERT_GT(test_support::resultOf(adding), 0);
    RegisterPage *page = showRegister();
    ASSERT_NE(page, nullptr);
    // The row is waited for in the grid's model, because the register reads the document again
    // after the page is shown and an empty grid has no cell to click.
    ASSERT_TRUE(spinUntil([&] {
        return child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")
                   ->model()
                   ->rowCount()
            == 1;
    }));
    QTableView *grid = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid");
    const QRect cell = grid->visualRect(grid->model()->index(0, RegisterTableModel::payee));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    // The menu is built without being shown, so no nested event loop has to be handled. The caller
    // owns it, which the unique_ptr expresses.
    std::unique_ptr<QMenu> menu(child<RegisterBody>(page, "registerBody")->buildRowMenu(0));
    QAction *add = menu->findChild<QAction *>(QStringLiteral("register-menu-add-to-schedule"));
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    add->trigger();
    ScheduleFormDialog *form = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (form = root()->window()->findChild<ScheduleFormDialog *>()) != nullptr; }));
    EXPECT_TRUE(form->isVisible());
    // The withdrawal of -61.25 appears without its sign: the form keeps the amount and the kind of
    // transaction apart.
    EXPECT_EQ(
        form->findChild<QLineEdit *>(QStringLiteral("schedule-amount"))->text(), QStringLiteral("61.25"));
    EXPECT_EQ(
        form->findChild<QLineEdit *>(QStringLiteral("schedule-comment"))->text(), QStringLiteral("Gym"));
    form->reject();
}

TEST_F(ApplicationTest, TheRowMenusEnterBillBooksTheOccurrenceAsksAboutTheChangeAndSelectsTheRow)
{
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Enter bill.tldb")));
    // Three days ahead lies inside the two months that the register is told to look forward below,
    // so the bill appears as a row of its own.
    const QDate due = localDay(clock.now()).addDays(3);
    ASSERT_NE(addMonthlyBill(
                  due, [](db::ScheduledTransactionsCompanion &s) { s.comment = QStringLiteral("Rent"); }),
        0);
    AppState &state = *app->state();
    // Bills show only while the register looks ahead.
    auto ahead = state.registerView().futureBillsMonths().set(2);
    ASSERT_TRUE(spinUntil([&] { return ahead.isReady(); }));
    RegisterPage *page = showRegister();
    ASSERT_NE(page, nullptr);
    QAbstractItemModel *rows
        = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->model();
    // Bill rows are not stored transactions, and their place depends on the dates around them, so
    // the row is found by its comment. -1 means that it has not appeared yet.
    int bill = -1;
    ASSERT_TRUE(spinUntil([&] {
        for (int r = 0; r < rows->rowCount(); ++r)
            if (rows->index(r, RegisterTableModel::comment).data().toString() == QStringLiteral("Rent"))
                bill = r;
        return bill >= 0;
    }));
    std::unique_ptr<QMenu> menu(child<RegisterBody>(page, "registerBody")->buildRowMenu(bill));
    QAction *enter = menu->findChild<QAction *>(QStringLiteral("register-menu-enter-bill"));
    ASSERT_NE(enter, nullptr);
    ASSERT_TRUE(enter->isEnabled());
    enter->trigger();
    // A guarded pointer, because the dialog deletes itself after saving while the failure messages
    // further down still want to read from it.
    QPointer<TransactionDialog> dialog;
    ASSERT_TRUE(
        spinUntil([&] { return (dialog = root()->window()->findChild<TransactionDialog *>()) != nullptr; }));
    // The dialog fills in the schedule's amount some time after it opens. Typing before that would
    // be overwritten.
    ASSERT_TRUE(spinUntil([&] {
        return child<design::AmountLineEdit>(dialog, "transaction-amount")->text() == QStringLiteral("40");
    })) << child<design::AmountLineEdit>(dialog, "transaction-amount")->text().toStdString();
    // Selects the whole amount so that 45 replaces 40. Without it the digits would be added to the
    // text already there.
    QTest::keyClick(
        child<design::AmountLineEdit>(dialog, "transaction-amount"), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), QStringLiteral("45"));
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
    QDialog *question = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        question = root()->window()->findChild<QDialog *>(QStringLiteral("schedule-update-question"));
        return question && question->isVisible();
    })) << (dialog ? dialog->failureShown().value_or(QStringLiteral("no failure")).toStdString()
                   : "dialog gone")
        << (dialog ? child<design::AmountLineEdit>(dialog, "transaction-amount")->text().toStdString() : "");
    // The question names the one thing that differs from the schedule, the amount. It asks whether
    // the change is meant for this occurrence or for the ones to come.
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("schedule-update-text"))->text(),
        QStringLiteral("You changed the amount. Use it for the rest of this schedule?"));
    QTest::mouseClick(
        question->findChild<QPushButton *>(QStringLiteral("schedule-update-yes")), Qt::LeftButton);
    const auto schedule = [&] {
        auto reading = manager().current().session->run([](db::AppDatabase &database) {
            return db::selectRows(database.tables().scheduledTransactions()).first();
        });
        EXPECT_TRUE(spinUntil([&] { return reading.isReady(); }));
        return test_support::resultOf(reading);
    };
    // Answering yes changes the schedule itself from 40 to 45. The value is polled because it is
    // written after the question has closed.
    ASSERT_TRUE(spinUntil([&] { return schedule().amount == Decimal(45); }));
    // Booking has used up the first occurrence, so the schedule now waits for the one a month
    // later.
    EXPECT_EQ(schedule().nextDate, due.addMonths(1));
    // The booked row is the one selected, alone.
    RegisterBody *body = child<RegisterBody>(page, "registerBody");
    // The projected row gives way to a real transaction with another kind of id. The selection has
    // to move on to that one, and the comment shows that it is the same bill.
    ASSERT_TRUE(spinUntil([&] {
        const auto current = body->currentRowId();
        return current && !reg::isBillRowId(*current)
            && rows->index(child<QTableView>(body, "register-grid")->currentIndex().row(),
                       RegisterTableModel::comment)
                   .data()
                   .toString()
            == QStringLiteral("Rent");
    }));
    EXPECT_EQ(body->rawTargetIds().size(), 1);
}

TEST_F(ApplicationTest, ANewDocumentIsOfferedTheSampleAndTheTourThenSearchAndHelpAreAtHand)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    QWidget *window = root()->window();
    // Looked up on each use, as these dialogs come and go several times in this test and are
    // deleted after closing.
    const auto chooser = [&] { return window->findChild<OnboardingChooser *>(); };
    const auto tour = [&] { return window->findChild<SpotlightTourDialog *>(); };
    const QDeadlineTimer patience(std::chrono::seconds(30));

    // The empty home document gets the offer once the launch has settled.
    ASSERT_TRUE(spinUntil([&] { return chooser() && chooser()->isVisible(); }, patience));
    QTest::mouseClick(child<QPushButton>(chooser(), "sampleButton"), Qt::LeftButton);
    // The home document has no file of its own: no encryption offer, the tour follows.
    ASSERT_TRUE(spinUntil([&] { return tour() && tour()->isVisible(); }, patience));
    EXPECT_TRUE(!chooser() || !chooser()->isVisible());
    // Four clicks lead through the tour and the click after them ends it, so the tour has five
    // steps here. The dialog stays the same one meanwhile.
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(child<QPushButton>(tour(), "nextButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(tour(), "nextButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !tour(); }, patience));
    AppState &state = *app->state();
    const auto accounts = [&] {
        auto names = state.document().database().value()->run([](db::AppDatabase &db) {
            QStringList out;
            for (const db::Account &a : db::AccountStore(db).accounts())
                out << a.name;
            return out;
        });
        EXPECT_TRUE(spinUntil([&] { return names.isReady(); }, QDeadlineTimer(std::chrono::seconds(20))));
        return test_support::resultOf(names);
    };
    EXPECT_TRUE(accounts().contains(QStringLiteral("Checking")));

    // Ctrl+K opens the search over the shell; a typed name finds its account.
    AppShell *shell = root()->shell();
    QApplication::setActiveWindow(window);
    QTest::keyClick(shell, Qt::Key_K, Qt::ControlModifier);
    GlobalSearchDialog *search = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (search = window->findChild<GlobalSearchDialog *>()) != nullptr; }));
    QTest::keyClicks(child<QLineEdit>(search, "field"), QStringLiteral("checking"));
    // The search runs a little after the typing. Results are read only when the query they belong
    // to is the typed one and loading is over, otherwise those of a shorter text could be seen.
    ASSERT_TRUE(spinUntil(
        [&] { return search->appliedQuery() == QStringLiteral("checking") && !search->isLoading(); },
        patience));
    // Must hold before the first result is read, because first() on an empty list is not allowed.
    ASSERT_FALSE(search->results().isEmpty());
    EXPECT_EQ(search->results().first().title, QStringLiteral("Checking"));
    QTest::keyClick(child<QLineEdit>(search, "field"), Qt::Key_Return);
    // Return opens the first result and closes the search; the shell's title shows that it led to
    // the accounts page.
    EXPECT_EQ(shell->titleText(), QStringLiteral("Accounts"));

    // F1 opens the help of the page shown; Escape closes it.
    QApplication::setActiveWindow(window);
    // The search dialog had the keyboard before. F1 has to arrive while the main window is the
    // active one, or it would belong to the closing dialog.
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window; }));
    QTest::keyClick(shell, Qt::Key_F1);
    HelpPanel *help = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (help = window->findChild<HelpPanel *>()) != nullptr; }));
    // The panel opens on the page shown, which is the one the search has just led to.
    EXPECT_EQ(help->title(), QStringLiteral("Accounts"));
    EXPECT_TRUE(child<QTextBrowser>(help, "body")->toPlainText().startsWith(QStringLiteral("Accounts")));
    // The panel takes the focus on its close button.
    QTest::keyClick(child<QToolButton>(help, "closeButton"), Qt::Key_Escape);
    // Closed at once; it goes with the next turn of the application's loop.
    EXPECT_FALSE(help->isVisible());

    // Another empty document gets its own offer; Start fresh leaves it empty.
    createDocument(file(QStringLiteral("Fresh.tldb")));
    ASSERT_TRUE(spinUntil([&] { return chooser() && chooser()->isVisible(); }, patience));
    QTest::mouseClick(child<QPushButton>(chooser(), "freshButton"), Qt::LeftButton);
    // A document of its own is offered a password before the tour.
    ASSERT_TRUE(spinUntil([&] { return window->findChild<EncryptionOptInDialog *>() != nullptr; }, patience));
    child<QPushButton>(window->findChild<EncryptionOptInDialog *>(), "laterButton")->click();
    ASSERT_TRUE(spinUntil([&] { return tour() && tour()->isVisible(); }, patience));
    QTest::mouseClick(child<QPushButton>(tour(), "skipButton"), Qt::LeftButton);
    // Starting fresh leaves the document empty. The read goes to the document now open, so it does
    // not see the sample that went into the home document.
    EXPECT_TRUE(accounts().isEmpty());
}

} // namespace
} // namespace tl::ui

namespace tl::ui {
namespace {

TEST_F(ApplicationTest, TheListDestinationsShowTheirPagesOverTheOpenDocument)
{
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Lists.tldb")));
    AppState &state = *app->state();
    // Returns whatever page the shell shows after the move; each caller casts it to the class it
    // expects and so finds out whether the right page was built.
    const auto showDestination = [&](DestinationId id) {
        state.navigation().selectedSection().set(destinationIndex(buildAppDestinations(false), id));
        return root()->shell()->shownPage();
    };
    auto *payees = qobject_cast<PayeesPage *>(showDestination(DestinationId::payees));
    ASSERT_NE(payees, nullptr);
    // The tidy plans with the import side's planner.
    EXPECT_TRUE(child<QPushButton>(payees, "tidy-payees-button")->isEnabled());
    EXPECT_NE(qobject_cast<TagsPage *>(showDestination(DestinationId::tags)), nullptr);
    EXPECT_NE(qobject_cast<BanksPage *>(showDestination(DestinationId::banks)), nullptr);
    auto *categories = qobject_cast<CategoriesPage *>(showDestination(DestinationId::categories));
    ASSERT_NE(categories, nullptr);

    // Adding through the page writes to this document.
    QTest::mouseClick(child<QPushButton>(categories, "list-add"), Qt::LeftButton);
    QDialog *ask = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (ask = qobject_cast<QDialog *>(QApplication::activeModalWidget())); }));
    auto *field = ask->findChild<QLineEdit *>(QStringLiteral("name-field"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("Household:Cleaning"));
    QTest::keyClick(field, Qt::Key_Return);
    // One typed name gives two rows: the colon makes "Cleaning" a subcategory of "Household", and
    // both are created. The count below still reads one category.
    ASSERT_TRUE(spinUntil(
        [&] { return categories->rows().rowCount() == 2; }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(child<QLabel>(categories, "list-count")->text(), QStringLiteral("1 category"));
}

// The Tools menu opens each calculator over the window; Home is the
// dashboard, whose cards open their reports and whose goals card opens the
// goals page over it.
TEST_F(ApplicationTest, TheToolsMenuOpensTheCalculatorsAndHomeReachesTheImportABillsFormAndTheGoals)
{
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Goals.tldb")));
    for (const auto &[id, name] : {std::pair {"tools.loanCalculator", "loan-calculator"},
             std::pair {"tools.mortgageCalculator", "mortgage-calculator"},
             std::pair {"tools.savingsCalculator", "savings-calculator"}}) {
        ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QString::fromLatin1(id)));
        QDialog *dialog = nullptr;
        // The name is captured under its own initialiser, because a structured binding could not
        // be captured by a lambda before C++20.
        ASSERT_TRUE(spinUntil([&, name = name] {
            dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            return dialog && dialog->objectName() == QString::fromLatin1(name);
        })) << id;
        // The calculators may delete themselves on closing, so the wait accepts both a deleted
        // dialog and a hidden one, without touching freed memory.
        const QPointer<QDialog> shown(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(spinUntil([&] { return shown.isNull() || !shown->isVisible(); }));
    }

    AppState &state = *app->state();
    const DestinationList destinations = buildAppDestinations(false);
    state.navigation().selectedSection().set(destinationIndex(destinations, DestinationId::home));
    // Remembered so that the test can check later that coming back shows the same page object and
    // not a new one.
    QWidget *home = root()->shell()->shownPage();
    ASSERT_NE(home, nullptr);
    auto *dashboard = home->findChild<DashboardPage *>();
    ASSERT_NE(dashboard, nullptr);
    // Without accounts the dashboard welcomes, its import opening the page
    // File > Import opens; with an account it shows its cards.
    ASSERT_TRUE(spinUntil([&] { return dashboard->showsEmptyState(); }));
    auto *import = dashboard->findChild<QPushButton *>(QStringLiteral("home-import"));
    ASSERT_NE(import, nullptr);
    ASSERT_TRUE(import->isEnabled());
    QTest::mouseClick(import, Qt::LeftButton);
    UnifiedImportPage *importPage = nullptr;
    // The import opens as a page above the shell's destination, so it is found as the top page;
    // the destination below stays as it was.
    ASSERT_TRUE(spinUntil([&] {
        return (importPage = qobject_cast<UnifiedImportPage *>(root()->shell()->topPage())) != nullptr;
    }));
    QTest::mouseClick(child<QToolButton>(root()->shell(), "pageBack"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil(
        [&] { return root()->shell()->topPage() == nullptr && root()->shell()->shownPage() == home; }));
    // The first account ends the welcome state. The bill is due in three days, so it also gives
    // the card of upcoming bills a row.
    ASSERT_NE(addMonthlyBill(localDay(clock.now()).addDays(3),
                  [](db::ScheduledTransactionsCompanion &s) { s.comment = QStringLiteral("Rent"); }),
        0);
    ASSERT_TRUE(spinUntil([&] { return dashboard->metricCards()[2]->isVisible(); }));

    // A tapped bill opens the Schedule page with the bill's form over it.
    QPushButton *bill = nullptr;
    // Both the card's content and the row are built again when the data arrives, so the button is
    // looked up in each round until a visible one is there.
    ASSERT_TRUE(spinUntil([&] {
        bill
            = dashboard->card(home::HomeCard::upcoming)->findChild<QPushButton *>(QStringLiteral("home-row"));
        return bill && bill->isVisible();
    }));
    QTest::mouseClick(bill, Qt::LeftButton);
    QPointer<ScheduleFormDialog> form;
    ASSERT_TRUE(
        spinUntil([&] { return (form = root()->window()->findChild<ScheduleFormDialog *>()) != nullptr; }));
    // Tapping the bill did two things: it changed the destination to the schedule and opened the
    // form above it.
    EXPECT_EQ(state.navigation().selectedSection().value(),
        destinationIndex(destinations, DestinationId::schedule));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(
        form->findChild<QLineEdit *>(QStringLiteral("schedule-comment"))->text(), QStringLiteral("Rent"));
    form->reject();
    ASSERT_TRUE(spinUntil([&] { return form.isNull() || !form->isVisible(); }));
    state.navigation().selectedSection().set(destinationIndex(destinations, DestinationId::home));
    ASSERT_EQ(root()->shell()->shownPage(), home);
    dashboard->metricCards()[2]->setFocus();
    // The card is worked by keyboard here, which shows that it takes the focus and answers to
    // Return like a button.
    QTest::keyClick(dashboard->metricCards()[2], Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] {
        return state.navigation().selectedSection().value()
            == destinationIndex(destinations, DestinationId::reports);
    }));
    EXPECT_EQ(state.reports().selectedReport().value(), reports::ReportKind::category);
    // Not just the reports page but the right question: the category report, limited to the
    // current month, as the card's figures are.
    EXPECT_EQ(state.reports().criteria().value()->period.type, PeriodType::currentMonth);
    state.navigation().selectedSection().set(destinationIndex(destinations, DestinationId::home));
    ASSERT_EQ(root()->shell()->shownPage(), home);
    auto *card = home->findChild<GoalsSummaryPanel *>();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(spinUntil([&] { return card->isVisible(); }));
    QTest::mouseClick(child<QToolButton>(card, "home-goals-add"), Qt::LeftButton);
    GoalsPage *goals = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (goals = home->findChild<GoalsPage *>()) && goals->isVisible(); }));
    ASSERT_TRUE(spinUntil([&] { return goals->showsEmptyState(); }));
    QTest::mouseClick(child<QPushButton>(goals, "goals-back"), Qt::LeftButton);
    // The goals page is deleted when it closes, and the panel under it becomes visible again.
    ASSERT_TRUE(spinUntil([&] { return home->findChild<GoalsPage *>() == nullptr && card->isVisible(); }));
}

// Every page that prints opens the system print dialog, loaded from the
// module beside the application's own code on the first print.
TEST_F(ApplicationTest, ThePagesThatPrintOpenThePrintDialog)
{
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Prints.tldb")));
    auto write = manager().current().session->run([](db::AppDatabase &database) {
        db::AccountsCompanion account;
        account.name = QStringLiteral("Checking");
        return database.tables().accounts().insert(account);
    });
    ASSERT_TRUE(spinUntil([&] { return write.isReady(); }));
    AppState &state = *app->state();
    const auto showDestination = [&](DestinationId id) {
        state.navigation().selectedSection().set(destinationIndex(buildAppDestinations(false), id));
        return root()->shell()->shownPage();
    };
    // Waits for the print dialog, then rejects it so that nothing is printed. The page's name goes
    // into each message, since this lambda is called for several pages in a row.
    const auto closes = [&](const char *page) {
        QDialog *dialog = test_support::waitForPrintDialog();
        EXPECT_NE(dialog, nullptr) << page;
        if (!dialog)
            return;
        dialog->reject();
        EXPECT_TRUE(spinUntil([&] { return !dialog->isVisible(); })) << page;
    };

    auto *accounts = qobject_cast<AccountsPage *>(showDestination(DestinationId::accounts));
    ASSERT_NE(accounts, nullptr);
    QTest::mouseClick(child<QPushButton>(accounts, "accounts-print"), Qt::LeftButton);
    closes("accounts");

    auto *categories = qobject_cast<CategoriesPage *>(showDestination(DestinationId::categories));
    ASSERT_NE(categories, nullptr);
    ASSERT_NE(child<design::ListActions>(categories, "listActions"), nullptr);
    ASSERT_TRUE(child<design::ListActions>(categories, "listActions")->printPill().isEnabled());
    child<design::ListActions>(categories, "listActions")->printPill().click();
    closes("categories");

    auto *schedules = qobject_cast<SchedulesPage *>(showDestination(DestinationId::schedule));
    ASSERT_NE(schedules, nullptr);
    // The list may still be covered by its loading state, in which there is nothing to print. The
    // print button is clicked once the data is shown.
    ASSERT_TRUE(spinUntil([&] {
        return design::CellStateCover::shownOver(child<QStackedWidget>(schedules, "schedule-body"))
            == design::CellStateCover::Shown::data;
    }));
    child<design::ListActions>(schedules, "schedule-list-actions")->printPill().click();
    closes("schedules");

    auto *register_ = qobject_cast<RegisterPage *>(showDestination(DestinationId::register_));
    ASSERT_NE(register_, nullptr);
    // The register prints the view it shows, so that view has to be there before the button is
    // pressed.
    ASSERT_TRUE(
        spinUntil([&] { return child<RegisterBody>(register_, "registerBody")->shownView().has_value(); }));
    child<RegisterBody>(register_, "registerBody")
        ->findChild<QPushButton *>(QStringLiteral("register-print"))
        ->click();
    closes("register");

    // The shell's print key prints the page shown, as its destination asks it to.
    for (const DestinationId id :
        {DestinationId::register_, DestinationId::accounts, DestinationId::schedule}) {
        (void)showDestination(id);
        // The action is found by its key combination, so the same lookup works for each
        // destination while the action asks the page that is currently shown.
        QAction *print = root()->shell()->shortcutAction(QKeySequence(Qt::CTRL | Qt::Key_P));
        ASSERT_TRUE(print->isEnabled()) << destinationName(id).toStdString();
        print->trigger();
        closes(destinationName(id).toLatin1().constData());
    }
}

// The Portfolio destination as the running application builds it: its page
// over the open document, its add button reaching the form, and the print
// key printing the holdings only once there are any.
TEST_F(ApplicationTest, ThePortfolioDestinationShowsThePortfolioAndPrintsItsHoldings)
{
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Portfolio.tldb")));
    AppState &state = *app->state();
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::portfolio));
    auto *page = qobject_cast<PortfolioPage *>(root()->shell()->shownPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return page->shown() == PortfolioPage::Shown::empty; }));
    QAction *print = root()->shell()->shortcutAction(QKeySequence(Qt::CTRL | Qt::Key_P));
    // The key is enabled although the portfolio is empty. The page itself declines to print, which
    // the unchanged counter shows, so no dialog has to be waited for.
    ASSERT_TRUE(print->isEnabled());
    print->trigger();
    EXPECT_EQ(page->printsStarted(), 0);

    QTest::mouseClick(child<QPushButton>(page, "portfolio-empty-add"), Qt::LeftButton);
    InvestmentFormDialog *form = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (form = root()->window()->findChild<InvestmentFormDialog *>()) != nullptr; }));
    QTest::keyClicks(child<QLineEdit>(form, "investment-symbol"), QStringLiteral("vt"));
    QTest::keyClick(child<QLineEdit>(form, "investment-symbol"), Qt::Key_Return);
    // Saving the form moves the page from its empty state to its data state. Only then is the
    // print key tried again.
    ASSERT_TRUE(spinUntil([&] { return page->shown() == PortfolioPage::Shown::data; }));
    EXPECT_EQ(child<HoldingsTab>(page, "holdings-tab")->tiles().size(), 1);
    print->trigger();
    QDialog *dialog = test_support::waitForPrintDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(page->printsStarted(), 1);
    dialog->reject();
    EXPECT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
}

TEST_F(ApplicationTest, AnOverdueAutomaticScheduleIsPostedWhenItsDocumentOpens)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const QString bills = file(QStringLiteral("Bills.tldb"));
    createDocument(bills);
    // Two months overdue: the occurrences of two months ago and of last month.
    const QDate today = localDay(clock.now());
    // Two monthly occurrences lie in the past and the third does not. With today as 15 June the
    // first is 16 April, then 16 May, and 16 June is still ahead; the added day keeps the third
    // one out of today.
    const QDate first = today.addMonths(-2).addDays(1);
    ASSERT_NE(addMonthlyBill(first, [](db::ScheduledTransactionsCompanion &s) { s.automatic = true; }), 0);
    // The chores ran for this document already; they run again when it opens again.
    createDocument(file(QStringLiteral("Other.tldb")));
    // The schedule was added after this document's chores had run, so the file is left for another
    // one and opened again to make them run.
    auto reopen = manager().openDocument(bills);
    ASSERT_TRUE(spinUntil([&] { return reopen.isReady(); }, QDeadlineTimer(std::chrono::seconds(20))));
    // Read in the order of insertion, so the comparison below also shows that the older occurrence
    // was posted first.
    const auto postedDates = [&] {
        auto read = manager().current().session->run([](db::AppDatabase &database) {
            QList<QDate> dates;
            for (const db::Transaction &t :
                db::selectRows(database.tables().transactions(), QStringLiteral("ORDER BY id")))
                dates << t.date;
            return dates;
        });
        EXPECT_TRUE(spinUntil([&] { return read.isReady(); }));
        return test_support::resultOf(read);
    };
    ASSERT_TRUE(
        spinUntil([&] { return postedDates().size() == 2; }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(postedDates(), (QList<QDate> {first, first.addMonths(1)}));

    // The Schedule destination lists it, moved on past today.
    AppState &state = *app->state();
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::schedule));
    auto *schedules = qobject_cast<SchedulesPage *>(root()->shell()->shownPage());
    ASSERT_NE(schedules, nullptr);
    ASSERT_TRUE(spinUntil([&] { return schedules->rows().rowCount() == 1; }));
    // In the example above this is 16 June: after two postings the schedule waits for the first
    // date after today.
    EXPECT_EQ(schedules->rows().rows()[0].nextDate, first.addMonths(2));
}

TEST_F(ApplicationTest, AReminderIsShownForTheScheduleOfTheDocumentOpen)
{
    RecordingNotifier notifier;
    // Must be set before start(), which passes the pointer on. A null pointer would leave the
    // application without reminders.
    reminders = &notifier;
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const QString bills = file(QStringLiteral("Bills.tldb"));
    createDocument(bills);
    // Due in two days with a lead of three, so the reminder is already owed when the schedule is
    // stored, and the test need not wait for a day to pass.
    const QDate due = localDay(clock.now()).addDays(2);
    ASSERT_NE(addMonthlyBill(due,
                  [](db::ScheduledTransactionsCompanion &s) {
                      s.reminderLeadDays = 3;
                      s.comment = QStringLiteral("Rent");
                  }),
        0);
    // Nothing reaches the system before the person says yes, which the
    // schedule form's notice asks for.
    AppState &state = *app->state();
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::schedule));
    auto *schedules = qobject_cast<SchedulesPage *>(root()->shell()->shownPage());
    ASSERT_NE(schedules, nullptr);
    QTest::mouseClick(child<QPushButton>(schedules, "schedule-add"), Qt::LeftButton);
    ScheduleFormDialog *form = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (form = schedules->findChild<ScheduleFormDialog *>()) != nullptr; }));
    // The form explains that reminders will not arrive as soon as lead days are entered; typing
    // them is what brings up the notice with its button.
    QTest::keyClicks(form->findChild<QLineEdit *>(QStringLiteral("schedule-lead-days")), QStringLiteral("3"));
    ReminderWontFireNotice *notice = child<ReminderWontFireNotice>(form, "schedule-reminder-wont-fire");
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(spinUntil([&] { return notice->isVisible() && notice->actionButton().isVisible(); }));
    // The reminder is owed, yet nothing has been shown so far, because the person has not agreed.
    // Continuing in the disclosure below changes that.
    EXPECT_TRUE(notifier.bodies.isEmpty());
    QTest::mouseClick(&notice->actionButton(), Qt::LeftButton);
    ReminderDisclosureDialog *disclosure = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        return (disclosure = qobject_cast<ReminderDisclosureDialog *>(QApplication::activeModalWidget()));
    }));
    QTest::mouseClick(child<QPushButton>(disclosure, "reminder-disclosure-continue"), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return !notifier.bodies.isEmpty(); }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_FALSE(notice->isVisible());
    form->reject();
    EXPECT_TRUE(notifier.bodies[0].startsWith(QStringLiteral("Rent — due ")));
    // The application keeps a record of what it has shown, filed under the document's path, so the
    // reminder of one document is not mixed up with another's.
    const QString stored = QString::fromUtf8(readFile(QDir(folder()).filePath("reminders.json")));
    EXPECT_TRUE(stored.contains(QStringLiteral("reminder_unconfirmed_shown::") + bills))
        << stored.toStdString();
    // The notifier is a local of this test and would be gone before TearDown ends the application,
    // which still points to it.
    app.reset(); // before the notifier it reads
}

// The question, notice or offer of a document prompt once it is shown.
QMessageBox *shownPrompt(const QDeadlineTimer &patience = QDeadlineTimer(std::chrono::seconds(20)))
{
    // Stays null when nothing appears in time, and callers check for that. The default deadline is
    // made anew on each call, so each prompt gets its own 20 seconds.
    QMessageBox *found = nullptr;
    (void)spinUntil(
        [&] {
            // The first-run questions of a new document go first: a notice waits for them.
            if (QWidget *modal = QApplication::activeModalWidget();
                modal && modal->objectName() != QLatin1String("document-prompt"))
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
            // The prompt is looked for among the windows first and then among their children,
            // since it may or may not be listed as a window of its own.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("document-prompt") && w->isVisible())
                    found = qobject_cast<QMessageBox *>(w);
            if (!found)
                for (QWidget *top : QApplication::topLevelWidgets())
                    for (auto *box : top->findChildren<QMessageBox *>(QStringLiteral("document-prompt")))
                        if (box->isVisible())
                            found = box;
            return found != nullptr;
        },
        patience);
    return found;
}

// Takes the prompts one after the other: the notice about a newer version, the offer to detach a
// duplicate, and the question about a lock. Each one is answered by a click and must leave its
// trace in the document.
TEST_F(ApplicationTest, TheDocumentPromptsAskInTheirOwnWordsAndActOnTheAnswer)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const auto openPath = [&] { return app->state()->document().openDocument().value().path; };
    const auto setting = [&](const QString &key) {
        auto reading
            = manager().current().session->run([key](db::AppDatabase &db) { return db.getSetting(key); });
        EXPECT_TRUE(spinUntil([&] { return reading.isReady(); }));
        return test_support::resultOf(std::move(reading));
    };
    // Changes a setting of the open document behind the screens. The notices judge a document when
    // it opens, so a change made here shows after the file has been opened again.
    const auto write = [&](const QString &key, const QString &value) {
        auto writing = manager().current().session->run(
            [key, value](db::AppDatabase &db) { db.setSetting(key, value); });
        ASSERT_TRUE(spinUntil([&] { return writing.isReady(); }));
        test_support::resultOf(std::move(writing));
    };
    const auto openThroughMenu = [&](const QString &path) {
        files.toOpen = path;
        ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.open")));
        ASSERT_TRUE(spinUntil([&] { return openPath() == path; }, QDeadlineTimer(std::chrono::seconds(20))));
    };
    const auto press = [](QMessageBox *box, const char *name) {
        auto *button = box->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        // A message box may delete itself when answered. The guarded pointer lets the wait accept
        // that as well as a box that is merely hidden.
        QPointer<QMessageBox> alive = box;
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return alive.isNull() || !alive->isVisible(); }));
    };

    // A document last used by a newer version says so once, when it opens.
    const QString newer = file(QStringLiteral("Newer.tldb"));
    createDocument(newer);
    // One more than the schema version of this build, so the note speaks of a version that the
    // application does not know.
    write(
        QStringLiteral("doctor.downgradeNoticePending"), QString::number(db::AppDatabase::schemaVersion + 1));
    const QString other = file(QStringLiteral("Other.tldb"));
    createDocument(other);
    // The other document was opened in between, because choosing the file that is already open
    // would not judge it again.
    openThroughMenu(newer);
    ASSERT_TRUE(spinUntil([&] { return app->steps().notices()->downgradeNotice().has_value(); },
        QDeadlineTimer(std::chrono::seconds(20))))
        << "judged: " << app->steps().notices()->isJudged();
    QMessageBox *notice = shownPrompt();
    ASSERT_NE(notice, nullptr) << "the downgrade notice";
    EXPECT_EQ(notice->text(), AppLocalizationsEn().doctorLastDowngradeNoBackup());
    press(notice, "confirm-accept");
    // The application notes in the document that the notice has been given. This is what keeps it
    // from appearing at each open.
    ASSERT_TRUE(
        spinUntil([&] { return setting(QStringLiteral("doctor.downgradeNoticeAnnounced")).has_value(); }));

    // Two files of one synced document: the second opened offers to detach itself.
    write(QStringLiteral("sync.documentUid"), QStringLiteral("shared-uid"));
    openThroughMenu(other);
    // Now both files claim the same synced document. One of them alone raises no question; the
    // duplicate is noticed when the other is opened.
    write(QStringLiteral("sync.documentUid"), QStringLiteral("shared-uid"));
    openThroughMenu(newer);
    QMessageBox *offer = shownPrompt();
    ASSERT_NE(offer, nullptr) << "the detach offer";
    EXPECT_EQ(offer->windowTitle(), QStringLiteral("This document is still attached to cloud sync"));
    // The text names the other file, either with the system's separators or as the path was given,
    // so both spellings are accepted.
    EXPECT_TRUE(offer->text().contains(QDir::toNativeSeparators(other)) || offer->text().contains(other))
        << offer->text().toStdString();
    ASSERT_EQ(openPath(), newer);
    QTest::keyClick(offer, Qt::Key_Escape);
    EXPECT_TRUE(offer->isVisible()) << "Escape is no answer";
    press(offer, "confirm-accept");
    // Accepting removes the claim from the document now open; the other file is not touched and
    // remains the attached one.
    ASSERT_TRUE(spinUntil([&] { return !setting(QStringLiteral("sync.documentUid")).has_value(); }));

    // A lock that cannot be checked: the question, and "Open Anyway" opens it.
    app->steps().prompts()->pendingLockUncertainPath.set(newer);
    QMessageBox *ask = shownPrompt();
    ASSERT_NE(ask, nullptr) << "the lock question";
    EXPECT_EQ(ask->windowTitle(), QStringLiteral("Can't verify this document is closed"));
    EXPECT_TRUE(ask->text().endsWith(
        QStringLiteral("If you're sure it isn't open anywhere else, you can open it anyway.")))
        << ask->text().toStdString();
    ASSERT_NE(ask->findChild<QPushButton *>(QStringLiteral("confirm-cancel")), nullptr);
    EXPECT_EQ(ask->findChild<QPushButton *>(QStringLiteral("confirm-accept"))->text(),
        QStringLiteral("Open Anyway"));
    // Return answers with the default button, so it matters which one it is: here the accepting
    // one.
    EXPECT_EQ(ask->defaultButton(), ask->findChild<QPushButton *>(QStringLiteral("confirm-accept")));
    press(ask, "confirm-accept");
    ASSERT_TRUE(spinUntil([&] { return openPath() == newer; }, QDeadlineTimer(std::chrono::seconds(20))));
}

// The home document lives in the application's data folder under its own
// name; Open Recent and its welcome tile open it all the same.
// Off: under load the process ends with a segmentation fault while the home
// document reopens; the cause is not found yet.
TEST_F(ApplicationTest, TheHomeDocumentReopensFromOpenRecentAndItsWelcomeTile)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const auto openPath = [&] { return app->state()->document().openDocument().value().path; };
    const QString home = manager().homePath();
    createDocument(file(QStringLiteral("Away.tldb")));
    ASSERT_TRUE(
        trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.openRecent.") + home))
        << "the home document is a recent entry";
    ASSERT_TRUE(spinUntil(
        [&] { return !openPath() || openPath() == home; }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_FALSE(app->steps().prompts()->openError.value().has_value());

    createDocument(file(QStringLiteral("Elsewhere.tldb")));
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.close")));
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::welcome; },
        QDeadlineTimer(std::chrono::seconds(20))));
    QPointer<QPushButton> tile;
    ASSERT_TRUE(spinUntil(
        [&] {
            if (QWidget *page = root()->page())
                for (QPushButton *t : page->findChildren<QPushButton *>(QStringLiteral("recentTile")))
                    if (!t->accessibleName().startsWith(QStringLiteral("Away"))
                        && !t->accessibleName().startsWith(QStringLiteral("Elsewhere")))
                        tile = t;
            return !tile.isNull();
        },
        QDeadlineTimer(std::chrono::seconds(20))));
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(spinUntil(
        [&] { return root()->currentPage() == RootPage::shell; }, QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_TRUE(!openPath() || openPath() == home);
}

TEST_F(ApplicationTest, TheWindowsBoundsAreKeptInTheApplicationSupportFolderAndReopenAsTheyWere)
{
    // With this set, start() passes an empty support directory and the application has to work out
    // the folder by itself from the preference base.
    ownSupportFolder = true;
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    QWidget *window = app->window();
    window->resize(1010, 700);
    window->move(37, 41);
    // Directly in the base and not in its Tillora subfolder; the check below makes sure that no
    // second copy is written there.
    const QString kept = QDir(preferences.path()).filePath(QStringLiteral("window_state.json"));
    // The file is written some time after the window has changed, so it is polled. Numbers are
    // stored as decimals, hence the "1010.0".
    ASSERT_TRUE(spinUntil([&] { return readFile(kept).contains("\"width\":1010.0"); }));
    EXPECT_FALSE(QFile::exists(QDir(folder()).filePath(QStringLiteral("window_state.json"))))
        << "not among the documents and preference files";

    app.reset();
    start();
    // Read right after the start: the size must be restored by the time the root is mounted,
    // without waiting for anything else.
    EXPECT_EQ(app->window()->size(), QSize(1010, 700));
}

TEST(DocumentDialogFolder, StartsWhereTheUsersDocumentsAre)
{
    QTemporaryDir dir;
    const QString kept = QDir(dir.path()).filePath(QStringLiteral("Books/Budget.tldb"));
    // Only the folder is made and not the file in it, so the cases below show that a path counts
    // when its folder exists, even if the document itself is missing.
    QDir().mkpath(QFileInfo(kept).path());
    const QString gone = QStringLiteral("/nowhere/at/all/Old.tldb");
    const QString documents = QStringLiteral("/home/someone/Documents");
    // The open document's folder comes first, then the recent ones in their order, then the
    // system's documents folder. In the second case the first recent path has no folder any more
    // and is passed over for the next.
    EXPECT_EQ(documentDialogFolder(kept, {gone}, documents), QFileInfo(kept).absolutePath());
    EXPECT_EQ(documentDialogFolder(std::nullopt, {gone, kept}, documents), QFileInfo(kept).absolutePath());
    EXPECT_EQ(documentDialogFolder(std::nullopt, {gone}, documents), documents);
    // The home document's folder is the application's, not the user's.
    const QString data = QDir(dir.path()).filePath(QStringLiteral("Tillora"));
    QDir().mkpath(data);
    const QString home = QDir(data).filePath(QStringLiteral("tillora.db"));
    // The fourth argument names the application's own data folder. A path inside it is skipped
    // both as the open document and as a recent one, so the dialog ends up at the documents folder
    // or at the next recent file.
    EXPECT_EQ(documentDialogFolder(home, {home}, documents, data), documents);
    EXPECT_EQ(documentDialogFolder(home, {home, kept}, documents, data), QFileInfo(kept).absolutePath());
}

TEST_F(ApplicationTest, SaveACopyArchiveAndNewReportEveryOutcomeThroughTheMenu)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    auto openPath = [&] { return app->state()->document().openDocument().value().path; };
    // An empty text stands for no snack bar, so a check for silence and a check for a sentence can
    // use the same lambda.
    auto shownSnack
        = [&] { return app->snackBars().current() ? app->snackBars().current()->text : QString(); };
    const QString budget = file(QStringLiteral("Budget.tldb"));
    createDocument(budget);
    ASSERT_TRUE(spinUntil([&] { return openPath() == budget; }));

    // The open document itself as the copy's target: a sentence, nothing written.
    files.toSave = budget;
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.saveCopyAs")));
    ASSERT_TRUE(spinUntil([&] { return !shownSnack().isEmpty(); }));
    EXPECT_EQ(shownSnack(), AppLocalizationsEn().documentIsOpen());
    EXPECT_TRUE(app->snackBars().current()->isFailure());
    // Taken away before the next command, since the following wait looks at whatever snack bar is
    // current.
    app->snackBars().hideCurrent();

    const QString copy = file(QStringLiteral("Copy.tldb"));
    files.toSave = copy;
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.saveCopyAs")));
    ASSERT_TRUE(spinUntil([&] { return shownSnack() == QStringLiteral("Saved a copy to ") + copy; },
        QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_EQ(openPath(), copy);

    // "Archive…" twice opens one date dialog; OK, then the target, then the result.
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.archive")));
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.archive")));
    // The second request must not open a second dialog while the first one is still waiting for
    // its answer; a count of one shows that it was dropped.
    ASSERT_TRUE(spinUntil([&] { return root()->findChildren<ArchiveDialog *>().size() == 1; }));
    ArchiveDialog *dialog = root()->findChildren<ArchiveDialog *>().front();
    // Deleting the archived transactions from the document has to be chosen by the person, so the
    // box starts out clear.
    EXPECT_FALSE(child<QCheckBox>(dialog, "archive-delete")->isChecked());
    const QString archive = file(QStringLiteral("Archive"));
    files.toSave = archive; // no extension: ".tldb" is added
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("archive-ok")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return shownSnack().startsWith(QStringLiteral("Archived ")); },
        QDeadlineTimer(std::chrono::seconds(20))));
    // The document is empty, so 0 transactions are archived, and the file is made all the same.
    // The sentence names the path with the added extension.
    EXPECT_EQ(shownSnack(), AppLocalizationsEn().archiveResultArchived(0, archive + QStringLiteral(".tldb")));
    EXPECT_TRUE(QFileInfo::exists(archive + QStringLiteral(".tldb")));
    // The running mark must fall after a success and after a cancel, or the archive command could
    // not be used again in this process.
    EXPECT_FALSE(DocumentMenuCommands::archiveRunning());
    app->snackBars().hideCurrent();

    // Cancelling the date dialog ends the run without a word.
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.archive")));
    ASSERT_TRUE(spinUntil([&] { return !root()->findChildren<ArchiveDialog *>().isEmpty(); }));
    root()->findChildren<ArchiveDialog *>().front()->reject();
    ASSERT_TRUE(spinUntil([&] { return !DocumentMenuCommands::archiveRunning(); }));
    EXPECT_EQ(shownSnack(), QString());

    // A destructive action's undo offer: "Undo" runs the newest entry; a failing undo says so.
    UndoStack &undo = app->state()->document().undo();
    int undone = 0;
    // The undo work is a coroutine that does not wait for anything, so it is finished when the
    // action returns, and the counter can be checked on the next line but one.
    undo.push(QStringLiteral("Deleted a payee."), [&undone]() -> QCoro::Task<void> {
        ++undone;
        co_return;
    });
    ASSERT_TRUE(spinUntil([&] { return shownSnack() == QStringLiteral("Deleted a payee."); }));
    EXPECT_EQ(app->snackBars().current()->actionLabel, QStringLiteral("Undo"));
    // The stack's announcement cell is emptied once the snack bar has taken it over. If it stayed,
    // the same offer could be shown again.
    ASSERT_TRUE(spinUntil([&] { return !undo.value(); })) << "announced once";
    app->snackBars().triggerCurrentAction();
    EXPECT_EQ(undone, 1);
    undo.push(QStringLiteral("Deleted a tag."), []() -> QCoro::Task<void> {
        // The co_return after the throw is not reached, but it is what makes this lambda a
        // coroutine. The exception is therefore kept in the task and met by whoever awaits it, and
        // not thrown out of the call itself.
        throw std::runtime_error("gone");
        co_return;
    });
    ASSERT_TRUE(spinUntil([&] { return shownSnack() == QStringLiteral("Deleted a tag."); }));
    app->snackBars().triggerCurrentAction();
    ASSERT_TRUE(spinUntil([&] { return shownSnack() == AppLocalizationsEn().shellNothingUndone(); }));
    app->snackBars().hideCurrent();

    // New over a document that is not open backs it up before replacing it.
    files.toSave = budget;
    // The file exists from earlier in this test but is not open now, so a new document over it
    // would destroy its content without the backup that is looked for below.
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.new")));
    ASSERT_TRUE(spinUntil([&] { return openPath() == budget; }, QDeadlineTimer(std::chrono::seconds(20))));
    // The open runs on (recent list, audit) after it is shown: let it end first.
    auto drained = manager().inOpenChain([]() -> QCoro::Task<void> { co_return; });
    ASSERT_TRUE(spinUntil([&] { return drained.isReady(); }, QDeadlineTimer(std::chrono::seconds(20))));
    const auto kept = manager().backups().list(budget);
    EXPECT_TRUE(
        std::ranges::any_of(kept, [](const auto &e) { return e.reason == QStringLiteral("pre-replace"); }));
}

} // namespace
} // namespace tl::ui

#include "tl_l10n/l10n_context.h"
#include "tl_ui_accounts/account_form_dialog.h"
#include "tl_ui_accounts/accounts_page.h"
#include "tl_ui_accounts/grouped_accounts_view.h"
#include "tl_ui_shell/side_rail.h"

#include <QComboBox>
#include <QListWidget>

namespace tl::ui {
namespace {

// Describes which widget has the keyboard and which window is active. It is added to failure
// messages, because a test that works by keys mostly fails for want of the right focus.
QString focusStory()
{
    QWidget *f = QApplication::focusWidget();
    QWidget *a = QApplication::activeWindow();
    return QStringLiteral("focus %1/%2 in %3")
        .arg(f ? QString::fromLatin1(f->metaObject()->className()) : QStringLiteral("none"),
            f ? f->objectName() : QString(),
            a ? QString::fromLatin1(a->metaObject()->className()) : QStringLiteral("none"));
}

// A user's whole first session: every step goes through the widgets with
// real keys and clicks; only the system's file dialog is answered behind them.
struct MainRoadTest : ApplicationTest {
    // Makes a new 20 second deadline on each call, so one slow step does not shorten the time left
    // for the next.
    const QDeadlineTimer patience() const { return QDeadlineTimer(std::chrono::seconds(20)); }
    QWidget *window() const { return root()->window(); }

    // Waits for a visible widget of the class and makes its window active, so the caller can type
    // at once. It records a failure and returns null after the deadline, and callers stop on null.
    template<class T> T *shown() const
    {
        T *found = nullptr;
        const bool ok = spinUntil(
            [&] {
                for (T *w : window()->findChildren<T *>())
                    if (w->isVisible())
                        return (found = w) != nullptr;
                return false;
            },
            patience());
        EXPECT_TRUE(ok) << "never shown: " << T::staticMetaObject.className();
        // A dialog takes the keys once its window is active, as on a desktop.
        if (found && found->isWindow()) {
            QApplication::setActiveWindow(found); // what the window manager does for a new dialog
            EXPECT_TRUE(QTest::qWaitForWindowActive(found)) << T::staticMetaObject.className();
        }
        return found;
    }
    // The window holds the keyboard, as it does for a user at the desk.
    void keys(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // An open modal dialog takes the keys before the main window, as it would on a desktop.
        // Inside that window the key goes to the focused control, or to the window itself when
        // there is none.
        QWidget *top = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window();
        QApplication::setActiveWindow(top);
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : top, Qt::Key(key), mods);
    }
    // Clicks into a field and types over what it holds.
    static void typeInto(QWidget *field, const QString &text)
    {
        ASSERT_NE(field, nullptr);
        // A real click has to bring the focus. If something covers the field or it is disabled,
        // the check below fails here, where the reason is still visible, and not later on a
        // missing text.
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_TRUE(field->hasFocus())
            << field->objectName().toStdString() << " " << focusStory().toStdString();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }
    // Waits until a dialog that deletes itself on close is gone.
    bool closes(QPointer<QWidget> dialog) const
    {
        // The guarded pointer is needed because the dialog may be deleted while the event loop
        // turns; both a deleted and a hidden dialog count as closed.
        return spinUntil([&] { return dialog.isNull() || !dialog->isVisible(); }, patience());
    }
    void goTo(const QString &destination)
    {
        SideRail *rail = child<SideRail>(root()->shell(), "sideRail");
        // The entry is found by its visible label, and exactly one must match, otherwise the click
        // would go to an unknown page. The title is waited for, so the page has changed when this
        // returns.
        const QList<QListWidgetItem *> items = rail->findItems(destination, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << destination.toStdString();
        QTest::mouseClick(rail->viewport(), Qt::LeftButton, {}, rail->visualItemRect(items.front()).center());
        ASSERT_TRUE(spinUntil([&] { return root()->shell()->titleText() == destination; }, patience()));
    }
    // The questions a new, empty document asks first: start fresh (or with
    // the sample), no password yet, no tour.
    void answerFirstRun(bool offersPassword = true, bool withSample = false)
    {
        // Answers the questions in the order in which they appear: sample or fresh, then the
        // password offer, then the tour. The password offer is left out for the home document,
        // which has no file of its own; pass false for it.
        OnboardingChooser *chooser = shown<OnboardingChooser>();
        ASSERT_NE(chooser, nullptr);
        QPointer<QWidget> chooserAlive = chooser;
        if (withSample) {
            QTest::mouseClick(child<QPushButton>(chooser, "sampleButton"), Qt::LeftButton);
        } else {
            QTest::mouseClick(child<QPushButton>(chooser, "freshButton"), Qt::LeftButton);
            // With the fresh start the chooser must be gone before the next dialog is looked for.
            // With the sample the chooser is not waited for here, and the next dialog comes when
            // the sample has been written.
            ASSERT_TRUE(closes(chooserAlive));
        }
        if (offersPassword) {
            EncryptionOptInDialog *offer = shown<EncryptionOptInDialog>();
            ASSERT_NE(offer, nullptr);
            QTest::mouseClick(child<QPushButton>(offer, "laterButton"), Qt::LeftButton);
        }
        SpotlightTourDialog *tour = shown<SpotlightTourDialog>();
        ASSERT_NE(tour, nullptr);
        QPointer<QWidget> tourAlive = tour;
        QTest::mouseClick(child<QPushButton>(tour, "skipButton"), Qt::LeftButton);
        ASSERT_TRUE(closes(tourAlive));
    }
    // The shown window over a new document of that name, the first-run
    // questions of the start's empty document and of the new one answered.
    void showOnNewDocument(const QString &name, QSize size = {})
    {
        start();
        ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
        if (size.isValid())
            window()->resize(size);
        window()->show();
        // Two rounds are needed. The home document on which the application starts is empty and
        // asks first; the new document asks again, this time with the password offer.
        ASSERT_NO_FATAL_FAILURE(answerFirstRun(false));
        createDocument(file(name));
        ASSERT_NO_FATAL_FAILURE(answerFirstRun());
    }
    AccountsPage *accountsPage() const { return qobject_cast<AccountsPage *>(root()->shell()->shownPage()); }
    RegisterPage *registerPage() const { return qobject_cast<RegisterPage *>(root()->shell()->shownPage()); }
    // The amount shown for the account on the accounts page.
    QString balanceShown(const QString &name) const
    {
        // Reads the text from the list's rows as shown, currency sign included. "(none)" stands
        // for an account that is not listed, which addAccount() uses to wait for its appearance.
        for (const GroupedRow &row :
            child<GroupedAccountsList>(accountsPage(), "accounts-list")->rows().rows())
            if (row.kind == GroupedRow::Kind::account && row.title == name)
                return row.amount;
        return QStringLiteral("(none)");
    }
    struct Currency {
        QString name, code;
    };
    void addAccount(const QString &name, const QString &balance, const std::optional<Currency> &currency)
    {
        AccountsPage *page = accountsPage();
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(child<QPushButton>(page, "accounts_page_fab"), Qt::LeftButton);
        AccountFormDialog *form = shown<AccountFormDialog>();
        ASSERT_NE(form, nullptr);
        QPointer<QWidget> alive = form;
        // The form reads the currencies and account groups after it opens. Until they are there
        // the fields below cannot be used and the account could not be saved.
        ASSERT_TRUE(spinUntil(
            [&] {
                return form->currencyField() && form->currencyField()->isVisible() && form->chosenGroup();
            },
            patience()));
        typeInto(child<QLineEdit>(form, "account-name"), name);
        typeInto(child<QLineEdit>(form, "account-balance"), balance);
        if (currency) {
            QTest::keyClick(child<QLineEdit>(form, "account-balance"), Qt::Key_Tab);
            // The test depends on the tab order from the balance to the currency, as a person does
            // who fills in the form without the mouse.
            ASSERT_TRUE(form->currencyField()->hasFocus())
                << "the currency follows the balance " << focusStory().toStdString();
            QTest::keyClick(form->currencyField(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(form->currencyField(), currency->name);
            // The suggestions list what contains the words; the first is taken.
            QWidget *suggestions = nullptr;
            ASSERT_TRUE(
                spinUntil([&] { return (suggestions = QApplication::activePopupWidget()) != nullptr; }));
            // The keys go to the popup, as an open one grabs the keyboard. The first Down reaches
            // the first suggestion, and Return takes it.
            QTest::keyClick(suggestions, Qt::Key_Down);
            QTest::keyClick(suggestions, Qt::Key_Return);
            ASSERT_EQ(form->chosenCurrency(), currency->code);
        }
        QTest::mouseClick(child<QPushButton>(form, "account-confirm"), Qt::LeftButton);
        // The form closes only when the account was accepted. If it stays open, its own error line
        // is printed as the reason.
        ASSERT_TRUE(closes(alive)) << child<QLabel>(form, "account-form-error")->text().toStdString();
        ASSERT_TRUE(spinUntil([&] { return balanceShown(name) != QStringLiteral("(none)"); }, patience()));
    }
    // Moves the accounts list's cursor onto the account and opens its register.
    void openRegisterOf(const QString &name)
    {
        GroupedAccountsList &list = *child<GroupedAccountsList>(accountsPage(), "accounts-list");
        QString key;
        for (const GroupedRow &row : list.rows().rows())
            if (row.kind == GroupedRow::Kind::account && row.title == name)
                key = row.key;
        ASSERT_FALSE(key.isEmpty());
        // The cursor is moved key by key to the wanted account. The loop stops after 20 steps, so
        // a list that does not answer to the keys fails on the check below instead of running on.
        list.setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 20 && list.cursorKey() != key; ++i)
            QTest::keyClick(&list, Qt::Key_Down);
        ASSERT_EQ(list.cursorKey(), key);
        QTest::keyClick(&list, Qt::Key_Return);
        ASSERT_TRUE(spinUntil(
            [&] {
                // The register page may exist before it shows the account asked for, so the text
                // of its account box is part of the condition.
                return registerPage()
                    && child<QComboBox>(registerPage(), "register-account-dropdown")->currentText() == name;
            },
            patience()));
    }
    QTableView *grid() const
    {
        // Looked up on each call because the page is built again when the document is closed and
        // reopened. A kept pointer would belong to the old page.
        return child<QTableView>(child<RegisterBody>(registerPage(), "registerBody"), "register-grid");
    }
    QAbstractItemModel *rows() const { return grid()->model(); }
    // The first row whose visible text matches exactly, or -1. Row numbers change whenever a
    // transaction is added, so tests look rows up again after a change.
    int rowWith(int column, const QString &text) const
    {
        for (int r = 0; r < rows()->rowCount(); ++r)
            if (rows()->index(r, column).data().toString() == text)
                return r;
        return -1;
    }
    QString cell(int row, int column) const { return rows()->index(row, column).data().toString(); }
    TransactionDialog *newTransaction()
    {
        grid()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(grid(), Qt::Key_Insert);
        TransactionDialog *dialog = shown<TransactionDialog>();
        if (dialog) {
            // The amount must have the focus when the dialog opens: callers type it without
            // clicking anywhere first.
            EXPECT_TRUE(child<design::AmountLineEdit>(dialog, "transaction-amount")->hasFocus())
                << "the amount takes the first keys " << focusStory().toStdString();
        }
        return dialog;
    }
    void save(TransactionDialog *dialog, int expectedRows)
    {
        QPointer<QWidget> alive = dialog;
        QTest::mouseClick(child<QPushButton>(dialog, "transaction-save"), Qt::LeftButton);
        ASSERT_TRUE(closes(alive)) << (alive ? dialog->failureShown().value_or(QString()).toStdString() : "");
        // The dialog closes before the register has read the document again. The expected number
        // of rows shows that the new one has arrived and that nothing else was added.
        ASSERT_TRUE(spinUntil([&] { return rows()->rowCount() == expectedRows; }, patience()));
        // What the window manager does when a dialog closes.
        QApplication::setActiveWindow(window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }
};

TEST_F(MainRoadTest, ADocumentMadeAndFilledThroughTheWidgetsReopensAsItWasLeft)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    window()->show();
    const QString path = file(QStringLiteral("Household.tldb"));
    // Set before the keyboard command, because the save dialog is answered at once from this
    // field.
    files.toSave = path;
    // The empty document the application starts on asks first; it has no file to protect.
    answerFirstRun(false);

    // New document from the keyboard, then the first-run questions.
    keys(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(
        spinUntil([&] { return app->state()->document().openDocument().value().path == path; }, patience()));
    answerFirstRun();

    // Two accounts, the second in another currency.
    goTo(QStringLiteral("Accounts"));
    // Without a currency the account takes the document's own, which the dollar sign in its
    // balance shows.
    addAccount(QStringLiteral("Checking"), QStringLiteral("1000"), std::nullopt);
    addAccount(QStringLiteral("Travel"), QStringLiteral("0"),
        Currency {QStringLiteral("Euro"), QStringLiteral("EUR")});
    EXPECT_EQ(balanceShown(QStringLiteral("Checking")), QStringLiteral("$1,000.00"));
    openRegisterOf(QStringLiteral("Checking"));

    // A withdrawal.
    TransactionDialog *dialog = newTransaction();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), QStringLiteral("42.50"));
    typeInto(child<QLineEdit>(dialog, "transaction-payee"), QStringLiteral("Grocer"));
    typeInto(child<QLineEdit>(dialog, "transaction-category"), QStringLiteral("Food"));
    // The second argument is the number of rows the register must show afterwards; it goes up by
    // one with each transaction of this test, to four at the transfer.
    save(dialog, 1);

    // A deposit.
    dialog = newTransaction();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-type-deposit"), Qt::LeftButton);
    // Choosing the type with the mouse may take the focus from the amount, so it is clicked into
    // again here, unlike for the withdrawal above.
    typeInto(child<design::AmountLineEdit>(dialog, "transaction-amount"), QStringLiteral("1200"));
    typeInto(child<QLineEdit>(dialog, "transaction-payee"), QStringLiteral("Employer"));
    typeInto(child<QLineEdit>(dialog, "transaction-category"), QStringLiteral("Salary"));
    save(dialog, 2);

    // A split: the first line starts with the whole amount, the second with what remains.
    dialog = newTransaction();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"), QStringLiteral("100"));
    typeInto(child<QLineEdit>(dialog, "transaction-payee"), QStringLiteral("Market"));
    QTest::mouseClick(child<QCheckBox>(dialog, "transaction-split"), Qt::LeftButton, {},
        QPoint(8, child<QCheckBox>(dialog, "transaction-split")->height() / 2));
    ASSERT_TRUE(child<QWidget>(dialog, "split-editor")->isVisible());
    // The lines are looked up by their number each time, since the second one does not exist until
    // it has been added.
    const auto line = [&](int i) {
        return child<QWidget>(dialog, "split-editor")
            ->findChild<QWidget *>(QStringLiteral("split-line-%1").arg(i));
    };
    const auto lineAmount
        = [&](int i) { return line(i)->findChild<QLineEdit *>(QStringLiteral("split-amount")); };
    ASSERT_NE(line(0), nullptr);
    EXPECT_EQ(lineAmount(0)->text(), QStringLiteral("100"));
    typeInto(line(0)->findChild<QLineEdit *>(QStringLiteral("split-category")), QStringLiteral("Food"));
    typeInto(lineAmount(0), QStringLiteral("60"));
    QTest::mouseClick(
        child<QWidget>(dialog, "split-editor")->findChild<QPushButton *>(QStringLiteral("split-add-line")),
        Qt::LeftButton);
    ASSERT_NE(line(1), nullptr);
    // The total is 100 and the first line was cut to 60, so the new line is offered the remaining
    // 40 without any typing.
    EXPECT_EQ(lineAmount(1)->text(), QStringLiteral("40"));
    typeInto(line(1)->findChild<QLineEdit *>(QStringLiteral("split-category")), QStringLiteral("Home"));
    EXPECT_TRUE(spinUntil(
        [&] {
            return child<QLabel>(dialog, "split-remaining")->text() == QStringLiteral("Remaining: $0.00");
        },
        patience()))
        << child<QLabel>(dialog, "split-remaining")->text().toStdString();
    save(dialog, 3);

    // A transfer into the euro account, its second amount typed.
    dialog = newTransaction();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(child<QPushButton>(dialog, "transaction-type-transfer"), Qt::LeftButton);
    typeInto(child<design::AmountLineEdit>(dialog, "transaction-amount"), QStringLiteral("200"));
    // The list of target accounts is loaded after the type has changed. With two entries one step
    // down from the first reaches the euro account.
    ASSERT_TRUE(spinUntil(
        [&] { return child<QComboBox>(dialog, "transaction-destination")->count() == 2; }, patience()));
    child<QComboBox>(dialog, "transaction-destination")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(child<QComboBox>(dialog, "transaction-destination"), Qt::Key_Down);
    ASSERT_EQ(child<QComboBox>(dialog, "transaction-destination")->currentText(), QStringLiteral("Travel"))
        << child<QComboBox>(dialog, "transaction-destination")->count() << " "
        << child<QComboBox>(dialog, "transaction-destination")->isVisible() << focusStory().toStdString();
    typeInto(child<design::AmountLineEdit>(dialog, "transaction-transfer-amount"), QStringLiteral("180"));
    ASSERT_TRUE(spinUntil([&] { return child<QLabel>(dialog, "transfer-exchange-rate-text")->isVisible(); }));
    // 180 euros for 200 dollars make a rate of 180 / 200 = 0.9. The text appears once both amounts
    // are known.
    EXPECT_EQ(
        child<QLabel>(dialog, "transfer-exchange-rate-text")->text(), QStringLiteral("1 USD = 0.9 EUR"));
    save(dialog, 4);

    // One cell edited in place: a double click on the withdrawal's amount (F2 is the window's
    // key for Accounts).
    const int grocer = rowWith(RegisterTableModel::payee, QStringLiteral("Grocer"));
    ASSERT_GE(grocer, 0);
    const QModelIndex amountCell = rows()->index(grocer, RegisterTableModel::withdrawal);
    // A single click first makes the cell the current one, which the next line checks; the double
    // click then opens the editor on that same cell.
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(amountCell).center());
    ASSERT_EQ(grid()->currentIndex(), amountCell);
    QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(amountCell).center());
    QLineEdit *inlineEditor = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        inlineEditor = grid()->findChild<QLineEdit *>(QStringLiteral("inline-editor-text"));
        return inlineEditor && inlineEditor->hasFocus();
    })) << focusStory().toStdString();
    // The editor starts with its whole text selected, so the typed amount replaces the old one and
    // is not added to it.
    EXPECT_EQ(inlineEditor->selectedText(), inlineEditor->text());
    QTest::keyClicks(inlineEditor, QStringLiteral("45.25"));
    QTest::keyClick(inlineEditor, Qt::Key_Return);
    ASSERT_TRUE(spinUntil(
        [&] { return cell(grocer, RegisterTableModel::withdrawal) == QStringLiteral("$45.25"); }, patience()))
        << cell(grocer, RegisterTableModel::withdrawal).toStdString();

    // The statement lists the withdrawal and the deposit.
    keys(Qt::Key_B, Qt::ControlModifier);
    ReconcileDialog *reconcile = shown<ReconcileDialog>();
    ASSERT_NE(reconcile, nullptr);
    QPointer<QWidget> reconcileAlive = reconcile;
    ASSERT_TRUE(child<design::AmountLineEdit>(reconcile, "reconcile-balance")->hasFocus())
        << focusStory().toStdString();
    // The statement's balance: 1000 at the start, less 45.25, plus 1200, gives 2154.75. The split
    // and the transfer are not on the statement and stay unticked.
    QTest::keyClicks(
        child<design::AmountLineEdit>(reconcile, "reconcile-balance"), QStringLiteral("2154.75"));
    QListWidget *list = child<QListWidget>(reconcile, "reconcile-list");
    ASSERT_TRUE(spinUntil([&] { return list->count() == 4; }, patience()));
    for (const QString &payee : {QStringLiteral("Grocer"), QStringLiteral("Employer")}) {
        QListWidgetItem *item = nullptr;
        // The items are found by the text they give to screen readers, as the visible line may be
        // drawn from several parts.
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::AccessibleTextRole).toString() == payee)
                item = list->item(i);
        ASSERT_NE(item, nullptr) << payee.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        QTest::keyClick(list, Qt::Key_Space);
        EXPECT_EQ(item->checkState(), Qt::Checked) << payee.toStdString();
    }
    // With both items ticked nothing is left between the statement and the marked transactions, so
    // the dialog allows the reconciliation to be finished.
    EXPECT_EQ(child<QLabel>(reconcile, "reconcile-readout")->text(),
        QStringLiteral("Balanced — ready to finalize."));
    ASSERT_TRUE(child<QPushButton>(reconcile, "reconcile-finalize")->isEnabled());
    QTest::mouseClick(child<QPushButton>(reconcile, "reconcile-finalize"), Qt::LeftButton);
    ASSERT_TRUE(closes(reconcileAlive));

    // Closed and opened again from the recent list.
    keys(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::welcome; }, patience()));
    QPushButton *tile = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QPushButton *t : root()->page()->findChildren<QPushButton *>(QStringLiteral("recentTile")))
                if (t->accessibleName().startsWith(QStringLiteral("Household")))
                    tile = t;
            return tile != nullptr;
        },
        patience()));
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }, patience()));
    ASSERT_TRUE(
        spinUntil([&] { return app->state()->document().openDocument().value().path == path; }, patience()));

    goTo(QStringLiteral("Accounts"));
    // The account's balance after all four: 1000 - 45.25 + 1200 - 100 - 200 = 1854.75. It uses the
    // amount edited in the cell, not the 42.50 first typed.
    ASSERT_TRUE(spinUntil(
        [&] { return balanceShown(QStringLiteral("Checking")) == QStringLiteral("$1,854.75"); }, patience()))
        << balanceShown(QStringLiteral("Checking")).toStdString();
    EXPECT_EQ(balanceShown(QStringLiteral("Travel")), QStringLiteral("€180.00"));
    openRegisterOf(QStringLiteral("Checking"));
    ASSERT_TRUE(spinUntil([&] { return rows()->rowCount() == 4; }, patience()));
    const AppLocalizations &words = l10n(grid());
    const QString reconciled = words.registerStateMarkReconciled();
    struct Row {
        QString payee, withdrawal, deposit;
        bool reconciled;
    };
    // The transfer's payee was not typed by this test, so its row is found by the amount and its
    // text is then taken over into the table below.
    const int transfer = [&] {
        for (int r = 0; r < rows()->rowCount(); ++r)
            if (cell(r, RegisterTableModel::withdrawal) == QStringLiteral("$200.00"))
                return r;
        return -1;
    }();
    ASSERT_GE(transfer, 0);
    const Row expected[] = {
        {QStringLiteral("Grocer"), QStringLiteral("$45.25"), QString(), true},
        {QStringLiteral("Employer"), QString(), QStringLiteral("$1,200.00"), true},
        {QStringLiteral("Market"), QStringLiteral("$100.00"), QString(), false},
        {cell(transfer, RegisterTableModel::payee), QStringLiteral("$200.00"), QString(), false},
    };
    // One pass for each row compares both amount columns and the reconciled mark. Only the two
    // ticked on the statement may carry that mark.
    for (const Row &want : expected) {
        const int r = rowWith(RegisterTableModel::payee, want.payee);
        ASSERT_GE(r, 0) << want.payee.toStdString();
        EXPECT_EQ(cell(r, RegisterTableModel::withdrawal), want.withdrawal) << want.payee.toStdString();
        EXPECT_EQ(cell(r, RegisterTableModel::deposit), want.deposit) << want.payee.toStdString();
        EXPECT_EQ(cell(r, RegisterTableModel::state) == reconciled, want.reconciled)
            << want.payee.toStdString();
    }
    EXPECT_EQ(
        cell(rowWith(RegisterTableModel::payee, QStringLiteral("Grocer")), RegisterTableModel::category),
        QStringLiteral("Food"));
    EXPECT_TRUE(rows()
                    ->index(rowWith(RegisterTableModel::payee, QStringLiteral("Market")), 0)
                    .data(RegisterTableModel::IsSplitRole)
                    .toBool());
    // The last row's running balance must equal the account's balance on the accounts page, which
    // is worked out separately.
    EXPECT_EQ(cell(rows()->rowCount() - 1, RegisterTableModel::balance), QStringLiteral("$1,854.75"));
}

// Its own process under ctest, apart from the main road.
// Right after a start, a page change or a closed dialog no control may hold
// the focus: the shell's keys work all the same.
TEST_F(MainRoadTest, FileImportAndImportDataOpenTheImportPagesOverTheShell)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    window()->resize(1100, 800);
    window()->show();
    QApplication::setActiveWindow(window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    AppShell *shell = root()->shell();
    // Kept so that the test can see at the end that closing the import pages leads back to the
    // destination shown before.
    const QString before = shell->titleText();
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.import")));
    auto *unified = qobject_cast<UnifiedImportPage *>(shell->topPage());
    ASSERT_NE(unified, nullptr);
    EXPECT_EQ(shell->shownPage(), unified);
    EXPECT_EQ(shell->titleText(), QStringLiteral("Import"));
    ASSERT_TRUE(child<QToolButton>(shell, "pageBack")->isVisible());

    // A statement opens its own page over the import page; back returns to it.
    const QString path = file(QStringLiteral("march.qif"));
    writeFile(path, "!Type:Bank\nD03/04/2024\nT-12.50\nPShop\n^\n");
    // Has to be set before the button is clicked, as the fake dialog answers immediately.
    importFiles.next = path;
    QTest::mouseClick(child<QPushButton>(unified, "chooseFileButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<BankFeedImportPage *>(shell->topPage()) != nullptr; }));
    EXPECT_EQ(shell->titleText(), QStringLiteral("Import Bank Statement"));
    QTest::mouseClick(child<QToolButton>(shell, "pageBack"), Qt::LeftButton);
    // The pages are stacked: back takes off the statement's page and shows the same import page
    // again, not a new one.
    ASSERT_TRUE(spinUntil([&] { return shell->topPage() == unified; }));
    // Escape in the page closes it and shows the destination again.
    QPointer<QWidget> alive = unified;
    child<QPushButton>(unified, "chooseFileButton")->setFocus();
    QTest::keyClick(child<QPushButton>(unified, "chooseFileButton"), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return alive.isNull(); }));
    EXPECT_EQ(shell->topPage(), nullptr);
    EXPECT_EQ(shell->titleText(), before);

    // A page chosen on the rail, the one beneath included, leaves the pages over it.
    for (const char *destination : {"Accounts", "Payees"}) {
        goTo(QStringLiteral("Accounts"));
        ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.import")));
        ASSERT_NE(shell->topPage(), nullptr);
        alive = shell->topPage();
        goTo(QString::fromLatin1(destination));
        EXPECT_EQ(shell->topPage(), nullptr) << destination;
        // The closed page goes at the next turn of the event loop.
        ASSERT_TRUE(spinUntil([&] {
            // Deferred deletions are held back while the test itself is running inside the loop,
            // so they are delivered by hand here. Without this the guarded pointer might not
            // become null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return alive.isNull();
        })) << destination;
    }

    // With no document open, "Import data…" opens the home document first.
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.close")));
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::welcome; }, patience()));
    QPushButton *importData = nullptr;
    // The button is recognised by its text, because the welcome page gives it no name that this
    // test could use.
    for (QPushButton *b : root()->page()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Import data…"))
            importData = b;
    ASSERT_NE(importData, nullptr);
    ASSERT_TRUE(importData->isEnabled());
    QTest::mouseClick(importData, Qt::LeftButton);
    ASSERT_TRUE(spinUntil(
        [&] { return root()->shell() && qobject_cast<UnifiedImportPage *>(root()->shell()->topPage()); },
        patience()));
    EXPECT_EQ(app->state()->document().openDocument().value().path, std::nullopt) << "the home document";
}

// An export and a synthetic data file brought in from File > Import through
// the real routes; the data file only once the key text setting is set.
TEST_F(MainRoadTest, FileImportBringsTheOlderProductsFilesIntoAnEmptyDocument)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    window()->resize(1100, 800);
    window()->show();
    createDocument(file(QStringLiteral("Empty.tldb")));
    ASSERT_TRUE(spinUntil([&] { return root()->shell() != nullptr; }, patience()));
    AppShell *shell = root()->shell();
    if (auto *chooser = shown<OnboardingChooser>())
        QTest::mouseClick(child<QPushButton>(chooser, "importButton"), Qt::LeftButton);
    else
        ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.import")));
    ASSERT_TRUE(spinUntil(
        [&] { return qobject_cast<UnifiedImportPage *>(shell->topPage()) != nullptr; }, patience()));
    auto *unified = qobject_cast<UnifiedImportPage *>(shell->topPage());

    // Without the key text a data file stops before any attempt.
    TljStoreDocument store = testing::emptyStoreDocument();
    // A store with one account is enough: the import below must end with exactly one account in
    // the document.
    store.collections[QStringLiteral("Account")][1] = testing::tljRecord(
        {{"id", std::int64_t(1)}, {"name", QStringLiteral("Old cheque")}, {"currencyId", std::int64_t(45)}});
    const QString tlj = file(QStringLiteral("old.tlj"));
    writeFile(tlj, testing::writeTlj(testing::encodeStore(store)));
    importFiles.next = tlj;
    QTest::mouseClick(child<QPushButton>(unified, "chooseFileButton"), Qt::LeftButton);
    // The page refuses the file because no key text is set yet. The refusal has to be shown on the
    // page itself, and the import can be tried again without a restart.
    ASSERT_TRUE(spinUntil([&] { return unified->errorShown(); }, patience()));
    EXPECT_EQ(child<QLabel>(unified, "importErrorLine")->text(),
        QStringLiteral("This data file can't be opened here yet. In the older program, export your data as a "
                       "JSON file and import that file instead."));

    // With it set, the file opens and the legacy page imports it; the import
    // is opened over the register this time.
    goTo(QStringLiteral("Register"));
    ASSERT_EQ(shell->topPage(), nullptr);
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.import")));
    ASSERT_TRUE(spinUntil(
        [&] { return qobject_cast<UnifiedImportPage *>(shell->topPage()) != nullptr; }, patience()));
    unified = qobject_cast<UnifiedImportPage *>(shell->topPage());
    QDir().mkpath(folder());
    // Written while the application is running. The next choice of a file already works with it,
    // so the setting is read at that time and not at the start.
    writeFile(QDir(folder()).filePath(QStringLiteral("legacy_data_file.json")),
        QByteArray("{\"keyText\":\"") + testing::kTestKey.text.toUtf8() + QByteArray("\"}"));
    importFiles.next = tlj;
    QTest::mouseClick(child<QPushButton>(unified, "chooseFileButton"), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return qobject_cast<LegacyImportPage *>(shell->topPage()) != nullptr; }, patience()))
        << child<QLabel>(unified, "importErrorLine")->text().toStdString();
    auto *legacy = qobject_cast<LegacyImportPage *>(shell->topPage());
    EXPECT_EQ(shell->titleText(), QStringLiteral("Import Tillora data"));
    ASSERT_TRUE(spinUntil(
        [&] {
            // The button does not exist while the page is still reading the file, so its absence
            // has to be accepted before its state is asked for.
            return childOrNull<QPushButton>(legacy, "import-run")
                && child<QPushButton>(legacy, "import-run")->isEnabled();
        },
        patience()));
    QTest::mouseClick(child<QPushButton>(legacy, "import-run"), Qt::LeftButton);
    // This button belongs to the result shown after the import, so its appearance tells that the
    // writing is over and the accounts can be counted.
    ASSERT_TRUE(spinUntil(
        [&] { return childOrNull<QPushButton>(legacy, "import-register") != nullptr; }, patience()));
    auto accounts = app->state()->document().database().value()->run(
        [](db::AppDatabase &d) { return int(db::AccountStore(d).accounts().size()); });
    ASSERT_TRUE(spinUntil([&] { return accounts.isReady(); }));
    EXPECT_EQ(test_support::resultOf(accounts), 1);
    QPointer<QWidget> alive(legacy);
    QTest::mouseClick(child<QPushButton>(legacy, "import-register"), Qt::LeftButton);
    ASSERT_TRUE(closes(alive));
    EXPECT_EQ(shell->topPage(), nullptr) << "the import page under it goes too";
    EXPECT_EQ(shell->shownPage(), shell->pageFor(DestinationId::register_));

    // An export into the now full document is refused on the page.
    ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.import")));
    ASSERT_TRUE(spinUntil(
        [&] { return qobject_cast<UnifiedImportPage *>(shell->topPage()) != nullptr; }, patience()));
    unified = qobject_cast<UnifiedImportPage *>(shell->topPage());
    const QString json = file(QStringLiteral("export.json"));
    // An export with one account. Its content would be acceptable; what stops the import is that
    // the document has data by now.
    writeFile(json, R"j({"Accounts":[{"ID":3,"Name":"Main"}]})j");
    importFiles.next = json;
    QTest::mouseClick(child<QPushButton>(unified, "chooseFileButton"), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return qobject_cast<LegacyImportPage *>(shell->topPage()) != nullptr; }, patience()));
    legacy = qobject_cast<LegacyImportPage *>(shell->topPage());
    ASSERT_TRUE(
        spinUntil([&] { return childOrNull<QPushButton>(legacy, "import-run") != nullptr; }, patience()));
    // The page explains itself but leaves its button disabled, so the document imported above
    // cannot be mixed with a second import.
    EXPECT_FALSE(child<QPushButton>(legacy, "import-run")->isEnabled());
}

TEST_F(MainRoadTest, TheFirstRunChoosersImportOpensTheImportPageAndClosesWithIt)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    window()->resize(1100, 800);
    window()->show();
    createDocument(file(QStringLiteral("Fresh.tldb")));
    OnboardingChooser *chooser = shown<OnboardingChooser>();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(child<QPushButton>(chooser, "importButton")->isEnabled());
    QPointer<QWidget> chooserAlive = chooser;
    QTest::mouseClick(child<QPushButton>(chooser, "importButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return root()->shell() && root()->shell()->topPage(); }, patience()));
    // The chooser is hidden while the import page is used, but still exists. Going back without
    // having imported ends it for good, which the last line waits for.
    EXPECT_FALSE(chooser->isVisible()) << "out of the import page's way";
    QTest::mouseClick(child<QToolButton>(root()->shell(), "pageBack"), Qt::LeftButton);
    ASSERT_TRUE(closes(chooserAlive));
}

TEST_F(MainRoadTest, TheShellsKeysWorkWithNoControlFocused)
{
    ASSERT_NO_FATAL_FAILURE(showOnNewDocument(QStringLiteral("Reconciled.tldb")));
    ASSERT_GT(storeAccount(Decimal(10), QStringLiteral("Checking")), 0);
    QWidget *window = this->window();
    // Takes the focus from whatever control has it and checks that none is left, then sends the
    // key to the window. A shortcut that depended on a focused control would fail here.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods) {
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        if (QWidget *f = QApplication::focusWidget())
            f->clearFocus();
        ASSERT_EQ(QApplication::focusWidget(), nullptr);
        QTest::keyClick(window, key, mods);
    };

    // No account was picked in the register yet: the dialog takes the one it opens on.
    QAction *reconcileKey = root()->shell()->shortcutAction(QKeySequence(Qt::CTRL | Qt::Key_B));
    // The key's action is switched on once an account is known that could be reconciled, so it is
    // waited for before the key is pressed.
    ASSERT_TRUE(spinUntil([&] { return reconcileKey->isEnabled(); }));
    press(Qt::Key_B, Qt::ControlModifier);
    ReconcileDialog *dialog = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (dialog = window->findChild<ReconcileDialog *>()) != nullptr; }, patience()));
    ASSERT_TRUE(spinUntil([&] {
        return child<QLabel>(dialog, "reconcile-starting")->text()
            == QStringLiteral("Starting reconciled balance: $10.00");
    }));
    QPointer<ReconcileDialog> reconcile = dialog;
    QTest::keyClick(child<design::AmountLineEdit>(dialog, "reconcile-balance"), Qt::Key_Escape);
    // Waits until the dialog has been deleted, since an open one would keep the keyboard from the
    // next key.
    ASSERT_TRUE(spinUntil([&] { return reconcile.isNull(); }));

    press(Qt::Key_K, Qt::ControlModifier);
    GlobalSearchDialog *search = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (search = window->findChild<GlobalSearchDialog *>()) != nullptr; }, patience()));
    QPointer<GlobalSearchDialog> searchAlive = search;
    search->close();
    ASSERT_TRUE(spinUntil([&] { return searchAlive.isNull() || !searchAlive->isVisible(); }));

    press(Qt::Key_F1, Qt::NoModifier);
    HelpPanel *help = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (help = window->findChild<HelpPanel *>()) != nullptr; }, patience()));
    EXPECT_TRUE(help->isVisible());
}

// Every row of the shell's key table, pressed on the running application's
// window with no control focused, does what its row says.
TEST_F(MainRoadTest, EveryShortcutOfTheTableDoesItsWorkInTheRunningApplication)
{
    // The table itself drives the test: each row is pressed and its effect checked according to
    // its command. A new command without a case here is noticed by the count at the end.
    ASSERT_NO_FATAL_FAILURE(showOnNewDocument(QStringLiteral("Keys.tldb"), QSize(1280, 800)));
    AppState &state = *app->state();
    // Ten accounts, so that Ctrl+1 … Ctrl+0 each have one.
    QStringList names;
    // Two digits, padded with a zero, so that the order by name is also the order of the numbers;
    // "Account 10" would otherwise stand before "Account 2".
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("Account %1").arg(i, 2, 10, QLatin1Char('0'));
    auto adding = state.document().database().value()->run([names](db::AppDatabase &db) {
        for (const QString &name : names)
            (void)db::AccountStore(db).addAccount(Decimal(10), name);
    });
    ASSERT_TRUE(spinUntil([&] { return adding.isReady(); }));
    // The ids follow the order in which the application lists the accounts. The keys count in that
    // order, so names and ids at the same position belong together.
    ASSERT_TRUE(spinUntil([&] { return state.lists().scopedAccountIds().value().size() == 10; }, patience()));
    const QList<std::int64_t> accounts = state.lists().scopedAccountIds().value();

    AppShell &shell = *root()->shell();
    const DestinationList destinations = buildAppDestinations(false);
    const auto shown
        = [&] { return destinations[std::size_t(state.navigation().selectedSection().value())].id; };
    const auto press = [&](const QKeySequence &keys) {
        QApplication::setActiveWindow(window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        if (QWidget *f = QApplication::focusWidget())
            f->clearFocus();
        // A key sequence can hold several combinations; the rows are pressed by their first one.
        const QKeyCombination combination = keys[0];
        QTest::keyClick(window(), combination.key(), combination.keyboardModifiers());
    };
    const auto closeDialog = [&](QWidget *dialog) {
        QPointer<QWidget> alive = dialog;
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(spinUntil([&] { return alive.isNull() || !alive->isVisible(); }, patience()));
    };
    design::SnackBarHost *snacks = &app->snackBars();
    ASSERT_NE(snacks, nullptr);

    std::set<ShortcutCommand> seen;
    for (const GlobalShortcut &row : globalShortcuts()) {
        SCOPED_TRACE(row.keys.toString().toStdString());
        seen.insert(row.command);
        switch (row.command) {
        case ShortcutCommand::helpForSection: {
            state.navigation().selectedSection().set(destinationIndex(destinations, DestinationId::accounts));
            press(row.keys);
            HelpPanel *help = nullptr;
            ASSERT_TRUE(spinUntil([&] { return (help = window()->findChild<HelpPanel *>()) != nullptr; }));
            EXPECT_EQ(help->title(), QStringLiteral("Accounts"));
            QPointer<HelpPanel> alive = help;
            QTest::mouseClick(child<QToolButton>(help, "closeButton"), Qt::LeftButton);
            ASSERT_TRUE(spinUntil([&] { return alive.isNull() || !alive->isVisible(); }, patience()));
            break;
        }
        case ShortcutCommand::goTo:
            // Starts from Settings, so a key that leads to another page and does nothing is
            // noticed.
            state.navigation().selectedSection().set(destinationIndex(destinations, DestinationId::settings));
            press(row.keys);
            EXPECT_EQ(shown(), *row.destination);
            break;
        case ShortcutCommand::historyBack:
        case ShortcutCommand::historyForward: {
            // Builds a short history: accounts, then banks, then one step back to accounts. For
            // the row "back" this last step is already the check; for "forward" the row's own key
            // must lead to banks again.
            press(QKeySequence(Qt::Key_F2));
            press(QKeySequence(Qt::Key_F3));
            press(QKeySequence(Qt::ALT | Qt::Key_Left));
            ASSERT_EQ(shown(), DestinationId::accounts);
            if (row.command == ShortcutCommand::historyForward) {
                press(row.keys);
                EXPECT_EQ(shown(), DestinationId::banks);
            }
            break;
        }
        case ShortcutCommand::toggleSidePanel: {
            const bool before = state.navigation().sidePanelVisible().value();
            press(row.keys);
            EXPECT_NE(state.navigation().sidePanelVisible().value(), before);
            EXPECT_EQ(child<SideRail>(shell, "sideRail")->isVisibleTo(window()), !before);
            // Pressed a second time to bring the panel back, so the rows after this one find the
            // window as it was.
            press(row.keys);
            EXPECT_EQ(state.navigation().sidePanelVisible().value(), before);
            break;
        }
        case ShortcutCommand::findInRegister: {
            // Starts on the accounts page on purpose: the key has to change to the register first
            // and then put the cursor into its search field.
            press(QKeySequence(Qt::Key_F2));
            press(row.keys);
            ASSERT_EQ(shown(), DestinationId::register_);
            ASSERT_NE(registerPage(), nullptr);
            QLineEdit *search
                = child<QLineEdit>(child<RegisterBody>(registerPage(), "registerBody"), "register-search");
            EXPECT_TRUE(spinUntil([&] { return search->hasFocus(); }))
                << "the register's search takes the keys " << focusStory().toStdString();
            break;
        }
        case ShortcutCommand::undo:
            // Nothing to undo: nothing happens, and nothing is said.
            press(row.keys);
            EXPECT_TRUE(
                !snacks->current() || snacks->current()->text != QStringLiteral("Nothing was undone."));
            break;
        case ShortcutCommand::reconcileSelectedAccount: {
            press(QKeySequence(Qt::Key_F2));
            // The third account is chosen without opening the register. The key must open the
            // dialog for that account, with its register behind it.
            state.registerView().selectedAccountId().set(accounts[2]);
            press(row.keys);
            ReconcileDialog *dialog = nullptr;
            ASSERT_TRUE(spinUntil(
                [&] { return (dialog = window()->findChild<ReconcileDialog *>()) != nullptr; }, patience()));
            EXPECT_EQ(shown(), DestinationId::register_) << "reconciled over its register";
            ASSERT_NE(registerPage(), nullptr);
            EXPECT_TRUE(spinUntil([&] {
                return child<QComboBox>(registerPage(), "register-account-dropdown")->currentText()
                    == names[2];
            }));
            closeDialog(dialog);
            break;
        }
        case ShortcutCommand::showSavedToast:
            press(row.keys);
            ASSERT_NE(snacks->current(), nullptr);
            EXPECT_EQ(snacks->current()->text,
                QStringLiteral("Everything is saved automatically — no action needed."));
            break;
        case ShortcutCommand::printCurrentView: {
            press(QKeySequence(Qt::CTRL | Qt::Key_1));
            ASSERT_EQ(shown(), DestinationId::register_);
            ASSERT_TRUE(spinUntil(
                [&] { return child<RegisterBody>(registerPage(), "registerBody")->shownView().has_value(); },
                patience()));
            press(row.keys);
            QDialog *print = test_support::waitForPrintDialog();
            ASSERT_NE(print, nullptr) << "the register prints";
            // Rejected at once, as only the opening is of interest, and waited for because the
            // next key needs the main window.
            print->reject();
            ASSERT_TRUE(spinUntil([&] { return !print->isVisible(); }));
            // Home prints nothing.
            press(QKeySequence(Qt::ALT | Qt::Key_Home));
            EXPECT_FALSE(shell.shortcutAction(row.keys)->isEnabled());
            break;
        }
        case ShortcutCommand::favoriteCurrentView:
            // Only the reports page adds a favourite.
            press(QKeySequence(Qt::Key_F2));
            EXPECT_FALSE(shell.shortcutAction(row.keys)->isEnabled());
            // The action is disabled, and pressing its key must leave the page as it is.
            press(row.keys);
            EXPECT_EQ(shown(), DestinationId::accounts);
            break;
        case ShortcutCommand::jumpToAccount: {
            press(QKeySequence(Qt::Key_F2));
            press(row.keys);
            ASSERT_EQ(shown(), DestinationId::register_);
            ASSERT_NE(registerPage(), nullptr);
            // The position counts from zero, so the row with position 0 stands for the first
            // account, "Account 01", and the one with position 9 for "Account 10".
            const QString name = names[row.accountPosition];
            EXPECT_TRUE(spinUntil(
                [&] {
                    return child<QComboBox>(registerPage(), "register-account-dropdown")->currentText()
                        == name;
                },
                patience()))
                << "shows "
                << child<QComboBox>(registerPage(), "register-account-dropdown")->currentText().toStdString();
            EXPECT_EQ(state.registerView().selectedAccountId().value(), accounts[row.accountPosition]);
            break;
        }
        }
    }
    // One entry for each command met in the table, however many rows use it. If a command
    // disappeared from the table, its case above would no longer run and this count would show it.
    EXPECT_EQ(seen.size(), 12u) << "every kind of row was pressed";
}

// ---- every control ------------------------------------------------------------

// Whether the desktop's own bridge is there to read every accessibility event
// (with-desktop-accessibility.sh); off screen a handler of the test stands in.
bool desktopBridgeOn()
{
    // Two things have to come together: the windows are on a real X display, and Qt has been told
    // to keep its accessibility bridge running. Otherwise the test puts in a handler of its own.
    return QGuiApplication::platformName() == QLatin1String("xcb")
        && qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
}

// What the accessibility bridge of a desktop does with every event: it
// reads the event's object. A widget deleted inside its own signal is read
// after its end here, as it is there.
void readAccessibleEvent(QAccessibleEvent *event)
{
    // The interface belongs to the widget the event is about. Asking for its role, state and name,
    // and for its place in its parent, touches the widget, so an event about a deleted one shows
    // up as a crash here.
    if (QAccessibleInterface *face = event->accessibleInterface()) {
        (void)face->role();
        (void)face->state();
        (void)face->text(QAccessible::Name);
        if (QAccessibleInterface *parent = face->parent())
            (void)parent->indexOfChild(face);
    }
}

// Warnings and worse that the application logs while the walk runs.
QStringList *loggedProblems = nullptr;
// The handler that was there before. Messages are passed on to it, so they still appear in the
// test's output, and it is put back at the end.
QtMessageHandler previousHandler = nullptr;
void keepProblems(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The off-screen platform's own remarks are not the application's.
    if (loggedProblems && type != QtDebugMsg && type != QtInfoMsg
        && !text.startsWith(QLatin1String("This plugin does not support")))
        loggedProblems->append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}

// Presses every enabled button, menu action and row action it reaches,
// closing with Escape what each opens. Whatever opens in a nested event loop
// (a menu's exec, a message box) is answered by a timer that watches the top.
class ControlWalker {
public:
    ControlWalker()
    {
        // Fires every 15 milliseconds while a press is under way. Timers also run inside the
        // nested loops of menus and message boxes, which is how the walker can answer something
        // that keeps the press from returning.
        m_guard.setInterval(15);
        QObject::connect(&m_guard, &QTimer::timeout, [this] { answerTop(); });
    }

    int presses() const { return m_presses; }
    QStringList opened() const { return m_opened; }

    // Every control of `root` (a page or a dialog), and one level of the dialogs they open.
    void walk(QWidget *rootWidget, int depth = 0)
    {
        // A dialog walked may close itself with one of its own buttons.
        const QPointer<QWidget> root = rootWidget;
        // Guarded pointers, because one press may delete the other buttons of the list, for
        // example when the page is built anew. Each is checked again right before its turn.
        QList<QPointer<QAbstractButton>> buttons;
        for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
            if (pressable(b, root))
                buttons << b;
        for (const QPointer<QAbstractButton> &b : buttons) {
            if (!root)
                return;
            if (!b || !pressable(b, root))
                continue;
            // A menu button is pressed until each of its actions has been tried.
            const bool menu
                = qobject_cast<QToolButton *>(b.data()) && static_cast<QToolButton *>(b.data())->menu();
            // A menu button is pressed up to twelve times, as one press tries one action of its
            // menu. It ends sooner when the menu has nothing new to offer; an ordinary button is
            // pressed once.
            for (int again = 0; again < (menu ? 12 : 1) && root && b && pressable(b, root); ++again) {
                m_menuExhausted = false;
                press(root, depth, [&] { QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center()); });
                if (m_menuExhausted)
                    break;
            }
        }
        if (!root)
            return;
        QList<QPointer<QAbstractItemView>> views;
        for (QAbstractItemView *view : root->findChildren<QAbstractItemView *>())
            views << view;
        for (const QPointer<QAbstractItemView> &view : views) {
            if (!root)
                return;
            // Leaves out lists that are hidden, empty, in another window or on the skip list. An
            // empty one has no row to click, and one in another window is not reached from here.
            if (!view || !view->isVisible() || view->window() != root->window() || !view->model()
                || !view->model()->rowCount() || m_skip.contains(view->objectName()))
                continue;
            const QModelIndex first = view->model()->index(0, 0);
            const QRect rect = view->visualRect(first);
            if (rect.isEmpty())
                continue;
            const QPointer<QAbstractItemView> &alive = view;
            // A first click selects the row, so the menu and the double click after it act on a
            // chosen row.
            press(
                root, depth, [&] { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center()); });
            // As with the menu buttons, each round opens the row's menu again and tries one more
            // action. A row without a menu ends the loop after the first round.
            for (int again = 0; again < 12 && alive && root; ++again) {
                m_menuExhausted = false;
                press(root, depth, [&] {
                    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, rect.center(),
                        view->viewport()->mapToGlobal(rect.center()));
                    QApplication::sendEvent(view->viewport(), &menuEvent);
                });
                if (m_menuExhausted || !m_sawMenu)
                    break;
            }
            // Double clicks are kept to the pages themselves. In a dialog a double click on a list
            // could choose and close it while it is still being walked.
            if (alive && root && depth == 0)
                press(root, depth,
                    [&] { QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center()); });
        }
    }

private:
    bool pressable(QAbstractButton *b, QWidget *root) const
    {
        // The window is compared, because findChildren also returns the controls of dialogs that
        // belong to the page but stand in windows of their own.
        return b->isVisible() && b->isEnabled() && b->window() == root->window() && !b->rect().isEmpty()
            && !m_skip.contains(b->objectName());
    }

    // One press from beginning to end: start the timer, act, let the events settle, walk once
    // through a dialog that has opened, and close whatever stands above the window. Afterwards the
    // next press finds the window as it was.
    void press(QWidget *root, int depth, const std::function<void()> &how)
    {
        // Its window stays for the whole walk of a page; a dialog's may go with it.
        const QPointer<QWidget> window = root->window();
        ++m_presses;
        m_sawMenu = false;
        m_guard.start();
        // While this is set, a modal window can only come from a press that has not returned yet,
        // so the timer may close it. Later the walker wants to look at the dialog itself.
        m_pressing = true;
        how();
        m_pressing = false;
        settleEvents();
        // The help panel covers the window without being modal: Escape closes it.
        if (window)
            for (HelpPanel *panel : window->findChildren<HelpPanel *>())
                if (panel->isVisible())
                    QTest::keyClick(panel, Qt::Key_Escape);
        // A dialog opened without a loop of its own: walked once, then closed.
        QWidget *top = QApplication::activeModalWidget();
        // The window being walked may itself be modal, so a dialog counts only when it is another
        // one than that.
        if (top && top != window && top->isVisible()) {
            m_opened << QString::fromLatin1(top->metaObject()->className()) + QLatin1Char(' ')
                    + top->objectName();
            const QString kind = QString::fromLatin1(top->metaObject()->className());
            // Each class of dialog is walked once, and dialogs opened from within a dialog are not
            // walked but only closed. This keeps the walk finite, since dialogs can open each
            // other.
            if (depth < 1 && !m_walked.contains(kind)) {
                m_walked.insert(kind);
                // The timer is stopped for the inner walk, whose presses start and stop it
                // themselves, and runs again until this press is finished.
                m_guard.stop();
                walk(top, depth + 1);
                m_guard.start();
            }
            closeAbove(window);
        }
        m_guard.stop();
        closeAbove(window);
    }

    // The top window is a menu or a dialog that is not being walked: try the
    // menu's next action, or close it.
    void answerTop()
    {
        // Chooses the first action not tried before and clicks it; the menu then closes and the
        // press returns. The next press opens the menu again and comes to the following action.
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            m_sawMenu = true;
            for (QAction *action : menu->actions()) {
                if (action->isSeparator() || !action->isEnabled() || !action->isVisible() || action->menu())
                    continue;
                // Menus are built anew for each opening, so an action cannot be remembered by its
                // address. The texts of the whole menu together with its own text and name
                // identify it.
                const QString key = menuKey(menu) + action->text() + action->objectName();
                if (m_skip.contains(action->objectName()) || m_tried.contains(key))
                    continue;
                m_tried.insert(key);
                ++m_presses;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
            // Nothing new is left in this menu. The flag tells walk() to stop opening it.
            m_menuExhausted = true;
            QTest::keyClick(menu, Qt::Key_Escape);
            return;
        }
        // Other popups, such as the list of a combo box, are just closed.
        if (QWidget *popup = QApplication::activePopupWidget()) {
            QTest::keyClick(popup, Qt::Key_Escape);
            return;
        }
        // A modal window shown while the press has not returned: its own loop is running.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && m_pressing && modal->isVisible())
            escape(modal);
    }

    // Joins the texts of the menu's entries. Two menus with an entry of the same name are kept
    // apart this way.
    static QString menuKey(QMenu *menu)
    {
        QString key;
        for (QAction *a : menu->actions())
            key += a->text();
        return key + QLatin1Char('|');
    }

    static void escape(QWidget *top)
    {
        // What a press typed into a dialog is let go: its question is answered.
        if (top->objectName() == QLatin1String("discard-typed")) {
            if (auto *discard = top->findChild<QPushButton *>(QStringLiteral("confirm-accept")))
                discard->click();
            return;
        }
        // The key goes to the focused control first, as for a person at the keyboard. If the
        // window is still there afterwards, it is rejected or closed directly.
        QWidget *target = top->focusWidget() ? top->focusWidget() : top;
        QTest::keyClick(target, Qt::Key_Escape);
        if (top->isVisible()) {
            if (auto *dialog = qobject_cast<QDialog *>(top))
                dialog->reject();
            else
                top->close();
        }
    }

    // Closes every window that stands above `window` (none: above everything).
    static void closeAbove(QWidget *window)
    {
        // Popups come before modal windows, because an open popup lies above them and takes the
        // keys.
        QWidget *top = nullptr;
        // Closing one window can reveal or open another, so it is repeated. After 40 rounds the
        // test is marked as failed with the name of the window that would not go.
        for (int round = 0; round < 40; ++round) {
            top = QApplication::activePopupWidget();
            if (!top)
                top = QApplication::activeModalWidget();
            if (!top || top == window || !top->isVisible())
                return;
            escape(top);
            settleEvents();
        }
        ADD_FAILURE() << "cannot close " << top->metaObject()->className();
    }

    static void settleEvents()
    {
        // Several short rounds, since one event can set off others, such as a deferred deletion
        // after a close or a repaint after that.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QTest::qWait(4);
        }
    }

    QTimer m_guard;
    int m_presses = 0;
    // Set by the timer when a menu has no untried action left; walk() clears it before each press
    // and reads it afterwards.
    bool m_menuExhausted = false;
    // Tells whether the last press opened a menu at all. It is cleared at the start of each press.
    bool m_sawMenu = false;
    bool m_pressing = false;
    QStringList m_opened;
    // Kept for the whole life of the walker, so an action tried at one window width is not tried
    // again at the other. The same holds for the classes of dialogs below.
    std::set<QString> m_tried;
    std::set<QString> m_walked;
    // What ends the walk itself: the document closed or replaced by a restore.
    const QSet<QString> m_skip {QStringLiteral("file.close"), QStringLiteral("restore-backups")};
};

// Adds two watchers to the main road: accessibility events are read as they come, and warnings
// logged by the application are collected. A test compares the collected list with an empty one at
// its end.
struct EveryControlTest : MainRoadTest {
    void SetUp() override
    {
        MainRoadTest::SetUp();
        // A handler of the test's own would keep the events from the desktop's bridge.
        if (!desktopBridgeOn())
            QAccessible::installUpdateHandler(&readAccessibleEvent);
        QAccessible::setActive(true);
        // The list is connected before the handler is installed, so the handler finds it from the
        // first message on. TearDown undoes this in the opposite order.
        loggedProblems = &problems;
        previousHandler = qInstallMessageHandler(&keepProblems);
    }
    void TearDown() override
    {
        // The application is ended first, while the handlers are still in place, so its own
        // shutdown still runs with the accessibility events being read.
        MainRoadTest::TearDown();
        qInstallMessageHandler(previousHandler);
        loggedProblems = nullptr;
        if (!desktopBridgeOn())
            QAccessible::installUpdateHandler(nullptr);
        QAccessible::setActive(false);
    }
    QStringList problems;
};

TEST_F(EveryControlTest, EveryEnabledControlOnEveryDestinationAndDialogCanBePressedOverTheSample)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    // Lifts the window's own minimum, so the narrow width below can be reached and is limited by
    // nothing but the content of the pages.
    window()->setMinimumSize(0, 0);
    window()->resize(1280, 860);
    window()->show();
    // A document of the test's own with the sample in it; no password yet, the tour skipped.
    answerFirstRun(false);
    createDocument(file(QStringLiteral("Sample.tldb")));
    // The sample gives the pages accounts, transactions and schedules, so their buttons are
    // enabled and their lists have rows to press.
    ASSERT_NO_FATAL_FAILURE(answerFirstRun(true, true));
    AppState &state = *app->state();
    ASSERT_TRUE(spinUntil([&] { return !state.lists().scopedAccountIds().value().isEmpty(); }, patience()));

    // One walker for both widths. It remembers the menu actions and dialogs already tried, so the
    // second round spends its time on the controls of the compact layout.
    ControlWalker walker;
    const DestinationList destinations = buildAppDestinations(false);
    // One width on either side of the 600 at which the layout becomes compact, so both forms of
    // the shell are walked.
    for (const int width : {1280, 520}) {
        window()->resize(width, 860);
        // No page, shown or left behind, may hold the window wider than the compact layout.
        ASSERT_TRUE(spinUntil(
            [&] { return design::isCompact(root()->shell()) == (width < 600); }, QDeadlineTimer(2000)))
            << "the window stays " << window()->width() << " wide";
        for (std::size_t i = 0; i < destinations.size(); ++i) {
            SCOPED_TRACE(destinationName(destinations[i].id).toStdString() + " at " + std::to_string(width));
            state.navigation().selectedSection().set(int(i));
            QTest::qWait(50);
            QWidget *page = root()->shell()->shownPage();
            ASSERT_NE(page, nullptr);
            walker.walk(page);
            // Checked after each destination, because the steps after it would fail in confusing
            // ways if a press had closed the document.
            ASSERT_EQ(root()->currentPage(), RootPage::shell) << "the document stays open";
        }
        // The shell's own controls and the menu bar's commands.
        walker.walk(root()->shell());
        if (QWidget *bar = child<AppMenuBar>(root(), "app-menu-bar"))
            for (QAction *action : bar->findChildren<QAction *>()) {
                // Leaves out submenus, separators, entries without a name, and the commands that
                // would close or replace the document in the middle of the walk.
                if (!action->isEnabled() || action->menu() || action->isSeparator()
                    || action->objectName().isEmpty() || action->objectName() == QLatin1String("file.close")
                    || action->objectName().startsWith(QLatin1String("file.openRecent")))
                    continue;
                action->trigger();
                QTest::qWait(30);
                // A command may open several dialogs one after the other. Each gets an Escape, at
                // most 20 times, so a stubborn one cannot hold up the loop for ever.
                for (int round = 0; round < 20 && QApplication::activeModalWidget(); ++round) {
                    QWidget *top = QApplication::activeModalWidget();
                    QTest::keyClick(top->focusWidget() ? top->focusWidget() : top, Qt::Key_Escape);
                    QTest::qWait(10);
                }
            }
    }
    // A walk that found hardly any controls would pass without having shown anything; the lower
    // bound guards against that.
    EXPECT_GT(walker.presses(), 100);
    // The warnings themselves are printed, one to a line, so the failure says what was logged
    // during the walk.
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// Encryption turned on from Settings ▸ Document while the accessibility
// bridge reads every event: the page under the dialog is rebuilt while the
// file is converted. TL_ENCRYPTION_TRIALS runs it more often.
TEST_F(EveryControlTest, EnablingEncryptionFromTheDocumentTabKeepsTheWindowWholeEveryTime)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    window()->show();
    answerFirstRun(false);
    // Two rounds unless the variable says otherwise. A value that is no number reads as 0, and the
    // loop then does not run at all.
    const int trials = qEnvironmentVariableIsSet("TL_ENCRYPTION_TRIALS")
        ? qEnvironmentVariableIntValue("TL_ENCRYPTION_TRIALS")
        : 2;
    // One moment for all rounds together. When the number of trials is raised by much, the later
    // ones may run out of time here.
    const QDeadlineTimer longer(std::chrono::minutes(2));
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const QString path = file(QStringLiteral("Trial%1.tldb").arg(trial));
        files.toSave = path;
        ASSERT_TRUE(trigger(*child<AppMenuBar>(root(), "app-menu-bar"), QStringLiteral("file.new")));
        ASSERT_TRUE(spinUntil([&] { return manager().current().path == path; }, longer));
        // Each new file is empty and so asks the first questions again, the password offer
        // included; that one is put off, since the test turns encryption on from the settings.
        ASSERT_NO_FATAL_FAILURE(answerFirstRun());
        AppState &state = *app->state();
        state.navigation().settingsJumpToTab().set(SettingsTab::document);
        ASSERT_NO_FATAL_FAILURE(goTo(QStringLiteral("Settings")));
        auto *page = qobject_cast<SettingsPage *>(root()->shell()->shownPage());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(spinUntil([&] { return page->currentTab() == SettingsTab::document; }, patience()));
        QPushButton *button = child<QPushButton>(page->documentTab(), "settings-encryption");
        // The button is enabled when the tab has found out whether the document is encrypted
        // already.
        ASSERT_TRUE(spinUntil([&] { return button->isEnabled(); }, patience()));
        QTest::mouseClick(button, Qt::LeftButton);
        auto *enable = shown<EnableEncryptionDialog>();
        ASSERT_NE(enable, nullptr);
        QPointer<QWidget> alive = enable;
        const QString password = QStringLiteral("trial-password-%1").arg(trial);
        typeInto(child<design::PasswordField>(enable, "newPasswordField"), password);
        QTest::keyClick(child<design::PasswordField>(enable, "newPasswordField"), Qt::Key_Return);
        QTest::keyClicks(child<design::PasswordField>(enable, "confirmField"), password);
        QTest::keyClick(child<design::PasswordField>(enable, "confirmField"), Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return enable->step() == EnableEncryptionDialog::Step::recoveryCode; }));
        confirmCode(child<RecoveryCodeDisplay>(enable, "codeDisplay"));
        QTest::mouseClick(child<QPushButton>(enable, "actionButton"), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return enable->step() == EnableEncryptionDialog::Step::done; }, longer));
        // The pages rebuilt under the dialog are drawn and read as a desktop does.
        for (int i = 0; i < 20; ++i)
            QTest::qWait(20);
        // The dialog is used again after the waiting above, so it must have outlived the pages
        // that were built anew beneath it.
        QTest::mouseClick(child<QPushButton>(enable, "doneButton"), Qt::LeftButton);
        ASSERT_TRUE(closes(alive));
        // The key file beside the document is the lasting sign that the conversion took place.
        EXPECT_TRUE(QFile::exists(path + QStringLiteral(".tlkeys")));
        ASSERT_EQ(root()->currentPage(), RootPage::shell);
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

struct AmountFormulaTest : MainRoadTest { };

TEST_F(AmountFormulaTest, AFormulaInTheAmountReadsTheOpenDocumentsBalances)
{
    ASSERT_NO_FATAL_FAILURE(showOnNewDocument(QStringLiteral("Formula.tldb")));
    ASSERT_GT(storeAccount(Decimal(10), QStringLiteral("Checking")), 0);
    showRegister();
    ASSERT_TRUE(spinUntil([&] { return registerPage() && registerPage()->shownAccountId().has_value(); }));

    TransactionDialog *dialog = newTransaction();
    ASSERT_NE(dialog, nullptr);
    // The dialog loads the accounts and their balances after opening. The formula reads them, so
    // it is typed once they are there.
    ASSERT_TRUE(spinUntil([&] { return !dialog->context().accounts.isEmpty(); }));
    QTest::keyClicks(child<design::AmountLineEdit>(dialog, "transaction-amount"),
        QStringLiteral("Balance(\"Checking\")/4"));
    // While the field has the focus the formula stays as typed; it is not replaced while the
    // person may still be writing.
    ASSERT_EQ(child<design::AmountLineEdit>(dialog, "transaction-amount")->text(),
        QStringLiteral("Balance(\"Checking\")/4"));
    typeInto(child<QLineEdit>(dialog, "transaction-payee"), QStringLiteral("Grocer"));
    // Clicking into the payee takes the focus from the amount, and the formula becomes its value:
    // 10 / 4 = 2.50.
    EXPECT_EQ(child<design::AmountLineEdit>(dialog, "transaction-amount")->text(), QStringLiteral("2.50"))
        << "worked out on leaving the field";
    save(dialog, 1);
    // What was saved is the result and not the formula.
    EXPECT_EQ(cell(0, RegisterTableModel::withdrawal), QStringLiteral("$2.50"));
}

// Ready means the person can act on the first page: on a document with
// accounts, home's figures are in its cards when the mark is written, never
// its loading covers.
TEST_F(ApplicationTest, ReadyIsMarkedOnceHomeShowsTheFiguresOfTheDocumentStartedOn)
{
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    createDocument(file(QStringLiteral("Started.tldb")));
    auto adding = app->state()->document().database().value()->run([](db::AppDatabase &db) {
        const std::int64_t account = db::AccountStore(db).addAccount(Decimal(10), QStringLiteral("Checking"));
        // Two hundred withdrawals give the first page something to work out, so a ready mark
        // written too early has a chance to show.
        for (int i = 0; i < 200; ++i) {
            db::TransactionsCompanion t;
            t.accountId = account;
            t.date = QDate(2026, 1, 1).addDays(i);
            t.type = code(TransactionType::withdrawal);
            t.amount = Decimal(100 + i);
            db.tables().transactions().insert(t);
        }
    });
    ASSERT_TRUE(spinUntil([&] { return adding.isReady(); }));
    // The next start opens this document only if the record has been written, so it is waited for
    // before the application ends.
    ASSERT_TRUE(spinUntil([&] { return stored().contains(QStringLiteral("Started.tldb")); }));
    app.reset();

    const QString marks = file(QStringLiteral("marks.txt"));
    design::screen_marks::setFile(marks);
    // The marks file is a setting of the whole process. The guard switches it off on each way out,
    // so later tests do not write into a folder that is gone.
    const auto off = qScopeGuard([] { design::screen_marks::setFile(QString()); });
    start();
    std::optional<bool> figuresAtReady;
    ASSERT_TRUE(spinUntil([&] {
        // The line break put in front lets the same search find a mark on the first line too. The
        // space after the word keeps longer names that begin with "ready" out.
        if (!('\n' + readFile(marks)).contains("\nready "))
            return false;
        QWidget *shown = root()->shell() ? root()->shell()->shownPage() : nullptr;
        auto *home = qobject_cast<DashboardPage *>(shown);
        if (!home && shown)
            home = shown->findChild<DashboardPage *>();
        // Looked at in the same moment in which the mark is first seen. Checking after the wait
        // would give the page more time and hide a mark written too early.
        figuresAtReady = home && home->figures().has_value() && !home->figures()->noAccounts;
        return true;
    }));
    EXPECT_TRUE(*figuresAtReady) << "ready before home's figures were in";
}

// The marks of what is on screen, as a benchmark outside reads them: each
// written once the paint that shows its state has gone out, in the order the
// person's steps reached them.
TEST_F(ApplicationTest, TheScreenMarksFollowWhatThePersonSeesAfterItIsPainted)
{
    const QString marks = file(QStringLiteral("marks.txt"));
    design::screen_marks::setFile(marks);
    const auto off = qScopeGuard([] { design::screen_marks::setFile(QString()); });
    const auto read = [&marks] {
        QFile f(marks);
        QList<std::pair<QString, qint64>> out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QString &line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
            // Each line holds a name and a time in nanoseconds, separated by a space. A line in
            // another form is reported and left out.
            const QStringList parts = line.split(' ');
            EXPECT_EQ(parts.size(), 2) << line.toStdString();
            if (parts.size() == 2)
                out.append({parts[0], parts[1].toLongLong()});
        }
        return out;
    };
    // The same steady clock, in the same unit, as the times in the file, so they can be compared
    // directly. A wall clock could jump between two readings.
    const auto now = [] {
        return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    // The mark's time once it is there, and that it came after `since`.
    const auto awaitMark = [&](const QString &name, qint64 since) {
        // Stays at -1 until a mark of that name with a time not before `since` is there. Older
        // marks of the same name are passed over, and if there are several new ones the last is
        // returned.
        qint64 at = -1;
        const bool seen = spinUntil([&] {
            for (const auto &[mark, time] : read())
                if (mark == name && time >= since)
                    at = time;
            return at >= 0;
        });
        QStringList all;
        for (const auto &[mark, time] : read())
            all << mark;
        EXPECT_TRUE(seen) << name.toStdString() << " among " << all.join(' ').toStdString();
        return at;
    };

    const qint64 launched = now();
    start();
    ASSERT_TRUE(spinUntil([&] { return root()->currentPage() == RootPage::shell; }));
    const qint64 frame = awaitMark(QStringLiteral("first-frame"), launched);
    // The first frame may not come after the mark that says the person can begin; equal times are
    // accepted.
    EXPECT_LE(frame, awaitMark(QStringLiteral("ready"), launched));
    createDocument(file(QStringLiteral("Marked.tldb")));
    AppState &state = *app->state();
    auto adding = state.document().database().value()->run([](db::AppDatabase &db) {
        const std::int64_t account = db::AccountStore(db).addAccount(Decimal(10), QStringLiteral("Checking"));
        for (int i = 0; i < 30; ++i) {
            db::TransactionsCompanion t;
            t.accountId = account;
            t.date = QDate(2026, 1, 1).addDays(i);
            t.type = code(TransactionType::withdrawal);
            // The amounts fall from 100 to 71 as the dates rise, so sorting by amount gives
            // another order than sorting by date, and a sort that did nothing would be noticed.
            t.amount = Decimal(100 - i);
            t.comment = QStringLiteral("row %1").arg(i);
            db.tables().transactions().insert(t);
        }
        return account;
    });
    ASSERT_TRUE(spinUntil([&] { return adding.isReady(); }));

    // Taken right before the step, so the marks awaited next belong to it and not to something
    // earlier.
    qint64 since = now();
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::register_));
    auto *page = qobject_cast<RegisterPage *>(root()->shell()->shownPage());
    ASSERT_NE(page, nullptr);
    const qint64 destination = awaitMark(QStringLiteral("destination:register"), since);
    const qint64 rows = awaitMark(QStringLiteral("register-rows"), since);
    ASSERT_GE(destination, since);
    ASSERT_EQ(child<RegisterBody>(page, "registerBody")->model()->rowCount(), 30);

    // A click on the withdrawal column's header sorts by it.
    QHeaderView *header
        = child<QTableView>(child<RegisterBody>(page, "registerBody"), "register-grid")->horizontalHeader();
    const int column = RegisterTableModel::withdrawal;
    since = now();
    // Clicks the middle of the column's header, worked out from where the section lies in the view
    // at the moment.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
        QPoint(
            header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
    const qint64 sorted = awaitMark(QStringLiteral("register-sort"), since);
    // Ascending by amount, the smallest comes first: 100 - 29 = 71.
    EXPECT_EQ(child<RegisterBody>(page, "registerBody")->model()->rows().at(0).withdrawal, Decimal(71));
    EXPECT_GT(sorted, rows);

    since = now();
    QTest::keyClicks(child<QLineEdit>(child<RegisterBody>(page, "registerBody"), "register-search"),
        QStringLiteral("row 2"));
    const qint64 filtered = awaitMark(QStringLiteral("register-filter"), since);
    EXPECT_EQ(child<RegisterBody>(page, "registerBody")->model()->rowCount(),
        11); // "row 2" and "row 20" to "row 29"
    EXPECT_GT(filtered, sorted);

    std::int64_t id = 0;
    for (const reg::RegisterRow &row : child<RegisterBody>(page, "registerBody")->model()->rows())
        if (row.comment == QStringLiteral("row 2"))
            id = row.id;
    ASSERT_NE(id, 0);
    since = now();
    // The account's id was the result of the first write; that task ended long ago, so nothing is
    // waited for here.
    const std::int64_t account = test_support::resultOf(adding);
    // The change is saved directly in the document and not through the dialog. The register has to
    // notice it by itself, show it and only then write its mark.
    auto editing = state.document().database().value()->run([id, account](db::AppDatabase &db) {
        db::TransactionSaveInput input
            = db::TransactionSaveInput::fromExisting(db::readTransactionForEdit(db, id)->row, account);
        input.comment = QStringLiteral("row 2 edited");
        (void)db::saveTransaction(db, input);
    });
    const qint64 edited = awaitMark(QStringLiteral("register-edit"), since);
    EXPECT_GT(edited, filtered);
    EXPECT_TRUE(editing.isReady());
    // The row is found by its id, as its place in the filtered and sorted list is not what is
    // being tested.
    const int shown = child<RegisterBody>(page, "registerBody")->model()->rowOfId(id);
    ASSERT_GE(shown, 0);
    EXPECT_EQ(child<RegisterBody>(page, "registerBody")->model()->rows().at(shown).comment,
        QStringLiteral("row 2 edited"));

    // The reports destination: its page, and the report once drawn over the document.
    since = now();
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::reports));
    // A mark that did not come is returned as -1 and fails this comparison as well, since `since`
    // is a positive time.
    EXPECT_GE(awaitMark(QStringLiteral("destination:reports"), since), since);
    auto *reportsPage = qobject_cast<ReportsPage *>(root()->shell()->shownPage());
    ASSERT_NE(reportsPage, nullptr);
    ASSERT_TRUE(spinUntil([&] { return child<ReportView>(reportsPage, "report-view")->report().has_value(); },
        QDeadlineTimer(std::chrono::seconds(20))));
    EXPECT_GE(awaitMark(QStringLiteral("report"), since), since);
    // Back to the register: its page was built, so no second first paint.
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::register_));
    // Gives a second mark the time to appear. Without the pause the count below could be right
    // simply because it was taken too early.
    QTest::qWait(50);

    // Each destination marks its first paint once.
    QStringList names;
    for (const auto &[mark, time] : read())
        names << mark;
    // The register was visited twice in this test, and its first paint must be counted once.
    EXPECT_EQ(names.count(QStringLiteral("destination:register")), 1);
    EXPECT_EQ(names.count(QStringLiteral("first-frame")), 1);
}

// The Mileage destination shows its page over the open document: a trip
// added through its form is listed, and a tracked trip's map draws the
// tiles of the folder the support folder's mileage.ini names.
TEST_F(ApplicationTest, TheMileageDestinationListsTripsAndDrawsTheStandInTiles)
{
    QTemporaryDir tiles;
    // Tiles for zoom 13 around the trip's place. In the usual numbering of web maps the point
    // 51.5, -0.12 lies in column 4093 and row 2724, so the folder covers it with some tiles to
    // spare on each side.
    for (int x = 4085; x <= 4096; ++x) {
        QDir().mkpath(QDir(tiles.path()).filePath(QStringLiteral("13/%1").arg(x)));
        for (int y = 2718; y <= 2730; ++y) {
            QImage tile(256, 256, QImage::Format_RGB32);
            // A plain colour that the map is later recognised by: the pixel looked at has this
            // colour only if one of these tiles was drawn.
            tile.fill(Qt::darkGray);
            ASSERT_TRUE(tile.save(QDir(tiles.path()).filePath(QStringLiteral("13/%1/%2.png").arg(x).arg(y))));
        }
    }
    {
        // Where an older version read it: it moves into the program's folder.
        QSettings ini(QDir(support.path()).filePath(QStringLiteral("mileage.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("tiles/folder"), tiles.path());
    }
    ASSERT_NO_FATAL_FAILURE(startOnNewDocument(QStringLiteral("Miles.tldb")));
    AppState &state = *app->state();
    state.navigation().selectedSection().set(
        destinationIndex(buildAppDestinations(false), DestinationId::mileage));
    auto *page = qobject_cast<MileagePage *>(root()->shell()->shownPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return child<TripsTab>(page, "mileage-trips")->showsEmptyState(); }));

    QTest::mouseClick(child<QPushButton>(page, "mileage-add"), Qt::LeftButton);
    TripFormDialog *form = nullptr;
    // The form runs as a modal dialog, so it is taken from the application and not searched for in
    // the page.
    ASSERT_TRUE(spinUntil(
        [&] { return (form = qobject_cast<TripFormDialog *>(QApplication::activeModalWidget())); }));
    QTest::keyClicks(child<QLineEdit>(form, "trip-distance"), QStringLiteral("3"));
    QTest::mouseClick(child<QPushButton>(form, "mileage-form-save"), Qt::LeftButton);
    // One row for the trip typed in. The second trip is written to the document directly, because
    // a recorded one cannot be entered through the form.
    ASSERT_TRUE(spinUntil([&] { return child<TripsTab>(page, "mileage-trips")->rowOrder().size() == 1; }));

    mileage::Trip tracked;
    tracked.uid = QStringLiteral("tracked");
    tracked.startTime = QDateTime(QDate(2026, 1, 2), QTime(8, 0), Qt::UTC);
    tracked.endTime = tracked.startTime.addSecs(600);
    tracked.distanceMeters = Decimal(1200);
    tracked.autoDetected = true;
    tracked.startPoint = mileage::GeoPoint {51.5, -0.12};
    // One place: the map stays at zoom 13, where the folder has its tiles.
    tracked.endPoint = tracked.startPoint;
    auto writing = state.document().database().value()->run(
        [tracked](db::AppDatabase &d) { db::MileageRepository(d).upsertTrip(tracked); });
    // Waits for the row itself and not for the write, so it covers both the storing and the page
    // taking notice of it.
    ASSERT_TRUE(spinUntil(
        [&] { return child<TripsTab>(page, "mileage-trips")->row(QStringLiteral("tracked")) != nullptr; }));
    TripRow *row = child<TripsTab>(page, "mileage-trips")->row(QStringLiteral("tracked"));
    // Clicked near the left end, at half the height, to hit the row itself and not a control that
    // may stand further to the right.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
    ASSERT_TRUE(spinUntil(
        [&] { return (form = qobject_cast<TripFormDialog *>(QApplication::activeModalWidget())); }));
    ASSERT_NE(child<TripRouteMapCard>(form, "trip-route-card"), nullptr);
    TripMapView *map = child<TripMapView>(child<TripRouteMapCard>(form, "trip-route-card"), "trip-map");
    ASSERT_TRUE(spinUntil([&] {
        // A tile counts as shown once it is loaded, and the picture is then taken from the widget.
        // The pixel near the corner has to lie on a tile, free of the route drawn in the middle.
        return map && map->tilesShown() > 0 && map->grab().toImage().pixelColor(4, 4) == QColor(Qt::darkGray);
    }));
    // Closes the form with the result of a cancelled dialog, so the recorded trip is not changed.
    form->done(0);
}

} // namespace
} // namespace tl::ui
