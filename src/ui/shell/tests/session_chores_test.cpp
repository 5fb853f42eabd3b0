// The start-of-session chores: their order, their independence, what the
// schedule catch-up reports, and the sign-in notice once per sign-out.

#include "tl_ui_shell/session_chores.h"

#include "tl_core/time/clock.h"
#include "tl_design/feedback.h"
#include "tl_design/job_progress_line.h"
#include "tl_state/areas/account/identity.h"
#include "tl_testing/spin_until.h"

#include <QCoro/QCoroFuture>
#include <QProgressBar>
#include <QPromise>
#include <QWidget>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tl::ui {
namespace {

using test_support::spinUntil;

// A catch-up that returns a preset report. It writes into the same list as the other chores, so
// one comparison shows its place in the order. The job uses this object, which therefore has to
// live until the job is done.
struct FakeCatchUp final : ScheduleCatchUp {
    QStringList &ran;
    CatchUpReport report;
    FakeCatchUp(QStringList &ran, CatchUpReport report)
        : ran(ran)
        , report(std::move(report))
    {
    }
    // While set, the work waits for it to finish.
    std::shared_ptr<QPromise<void>> gate;
    Job<CatchUpReport> start() override
    {
        // Noted before the job begins, so the list shows when the catch-up was started, even while
        // a gate holds it.
        ran << u"catch-up"_s;
        return Job<CatchUpReport>::start([this](JobControl &) -> QCoro::Task<CatchUpReport> {
            // Without a gate the job has nothing to wait for and gives its report straight away.
            if (gate)
                co_await gate->future();
            co_return report;
        });
    }
};

// Holds what the chores act on: the shell widget, the snack bars and two lists for what ran and
// what was recorded. The clock is declared before snacks because the host is built on it.
struct ChoresTest : ::testing::Test {
    ManualClock clock;
    design::SnackBarHost snacks {clock};
    QWidget shell;
    QStringList ran;
    QStringList anomalies;

    // The chores start only under a visible shell, so each test begins with it shown.
    ChoresTest() { shell.show(); }

    // Every chore records its start; the onboarding also fails.
    SessionChoreServices recording(ScheduleCatchUp *catchUp)
    {
        SessionChoreServices s;
        // Answering false lets the catch-up go ahead; a test that wants it held answers true
        // instead.
        s.captureTargetPending = [this] {
            ran << u"capture target"_s;
            return false;
        };
        s.catchUp = catchUp;
        s.recordAnomaly
            = [this](const QString &code, const QString &failure) { anomalies << code + u'=' + failure; };
        s.onboarding = [this]() -> QCoro::Task<void> {
            ran << u"onboarding"_s;
            // The co_return below is never reached, but it makes this lambda a coroutine. The
            // exception therefore comes out through the task, as from a real chore, and not from
            // the plain call.
            throw std::runtime_error("onboarding failed");
            co_return;
        };
        // The gate question is what marks the first-sync chore in the list; with false the gate
        // counts as closed.
        s.syncGateOpen = [this] {
            ran << u"first-sync slot"_s;
            return false;
        };
        // Answering true brings up the notice that this computer must be paired again.
        s.syncIdentityWiped = [this] {
            ran << u"sync identity"_s;
            return true;
        };
        s.drainBankFeedInbox = [this]() -> QCoro::Task<void> {
            ran << u"bank-feed inbox"_s;
            co_return;
        };
        s.offerProtection = [this]() -> QCoro::Task<void> {
            ran << u"protection offer"_s;
            co_return;
        };
        return s;
    }
    // Takes the bars down one by one until none is left and returns their texts in order. The host
    // is empty afterwards, so a later call sees only newer bars.
    QStringList shownBars()
    {
        QStringList out;
        while (const design::SnackBar *bar = snacks.current()) {
            out << bar->text;
            // What was not posted stays long enough to be read: 8 seconds.
            // So does the notice about this computer's pairing.
            if (bar->text.startsWith(u"Not posted") || bar->text.startsWith(u"This computer")) {
                EXPECT_EQ(bar->duration, std::chrono::seconds(8));
            }
            snacks.hideCurrent();
        }
        return out;
    }
};

TEST_F(ChoresTest, RunInTheirOrderOncePerDocumentAndAFailureStopsNoOther)
{
    FakeCatchUp catchUp(ran, {.outcome = CatchUpReport::Outcome::posted, .postings = 3});
    auto *chores = new SessionChores(&shell, snacks, recording(&catchUp));
    // The address alone tells documents apart: other, below, is also 0 and still counts as a
    // different one.
    int document = 0;
    chores->runPostOpenChores(&document);
    // The capture target is asked about twice before the catch-up starts. The three chores after
    // the failing onboarding are still there, and nothing has to be waited for because none of
    // these services suspends.
    EXPECT_EQ(ran,
        (QStringList {u"capture target"_s, u"capture target"_s, u"catch-up"_s, u"onboarding"_s,
            u"first-sync slot"_s, u"sync identity"_s, u"bank-feed inbox"_s, u"protection offer"_s}));
    EXPECT_EQ(shownBars(),
        (QStringList {u"3 scheduled transactions posted automatically."_s,
            u"This computer was set up from another computer's backup, so it needs to be paired with your "
            u"account again. Your data on this computer is unchanged."_s}));

    // Once per document; another document runs them again.
    ran.clear();
    chores->runPostOpenChores(&document);
    EXPECT_TRUE(ran.isEmpty());
    int other = 0;
    chores->runPostOpenChores(&other);
    // The same eight entries as the first time, with the capture target again counted twice.
    EXPECT_EQ(ran.size(), 8);

    // A hidden shell starts nothing.
    ran.clear();
    shell.hide();
    int third = 0;
    chores->runPostOpenChores(&third);
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(ChoresTest, ARenewedPairingRecordIsToldWhenNothingWasWiped)
{
    // Only two services are set; the chores whose services are left empty are passed over.
    SessionChoreServices services;
    // With nothing wiped, the renewed record is what gets told, and it is the only bar.
    services.syncIdentityWiped = [] { return false; };
    services.syncBindingRenewed = [] { return true; };
    auto *chores = new SessionChores(&shell, snacks, std::move(services));
    int document = 0;
    chores->runPostOpenChores(&document);
    EXPECT_EQ(shownBars(),
        (QStringList {
            u"This computer's pairing record was damaged, so it was made again. Your keys and your data "
            u"on this computer are unchanged."_s}));
}

TEST_F(ChoresTest, TheCatchUpReportsItsOutcome)
{
    // The report goes in; the bars the user sees and the anomalies recorded as code=failure come
    // out.
    struct Case {
        CatchUpReport report;
        QStringList bars;
        QStringList anomalies;
    };
    // A missing backup shows no bar and is only recorded, with nothing after the equals sign. A
    // failed report can still have postings: with 2 posted and a and b set aside, the bar tells of
    // the 2, and each name is recorded by itself, with no general failure entry. Several lines
    // about what was not posted share one bar, joined by a line break. When nothing is due, there
    // is neither a bar nor a record.
    const std::vector<Case> cases = {
        {{.outcome = CatchUpReport::Outcome::posted, .postings = 1},
            {u"1 scheduled transaction posted automatically."_s}, {}},
        {{.outcome = CatchUpReport::Outcome::noBackup}, {}, {u"schedule_catch_up.noBackup="_s}},
        {{.outcome = CatchUpReport::Outcome::failed, .failure = u"SqlFailure"_s}, {},
            {u"schedule_catch_up.failed=SqlFailure"_s}},
        {{.outcome = CatchUpReport::Outcome::failed, .postings = 2, .setAside = {u"a"_s, u"b"_s}},
            {u"2 scheduled transactions posted automatically."_s},
            {u"schedule_catch_up.set_aside=a"_s, u"schedule_catch_up.set_aside=b"_s}},
        {{.outcome = CatchUpReport::Outcome::posted,
             .notPosted = {u"Not posted: Rent comes to 0.00 on 03/01/2025."_s, u"second"_s}},
            {u"Not posted: Rent comes to 0.00 on 03/01/2025.\nsecond"_s}, {}},
        {{.outcome = CatchUpReport::Outcome::nothingDue}, {}, {}},
    };
    int document = 0;
    for (const Case &c : cases) {
        // The anomalies would add up over the cases; the bars need no clearing, because shownBars
        // empties the host.
        anomalies.clear();
        FakeCatchUp catchUp(ran, c.report);
        SessionChoreServices s;
        s.catchUp = &catchUp;
        s.recordAnomaly
            = [this](const QString &code, const QString &failure) { anomalies << code + u'=' + failure; };
        auto *chores = new SessionChores(&shell, snacks, s);
        chores->runPostOpenChores(&document);
        EXPECT_EQ(shownBars(), c.bars) << c.report.postings;
        EXPECT_EQ(anomalies, c.anomalies) << c.report.postings;
        // The object holds a pointer to this round's catchUp, so it goes before the round ends. A
        // new one each time also lets the same document run again, since the record of documents
        // done is not shared between objects.
        delete chores;
    }
}

TEST_F(ChoresTest, TheCatchUpShowsOnTheProgressLineWhileItPosts)
{
    FakeCatchUp catchUp(ran, {.outcome = CatchUpReport::Outcome::posted, .postings = 2});
    // The open promise keeps the job unfinished, so the progress line can be looked at in the
    // middle of the work.
    catchUp.gate = std::make_shared<QPromise<void>>();
    catchUp.gate->start();
    auto *line = new design::JobProgressLine(&shell);
    SessionChoreServices s;
    s.catchUp = &catchUp;
    s.progress = line;
    int document = 0;
    SessionChores chores(&shell, snacks, s);
    chores.runPostOpenChores(&document);
    ASSERT_TRUE(line->isVisible());
    // No total is known: the bar runs on its own, and the posting cannot be stopped.
    EXPECT_EQ(line->bar()->maximum(), 0);
    EXPECT_FALSE(line->cancelButton()->isVisible());
    // The postings are told only from the finished report, so no bar may show yet.
    EXPECT_EQ(snacks.current(), nullptr);
    catchUp.gate->finish();
    // The job goes on through the event loop once the gate is finished, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return line->isHidden(); }));
    EXPECT_EQ(shownBars(), QStringList {u"2 scheduled transactions posted automatically."_s});
}

TEST_F(ChoresTest, APendingCaptureTargetHoldsTheCatchUp)
{
    FakeCatchUp catchUp(ran, {.outcome = CatchUpReport::Outcome::posted, .postings = 3});
    SessionChoreServices s;
    s.catchUp = &catchUp;
    s.captureTargetPending = [] { return true; };
    int document = 0;
    // The chores object is gone when this statement ends; the hold is decided within the call,
    // before the catch-up is started.
    SessionChores(&shell, snacks, s).runPostOpenChores(&document);
    EXPECT_FALSE(ran.contains(u"catch-up"_s));
}

TEST_F(ChoresTest, TheSignInNoticeShowsOncePerSignOut)
{
    auto *chores = new SessionChores(&shell, snacks, {});
    // A reason together with no user marks a session that was ended, unlike the plain signed-out
    // state used further down.
    const AuthSession signedOut {.endedBecause = u"passwordChanged"_s};
    const AuthSession signedIn {.userId = u"user-1"_s};
    const QString notice
        = u"Sign in again. You were signed out on this device, for example because your password "
          u"was changed or reset, two-step sign-in was turned on, or someone chose Sign out "
          u"everywhere."_s;

    chores->sessionChanged(signedOut);
    ASSERT_TRUE(spinUntil([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(snacks.current()->text, notice);
    EXPECT_TRUE(snacks.current()->persistent);
    snacks.hideCurrent();

    // The same sign-out again, and a plain signed-out start, show nothing; a
    // new sign-out after signing in shows it once more, and only once.
    chores->sessionChanged(signedOut);
    chores->sessionChanged(AuthSession::signedOut());
    // Signing in is what allows the notice again; without it the next line would count as the same
    // sign-out.
    chores->sessionChanged(signedIn);
    chores->sessionChanged(signedOut);
    ASSERT_TRUE(spinUntil([&] { return snacks.current() != nullptr; }));
    // Exactly one text: had either of the two calls before the sign-in queued a notice, it would
    // turn up here as a second one.
    EXPECT_EQ(shownBars(), QStringList {notice});
}

} // namespace
} // namespace tl::ui
