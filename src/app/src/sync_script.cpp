/*
 * Drives the running application from a command file named by TL_SYNC_SCRIPT. Each line holds a
 * label, a verb and its arguments, split by tabs, and the answer goes under the same label to a
 * second file with .answers added to the path. A file watcher leads to readCommands(), which
 * queues complete lines; runQueue() takes them one at a time, so a command starts after the one
 * before it was answered. run() carries out the verb on the application's state, open document or
 * sync services and refuses by throwing. Without TL_SYNC_SCRIPT_HOOK, startSyncScript() starts
 * nothing.
 */
#include "sync_script.h"

#include <QLoggingCategory>
#include <QtGlobal>

#if TL_SYNC_SCRIPT_HOOK
#include "ring_steps.h"
#include "sync_documents.h"
#include "sync_wiring.h"

#include "tl_app/application_steps.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/enums.h"
#include "tl_core/identity/sign_in_actions.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_manager.h"
#include "tl_document/document_session.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/transaction_store.h"
#include "tl_sync_engine/document_registry_service.h"
#include "tl_sync_engine/live_sync_controller.h"
#include "tl_ui_shell/destinations.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileSystemWatcher>

#include <deque>
#include <stdexcept>
#endif

namespace tl::app {

namespace {

// Stands outside the #if because both forms of startSyncScript() log to it.
Q_LOGGING_CATEGORY(lcSyncScript, "SyncScript")

} // namespace

#if TL_SYNC_SCRIPT_HOOK

namespace {

// A refusal the script reads as its answer.
struct ScriptRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Used by the add command when the document has no account yet.
const QString kAccountName = QStringLiteral("Checking");

// Unwraps the value or ends the command with what as its answer: an empty value with "signed out"
// is answered as fail, tab, "signed out".
template<class T> T need(std::optional<T> value, const char *what)
{
    if (!value)
        throw ScriptRefusal(what);
    return std::move(*value);
}

// The live transaction of that uid, if any.
std::optional<db::Transaction> transactionOf(db::AppDatabase &db, const QString &uid)
{
    // Rows may lack a uid, so its presence is tested before the comparison. The loop variable is
    // not const so that the match can be moved out.
    for (db::Transaction &row : db::TransactionStore(db).allTransactions())
        if (row.uid && *row.uid == uid)
            return std::move(row);
    return std::nullopt;
}

// The row's own values with another amount, as a re-save of the dialog writes them.
db::NewTransaction withAmount(const db::Transaction &row, const Decimal &amount)
{
    // A field that is not copied here keeps NewTransaction's default, so whatever an edit has to
    // preserve needs its own line.
    db::NewTransaction values;
    values.accountId = row.accountId;
    values.date = row.date;
    values.type = fromCode<TransactionType>(static_cast<int>(row.type));
    values.amount = amount;
    values.payeeId = row.payeeId;
    values.categoryId = row.categoryId;
    values.number = row.number;
    values.comment = row.comment;
    values.state = fromCode<TransactionState>(static_cast<int>(row.state));
    values.transferAccountId = row.transferAccountId;
    // The transfer amount is carried over as it stands and not scaled: a transfer of 10 that
    // arrives as 9, edited to 20, still arrives as 9.
    if (row.transferAmount)
        values.transferAmount = *row.transferAmount;
    return values;
}

// Runs the commands in file order. A plain flag is enough to keep them apart, because everything
// happens on one event loop and control changes hands only at a co_await.
class SyncScript final : public QObject {
public:
    SyncScript(const QString &commands, ui::ApplicationSteps &steps, Clock &clock)
        : m_commands(commands)
        , m_answers(commands + QStringLiteral(".answers"))
        , m_steps(steps)
        , m_clock(clock)
    {
        // The file is there before anything is written to it, so the watch holds.
        if (!m_commands.open(QIODevice::ReadWrite | QIODevice::Append))
            throw std::runtime_error("the command file cannot be opened");
        // Append mode starts at the end of the file; going back to the start brings in the
        // commands written before the application came up.
        m_commands.seek(0);
        if (!m_answers.open(QIODevice::WriteOnly | QIODevice::Append))
            throw std::runtime_error("the answer file cannot be opened");
        m_watcher.addPath(m_commands.fileName());
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { readCommands(); });
        // The watcher reports later changes only, so what is already there is read by hand. Those
        // commands start inside this constructor, and one that comes too early is answered with
        // the refusal of the accessor it needs.
        readCommands();
    }

private:
    void readCommands()
    {
        m_pending += m_commands.readAll();
        // Only text up to a newline is taken, and the rest waits for the next read. After
        // "1\tready\n2\tga" the first command is queued and "2\tga" stays; "te\n" then completes
        // it. Decoding whole lines also keeps a character whole whose bytes came in two reads.
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            // Blank lines get no answer. An empty argument between two tabs survives the split,
            // but one at the end of the line is trimmed away with its tab.
            if (!line.isEmpty())
                m_queue.push_back(line.split(QLatin1Char('\t')));
        }
        // A change of the file can be reported while a command is suspended. The loop already
        // running picks up the new entries itself; a second one would let commands overlap.
        if (!m_running && !m_queue.empty())
            runQueue(m_life.token());
    }

    void answer(const QString &seq, const QString &text)
    {
        // Line breaks inside the text become spaces, so an answer stays on one line. Tabs are
        // kept, as some answers have several fields.
        const QByteArray line = (seq + QLatin1Char('\t') + text).toUtf8().replace('\n', ' ') + '\n';
        m_answers.write(line);
        // Written through at once, because a reader waits on the file while the application goes
        // on running.
        m_answers.flush();
    }

    // The token is passed by value into the coroutine's frame, so it can still be asked after the
    // object itself is gone.
    QCoro::Task<void> runQueue(LifeGuard::Token alive)
    {
        m_running = true;
        while (alive && !m_queue.empty()) {
            // Copied before the pop, since a reference to the front would not outlive it.
            const QStringList command = m_queue.front();
            m_queue.pop_front();
            const QString seq = command.value(0);
            QString result;
            try {
                // The label is cut off, so args[0] is the verb in run(). An exception from there
                // becomes the answer of this command, and the loop goes on to the next one.
                QCoro::Task<QString> running = run(command.mid(1));
                result = QStringLiteral("ok\t") + co_await std::move(running);
            } catch (const std::exception &e) {
                result = QStringLiteral("fail\t") + QString::fromUtf8(e.what());
            } catch (...) {
                result = QStringLiteral("fail\tan unknown error");
            }
            // The object may have been destroyed during the command. Nothing of it may be touched
            // then, not even m_running.
            if (!alive)
                co_return;
            answer(seq, result);
        }
        m_running = false;
    }

    // Asked for anew by each command and not kept, as the state may not be there yet when the
    // first ones run.
    AppState &state() const
    {
        AppState *state = m_steps.state();
        if (!state)
            throw ScriptRefusal("the state is not built yet");
        return *state;
    }
    // Returned as a shared_ptr, so a command that holds it keeps the session alive over its own
    // suspensions.
    std::shared_ptr<document::DocumentSession> session() const
    {
        document::DocumentManager *manager = m_steps.documents();
        std::shared_ptr<document::DocumentSession> open = manager ? manager->current().session : nullptr;
        if (!open || open->isClosed())
            throw ScriptRefusal("no document is open");
        return open;
    }
    QString user() const { return need(state().identity().currentUserUid().value(), "signed out"); }
    SyncWiring &wiring() const
    {
        SyncWiring *wiring = m_steps.syncWiring();
        if (!wiring)
            throw ScriptRefusal("sync is not wired");
        return *wiring;
    }
    // Made for each command, bound to whoever is signed in at that moment; signed out, user()
    // refuses first.
    RingSteps ring() const { return RingSteps(wiring(), m_clock, user()); }
    QCoro::Task<QString> documentUid() const
    {
        const std::shared_ptr<document::DocumentSession> open = session();
        QCoro::Task<std::optional<QString>> reading
            = open->run([](db::AppDatabase &db) { return sync::readLocalDocumentUid(db); });
        co_return need(co_await std::move(reading), "the open document has no cloud identity");
    }

    QCoro::Task<QString> run(QStringList args)
    {
        // The sizes tested below include the verb, so sign-in with its two arguments is 3. A
        // command with the wrong number matches no branch and falls through to the refusal at the
        // end.
        const QString verb = args.value(0);
        // The application is up with its document open; says who is signed in.
        if (verb == QLatin1String("ready")) {
            (void)session();
            // session() was called for its refusal alone. Being signed out is a proper answer here
            // and does not fail the command.
            co_return state().identity().currentUserUid().value().value_or(QStringLiteral("signed-out"));
        }
        if (verb == QLatin1String("sign-in") && args.size() == 3) {
            SignInActions *actions = state().identity().signInActions().value();
            if (!actions)
                throw ScriptRefusal("no sign-in here");
            QCoro::Task<void> signing = actions->signIn(args[1], args[2]);
            co_await std::move(signing);
            // Answers with the uid that the state now holds, so a sign-in that left nobody signed
            // in ends as a refusal.
            co_return user();
        }
        // "open" once the kill switch lets sync run for the signed-in user.
        if (verb == QLatin1String("gate"))
            co_return state().sync().remoteSwitchOpen().value() ? QStringLiteral("open")
                                                                : QStringLiteral("closed");
        // The live sync controller's state and the status line's text.
        if (verb == QLatin1String("live")) {
            SyncCells &cells = state().sync();
            sync::LiveSyncController *controller = cells.liveSyncController();
            // Two fields: "none" stands for a controller that does not exist, and the status text
            // follows after the tab.
            co_return (controller ? toString(controller->value()) : QStringLiteral("none"))
                + QLatin1Char('\t') + cells.statusLine().value().text;
        }
        if (verb == QLatin1String("enable")) {
            SyncDocuments *documents = m_steps.syncDocuments();
            if (!documents)
                throw ScriptRefusal("sync is not wired");
            // No head version is consented to, so a forged or unanchored head ends the command and
            // is not built beside.
            QCoro::Task<sync::DocumentSyncEnableFlowResult> enabling = documents->enableSync(std::nullopt);
            const sync::DocumentSyncEnableFlowResult result = co_await std::move(enabling);
            const auto *ran = std::get_if<sync::DocumentSyncEnableFlowRan>(&result);
            // The number in the answer is the position in the engine's variant, counted from 0;
            // the alternatives have no names here.
            if (!ran)
                throw ScriptRefusal(
                    QStringLiteral("the enable flow stopped (%1)").arg(result.index()).toStdString());
            // Sync that was already on counts as success, so the command can be repeated.
            if (!std::holds_alternative<sync::DocumentSyncEnabled>(ran->result)
                && !std::holds_alternative<sync::DocumentSyncAlreadyEnabled>(ran->result))
                throw ScriptRefusal(
                    QStringLiteral("sync was not turned on (%1)").arg(ran->result.index()).toStdString());
            QCoro::Task<QString> reading = documentUid();
            co_return co_await std::move(reading);
        }
        // This device's ring id and the twelve words of its keys, enrolled
        // as pending when it is not in the ring yet.
        if (verb == QLatin1String("device")) {
            // The steps object is a named local so that it lives in this frame until the awaited
            // step has ended.
            RingSteps steps = ring();
            QCoro::Task<RingDeviceWords> enrolling = steps.enrol();
            const RingDeviceWords device = co_await std::move(enrolling);
            co_return device.deviceId + QLatin1Char('\t') + device.words;
        }
        // The words of the account's escrow key, as the approver shows them.
        if (verb == QLatin1String("escrow-words")) {
            RingSteps steps = ring();
            QCoro::Task<QString> reading = steps.escrowWords();
            co_return co_await std::move(reading);
        }
        // approve DEVICE WORDS: the pending device gets the account's keys
        // and a lane of the open document's key; answers that key's version.
        if (verb == QLatin1String("approve") && args.size() == 3) {
            RingSteps steps = ring();
            QCoro::Task<QString> naming = documentUid();
            // Read before the approval, so an open document without a cloud identity refuses the
            // command while nothing has been approved yet.
            const QString document = co_await std::move(naming);
            QCoro::Task<qint64> approving = steps.approve({args[1], args[2]}, document);
            const qint64 version = co_await std::move(approving);
            co_return QString::number(version);
        }
        // claim APPROVER APPROVER-WORDS ESCROW-WORDS DOCUMENT DEK-VERSION: the
        // account key, the anchor key and the document's key from the approver.
        if (verb == QLatin1String("claim") && args.size() == 6) {
            RingSteps steps = ring();
            // The inner pair is the approver's device and words, followed by the escrow words.
            // toLongLong() turns text that is not a number into 0.
            QCoro::Task<qint64> claiming
                = steps.claim({{args[1], args[2]}, args[3]}, args[4], args[5].toLongLong());
            const qint64 version = co_await std::move(claiming);
            co_return QString::number(version);
        }
        if (verb == QLatin1String("join") && args.size() == 2) {
            SyncDocuments *documents = m_steps.syncDocuments();
            if (!documents)
                throw ScriptRefusal("sync is not wired");
            QCoro::Task<sync::DocumentJoinResult> joining = documents->join(args[1]);
            const sync::DocumentJoinResult joined = co_await std::move(joining);
            const auto *done = std::get_if<sync::DocumentJoined>(&joined);
            if (!done)
                throw ScriptRefusal(
                    QStringLiteral("the join was refused (%1)").arg(joined.index()).toStdString());
            // The answer is the number of records the first pull applied, so 0 is a success as
            // well.
            co_return QString::number(done->firstPull.applied);
        }
        // add AMOUNT: a withdrawal of today on the first account (made when
        // there is none), as the transaction dialog books one; its uid.
        if (verb == QLatin1String("add") && args.size() == 2) {
            const Decimal amount = Decimal::parse(QStringView(args[1]));
            // The local date, not the one in UTC: at 23:30 UTC on the 4th, a machine two hours
            // ahead books on the 5th.
            const QDate today = m_clock.now().toLocalTime().date();
            const std::shared_ptr<document::DocumentSession> open = session();
            QCoro::Task<QString> adding = open->run([amount, today](db::AppDatabase &db) {
                db::AccountStore accounts(db);
                const QList<db::Account> all = accounts.accounts();
                // The lookup, the creation of an account and the booking share one run() call, so
                // they work on the same open database.
                const std::int64_t account
                    = all.isEmpty() ? accounts.addAccount(Decimal(0), kAccountName) : all.front().id;
                db::TransactionStore store(db);
                const std::int64_t id = store.addTransaction({.accountId = account,
                    .date = today,
                    .amount = amount,
                    .comment = QStringLiteral("two devices")});
                // The store returns the row's id, while the script needs the uid, which is the
                // name the other commands take. So the row is looked up again.
                for (const db::Transaction &row : store.allTransactions())
                    if (row.id == id && row.uid)
                        return *row.uid;
                throw ScriptRefusal("the transaction was not booked");
            });
            co_return co_await std::move(adding);
        }
        if (verb == QLatin1String("edit") && args.size() == 3) {
            const Decimal amount = Decimal::parse(QStringView(args[2]));
            const std::shared_ptr<document::DocumentSession> open = session();
            // Finding and updating happen in one run() call. A missing row comes back as false and
            // is turned into the refusal outside.
            QCoro::Task<bool> editing = open->run([uid = args[1], amount](db::AppDatabase &db) {
                const std::optional<db::Transaction> row = transactionOf(db, uid);
                if (!row)
                    return false;
                db::TransactionStore(db).updateTransaction(row->id, withAmount(*row, amount));
                return true;
            });
            if (!co_await std::move(editing))
                throw ScriptRefusal("no such transaction");
            co_return args[1];
        }
        if (verb == QLatin1String("delete") && args.size() == 2) {
            const std::shared_ptr<document::DocumentSession> open = session();
            // Built like edit: a uid that transactionOf() does not find is refused and not counted
            // as deleted.
            QCoro::Task<bool> deleting = open->run([uid = args[1]](db::AppDatabase &db) {
                const std::optional<db::Transaction> row = transactionOf(db, uid);
                if (!row)
                    return false;
                db::TransactionStore(db).deleteTransaction(row->id);
                return true;
            });
            if (!co_await std::move(deleting))
                throw ScriptRefusal("no such transaction");
            co_return args[1];
        }
        // read UID: its amount, or "absent" when it is not there or in the trash.
        if (verb == QLatin1String("read") && args.size() == 2) {
            const std::shared_ptr<document::DocumentSession> open = session();
            QCoro::Task<QString> reading = open->run([uid = args[1]](db::AppDatabase &db) {
                const std::optional<db::Transaction> row = transactionOf(db, uid);
                // Unlike edit and delete, a missing row is a normal answer here, so a script can
                // ask repeatedly until a row appears or goes.
                return row ? row->amount.toString() : QStringLiteral("absent");
            });
            co_return co_await std::move(reading);
        }
        // For the pictures: the register of the open document, with what a
        // first run opens over it (the chooser) closed as Escape would.
        if (verb == QLatin1String("show-register")) {
            // topLevelWidgets() returns its own list, so closing dialogs does not disturb the
            // loop.
            for (QWidget *window : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
                    dialog->reject();
            AppState &cells = state();
            // The register's index depends on which destinations exist, and that depends on the
            // switch, so it is worked out from the current list.
            cells.navigation().selectedSection().set(
                ui::destinationIndex(ui::buildAppDestinations(cells.sync().remoteSwitchOpen().value()),
                    ui::DestinationId::register_));
            co_return verb;
        }
        // Also reached by a known verb with the wrong number of arguments.
        throw ScriptRefusal("unknown or incomplete command: " + verb.toStdString());
    }

    // Stays open for the object's life: its read position marks how far the commands were taken,
    // so each read brings only what was added.
    QFile m_commands;
    QFile m_answers;
    ui::ApplicationSteps &m_steps;
    Clock &m_clock;
    QFileSystemWatcher m_watcher;
    // Bytes after the last newline, waiting for the rest of their line.
    QByteArray m_pending;
    std::deque<QStringList> m_queue;
    bool m_running = false;
    // Members are destroyed in reverse order, so being last makes the tokens expire before the
    // queue and the files go.
    LifeGuard m_life; // last
};

} // namespace

// The caller owns the object, and destroying it ends the script. Null means that no file was named
// or the files could not be opened; the latter is logged and does not stop the application.
std::unique_ptr<QObject> startSyncScript(ui::ApplicationSteps &steps, Clock &clock)
{
    const QString file = qEnvironmentVariable("TL_SYNC_SCRIPT");
    if (file.isEmpty())
        return nullptr;
    try {
        auto script = std::make_unique<SyncScript>(file, steps, clock);
        qCInfo(lcSyncScript) << "taking commands from" << file;
        return script;
    } catch (const std::exception &e) {
        qCWarning(lcSyncScript) << "the sync script cannot start:" << e.what();
        return nullptr;
    }
}

#else

std::unique_ptr<QObject> startSyncScript(ui::ApplicationSteps &, Clock &)
{
    // Reports the variable even when it is set to nothing, so a script that waits for answers
    // leaves a trace in the log.
    if (qEnvironmentVariableIsSet("TL_SYNC_SCRIPT"))
        qCWarning(lcSyncScript) << "TL_SYNC_SCRIPT is refused: this build has no script door";
    return nullptr;
}

#endif

} // namespace tl::app
