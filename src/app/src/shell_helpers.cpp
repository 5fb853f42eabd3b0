/*
 * Wires a shell's requests for search, help and reconciling to what opens them, and assembles the
 * SessionChores that follow sign-in and the opening of a document. The chores are filled with
 * callbacks that read the state when called, so they follow the document then open. A hidden probe
 * passes each session change on to them, and runChoresFor finds them again by object name, so
 * connectShellHelpers has to run on a shell first. The amount functions are a separate factory
 * over the same state.
 */
#include "tl_app/shell_helpers.h"

#include "schedule_chores.h"

#include "tl_app_services/document_amount_functions.h"
#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_core/time/local_day.h"
#include "tl_crypto_local/document_encryption_service.h"
#include "tl_design/bind.h"
#include "tl_design/dialog_end.h"
#include "tl_design/feedback.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/search/search_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/document_passwords.h"
#include "tl_state/onboarding.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_ui_passwords/encryption_dialogs.h"
#include "tl_ui_passwords/protection_offer.h"
#include "tl_ui_shell/app_shell.h"
#include "tl_ui_shell/global_search.h"
#include "tl_ui_shell/help_panel.h"
#include "tl_ui_shell/onboarding.h"
#include "tl_ui_shell/session_chores.h"
#include "tl_ui_shell/shell_state.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcShellHelpers, "ShellHelpers")

namespace tl::ui {

namespace {

// The first-run offer to protect a document of its own that has no key container yet.
QCoro::Task<void> maybeOfferEncryption(QPointer<QWidget> over, AppState &state, DocumentPasswords &passwords)
{
    const std::optional<QString> path = state.document().openDocument().value().path;
    // No offer without a path, for a document that has its keys already, or once the widget is
    // gone.
    if (!path || crypto::DocumentEncryptionService::hasTlKeys(*path) || !over)
        co_return;
    auto *ask = new EncryptionOptInDialog(over);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->open();
    // open() returns at once; the coroutine waits here for the answer. The dialog deletes itself
    // on closing, so it is not touched after this line.
    const int answer = co_await design::dialogEnd(ask);
    // The shell can be closed or hidden while the question stands, and the second dialog must not
    // open over it then.
    if (answer != QDialog::Accepted || !over || !over->isVisible())
        co_return;
    auto *enable = new EnableEncryptionDialog(passwords, over);
    enable->setAttribute(Qt::WA_DeleteOnClose);
    enable->open();
    (void)co_await design::dialogEnd(enable);
}

} // namespace

SessionChores *connectShellHelpers(AppShell &shell, const ShellHelperServices &services)
{
    // The callbacks below keep references to the state, shell state, door, clock and passwords, so
    // these must outlive the shell. The services struct itself is not captured and may go after
    // this call.
    AppState &state = services.state;
    ShellState &shellState = services.shell;
    // The shell is both sender and context, so the connection ends with it and the raw pointer in
    // the lambda stays valid. The two connections below work the same way.
    QObject::connect(&shell, &AppShell::searchRequested, &shell,
        [&state, &shellState, s = &shell] { openGlobalSearch(state.search(), shellState, s); });
    QObject::connect(&shell, &AppShell::helpRequested, &shell,
        [s = &shell](const QString &key, const QString &title) { openHelp(s, key, title); });
    ShellDoor &door = services.door;
    QObject::connect(&shell, &AppShell::reconcileRequested, &shell,
        [&door, s = &shell] { openThrough(door, s, Reconcile {}); });

    SessionChoreServices chores;
    chores.captureTargetPending = [&state] { return state.identity().captureTargetPresent().value(); };
    // Without a document manager the catch-up stays unset. The object is parented to the shell,
    // which deletes it.
    if (services.documents)
        chores.catchUp = new DocumentScheduleCatchUp(shell, state, *services.documents, services.clock);
    chores.progress = shell.jobLine();
    // The sync identity check and the bank-feed inbox have no service in
    // this build: their chores do nothing.
    chores.recordAnomaly = [&state](const QString &code, const QString &failure) {
        // Looked up at each anomaly; with no reporter in the cell the anomaly is dropped.
        if (CrashReporter *reporter = state.services().crashReporter().value())
            reporter->recordAnomaly(code, {{QStringLiteral("failure"), failure}});
    };
    chores.syncGateOpen = [&shellState] { return shellState.syncGateOpen(); };
    Clock &clock = services.clock;
    DocumentPasswords &passwords = services.passwords;
    // Guarded because onboarding and the protection offer can be called, or resume, after the
    // shell has gone.
    QPointer<QWidget> over(&shell);
    chores.onboarding = [over, &state, &clock, &passwords, &door]() -> QCoro::Task<void> {
        OnboardingFlow flow {.clock = clock};
        // Opens the import page and completes when it is closed.
        flow.actions.importData = [over, &door]() -> QCoro::Task<void> {
            auto importing = door.open(over, ImportData {});
            co_await importing;
        };
        flow.actions.loadSample = [&state, &clock]() -> QCoro::Task<SampleOutcome> {
            // Read when the sample is asked for, not when onboarding began. If the database or the
            // catalog source is missing, a default outcome is returned and nothing is loaded.
            DocumentDatabase *database = state.document().database().value();
            const db::CatalogSource *source = state.document().catalogSource().value();
            if (!database || !source)
                co_return SampleOutcome {};
            co_return co_await loadSample(*database, *source, localDay(clock.now()));
        };
        flow.offerEncryption = [&state, &passwords](QWidget *w) {
            return maybeOfferEncryption(QPointer<QWidget>(w), state, passwords);
        };
        // Holds the window rather than the shell, since a different shell may stand in it after
        // the offer. The search skips hidden shells and returns null when none is visible or the
        // window has gone.
        flow.shellAfterOffer = [window = QPointer<QWidget>(over ? over->window() : nullptr)]() -> QWidget * {
            if (!window)
                return nullptr;
            for (AppShell *shell : window->findChildren<AppShell *>())
                if (shell->isVisible())
                    return shell;
            return nullptr;
        };
        DocumentDatabase *database = state.document().database().value();
        // Database and path are fixed as onboarding starts and both must still match. A document
        // reopened at the same path with another database object therefore counts as closed.
        flow.stillOpen = [&state, database, path = state.document().openDocument().value().path] {
            return state.document().database().value() == database
                && state.document().openDocument().value().path == path;
        };
        co_await maybeShowOnboarding(over, database, std::move(flow));
    };
    // Copied by value so the chore does not reach back into the services struct.
    const auto offer = services.offerProtection;
    chores.offerProtection = [over, offer]() -> QCoro::Task<void> {
        if (over && offer)
            offer(over);
        co_return;
    };
    // The chores are moved in here, so each callback has to be set above this line.
    auto *sessionChores = new SessionChores(&shell, services.snacks, std::move(chores));
    // runChoresFor looks for this exact name; change both together.
    sessionChores->setObjectName(QStringLiteral("sessionChores"));
    // The sign-in watch: an invisible probe carries the binding, so no
    // loading cover stands over the shell.
    auto *probe = new QWidget(&shell);
    probe->setFixedSize(0, 0);
    probe->hide();
    // The binding belongs to the probe, which is a child of the shell, so session changes stop
    // reaching the chores when the shell goes.
    design::bind(probe, state.identity().session(),
        [sessionChores](const AuthSession &session) { sessionChores->sessionChanged(session); });
    return sessionChores;
}

std::function<std::shared_ptr<AmountFunctionsFor>()> documentAmountFunctions(
    AppState &state, const Clock &clock)
{
    // Each call builds a new object from the database, portfolio and date format of that moment,
    // so callers should ask again after a switch instead of keeping an old one. State and clock
    // are held by reference and must outlive the factory.
    return [&state, &clock]() -> std::shared_ptr<AmountFunctionsFor> {
        const AtelioDateFormat format = state.settings().atelioDateFormat().value();
        return std::make_shared<DocumentAmountFunctions>(state.document().database().value(),
            state.lists().activePortfolio().value(), clock,
            [format](const QString &text) { return format.tryParse(text); });
    };
}

void runChoresFor(AppShell &shell, AppState &state)
{
    // After the frame that shows the document.
    QTimer::singleShot(0, &shell, [s = &shell, &state] {
        // The database is read when the timer fires, not when it was set, and may be null. A shell
        // without chores is passed over, and a shell deleted first cancels the timer.
        if (auto *chores = s->findChild<SessionChores *>(QStringLiteral("sessionChores")))
            chores->runPostOpenChores(state.document().database().value());
    });
}

} // namespace tl::ui
