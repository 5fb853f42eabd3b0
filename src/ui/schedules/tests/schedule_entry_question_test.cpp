// What a schedule is asked to take over after one of its occurrences was
// entered through the transaction dialog's save, over a real document: the
// decision, the update on Yes, and a failed update leaving the entry booked.
#include "tl_ui_schedules/schedule_entry_question.h"

#include "tl_testing/page_fixture.h"

#include "tl_core/enums.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_schema/companions.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_state/transaction_occurrence_save.h"
#include "tl_store/schedule_store.h"
#include "tl_store/store_access.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace tl::ui {
namespace {

using page_testing::await;
using page_testing::eventually;

// What a case sets on a schedule's row. Left at its defaults it is a withdrawal of 40 with no
// transfer, formula or end. The cases use designated initialisers, which must follow the order of
// declaration, so moving a field here breaks them.
struct Scheduled {
    TransactionType type = TransactionType::withdrawal;
    const char *amount = "40";
    std::optional<const char *> transferAmount = std::nullopt;
    bool toSavings = false;
    std::optional<QString> formula = std::nullopt;
    std::optional<int> remaining = std::nullopt;
};

// The occurrence as the user saves it.
struct Entered {
    // The defaults agree with those of Scheduled, so saving a default entry on a default schedule
    // counts as no change.
    TransactionType type = TransactionType::withdrawal;
    const char *amount = "40";
    enum class To { none, savings, cash } to = To::none;
    QString payee = {};
    int daysMoved = 0;
};

class ScheduleEntryQuestionTest : public page_testing::PageFixture {
protected:
    ScheduleEntryQuestionTest()
    {
        // The ids come back in the order of the names: 0 is Checking, 1 is Savings and 2 is Cash.
        // The helpers and tests below pick accounts by these positions.
        accounts = onDocument([](db::AppDatabase &d) {
            std::array<std::int64_t, 3> ids {};
            const QString names[] = {QStringLiteral("Checking"), QStringLiteral("Savings"), QStringLiteral("Cash")};
            for (int i = 0; i < 3; ++i) {
                db::AccountsCompanion a;
                a.name = names[i];
                ids[i] = d.tables().accounts().insert(a);
            }
            return ids;
        });
    }
    std::int64_t addSchedule(const Scheduled &s)
    {
        const auto accountIds = accounts;
        // The callback gets copies of the case, the account ids and the date, so it holds no
        // reference into the fixture while it runs on the document.
        return onDocument([s, accountIds, next = next](db::AppDatabase &d) {
            db::ScheduledTransactionsCompanion c;
            c.accountId = accountIds[0];
            c.type = code(s.type);
            c.amount = Decimal::parse(std::string_view(s.amount));
            c.frequencyCode = code(FrequencyType::oneMonth);
            c.anchorDate = next;
            c.nextDate = next;
            c.amountExpression = db::detail::present(s.formula);
            c.remainingPayments = db::detail::present(s.remaining);
            if (s.toSavings)
                c.transferAccountId = db::detail::present(std::optional(accountIds[1]));
            if (s.transferAmount)
                c.transferAmount
                    = db::detail::present(std::optional(Decimal::parse(std::string_view(*s.transferAmount))));
            return d.tables().scheduledTransactions().insert(c);
        });
    }
    // Books the schedule's next occurrence as the dialog's save does.
    ScheduleEntered enter(std::int64_t scheduleId, const Entered &e)
    {
        // The entry's request ties the save to the occurrence the schedule stands on, while the
        // saved date may differ: with daysMoved 3 the request is for 1 December and the
        // transaction is dated 4 December.
        const schedule::ScheduleEntry entry = await(service.entry(scheduleId, next, QStringLiteral("Rent")));
        db::TransactionSaveInput input;
        input.accountId = entry.accountId;
        input.date = next.addDays(e.daysMoved);
        input.type = e.type;
        input.amount = Decimal::parse(std::string_view(e.amount));
        if (e.to != Entered::To::none)
            input.transferAccountId = accounts[e.to == Entered::To::savings ? 1 : 2];
        if (!e.payee.isEmpty())
            input.payee = db::NamedRef {e.payee};
        const TransactionEditor::OccurrenceSave saved = await(editor.enterOccurrence(entry.request, input, {}));
        // These are EXPECTs because a fatal assertion cannot leave a function that returns a
        // value. A save that entered nothing then yields an empty ScheduleEntered instead of
        // reading an empty optional.
        EXPECT_TRUE(saved.result);
        EXPECT_TRUE(saved.entered.has_value());
        return saved.entered.value_or(ScheduleEntered {});
    }
    db::ScheduledTransaction scheduleRow(std::int64_t id)
    {
        return onDocument([id](db::AppDatabase &d) { return db::ScheduleStore(d).getScheduledTransaction(id); });
    }
    int liveTransactions()
    {
        return onDocument([](db::AppDatabase &d) {
            return int(db::selectRows(d.tables().transactions(), QStringLiteral("WHERE deleted_at IS NULL")).size());
        });
    }

    const QDate next {2026, 12, 1};
    std::array<std::int64_t, 3> accounts {};
    // The initialisers use the document, undo and clock of the base fixture, which is constructed
    // before the members of this class.
    schedule::ScheduleService service {state->document().database(), state->document().undo(), clock};
    TransactionEditor editor {state->document().database(), {}};
};

} // namespace

// Each case adds a schedule of its own, books its occurrence through the editor and then asks the
// service what to offer, so no case depends on the row of another.
TEST_F(ScheduleEntryQuestionTest, AsksOnlyForAChangedAmountOrTransferAccount)
{
    using Ask = schedule::ScheduleUpdateAsk;
    using To = Entered::To;
    const auto transfer = TransactionType::transfer;
    struct Case {
        const char *name;
        Scheduled schedule;
        Entered entered;
        std::optional<Ask> expected;
    };
    // A changed type silences the question even though 42 differs from 40. With one payment left
    // there is no later occurrence to change, and a formula schedule works out its amount from the
    // expression, so a typed 50 asks nothing.
    const Case cases[] = {
        {"nothing changed", {}, {}, std::nullopt},
        {"amount changed", {}, {.amount = "42"}, Ask::amount},
        {"payee changed", {}, {.payee = QStringLiteral("Landlord Ltd")}, std::nullopt},
        {"date moved", {}, {.daysMoved = 3}, std::nullopt},
        {"type changed", {}, {.type = TransactionType::deposit, .amount = "42"}, std::nullopt},
        {"last occurrence", {.remaining = 1}, {.amount = "42"}, std::nullopt},
        {"formula schedule", {.formula = QStringLiteral("40+2")}, {.amount = "50"}, std::nullopt},
        {"transfer unchanged", {.type = transfer, .toSavings = true}, {.type = transfer, .to = To::savings},
            std::nullopt},
        // The other side's stored amount differs from what one currency books.
        {"transfer amount differs", {.type = transfer, .transferAmount = "35", .toSavings = true},
            {.type = transfer, .to = To::savings}, Ask::amount},
        {"transfer account changed", {.type = transfer, .toSavings = true}, {.type = transfer, .to = To::cash},
            Ask::account},
        {"transfer amount and account", {.type = transfer, .toSavings = true},
            {.type = transfer, .amount = "50", .to = To::cash}, Ask::both},
    };
    for (const Case &c : cases) {
        const std::int64_t id = addSchedule(c.schedule);
        const ScheduleEntered entered = enter(id, c.entered);
        EXPECT_EQ(await(service.updateAsk(id, entered)), c.expected) << c.name;
    }
}

TEST_F(ScheduleEntryQuestionTest, YesTakesOverOnlyWhatWasAsked)
{
    using Ask = schedule::ScheduleUpdateAsk;
    const auto transfer = TransactionType::transfer;

    // The amount goes from 40 to 42 and the transfer amount stays empty. After the entry and the
    // update the series stands one month on, at 1 January 2027.
    const std::int64_t amountOnly = addSchedule({});
    const ScheduleEntered plain = enter(amountOnly, {.amount = "42"});
    await(service.updateFrom(amountOnly, Ask::amount, plain));
    db::ScheduledTransaction row = scheduleRow(amountOnly);
    EXPECT_EQ(row.amount, Decimal(42));
    EXPECT_EQ(row.transferAmount, std::nullopt);
    EXPECT_EQ(row.nextDate, next.addMonths(1));

    // The entry differs in amount and in account, but the answer covers the account alone: Cash is
    // taken over while the stored 40 and 35 stay.
    const std::int64_t accountOnly = addSchedule({.type = transfer, .transferAmount = "35", .toSavings = true});
    const ScheduleEntered moved = enter(accountOnly, {.type = transfer, .amount = "50", .to = Entered::To::cash});
    await(service.updateFrom(accountOnly, Ask::account, moved));
    row = scheduleRow(accountOnly);
    EXPECT_EQ(row.transferAccountId, accounts[2]);
    EXPECT_EQ(row.amount, Decimal(40));
    EXPECT_EQ(row.transferAmount, Decimal(35));

    // The same entry with both asked for: the account becomes Cash, and 50 replaces the 40 on one
    // side and the 35 on the other.
    const std::int64_t both = addSchedule({.type = transfer, .transferAmount = "35", .toSavings = true});
    const ScheduleEntered all = enter(both, {.type = transfer, .amount = "50", .to = Entered::To::cash});
    await(service.updateFrom(both, Ask::both, all));
    row = scheduleRow(both);
    EXPECT_EQ(row.transferAccountId, accounts[2]);
    EXPECT_EQ(row.amount, Decimal(50));
    EXPECT_EQ(row.transferAmount, Decimal(50));
    // No split lines and no tags: no children.
    EXPECT_EQ(row.children, std::nullopt);
}

TEST_F(ScheduleEntryQuestionTest, AFailedUpdateIsToldOnceAndTheEnteredOccurrenceStands)
{
    const std::int64_t id = addSchedule({});
    const ScheduleEntered entered = enter(id, {.amount = "42"});
    QWidget &screen = show(std::make_unique<QWidget>());
    // The offer runs up to its question and waits there while the test goes on. The handle is kept
    // because it becomes ready once the answer has been dealt with.
    auto offering = offerScheduleUpdate(&screen, service, id, entered);
    QDialog *question = nullptr;
    // The pointer is fetched again on each poll, since the dialog does not exist at first, and is
    // used below only after it was found visible.
    ASSERT_TRUE(eventually([&] {
        return (question = screen.findChild<QDialog *>(QStringLiteral("schedule-update-question"))) != nullptr
            && question->isVisible();
    }));
    EXPECT_EQ(question->findChild<QLabel *>(QStringLiteral("schedule-update-text"))->text(), QStringLiteral("You changed the amount. Use it for the rest of this schedule?"));
    // The schedule goes for good while the question waits.
    onDocument([id](db::AppDatabase &d) { db::ScheduleStore(d).purgeScheduledTransaction(id); });
    // Yes now reaches the service with the id of a purged row, and that makes the update fail.
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("schedule-update-yes")), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return offering.isReady(); }));
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_TRUE(snacks.current()->isFailure());
    EXPECT_FALSE(snacks.current()->text.isEmpty());
    // The occurrence was booked before the question came up, so the failed update must leave that
    // one transaction in place.
    EXPECT_EQ(liveTransactions(), 1);
}

} // namespace tl::ui
