/*
 * Tests how scheduled transactions are stored, booked, skipped, entered by hand, finished and
 * restored, and how their split lines and tags are packed into JSON. A booking names the day it
 * expects. If that is still the schedule's next date, the amount is worked out, the lines are
 * decoded, a transaction is written under a uid derived from schedule and day, and the next date
 * moves on. A faked amount source decides what formulas yield, so no real calculation takes part.
 * Most tests seed rows directly with an old stamp, act through the store, then read the row back.
 */
#include "entity_fixture.h"
#include "tl_core/message_ids.h"
#include "tl_core/enums.h"
#include "tl_core/ids/uid.h"
#include "tl_l10n/app_localizations.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_failure.h"
#include "tl_store/transaction_store.h"

#include <limits>

using namespace tl;
using namespace tl::db;

namespace {

// The scheduled-amount routines as a stand-in: stored amounts without a
// formula, a set answer with one.
class FakeAmounts : public ScheduleAmounts {
public:
    // The counter shows when the store loads a context itself, as opposed to using a loader passed
    // in by the caller.
    std::unique_ptr<ScheduleAmountContext> loadScheduleAmountSource(
        AppDatabase &, const ScheduledTransaction &) override
    {
        ++loads;
        return std::make_unique<ScheduleAmountContext>();
    }
    // The checks run in this order because a schedule without a formula needs no context. With a
    // formula, a missing context is reported as notCalculable, and only then does the preset
    // answer apply. The date is ignored.
    ScheduleWorkedOut scheduleAmountOn(
        const ScheduledTransaction &schedule, QDate, ScheduleAmountContext *context) override
    {
        if (!scheduleHasFormula(schedule))
            return {.amount = schedule.amount, .transferAmount = schedule.transferAmount};
        if (!context)
            return {.fromFormula = true, .fault = AmountExpressionFault::notCalculable};
        return formulaAnswer;
    }
    int loads = 0;
    ScheduleWorkedOut formulaAnswer;
};

class ScheduleStoreTest : public EntityFixture {
protected:
    // The base set-up has to come first, as the account is inserted into the database it prepares.
    void SetUp() override
    {
        EntityFixture::SetUp();
        account = addAccount(QStringLiteral("A"));
    }
    // Each call builds a new store, so no state carries over between calls except through the
    // database and the shared amounts object. The currency check is fixed to true, which takes
    // account currencies out of most tests.
    ScheduleStore store()
    {
        return ScheduleStore(db,
            {.amounts = &amounts,
                .accountsShareCurrency = [](AppDatabase &, std::int64_t, std::int64_t) { return true; }});
    }
    // The defaults describe a live monthly schedule of 50, next due on 5 March 2025, with no end
    // and no payment limit. Tests name only the fields they care about.
    struct Sched {
        QString amount = QStringLiteral("50");
        int type = 2;
        std::optional<QString> children = std::nullopt;
        std::optional<QString> formula = std::nullopt;
        QDate next = QDate(2025, 3, 5);
        int frequency = 4;
        std::optional<std::int64_t> remaining = std::nullopt;
        std::optional<QDate> end = std::nullopt;
        std::optional<QDate> lastPosted = std::nullopt;
        bool deleted = false;
    };
    // Writes to the table directly, not through the store, because the store would stamp the row
    // with the current time and the tests need the old stamp for comparison.
    std::int64_t addSchedule(const Sched &s)
    {
        ScheduledTransactionsCompanion c;
        c.accountId = account;
        c.type = s.type;
        c.amount = Decimal::parse(s.amount);
        c.frequencyCode = s.frequency;
        // The anchor falls on the 5th like the default next date, so monthly steps land on the
        // 5th: 5 March, 5 April, 5 May.
        c.anchorDate = QDate(2025, 1, 5);
        c.nextDate = s.next;
        c.endDate = detail::present(s.end);
        c.remainingPayments = detail::present(s.remaining);
        c.lastPostedDate = detail::present(s.lastPosted);
        c.children = detail::present(s.children);
        c.updatedAt = oldStamp();
        if (s.deleted)
            c.deletedAt = oldStamp();
        c.amountExpression = detail::present(s.formula);
        return tables().scheduledTransactions().insert(c);
    }
    ScheduledTransaction schedule(std::int64_t id) { return store().getScheduledTransaction(id); }
    // Needs at least one line or tag. With neither, the encoder returns no text and the
    // dereference would have nothing to read.
    QString lines(std::initializer_list<WireLine> wire, QStringList tags = {})
    {
        return *encodeScheduleChildren(WireChildren {.lines = wire, .tags = tags});
    }

    FakeAmounts amounts;
    std::int64_t account = 0;
};

// An empty issue means the lines are accepted.
struct ReadCase {
    const char *name;
    QStringList amounts;
    QString parent;
    int type;
    std::optional<ScheduleLinesIssue> issue;
};

class ReadLinesTest : public ScheduleStoreTest, public ::testing::WithParamInterface<ReadCase> { };

TEST_P(ReadLinesTest, TotalsAreComparedWithTheAbsoluteAmount)
{
    // The lines need a category that exists, or a missing reference would be reported instead of
    // the total being judged.
    const QString food = *uidOf(QStringLiteral("categories"), addCategory(QStringLiteral("Food")));
    QList<WireLine> wire;
    for (const QString &a : GetParam().amounts)
        wire.append(WireLine {.a = a, .k = food});
    const auto read = store().readScheduleLinesOf(encodeScheduleChildren({.lines = wire}),
        Decimal::parse(GetParam().parent), fromCode<TransactionType>(GetParam().type));
    EXPECT_EQ(read.issue, GetParam().issue);
    // All lines are returned even when there is an issue, so a caller can still show what was
    // stored.
    EXPECT_EQ(read.lines.size(), GetParam().amounts.size());
}

// The lines are summed with their signs and compared with the parent's absolute amount. 30 + 20
// fits both 50 and -50, but -30 - 20 = -50 does not equal 50. The transfer's single line adds up
// and is refused all the same, because a transfer may not have lines.
INSTANTIATE_TEST_SUITE_P(Totals, ReadLinesTest,
    ::testing::Values(
        ReadCase {"Add", {QStringLiteral("30"), QStringLiteral("20")}, QStringLiteral("50"), 2, {}},
        ReadCase {
            "NegativeParent", {QStringLiteral("30"), QStringLiteral("20")}, QStringLiteral("-50"), 2, {}},
        ReadCase {"Short", {QStringLiteral("30"), QStringLiteral("20")}, QStringLiteral("60"), 2,
            ScheduleLinesIssue::doNotTotal},
        ReadCase {"NegativeLines", {QStringLiteral("-30"), QStringLiteral("-20")}, QStringLiteral("-50"), 2,
            ScheduleLinesIssue::doNotTotal},
        ReadCase {"Transfer", {QStringLiteral("50")}, QStringLiteral("50"), 3,
            ScheduleLinesIssue::transferSchedule}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScheduleStoreTest, LinesIssuesComeInTheirOrder)
{
    const auto trashedCategory = addCategory(QStringLiteral("Old"));
    exec(QStringLiteral("UPDATE categories SET deleted_at = 5 WHERE id = ?"), {trashedCategory});
    const QString oldUid = *uidOf(QStringLiteral("categories"), trashedCategory);
    ScheduleStore s = store();

    EXPECT_EQ(
        s.readScheduleLinesOf(QStringLiteral("{not json"), Decimal(1), TransactionType::withdrawal).issue,
        ScheduleLinesIssue::malformed);
    // No text and empty text both mean "no lines": a default result without an issue, unlike text
    // that cannot be parsed.
    EXPECT_EQ(
        s.readScheduleLinesOf(std::nullopt, Decimal(1), TransactionType::withdrawal), ScheduleLinesRead {});
    EXPECT_EQ(
        s.readScheduleLinesOf(QString(), Decimal(1), TransactionType::withdrawal), ScheduleLinesRead {});

    const auto formulaTransfer = s.readScheduleLinesOf(
        lines({WireLine {.a = QStringLiteral("1"), .f = QStringLiteral("Balance(\"A\")")}}), Decimal(1),
        TransactionType::transfer);
    // Formulas are collected although the lines are refused, so they can be reported along with
    // the issue.
    EXPECT_EQ(formulaTransfer.issue, ScheduleLinesIssue::transferSchedule);
    EXPECT_EQ(formulaTransfer.formulas, QStringList({QStringLiteral("Balance(\"A\")")}));

    const auto missing
        = s.readScheduleLinesOf(lines({WireLine {.a = QStringLiteral("1"), .k = QStringLiteral("nope")}}),
            Decimal(1), TransactionType::withdrawal);
    EXPECT_EQ(missing.issue, ScheduleLinesIssue::missingReference);
    // The line itself is kept; only its category stays empty, because the uid matches no row.
    EXPECT_FALSE(missing.lines[0].categoryId.has_value());

    // Three lenient rules at once: a trashed category still resolves, an amount that is not a
    // number reads as 0, and without a parent amount no total is compared. Hence there is no
    // issue.
    const auto trashed = s.readScheduleLinesOf(
        lines({WireLine {.a = QStringLiteral("oops"), .k = oldUid, .c = QStringLiteral("c")}}), std::nullopt,
        TransactionType::withdrawal);
    EXPECT_FALSE(trashed.issue.has_value());
    EXPECT_EQ(trashed.lines[0].categoryId, trashedCategory);
    EXPECT_EQ(trashed.lines[0].amount, Decimal(0));
    EXPECT_EQ(trashed.lines[0].comment, QStringLiteral("c"));
}

TEST_F(ScheduleStoreTest, EncodingNamesRowsByUidAndSortsTags)
{
    ScheduleStore s = store();
    EXPECT_FALSE(s.encodeScheduleLines({}).has_value());
    const auto nine = addTag(QStringLiteral("nine"));
    const auto three = addTag(QStringLiteral("three"));
    const auto five = addTag(QStringLiteral("five"));
    // The ids are set in two steps. Moving them all up by 100 first makes room, so that giving out
    // 9, 3 and 5 cannot collide with a tag that still holds one of these ids.
    exec(QStringLiteral("UPDATE tags SET id = id + 100"));
    const QList<std::int64_t> ids = {nine + 100, three + 100, five + 100};
    exec(QStringLiteral("UPDATE tags SET id = CASE id WHEN ? THEN 9 WHEN ? THEN 3 ELSE 5 END"),
        {ids[0], ids[1]});
    const auto text = s.encodeScheduleLines(
        {SplitDraft {.categoryId = addCategory(QStringLiteral("F")), .amount = Decimal::parse("12.50")}},
        {9, 3, 5});
    const auto decoded = decodeScheduleChildren(text);
    ASSERT_TRUE(decoded.has_value());
    // Passed as 9, 3, 5 and stored as 3, 5, 9: tags are ordered by row id before being written as
    // uids, so the same set gives the same text whatever the order of selection.
    EXPECT_EQ(decoded->tags,
        QStringList({*uidOf(QStringLiteral("tags"), 3), *uidOf(QStringLiteral("tags"), 5),
            *uidOf(QStringLiteral("tags"), 9)}));
    // Amounts are written without trailing zeros, 12.50 as 12.5.
    EXPECT_EQ(decoded->lines[0].a, QStringLiteral("12.5"));

    const auto bare = addCategory(QStringLiteral("NoUid"));
    // Lines refer to categories by uid, so a row without one cannot be written down. The encoder
    // refuses instead of dropping the category.
    exec(QStringLiteral("UPDATE categories SET uid = NULL WHERE id = ?"), {bare});
    try {
        (void)s.encodeScheduleLines({SplitDraft {.categoryId = bare, .amount = Decimal(1)}});
        FAIL() << "no refusal";
    } catch (const StoreStateFailure &e) {
        EXPECT_EQ(e.message(), msg::storeRowUnnamed());
        EXPECT_EQ(e.detail(),
            QStringLiteral("categories row ") + QString::number(bare)
                + QStringLiteral(" has no uid: a schedule cannot name it"));
    }
}

TEST_F(ScheduleStoreTest, SchedulesNamingIgnoresAUidOnlyInAComment)
{
    // The same uid is placed in a line's comment, in a line's category and in the tags. All three
    // texts contain it, so a plain text search would find one schedule too many.
    const QString target = *uidOf(QStringLiteral("categories"), addCategory(QStringLiteral("F")));
    const auto inComment
        = addSchedule({.children = lines({WireLine {.a = QStringLiteral("1"), .c = target}})});
    const auto inLine = addSchedule({.children = lines({WireLine {.a = QStringLiteral("1"), .k = target}})});
    const auto inTags = addSchedule({.children = lines({}, {target}), .deleted = true});
    QList<std::int64_t> found;
    for (const auto &[children, row] : store().schedulesNaming(target))
        found.append(row.id);
    // The trashed schedule is found too, since it may be restored and still names the row.
    EXPECT_EQ(found, QList<std::int64_t>({inLine, inTags}));
    (void)inComment;
}

TEST_F(ScheduleStoreTest, OccurrenceUidIsDerivedFromThePaddedDay)
{
    EXPECT_EQ(occurrenceTransactionUid(QStringLiteral("s1"), QDate(2025, 3, 5)),
        derivedUid(QStringLiteral("sched"), {QStringLiteral("s1"), QStringLiteral("2025-03-05")}));
    // The year is padded to four digits, so 999 becomes 0999. The uid depends on the exact text of
    // the day, and an unpadded year would give a different one.
    EXPECT_EQ(occurrenceTransactionUid(QStringLiteral("s1"), QDate(999, 1, 2)),
        derivedUid(QStringLiteral("sched"), {QStringLiteral("s1"), QStringLiteral("0999-01-02")}));
}

TEST_F(ScheduleStoreTest, BookingTwiceAddsOneTransaction)
{
    const auto tag = addTag(QStringLiteral("t"));
    const auto category = addCategory(QStringLiteral("F"));
    const auto id = addSchedule({.children
        = lines({WireLine {.a = QStringLiteral("50"), .k = *uidOf(QStringLiteral("categories"), category)}},
            {*uidOf(QStringLiteral("tags"), tag)})});
    const auto uid = *schedule(id).uid;
    ScheduleStore s = store();
    EXPECT_EQ(s.postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), {}, ScheduleBookingMode::press),
        SchedulePostOutcome::booked);
    // The first booking moved the next date to 5 April, so 5 March no longer matches and nothing
    // is written.
    EXPECT_EQ(s.postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), {}, ScheduleBookingMode::press),
        SchedulePostOutcome::stale);
    EXPECT_EQ(count(QStringLiteral("transactions")), 1);
    const auto booked = selectRows(tables().transactions()).value(0);
    EXPECT_EQ(booked.uid, occurrenceTransactionUid(uid, QDate(2025, 3, 5)));
    EXPECT_EQ(booked.amount, Decimal(50));
    // The stored line and tag become a split and a tag link of the new transaction.
    EXPECT_EQ(count(QStringLiteral("transaction_splits")), 1);
    EXPECT_EQ(count(QStringLiteral("transaction_tags")), 1);
    EXPECT_EQ(schedule(id).nextDate, QDate(2025, 4, 5));
    EXPECT_EQ(schedule(id).lastPostedDate, QDate(2025, 3, 5));

    // Booked on another device and then deleted here: only moved on.
    exec(QStringLiteral("UPDATE transactions SET uid = ?, deleted_at = 9"),
        {occurrenceTransactionUid(uid, QDate(2025, 4, 5))});
    // April's uid is already taken, if only by a trashed row. That counts as booked: no second
    // transaction is added, yet the schedule moves to 5 May so that it does not keep asking for
    // April.
    EXPECT_EQ(s.postScheduledOccurrenceOutcome(id, QDate(2025, 4, 5), {}, ScheduleBookingMode::launch),
        SchedulePostOutcome::advancedOnly);
    EXPECT_EQ(count(QStringLiteral("transactions")), 1);
    EXPECT_EQ(schedule(id).nextDate, QDate(2025, 5, 5));
}

TEST_F(ScheduleStoreTest, ATransferInOneCurrencyBooksTheAbsoluteAmountOnTheOtherSide)
{
    const auto other = addAccount(QStringLiteral("B"));
    const auto id = addSchedule({.amount = QStringLiteral("-40"), .type = 3});
    // The stored transfer amount of 1 is deliberately wrong. Between accounts of one currency it
    // must be ignored in favour of the schedule's own amount.
    exec(QStringLiteral("UPDATE scheduled_transactions SET transfer_account_id = ?, transfer_amount = '1'"),
        {other});
    // This store gets no currency check of its own, unlike store(), so the built-in comparison of
    // the two accounts is exercised.
    ScheduleStore s(db, {.amounts = &amounts});
    EXPECT_EQ(s.postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), {}, ScheduleBookingMode::press),
        SchedulePostOutcome::booked);
    const auto booked = selectRows(tables().transactions()).value(0);
    EXPECT_EQ(booked.transferAccountId, other);
    // -40 arrives as 40: the other side receives the absolute amount.
    EXPECT_EQ(booked.transferAmount, Decimal(40));
    EXPECT_FALSE(booked.transferState.has_value());
}

TEST_F(ScheduleStoreTest, HeldLinesRollTheBookingBack)
{
    // Children that cannot be read hold the booking back: the user's split would be lost if the
    // transaction were booked without it.
    const auto id = addSchedule({.children = QStringLiteral("{broken")});
    try {
        (void)store().postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), {}, ScheduleBookingMode::launch);
        FAIL() << "no refusal";
    } catch (const ScheduleLinesHeldFailure &e) {
        EXPECT_EQ(e.issue(), ScheduleLinesIssue::malformed);
        EXPECT_EQ(e.message(), msg::storeScheduleLinesHeld());
        EXPECT_TRUE(e.detail().contains(QStringLiteral("ScheduleLinesIssue.malformed")));
    }
    EXPECT_EQ(count(QStringLiteral("transactions")), 0);
    // The failure leaves both halves untouched, so the same occurrence can be booked once the
    // lines are repaired.
    EXPECT_EQ(schedule(id).nextDate, QDate(2025, 3, 5));
}

TEST_F(ScheduleStoreTest, AFormulaThatComesToZeroWaitsAtLaunchAndBooksOnPress)
{
    const auto id = addSchedule({.formula = QStringLiteral("Balance(\"A\")")});
    // A formula result of zero is a valid amount without a fault. At launch nobody is there to
    // confirm it, so the occurrence stays due; an explicit press books it as 0.
    amounts.formulaAnswer = {.amount = Decimal(0), .fromFormula = true};
    ScheduleStore s = store();
    EXPECT_EQ(s.postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), {}, ScheduleBookingMode::launch),
        SchedulePostOutcome::notPostedZero);
    EXPECT_EQ(schedule(id).nextDate, QDate(2025, 3, 5));
    // No loader was passed, so the store fetched the context through the amounts object, once.
    EXPECT_EQ(amounts.loads, 1);
    int loaderCalls = 0;
    const AmountSourceLoader loader = [&](const ScheduledTransaction &) {
        ++loaderCalls;
        return std::make_unique<ScheduleAmountContext>();
    };
    EXPECT_EQ(s.postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), loader, ScheduleBookingMode::press),
        SchedulePostOutcome::booked);
    // With a loader given, the context comes from it, and it is asked only once for this booking.
    EXPECT_EQ(loaderCalls, 1);
    EXPECT_EQ(selectRows(tables().transactions()).value(0).amount, Decimal(0));
}

TEST_F(ScheduleStoreTest, AFormulaWithoutAnAmountIsReportedOnlyOnPress)
{
    const auto id = addSchedule({.formula = QStringLiteral("Balance(\"A\")")});
    amounts.formulaAnswer = {.fromFormula = true,
        .fault = AmountExpressionFault::unknownAccount,
        .faultText = QStringLiteral("No account is named A.")};
    ScheduleStore s = store();
    // The same fault is a quiet outcome at launch but an exception on a press, where the reason
    // has to reach the user.
    EXPECT_EQ(s.postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), {}, ScheduleBookingMode::launch),
        SchedulePostOutcome::cannotWorkOut);
    try {
        (void)s.postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), {}, ScheduleBookingMode::press);
        FAIL() << "no refusal";
    } catch (const ScheduleFormulaFailure &e) {
        // The failure carries the fault and its ready-made text unchanged from the calculation,
        // besides the general message.
        EXPECT_EQ(e.fault(), AmountExpressionFault::unknownAccount);
        EXPECT_EQ(e.faultText(), QStringLiteral("No account is named A."));
        EXPECT_EQ(e.message(), msg::storeScheduleFormulaNoAmount());
        EXPECT_EQ(e.detail(), QStringLiteral("AmountExpressionFault.unknownAccount"));
    }
    EXPECT_EQ(count(QStringLiteral("transactions")), 0);
}

TEST_F(ScheduleStoreTest, TheLastOccurrenceFinishesTheSchedule)
{
    const auto id = addSchedule({.remaining = 1});
    (void)store().postScheduledOccurrenceOutcome(id, QDate(2025, 3, 5), {}, ScheduleBookingMode::press);
    // One payment was left, so this booking uses it up. The schedule goes to the trash, and its
    // next date stays on the day just booked instead of moving to April. Restoring relies on that
    // trace.
    const auto row = schedule(id);
    EXPECT_TRUE(row.deletedAt.has_value());
    EXPECT_EQ(row.nextDate, QDate(2025, 3, 5));
    EXPECT_EQ(row.lastPostedDate, QDate(2025, 3, 5));
    EXPECT_EQ(row.remainingPayments, 0);
}

TEST_F(ScheduleStoreTest, RestoringTellsAFinishedScheduleFromADeletedOne)
{
    ScheduleStore s = store();
    // Last posted in February with March still ahead: this schedule was deleted midway. Restoring
    // only lifts it out of the trash, keeps its next date and returns false.
    const auto byUser = addSchedule({.lastPosted = QDate(2025, 2, 5), .deleted = true});
    EXPECT_FALSE(s.restoreScheduledTransaction(byUser));
    EXPECT_FALSE(schedule(byUser).deletedAt.has_value());
    EXPECT_EQ(schedule(byUser).nextDate, QDate(2025, 3, 5));
    EXPECT_GT(updatedSecs(QStringLiteral("scheduled_transactions"), byUser), oldSecs());

    // Here the last posted day equals the next date, the mark of a finished schedule.
    const auto finished = addSchedule(
        {.remaining = 0, .end = QDate(2025, 3, 5), .lastPosted = QDate(2025, 3, 5), .deleted = true});
    EXPECT_TRUE(s.restoreScheduledTransaction(finished));
    const auto row = schedule(finished);
    EXPECT_FALSE(row.deletedAt.has_value());
    // Restoring a finished schedule moves it on by one step and drops both limits. Had the end of
    // 5 March or the 0 remaining payments stayed, the new date of 5 April would already lie beyond
    // them.
    EXPECT_EQ(row.nextDate, QDate(2025, 4, 5));
    EXPECT_FALSE(row.remainingPayments.has_value());
    EXPECT_FALSE(row.endDate.has_value());

    EXPECT_THROW((void)s.restoreScheduledTransaction(4242), StoreStateFailure);
    s.purgeScheduledTransaction(finished);
    // The purge removes the row itself, so only the other restored schedule is left.
    EXPECT_EQ(count(QStringLiteral("scheduled_transactions")), 1);
}

TEST_F(ScheduleStoreTest, ListsSplitLiveDueAndDeleted)
{
    const auto later = addSchedule({.next = QDate(2025, 6, 1)});
    const auto sooner = addSchedule({.next = QDate(2025, 2, 1)});
    const auto gone = addSchedule({.deleted = true});
    ScheduleStore s = store();
    // On 1 March the schedule of 1 February is overdue and counts; the one of 1 June does not, and
    // neither does the trashed one.
    const QList<ScheduledTransaction> due = s.dueScheduledTransactions(1, QDate(2025, 3, 1));
    ASSERT_EQ(due.size(), 1);
    EXPECT_EQ(due[0].id, sooner);
    const auto live = s.scheduledTransactions(1);
    ASSERT_EQ(live.size(), 2);
    // Live schedules are ordered by next date: the one inserted second comes first.
    EXPECT_EQ(live[0].id, sooner);
    EXPECT_EQ(live[1].id, later);
    EXPECT_EQ(s.deletedScheduledTransactions(1).value(0).id, gone);
}

} // namespace

namespace {

TEST(ScheduleChildrenCodec, RoundTripsAndRefusesWhatIsNotChildren)
{
    // The amount keeps its trailing zero through the round trip, as the codec treats it as text;
    // only the code that builds lines from drafts shortens numbers.
    const WireChildren children {
        .lines = {WireLine {
            .a = QStringLiteral("1.10"), .k = QStringLiteral("k1"), .u = 7, .g = QStringLiteral("g")}},
        .tags = {QStringLiteral("t1")}};
    EXPECT_EQ(decodeScheduleChildren(encodeScheduleChildren(children)), children);
    // Empty parts are left out of the JSON, and with neither lines nor tags there is no text at
    // all.
    EXPECT_EQ(encodeScheduleChildren({.lines = {}, .tags = {QStringLiteral("t")}}),
        QStringLiteral("{\"t\":[\"t\"]}"));
    EXPECT_FALSE(encodeScheduleChildren({}).has_value());
    // Refused are a top-level array, an amount given as a number, lines that are not an array, a
    // tag that is not a string, and text that is not JSON.
    for (const QString &bad : {QStringLiteral("[1,2]"), QStringLiteral("{\"s\":[{\"a\":1.1}]}"),
             QStringLiteral("{\"s\":{}}"), QStringLiteral("{\"t\":[3]}"), QStringLiteral("nope")})
        EXPECT_FALSE(decodeScheduleChildren(bad).has_value()) << bad.toStdString();

    // The update time is an exact 64-bit integer both ways.
    for (const std::int64_t u : {(std::int64_t(1) << 53) + 1, std::numeric_limits<std::int64_t>::max(),
             std::numeric_limits<std::int64_t>::min()}) {
        // 2^53 + 1 is the first whole number a double cannot hold, so a codec that went through
        // doubles would change it. The two 64-bit limits test the ends of the range.
        const WireChildren one {.lines = {WireLine {.a = QStringLiteral("1"), .u = u}}};
        const std::optional<QString> text = encodeScheduleChildren(one);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->contains(QString::number(u))) << text->toStdString();
        EXPECT_EQ(decodeScheduleChildren(text), one) << u;
    }
    // Outside the range, just one above the maximum, fractional, quoted and boolean values are all
    // refused, and with them the whole text; none is rounded or clamped.
    for (const char *u : {"1e30", "-1e30", "9223372036854775808", "1.5", "\"7\"", "true"}) {
        const QString text = QStringLiteral("{\"s\":[{\"a\":\"1\",\"u\":%1}]}").arg(QLatin1StringView(u));
        EXPECT_FALSE(decodeScheduleChildren(text).has_value()) << u;
    }
}

TEST(ScheduleChildrenCodec, RewriteReportsOnlyRealChanges)
{
    const WireChildren children {.lines = {WireLine {.a = QStringLiteral("1"), .x = QStringLiteral("acc")}},
        .tags = {QStringLiteral("t1"), QStringLiteral("t2")}};
    // Mapping the account to itself changes nothing, so no result is returned and the caller can
    // tell that there is nothing to write.
    EXPECT_FALSE(
        rewriteScheduleChildren(children, {.account = [](const QString &u) { return u; }}).has_value());
    const auto dropped = rewriteScheduleChildren(
        children, {.keepTag = [](const QString &t) { return t != QStringLiteral("t1"); }});
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->tags, QStringList({QStringLiteral("t2")}));
    EXPECT_EQ(dropped->lines, children.lines);
}

} // namespace

namespace {

TEST_F(ScheduleStoreTest, AddUpdateAndDeleteAreStamped)
{
    ScheduleStore s = store();
    ScheduledTransactionsCompanion c;
    c.accountId = account;
    c.type = 2;
    c.amount = Decimal::parse("12");
    c.frequencyCode = 4;
    c.anchorDate = QDate(2025, 1, 5);
    c.nextDate = QDate(2025, 1, 5);
    const std::int64_t id = s.addScheduledTransaction(c);
    const std::int64_t added = updatedSecs(QStringLiteral("scheduled_transactions"), id);
    EXPECT_GT(added, oldSecs());
    // Fields not set in the companion stay as they are, which is why the amount is still 12 after
    // the update.
    ScheduledTransactionsCompanion change;
    change.comment = QStringLiteral("rent");
    s.updateScheduledTransaction(id, change);
    EXPECT_EQ(schedule(id).comment, QStringLiteral("rent"));
    EXPECT_EQ(schedule(id).amount, Decimal(12));
    const std::int64_t edited = updatedSecs(QStringLiteral("scheduled_transactions"), id);
    // Strictly newer, although the two writes follow each other at once: an edit has to be
    // recognisable as later than the insert.
    EXPECT_GT(edited, added);
    s.deleteScheduledTransaction(id);
    EXPECT_TRUE(schedule(id).deletedAt.has_value());
    // Deleting adds deleted_at and leaves the stamp of the last edit.
    EXPECT_EQ(updatedSecs(QStringLiteral("scheduled_transactions"), id), edited);
}

TEST_F(ScheduleStoreTest, SkippingMovesOnlyTheNextDate)
{
    const auto monthly = addSchedule({.remaining = 5});
    const auto moved = addSchedule({.next = QDate(2025, 4, 5)});
    const auto ending = addSchedule({.frequency = 8}); // once: no successor
    ScheduleStore s = store();
    // Each entry gives the expected next date, the schedule and the number of steps. Only the
    // first takes effect, so 3 skipped occurrences are reported: the second expects a date that
    // has passed on, the third has no next occurrence.
    EXPECT_EQ(s.skipScheduledOccurrences({{QDate(2025, 3, 5), monthly, 3}, {QDate(2025, 3, 5), moved, 2},
                  {QDate(2025, 3, 5), ending, 4}}),
        3);
    // Three monthly steps from 5 March lead to 5 June. A skip is not a payment, so the remaining
    // count and the last posted date do not change.
    EXPECT_EQ(schedule(monthly).nextDate, QDate(2025, 6, 5));
    EXPECT_EQ(schedule(monthly).remainingPayments, 5);
    EXPECT_EQ(schedule(monthly).lastPostedDate, std::nullopt);
    EXPECT_EQ(schedule(moved).nextDate, QDate(2025, 4, 5)) << "its expected date no longer matched";
    EXPECT_EQ(schedule(ending).nextDate, QDate(2025, 3, 5));
    // Where no step is possible the row is not written at all, not even its stamp.
    EXPECT_EQ(updatedSecs(QStringLiteral("scheduled_transactions"), ending), oldSecs());
}

TEST_F(ScheduleStoreTest, EnteringChecksInOrderAndMovesOnOnlyAfterASave)
{
    const auto id = addSchedule({.remaining = 1});
    const QString uid = *schedule(id).uid;
    const QString occurrence = occurrenceTransactionUid(uid, QDate(2025, 3, 5));
    ScheduleStore s = store();

    std::optional<QString> givenUid;
    // A save that returns no id means the user gave up: the call returns nothing and the schedule
    // stays where it was. The callback still received the occurrence's uid, which the new
    // transaction must carry to be recognised later.
    EXPECT_EQ(s.enterScheduledOccurrence(id, QDate(2025, 3, 5),
                  [&](const std::optional<QString> &u) {
                      givenUid = u;
                      return std::optional<std::int64_t>();
                  }),
        std::nullopt);
    EXPECT_EQ(givenUid, occurrence);
    EXPECT_EQ(schedule(id).nextDate, QDate(2025, 3, 5));
    // A day other than the next date and an unknown schedule are reported alike. The empty
    // callback is enough here, because the check fails before any save is called.
    EXPECT_THROW((void)s.enterScheduledOccurrence(id, QDate(2025, 3, 6), {}), ScheduleChangedFailure);
    EXPECT_THROW((void)s.enterScheduledOccurrence(999, QDate(2025, 3, 5), {}), ScheduleChangedFailure);

    // A failing save rolls everything back.
    EXPECT_THROW((void)s.enterScheduledOccurrence(id, QDate(2025, 3, 5),
                     [&](const std::optional<QString> &) -> std::optional<std::int64_t> {
                         // A transaction is really inserted before the throw; the count of 0
                         // afterwards proves that the save runs inside the same database
                         // transaction as the schedule's own change.
                         addTx({.account = account});
                         throw StoreStateFailure(msg::storeRowMissing(), QStringLiteral("save failed"));
                     }),
        StoreStateFailure);
    EXPECT_EQ(count(QStringLiteral("transactions")), 0);

    const auto entered
        = s.enterScheduledOccurrence(id, QDate(2025, 3, 5), [&](const std::optional<QString> &u) {
              // Passing the uid on is what ties the new transaction to this occurrence; the check
              // for an entry already made looks it up.
              TransactionStore transactions(db);
              return std::optional(
                  transactions.addTransaction({.accountId = account, .date = QDate(2025, 3, 5)}, u));
          });
    ASSERT_TRUE(entered);
    // It was the last remaining payment, so entering it finishes and trashes the schedule, just as
    // booking does.
    EXPECT_TRUE(entered->scheduleFinished);
    EXPECT_TRUE(schedule(id).deletedAt.has_value());
    // Its transaction is live, whatever the schedule's dates say now.
    EXPECT_THROW((void)s.enterScheduledOccurrence(id, QDate(2025, 3, 5), {}), ScheduleAlreadyEnteredFailure);
    // With its transaction in the trash the occurrence no longer counts as entered. The call gets
    // past that check and fails on the next one, as the schedule itself is finished.
    exec(QStringLiteral("UPDATE transactions SET deleted_at = 5"));
    EXPECT_THROW((void)s.enterScheduledOccurrence(id, QDate(2025, 3, 5), {}), ScheduleChangedFailure);

    const auto held = addSchedule({.children = QStringLiteral("{not json")});
    EXPECT_THROW((void)s.enterScheduledOccurrence(held, QDate(2025, 3, 5), {}), ScheduleLinesHeldFailure);
    // Removing the uid alone would not do: the broken children would still stop the call before
    // the callback, so they are cleared as well.
    exec(QStringLiteral("UPDATE scheduled_transactions SET uid = NULL WHERE id = %1").arg(held));
    exec(QStringLiteral("UPDATE scheduled_transactions SET children = NULL WHERE id = %1").arg(held));
    // A start value other than empty shows that the callback really ran and was handed no uid. A
    // schedule without a uid can still be entered, but its occurrence has none to derive.
    givenUid = QStringLiteral("unset");
    (void)s.enterScheduledOccurrence(held, QDate(2025, 3, 5), [&](const std::optional<QString> &u) {
        givenUid = u;
        return std::optional<std::int64_t>(1);
    });
    EXPECT_EQ(givenUid, std::nullopt);
}

TEST_F(ScheduleStoreTest, PostingNowIsTrueOnlyForABooking)
{
    const auto id = addSchedule({});
    ScheduleStore s = store();
    EXPECT_TRUE(s.postScheduledOccurrence(id, QDate(2025, 3, 5)));
    EXPECT_FALSE(s.postScheduledOccurrence(id, QDate(2025, 3, 5))) << "stale";
    // The booked transaction is given April's uid, so the April occurrence looks as if it had been
    // entered already.
    exec(QStringLiteral("UPDATE transactions SET uid = ?"),
        {occurrenceTransactionUid(*schedule(id).uid, QDate(2025, 4, 5))});
    EXPECT_FALSE(s.postScheduledOccurrence(id, QDate(2025, 4, 5)));
    EXPECT_EQ(schedule(id).nextDate, QDate(2025, 5, 5)) << "moved on all the same";
}

TEST_F(ScheduleStoreTest, ChildrenWithLinesKeepsTheTags)
{
    const auto category = addCategory(QStringLiteral("F"));
    ScheduleStore s = store();
    const QString tagged = lines({WireLine {.a = QStringLiteral("1")}}, {QStringLiteral("tag1")});
    // Taking away the lines of a schedule without tags leaves nothing to store, so the result is
    // no text instead of an empty object.
    EXPECT_EQ(s.childrenWithLines(lines({WireLine {.a = QStringLiteral("1")}}), {}), std::nullopt);
    // With a tag present, only the lines go; the tag must survive an edit that concerns the lines
    // alone.
    EXPECT_EQ(s.childrenWithLines(tagged, {}), encodeScheduleChildren({.tags = {QStringLiteral("tag1")}}));
    const auto next = decodeScheduleChildren(
        s.childrenWithLines(tagged, {SplitDraft {.categoryId = category, .amount = Decimal(7)}}));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->tags, QStringList {QStringLiteral("tag1")});
    // The new line replaces the old one and is not appended to it.
    ASSERT_EQ(next->lines.size(), 1);
    EXPECT_EQ(next->lines[0].k, uidOf(QStringLiteral("categories"), category));
    EXPECT_EQ(s.childrenWithLines(std::nullopt, {}), std::nullopt);
}

} // namespace
