/*
 * Builds an AppState on temporary folders, fake databases and in-memory stores, and checks how its
 * cells react when an input changes. The usual path is to prepare stored values, construct the
 * state, read a cell, then change a setting, the session's database or the signed-in user and read
 * the cell again. Cells tied to a document must drop the old document's value on a switch, while
 * run-wide ones keep theirs. Results that arrive through a task are waited for with spinUntil; a
 * check made straight after a call also demands that the effect is there when the call returns.
 * The state receives its substitutes as pointers, so they are declared before it and outlive it.
 */
#include "tl_state/app_state.h"

#include "state_fakes.h"
#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_state/undo_stack.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/database_thread.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

using test_support::FakeDocumentDatabase;
using test_support::resultOf;
using test_support::spinUntil;

// Returns an optional so the result fits the override fields, the region cell and table rows that
// may also hold std::nullopt.
std::optional<RegionLocale> loc(const char *language, const char *region)
{
    return RegionLocale {QString::fromLatin1(language), QString::fromLatin1(region)};
}

// Member order matters: both database paths are taken from dir, so it must be constructed first,
// and it is destroyed after the databases have gone. The session source starts on first, so a test
// that never calls setDatabase works on that document.
struct AppStateTest : ::testing::Test {
    QTemporaryDir dir;
    FakeDocumentDatabase first {dir.filePath(QStringLiteral("a.tldb"))};
    FakeDocumentDatabase second {dir.filePath(QStringLiteral("b.tldb"))};
    FixedSessionSource sessions {&first};
    MemoryUserPreferences user;

    // Calling this twice in one test gives two states over the same folder, session source and
    // user preferences, which is how a restart is imitated. The region is Germany unless a test
    // builds its own overrides.
    AppStateOverrides overrides()
    {
        return {.supportBase = dir.path(),
            .sessions = &sessions,
            .userPreferences = &user,
            .regionLocale = loc("de", "DE")};
    }
};

TEST_F(AppStateTest, FormatsFollowTheChoiceAndTheRegionAtOnce)
{
    // The two regions differ on purpose: dates must come out in the US order, so 5 March 2026 is
    // 03/05/2026, while 1234.56 is written the German way as 1.234,56. Swapping the two sources
    // would fail both checks.
    AppState state({.supportBase = dir.path(),
        .launchDateFormat = DateFormatChoice::automatic,
        .launchNumberFormat = NumberFormatChoice::automatic,
        .regionLocale = loc("en", "US"),
        .numberRegionLocale = loc("de", "DE")});
    EXPECT_EQ(state.settings().atelioDateFormat().value().shortText(QDate(2026, 3, 5)),
        QStringLiteral("03/05/2026"));
    EXPECT_EQ(state.settings().numberMarks().value().sample(), QStringLiteral("1.234,56"))
        << "numbers follow their own region";

    // Counts notifications of the derived format, not of the choice. One change of the choice must
    // give exactly one notification, delivered before set returns.
    int formatChanges = 0;
    const auto watcher = state.settings().atelioDateFormat().subscribe([&] { ++formatChanges; });
    state.settings().dateFormat().set(DateFormatChoice::yearMonthDay);
    EXPECT_EQ(formatChanges, 1);
    EXPECT_EQ(state.settings().atelioDateFormat().value().shortText(QDate(2026, 3, 5)),
        QStringLiteral("2026-03-05"));
    // The format derives from the region only under the automatic choice. With year-month-day
    // fixed, a new region leaves the derived value as it was, so subscribers must not be woken and
    // the count stays 1.
    state.settings().regionLocale().set(loc("ja", "JP"));
    EXPECT_EQ(formatChanges, 1) << "a fixed order ignores the region";

    state.settings().numberFormat().set(NumberFormatChoice::commaPoint);
    EXPECT_EQ(state.settings().numberMarks().value(), NumberMarks {});
    EXPECT_EQ(state.settings().readFileMarks().value(), NumberMarks {});
    // Saving runs in the background, so at this point it may be under way or already finished.
    // Accepting either state avoids a wait and still fails if no save was started.
    EXPECT_TRUE(state.settings().numberFormat().isSaving()
        || QFile::exists(state.supportFolder().filePath(QStringLiteral("number_format.json"))));
}

TEST_F(AppStateTest, AppInstanceIdIsMadeStoredAndFollowsTheDocument)
{
    second.db().setSetting(QStringLiteral("app.instance_id"), QString());
    AppState state(overrides());

    // The id arrives through a database task, so the cell has no data right after construction.
    // The checks below need the finished id, hence ASSERT rather than EXPECT before the
    // dereference.
    ASSERT_TRUE(spinUntil([&] { return state.document().appInstanceId().value().hasData(); }));
    const QString id = *state.document().appInstanceId().value().dataOrNull();
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(first.db().getSetting(QStringLiteral("app.instance_id")), id);

    sessions.setDatabase(&second);
    // This wait works only because the switch has already dropped the first document's id. If the
    // old value lingered, hasData would hold at once and other would equal id.
    ASSERT_TRUE(spinUntil([&] { return state.document().appInstanceId().value().hasData(); }));
    const QString other = *state.document().appInstanceId().value().dataOrNull();
    EXPECT_NE(other, id) << "an empty stored id is replaced";
    EXPECT_EQ(second.db().getSetting(QStringLiteral("app.instance_id")), other);

    // Going back must yield the id stored earlier. Making a new one on each switch would pass the
    // checks above but fail here.
    sessions.setDatabase(&first);
    ASSERT_TRUE(spinUntil([&] { return state.document().appInstanceId().value().hasData(); }));
    EXPECT_EQ(*state.document().appInstanceId().value().dataOrNull(), id);

    // The cell already holds a good id, so invalidate is needed to force another read. That read
    // fails, and the cell must report the error instead of staying on the old value.
    first.failRuns = true;
    state.document().appInstanceId().invalidate();
    EXPECT_TRUE(spinUntil([&] { return state.document().appInstanceId().value().hasError(); }));
}

TEST_F(AppStateTest, ARegisterCopyBufferBelongsToItsDocumentButTheRequestsDoNot)
{
    AppState state(overrides());
    RegisterCells &reg = state.registerView();
    reg.clipboard().set(RegisterClip {QStringLiteral("1\t"), {7, 9}});
    reg.selectedAccountId().set(3);
    // Requests are counters, so asking means adding to the current value. The steps of 1 and 2
    // differ so that a mix-up of the find and print counters would show after the switch.
    reg.findRequest().set(reg.findRequest().value() + 1);
    reg.printRequest().set(reg.printRequest().value() + 2);

    // No wait follows: the clip and the selected account must be gone when setDatabase returns,
    // since the ids 7, 9 and 3 belong to rows of the first document.
    sessions.setDatabase(&second);
    EXPECT_EQ(reg.clipboard().value(), std::nullopt) << "another document's ids are never pasted";
    EXPECT_EQ(reg.selectedAccountId().value(), std::nullopt);
    EXPECT_EQ(reg.findRequest().value(), 1);
    EXPECT_EQ(reg.printRequest().value(), 2);
}

TEST_F(AppStateTest, EntityListsResubscribeOnTheNewDocument)
{
    AppState state(overrides());
    EXPECT_TRUE(state.lists().accounts().value().isLoading());
    EXPECT_EQ(first.liveWatches(), 1);
    db::Account cash;
    cash.name = QStringLiteral("Cash");
    // The fake delivers during push, so the list can be checked without spinning. The same holds
    // for fail below, where the error takes over from data that had already arrived.
    first.push(QList<db::Account> {cash});
    ASSERT_TRUE(state.lists().accounts().item().has_value());
    EXPECT_EQ(state.lists().accounts().item()->front().name, QStringLiteral("Cash"));
    first.fail(std::make_exception_ptr(std::runtime_error("read failed")));
    EXPECT_TRUE(state.lists().accounts().value().hasError());

    sessions.setDatabase(&second);
    // The two counts together show that the watch moved: 0 on the old database means nothing
    // leaks, and 1 on the new one means it was opened once.
    EXPECT_EQ(first.liveWatches(), 0);
    EXPECT_EQ(second.liveWatches(), 1);
    EXPECT_TRUE(state.lists().accounts().value().isLoading());
    second.push(QList<db::Account> {});
    // An empty list is a finished answer and must differ from loading; item() would be nullopt if
    // it were treated as no data.
    EXPECT_EQ(state.lists().accounts().item(), QList<db::Account> {});

    // With no document open the list goes back to loading, neither to an error nor to the last
    // rows.
    sessions.setDatabase(nullptr);
    EXPECT_EQ(second.liveWatches(), 0);
    EXPECT_TRUE(state.lists().accounts().value().isLoading());
}

// Uses a real database file and thread in place of the fake, to cover the whole path from a write
// to the refreshed list. Each local refers to the one before it in the chain clock, thread,
// database, sessions, state, so the order of declaration is also what makes destruction run from
// the state backwards.
TEST(AppStateWiring, AccountsComeFromTheDocumentThroughItsDatabaseThread)
{
    QTemporaryDir dir;
    ManualClock clock;
    db::DatabaseThread thread(db::AppDatabase::forFile(dir.filePath(QStringLiteral("w.tldb")), clock));
    ThreadDocumentDatabase database(thread);
    FixedSessionSource sessions(&database);
    MemoryUserPreferences user;
    AppState state({.supportBase = dir.path(), .sessions = &sessions, .userPreferences = &user});

    ASSERT_TRUE(spinUntil([&] { return state.lists().accounts().item().has_value(); }));
    // Only growth by one is checked later, so the test does not depend on how many accounts a new
    // file starts with.
    const auto before = state.lists().accounts().item()->size();
    auto added = database.run([](db::AppDatabase &db) {
        (void)db::AccountStore(db).addAccount(Decimal(0), QStringLiteral("Savings"));
    });
    ASSERT_TRUE(spinUntil([&] { return added.isReady(); }));
    resultOf(added);
    // The finished write and the refreshed list are separate events, so the list needs its own
    // wait. The optional is tested first because size() on a missing item would be undefined.
    ASSERT_TRUE(spinUntil([&] {
        return state.lists().accounts().item() && state.lists().accounts().item()->size() == before + 1;
    }));
    EXPECT_EQ(state.lists().accounts().item()->back().name, QStringLiteral("Savings"));
}

TEST_F(AppStateTest, DocumentViewPreferencesReadLenientlyAndFollowTheDocument)
{
    // The rows for the first document are unusable or oddly spelled: 30 February falls back to the
    // default start, 13 months is not an allowed horizon and reads as 0, and False with a capital
    // does not count as false, so the warning stays on. They are written before the state exists
    // so that its first read finds them.
    first.db().setSetting(view_keys::fiscalYearStart, QStringLiteral("02-30"));
    first.db().setSetting(view_keys::futureBillsMonths, QStringLiteral("13"));
    first.db().setSetting(view_keys::duplicateCheckWarning, QStringLiteral("False"));
    first.db().setSetting(view_keys::activePortfolio, QStringLiteral("7"));
    second.db().setSetting(view_keys::fiscalYearStart, QStringLiteral("04-01"));
    second.db().setSetting(view_keys::duplicateCheckWarning, QStringLiteral("false"));
    AppState state(overrides());

    // Waits for a cell's data and returns a copy, so the result stays usable after the cell
    // changes. It takes the cell by reference because the value is read again on each turn of the
    // wait.
    auto dataOf = [](auto &cell) {
        EXPECT_TRUE(spinUntil([&] { return cell.value().hasData(); }));
        return *cell.value().dataOrNull();
    };
    EXPECT_EQ(dataOf(state.registerView().fiscalYearStart()), FiscalYearStart {});
    EXPECT_EQ(dataOf(state.registerView().futureBillsMonths()), 0);
    EXPECT_TRUE(dataOf(state.registerView().duplicateCheckWarning()));
    EXPECT_TRUE(spinUntil([&] { return state.lists().activePortfolio().value() == 7; }));

    // Reading and setting treat 30 February differently: as stored text it is rejected as a whole,
    // but clamped keeps the month and lowers the day, so 02-28 is written.
    resultOf(state.registerView().fiscalYearStart().set(FiscalYearStart::clamped(2, 30)));
    EXPECT_EQ(first.db().getSetting(view_keys::fiscalYearStart), QStringLiteral("02-28"));
    resultOf(state.registerView().futureBillsMonths().set(13));
    EXPECT_EQ(first.db().getSetting(view_keys::futureBillsMonths), QStringLiteral("13"))
        << "refused: unchanged";
    // 18 is on the list of allowed horizons, so unlike 13 it must reach both the cell and the
    // stored text.
    resultOf(state.registerView().futureBillsMonths().set(18));
    EXPECT_EQ(dataOf(state.registerView().futureBillsMonths()), 18);
    EXPECT_EQ(first.db().getSetting(view_keys::futureBillsMonths), QStringLiteral("18"));
    state.lists().activePortfolio().set(3);
    EXPECT_EQ(first.db().getSetting(view_keys::activePortfolio), QStringLiteral("3"));

    sessions.setDatabase(&second);
    // Checked without a wait, since the value right after the switch is the point: neither the 3
    // set in the first document nor a loading state, but the fallback 1.
    EXPECT_EQ(state.lists().activePortfolio().value(), 1)
        << "1 until the new document's choice has been read";
    EXPECT_EQ(dataOf(state.registerView().fiscalYearStart()), FiscalYearStart::clamped(4, 1));
    EXPECT_FALSE(dataOf(state.registerView().duplicateCheckWarning()));
    // The second document has no horizon stored, so 0 here also proves that the 18 from the first
    // did not carry over.
    EXPECT_EQ(dataOf(state.registerView().futureBillsMonths()), 0);
}

TEST(FiscalYearStart, ParsesStrictlyAndClampsWhenSet)
{
    // Pairs of stored text and what it must read as. Two digits, a hyphen and two digits are
    // required, so 4-1, 04/01 and a leading space all fall back to 01-01. 02-29 is refused as
    // well, being a day that exists only in leap years, while 02-28 passes.
    const std::pair<const char *, const char *> reads[] = {
        {"04-01", "04-01"},
        {"02-28", "02-28"},
        {"02-29", "01-01"},
        {"02-30", "01-01"},
        {"4-1", "01-01"},
        {"04/01", "01-01"},
        {"13-01", "01-01"},
        {"00-10", "01-01"},
        {"12-00", "01-01"},
        {"", "01-01"},
        {"12-31", "12-31"},
        {" 04-01", "01-01"},
    };
    for (const auto &[text, stored] : reads)
        EXPECT_EQ(FiscalYearStart::parse(QString::fromLatin1(text)).stored(), QString::fromLatin1(stored))
            << text;
    EXPECT_EQ(FiscalYearStart::parse(std::nullopt), FiscalYearStart {});
    // Clamping moves each part to the nearest valid value: 0 and 0 become 01-01, month 13 becomes
    // 12, and day 31 in April becomes 30.
    EXPECT_EQ(FiscalYearStart::clamped(0, 0).stored(), QStringLiteral("01-01"));
    EXPECT_EQ(FiscalYearStart::clamped(13, 31).stored(), QStringLiteral("12-31"));
    EXPECT_EQ(FiscalYearStart::clamped(4, 31).toString(), QStringLiteral("FiscalYearStart(04-30)"));

    std::vector<int> allowed;
    // Runs one step past both ends, from -1 to 61, so that a negative horizon or one above 60
    // would show up in the list. Beyond 12 only 18, 24, 36, 48 and 60 may appear.
    for (int m = -1; m <= 61; ++m) {
        if (isAllowedFutureBillHorizon(m))
            allowed.push_back(m);
    }
    EXPECT_EQ(allowed, (std::vector {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 18, 24, 36, 48, 60}));
    EXPECT_EQ(parseFutureBillHorizon(QStringLiteral("24")), 24);
    // Text that is no whole number, or a number off the list, reads as 0. The exception is 060,
    // where the leading zero is accepted and gives 60, although the plus sign in +6 is not.
    // Wrapping the literal in std::string makes the comparison look at the characters instead of
    // the pointers.
    for (const char *bad : {"13", "abc", "", "1.5", "+6", "060"})
        EXPECT_EQ(parseFutureBillHorizon(QString::fromLatin1(bad)), bad == std::string("060") ? 60 : 0)
            << bad;
}

TEST_F(AppStateTest, UserFlagsReadOnceAndHoldWhatWasSet)
{
    user.setBool(user_keys::wholeLedgerDisclosureSeen, true);
    AppState state(overrides());
    // One flag is missing and one is stored, giving false and true. Both are compared as data
    // without a wait, so user flags must never pass through loading here.
    EXPECT_EQ(state.registerView().registerFiltersPanelOpen().value(), AsyncValue<bool>::data(false));
    EXPECT_EQ(state.registerView().wholeLedgerDisclosureSeen().value(), AsyncValue<bool>::data(true));
    state.registerView().registerFiltersPanelOpen().set(true);
    EXPECT_EQ(user.boolValue(user_keys::registerFiltersPanelOpen), true);
    EXPECT_EQ(state.registerView().registerFiltersPanelOpen().value(), AsyncValue<bool>::data(true));
}

TEST_F(AppStateTest, TheWholeLedgerNoticeIsSeenOnceForGoodAndNeverWhileACaptureIsPending)
{
    {
        // The inner scope ends this state before the store is checked, so what the next state
        // reads can come only from the saved flag.
        AppState state(overrides());
        DisclosureSeenCell &seen = state.registerView().wholeLedgerDisclosureSeen();
        EXPECT_EQ(seen.value(), AsyncValue<bool>::data(false)) << "missing: not seen";
        seen.markSeen();
        EXPECT_EQ(seen.value(), AsyncValue<bool>::data(true));
    }
    EXPECT_EQ(user.boolValue(user_keys::wholeLedgerDisclosureSeen), true);
    EXPECT_EQ(AppState(overrides()).registerView().wholeLedgerDisclosureSeen().value(),
        AsyncValue<bool>::data(true))
        << "after a restart";

    // Resets the stored flag, because the first half left it true and would hide the effect of the
    // pending capture.
    user.setBool(user_keys::wholeLedgerDisclosureSeen, false);
    AppState capturing(overrides());
    capturing.identity().captureTargetPresent().set(true);
    DisclosureSeenCell &seen = capturing.registerView().wholeLedgerDisclosureSeen();
    EXPECT_EQ(seen.value(), AsyncValue<bool>::data(true)) << "a pending capture counts as seen";
    // While a capture is pending, true is only an answer for the moment. Storing it would mark the
    // notice as seen for a user who was never shown it.
    seen.markSeen();
    EXPECT_EQ(user.boolValue(user_keys::wholeLedgerDisclosureSeen), false) << "and stores nothing";
}

TEST_F(AppStateTest, EachPrintRequestRaisesItsPagesCounterOnceAndThePageSeesEveryChange)
{
    AppState state(overrides());
    PrintRequestCells &requests = state.navigation().printRequests();
    EXPECT_EQ(requests.of(QStringLiteral("accounts")).value(), 0);
    int prints = 0;
    // The page's watch is on its counter before any request named it.
    const CellWatch page = requests.of(QStringLiteral("schedule")).subscribe([&] { ++prints; });
    // Asking twice by the same name must reach the same counter the page watches. The two requests
    // must also not be merged: the counter ends at 2 and the watcher has run twice.
    requestPrint(requests.of(QStringLiteral("schedule")));
    requestPrint(requests.of(QStringLiteral("schedule")));
    EXPECT_EQ(requests.of(QStringLiteral("schedule")).value(), 2);
    EXPECT_EQ(prints, 2);
    EXPECT_EQ(requests.of(QStringLiteral("portfolio")).value(), 0) << "another page's counter stays";
}

TEST_F(AppStateTest, UndoStateTable)
{
    AppState state(overrides());
    UndoStack &undo = state.document().undo();
    QStringList ran;
    // Makes an undo action that records its name before it may throw, so a failed run is visible
    // in ran too. The inner lambda is a coroutine and reads name and fail from the lambda object
    // itself, so whoever runs it must keep that object alive until the task has ended.
    auto action = [&](QString name, bool fail = false) {
        return [&ran, name, fail]() -> QCoro::Task<void> {
            ran << name;
            if (fail)
                throw std::runtime_error("cannot");
            co_return;
        };
    };
    int failures = 0;
    auto onFailure = [&] { ++failures; };

    resultOf(undo.undoLast(onFailure));
    EXPECT_EQ(failures, 0) << "nothing pending: no message";

    // The stack keeps one entry for undoing: pushing second displaces first, which is why first
    // never appears in ran.
    undo.push(QStringLiteral("first"), action(QStringLiteral("first")));
    undo.push(QStringLiteral("second"), action(QStringLiteral("second")));
    ASSERT_TRUE(undo.value().has_value());
    EXPECT_EQ(undo.value()->singleUndoLabel, QStringLiteral("second"));
    // clear takes away only the announcement. The value is empty afterwards, yet the entry can
    // still be undone until undoLast uses it up.
    undo.clear(); // announced → pending
    EXPECT_FALSE(undo.value().has_value());
    EXPECT_TRUE(undo.hasPending());
    resultOf(undo.undoLast(onFailure));
    resultOf(undo.undoLast(onFailure));
    EXPECT_EQ(ran, QStringList {QStringLiteral("second")}) << "the first never runs, the second once";

    undo.push(QStringLiteral("x"), action(QStringLiteral("x")));
    // Switching documents discards the entry itself, unlike clear, so the undoLast below finds
    // nothing and ran keeps its single name.
    sessions.setDatabase(&second);
    EXPECT_FALSE(undo.value().has_value());
    resultOf(undo.undoLast(onFailure));
    EXPECT_EQ(ran.size(), 1) << "an entry never runs against another document";

    // A failing action is used up like a successful one. The first undoLast reports the failure,
    // the second finds nothing to retry, so the count ends at 1.
    undo.push(QStringLiteral("y"), action(QStringLiteral("y"), true));
    resultOf(undo.undoLast(onFailure));
    resultOf(undo.undoLast(onFailure));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(ran.back(), QStringLiteral("y"));
}

// A notice store in memory that counts saves.
struct MemoryNoticeStore final : PreferenceStore<NumberFormatNoticeState> {
    // Empty means that nothing has been saved, which load passes on as nullopt; the test fills it
    // directly to imitate an earlier run.
    std::optional<NumberFormatNoticeState> stored;
    int saves = 0;
    QCoro::Task<std::optional<NumberFormatNoticeState>> load() override { co_return stored; }
    QCoro::Task<void> save(NumberFormatNoticeState v) override
    {
        ++saves;
        stored = v;
        co_return;
    }
};

TEST_F(AppStateTest, NumberFormatNoticeIsDueOnlyForAChangeFromTheSystemRegion)
{
    struct Case {
        std::optional<RegionLocale> region;
        bool regionRead;
        NumberFormatChoice choice;
        bool due;
        std::optional<NumberFormatNoticeState> after;
    };
    // The first two rows differ only in region: Germany writes numbers differently from 1,234.56,
    // so the notice is due, while for the US nothing changes and the state is closed as done. With
    // the region unread, automatic decides nothing and stays pending, even when a locale is given.
    // An explicit spaceComma needs no region and is due at once.
    const Case cases[] = {
        {loc("de", "DE"), true, NumberFormatChoice::automatic, true, NumberFormatNoticeState::pending},
        {loc("en", "US"), true, NumberFormatChoice::automatic, false, NumberFormatNoticeState::done},
        {std::nullopt, false, NumberFormatChoice::automatic, false, NumberFormatNoticeState::pending},
        {loc("de", "DE"), false, NumberFormatChoice::automatic, false, NumberFormatNoticeState::pending},
        {std::nullopt, false, NumberFormatChoice::spaceComma, true, NumberFormatNoticeState::pending},
    };
    for (const auto &c : cases) {
        // Store and state are new for each row, because the notice state is written back and a
        // done from one row would silence the next.
        MemoryNoticeStore notices;
        notices.stored = NumberFormatNoticeState::pending;
        AppState state({.supportBase = dir.path(),
            .sessions = &sessions,
            .userPreferences = &user,
            .launchNumberFormat = c.choice,
            .regionLocale = c.region,
            .numberRegionRead = c.regionRead,
            .numberFormatNoticeStore = &notices});
        auto &due = state.settings().numberFormatNoticeDue();
        ASSERT_TRUE(spinUntil([&] { return due.value().hasData(); }));
        EXPECT_EQ(*due.value().dataOrNull(), c.due);
        // Read without another wait, so a change to done must have been saved by the time the cell
        // has data.
        EXPECT_EQ(notices.stored, c.after);
        if (c.due) {
            state.settings().numberFormatNoticeDismissed().set(true);
            // Dismissing makes the cell work out its answer again, so its data may be absent for a
            // moment and has to be awaited before the dereference.
            ASSERT_TRUE(spinUntil([&] { return due.value().hasData(); }));
            EXPECT_FALSE(*due.value().dataOrNull()) << "dismissed in this run";
        }
    }
}

TEST_F(AppStateTest, TheLaunchNoticeIsDecidedOnceAndStored)
{
    AppState state(overrides());
    auto &notices = state.numberFormatNoticeStore();
    auto &numbers = state.numberFormatStore();
    const SupportFolder &folder = state.supportFolder();
    EXPECT_EQ(resultOf(loadLaunchNumberFormatNotice(notices, numbers, folder)), NumberFormatNoticeState::done)
        << "a fresh installation";

    // Removing the stored decision is what lets the next call decide afresh; otherwise it would
    // return the done saved above.
    QFile::remove(folder.filePath(QStringLiteral("number_format_notice.json")));
    // An empty file is enough: its presence in the support folder is what separates an existing
    // installation from a fresh one and turns the answer from done to pending.
    QFile home(folder.filePath(QStringLiteral("tillora.db")));
    ASSERT_TRUE(home.open(QIODevice::WriteOnly));
    home.close();
    EXPECT_EQ(
        resultOf(loadLaunchNumberFormatNotice(notices, numbers, folder)), NumberFormatNoticeState::pending);
    // A number format chosen now would lead to done if the decision were made again, so getting
    // pending proves that the stored state wins. Once the notice file is removed below, the same
    // choice does give done.
    resultOf(numbers.save(NumberFormatChoice::pointComma));
    EXPECT_EQ(
        resultOf(loadLaunchNumberFormatNotice(notices, numbers, folder)), NumberFormatNoticeState::pending)
        << "a stored state is kept";

    QFile::remove(folder.filePath(QStringLiteral("number_format_notice.json")));
    EXPECT_EQ(resultOf(loadLaunchNumberFormatNotice(notices, numbers, folder)), NumberFormatNoticeState::done)
        << "an upgrade that already chose a number format";

    // The first mark is the decimal one and the second separates groups, so a comma and a point
    // turn 1,234.56 into 1.234,56. With a point and an apostrophe, further down, the decimal mark
    // stays the same and the content comes without examples.
    const auto content = numberFormatNoticeContent({QStringLiteral(","), QStringLiteral(".")});
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->oldSample, QStringLiteral("1,234.56"));
    EXPECT_EQ(content->newSample, QStringLiteral("1.234,56"));
    EXPECT_EQ(content->examples->size(), 3);
    EXPECT_EQ(numberFormatNoticeContent({QStringLiteral("."), QStringLiteral("'")})->examples, std::nullopt);
}

} // namespace
} // namespace tl

namespace tl {
namespace {

// An identity service whose sessions the test hands out.
struct FakeAuth final : AuthService {
    // Empty until something watches the sessions, and calling an empty std::function throws, so a
    // test must have made the state subscribe before it delivers.
    std::function<void(AsyncValue<AuthSession>)> deliver;
    int watches = 0;
    // Keeps only the latest callback. The returned subscription is not connected to it, so
    // dropping that does not stop deliver from calling into the state, which must therefore still
    // be alive.
    std::unique_ptr<Subscription> watchSessions(std::function<void(AsyncValue<AuthSession>)> d) override
    {
        ++watches;
        deliver = std::move(d);
        return std::make_unique<Subscription>();
    }
    // Stays signed out whatever was delivered, so a user can reach the cells only through deliver.
    AuthSession current() const override { return AuthSession::signedOut(); }
    QCoro::Task<std::optional<QString>> forceFreshIdToken() override { co_return std::nullopt; }
};

TEST(IdentityCells, TheAccountKeyIsLookedUpOnlyForASignedInUser)
{
    QTemporaryDir dir;
    FakeAuth auth;
    std::vector<QString> asked;
    AppState state({.supportBase = dir.path(),
        .identity = {.authService = &auth},
        .services = {.localKeyPresent = [&](QString uid) -> QCoro::Task<bool> {
            // Records each lookup, which is how the test sees that the key store was or was not
            // asked. The uid is taken by value, so the coroutine owns its copy for as long as it
            // runs.
            asked.push_back(uid);
            co_return uid == QStringLiteral("u1");
        }}});
    // Held to the end of the test so that the cell stays in use and follows each session delivered
    // below.
    auto lease = state.services().localKeyPresent().lease();
    auth.deliver(AsyncValue<AuthSession>::data(AuthSession::signedOut()));
    ASSERT_TRUE(state.services().localKeyPresent().value().hasData());
    EXPECT_FALSE(*state.services().localKeyPresent().value().dataOrNull());
    EXPECT_TRUE(asked.empty()) << "signed out: the key store is not read";
    auth.deliver(AsyncValue<AuthSession>::data({.userId = QStringLiteral("u1")}));
    ASSERT_TRUE(state.services().localKeyPresent().value().hasData());
    EXPECT_TRUE(*state.services().localKeyPresent().value().dataOrNull());
    // Moving straight from u1 to u2 must trigger a new lookup and not reuse the answer true. The
    // list then holds one entry per user, and the signed-out session has added none.
    auth.deliver(AsyncValue<AuthSession>::data({.userId = QStringLiteral("u2")}));
    EXPECT_FALSE(*state.services().localKeyPresent().value().dataOrNull());
    EXPECT_EQ(asked, (std::vector<QString> {QStringLiteral("u1"), QStringLiteral("u2")}));
}

TEST(IdentityCells, UserCellsFollowTheLatestSession)
{
    QTemporaryDir dir;
    FakeAuth auth;
    ProviderAccountActions provider;
    AppState state(
        {.supportBase = dir.path(), .identity = {.authService = &auth, .signInActions = &provider}});
    IdentityCells &id = state.identity();
    EXPECT_EQ(id.currentUserUid().value(), std::nullopt) << "nothing before the first session";
    auth.deliver(
        AsyncValue<AuthSession>::data({.userId = QStringLiteral("u1"), .email = QStringLiteral("a@b.c")}));
    EXPECT_EQ(id.currentUserUid().value(), QStringLiteral("u1"));
    EXPECT_EQ(id.currentUserEmail().value(), QStringLiteral("a@b.c"));
    auth.deliver(AsyncValue<AuthSession>::data(AuthSession::signedOut()));
    EXPECT_EQ(id.currentUserUid().value(), std::nullopt);
    EXPECT_EQ(id.currentUserEmail().value(), std::nullopt);

    id.captureTargetPresent().set(true);
    // A pending capture must not alter the session: it still holds the last one delivered, signed
    // out.
    EXPECT_EQ(id.session().item(), AuthSession::signedOut());
    EXPECT_EQ(id.providerAccountActions().value(), &provider);
    // The same object is offered through two interfaces. The cast gives the address of its
    // AccountBasics part, which may differ from the address of the whole object.
    EXPECT_EQ(id.accountBasics().value(), static_cast<AccountBasics *>(&provider));

    // Plain sign-in actions lack the provider interface, so the two cells that need it hold null,
    // while account deletion still gets the object.
    SignInActions plain;
    AppState other({.supportBase = dir.path(), .identity = {.signInActions = &plain}});
    EXPECT_EQ(other.identity().providerAccountActions().value(), nullptr);
    EXPECT_EQ(other.identity().accountBasics().value(), nullptr);
    EXPECT_EQ(other.identity().accountDeletionActions().value(), &plain);
    EXPECT_EQ(other.identity().session().item(), AuthSession::signedOut())
        << "the stand-in service is signed out";
}

} // namespace
} // namespace tl

namespace tl {
namespace {

TEST_F(AppStateTest, PortfolioListsFollowTheActivePortfolioAndBudgetsLiveWhileRead)
{
    AppState state(overrides());
    EXPECT_TRUE(state.lists().scopedAccounts().value().isLoading());
    // Taken after the scoped list has been read, so its watch is already counted. An equal count
    // after the portfolio changes means that the old watch was replaced and not joined by a second
    // one.
    const int before = first.liveWatches();
    state.lists().activePortfolio().set(2);
    EXPECT_EQ(first.liveWatches(), before) << "the old portfolio's watch went first";
    EXPECT_TRUE(state.lists().scopedAccounts().value().isLoading());

    const DateRange march(QDate(2026, 3, 1), QDate(2026, 3, 31));
    {
        // The handle lives only inside this block, since its release is what the last check is
        // about. Reading the budgets is also what builds the limit history they depend on.
        auto budgets = state.lists().categoryBudgets(march);
        EXPECT_TRUE(budgets->value().isLoading());
        EXPECT_TRUE(state.lists().budgetLimitHistory().isBuilt());
        // Budgets are put together from categories and limit records, so both lists are pushed
        // before data is expected. Two empty lists give an empty result, which still counts as
        // data.
        first.push(QList<db::Category> {});
        first.push(QList<db::BudgetLimitHistoryData> {});
        ASSERT_TRUE(budgets->value().hasData());
        EXPECT_TRUE(budgets->value().dataOrNull()->empty());
    }
    EXPECT_FALSE(state.lists().budgetLimitHistory().isBuilt())
        << "month records are dropped when no budget reads them";
}

} // namespace
} // namespace tl
