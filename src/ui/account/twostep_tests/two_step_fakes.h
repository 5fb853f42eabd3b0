#pragma once

#include "identity_fakes.h"

#include "tl_core/secret_clipboard.h"
#include "tl_ui_destination/area_module.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tl::test_support {

// An enrolment whose key and address are made up; clear() forgets them.
class FakeSecret final : public EnrollmentSecret {
public:
    // While this is set, the secret is live. Once it is reset, the key, the address and the expiry
    // all read as nullopt.
    std::optional<QString> key = QStringLiteral("JBSW Y3DP EHPK 3PXP");
    std::optional<QDateTime> expiry;
    // Outlives the secret, which the page owns.
    std::shared_ptr<bool> cleared = std::make_shared<bool>(false);

    [[nodiscard]] std::optional<QString> setupKey() const override { return key; }
    [[nodiscard]] std::optional<QString> otpauthUri() const override
    {
        if (!key)
            return std::nullopt;
        // The address carries the key without its spaces, as JBSWY3DPEHPK3PXP. A copy is stripped
        // because remove() edits in place and the key itself must keep its spaces.
        return QStringLiteral("otpauth://totp/Tillora:ana%40b.ch?secret=") + QString(*key).remove(u' ')
            + QStringLiteral("&issuer=Tillora");
    }
    [[nodiscard]] std::optional<QDateTime> expiresAt() const override { return key ? expiry : std::nullopt; }
    // The flag is shared with the test, so it can still be read after the page has destroyed the
    // secret. Calling this twice does no harm.
    void clear() override
    {
        *cleared = true;
        key.reset();
    }
};

// Factors in memory; each call is recorded, a refusal may be set per call,
// and `gate` holds every call until opened.
class FakeSecondFactor final : public SecondFactorActions {
public:
    QList<SecondFactorHint> factors;
    QStringList calls;
    std::optional<SecondFactorEnrollmentFailure> listRefusal;
    std::optional<SecondFactorEnrollmentFailure> startRefusal;
    std::optional<SecondFactorEnrollmentFailure> finishRefusal;
    std::optional<SignInFailureReason> passwordRefusal;
    std::optional<QDateTime> expiry;
    // The flag of the secret handed out last; null until an enrolment has started.
    std::shared_ptr<bool> lastCleared;
    std::shared_ptr<OneShot<void>> gate;

    QCoro::Task<QList<SecondFactorHint>> listFactors() override
    {
        // The refusal is looked at after the step, so a test can still set it while the call is
        // held at the gate.
        co_await step(QStringLiteral("list"));
        if (listRefusal)
            throw SecondFactorEnrollmentException(*listRefusal, QStringLiteral("fake"));
        // A copy: the task would move from a member it returns.
        co_return QList<SecondFactorHint>(factors);
    }
    QCoro::Task<std::unique_ptr<EnrollmentSecret>> startEnrollment() override
    {
        co_await step(QStringLiteral("start"));
        if (startRefusal)
            throw SecondFactorEnrollmentException(*startRefusal, QStringLiteral("fake"));
        auto secret = std::make_unique<FakeSecret>();
        secret->expiry = expiry;
        // Taken before the secret goes to the caller, which owns it from then on.
        lastCleared = secret->cleared;
        co_return secret;
    }
    QCoro::Task<void> finishEnrollment(EnrollmentSecret &secret, QString code, QString name) override
    {
        co_await step(QStringLiteral("finish:%1|%2").arg(code, name));
        if (finishRefusal) {
            // A wrong code leaves the secret intact, so the same enrolment can be finished with
            // another code. Any other refusal clears it, and a new enrolment has to be started.
            if (*finishRefusal != SecondFactorEnrollmentFailure::wrongCode)
                secret.clear();
            throw SecondFactorEnrollmentException(*finishRefusal, QStringLiteral("fake"));
        }
        secret.clear();
        // The id comes from the size of the list, so the first factor added to an empty list is f1
        // and the next f2.
        factors.append({QStringLiteral("f%1").arg(factors.size() + 1), name,
            QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC)});
    }
    QCoro::Task<void> removeFactor(QString id) override
    {
        co_await step(QStringLiteral("remove:") + id);
        // Runs from the end, so removing an entry doesn't shift those still to be checked. An
        // unknown id changes nothing and raises no error.
        for (qsizetype i = factors.size() - 1; i >= 0; --i) {
            if (factors[i].mfaEnrollmentId == id)
                factors.removeAt(i);
        }
    }
    QCoro::Task<void> confirmPassword(QString password) override
    {
        co_await step(QStringLiteral("password:") + password);
        if (passwordRefusal)
            throw SignInActionException(*passwordRefusal, QStringLiteral("fake"));
    }

private:
    // Takes the text by value because the coroutine may outlive the caller's string while it
    // waits.
    QCoro::Task<void> step(QString call)
    {
        // Recorded before the wait, so a test can see a call that is still held.
        calls.append(call);
        // The local copy keeps the gate alive while this call waits, even if the test takes it out
        // of the fake meanwhile.
        if (const auto held = gate)
            co_await held->wait();
    }
};

// Records copies and clears.
class FakeClipboard final : public SecretClipboard {
public:
    QString held;
    // Number of the latest copy; the first copy gets 1.
    qint64 number = 0;
    QList<qint64> clears;
    QCoro::Task<qint64> copy(QString text) override
    {
        held = std::move(text);
        co_return ++number;
    }
    QCoro::Task<void> clearIfUnchanged(qint64 copyNumber) override
    {
        // The request is recorded even when it clears nothing. After copies 1 and 2, clearing 1
        // leaves the text of copy 2 in place.
        clears.append(copyNumber);
        if (copyNumber == number)
            held.clear();
        co_return;
    }
};

// A shell of one window: pushed pages fill it, closing deletes them.
class WindowDoor final : public ui::ShellDoor {
public:
    // Must be set, and have a layout, before a page is pushed. Both pointers turn null when their
    // widget is deleted, which is how tests can delete the top page directly.
    QPointer<QWidget> window;
    QPointer<QWidget> top;

    void goTo(ui::DestinationId) override { }
    QWidget *pushPage(const std::function<QWidget *(QWidget *shell)> &make) override
    {
        top = make(window);
        window->layout()->addWidget(top);
        top->show();
        return top;
    }
    // Deletes at once and not through the event loop, so the page is gone when this returns.
    void closePage(QWidget *page) override { delete page; }
    QCoro::Task<ui::DialogOutcome> open(QWidget *, ui::DialogRequest) override { co_return {}; }
    QWidget *card(ui::CardId, QWidget *, const ui::OpenPage &) override { return nullptr; }
    bool offers(ui::DialogId) const override { return false; }
};

// The identity with two-step actions, a reset notice and a clipboard.
struct TwoStepWorld {
    // Starts at a fixed moment and moves when a test advances it.
    ManualClock clock {QDateTime(QDate(2026, 3, 5), QTime(9, 0), Qt::UTC)};
    MemoryPreferences preferences;
    FakeAuthService auth;
    FakeSignInActions actions;
    FakeSecondFactor secondFactor;
    FakeClipboard clipboard;
    EmptyTwoStepResetNoticeSource emptyNotices;
    // A notice the test sets; refresh() counts.
    struct Notices final : TwoStepResetNoticeSource {
        SettableCell<std::optional<TwoStepResetNotice>> cell {std::nullopt};
        int refreshes = 0;
        Cell<std::optional<TwoStepResetNotice>> &notice() override { return cell; }
        void watchUid(const std::optional<QString> &) override { }
        QCoro::Task<void> refresh() override
        {
            ++refreshes;
            co_return;
        }
    } notices;
    // An empty value makes the cancel call answer failed.
    std::optional<TwoStepResetCancelOutcome> cancelOutcome = TwoStepResetCancelOutcome::paused;
    int cancels = 0;
    WindowDoor door;
    bool offered = true;
    bool withSecondFactor = true;
    // Declared after the fakes and switches because make() uses them and members are initialised
    // in order of declaration. It is also destroyed before them.
    std::unique_ptr<IdentityCells> identity = make();

    // withSecondFactor is read here, so changing it later needs a new make(). The cancel callback
    // captures this world and reads cancelOutcome at the time of the call, so tests can change
    // that freely.
    std::unique_ptr<IdentityCells> make()
    {
        return std::make_unique<IdentityCells>(IdentityOverrides {.authService = &auth,
            .signInActions = &actions,
            .secondFactorActions = withSecondFactor ? &secondFactor : nullptr,
            .twoStepResetNotices = &notices,
            .cancelTwoStepReset = [this]() -> QCoro::Task<TwoStepResetCancelOutcome> {
                ++cancels;
                co_return cancelOutcome.value_or(TwoStepResetCancelOutcome::failed);
            },
            .secretClipboard = &clipboard});
    }
    // Uses the identity and offered as they are now; after changing either, take a new context.
    [[nodiscard]] ui::AccountContext context()
    {
        return {.identity = *identity,
            .clock = clock,
            .preferences = &preferences,
            .door = &door,
            .twoStep = {.offered = offered, .dates = AtelioDateFormat(DateOrder::dayFirst)}};
    }
    // Called with no arguments it gives the same user again, which is how tests return to uid-1.
    void signIn(QSet<QString> providers = {QStringLiteral("password")}, bool verified = true,
        const QString &uid = QStringLiteral("uid-1"))
    {
        auth.give({.userId = uid,
            .email = QStringLiteral("ana@b.ch"),
            .emailVerified = verified,
            .providers = providers});
    }
};

} // namespace tl::test_support
