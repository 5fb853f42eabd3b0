/*
 * Opens the import page when the import dialog is requested. With a document open, the page goes
 * straight onto its shell and the request lasts until that page is destroyed. Without one, the
 * code starts listening for sessions, asks the document manager to open the home document, and
 * retries after each announced session until the page appears or the time is up. The page's
 * services are assembled from the open document's state and the module's parts, with callbacks
 * that act through the shell door.
 */
#include "tl_ui_import/import_module.h"

#include "import_page_parts.h"

#include "tl_core/async/async.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_manager.h"
#include "tl_state/app_state.h"
#include "tl_state/legacy_imports.h"
#include "tl_state/payee_tidy_runs.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_state/statement_imports.h"
#include "tl_ui_import/import_pages.h"
#include "tl_ui_import/tlj_open_flow.h"

#include <QPointer>

#include <chrono>

namespace tl::ui {
namespace {

// How long an import asked for with no document open waits for the home document.
constexpr std::chrono::seconds kHomeDocumentWait {5};

// The page pushed through the door; deleted when no shell takes it.
std::function<void(QWidget *)> pushThrough(ShellDoor &door)
{
    return [&door](QWidget *page) {
        // A page the door accepts is left to the shell; a refused one still belongs to this
        // lambda, which has to delete it or it would leak.
        if (!door.pushPage([page](QWidget *) { return page; }))
            delete page;
    };
}

// The import page over the shell of the open document; none without one,
// so nothing is imported with no document to write to.
QPointer<QWidget> showImport(const AreaContext &context, const ImportModuleParts &parts)
{
    AppState &state = context.state();
    // A null result also tells showOverHome that this session cannot host the page yet, so it goes
    // on waiting.
    if (!state.document().database().value())
        return nullptr;
    ShellDoor &door = context.door;
    return door.pushPage([&](QWidget *shell) -> QWidget * {
        const QPointer<document::DocumentManager> documents(
            context.parts.documents ? context.parts.documents() : nullptr);
        const auto closePage = [&door](QWidget *page) { door.closePage(page); };
        // The register is shown by leaving the import behind, the pages over
        // it with it: choosing the destination already shown closes nothing.
        const auto importPage = std::make_shared<QPointer<QWidget>>();
        LegacyRoutes routes = parts.routes;
        // Default routes are built only when the caller supplied neither; supplying just one
        // leaves the other empty.
        if (!routes.tlj && !routes.legacy) {
            // The address of the cell is kept rather than its present value, so the tidy run looks
            // the database up when it starts, not when the page is built.
            Cell<DocumentDatabase *> *database = &state.document().database();
            const PreferenceFile *keyFile = parts.keyFile;
            LegacyImportServices page {.imports = std::make_shared<LegacyImports>(*database),
                .tidyPayees = [database]() -> QCoro::Task<PayeeTidyOutcome> {
                    // The runs object lives in the coroutine frame, so it outlasts both awaits;
                    // the plan that load returns is what apply carries out.
                    PayeeTidyRuns runs(*database, {});
                    auto loading = runs.load({});
                    const PayeeTidyLoad load = co_await loading;
                    auto applying = runs.apply(load.plan);
                    co_return co_await applying;
                },
                .marks = &state.settings().numberMarks(),
                .files = parts.files,
                .snapshotBeforeImport = parts.snapshotBeforeImport,
                .refreshDoctorNotice = parts.refreshDoctorNotice,
                .refreshBaseCurrency = nullptr,
                .goToRegister =
                    [&door, importPage] {
                        if (*importPage)
                            door.closePage(*importPage);
                        door.goTo(DestinationId::register_);
                    },
                .closePage = closePage,
                .door = &door};
            routes = legacyImportRoutes({.page = std::move(page),
                .keyText = [keyFile]() -> QCoro::Task<TljKeyText> {
                    if (!keyFile)
                        co_return TljKeyText {};
                    auto loading = keyFile->load();
                    const std::optional<QString> text = co_await loading;
                    // A load that finds no text is passed on as an empty string, not as a failure.
                    co_return TljKeyText {text.value_or(QString())};
                },
                .openerProvider = nullptr});
        }
        ImportServices services {.imports = std::make_shared<StatementImports>(state.document().database()),
            .marks = &state.settings().numberMarks(),
            .files = parts.files,
            .snapshotBeforeImport = parts.snapshotBeforeImport,
            .refreshDoctorNotice = parts.refreshDoctorNotice,
            .pushPage = pushThrough(door),
            .closePage = closePage,
            .routes = routes};
        auto *page = new UnifiedImportPage(std::move(services), shell);
        *importPage = page;
        return page;
    });
}

// Completes with the next session the manager announces.
QCoro::Task<void> nextSession(document::DocumentManager &documents)
{
    auto announced = std::make_shared<OneShot<>>();
    auto waiting = announced->wait();
    const QMetaObject::Connection heard = QObject::connect(&documents,
        &document::DocumentManager::sessionChanged, &documents, [announced] { announced->set(); });
    QObject::connect(&documents, &QObject::destroyed,
        [announced] { announced->fail(std::make_exception_ptr(AbandonedFailure())); });
    try {
        co_await waiting;
    } catch (...) {
        // The manager outlives a single wait, so the handler is removed on failure as well as on
        // success; otherwise each pass of showOverHome would leave another one connected.
        QObject::disconnect(heard);
        throw;
    }
    QObject::disconnect(heard);
}

// The page once a session with a shell is there, awaiting each session the
// manager announces until the wait is up.
QCoro::Task<void> showOverHome(
    AreaContext context, ImportModuleParts parts, QPointer<document::DocumentManager> documents)
{
    // One deadline covers the whole wait. If a session without a usable shell arrives after 2
    // seconds, the next pass waits only the remaining 3, not a fresh 5.
    const QDateTime until = context.clock.now().addSecs(kHomeDocumentWait.count());
    while (documents) {
        const Duration left(context.clock.now().msecsTo(until));
        if (left <= Duration::zero())
            co_return;
        try {
            auto announced = withTimeout(context.clock, left, nextSession(*documents));
            co_await announced;
        } catch (const std::exception &) {
            // Running out of time and losing the manager both end the wait quietly, with no page
            // shown.
            co_return;
        }
        if (!showImport(context, parts).isNull())
            co_return;
    }
}

} // namespace

AreaModule importModule(const AreaContext &context, ImportModuleParts parts)
{
    AreaModule module;
    module.dialogs[DialogId::importData]
        = [context, parts](QWidget *, DialogRequest) -> QCoro::Task<DialogOutcome> {
        if (const QPointer<QWidget> page = showImport(context, parts)) {
            auto closing = untilClosed(page);
            co_await closing;
            co_return DialogOutcome {};
        }
        document::DocumentManager *documents = context.parts.documents ? context.parts.documents() : nullptr;
        if (!documents)
            co_return DialogOutcome {};
        // Order matters: a QCoro task runs at once up to its first suspension, so showOverHome is
        // already listening when openHome is called. Swapped, a session announced during openHome
        // would be missed and the wait would run on to its deadline.
        auto shown = showOverHome(context, parts, QPointer<document::DocumentManager>(documents));
        documents->openHome();
        co_await shown;
        co_return DialogOutcome {};
    };
    return module;
}

} // namespace tl::ui
