// Budget month records and goals, custom and standard currencies, banks and
// bank feed links.
#include "entity_fixture.h"
#include "tl_l10n/app_localizations.h"

#include "tl_core/ids/uid.h"
#include "tl_schema/companions.h"
#include "tl_schema/converters.h"
#include "tl_store/bank_store.h"
#include "tl_store/budget_store.h"
#include "tl_store/currency_store.h"

#include <stdexcept>

using namespace tl::db;
using tl::CustomCurrencyFailure;
using tl::CustomCurrencyProblem;
using tl::customCurrencyProblemMessage;
using tl::Decimal;

namespace {

// The month tests plant and read rows with raw SQL. The planted limit '1' and updated_at 100 serve
// as marks: a row that still has them was not written to.
class MonthRecordTest : public EntityFixture {
protected:
    MonthRecordTest()
        : EntityFixture({.naturalKeyUids = {.budgetMonth = [](AppDatabase &, std::int64_t, QDate month) {
            // The uid of a new month record comes from this hook. It repeats the date it was
            // handed, so a test can see both that the hook was asked and that the day was already
            // moved to the first of the month.
            return std::optional<QString>(QStringLiteral("nk-") + month.toString(Qt::ISODate));
        }}})
    {
    }
    // deletedAt is pasted in as SQL text, which is why the default is the word NULL and a trashed
    // row is given as "50". Two calls for one month make two rows, a state the store must cope
    // with.
    std::int64_t record(QDate month, const QString &deletedAt = QStringLiteral("NULL"))
    {
        return insert(QStringLiteral(
            "INSERT INTO budget_limit_history (category_id, month, \"limit\", uid, "
            "updated_at, deleted_at) VALUES (%1, %2, '1', lower(hex(randomblob(16))), 100, %3)")
                          .arg(cat)
                          .arg(CalendarDayConverter::toSql(month))
                          .arg(deletedAt));
    }
    std::int64_t liveCount()
    {
        return count(QStringLiteral("budget_limit_history WHERE deleted_at IS NULL"));
    }

    std::int64_t cat = insert(QStringLiteral("INSERT INTO categories (name, uid) VALUES ('Food', 'catuid')"));
    BudgetStore budgets {db};
};

TEST_F(MonthRecordTest, ZeroRemovesOnlyLiveRecords)
{
    record(QDate(2025, 3, 1), QStringLiteral("50"));
    // The 9th stands for the whole of March. Its one record is already trashed, so there is
    // nothing to remove and the answer is none.
    EXPECT_EQ(budgets.setBudgetMonthRecord(cat, QDate(2025, 3, 9), Decimal::parse("0.00")),
        BudgetMonthRecordChange::none);
    EXPECT_EQ(count(QStringLiteral("budget_limit_history WHERE updated_at <> 100 OR deleted_at <> 50")), 0);
    record(QDate(2025, 3, 1));
    record(QDate(2025, 3, 1));
    // March has two live rows and the zero must trash both, since a leftover live row would still
    // count as the month's limit.
    EXPECT_EQ(budgets.setBudgetMonthRecord(cat, QDate(2025, 3, 31), Decimal::parse("0")),
        BudgetMonthRecordChange::removed);
    EXPECT_EQ(liveCount(), 0);
}

TEST_F(MonthRecordTest, NonZeroRevivesReplacesOrAddsOneRecordPerMonth)
{
    // Both March rows are in the trash, the newer with the later deleted_at (60 against 50) and
    // the higher id. The newer one is brought back and the older one stays as it was.
    const std::int64_t older = record(QDate(2025, 3, 1), QStringLiteral("50"));
    const std::int64_t newer = record(QDate(2025, 3, 1), QStringLiteral("60"));
    const QString newerUid
        = *textOf(QStringLiteral("SELECT uid FROM budget_limit_history WHERE id = %1").arg(newer));
    // The answer is added although no row is inserted: what counts is that March had no live
    // record before. The revived row keeps its uid.
    EXPECT_EQ(budgets.setBudgetMonthRecord(cat, QDate(2025, 3, 3), Decimal::parse("25")),
        BudgetMonthRecordChange::added);
    EXPECT_EQ(
        count(QStringLiteral("budget_limit_history WHERE id = %1 AND deleted_at IS NULL AND \"limit\" = '25' "
                             "AND uid = '%2'")
                  .arg(newer)
                  .arg(newerUid)),
        1);
    EXPECT_EQ(count(QStringLiteral("budget_limit_history WHERE id = %1 AND deleted_at = 50").arg(older)), 1);

    // With older live again, March has two live rows, '1' in older and '25' in newer. The write
    // puts 30 into one and trashes the other; the lower id is the one that stays.
    exec(QStringLiteral("UPDATE budget_limit_history SET deleted_at = NULL WHERE id = %1").arg(older));
    EXPECT_EQ(budgets.setBudgetMonthRecord(cat, QDate(2025, 3, 31), Decimal::parse("30")),
        BudgetMonthRecordChange::replaced);
    EXPECT_EQ(liveCount(), 1);
    EXPECT_EQ(textOf(QStringLiteral("SELECT \"limit\" FROM budget_limit_history WHERE deleted_at IS NULL")),
        QStringLiteral("30"));
    EXPECT_EQ(intOf(QStringLiteral("SELECT id FROM budget_limit_history WHERE deleted_at IS NULL")), older);
    EXPECT_EQ(budgets.setBudgetMonthRecord(cat, QDate(2025, 3, 31), Decimal::parse("30")),
        BudgetMonthRecordChange::replaced);

    // April has no row in any state, so one is inserted. The 17th becomes 1 April in the month
    // column and in the date handed to the uid hook.
    EXPECT_EQ(budgets.setBudgetMonthRecord(cat, QDate(2025, 4, 17), Decimal::parse("9")),
        BudgetMonthRecordChange::added);
    EXPECT_EQ(textOf(QStringLiteral("SELECT uid FROM budget_limit_history WHERE month = %1")
                         .arg(CalendarDayConverter::toSql(QDate(2025, 4, 1)))),
        QStringLiteral("nk-2025-04-01"));
}

TEST_F(MonthRecordTest, AFailedWriteLeavesTheMonthAsItWas)
{
    record(QDate(2025, 3, 1));
    record(QDate(2025, 3, 1));
    // The second live row's trash move fails: the first row's new limit goes too.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF deleted_at ON budget_limit_history WHEN "
                        "NEW.deleted_at IS NOT NULL BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_THROW(budgets.setBudgetMonthRecord(cat, QDate(2025, 3, 1), Decimal::parse("7")), SqlFailure);
    // Two rows with their old limit and stamp mean that both updates ran in one transaction;
    // written one by one, the first row would now hold 7.
    EXPECT_EQ(count(QStringLiteral("budget_limit_history WHERE \"limit\" = '1' AND updated_at = 100")), 2);
}

TEST_F(MonthRecordTest, GoalsAreAddedAndUpdatedWithStampsAndKeepTheirUid)
{
    GoalStore goals(db);
    const std::int64_t acc = account(QStringLiteral("Savings"));
    GoalsCompanion values;
    values.name = QStringLiteral("Car");
    values.type = 1;
    values.linkedAccountId = acc;
    values.targetAmount = Decimal::parse("5000");
    // A uid given by the caller does not reach the row: addGoal puts one of its own there.
    values.uid = std::optional<QString>(QStringLiteral("caller-uid"));
    const std::int64_t id = goals.addGoal(values);
    const QString uid = *textOf(QStringLiteral("SELECT uid FROM goals WHERE id = %1").arg(id));
    EXPECT_NE(uid, QStringLiteral("caller-uid"));
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM goals WHERE id = %1").arg(id)), 100);

    GoalsCompanion change;
    change.name = QStringLiteral("House");
    change.uid = std::optional<QString>(QStringLiteral("other"));
    goals.updateGoal(id, change);
    // The name is written and the uid is ignored, while target_amount keeps 5000 because fields
    // not set in the companion are left out of the update.
    EXPECT_EQ(textOf(QStringLiteral("SELECT name || '|' || uid || '|' || target_amount FROM goals")),
        QStringLiteral("House|") + uid + QStringLiteral("|5000"));
    // An id without a row is no error: the call must return without throwing.
    goals.updateGoal(999, change);
}

class CurrencyAndBankTest : public EntityFixture {
protected:
    std::int64_t cursorAt(const QString &table, std::int64_t secs)
    {
        db.setSetting(QStringLiteral("sync.cursor.") + table, QString::number(secs));
        return secs;
    }
    CurrencyStore currencies {db};
    BankStore banks {db};
};

TEST_F(CurrencyAndBankTest, StandardCurrenciesAreFoundOrAddedAboveTheSyncCursor)
{
    // In Unix seconds this falls in the year 2096, ahead of the clock. A stamp taken from the
    // clock alone would lie below it, so the check further down holds only if the cursor is taken
    // into account.
    const std::int64_t cursor = cursorAt(QStringLiteral("currencies"), 4'000'000'000);
    // The code is trimmed and upper-cased before the lookup, so "  eur " and "EUR" end at the same
    // row. The name and the decimal places are not passed in; the store supplies them for a
    // standard currency.
    const std::int64_t eur = currencies.findOrCreateCurrency(QStringLiteral("  eur "));
    EXPECT_EQ(textOf(QStringLiteral("SELECT code || '|' || name || '|' || decimal_places FROM currencies")),
        QStringLiteral("EUR|Euro|2"));
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM currencies WHERE id = %1").arg(eur)), cursor);
    EXPECT_EQ(currencies.findOrCreateCurrency(QStringLiteral("EUR")), eur);
    EXPECT_THROW((void)currencies.findOrCreateCurrency(QStringLiteral("XYZ")), std::invalid_argument);
    EXPECT_EQ(count(QStringLiteral("currencies")), 1);
}

TEST_F(CurrencyAndBankTest, CustomCurrencyChecksInOrder)
{
    insert(QStringLiteral("INSERT INTO currencies (code, name) VALUES ('ABC', 'Taken')"));
    struct Case {
        const char *code;
        const char *name;
        int places;
        std::optional<CustomCurrencyProblem> problem; // none: accepted or an argument error
        bool argumentError = false;
    };
    // Some rows break more than one rule, and the expected problem shows which check comes first.
    // "A1" with an empty name reports the shape, and "QQ" with a blank name and 7 places reports
    // the name before the places. The bounds are covered too: one and six letters are refused, two
    // and three accepted, and places of 0 and 4 pass while -1 and 5 do not.
    const Case cases[] {
        {"A1", "", 2, CustomCurrencyProblem::shape},
        {"A", "x", 2, CustomCurrencyProblem::shape},
        {"ABCDEF", "x", 2, CustomCurrencyProblem::shape},
        {"usd", "x", 2, CustomCurrencyProblem::standard},
        {"XAU", "x", 2, CustomCurrencyProblem::iso},
        {"abc", "x", 2, CustomCurrencyProblem::taken},
        {"QQ", "  ", 7, CustomCurrencyProblem::nameRequired},
        {"QQ", "Q", 5, std::nullopt, true},
        {"QQ", "Q", -1, std::nullopt, true},
        {" qq ", " Quid ", 0, std::nullopt},
        {"QQQ", "Q", 4, std::nullopt},
    };
    for (const Case &c : cases) {
        const QString code = QString::fromLatin1(c.code);
        try {
            const std::int64_t id = currencies.createCustomCurrency(
                code, c.places, QString::fromLatin1(c.name), QStringLiteral(" q "));
            EXPECT_FALSE(c.problem || c.argumentError) << c.code << " accepted";
            EXPECT_EQ(textOf(QStringLiteral(
                                 "SELECT code || '|' || name || '|' || symbol FROM currencies WHERE id = %1")
                                 .arg(id))
                          ->section(u'|', 2),
                QStringLiteral("q"));
        } catch (const CustomCurrencyFailure &e) {
            EXPECT_EQ(std::optional(e.problem()), c.problem) << c.code;
            EXPECT_EQ(e.code(), code.trimmed().toUpper());
        } catch (const std::invalid_argument &) {
            EXPECT_TRUE(c.argumentError) << c.code;
        }
    }
    // The planted ABC plus the two accepted cases, QQ and QQQ; a refused case must leave no row.
    EXPECT_EQ(count(QStringLiteral("currencies")), 3);
    EXPECT_EQ(count(QStringLiteral("currencies WHERE code = 'QQ' AND name = 'Quid'")), 1);
    EXPECT_EQ(tl::AppLocalizationsEn().render(customCurrencyProblemMessage(CustomCurrencyProblem::taken, QStringLiteral("ABC"))),
        QStringLiteral("This document already has a currency ABC."));
}

TEST_F(CurrencyAndBankTest, FinerAmountsCountOnlyTheAccountsOwnSides)
{
    const std::int64_t acc = account(QStringLiteral("A"));
    const std::int64_t other = account(QStringLiteral("B"));
    exec(QStringLiteral(
        "UPDATE accounts SET initial_balance = '10.005', balance_limit = '10.50' WHERE id = %1")
             .arg(acc));
    const std::int64_t own = transactionRow(acc);
    exec(QStringLiteral("UPDATE transactions SET amount = '1.001' WHERE id = %1").arg(own));
    // '0.0001' is finer than two places. '2.5000' is not, since its trailing zeros carry no value.
    insert(QStringLiteral(
        "INSERT INTO transaction_splits (transaction_id, amount) VALUES (%1, '0.0001'), (%1, '2.5000')")
               .arg(own));
    // A transfer into the account: its own amount and lines are the other side's.
    const std::int64_t incoming = transactionRow(other,
        QStringLiteral("transfer_account_id, transfer_amount"), QStringLiteral("%1, '3.333'").arg(acc));
    exec(QStringLiteral("UPDATE transactions SET amount = '9.999' WHERE id = %1").arg(incoming));
    insert(QStringLiteral("INSERT INTO transaction_splits (transaction_id, amount) VALUES (%1, '0.001')")
               .arg(incoming));
    transactionRow(acc, QStringLiteral("amount, deleted_at"), QStringLiteral("'0.001', 5"));
    exec(QStringLiteral("UPDATE scheduled_transactions SET amount = '4.444' WHERE id = %1")
             .arg(schedule(acc)));

    EXPECT_EQ(currencies.countAmountsFinerThan(acc, 2),
        1 + 1 + 1 + 1 + 1); // balance, own, line, transfer, schedule
    EXPECT_EQ(currencies.countAmountsFinerThan(acc, 0), 7);
    EXPECT_EQ(currencies.countAmountsFinerThan(999, 2), 0);
}

TEST_F(CurrencyAndBankTest, GetOrCreateBankByCatalogThenNameWithAStamp)
{
    const std::int64_t cursor = cursorAt(QStringLiteral("banks"), 4'000'000'000);
    const std::int64_t cat
        = banks.getOrCreateBank(QStringLiteral(" Big Bank "), QStringLiteral("c1"), QStringLiteral("CH"));
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM banks WHERE id = %1").arg(cat)), cursor);
    exec(QStringLiteral("UPDATE banks SET name = 'Renamed' WHERE id = %1").arg(cat));
    EXPECT_EQ(banks.getOrCreateBank(QStringLiteral("Whatever"), QStringLiteral("c1"), {}), cat);

    const std::int64_t lower = banks.getOrCreateBank(QStringLiteral("first bank"), std::nullopt, {});
    // No row has this exact spelling yet, so the one in lower case is returned. A null string as
    // catalog id acts like none given.
    const std::int64_t exact = banks.getOrCreateBank(QStringLiteral("First Bank"), QString(), {});
    EXPECT_EQ(lower, exact) << "a caseless match is found when no exact one exists";
    exec(QStringLiteral("INSERT INTO banks (name) VALUES ('First Bank')"));
    const std::int64_t exactRow = db.connection().lastInsertRowId();
    // Two live rows now differ in case only. The exact spelling wins even though the other row is
    // older.
    EXPECT_EQ(banks.getOrCreateBank(QStringLiteral("First Bank"), std::nullopt, {}), exactRow);
    exec(QStringLiteral("UPDATE banks SET deleted_at = 5"));
    EXPECT_NE(banks.getOrCreateBank(QStringLiteral("First Bank"), std::nullopt, {}), exactRow);
}

TEST_F(CurrencyAndBankTest, AddAndUpdateBankNullOnlyTheOptionalTexts)
{
    // The three texts are treated differently: address is kept with its blanks, a blank comment
    // becomes null, and swiftCode is trimmed.
    const std::int64_t id = banks.addBank({.name = QStringLiteral("B"),
        .address = QStringLiteral("  "),
        .comment = QStringLiteral("   "),
        .swiftCode = QStringLiteral(" SW ")});
    EXPECT_EQ(textOf(QStringLiteral(
                  "SELECT address || '|' || ifnull(comment, 'null') || '|' || swift_code FROM banks")),
        QStringLiteral("  |null|SW"));
    exec(QStringLiteral("UPDATE banks SET catalog_id = 'cat' WHERE id = %1").arg(id));
    // The update writes an optional text even when it is left out, so the missing swiftCode clears
    // the stored SW. The catalog_id set by hand above must survive.
    banks.updateBank(id, {.name = QStringLiteral("C"), .comment = QStringLiteral(" hi ")});
    EXPECT_EQ(textOf(QStringLiteral("SELECT name || '|' || comment || '|' || catalog_id || '|' || "
                                    "ifnull(swift_code, 'null') FROM banks")),
        QStringLiteral("C|hi|cat|null"));
}

TEST_F(CurrencyAndBankTest, FeedLinksAreDerivedRevivedAndEnded)
{
    // Builds the uid a link is expected to have from salt, item and account, in this order. The
    // local account is not part of it, so pointing the feed at another one keeps the uid.
    const auto linkUid = [](const QString &salt) {
        return tl::derivedUid(
            QStringLiteral("bankfeedlink"), {salt, QStringLiteral("item"), QStringLiteral("acct")});
    };
    banks.setBankFeedLink(
        QStringLiteral("local1"), QStringLiteral("item"), QStringLiteral("acct"), QStringLiteral("s"));
    EXPECT_EQ(textOf(QStringLiteral("SELECT uid FROM bank_feed_links")), linkUid(QStringLiteral("s")));
    // Same item, account and salt, hence the same uid: the existing row is moved from local1 to
    // local2 and no second row appears.
    banks.setBankFeedLink(
        QStringLiteral("local2"), QStringLiteral("item"), QStringLiteral("acct"), QStringLiteral("s"));
    EXPECT_EQ(count(QStringLiteral("bank_feed_links")), 1);
    EXPECT_EQ(textOf(QStringLiteral("SELECT account_uid FROM bank_feed_links")), QStringLiteral("local2"));

    // An earlier uid under an old salt, also live: the current one stays.
    insert(QStringLiteral(
        "INSERT INTO bank_feed_links (plaid_item_id, plaid_account_id, account_uid, uid) VALUES "
        "('item', 'acct', 'local0', '%1')")
               .arg(linkUid(QStringLiteral("old"))));
    // The last argument lists salts used earlier. The row whose uid derives from "old" is ended,
    // while the one under the present salt stays live.
    banks.setBankFeedLink(QStringLiteral("local3"), QStringLiteral("item"), QStringLiteral("acct"),
        QStringLiteral("s"), {QStringLiteral("old")});
    EXPECT_EQ(textOf(QStringLiteral("SELECT uid FROM bank_feed_links WHERE deleted_at IS NULL")),
        linkUid(QStringLiteral("s")));
    EXPECT_EQ(
        count(QStringLiteral("bank_feed_links WHERE deleted_at IS NOT NULL AND deleted_at = updated_at")), 1);

    EXPECT_EQ(banks.endBankFeedLinksForItem(QStringLiteral("item")), 1);
    EXPECT_EQ(banks.endBankFeedLinksForItem(QStringLiteral("item")), 0);
    banks.setBankFeedLink(
        QStringLiteral("local4"), QStringLiteral("item"), QStringLiteral("acct"), QStringLiteral("s"));
    // The two rows are the current one, live again under its unchanged uid, and the one under the
    // old salt, still ended.
    EXPECT_EQ(count(QStringLiteral("bank_feed_links")), 2) << "the ended link is revived";
    EXPECT_EQ(textOf(QStringLiteral("SELECT uid FROM bank_feed_links WHERE deleted_at IS NULL")),
        linkUid(QStringLiteral("s")));
}

} // namespace
