// The transaction dialog's state driven without widgets, and its save over a
// real document file.
#include "tl_state/transaction_editor.h"

#include "state_fakes.h"

#include "tl_core/message_ids.h"
#include "tl_data_services/transaction_hydration.h"
#include "tl_data_services/transaction_save.h"
#include "tl_document/attachment_service.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/attachment_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/payee_store.h"
#include "tl_store/schedule_amounts.h"
#include "tl_store/store_access.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"
#include "tl_testing/await.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace tl {
namespace {

using test_support::await;

// Goes through text, so that a figure such as 0.9 or 60.005 is exact and never passes through a
// binary double.
Decimal txDec(const char *text)
{
    return Decimal::parse(std::string_view(text));
}

// These ids hold for the hand-built context below. The tests over a document file use the ids
// their stores hand out.
constexpr std::int64_t kUsd = 1;
constexpr std::int64_t kEur = 2;
constexpr std::int64_t kGbp = 3;

// Checking and Savings in USD, Euro in EUR, Pound in GBP; USD is the base.
TransactionEditorContext txContext()
{
    TransactionEditorContext ctx;
    ctx.accounts = {{.id = 1, .name = "Checking", .currencyId = kUsd, .code = "USD", .symbol = "$"},
        {.id = 2, .name = "Savings", .currencyId = kUsd, .code = "USD", .symbol = "$"},
        {.id = 3, .name = "Euro", .currencyId = kEur, .code = "EUR", .symbol = "€"},
        {.id = 4, .name = "Pound", .currencyId = kGbp, .code = "GBP", .symbol = "£"}};
    // There is deliberately no USD to GBP rate: that pair has to be worked out as 0.9 * 0.8 =
    // 0.72.
    ctx.rates = {{.fromCurrencyId = kUsd, .toCurrencyId = kEur, .rate = txDec("0.9")},
        {.fromCurrencyId = kEur, .toCurrencyId = kGbp, .rate = txDec("0.8")}};
    ctx.currencyCodes = {{kUsd, "USD"}, {kEur, "EUR"}, {kGbp, "GBP"}};
    // EUR is the base here, and both stored rates touch it, which is what lets a USD to GBP
    // transfer be bridged.
    ctx.baseCurrencyId = kEur;
    // Grocer leads to category 7, Food, while Nobody is a payee without a category.
    ctx.payees = {{"Grocer", 7}, {"Nobody", std::nullopt}};
    ctx.categories = {{7, "Food"}};
    return ctx;
}

// A stored withdrawal of 100 with payee, number, tags and three split lines. Tests change single
// fields of the copy they get, so keep the lines adding up to the amount.
db::HydratedTransaction storedSplit()
{
    db::HydratedTransaction h;
    h.row.id = 40;
    h.row.accountId = 1;
    h.row.date = QDate(2026, 3, 1);
    h.row.type = code(TransactionType::withdrawal);
    h.row.state = code(TransactionState::imported);
    // Negative, while the split lines below carry their own signs: 60 - 10 + 50 = 100. Tests use
    // this to see that the sign is dropped from the amount but kept on a line.
    h.row.amount = txDec("-100");
    h.row.payeeId = 5;
    h.row.number = "12";
    h.payeeName = "Grocer";
    h.splitLines = {{"Food", txDec("60"), std::nullopt, QStringLiteral("kept")},
        {"", txDec("-10"), std::nullopt, std::nullopt}, {"Fun", txDec("50"), std::nullopt, std::nullopt}};
    h.tagIds = {3, 4};
    return h;
}

// One set of marks for both reading and writing amounts, so that texts such as "12.50" and "90.00"
// can be compared exactly.
const NumberMarks kMarks;

// Covers the three ways a dialog state comes about: empty, from a prefill, and from a stored row
// that arrives after the state was made.
TEST(TransactionDialogState, NewPrefilledAndHydratedStatesStartFromTheirSource)
{
    TransactionDialogState fresh = TransactionDialogState::forNew(1, QDate(2026, 5, 2), std::nullopt, kMarks);
    EXPECT_EQ(fresh.date, QDate(2026, 5, 2));
    EXPECT_EQ(fresh.type, TransactionType::withdrawal);
    EXPECT_EQ(fresh.state, TransactionState::uncleared);
    EXPECT_TRUE(fresh.ready);
    // The offered number is taken because the field is still empty; the prefilled state further
    // down shows that it does not replace a number already there.
    fresh.offerNextNumber("101");
    EXPECT_EQ(fresh.numberText, "101");

    // A duplicate carries no state, date or number: those are the new row's own.
    TransactionPrefill dup = TransactionPrefill::duplicateOf(storedSplit());
    EXPECT_EQ(dup.amount, txDec("100"));
    EXPECT_FALSE(dup.date);
    // Set by hand, since the duplicate brings no number, to have something the offer of 101 must
    // leave alone.
    dup.number = "77";
    TransactionDialogState prefilled = TransactionDialogState::forNew(1, QDate(2026, 5, 2), dup, kMarks);
    prefilled.offerNextNumber("101");
    EXPECT_EQ(prefilled.numberText, "77");
    EXPECT_EQ(prefilled.amountText, "100");
    EXPECT_EQ(prefilled.state, TransactionState::uncleared);
    EXPECT_FALSE(prefilled.wasImported);
    EXPECT_TRUE(prefilled.splitMode);
    EXPECT_EQ(prefilled.splitLines[1].amountText, "-10");
    EXPECT_EQ(prefilled.splitLines[0].comment, QStringLiteral("kept"));

    // An edit state knows just its account and transaction id at first. It is not ready until
    // applySnapshot has filled it from the stored row.
    TransactionDialogState edit = TransactionDialogState::forEdit(1, 40);
    EXPECT_FALSE(edit.ready);
    edit.applySnapshot(storedSplit(), kMarks);
    EXPECT_TRUE(edit.ready);
    EXPECT_TRUE(edit.wasImported);
    EXPECT_EQ(edit.amountText, "100"); // the sign lies in the type
    EXPECT_EQ(edit.splitLines.size(), 3);
    EXPECT_EQ(edit.splitLines[1].amountText, "-10");
    EXPECT_EQ(edit.payeeText, "Grocer");
}

// Follows a schedule into a prefill and from there into the dialog. The stored figure of -1 must
// not show up anywhere: the amounts come from the last argument.
TEST(TransactionPrefill, AScheduledOccurrenceOpensOnItsDayWithItsNumberAndWorkedOutAmounts)
{
    db::ScheduledTransaction schedule;
    schedule.id = 9;
    schedule.accountId = 1;
    schedule.type = code(TransactionType::transfer);
    schedule.amount = txDec("-1"); // a formula's stored figure; the worked-out one counts
    schedule.transferAccountId = 3;
    schedule.comment = "Rent";
    schedule.number = "55";
    schedule.nextDate = QDate(2026, 6, 1);
    const QList<db::HydratedSplitLine> lines {{"Food", txDec("-4"), std::nullopt, std::nullopt}};
    // The worked-out amounts go in signed and come out positive, -120.5 as 120.5 and -108.45 as
    // 108.45, while the split line of -4 keeps its sign.
    const TransactionPrefill p = TransactionPrefill::ofSchedule(schedule, "", "Landlord", lines, {3},
        {.amount = txDec("-120.5"), .transferAmount = txDec("-108.45")});
    EXPECT_EQ(p.type, TransactionType::transfer);
    EXPECT_EQ(p.amount, txDec("120.5"));
    EXPECT_EQ(p.transferAmount, txDec("108.45"));
    EXPECT_EQ(p.transferAccountId, 3);
    EXPECT_EQ(p.payeeName, "Landlord");
    EXPECT_EQ(p.categoryName, "");
    EXPECT_EQ(p.comment, "Rent");
    EXPECT_EQ(p.splitLines, QList<PrefillSplitLine>({{"Food", txDec("-4"), std::nullopt, std::nullopt}}));
    EXPECT_EQ(p.tagIds, QSet<std::int64_t>({3}));

    // The dialog opens on the occurrence's day and number, not today's and the next one.
    TransactionDialogState s = TransactionDialogState::forNew(1, QDate(2026, 5, 2), p, kMarks);
    // Offered after the prefill has set 55, so the schedule's number has to win over 101.
    s.offerNextNumber("101");
    EXPECT_EQ(s.date, QDate(2026, 6, 1));
    EXPECT_EQ(s.numberText, "55");
    EXPECT_EQ(s.transferAmountText, "108.45");

    // Without a separate transfer amount there is none to prefill.
    schedule.type = code(TransactionType::deposit);
    // The same schedule is used again as a deposit, so the account of the former transfer must be
    // taken out by hand before the prefill is built.
    schedule.transferAccountId.reset();
    const TransactionPrefill deposit
        = TransactionPrefill::ofSchedule(schedule, "Salary", "", {}, {}, {.amount = txDec("2000")});
    EXPECT_EQ(deposit.type, TransactionType::deposit);
    EXPECT_FALSE(deposit.transferAmount);
    EXPECT_FALSE(deposit.transferAccountId);
    EXPECT_EQ(deposit.categoryName, "Salary");
}

// The row belongs to account 1 and is opened from account 3. The dialog then shows the state of
// the side it was opened from, yet the save input has to describe the row from its source.
TEST(TransactionDialogState, ATransferOpenedFromItsDestinationKeepsTheSourceSide)
{
    db::HydratedTransaction h;
    h.row.id = 9;
    h.row.accountId = 1;
    h.row.type = code(TransactionType::transfer);
    h.row.state = code(TransactionState::cleared);
    // The two sides get different states on purpose: with equal ones a mix-up of state and
    // sourceState would go unseen.
    h.row.transferState = code(TransactionState::reconciled);
    h.row.amount = txDec("-100");
    h.row.transferAccountId = 3;
    h.row.transferAmount = txDec("90");
    // The first argument is the account the dialog is opened from, here the destination; the
    // second is the transaction's id.
    TransactionDialogState s = TransactionDialogState::forEdit(3, 9);
    s.applySnapshot(h, kMarks);
    EXPECT_EQ(s.sourceAccountId(), 1);
    EXPECT_EQ(s.state, TransactionState::reconciled);
    EXPECT_EQ(s.sourceState, TransactionState::cleared);
    EXPECT_EQ(s.transferAmountText, "90");
    const db::TransactionSaveInput in = s.saveInput(txContext(), kMarks);
    EXPECT_EQ(in.accountId, 1);
    // Seen from account 3 the counterpart is the source, so its cleared state travels here and is
    // not overwritten with reconciled.
    EXPECT_EQ(in.counterpartState, TransactionState::cleared);
    // The destination list never offers the source account.
    for (const EditorAccount &a : s.transferTargets(txContext()))
        EXPECT_NE(a.id, 1);
}

// Walks one amount of 100 through a growing list of lines, checking after each step what is left
// to share out.
TEST(TransactionDialogState, SplitLinesFollowTheRemainingAmount)
{
    const TransactionEditorContext ctx = txContext();
    TransactionDialogState s = TransactionDialogState::forNew(1, QDate(2026, 5, 2), std::nullopt, kMarks);
    s.setAmountText("100", ctx, kMarks);
    // Turning splits on for a state without lines makes the first one and gives it the whole
    // amount.
    s.setSplitMode(true, ctx, kMarks);
    ASSERT_EQ(s.splitLines.size(), 1);
    EXPECT_EQ(s.splitLines[0].amountText, "100");
    s.splitLines[0].amountText = "60";
    // A new line is prefilled with what is left: 100 - 60 = 40.
    s.addSplitLine(ctx, kMarks);
    EXPECT_EQ(s.splitLines[1].amountText, "40");
    EXPECT_TRUE(s.remaining(ctx, kMarks).isZero());
    // Written straight into the line, so nothing else is adjusted: 60 + 50 is 10 more than the
    // amount, and the remainder turns negative.
    s.splitLines[1].amountText = "50";
    EXPECT_EQ(s.remaining(ctx, kMarks), txDec("-10"));
    s.addSplitLine(ctx, kMarks);
    EXPECT_EQ(s.splitLines[2].amountText, ""); // nothing left to prefill
    s.splitLines[2].amountText = "-10";
    EXPECT_TRUE(s.remaining(ctx, kMarks).isZero());
    s.splitLines[2].categoryText = "Refund";
    // The line becomes a transfer and gets a destination at once: account 2, not account 1, which
    // the transaction itself is in.
    s.toggleSplitLineKind(2, ctx);
    EXPECT_EQ(s.splitLines[2].transferAccountId, 2);
    s.toggleSplitLineKind(2, ctx);
    EXPECT_FALSE(s.splitLines[2].transferAccountId);
    // The category text survived the time as a transfer, so switching back and forth loses nothing
    // the user typed.
    EXPECT_EQ(s.splitLines[2].categoryText, "Refund");
    s.setSplitMode(false, ctx, kMarks);
    EXPECT_EQ(s.splitLines.size(), 3); // kept for a later tick
}

// One state goes through a chain of destinations, so each step starts from what the last one left.
// Moving a step changes what the later ones prove.
TEST(TransactionDialogState, TransferAmountsAcrossCurrencies)
{
    const TransactionEditorContext ctx = txContext();
    TransactionDialogState s = TransactionDialogState::forNew(1, QDate(2026, 5, 2), std::nullopt, kMarks);
    s.setAmountText("100", ctx, kMarks);
    s.changeType(TransactionType::transfer, ctx, kMarks);
    EXPECT_EQ(s.transferAmountText, "100"); // a copy until a destination is chosen
    s.chooseDestination(3, ctx, kMarks);
    EXPECT_TRUE(s.crossCurrency(ctx));
    // 100 * 0.9, written with the two decimals of a worked-out amount.
    EXPECT_EQ(s.transferAmountText, "90.00");
    EXPECT_EQ(s.exchangeRateLine(ctx, kMarks)->text, msg::settingsRatesLine("USD", "0.9", "EUR"));
    s.setAmountText("200", ctx, kMarks);
    // The second amount is still a worked-out one, so it follows the first: 200 * 0.9 = 180.
    EXPECT_EQ(s.transferAmountText, "180.00");

    // Only USD → EUR and EUR → GBP are stored: the pair is bridged through the base.
    s.chooseDestination(4, ctx, kMarks);
    // 200 USD * 0.9 = 180 EUR, and 180 * 0.8 = 144 GBP. The line names the joined rate of 0.72 and
    // the currency it went through.
    EXPECT_EQ(s.transferAmountText, "144.00");
    EXPECT_EQ(
        s.exchangeRateLine(ctx, kMarks)->text, msg::registerTxnRateViaBase("USD", "0.72", "GBP", "EUR"));

    // The user's own figure stays, and the line shows the rate it implies.
    s.setTransferAmountText("150");
    s.setAmountText("300", ctx, kMarks);
    s.chooseDestination(3, ctx, kMarks);
    EXPECT_EQ(s.transferAmountText, "150");
    // The rate is taken from the two amounts, 150 / 300 = 0.5, and not from the stored 0.9.
    EXPECT_EQ(s.exchangeRateLine(ctx, kMarks)->text, msg::settingsRatesLine("USD", "0.5", "EUR"));

    // A destination in the source's currency makes the two amounts one.
    s.chooseDestination(2, ctx, kMarks);
    EXPECT_TRUE(s.oneCurrencyTransfer(ctx));
    // This overrides even the user's own 150, as a transfer within one currency cannot have two
    // different amounts.
    EXPECT_EQ(s.transferAmountText, "300");
    s.setAmountText("2*3", ctx, kMarks);
    // An expression is copied as its value, not as its text, so the second field reads 6.00. A
    // plain number such as 300 above is copied as typed.
    EXPECT_EQ(s.transferAmountText, "6.00");
    EXPECT_FALSE(s.exchangeRateLine(ctx, kMarks));

    // No stored rate: nothing is worked out and the line says so.
    TransactionEditorContext bare = ctx;
    bare.rates.clear();
    // Clears the user's figure first, so that an empty field afterwards means that no amount was
    // worked out.
    s.setTransferAmountText("");
    s.setAmountText("100", bare, kMarks);
    s.chooseDestination(3, bare, kMarks);
    EXPECT_EQ(s.transferAmountText, "");
    EXPECT_EQ(s.exchangeRateLine(bare, kMarks)->text, msg::registerTxnNoRate());
}

// Balance answers with a figure per bound account, so a test sees which
// account's functions a field was read with.
struct PerAccountFunctions final : AmountFunctionsFor {
    struct Bound final : AmountFunctionResolver {
        Decimal figure;
        // The name in the formula and the other arguments are ignored: the answer depends on which
        // account's resolver was asked.
        FunctionAnswer balance(const QString &, const std::optional<QString> &, std::optional<int>) override
        {
            return FunctionValue {figure};
        }
        // Interest has no answer here; the formulas in the test below call Balance alone.
        FunctionAnswer interest(const QString &) override { return FunctionFault {}; }
    };
    // A std::map keeps its entries in place as others are added, so a pointer handed out by
    // forAccount stays good while this object lives and its entry is not erased.
    std::map<std::int64_t, Bound> bound;
    AmountFunctionResolver *forAccount(std::int64_t accountId) override
    {
        const auto it = bound.find(accountId);
        // An account without a figure gets no resolver at all, rather than one answering zero.
        return it == bound.end() ? nullptr : &it->second;
    }
};

// Accounts 1 and 3 get the figures 250 and 80, so each result tells whose functions were used,
// whatever name stands in the formula.
TEST(TransactionDialogState, FormulasCallTheFunctionsOfTheAccountWhoseAmountTheyAre)
{
    const TransactionEditorContext ctx = txContext();
    auto functions = std::make_shared<PerAccountFunctions>();
    functions->bound[1].figure = txDec("250");
    functions->bound[3].figure = txDec("80");
    TransactionDialogState s = TransactionDialogState::forNew(1, QDate(2026, 5, 2), std::nullopt, kMarks);
    s.setAmountText("Balance(\"Savings\")/2", ctx, kMarks);
    s.payeeText = "Grocer";
    s.categoryText = "Food";
    // Without functions the formula has no value and the save refuses it.
    EXPECT_TRUE(s.amountValue(ctx, kMarks).isZero());
    // ASSERT rather than EXPECT, since front() on an empty list would be undefined behaviour.
    ASSERT_EQ(s.validate(ctx, kMarks).size(), 1);
    EXPECT_EQ(s.validate(ctx, kMarks).front().field, "amount");

    // The state shares ownership of the functions. With them the same text is read anew: 250 / 2 =
    // 125.
    s.functions = functions;
    EXPECT_EQ(s.amountValue(ctx, kMarks), txDec("125"));
    EXPECT_TRUE(s.validate(ctx, kMarks).isEmpty());
    s.setSplitMode(true, ctx, kMarks);
    s.splitLines[0].amountText = "Balance(\"Savings\")-200";
    // The line is read with account 1 as well: 250 - 200 = 50, which leaves 125 - 50 = 75.
    EXPECT_EQ(s.remaining(ctx, kMarks), txDec("75"));
    s.setSplitMode(false, ctx, kMarks);

    // The second amount of a transfer is the destination's: its functions answer.
    s.changeType(TransactionType::transfer, ctx, kMarks);
    s.chooseDestination(3, ctx, kMarks);
    s.setTransferAmountText("Balance(\"Euro\")+1");
    EXPECT_TRUE(s.validate(ctx, kMarks).isEmpty());
    // Account 3 answers 80, so the formula gives 81; account 1 would have made it 251.
    EXPECT_EQ(s.saveInput(ctx, kMarks).transferAmount, txDec("81"));
    // The implied rate again, this time from two formulas: 81 / 125 = 0.648.
    EXPECT_EQ(s.exchangeRateLine(ctx, kMarks)->text, msg::settingsRatesLine("USD", "0.648", "EUR"));
    // Puts the values in place of both formulas, so that the fields hold plain figures from here
    // on.
    s.settleAmounts(ctx, kMarks);
    EXPECT_EQ(s.amountText, "125.00");
    EXPECT_EQ(s.transferAmountText, "81.00");
}

// Each case makes one edit to a valid state and expects either no problem or exactly one, given by
// field and rule code.
TEST(TransactionDialogState, ValidationNamesTheFieldAndItsRule)
{
    const TransactionEditorContext ctx = txContext();
    struct Case {
        const char *name;
        std::function<void(TransactionDialogState &)> edit;
        QString field; // empty: valid
        QString code;
    };
    const auto amount = [&](const char *text) {
        // The text is captured by value, as it is a parameter that is gone when the case runs; ctx
        // outlives the cases and is taken by reference.
        return [&ctx, text](TransactionDialogState &s) { s.setAmountText(text, ctx, kMarks); };
    };
    const Case cases[] = {
        {"plain", amount("12.50"), {}, {}},
        {"expression", amount("10*3"), {}, {}},
        {"empty", amount(""), "amount", "amount.required"},
        {"zero", amount("0"), "amount", "amount.zero"},
        {"negative", amount("-5"), "amount", "amount.negative"},
        {"three places", amount("1.234"), "amount", "amount.tooManyDecimals"},
        {"number of 40", [](auto &s) { s.numberText = QString(40, '1'); }, {}, {}},
        {"number of 41", [](auto &s) { s.numberText = QString(41, '1'); }, "number", "text.tooLong"},
        {"comment of 500", [](auto &s) { s.commentText = QString(500, 'c'); }, {}, {}},
        {"comment of 501", [](auto &s) { s.commentText = QString(501, 'c'); }, "comment", "text.tooLong"},
        {"transfer without destination",
            [&](auto &s) { s.changeType(TransactionType::transfer, ctx, kMarks); }, "dest",
            "transfer.noDestination"},
        {"one-currency transfer needs no second amount",
            [&](auto &s) {
                s.changeType(TransactionType::transfer, ctx, kMarks);
                s.chooseDestination(2, ctx, kMarks);
                // Emptied directly, past the setter. Accounts 1 and 2 are both in USD, so validate
                // must not ask for this text.
                s.transferAmountText.clear();
            },
            {}, {}},
        {"cross-currency transfer needs its second amount",
            [&](auto &s) {
                s.changeType(TransactionType::transfer, ctx, kMarks);
                s.chooseDestination(3, ctx, kMarks);
                // Accounts 1 and 3 differ in currency, so the amount worked out when the
                // destination was chosen is taken away again to leave the field really empty.
                s.setTransferAmountText("");
            },
            "tamount", "amount.required"},
        {"zero split line",
            [&](auto &s) {
                s.setSplitMode(true, ctx, kMarks);
                s.splitLines[0].amountText = "0";
            },
            "splitAmount", "amount.zero"},
    };
    for (const Case &c : cases) {
        // A new state for each case, so that no edit leaks into the next one.
        TransactionDialogState s = TransactionDialogState::forNew(1, QDate(2026, 5, 2), std::nullopt, kMarks);
        // A valid amount to start from; without it the cases about other fields would report the
        // empty amount too.
        s.setAmountText("10", ctx, kMarks);
        c.edit(s);
        const QList<FieldProblem> problems = s.validate(ctx, kMarks);
        if (c.field.isEmpty()) {
            EXPECT_TRUE(problems.isEmpty()) << c.name << ": " << problems.value(0).field.toStdString();
            continue;
        }
        // Exactly one problem, so a rule that fires in addition to the expected one fails the test
        // as well. A failure here ends the whole test, not just this case.
        ASSERT_EQ(problems.size(), 1) << c.name;
        EXPECT_EQ(problems[0].field, c.field) << c.name;
        EXPECT_EQ(problems[0].result.first()->code, c.code) << c.name;
    }

    // A stored amount with more places than its currency saves again unchanged.
    TransactionDialogState edit = TransactionDialogState::forEdit(1, 40);
    db::HydratedTransaction h = storedSplit();
    // The two changed lines still add up with the third: 60.005 - 10 + 49.995 = 100. Just the
    // number of decimals is unusual.
    h.splitLines[0].amount = txDec("60.005");
    h.splitLines[2].amount = txDec("49.995");
    edit.applySnapshot(h, kMarks);
    EXPECT_TRUE(edit.validate(ctx, kMarks).isEmpty());
    // Once the text differs from what was loaded, the limit on decimals applies to it again. The
    // lines now make 100.001, but validate reports the decimals alone; the total is refused by the
    // save.
    edit.splitLines[0].amountText = "60.006";
    ASSERT_EQ(edit.validate(ctx, kMarks).size(), 1);
    EXPECT_EQ(edit.validate(ctx, kMarks)[0].result.first()->code, "amount.tooManyDecimals");
}

// The save input tells untouched parts from changed ones. The test first reads it right after
// loading, then after single edits to the payee, the tags and the amount.
TEST(TransactionDialogState, TheSaveInputKeepsWhatWasLeftAsLoaded)
{
    const TransactionEditorContext ctx = txContext();
    TransactionDialogState s = TransactionDialogState::forEdit(1, 40);
    s.applySnapshot(storedSplit(), kMarks);
    db::TransactionSaveInput in = s.saveInput(ctx, kMarks);
    // The payee's text is as loaded, so the stored id 5 is kept instead of looking the payee up by
    // name.
    EXPECT_EQ(in.payee, db::RefChoice(db::KeepRef {5}));
    EXPECT_TRUE(std::holds_alternative<db::KeepSplits>(in.splits));
    EXPECT_FALSE(in.tagIds); // the stored tags stay as they are

    // The blanks around the name are there to show that it is trimmed on its way into the save
    // input.
    s.payeeText = " Baker ";
    s.tagIds.remove(3);
    s.setAmountText("110", ctx, kMarks);
    in = s.saveInput(ctx, kMarks);
    EXPECT_EQ(in.payee, db::RefChoice(db::NamedRef {"Baker"}));
    // After an edit the input carries the whole set that is to remain, {3, 4} without 3, not the
    // one tag taken away.
    EXPECT_EQ(in.tagIds, (QSet<std::int64_t> {4}));
    ASSERT_TRUE(std::holds_alternative<db::ReplaceSplits>(in.splits)); // the amount changed
    // The comment is carried along, so replacing the lines does not lose it.
    EXPECT_EQ(std::get<db::ReplaceSplits>(in.splits).lines[0].comment, QStringLiteral("kept"));

    s.setSplitMode(false, ctx, kMarks);
    // The state keeps its lines when splits are switched off, so the input has to say outright
    // that the stored ones go.
    EXPECT_TRUE(std::holds_alternative<db::ClearSplits>(s.saveInput(ctx, kMarks).splits));

    // A former transfer saved as a withdrawal takes nothing to the other account.
    s.transferAccountId = 3;
    // Leftovers in the state, with the type still a withdrawal: saveInput goes by the type and
    // leaves both fields out.
    s.transferAmountText = "90";
    in = s.saveInput(ctx, kMarks);
    EXPECT_FALSE(in.transferAccountId);
    EXPECT_FALSE(in.transferAmount);

    // A new transaction always names its payee; a picked payee brings its category.
    TransactionDialogState fresh = TransactionDialogState::forNew(1, QDate(2026, 5, 2), std::nullopt, kMarks);
    fresh.payeeText = "Grocer";
    // The category was empty and is filled from the payee: Grocer, category 7, Food. Picking the
    // same payee again below leaves the typed "Other" alone.
    fresh.payeePicked("Grocer", ctx);
    EXPECT_EQ(fresh.categoryText, "Food");
    EXPECT_EQ(fresh.saveInput(ctx, kMarks).payee, db::RefChoice(db::NamedRef {"Grocer"}));
    fresh.categoryText = "Other";
    fresh.payeePicked("Grocer", ctx);
    EXPECT_EQ(fresh.categoryText, "Other");
}

// ---- the save over a document ---------------------------------------------------------

class TransactionSaveFlow : public ::testing::Test {
protected:
    // Every test starts with one account and one transaction numbered 123. The row counts in the
    // tests include that transaction, and the check number tests need its number.
    TransactionSaveFlow()
    {
        checking = database.db().transaction([&] {
            return db::AccountStore(database.db()).addAccount(Decimal(0), QStringLiteral("Checking"));
        });
        db::TransactionStore(database.db())
            .addTransaction(
                {.accountId = checking, .date = QDate(2026, 1, 2), .amount = Decimal(5), .number = "123"});
        // The editor was built while the cell still held null; from here on it finds the open
        // document through it.
        cell.set(&database);
    }

    // A withdrawal from the test account. The number stays empty unless given, so tests that are
    // not about check numbers do not run into the used 123.
    TransactionDialogState newWithdrawal(const char *amount, const char *number = "")
    {
        TransactionDialogState s
            = TransactionDialogState::forNew(checking, QDate(2026, 5, 2), std::nullopt, kMarks);
        s.setAmountText(amount, ctx(), kMarks);
        s.numberText = number;
        return s;
    }
    // Read from the document again at each call, so accounts, rates or tags a test has just added
    // are in it.
    TransactionEditorContext ctx() { return readEditorContext(database.db(), 1, std::nullopt); }
    // Runs the whole save to its end. The state is passed by reference because the tests then look
    // at what the save left in it: saving, refusal, failure and savedId.
    SaveEnd save(TransactionDialogState &s, bool answer = true)
    {
        return await(runTransactionSave(s, ctx(), kMarks, editor,
            {.askDuplicateNumber = [this, answer](QString number) -> QCoro::Task<bool> {
                 // Notes each question before answering it, so a test can tell a save that was
                 // confirmed from one that was never asked about.
                 asked << number;
                 co_return answer;
             },
                .alive = guard.token()}));
    }
    int liveRows(const QString &table)
    {
        // Rows in the trash are not counted. The table's name is put into the text because SQL
        // cannot bind a name as a value; the callers pass fixed names.
        return int(db::detail::selectInt(
            database.db(), QStringLiteral("SELECT COUNT(*) FROM %1 WHERE deleted_at IS NULL").arg(table), {})
                       .value_or(0));
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // editor goes before the cell and the database it works with, and the directory goes after the
    // document file in it is closed.
    QTemporaryDir dir;
    test_support::FakeDocumentDatabase database {QDir(dir.path()).filePath("doc.tillora")};
    SettableCell<DocumentDatabase *> cell {nullptr};
    TransactionEditor editor {cell, [this] { return QDir(dir.path()).filePath("doc.tillora"); }};
    std::int64_t checking = 0;
    QStringList asked;
    LifeGuard guard;
};

// The fixture's row already uses 123. A declined question must leave the row count alone, and the
// same state must be fit for another try.
TEST_F(TransactionSaveFlow, AUsedCheckNumberIsAskedAboutOnceAndNoWritesNothing)
{
    TransactionDialogState s = newWithdrawal("10", "00123");
    EXPECT_EQ(save(s), SaveEnd::saved); // leading zeros: another number
    EXPECT_TRUE(asked.isEmpty());

    TransactionDialogState again = newWithdrawal("10", "123");
    EXPECT_EQ(save(again, false), SaveEnd::declined);
    EXPECT_EQ(asked, QStringList {"123"});
    EXPECT_FALSE(again.saving);
    // The fixture's row and the one saved as 00123; the declined save added none.
    EXPECT_EQ(liveRows("transactions"), 2);

    (void)await(database.run([](db::AppDatabase &d) {
        // With the warning off, the save below goes through without a question, so asked stays at
        // its one entry.
        d.setSetting(QStringLiteral("register.duplicateCheckWarning"), QStringLiteral("false"));
    }));
    EXPECT_EQ(save(again), SaveEnd::saved);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(liveRows("transactions"), 3);
}

// The first save fails because the file to attach does not exist. The file is then created and the
// very same state saved again, which must give one new row, not two.
TEST_F(TransactionSaveFlow, AnAttachmentThatCannotBeCopiedSavesNothingAndTheRetrySavesOnce)
{
    TransactionDialogState s = newWithdrawal("10*2", "123");
    s.pendingAttachments = {{QDir(dir.path()).filePath("missing.PDF"), "missing.PDF"}};
    EXPECT_EQ(save(s), SaveEnd::failed);
    EXPECT_TRUE(s.failure);
    EXPECT_FALSE(s.savedId);
    EXPECT_EQ(s.amountText, "20.00"); // the expression stays settled
    EXPECT_EQ(liveRows("transactions"), 1);

    QFile file(QDir(dir.path()).filePath("missing.PDF"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF");
    // Closing writes out what QFile still holds in its buffer, so the save finds the complete file
    // to copy.
    file.close();
    EXPECT_EQ(save(s), SaveEnd::saved);
    EXPECT_EQ(liveRows("transactions"), 2);
    ASSERT_TRUE(s.savedId);
    const QList<db::TransactionAttachment> rows
        = db::AttachmentStore(database.db()).attachmentsForTransaction(*s.savedId);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].mimeType, "application/pdf");
    // Emptied by the successful save, so that saving this state again would not attach the file a
    // second time.
    EXPECT_TRUE(s.pendingAttachments.isEmpty());
    EXPECT_TRUE(
        document::AttachmentService(QDir(dir.path()).filePath("doc.tillora")).unsavedCopies().isEmpty());

    // A removed attachment goes to the trash; its file stays for a restore.
    TransactionDialogState edit = TransactionDialogState::forEdit(checking, *s.savedId);
    // Dereferenced without a check, as the save above has just stored this row.
    edit.applySnapshot(*db::readTransactionForEdit(database.db(), *s.savedId), kMarks);
    edit.removedAttachmentIds = {rows[0].id};
    EXPECT_EQ(save(edit), SaveEnd::saved);
    EXPECT_TRUE(db::AttachmentStore(database.db()).attachmentsForTransaction(*s.savedId).isEmpty());
    // The row is no longer listed for the transaction, yet its file is still found under the
    // stored path.
    EXPECT_TRUE(editor.storedAttachmentFile(rows[0].storedPath));
}

// The transaction and the rows of its attachments commit as one; the copies
// of a save that did not commit are gone again, and none stays listed.
TEST_F(TransactionSaveFlow, ASaveWhoseAttachmentsCannotBeRecordedLeavesNoTransactionAndNoCopy)
{
    const QString documentPath = QDir(dir.path()).filePath("doc.tillora");
    QStringList sources;
    for (const char *name : {"receipt.pdf", "photo.png"}) {
        // Closed by its destructor at the end of each round, so both files are complete before the
        // save reads them.
        QFile file(QDir(dir.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
        sources << file.fileName();
    }
    // Makes every insert of an attachment row fail. The source files exist this time, so the save
    // breaks in the database and not on a missing file.
    database.db().connection().exec("CREATE TRIGGER refuse_attachments BEFORE INSERT ON "
                                    "transaction_attachments BEGIN SELECT RAISE(ABORT, 'refused'); END");
    TransactionDialogState s = newWithdrawal("7");
    s.pendingAttachments = {{sources[0], "receipt.pdf"}, {sources[1], "photo.png"}};
    EXPECT_EQ(save(s), SaveEnd::failed);
    EXPECT_EQ(liveRows("transactions"), 1) << "the transaction went with its attachments";
    // A service of its own on the same document path, to look at the folder independently of the
    // editor.
    const document::AttachmentService folder(documentPath);
    EXPECT_FALSE(QFileInfo::exists(folder.directory().filePath("receipt.pdf")));
    EXPECT_FALSE(QFileInfo::exists(folder.directory().filePath("photo.png")));
    EXPECT_TRUE(folder.unsavedCopies().isEmpty());

    database.db().connection().exec("DROP TRIGGER refuse_attachments");
    // The state still holds both pending attachments after the failure, so the retry needs no new
    // input and stores two rows.
    EXPECT_EQ(save(s), SaveEnd::saved);
    EXPECT_EQ(liveRows("transactions"), 2);
    EXPECT_EQ(db::AttachmentStore(database.db()).attachmentsForTransaction(*s.savedId).size(), 2);
    EXPECT_TRUE(QFileInfo::exists(folder.directory().filePath("receipt.pdf")));
    EXPECT_TRUE(folder.unsavedCopies().isEmpty());
}

// Splits that cover 60 of 100 are refused with a reason the dialog can show. Completing them lets
// the same state be saved, and the row is then read back from the file.
TEST_F(TransactionSaveFlow, RefusalsAndTheSavedRowComeBackAsTyped)
{
    TransactionDialogState s = newWithdrawal("100");
    s.setSplitMode(true, ctx(), kMarks);
    s.splitLines[0].amountText = "60";
    s.splitLines[0].categoryText = "Food";
    EXPECT_EQ(save(s), SaveEnd::refused);
    ASSERT_TRUE(s.refusal);
    EXPECT_EQ(s.refusal->problem, db::TransactionSaveProblem::splitTotal);
    EXPECT_FALSE(s.saving);
    // Prefilled with the missing 40, which makes the total right; the amount of the second stored
    // line is checked against it below.
    s.addSplitLine(ctx(), kMarks);
    EXPECT_EQ(save(s), SaveEnd::saved);
    // The refusal of the earlier try must not outlast a save that went through.
    EXPECT_FALSE(s.refusal);

    const std::optional<db::HydratedTransaction> back = db::readTransactionForEdit(database.db(), *s.savedId);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->row.amount, txDec("100"));
    EXPECT_EQ(back->splitLines.size(), 2);
    EXPECT_EQ(back->splitLines[1].amount, txDec("40"));
}

TEST_F(TransactionSaveFlow, TheContextFoldsCurrenciesAndNewTagReusesAName)
{
    // Holds the id of the new account, not of the currency: the block returns what addAccount
    // gives.
    const std::int64_t euro = database.db().transaction([&] {
        db::CurrencyStore currencies(database.db());
        const std::int64_t eur = currencies.findOrCreateCurrency("EUR");
        const std::int64_t usd = currencies.findOrCreateCurrency("USD");
        db::ExchangeRatesCompanion rate;
        rate.fromCurrencyId = usd;
        rate.toCurrencyId = eur;
        rate.date = QDate(2026, 1, 1);
        rate.rate = txDec("0.8");
        currencies.upsertExchangeRate(rate);
        // The same pair on a second date. The context has to come down to one rate for it, 0.9 of
        // February rather than 0.8 of January.
        rate.date = QDate(2026, 2, 1);
        rate.rate = txDec("0.9");
        currencies.upsertExchangeRate(rate);
        return db::AccountStore(database.db()).addAccount(Decimal(0), "Euro", {.currencyId = eur});
    });
    const TransactionEditorContext c = ctx();
    // An account without a currency counts as USD.
    EXPECT_EQ(c.account(checking)->code, "USD");
    EXPECT_EQ(c.account(euro)->code, "EUR");
    ASSERT_EQ(c.rates.size(), 1);
    EXPECT_EQ(c.rates[0].rate, txDec("0.9")); // the newest

    const std::int64_t food = await(editor.getOrCreateTag("Food"));
    // The blanks are trimmed before the name is looked up, so the same id comes back and the
    // document ends up with a single tag.
    EXPECT_EQ(await(editor.getOrCreateTag("  Food ")), food);
    ASSERT_EQ(ctx().tags.size(), 1);
}

} // namespace
} // namespace tl
