/*
 * Stands in for the services behind the Cloud & Sync page while keeping a real AppState between
 * them and the page. CloudWorld owns the fakes, passes their addresses to the state as overrides
 * and builds the page's context from that state. A test steers the page by changing a script
 * field, giving a session or setting a value in the state. What the page asks for comes back as
 * string lists and counters that the test compares. The script fields are read when a command
 * runs, so they may be changed between two presses on the same page.
 */
#pragma once

// A signed-in (or not) state with scripted sync commands, for the Cloud &
// Sync page's tests and pictures.

#include "tl_core/async/async.h"
#include "tl_core/identity/auth_service.h"
#include "tl_core/identity/sign_in_actions.h"
#include "tl_core/secret_clipboard.h"
#include "tl_secrets/secret_bytes.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/sync/sync.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_ui_cloud/cloud_page.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace tl::test_support {

// Sessions handed out by hand: signed out until the test gives another.
class CloudAuth final : public AuthService {
public:
    // Delivers the current session before returning, so a watcher starts with data and not with a
    // wait. One callback is kept: a second call takes the place of the first.
    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)> deliver) override
    {
        m_deliver = std::move(deliver);
        m_deliver(AsyncValue<AuthSession>::data(m_current));
        return std::make_unique<Subscription>();
    }
    [[nodiscard]] AuthSession current() const override { return m_current; }
    // Gives no token, whatever session is current.
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override { co_return std::nullopt; }
    void give(AuthSession session)
    {
        // Stored before it is delivered, so a watcher that asks current() from inside its callback
        // sees the new session.
        m_current = std::move(session);
        if (m_deliver)
            m_deliver(AsyncValue<AuthSession>::data(m_current));
    }

private:
    AuthSession m_current;
    std::function<void(AsyncValue<AuthSession>)> m_deliver;
};

class CloudSignInActions final : public SignInActions {
public:
    int signOuts = 0;
    bool refuse = false;
    QCoro::Task<void> signOut() override
    {
        // Counted before the refusal, so a refused attempt counts too.
        ++signOuts;
        if (refuse)
            throw std::runtime_error("refused");
        co_return;
    }
};

class CloudClipboard final : public SecretClipboard {
public:
    QStringList copies;
    QCoro::Task<qint64> copy(QString text) override
    {
        copies << text;
        // The new length serves as the number of the copy: the first copy gives 1, the second 2.
        co_return copies.size();
    }
    QCoro::Task<void> clearIfUnchanged(qint64) override { co_return; }
};

// Every call is written to `calls` ("enable:uid|7"); what each gives is
// scripted, and a scripted function may throw. With `hold` set, the enable
// and the push wait on it, so a test can look at the busy card.
class ScriptedSyncActions final : public SyncPageActions {
public:
    QStringList calls;
    // Empty means that the document is not bound. The scripted enable does not fill it in, so a
    // test that wants the document bound afterwards sets it by hand.
    std::optional<QString> documentUid;
    bool documentUidFails = false;
    DocumentDiscoveryResult discovery;
    bool discoveryFails = false;
    DocumentRecoveryStanding standing;
    QString deviceName = QStringLiteral("Ana's laptop");
    std::function<DocumentSyncEnableFlowResult(std::optional<int>)> enable
        = [](std::optional<int>) { return DocumentSyncEnableFlowResult {}; };
    std::function<DocumentSyncEnableFlowResult(std::optional<int>)> startAgain
        = [](std::optional<int>) { return DocumentSyncEnableFlowResult {}; };
    std::function<PushRunResult()> pushed = [] { return PushRunResult {}; };
    std::function<PullCounts()> pulled = [] { return PullCounts {}; };
    bool floorRecovers = false;
    QString words;
    bool wipeFails = false;
    std::function<DocumentJoinResult(const QString &path)> join
        = [](const QString &) { return DocumentJoinResult::joined; };
    // Null lets both run straight through. Start again and pull do not look at it.
    std::shared_ptr<OneShot<void>> hold;

    // This read and the three after it leave no entry in `calls`, which is why a test can compare
    // the whole list with the few commands it caused.
    QCoro::Task<std::optional<QString>> localDocumentUid() override
    {
        // Thrown inside a coroutine, so the failure reaches the caller at its co_await and not at
        // the call itself.
        if (documentUidFails)
            throw std::runtime_error("the setting could not be read");
        co_return documentUid;
    }
    QCoro::Task<DocumentDiscoveryResult> discoverDocuments(QString) override
    {
        if (discoveryFails)
            throw std::runtime_error("the document list could not be fetched");
        co_return discovery;
    }
    QCoro::Task<DocumentRecoveryStanding> recoveryStanding(QString, QString) override { co_return standing; }
    QCoro::Task<QString> thisDeviceName(QString) override { co_return deviceName; }
    QCoro::Task<DocumentSyncEnableFlowResult> enableSync(QString uid, std::optional<int> head) override
    {
        // Written before the wait, so the entry is there while the card is still busy. A missing
        // head becomes a dash: head 7 gives "enable:uid-1|7", no head gives "enable:uid-1|-".
        calls << QStringLiteral("enable:%1|%2").arg(uid, head ? QString::number(*head) : QStringLiteral("-"));
        if (hold)
            co_await hold->wait();
        // The script is called after the wait, so a test can still change what it gives while the
        // call is held.
        co_return enable(head);
    }
    QCoro::Task<DocumentSyncEnableFlowResult> rematerialize(QString uid, std::optional<int> head) override
    {
        calls << QStringLiteral("startAgain:%1|%2")
                     .arg(uid, head ? QString::number(*head) : QStringLiteral("-"));
        co_return startAgain(head);
    }
    QCoro::Task<PushRunResult> push(QString uid) override
    {
        calls << QStringLiteral("push:") + uid;
        if (hold)
            co_await hold->wait();
        co_return pushed();
    }
    QCoro::Task<PullCounts> pull(QString uid, int recordsPushed) override
    {
        calls << QStringLiteral("pull:%1|%2").arg(uid).arg(recordsPushed);
        co_return pulled();
    }
    QCoro::Task<void> afterSuccessfulPull(QString uid) override
    {
        calls << QStringLiteral("afterPull:") + uid;
        co_return;
    }
    QCoro::Task<bool> recoverManifestFloor(QString, int prior, std::optional<int> candidate) override
    {
        // A missing candidate is written as -1: prior 5 without one gives "recoverFloor:5|-1".
        calls << QStringLiteral("recoverFloor:%1|%2").arg(prior).arg(candidate.value_or(-1));
        co_return floorRecovers;
    }
    QCoro::Task<QString> signerWords(QString, QString signer) override
    {
        calls << QStringLiteral("signerWords:") + signer;
        co_return words;
    }
    QCoro::Task<void> setUpThisDeviceAgain(QString uid) override
    {
        // The entry is made before the failure, so a failed wipe can be told from one that was not
        // asked for.
        calls << QStringLiteral("setUpAgain:") + uid;
        if (wipeFails)
            throw std::runtime_error("a secure entry stayed behind");
        co_return;
    }
    QCoro::Task<DocumentJoinResult> joinSyncedDocument(
        QString documentUid, QString uid, QString path, bool unbind) override
    {
        // The path is left out of the entry and reaches the test through `join` alone; the tests
        // choose paths in temporary folders, whose names differ from run to run.
        calls << QStringLiteral("join:%1|%2|%3")
                     .arg(documentUid, uid, unbind ? QStringLiteral("unbind") : QStringLiteral("keep"));
        co_return join(path);
    }
};

// Records what reached the crash reporter, by context.
class RecordingCrashReporter final : public CrashReporter {
public:
    QStringList contexts;
    void recordError(
        const CrashError &, const std::optional<QString> &, const CrashRecordOptions &options) override
    {
        // A report without a context still adds an entry, an empty one, so the length of the list
        // counts the reports.
        contexts << options.context.value_or(QString());
    }
    void recordFrameworkError(const FrameworkErrorDetails &) override { }
    void recordAnomaly(const QString &, const QVariantMap &) override { }
};

// The state the page reads, signed out, the gate closed.
struct CloudWorld {
    // The order of the members matters. `state` takes dir.path() and the addresses of the fakes in
    // its initializer, so they have to be declared above it; they are then also destroyed after
    // it.
    QTemporaryDir dir;
    CloudAuth auth;
    CloudSignInActions signIn;
    CloudClipboard clipboard;
    ScriptedSyncActions actions;
    RecordingCrashReporter crashes;
    std::unique_ptr<AppState> state = std::make_unique<AppState>(AppStateOverrides {.supportBase = dir.path(),
        .identity = {.authService = &auth, .signInActions = &signIn, .secretClipboard = &clipboard},
        .services = {.crashReporter = &crashes},
        .sync = {.actions = &actions}});

    // Signed in as uid-1, the remote switch on.
    void openGate(std::optional<QString> email = QStringLiteral("ana@example.test"))
    {
        // Both steps are needed: a session without the switch leaves the gate closed.
        auth.give({.userId = QStringLiteral("uid-1"), .email = std::move(email)});
        state->sync().remoteSwitchOpen().set(true);
    }
    // The door stays the caller's. With none, the sync card shows its sign-in button disabled.
    [[nodiscard]] ui::CloudPageContext context(
        ui::ShellDoor *door = nullptr, reports::SaveFileChooser save = {})
    {
        return {.sync = state->sync(),
            .identity = state->identity(),
            .document = state->document(),
            .crashReporter = state->services().crashReporter(),
            .door = door,
            .saveFile = std::move(save)};
    }
};

} // namespace tl::test_support
