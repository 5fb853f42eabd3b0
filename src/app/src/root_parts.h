#pragma once

// What the composition root builds around the areas: the document
// lifecycle's parts it hands them, the market cells, the reminders, and the
// menu's and the welcome page's commands. UI thread.

#include "tl_core/async/cells.h"
#include "tl_document/launch_covers.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_schedule/schedule_reminders.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_ui_destination/area_module.h"
#include "tl_ui_shell/menu_model.h"
#include "tl_ui_shell/welcome_page.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tl {
class AtomicFileWriter;
class BankFeedCells;
class BankFeedProvider;
class CredentialStore;
class SecureKeyValueStore;
namespace document {
class DocumentManager;
class DocumentSession;
class RecentDocuments;
} // namespace document
namespace design {
class SnackBarHost;
}
namespace net {
class HttpClient;
}
} // namespace tl

namespace tl::ui {

class ApplicationSteps;
class DocumentMenuCommands;

// The open document's file, the home document's too: its attachments lie beside it.
[[nodiscard]] QString openDocumentPath(ApplicationSteps &steps);
// The paths of the recent documents, newest first.
[[nodiscard]] QStringList recentPaths(ApplicationSteps &steps);
// Where the document dialogs start: where the user's documents are, never in the process's folder.
[[nodiscard]] QString documentDialogStart(ApplicationSteps &steps);
// The document parts every area shares.
[[nodiscard]] SharedParts documentParts(ApplicationSteps &steps, Clock &clock);

// One offer at a time; a failure to read the document is only logged.
QCoro::Task<void> offerProtection(
    QPointer<QWidget> over, DocumentPasswords &passwords, std::shared_ptr<bool> busy);
// Takes the open document off its synced identity: its uid, the file side of
// the device binding, and the uid its recent entry carries.
QCoro::Task<void> detachFromSync(std::weak_ptr<document::DocumentSession> weak, QString documentUid,
    QString recentPath, document::RecentDocuments *recents);
// The pre-import backup of the open document; the import goes on without one.
QCoro::Task<void> snapshotBeforeImportOf(QPointer<document::DocumentManager> documents);
// The doctor's audit again after an import, for the shell's badge; its failures are its own.
QCoro::Task<void> publishDoctorNoticeOf(QPointer<document::DocumentManager> documents);
// The chip's newest backup and the doctor's badge, of the document open now.
void publishDocumentFigures(ApplicationSteps &steps);

// The process's notifier behind the person's permission, and what screens
// say of it. Nothing of it reads or asks anything before a form or the
// settled launch needs it.
struct ReminderParts {
    ReminderParts(schedule::ReminderNotifier &system, SupportFolder where, AtomicFileWriter &writer);
    SupportFolder folder;
    schedule::FileReminderPreferences preferences;
    schedule::PermittedReminderNotifier notifier;
    schedule::ReminderCapability capability;
};

// The program's own folder ("Tillora" under the per-user data folder
// `support`), where its files are read: market.ini, mileage.ini and an older
// version's market-keys.json. Such a file an older version kept in `support`
// itself moves here once, when none is here yet. Empty when the folder cannot
// be made.
[[nodiscard]] QString programFolder(const QString &support);

// The quotes and rates of the open document over the keys in the credential
// store; the keys an older version kept in an owner-only file move there first.
struct MarketParts {
    std::unique_ptr<SecureKeyValueStore> keyStore;
    std::unique_ptr<MarketCells> market;
};
[[nodiscard]] MarketParts marketParts(AppState &state, Clock *clock, CredentialStore &credentials,
    const QString &folder, design::SnackBarHost &snacks, std::function<QWidget *()> root);

// The open document's SimpleFIN feed over the credential store; its
// bridge's token page from the cloud file's [feeds] simplefin, when it names
// an allowed address. Gone before the state it follows.
struct BankFeedParts {
    BankFeedParts();
    BankFeedParts(BankFeedParts &&) noexcept;
    BankFeedParts &operator=(BankFeedParts &&) noexcept;
    ~BankFeedParts();
    std::unique_ptr<net::HttpClient> http;
    std::unique_ptr<BankFeedProvider> provider;
    std::unique_ptr<BankFeedCells> feed;
};
[[nodiscard]] BankFeedParts bankFeedParts(
    AppState &state, Clock &clock, CredentialStore &credentials, const QString &cloudConfigFile);

// Hands each path the start puts in `pending` to the area's prompt, with its
// launch cover token: whatever becomes of the prompt, the cover comes down
// afterwards, so the placeholder never waits for nobody; a yes opens the file anyway.
[[nodiscard]] CellWatch routePrompt(SettableCell<std::optional<QString>> &pending,
    SettableCell<document::CoverToken> &(document::LaunchCovers::*tokenCell)(), ApplicationSteps &steps,
    DocumentMenuCommands &commands, QObject *context, const Prompt &prompt, std::function<QWidget *()> over);

// The menu's and the welcome page's commands: the document commands of the
// current attempt, the rest through the door.
[[nodiscard]] MenuActions menuActions(DocumentMenuCommands &commands, ApplicationSteps &steps,
    ShellDoor &door, std::function<QWidget *()> over);
[[nodiscard]] WelcomeActions welcomeActions(DocumentMenuCommands &commands, ApplicationSteps &steps,
    ShellDoor &door, Clock &clock, std::function<QWidget *()> over);

} // namespace tl::ui
