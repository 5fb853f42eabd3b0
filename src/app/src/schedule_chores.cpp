/*
 * Posts the due schedules of the open document and keeps a reminder check running over its active
 * portfolio. The catch-up reads the database, session and portfolio when its job starts, runs
 * ScheduleCatchUp with callbacks for backup, currency and holds, and turns the result into a
 * report with worded lines. The reminders watch the database, document and portfolio cells; a
 * change goes through rebuildSoon to rebuild, which replaces the check service. Both objects are
 * children of a widget and work on what the state's cells hold.
 */
#include "schedule_chores.h"

#include "legacy_originals.h"

#include "tl_core/enums.h"
#include "tl_document/doctor_finders.h"
#include "tl_document/doctor_service.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_schedule/schedule_catch_up.h"
#include "tl_schedule/schedule_reminders.h"
#include "tl_schedule/scheduled_amount.h"
#include "tl_state/app_state.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tl::ui {

DocumentScheduleCatchUp::DocumentScheduleCatchUp(
    QWidget &shell, AppState &state, document::DocumentManager &documents, Clock &clock)
    : QObject(&shell)
    , m_shell(shell)
    , m_state(state)
    , m_documents(documents)
    , m_clock(clock)
{
}

Job<CatchUpReport> DocumentScheduleCatchUp::start()
{
    // One transaction posts everything: nothing to count, no place to stop.
    return Job<CatchUpReport>::start([this](JobControl &) { return run(); });
}

QCoro::Task<CatchUpReport> DocumentScheduleCatchUp::run()
{
    using Outcome = schedule::ScheduleCatchUpOutcome;
    // This pointer is also the mark the run is measured against: isCurrent compares the cell with
    // it later. With no database or no session the job ends as notSettled before anything is
    // built.
    DocumentDatabase *database = m_state.document().database().value();
    // Shared ownership keeps the session alive across the waits, even if the manager moves on to
    // another document.
    const std::shared_ptr<document::DocumentSession> session = m_documents.current().session;
    if (!database || !session)
        co_return CatchUpReport {.outcome = CatchUpReport::Outcome::notSettled};
    // This object is a child of the shell and can go with it during a wait. The code after the
    // wait therefore uses these locals and never a member.
    const QPointer<QWidget> shell(&m_shell);
    AppState &state = m_state;
    document::DocumentManager &documents = m_documents;
    schedule::ScheduleCatchUp catchUp({.session = session,
        .backup = [&documents, database]() -> QCoro::Task<bool> {
            // An empty snapshot result becomes false, the answer for "no backup was made".
            co_return (co_await documents.snapshotBeforeCatchUp(database)).has_value();
        },
        .isCurrent =
            [shell, &state, database] {
                // The pointer is tested before isVisible is called on it. Switching the document
                // gives the cell another database, so the answer turns false even while the shell
                // stays on screen.
                return shell && shell->isVisible() && state.document().database().value() == database;
            },
        // A hold begins where the doctor marks a schedule an early import got
        // wrong; while the import's clean-up runs the doctor marks nothing.
        .heldIds =
            [stashPending = session->importStashCleanupPending()](
                db::AppDatabase &d, const QList<db::ScheduledTransaction> &schedules) {
                // stashPending was read when the options were built, so one run keeps one answer
                // even if the clean-up ends meanwhile.
                const schedule::MarkedLookup marked = [stashPending](db::AppDatabase &database) {
                    return stashPending ? QSet<std::int64_t>()
                                        : document::markedScheduleIds(database, originalSchedulesOf);
                };
                return schedule::heldScheduleIds(d, schedules, marked);
            },
        // No sync engine pulls in this build, so no document waits for a first pull.
        .waitUntilSettled = []() -> QCoro::Task<bool> { co_return true; },
        .clock = m_clock});
    // Read once: a portfolio chosen while the run waits does not change what this run covers.
    const std::int64_t portfolio = state.lists().activePortfolio().value();
    const schedule::ScheduleCatchUpResult result = co_await catchUp.run(portfolio);

    CatchUpReport report;
    switch (result.outcome) {
    case Outcome::nothingDue:
        report.outcome = CatchUpReport::Outcome::nothingDue;
        break;
    case Outcome::posted:
        report.outcome = CatchUpReport::Outcome::posted;
        break;
    case Outcome::noBackup:
        report.outcome = CatchUpReport::Outcome::noBackup;
        break;
    case Outcome::failed:
        report.outcome = CatchUpReport::Outcome::failed;
        break;
    case Outcome::notSettled:
        report.outcome = CatchUpReport::Outcome::notSettled;
        break;
    }
    // Count, failure and set-asides are copied for every outcome, so a run that failed still
    // reports what it carries.
    report.postings = result.postedCount;
    report.failure = result.failure.value_or(QString());
    for (const schedule::ScheduleSetAside &aside : result.setAside)
        report.setAside << aside.failure;
    // The wording below needs the shell's language. If the shell went during the run, the report
    // keeps its outcome, count and set-asides but has no notPosted lines.
    if (!shell)
        co_return report;
    const AppLocalizations &words = l10n(shell);
    const AtelioDateFormat dates = state.settings().atelioDateFormat().value();
    for (const schedule::ScheduleNotPosted &entry : result.notPosted) {
        // An amount of zero is worded with its date; the other reasons are worded by their formula
        // fault, with notCalculable standing in when the entry names none.
        if (entry.reason == schedule::ScheduleNotPostedReason::comesToZero)
            report.notPosted << words.scheduleNotPostedZero(entry.label, dates.shortText(entry.date));
        else
            report.notPosted << words.scheduleFormulaHeld(entry.label,
                schedule::scheduleFormulaReason(
                    words, entry.fault.value_or(AmountExpressionFault::notCalculable), entry.detail));
    }
    co_return report;
}

} // namespace tl::ui

namespace tl::ui {

// The schedule service is given the database cell, not the database in it, so it is made once
// while the check service is made anew.
DocumentReminders::DocumentReminders(QWidget &owner, Options options)
    : QObject(&owner)
    , m_owner(owner)
    , m_options(options)
    , m_schedules(std::make_unique<schedule::ScheduleService>(
          options.state.document().database(), options.state.document().undo(), options.clock))
{
    AppState &state = m_options.state;
    m_watches.push_back(state.document().database().subscribe([this] { rebuildSoon(); }));
    m_watches.push_back(state.document().openDocument().subscribe([this] { rebuildSoon(); }));
    m_watches.push_back(state.lists().activePortfolio().subscribe([this] { rebuildSoon(); }));
    if (schedule::ReminderCapability *capability = m_options.capability)
        m_watches.push_back(capability->capability().subscribe([this] {
            // There is no service while no database is open; the next rebuild makes one.
            if (m_service)
                m_service->requestCheck();
        }));
    rebuild();
}

// Defined here because the header only forward-declares the services, and unique_ptr needs their
// full types to delete them.
DocumentReminders::~DocumentReminders() = default;

void DocumentReminders::rebuildSoon()
{
    // A switch changes the three cells one after another: one rebuild for all.
    if (std::exchange(m_rebuildPending, true))
        return;
    // The first change finds the flag false and sets this timer; a second and third before it
    // fires find it true and return, so three changes give one rebuild. With this object as
    // context, the timer does nothing once it is gone.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change raised during it queues another one.
        m_rebuildPending = false;
        rebuild();
    });
}

void DocumentReminders::rebuild()
{
    // The old service goes first, so with no database open service() returns null and not a check
    // over the former document.
    m_service.reset();
    AppState &state = m_options.state;
    if (!state.document().database().value())
        return;
    const std::int64_t portfolio = state.lists().activePortfolio().value();
    schedule::ScheduleService *schedules = m_schedules.get();
    document::DocumentManager *documents = m_options.documents;
    QWidget *owner = &m_owner;
    // The name space and portfolio are fixed for this service's life, which is why a change of
    // either needs a rebuild. Language and date format are functions, asked for at use.
    m_service = std::make_unique<schedule::ReminderCheckService>(schedule::ReminderCheckService::Options {
        .texts = [owner]() -> const AppLocalizations & { return l10n(owner); },
        .dates = [&state] { return state.settings().atelioDateFormat().value(); },
        .nameSpace = schedule::reminderNamespace(state.document().openDocument().value().path, portfolio),
        .notifier = m_options.notifier,
        .preferences = m_options.preferences,
        .clock = m_options.clock,
        .watch
        = [schedules, portfolio](
              auto deliver) { return followRead(schedules->schedules(portfolio), std::move(deliver)); },
        .swapping = [documents] { return documents && documents->current().isPlaceholder; }});
}

} // namespace tl::ui
