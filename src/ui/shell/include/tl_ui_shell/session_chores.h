#pragma once

#include "tl_core/async/job.h"
#include "tl_core/async/life_guard.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace tl {
struct AuthSession;
namespace design {
class JobProgressLine;
class SnackBarHost;
} // namespace design
} // namespace tl

namespace tl::ui {

// What posting the due automatic schedules gave.
struct CatchUpReport {
    enum class Outcome { nothingDue, posted, noBackup, failed, notSettled };
    Outcome outcome = Outcome::nothingDue;
    int postings = 0;
    QString failure = {};
    // The failure text of each schedule set aside.
    QStringList setAside = {};
    // One worded line per schedule left unposted.
    QStringList notPosted = {};
};

// Posts the due automatic schedules of the open document, as a job that
// starts at once; its total stays unknown, and it cannot be stopped.
class ScheduleCatchUp {
public:
    virtual ~ScheduleCatchUp() = default;
    [[nodiscard]] virtual Job<CatchUpReport> start() = 0;
};

// The services the chores use; one left empty is a feature this build does
// not have, and its chore does nothing.
struct SessionChoreServices {
    std::function<bool()> captureTargetPending = nullptr;
    ScheduleCatchUp *catchUp = nullptr;
    // Where the shell shows its long work: the catch-up while it posts. None shows nothing.
    design::JobProgressLine *progress = nullptr;
    // Reports an anomaly (code, failure text) to the crash reporter.
    std::function<void(const QString &code, const QString &failure)> recordAnomaly = nullptr;
    std::function<QCoro::Task<void>()> onboarding = nullptr;
    std::function<bool()> syncGateOpen = nullptr;
    // Whether the start-up sync identity check wiped a mismatched pairing.
    std::function<bool()> syncIdentityWiped = nullptr;
    // Whether it made a damaged binding salt anew (and wiped nothing).
    std::function<bool()> syncBindingRenewed = nullptr;
    std::function<QCoro::Task<void>()> drainBankFeedInbox = nullptr;
    std::function<QCoro::Task<void>()> offerProtection = nullptr;
};

// The chores of a shell: once the shell shows a document it applies a
// pending capture target, posts due schedules, offers onboarding, fills the
// first-sync slot, tells of a sync identity reset, drains the bank-feed
// inbox and offers protection, started in that order, each running on from
// its first wait without holding up the next, and a failing one never
// stopping the others. It also tells, once per sign-out, that the user was
// signed out. Lives as a child of the shell; touches the screen only while
// the shell is shown. UI thread.
class SessionChores : public QObject {
    Q_OBJECT
public:
    SessionChores(QWidget *shell, design::SnackBarHost &snacks, SessionChoreServices services);

    // Starts the chores for the document now open, unless they already ran
    // for it (`document` names it).
    void runPostOpenChores(const void *document);

    // A new session value of the sign-in watch.
    void sessionChanged(const AuthSession &session);

private:
    [[nodiscard]] bool shown() const;
    QCoro::Task<void> postDueSchedules();
    QCoro::Task<void> guarded(const char *where, std::function<QCoro::Task<void>()> chore);

    QPointer<QWidget> m_shell;
    design::SnackBarHost &m_snacks;
    SessionChoreServices m_services;
    const void *m_ranFor = nullptr;
    bool m_ran = false;
    bool m_signInNoticeShown = false;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
